// TKavroCL, the list side: parsing and writing the binary form, hashes,
// lookups. The editing side is in u_kavro_cl_requests.cpp.
#include "core/model/u_kavro_cl_client.h"

#include <algorithm>
#include <utility>

#include "core/sys/case_map.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/utf.h"

namespace kavro {

namespace {

// Octets of one item record before its property block: type, ItemID,
// GroupID, block length.
constexpr size_t kItemHeadLen = 2 + 4 + 4 + 4;

// Text held as UTF-16 goes out as UTF-8, the encoding that ReadUtf8 turns back into UTF-16 in
// GetItemTLDs.
void AppendTextSTLD(TBytes& Out, uint16_t Type, std::u16string_view Text) { AppendSTLD(Out, Type, Utf16ToUtf8(Text)); }

// Writes a one-octet value, the form ReadByte reads back for the privacy type and the note type.
void AppendByteSTLD(TBytes& Out, uint16_t Type, uint8_t Value) {
    const char c = static_cast<char>(Value);
    AppendSTLD(Out, Type, std::string_view(&c, 1));
}

}  // namespace

TKavroCL::TKavroCL() = default;

// Detaching the running operations comes first: their destructors then skip the store, so they
// never pop a stack or end a defer bracket on a store that no longer exists.
TKavroCL::~TKavroCL() {
    // Operations still running called the handler that is destroying us:
    // they must not touch the store when it returns.
    for (TOperation* op = FOperations; op; op = op->FOuter) op->FStore = nullptr;
    // The chain starts empty, so a TOperation opened by ClearItems below links to no detached
    // operation.
    FOperations = nullptr;
    try {
        ClearItems();
    } catch (...) {
        // A throwing OnClearItems handler cannot stop the destruction; the
        // items are freed with the list below.
    }
    ClearRequests();
}

// Operations form a stack through FOuter: each one pushes itself and opens a bracket of deferred
// frees. Items removed while any operation runs stay allocated until the outermost one ends.
TKavroCL::TOperation::TOperation(TKavroCL& Store) : FStore(&Store), FOuter(Store.FOperations) {
    Store.FOperations = this;
    Store.FItems.BeginDefer();
}

// Operations end in reverse order of their start, so FOuter is the operation below this one. The
// outermost EndDefer frees every item parked since the first bracket opened.
TKavroCL::TOperation::~TOperation() {
    if (!FStore) return;  // the store is gone
    FStore->FOperations = FOuter;
    FStore->FItems.EndDefer();
}

// Returns true once the list is empty. It returns false only when the handler has ended the
// operation's life, and then it touches no member.
bool TKavroCL::ClearItems() {
    if (FItems.Empty()) return true;
    if (OnClearItems) {
        TOperation op(*this);
        // Called through a copy, so the std::function that runs stays alive even if the handler
        // reassigns OnClearItems.
        const TCLNotifyEvent handler = OnClearItems;
        handler(*this);
        if (!op.Alive()) return false;
    }
    // Whatever the handler left in the list (it may have edited or even
    // refilled it) goes too.
    FItems.Clear();
    return true;
}

// The layout is a four-octet count, then for each item a head of kItemHeadLen octets and a
// property block of ItemDataLen octets, the layout GetContactListBin writes.
void TKavroCL::ParseContactList(std::string_view Data) {
    // Read everything first: the OnClearItems handler may free the octets
    // that Data views.
    TCLItemList::TItems items;
    if (!Data.empty()) {
        // The reserve is capped by the data. For example, with a count of 3 and 30 octets left,
        // min(3, 30 / 14 + 1 = 3) reserves 3. A count of 4000000000 over the same 30 octets still
        // reserves 3.
        const uint32_t count = ReadDWord(Data, 4);
        // Every record but a truncated last one takes kItemHeadLen octets:
        // the count cannot make the list larger than the data allows.
        items.reserve(std::min<size_t>(count, Data.size() / kItemHeadLen + 1));
        // Stops after count records or as soon as the data is used up, whichever comes first.
        for (uint32_t i = 0; i < count && !Data.empty(); ++i) {
            auto item = std::make_unique<TKavroItem>();
            item->ItemType = ReadWord(Data, 2);
            item->ItemID = ReadDWord(Data, 4);
            item->GroupID = ReadDWord(Data, 4);
            item->ItemDataLen = ReadDWord(Data, 4);
            // The block is cut out of Data before it is parsed, so the next record is read from
            // its own start whatever the parser consumed.
            if (item->ItemDataLen != 0) GetItemTLDs(*item, ReadView(Data, item->ItemDataLen));
            items.push_back(std::move(item));
        }
    }
    // If the store was destroyed by the handler, the parsed items are freed with the local vector.
    // Otherwise the list is now empty, as Assign requires.
    if (!ClearItems()) return;
    FItems.Assign(std::move(items));
}

// Each case consumes exactly len octets, so NextSTLD reads the next type and length from where the
// next property starts. If a type repeats, its later value replaces the earlier one.
void TKavroCL::GetItemTLDs(TKavroItem& KavroItem, std::string_view sTLDs) {
    TItemData& d = KavroItem.ItemData;
    TBytes unknown;
    uint16_t type = 0;
    uint16_t len = 0;
    while (NextSTLD(sTLDs, type, len)) {
        switch (type) {
            case sTLD_0001_GROUP_NAME:
                d.bTLD_0001_GROUP_NAME = true;
                d.sTLD_0001_GROUP_NAME = ReadUtf8(sTLDs, len);
                break;
            case sTLD_0002_ACCOUNT_NAME:
                d.bTLD_0002_ACCOUNT_NAME = true;
                d.sTLD_0002_ACCOUNT_NAME = ReadUtf8(sTLDs, len);
                break;
            case sTLD_0003_CONTACT_NAME:
                d.bTLD_0003_CONTACT_NAME = true;
                d.sTLD_0003_CONTACT_NAME = ReadUtf8(sTLDs, len);
                break;
            case sTLD_0004_PRIVACY_TYPE:
                d.bTLD_0004_PRIVACY_TYPE = true;
                d.sTLD_0004_PRIVACY_TYPE = ReadByte(sTLDs, len);
                break;
            // The flags carry no value. One sent with a value still frames
            // it with its length: skip it, so that the next property is read
            // from where it starts.
            case sTLD_0005_AUTH_FLAG:
                d.bTLD_0005_AUTH_FLAG = true;
                Skip(sTLDs, len);
                break;
            case sTLD_0006_GEN_FLAG:
                d.bTLD_0006_GEN_FLAG = true;
                Skip(sTLDs, len);
                break;
            case sTLD_1001_TP_ITEM_ID:
                d.bTLD_1001_TP_ITEM_ID = true;
                d.sTLD_1001_TP_ITEM_ID = ReadDWord(sTLDs, len);
                break;
            case sTLD_1002_TP_UUID:
                d.bTLD_1002_TP_UUID = true;
                d.sTLD_1002_TP_UUID = ReadRaw(sTLDs, len);
                break;
            case sTLD_1003_TP_ACC_NAME:
                d.bTLD_1003_TP_ACC_NAME = true;
                d.sTLD_1003_TP_ACC_NAME = ReadUtf8(sTLDs, len);
                break;
            case sTLD_1004_TP_FRLY_NAME:
                d.bTLD_1004_TP_FRLY_NAME = true;
                d.sTLD_1004_TP_FRLY_NAME = ReadUtf8(sTLDs, len);
                break;
            case sTLD_2001_NOTE_NAME:
                d.bTLD_2001_NOTE_NAME = true;
                d.sTLD_2001_NOTE_NAME = ReadUtf8(sTLDs, len);
                break;
            case sTLD_2002_NOTE_TYPE:
                d.bTLD_2002_NOTE_TYPE = true;
                d.sTLD_2002_NOTE_TYPE = ReadByte(sTLDs, len);
                break;
            case sTLD_2003_NOTE_TEXT:
                d.bTLD_2003_NOTE_TEXT = true;
                d.sTLD_2003_NOTE_TEXT = ReadUtf8(sTLDs, len);
                break;
            case sTLD_2004_NOTE_DATE:
                d.bTLD_2004_NOTE_DATE = true;
                d.sTLD_2004_NOTE_DATE = static_cast<int64_t>(ReadQWord(sTLDs, len));
                break;
            case sTLD_2005_NOTE_MD5:
                d.bTLD_2005_NOTE_MD5 = true;
                d.sTLD_2005_NOTE_MD5 = ReadRaw(sTLDs, len);
                break;
            default:
                // Kept whole so that it goes back to the server unchanged.
                // The length written is that of the value kept, so the
                // property stays well-formed if the block cut it short.
                AppendSTLD(unknown, type, ReadView(sTLDs, len));
                break;
        }
    }
    // Assigned rather than appended, so the item keeps only the unknown properties of this block.
    d.User_sTLDs = std::move(unknown);
}

// Writes a four-octet length placeholder, then the present known properties in a fixed order, then
// the unknown ones as kept. The placeholder is then overwritten with the block's length.
void TKavroCL::AppendItemBin(TBytes& Out, TKavroItem& KavroItem) {
    const TItemData& d = KavroItem.ItemData;
    const size_t lenAt = Out.size();
    AppendDWord(Out, 0);  // patched below
    const size_t start = Out.size();
    if (d.bTLD_0001_GROUP_NAME) AppendTextSTLD(Out, sTLD_0001_GROUP_NAME, d.sTLD_0001_GROUP_NAME);
    if (d.bTLD_0002_ACCOUNT_NAME) AppendTextSTLD(Out, sTLD_0002_ACCOUNT_NAME, d.sTLD_0002_ACCOUNT_NAME);
    if (d.bTLD_0003_CONTACT_NAME) AppendTextSTLD(Out, sTLD_0003_CONTACT_NAME, d.sTLD_0003_CONTACT_NAME);
    if (d.bTLD_0004_PRIVACY_TYPE) AppendByteSTLD(Out, sTLD_0004_PRIVACY_TYPE, d.sTLD_0004_PRIVACY_TYPE);
    if (d.bTLD_0005_AUTH_FLAG) AppendSTLD(Out, sTLD_0005_AUTH_FLAG, {});
    if (d.bTLD_0006_GEN_FLAG) AppendSTLD(Out, sTLD_0006_GEN_FLAG, {});
    if (d.bTLD_1001_TP_ITEM_ID) AppendSTLD(Out, sTLD_1001_TP_ITEM_ID, PackDWord(d.sTLD_1001_TP_ITEM_ID));
    if (d.bTLD_1002_TP_UUID) AppendSTLD(Out, sTLD_1002_TP_UUID, d.sTLD_1002_TP_UUID);
    if (d.bTLD_1003_TP_ACC_NAME) AppendTextSTLD(Out, sTLD_1003_TP_ACC_NAME, d.sTLD_1003_TP_ACC_NAME);
    if (d.bTLD_1004_TP_FRLY_NAME) AppendTextSTLD(Out, sTLD_1004_TP_FRLY_NAME, d.sTLD_1004_TP_FRLY_NAME);
    if (d.bTLD_2001_NOTE_NAME) AppendTextSTLD(Out, sTLD_2001_NOTE_NAME, d.sTLD_2001_NOTE_NAME);
    if (d.bTLD_2002_NOTE_TYPE) AppendByteSTLD(Out, sTLD_2002_NOTE_TYPE, d.sTLD_2002_NOTE_TYPE);
    if (d.bTLD_2003_NOTE_TEXT) AppendTextSTLD(Out, sTLD_2003_NOTE_TEXT, d.sTLD_2003_NOTE_TEXT);
    if (d.bTLD_2004_NOTE_DATE)
        AppendSTLD(Out, sTLD_2004_NOTE_DATE, PackQWord(static_cast<uint64_t>(d.sTLD_2004_NOTE_DATE)));
    if (d.bTLD_2005_NOTE_MD5) AppendSTLD(Out, sTLD_2005_NOTE_MD5, d.sTLD_2005_NOTE_MD5);
    Out.append(d.User_sTLDs);
    // The length counts only the properties, not its own four octets.
    const auto len = static_cast<uint32_t>(Out.size() - start);
    const TBytes lenBytes = PackDWord(len);
    Out.replace(lenAt, 4, lenBytes);
    // Keeps ItemDataLen equal to the block just written, which is why the item is taken by
    // non-const reference.
    KavroItem.ItemDataLen = len;
}

// Writes the same layout that ParseContactList reads: the count, then type, ItemID, GroupID and
// the length-prefixed block for each item in list order. Every item's ItemDataLen is refreshed on
// the way.
TBytes TKavroCL::GetContactListBin() {
    TBytes out;
    AppendDWord(out, static_cast<uint32_t>(FItems.Count()));
    for (const auto& item : FItems.Items()) {
        AppendWord(out, item->ItemType);
        AppendDWord(out, item->ItemID);
        AppendDWord(out, item->GroupID);
        AppendItemBin(out, *item);
    }
    return out;
}

// The digest is spelled as uppercase hexadecimal, high half of each octet first: an octet 0x3A
// gives "3A", so 16 octets give 32 characters.
std::string TKavroCL::GetContactListMD5() {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const TBytes digest = MD5Raw(GetContactListBin());
    std::string out;
    out.reserve(digest.size() * 2);
    for (const char c : digest) {
        const auto b = static_cast<uint8_t>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// Starts from an empty string. For each link note in list order, the hash becomes the MD5 of the
// previous hash followed by that note's MD5 value. With no link notes, the result stays empty.
TBytes TKavroCL::GetNotesLinksHash() const {
    TBytes hash;
    for (const auto& item : FItems.Items()) {
        const TItemData& d = item->ItemData;
        // A note whose type property is absent holds type 0, so it never counts as a link.
        if (item->ItemType != CL_ITEM_NOTE || d.sTLD_2002_NOTE_TYPE != CL_NOTE_TYPE_LINK) continue;
        // A link note without an MD5 still advances the chain.
        hash = MD5Raw(hash + d.sTLD_2005_NOTE_MD5);
    }
    return hash;
}

TKavroItem* TKavroCL::GetItem(uint32_t ItemID) const { return FItems.Find(ItemID); }

// ItemType 0 counts items of every type.
uint32_t TKavroCL::GetItemTypeCount(uint16_t ItemType) const {
    if (ItemType == 0) return GetItemsCount();
    const auto& items = FItems.Items();
    return static_cast<uint32_t>(
        std::count_if(items.begin(), items.end(), [ItemType](const auto& p) { return p->ItemType == ItemType; }));
}

// iCounter is the list position to resume from. With types [1, 2, 2] and ItemType 2, starting at 0
// gives position 1 and iCounter 2, then position 2 and iCounter 3, then false. On false, KavroItem
// is left unchanged.
bool TKavroCL::EnumItems(uint32_t& iCounter, uint16_t ItemType, TKavroItem*& KavroItem) const {
    for (size_t i = iCounter; i < FItems.Count(); ++i) {
        TKavroItem* item = FItems.At(i);
        if (ItemType == 0 || item->ItemType == ItemType) {
            KavroItem = item;
            iCounter = static_cast<uint32_t>(i + 1);
            return true;
        }
    }
    return false;
}

// Matches the first group in list order whose name equals GroupName, ignoring case. The item whose
// ItemID is ExcludeItemID is skipped.
TKavroItem* TKavroCL::GetGroupItem(std::u16string_view GroupName, uint32_t ExcludeItemID) const {
    for (const auto& item : FItems.Items())
        if (item->ItemType == CL_ITEM_GROUP && item->ItemID != ExcludeItemID &&
            sys::SameTextNoCase(item->ItemData.sTLD_0001_GROUP_NAME, GroupName))
            return item.get();
    return nullptr;
}

// TranspID 0 matches contacts without a transport, since an absent transport property holds 0.
TKavroItem* TKavroCL::GetContactItem(std::u16string_view Account, uint32_t TranspID) const {
    for (const auto& item : FItems.Items())
        if (item->ItemType == CL_ITEM_CONTACT && item->ItemData.sTLD_1001_TP_ITEM_ID == TranspID &&
            sys::SameTextNoCase(item->ItemData.sTLD_0002_ACCOUNT_NAME, Account))
            return item.get();
    return nullptr;
}

// An empty UUID matches transports of any kind; otherwise the kinds must be equal octet for octet.
TKavroItem* TKavroCL::GetTransportItem(std::string_view UUID, std::u16string_view Account,
                                       uint32_t ExcludeItemID) const {
    for (const auto& item : FItems.Items())
        if (item->ItemType == CL_ITEM_TRANSPORT && item->ItemID != ExcludeItemID &&
            (UUID.empty() || item->ItemData.sTLD_1002_TP_UUID == UUID) &&
            sys::SameTextNoCase(item->ItemData.sTLD_1003_TP_ACC_NAME, Account))
            return item.get();
    return nullptr;
}

TKavroItem* TKavroCL::GetNoteItem(std::u16string_view NoteName, uint32_t ExcludeItemID) const {
    for (const auto& item : FItems.Items())
        if (item->ItemType == CL_ITEM_NOTE && item->ItemID != ExcludeItemID &&
            sys::SameTextNoCase(item->ItemData.sTLD_2001_NOTE_NAME, NoteName))
            return item.get();
    return nullptr;
}

// Removes by address, so an item already removed is ignored. While an operation runs, the item is
// parked and stays valid until the outermost operation ends.
void TKavroCL::DelItem(const TKavroItem* KavroItem) { FItems.Remove(KavroItem); }

}  // namespace kavro
