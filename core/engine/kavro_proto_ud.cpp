// TKavroClient: the user-directory family: details of users (the own
// account's cached, so that an update sends only what changed), details
// kept by transports, the directory search, and the change of the secure
// e-mail and password.
//
// Choices where the protocol leaves room or would do harm:
// - A details reply replaces the own-details cache only when it succeeded:
//   an error reply naming the own account would otherwise empty the cache
//   and make the next update send every field.
// - An update reply for a transport leaves the own-details cache alone;
//   only the answer to an own-account update commits the staged record, and
//   only once.
// - The secure update sends only while logged in, like every other sender,
//   and the new password is forgotten once the server has answered.
#include "core/engine/kavro_directory_state.h"
#include "core/engine/u_kavro_proto.h"
#include "core/sys/case_map.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"

namespace kavro {
namespace {

// Result codes reported when a reply leaves its result out.
constexpr uint16_t kMissingDetailsResult = 3;
constexpr uint16_t kMissingUpdateResult = 2;
constexpr uint16_t kMissingSearchResult = 4;
constexpr uint16_t kMissingSecureResult = 2;

// One changeable details field: where it lives in TKavroUser, how it is
// encoded, its elements in the update and the reply, and the catalogue flag
// that lets a transport change it (none for DontShowStatus).
struct TDetailField {
    enum TKind : uint8_t { Text, Word, Byte, Date, Bool } Kind;
    uint32_t UpdTLD;
    uint32_t ReplyTLD;
    std::u16string TKavroUser::*TextField = nullptr;
    uint16_t TKavroUser::*WordField = nullptr;
    uint8_t TKavroUser::*ByteField = nullptr;
    TDateTime TKavroUser::*DateField = nullptr;
    bool TKavroUser::*BoolField = nullptr;
    bool TDetailsFields::*Allowed = nullptr;
};

constexpr TDetailField TextF(uint32_t Upd, uint32_t Reply, std::u16string TKavroUser::*F, bool TDetailsFields::*A) {
    return {TDetailField::Text, Upd, Reply, F, nullptr, nullptr, nullptr, nullptr, A};
}
constexpr TDetailField WordF(uint32_t Upd, uint32_t Reply, uint16_t TKavroUser::*F, bool TDetailsFields::*A) {
    return {TDetailField::Word, Upd, Reply, nullptr, F, nullptr, nullptr, nullptr, A};
}

using U = TKavroUser;
using D = TDetailsFields;

// In update-element order.
const TDetailField kDetailFields[] = {
    TextF(TLD_UD_DETAILS_UPD_NICK_NAME, TLD_UD_DETAILS_REPLY_NICK_NAME, &U::NickName, &D::NickNameField),
    TextF(TLD_UD_DETAILS_UPD_FIRST_NAME, TLD_UD_DETAILS_REPLY_FIRST_NAME, &U::FirstName, &D::FirstNameField),
    TextF(TLD_UD_DETAILS_UPD_LAST_NAME, TLD_UD_DETAILS_REPLY_LAST_NAME, &U::LastName, &D::LastNameField),
    WordF(TLD_UD_DETAILS_UPD_COUNTRY, TLD_UD_DETAILS_REPLY_COUNTRY, &U::CountryCode, &D::CountryCodeField),
    TextF(TLD_UD_DETAILS_UPD_REGION, TLD_UD_DETAILS_REPLY_REGION, &U::RegionState, &D::RegionStateField),
    TextF(TLD_UD_DETAILS_UPD_CITY, TLD_UD_DETAILS_REPLY_CITY, &U::City, &D::CityField),
    TextF(TLD_UD_DETAILS_UPD_ZIP, TLD_UD_DETAILS_REPLY_ZIP, &U::ZipCode, &D::ZipCodeField),
    TextF(TLD_UD_DETAILS_UPD_ADDRESS, TLD_UD_DETAILS_REPLY_ADDRESS, &U::Address, &D::AddressField),
    WordF(TLD_UD_DETAILS_UPD_LANG1, TLD_UD_DETAILS_REPLY_LANG1, &U::LangCode1, &D::LangCode1Field),
    WordF(TLD_UD_DETAILS_UPD_LANG2, TLD_UD_DETAILS_REPLY_LANG2, &U::LangCode2, &D::LangCode2Field),
    {TDetailField::Byte, TLD_UD_DETAILS_UPD_GENDER, TLD_UD_DETAILS_REPLY_GENDER, nullptr, nullptr, &U::Gender, nullptr,
     nullptr, &D::GenderField},
    {TDetailField::Date, TLD_UD_DETAILS_UPD_BIRTHDAY, TLD_UD_DETAILS_REPLY_BIRTHDAY, nullptr, nullptr, nullptr,
     &U::Birthday, nullptr, &D::BirthdayField},
    TextF(TLD_UD_DETAILS_UPD_HOME_PAGE, TLD_UD_DETAILS_REPLY_HOME_PAGE, &U::HomePage, &D::HomePageField),
    TextF(TLD_UD_DETAILS_UPD_ABOUT, TLD_UD_DETAILS_REPLY_ABOUT, &U::About, &D::AboutField),
    TextF(TLD_UD_DETAILS_UPD_INTERESTS, TLD_UD_DETAILS_REPLY_INTERESTS, &U::Interests, &D::InterestsField),
    TextF(TLD_UD_DETAILS_UPD_EMAIL1, TLD_UD_DETAILS_REPLY_EMAIL1, &U::Email1, &D::Email1Field),
    TextF(TLD_UD_DETAILS_UPD_EMAIL2, TLD_UD_DETAILS_REPLY_EMAIL2, &U::Email2, &D::Email2Field),
    TextF(TLD_UD_DETAILS_UPD_HOME_PHONE, TLD_UD_DETAILS_REPLY_HOME_PHONE, &U::HomePhone, &D::HomePhoneField),
    TextF(TLD_UD_DETAILS_UPD_WORK_PHONE, TLD_UD_DETAILS_REPLY_WORK_PHONE, &U::WorkPhone, &D::WorkPhoneField),
    TextF(TLD_UD_DETAILS_UPD_CELL_PHONE, TLD_UD_DETAILS_REPLY_CELL_PHONE, &U::CellPhone, &D::CellPhoneField),
    TextF(TLD_UD_DETAILS_UPD_FAX, TLD_UD_DETAILS_REPLY_FAX, &U::FaxNum, &D::FaxNumField),
    {TDetailField::Bool, TLD_UD_DETAILS_UPD_HIDE_STATUS, TLD_UD_DETAILS_REPLY_HIDE_STATUS, nullptr, nullptr, nullptr,
     nullptr, &U::DontShowStatus, nullptr},
    TextF(TLD_UD_DETAILS_UPD_COMPANY, TLD_UD_DETAILS_REPLY_COMPANY, &U::Company, &D::CompanyField),
    TextF(TLD_UD_DETAILS_UPD_DIV_DEPT, TLD_UD_DETAILS_REPLY_DIV_DEPT, &U::DivDept, &D::DivDeptField),
    TextF(TLD_UD_DETAILS_UPD_POSITION, TLD_UD_DETAILS_REPLY_POSITION, &U::Position, &D::PositionField),
};

void AppendField(TBytes& Out, const TDetailField& F, const TKavroUser& User) {
    switch (F.Kind) {
        case TDetailField::Text: AppendTLD(Out, F.UpdTLD, Utf16ToUtf8(User.*F.TextField)); break;
        case TDetailField::Word: AppendTLD(Out, F.UpdTLD, PackWord(User.*F.WordField)); break;
        case TDetailField::Byte: AppendTLD(Out, F.UpdTLD, PackByte(User.*F.ByteField)); break;
        case TDetailField::Date:
            AppendTLD(Out, F.UpdTLD, PackQWord(static_cast<uint64_t>(DateTimeToUnixSec(User.*F.DateField))));
            break;
        case TDetailField::Bool: AppendTLD(Out, F.UpdTLD, PackByte(User.*F.BoolField ? 1 : 0)); break;
    }
}

// Texts compare exactly (letter case counts), the rest by value.
bool SameField(const TDetailField& F, const TKavroUser& A, const TKavroUser& B) {
    switch (F.Kind) {
        case TDetailField::Text: return A.*F.TextField == B.*F.TextField;
        case TDetailField::Word: return A.*F.WordField == B.*F.WordField;
        case TDetailField::Byte: return A.*F.ByteField == B.*F.ByteField;
        case TDetailField::Date: return A.*F.DateField == B.*F.DateField;
        case TDetailField::Bool: return A.*F.BoolField == B.*F.BoolField;
    }
    return true;
}

// Reads the reply element Type into User; false when Type is no details field.
bool ReadField(TKavroUser& User, uint32_t Type, std::string_view& Body, uint32_t Len) {
    for (const TDetailField& f : kDetailFields) {
        if (f.ReplyTLD != Type) continue;
        switch (f.Kind) {
            case TDetailField::Text: User.*f.TextField = ReadUtf8(Body, Len); break;
            case TDetailField::Word: User.*f.WordField = ReadWord(Body, Len); break;
            case TDetailField::Byte: User.*f.ByteField = ReadByte(Body, Len); break;
            // Birthdays are calendar dates: not turned into local time.
            case TDetailField::Date:
                User.*f.DateField = UnixSecToDateTime(static_cast<int64_t>(ReadQWord(Body, Len)));
                break;
            case TDetailField::Bool: User.*f.BoolField = ReadByte(Body, Len) != 0; break;
        }
        return true;
    }
    return false;
}

void AppendDWordTLD(TBytes& Out, uint32_t Type, uint32_t Value) { AppendTLD(Out, Type, PackDWord(Value)); }

void AppendTextIfSet(TBytes& Out, uint32_t Type, const std::u16string& Text) {
    if (!Text.empty()) AppendTLD(Out, Type, Utf16ToUtf8(Text));
}

}  // namespace

// ---- state ---------------------------------------------------------------------

TDirectoryState& TKavroClient::Directory() {
    if (!FDirectory) FDirectory = std::make_unique<TDirectoryState>();
    return *FDirectory;
}

const TKavroUser& TKavroClient::KavroUser() const {
    static const TKavroUser empty;
    return FDirectory ? FDirectory->KavroUser : empty;
}

void TKavroClient::SetKavroUser(const TKavroUser& V) { Directory().KavroUser = V; }

// ---- senders -------------------------------------------------------------------

void TKavroClient::RequestDetails(std::u16string_view Account, uint32_t TranspID, uint32_t ReqID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body = MakeTLD(TLD_UD_DETAILS_REQ_ACCOUNT, Utf16ToUtf8(Account));
    if (TranspID != 0) AppendDWordTLD(body, TLD_TRANSP_ID, TranspID);
    SendBex(BEX_UD, BEX_UD_DETAILS_REQ, std::move(body), ReqID, true);
}

void TKavroClient::UpdateDetails(const TKavroUser& aKavroUser, uint32_t ReqID, uint32_t TranspID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes fields;
    if (TranspID != 0) {
        // Details kept by a transport: every field its kind lets the user
        // change, changed or not.
        const TBytes uuid = GetTranspUUID(TranspID);
        const TTranspItem* kind = uuid.empty() ? nullptr : KavroTP.GetTransport(uuid);
        if (kind == nullptr) return;
        for (const TDetailField& f : kDetailFields)
            if (f.Allowed != nullptr && kind->DetsFields.*f.Allowed) AppendField(fields, f, aKavroUser);
    } else {
        const TKavroUser& cached = KavroUser();
        for (const TDetailField& f : kDetailFields)
            if (!SameField(f, aKavroUser, cached)) AppendField(fields, f, aKavroUser);
    }
    if (fields.empty()) return;
    TBytes body = MakeTLD(TLD_UD_DETAILS_UPD_ACCOUNT, Utf16ToUtf8(aKavroUser.Account));
    body += fields;
    if (TranspID != 0) {
        AppendDWordTLD(body, TLD_TRANSP_ID, TranspID);
    } else {
        // Only one own update waits at a time: a newer one replaces it.
        TDirectoryState& dir = Directory();
        dir.KavroUserTmp = aKavroUser;
        dir.Staged = true;
    }
    SendBex(BEX_UD, BEX_UD_DETAILS_UPD, std::move(body), ReqID, true);
}

void TKavroClient::SearchRequest(const TSearchRequest& aSearchRequest, uint32_t TranspID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    const TSearchRequest& r = aSearchRequest;
    TBytes body;
    if (!r.AccountName.empty()) {
        AppendTLD(body, TLD_UD_SEARCH_REQ_ACCOUNT, Utf16ToUtf8(r.AccountName));
    } else if (!r.Email.empty()) {
        AppendTLD(body, TLD_UD_SEARCH_REQ_EMAIL, Utf16ToUtf8(r.Email));
    } else {
        AppendTextIfSet(body, TLD_UD_SEARCH_REQ_NICK_NAME, r.NickName);
        AppendTextIfSet(body, TLD_UD_SEARCH_REQ_FIRST_NAME, r.FirstName);
        AppendTextIfSet(body, TLD_UD_SEARCH_REQ_LAST_NAME, r.LastName);
        if (r.Country != 0) AppendTLD(body, TLD_UD_SEARCH_REQ_COUNTRY, PackWord(r.Country));
        AppendTextIfSet(body, TLD_UD_SEARCH_REQ_CITY, r.City);
        if (r.Language != 0) AppendTLD(body, TLD_UD_SEARCH_REQ_LANGUAGE, PackWord(r.Language));
        if (r.Gender != 0) AppendTLD(body, TLD_UD_SEARCH_REQ_GENDER, PackByte(r.Gender));
        if (r.AgeMin != 0) AppendTLD(body, TLD_UD_SEARCH_REQ_AGE_MIN, PackByte(r.AgeMin));
        if (r.AgeMax != 0) AppendTLD(body, TLD_UD_SEARCH_REQ_AGE_MAX, PackByte(r.AgeMax));
        if (r.Zodiac != 0) AppendTLD(body, TLD_UD_SEARCH_REQ_ZODIAC, PackByte(r.Zodiac));
        AppendTextIfSet(body, TLD_UD_SEARCH_REQ_INTERESTS, r.Interests);
        if (r.OnlineOnly) AppendTLD(body, TLD_UD_SEARCH_REQ_ONLINE_ONLY, {});
        if (body.empty()) return;  // no criterion
    }
    if (TranspID != 0) AppendDWordTLD(body, TLD_TRANSP_ID, TranspID);
    SendBex(BEX_UD, BEX_UD_SEARCH_REQ, std::move(body), 0, true);
}

void TKavroClient::UpdateSecure(std::u16string_view CurPass, std::u16string_view NewEmail,
                                std::u16string_view NewPass) {
    if (FDirectory) {
        FDirectory->NewEmail.clear();
        FDirectory->ClearNewPass();
    }
    if (NewEmail.empty() && NewPass.empty()) return;
    // Unlike what the protocol allows, only while logged in: the packet
    // carries the current password and must not reach a connection that is
    // still being set up (nor a closed one).
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TDirectoryState& dir = Directory();
    TBytes body = MakeTLD(TLD_UD_SECURE_UPD_ACCOUNT, Utf16ToUtf8(FAccount));
    AppendTLD(body, TLD_UD_SECURE_UPD_CUR_PASSWORD, Utf16ToUtf8(CurPass));
    if (!NewEmail.empty()) {
        dir.NewEmail = NewEmail;
        AppendTLD(body, TLD_UD_SECURE_UPD_NEW_EMAIL, Utf16ToUtf8(NewEmail));
    }
    if (!NewPass.empty()) {
        dir.NewPass = NewPass;
        AppendTLD(body, TLD_UD_SECURE_UPD_NEW_PASSWORD, Utf16ToUtf8(NewPass));
    }
    SendBex(BEX_UD, BEX_UD_SECURE_UPD, std::move(body), 0, true);
}

// ---- handler -------------------------------------------------------------------

void TKavroClient::HandleBexUD(const TKavroPacketView& Header) {
    std::string_view body = Header.Data;
    uint32_t type, len;
    switch (Header.BexSub) {
        case BEX_UD_PARAMS_REPLY: {
            // Not zeroed first: a value the reply leaves out keeps what it was.
            TUserDirectoryParams& p = KavroInfo.KavroParams.BEX_UD_PARAMS;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_UD_PARAMS_REPLY_MAX_ACCOUNT_LEN: p.MaxAccountNameLen = ReadDWord(body, len); break;
                    case TLD_UD_PARAMS_REPLY_MAX_FIELD_LEN: p.MaxDetailsFieldLen = ReadDWord(body, len); break;
                    case TLD_UD_PARAMS_REPLY_MAX_ABOUT_LEN: p.MaxAboutFieldLen = ReadDWord(body, len); break;
                    case TLD_UD_PARAMS_REPLY_SEC_EMAIL_CHANGE: p.AllowChangeSecEmail = ReadBool(body, len); break;
                    case TLD_UD_PARAMS_REPLY_PASSWORD_CHANGE: p.AllowChangePassword = ReadBool(body, len); break;
                    case TLD_UD_PARAMS_REPLY_SECURE_URL: p.SecEmailPassURL = ReadUtf8(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            Raise(OnUDParams, *this);
            break;
        }
        case BEX_UD_DETAILS_REPLY: {
            TKavroUser user;
            uint16_t code = kMissingDetailsResult;
            while (NextTLD(body, type, len)) {
                if (type == TLD_UD_DETAILS_REPLY_RESULT)
                    code = ReadWord(body, len);
                else if (type == TLD_UD_DETAILS_REPLY_ACCOUNT)
                    user.Account = ReadUtf8(body, len);
                else if (type == TLD_UD_DETAILS_REPLY_SECURE_EMAIL)
                    user.SecureEmail = ReadUtf8(body, len);
                else if (type == TLD_TRANSP_ID)
                    user.TranspID = ReadDWord(body, len);
                else if (!ReadField(user, type, body, len))
                    Skip(body, len);
            }
            if (code == 0 && !user.Account.empty() && sys::SameTextNoCase(user.Account, FAccount))
                Directory().KavroUser = user;
            Raise(OnDetailsRcvd, Header.ReqID, code, user);
            break;
        }
        case BEX_UD_DETAILS_UPD_REPLY: {
            uint16_t code = kMissingUpdateResult;
            uint32_t transp = 0;
            while (NextTLD(body, type, len)) {
                if (type == TLD_UD_DETAILS_UPD_REPLY_RESULT)
                    code = ReadWord(body, len);
                else if (type == TLD_TRANSP_ID)
                    transp = ReadDWord(body, len);
                else
                    Skip(body, len);
            }
            // The answer to an own-account update: a success commits the
            // staged record; either way it is no longer waiting.
            if (transp == 0 && FDirectory && FDirectory->Staged) {
                if (code == 0) FDirectory->KavroUser = FDirectory->KavroUserTmp;
                FDirectory->Staged = false;
                FDirectory->KavroUserTmp = {};
            }
            Raise(OnDetailsUpd, code, transp, Header.ReqID);
            break;
        }
        case BEX_UD_SEARCH_REPLY: {
            TSearchReply found;
            uint16_t code = kMissingSearchResult;
            uint32_t total = 0, transp = 0;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_UD_SEARCH_REPLY_RESULT: code = ReadWord(body, len); break;
                    case TLD_UD_SEARCH_REPLY_ACCOUNT: found.AccountName = ReadUtf8(body, len); break;
                    case TLD_UD_SEARCH_REPLY_NICK_NAME: found.NickName = ReadUtf8(body, len); break;
                    case TLD_UD_SEARCH_REPLY_FIRST_NAME: found.FirstName = ReadUtf8(body, len); break;
                    case TLD_UD_SEARCH_REPLY_LAST_NAME: found.LastName = ReadUtf8(body, len); break;
                    case TLD_UD_SEARCH_REPLY_GENDER: found.Gender = ReadByte(body, len); break;
                    case TLD_UD_SEARCH_REPLY_AGE: found.Age = ReadByte(body, len); break;
                    // Flags: their presence is the information. Their length is
                    // expected to be 0 and is not skipped, as peers expect.
                    case TLD_UD_SEARCH_REPLY_ONLINE: found.Online = true; break;
                    case TLD_UD_SEARCH_REPLY_LAST: found.LastReply = true; break;
                    case TLD_UD_SEARCH_REPLY_TOTAL: total = ReadDWord(body, len); break;
                    case TLD_UD_SEARCH_REPLY_PIC_INDEX: found.StPicIndex = ReadDWord(body, len); break;
                    case TLD_TRANSP_ID: transp = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            Raise(OnSearchReply, code, found, total, transp);
            break;
        }
        case BEX_UD_SECURE_UPD_REPLY: {
            uint16_t code = kMissingSecureResult;
            while (NextTLD(body, type, len)) {
                if (type == TLD_UD_SECURE_UPD_REPLY_RESULT)
                    code = ReadWord(body, len);
                else
                    Skip(body, len);
            }
            if (FDirectory) {
                TDirectoryState& dir = *FDirectory;
                if (code == 0) {
                    if (!dir.NewEmail.empty()) dir.KavroUser.SecureEmail = dir.NewEmail;
                    if (!dir.NewPass.empty()) {
                        FAccPassHash = MakePassHash(FAccount, dir.NewPass);
                        FPassenc = EncodePass(dir.NewPass);
                    }
                }
                // Answered: the new values are no longer waiting, and the new
                // password is not kept in memory.
                dir.NewEmail.clear();
                dir.ClearNewPass();
            }
            Raise(OnSecureUpd, code);
            break;
        }
        default: break;  // subtypes only a client sends, and unknown ones
    }
}

}  // namespace kavro
