// TKavroTP: parsing the transport catalogue block and answering lookups.
#include "core/model/u_kavro_tp.h"

#include <algorithm>
#include <array>

#include "core/sys/case_map.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_elements.h"
#include "core/wire/utf.h"

namespace kavro {
namespace {

constexpr size_t kUUIDLen = 16;
// Octets an entry takes at least: its UUID and its length.
constexpr size_t kEntryHeadLen = kUUIDLen + 4;

// The details flags in the order of their sTLDs (from sTLD_CAT_DETS_NICK_NAME up).
constexpr std::array<bool TDetailsFields::*, 24> kDetsFlags = {
    &TDetailsFields::NickNameField,    &TDetailsFields::FirstNameField,   &TDetailsFields::LastNameField,
    &TDetailsFields::CountryCodeField, &TDetailsFields::RegionStateField, &TDetailsFields::CityField,
    &TDetailsFields::ZipCodeField,     &TDetailsFields::AddressField,     &TDetailsFields::LangCode1Field,
    &TDetailsFields::LangCode2Field,   &TDetailsFields::GenderField,      &TDetailsFields::BirthdayField,
    &TDetailsFields::HomePageField,    &TDetailsFields::AboutField,       &TDetailsFields::InterestsField,
    &TDetailsFields::Email1Field,      &TDetailsFields::Email2Field,      &TDetailsFields::HomePhoneField,
    &TDetailsFields::WorkPhoneField,   &TDetailsFields::CellPhoneField,   &TDetailsFields::FaxNumField,
    &TDetailsFields::CompanyField,     &TDetailsFields::DivDeptField,     &TDetailsFields::PositionField,
};
// The table must cover one unbroken run of sTLDs, because the parser finds a flag as the type
// minus sTLD_CAT_DETS_NICK_NAME; the last of its 24 slots, index 23, must be
// sTLD_CAT_DETS_POSITION, so a gap or an extra field stops the build.
static_assert(sTLD_CAT_DETS_NICK_NAME + kDetsFlags.size() - 1 == sTLD_CAT_DETS_POSITION);

// The search flags in the order of their sTLDs (from sTLD_CAT_SRCH_ACCOUNT up).
constexpr std::array<bool TSearchFields::*, 13> kSrchFlags = {
    &TSearchFields::AccountField,    &TSearchFields::EmailField,       &TSearchFields::NickNameField,
    &TSearchFields::FirstNameField,  &TSearchFields::LastNameField,    &TSearchFields::GenderField,
    &TSearchFields::AgeField,        &TSearchFields::CountryCodeField, &TSearchFields::CityField,
    &TSearchFields::LangCodeField,   &TSearchFields::InterestsField,   &TSearchFields::ZodiacCodeField,
    &TSearchFields::OnlineOnlyField,
};
// Same check for the search table: its 13 slots must end at sTLD_CAT_SRCH_ONLINE_ONLY, so type
// minus sTLD_CAT_SRCH_ACCOUNT always indexes inside the array.
static_assert(sTLD_CAT_SRCH_ACCOUNT + kSrchFlags.size() - 1 == sTLD_CAT_SRCH_ONLINE_ONLY);

// The one-octet feature flags with their sTLD (sTLD_CAT_ADD_ACCS ...
// sTLD_CAT_OWN_MAIL_URL, consecutive).
constexpr std::array<bool TTranspItem::*, 21> kFeatureFlags = {
    &TTranspItem::AddAccsSupport,      &TTranspItem::UpdAccsSupport,     &TTranspItem::DelAccsSupport,
    &TTranspItem::VisListSupport,      &TTranspItem::InvisListSupport,   &TTranspItem::IgnoreListSupport,
    &TTranspItem::MoveIgnoreSupport,   &TTranspItem::AuthRequestSupport, &TTranspItem::AuthRevokeSupport,
    &TTranspItem::MsgAcksSupport,      &TTranspItem::NotifMsgsSupport,   &TTranspItem::DetailsReqSupport,
    &TTranspItem::UpdOwnDetsSupport,   &TTranspItem::UsersSearchSupport, &TTranspItem::AvatarsSupport,
    &TTranspItem::UpdOwnAvatarSupport, &TTranspItem::OffMsgSupport,      &TTranspItem::PresInfoReqSupport,
    &TTranspItem::AuthReqMsgsSupport,  &TTranspItem::AuthRevMsgsSupport, &TTranspItem::OwnMailUrlSupport,
};
// Same check for the 21 feature flags, which the parser and BuildTransportItems both index by sTLD
// offset.
static_assert(sTLD_CAT_ADD_ACCS + kFeatureFlags.size() - 1 == sTLD_CAT_OWN_MAIL_URL);

// A flag octet is stored as it came: any non-zero octet reads as true.
bool FlagOf(std::string_view& Data, uint16_t Len) { return ReadByte(Data, Len) != 0; }

// Reads one entry's property sTLDs from its own view. Fixed-meaning types are handled in the
// switch, flag types after it through the member-pointer tables, and any other type is skipped. A
// repeated type simply assigns again, so the last one wins.
void ParseEntryProperties(TTranspItem& Item, std::string_view Props) {
    uint16_t type = 0;
    uint16_t len = 0;
    // Each pass reads one type and length; the loop ends when NextSTLD reports no further element.
    while (NextSTLD(Props, type, len)) {
        switch (type) {
            // continue skips the range lookup below; only the default case falls through to it.
            case sTLD_CAT_FULL_NAME: Item.TransportFullName = ReadUtf8(Props, len); continue;
            case sTLD_CAT_SHORT_NAME: Item.TransportShortName = ReadUtf8(Props, len); continue;
            case sTLD_CAT_ACCOUNT_IDS_NAME: Item.AccountIDsName = ReadUtf8(Props, len); continue;
            case sTLD_CAT_DEF_HOST: Item.DefServerHostIP = ReadUtf8(Props, len); continue;
            case sTLD_CAT_DEF_PORT: Item.DefServerPortNum = ReadDWord(Props, len); continue;
            case sTLD_CAT_PRES_STATUSES: {
                // Up to ten dwords; missing ones are 0, octets past the tenth ignored.
                std::string_view v = ReadView(Props, len);
                // Each pass reads 4 octets, so a 12-octet value fills slots 0 to 2.
                for (uint32_t& status : Item.PresStatusesArray) status = ReadDWord(v, 4);
                continue;
            }
            case sTLD_CAT_ADDIT_PICS: Item.AdditStPicsSupport = FlagOf(Props, len); continue;
            case sTLD_CAT_ADDIT_PICS_COUNT: Item.AdditStPicsCount = ReadByte(Props, len); continue;
            case sTLD_CAT_PNG_VERSION: Item.PngRc.CurrentVersion = ReadDWord(Props, len); continue;
            case sTLD_CAT_STATUS_PICS_URLS: Item.PngRc.StatusPicsURLs = ReadUtf8(Props, len); continue;
            case sTLD_CAT_ADDIT_PICS_URLS: Item.PngRc.AdditStPicsURLs = ReadUtf8(Props, len); continue;
            case sTLD_CAT_CUSTOM_PICS_URLS: Item.PngRc.CustomStPicsURLs = ReadUtf8(Props, len); continue;
            default: break;
        }
        // Flag types map by offset into their table: for example, type sTLD_CAT_ADD_ACCS + 2 sets
        // DelAccsSupport.
        if (type >= sTLD_CAT_ADD_ACCS && type <= sTLD_CAT_OWN_MAIL_URL)
            Item.*kFeatureFlags[type - sTLD_CAT_ADD_ACCS] = FlagOf(Props, len);
        else if (type >= sTLD_CAT_DETS_NICK_NAME && type <= sTLD_CAT_DETS_POSITION)
            Item.DetsFields.*kDetsFlags[type - sTLD_CAT_DETS_NICK_NAME] = FlagOf(Props, len);
        else if (type >= sTLD_CAT_SRCH_ACCOUNT && type <= sTLD_CAT_SRCH_ONLINE_ONLY)
            Item.SrchFields.*kSrchFlags[type - sTLD_CAT_SRCH_ACCOUNT] = FlagOf(Props, len);
        else
            Skip(Props, len);
    }
}

}  // namespace

// The new entries are built in a local vector and swapped in only at the end, so FListItems still
// holds the old catalogue while the block is read.
void TKavroTP::ParseTransportItems(std::string_view Data) {
    std::vector<std::unique_ptr<TTranspItem>> items;
    if (!Data.empty()) {
        const uint32_t count = ReadDWord(Data, 4);
        // Every entry but a truncated last one takes kEntryHeadLen octets.
        items.reserve(std::min<size_t>(count, Data.size() / kEntryHeadLen + 1));
        // Stopping on empty data keeps a lying count from adding empty entries once the block runs
        // out.
        for (uint32_t i = 0; i < count && !Data.empty(); ++i) {
            auto item = std::make_unique<TTranspItem>();
            item->UUID = ReadRaw(Data, kUUIDLen);
            // Both flags default to true, so an entry that lacks these two sTLDs still reports
            // support for them; a flag sTLD of 0 turns them off.
            item->AuthReqMsgsSupport = true;
            item->AuthRevMsgsSupport = true;
            const uint32_t len = ReadDWord(Data, 4);
            // The entry's properties are limited to its own len octets, so ParseEntryProperties
            // cannot read into the next entry's UUID.
            if (len != 0) ParseEntryProperties(*item, ReadView(Data, len));
            items.push_back(std::move(item));
        }
    }
    // Moving into FRetired frees the entries retired by the previous parse and keeps the current
    // ones alive one parse longer.
    FRetired = std::move(FListItems);
    FListItems = std::move(items);
}

// Linear scan in catalogue order; with duplicate UUIDs only the first entry is ever found.
TTranspItem* TKavroTP::GetTransport(std::string_view UUID) const {
    for (const auto& item : FListItems)
        if (item->UUID == UUID) return item.get();
    return nullptr;
}

// Empty full names are appended too, so List gains exactly one string per entry.
void TKavroTP::GetTransportsList(std::vector<std::u16string>& List) const {
    for (const auto& item : FListItems) List.push_back(item->TransportFullName);
}

// An empty result is also what a lookup gets for a matched entry whose UUID was cut short.
TBytes TKavroTP::GetTransportUUID(std::u16string_view TranspFullName) const {
    for (const auto& item : FListItems)
        if (sys::SameTextNoCase(item->TransportFullName, TranspFullName)) return item->UUID;
    return {};
}

bool TKavroTP::EnumTranspItems(int32_t& ItemIndex, TTranspItem*& TranspItem) const {
    TranspItem = nullptr;
    // The negative test comes before the cast, so a negative ItemIndex is rejected rather than
    // turned into a large size_t.
    if (ItemIndex < 0 || static_cast<size_t>(ItemIndex) >= FListItems.size()) return false;
    TranspItem = FListItems[static_cast<size_t>(ItemIndex)].get();
    ++ItemIndex;
    return true;
}

// An unknown UUID and an unknown feature number both give false, so callers cannot tell them
// apart.
bool TKavroTP::Supports(std::string_view UUID, uint8_t SupportType) const {
    const TTranspItem* item = GetTransport(UUID);
    return item != nullptr && TranspItemSupports(*item, SupportType);
}

bool TranspItemSupports(const TTranspItem& Item, uint8_t SupportType) {
    switch (SupportType) {
        // Both parts are needed: flag true with count 0 gives false.
        case TP_SUPPORT_ADDIT_ST_PICS: return Item.AdditStPicsSupport && Item.AdditStPicsCount > 0;
        case TP_SUPPORT_ADD_ACCS: return Item.AddAccsSupport;
        case TP_SUPPORT_UPD_ACCS: return Item.UpdAccsSupport;
        case TP_SUPPORT_DEL_ACCS: return Item.DelAccsSupport;
        case TP_SUPPORT_VIS_LIST: return Item.VisListSupport;
        case TP_SUPPORT_INVIS_LIST: return Item.InvisListSupport;
        case TP_SUPPORT_IGNORE_LIST: return Item.IgnoreListSupport;
        case TP_SUPPORT_MOVE_IGNORE: return Item.MoveIgnoreSupport;
        case TP_SUPPORT_AUTH_REQUEST: return Item.AuthRequestSupport;
        case TP_SUPPORT_AUTH_REVOKE: return Item.AuthRevokeSupport;
        case TP_SUPPORT_MSG_ACKS: return Item.MsgAcksSupport;
        case TP_SUPPORT_NOTIF_MSGS: return Item.NotifMsgsSupport;
        case TP_SUPPORT_DETAILS_REQ: return Item.DetailsReqSupport;
        case TP_SUPPORT_UPD_OWN_DETS: return Item.UpdOwnDetsSupport;
        case TP_SUPPORT_USERS_SEARCH: return Item.UsersSearchSupport;
        case TP_SUPPORT_AVATARS: return Item.AvatarsSupport;
        case TP_SUPPORT_UPD_OWN_AVATAR: return Item.UpdOwnAvatarSupport;
        case TP_SUPPORT_OFF_MSG: return Item.OffMsgSupport;
        case TP_SUPPORT_PRES_INFO_REQ: return Item.PresInfoReqSupport;
        case TP_SUPPORT_AUTH_REQ_MSGS: return Item.AuthReqMsgsSupport;
        case TP_SUPPORT_AUTH_REV_MSGS: return Item.AuthRevMsgsSupport;
        case TP_SUPPORT_OWN_MAIL_URL: return Item.OwnMailUrlSupport;
        // Feature 17 and numbers past 23 fall here.
        default: return false;
    }
}

namespace {

// The text is dropped, not cut, when its UTF-8 form exceeds 65535 octets, so the parser leaves
// that field empty.
void PutText(TBytes& Out, uint16_t Type, const std::u16string& Text) {
    const std::string utf8 = Utf16ToUtf8(Text);
    if (utf8.size() <= 0xFFFF) AppendSTLD(Out, Type, utf8);
}

// One octet, 0x01 or 0x00; FlagOf reads any non-zero octet as true, so the flag survives a round
// trip.
void PutFlag(TBytes& Out, uint16_t Type, bool Value) { AppendSTLD(Out, Type, std::string(1, Value ? '\x01' : '\0')); }

}  // namespace

// Writes properties in one fixed order; the parser accepts any order, so ParseTransportItems on
// this block rebuilds equal items, except for texts too long to write and UUIDs not 16 octets
// long.
TBytes BuildTransportItems(const std::vector<TTranspItem>& Items) {
    // The count is the real number of items, so the parser never stops early on a block built
    // here.
    TBytes out = PackDWord(static_cast<uint32_t>(Items.size()));
    for (const TTranspItem& item : Items) {
        TBytes props;
        PutText(props, sTLD_CAT_FULL_NAME, item.TransportFullName);
        PutText(props, sTLD_CAT_SHORT_NAME, item.TransportShortName);
        PutText(props, sTLD_CAT_ACCOUNT_IDS_NAME, item.AccountIDsName);
        PutText(props, sTLD_CAT_DEF_HOST, item.DefServerHostIP);
        AppendSTLD(props, sTLD_CAT_DEF_PORT, PackDWord(item.DefServerPortNum));
        TBytes statuses;
        // Always ten dwords, 40 octets, matching the ten slots the parser fills.
        for (const uint32_t status : item.PresStatusesArray) AppendDWord(statuses, status);
        AppendSTLD(props, sTLD_CAT_PRES_STATUSES, statuses);
        PutFlag(props, sTLD_CAT_ADDIT_PICS, item.AdditStPicsSupport);
        AppendSTLD(props, sTLD_CAT_ADDIT_PICS_COUNT, PackByte(item.AdditStPicsCount));
        // Flag i goes to sTLD_CAT_ADD_ACCS + i, the same offset the parser subtracts.
        for (size_t i = 0; i < kFeatureFlags.size(); ++i)
            PutFlag(props, static_cast<uint16_t>(sTLD_CAT_ADD_ACCS + i), item.*kFeatureFlags[i]);
        AppendSTLD(props, sTLD_CAT_PNG_VERSION, PackDWord(item.PngRc.CurrentVersion));
        PutText(props, sTLD_CAT_STATUS_PICS_URLS, item.PngRc.StatusPicsURLs);
        PutText(props, sTLD_CAT_ADDIT_PICS_URLS, item.PngRc.AdditStPicsURLs);
        PutText(props, sTLD_CAT_CUSTOM_PICS_URLS, item.PngRc.CustomStPicsURLs);
        for (size_t i = 0; i < kDetsFlags.size(); ++i)
            PutFlag(props, static_cast<uint16_t>(sTLD_CAT_DETS_NICK_NAME + i), item.DetsFields.*kDetsFlags[i]);
        for (size_t i = 0; i < kSrchFlags.size(); ++i)
            PutFlag(props, static_cast<uint16_t>(sTLD_CAT_SRCH_ACCOUNT + i), item.SrchFields.*kSrchFlags[i]);
        // A 20-octet UUID loses its last 4 octets; a 3-octet one gains 13 zero octets.
        TBytes uuid = item.UUID.substr(0, kUUIDLen);
        uuid.resize(kUUIDLen, '\0');
        out += uuid;
        // The length prefix is the exact size of props, so the parser's ReadView takes this entry
        // and nothing of the next.
        AppendDWord(out, static_cast<uint32_t>(props.size()));
        out += props;
    }
    return out;
}

}  // namespace kavro
