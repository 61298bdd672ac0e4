// UD family of the reference server: each account's details (kept with the
// account, returned to anyone, searchable), updates of the own details, and
// the secure update of the password and secure e-mail.
//
// The server checks what the protocol leaves to trust: an update or a
// secure update must name the account of the session that sends it, the
// secure update must prove the current password, and the secure e-mail is
// shown to its owner only (others could otherwise read the address that
// password resets go to).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/sys/case_map.h"
#include "core/model/u_cl_const.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::server {
namespace {

// Builds a TLD element whose value is the number packed as a 16-bit word; DWordTLD on the next
// line does the same with a 32-bit word.
TBytes WordTLD(uint32_t Type, uint16_t Value) { return MakeTLD(Type, PackWord(Value)); }
TBytes DWordTLD(uint32_t Type, uint32_t Value) { return MakeTLD(Type, PackDWord(Value)); }

// Empty text adds no element at all, so a reader of the reply cannot tell an empty field from one
// never set. Stored text is UTF-16 and goes on the wire as UTF-8.
void PutText(TBytes& Out, uint32_t Type, const std::u16string& Text) {
    if (!Text.empty()) AppendTLD(Out, Type, Utf16ToUtf8(Text));
}

// The reply body of an account's details; the secure e-mail only for Owner.
TBytes DetailsBody(const TAccount& A, bool Owner) {
    const TKavroUser& u = A.Details;
    // Every details reply starts with the result and the account name, whatever fields follow.
    TBytes out = WordTLD(TLD_UD_DETAILS_REPLY_RESULT, kUdOk) + MakeTLD(TLD_UD_DETAILS_REPLY_ACCOUNT, A.Name);
    // Details passes Owner as a pointer comparison with the session's own account, so only the
    // owner's own request carries the secure e-mail.
    if (Owner) PutText(out, TLD_UD_DETAILS_REPLY_SECURE_EMAIL, u.SecureEmail);
    PutText(out, TLD_UD_DETAILS_REPLY_NICK_NAME, u.NickName);
    PutText(out, TLD_UD_DETAILS_REPLY_FIRST_NAME, u.FirstName);
    PutText(out, TLD_UD_DETAILS_REPLY_LAST_NAME, u.LastName);
    // Numeric fields follow the same rule as text: zero means unset and adds no element.
    if (u.CountryCode != 0) out += WordTLD(TLD_UD_DETAILS_REPLY_COUNTRY, u.CountryCode);
    PutText(out, TLD_UD_DETAILS_REPLY_REGION, u.RegionState);
    PutText(out, TLD_UD_DETAILS_REPLY_CITY, u.City);
    PutText(out, TLD_UD_DETAILS_REPLY_ZIP, u.ZipCode);
    PutText(out, TLD_UD_DETAILS_REPLY_ADDRESS, u.Address);
    if (u.LangCode1 != 0) out += WordTLD(TLD_UD_DETAILS_REPLY_LANG1, u.LangCode1);
    if (u.LangCode2 != 0) out += WordTLD(TLD_UD_DETAILS_REPLY_LANG2, u.LangCode2);
    if (u.Gender != 0) AppendTLD(out, TLD_UD_DETAILS_REPLY_GENDER, PackByte(u.Gender));
    // The birthday is kept as a day count and goes on the wire as Unix seconds in a 64-bit word.
    if (u.Birthday != 0)
        AppendTLD(out, TLD_UD_DETAILS_REPLY_BIRTHDAY, PackQWord(static_cast<uint64_t>(DateTimeToUnixSec(u.Birthday))));
    PutText(out, TLD_UD_DETAILS_REPLY_HOME_PAGE, u.HomePage);
    PutText(out, TLD_UD_DETAILS_REPLY_ABOUT, u.About);
    PutText(out, TLD_UD_DETAILS_REPLY_INTERESTS, u.Interests);
    PutText(out, TLD_UD_DETAILS_REPLY_EMAIL1, u.Email1);
    PutText(out, TLD_UD_DETAILS_REPLY_EMAIL2, u.Email2);
    PutText(out, TLD_UD_DETAILS_REPLY_HOME_PHONE, u.HomePhone);
    PutText(out, TLD_UD_DETAILS_REPLY_WORK_PHONE, u.WorkPhone);
    PutText(out, TLD_UD_DETAILS_REPLY_CELL_PHONE, u.CellPhone);
    PutText(out, TLD_UD_DETAILS_REPLY_FAX, u.FaxNum);
    // Unlike the other fields, the hide-status flag is always sent, as 0 or 1.
    AppendTLD(out, TLD_UD_DETAILS_REPLY_HIDE_STATUS, PackByte(u.DontShowStatus ? 1 : 0));
    PutText(out, TLD_UD_DETAILS_REPLY_COMPANY, u.Company);
    PutText(out, TLD_UD_DETAILS_REPLY_DIV_DEPT, u.DivDept);
    PutText(out, TLD_UD_DETAILS_REPLY_POSITION, u.Position);
    return out;
}

// The text field an update element sets, or null.
std::u16string* TextOf(TKavroUser& U, uint32_t Type) {
    // Returns a pointer into U, so Update writes the new text straight into its working copy. The
    // account, the numeric fields and the transport are not text fields here and fall to Update's
    // own switch.
    switch (Type) {
        case TLD_UD_DETAILS_UPD_NICK_NAME: return &U.NickName;
        case TLD_UD_DETAILS_UPD_FIRST_NAME: return &U.FirstName;
        case TLD_UD_DETAILS_UPD_LAST_NAME: return &U.LastName;
        case TLD_UD_DETAILS_UPD_REGION: return &U.RegionState;
        case TLD_UD_DETAILS_UPD_CITY: return &U.City;
        case TLD_UD_DETAILS_UPD_ZIP: return &U.ZipCode;
        case TLD_UD_DETAILS_UPD_ADDRESS: return &U.Address;
        case TLD_UD_DETAILS_UPD_HOME_PAGE: return &U.HomePage;
        case TLD_UD_DETAILS_UPD_ABOUT: return &U.About;
        case TLD_UD_DETAILS_UPD_INTERESTS: return &U.Interests;
        case TLD_UD_DETAILS_UPD_EMAIL1: return &U.Email1;
        case TLD_UD_DETAILS_UPD_EMAIL2: return &U.Email2;
        case TLD_UD_DETAILS_UPD_HOME_PHONE: return &U.HomePhone;
        case TLD_UD_DETAILS_UPD_WORK_PHONE: return &U.WorkPhone;
        case TLD_UD_DETAILS_UPD_CELL_PHONE: return &U.CellPhone;
        case TLD_UD_DETAILS_UPD_FAX: return &U.FaxNum;
        case TLD_UD_DETAILS_UPD_COMPANY: return &U.Company;
        case TLD_UD_DETAILS_UPD_DIV_DEPT: return &U.DivDept;
        case TLD_UD_DETAILS_UPD_POSITION: return &U.Position;
        default: return nullptr;
    }
}

// Calendar date of a day count (1899-12-30 is day 0).
std::chrono::year_month_day DateOf(TDateTime Days) {
    using namespace std::chrono;
    // The fraction of a day count is the time of day. The floor drops it and keeps the date, so
    // day 36526.75 is 2000-01-01.
    return year_month_day{sys_days{1899y / December / 30} + days{static_cast<int64_t>(std::floor(Days))}};
}

// Whole years from Birthday to today (UTC); 0 without a birthday.
unsigned AgeOf(TDateTime Birthday) {
    // A zero day count stands for no birthday.
    if (Birthday == 0) return 0;
    using namespace std::chrono;
    const year_month_day b = DateOf(Birthday);
    // Today is the current UTC time cut down to whole days.
    const year_month_day t{floor<days>(system_clock::now())};
    int age = static_cast<int>(t.year()) - static_cast<int>(b.year());
    // The year difference counts one year too many until this year's birthday has passed. Example:
    // born in June, today in March 24 years later, gives 24 - 1 = 23. The dates compare by year,
    // then month, then day, so a 29 February birthday counts its year on 1 March in a non-leap
    // year.
    if (year_month_day{t.year(), b.month(), b.day()} > t) --age;  // not yet this year
    // The age is clamped to 0..255 so it fits the single byte of the search reply and of the age
    // criteria.
    return age < 0 ? 0 : static_cast<unsigned>(std::min(age, 255));
}

// Zodiac sign of a birthday, 1 (Aries, from 21 March) to 12 (Pisces); 0
// without a birthday. The codes are this server's.
unsigned ZodiacOf(TDateTime Birthday) {
    if (Birthday == 0) return 0;
    const std::chrono::year_month_day b = DateOf(Birthday);
    // The day each month's second sign starts, and that sign.
    static constexpr unsigned kStart[12] = {20, 19, 21, 20, 21, 21, 23, 23, 23, 23, 22, 22};
    // Month m + 1 starts its later sign on day kStart[m]; before that day the date still falls
    // under the sign that began in the month before. Example: day 10 of month 4 gives m = 3, 10 <
    // 20, so kSign[2] = 1. Day 25 gives kSign[3] = 2. The (m + 11) % 12 wraps January back to
    // December's sign, so day 5 of month 1 gives kSign[11] = 10.
    static constexpr unsigned kSign[12] = {11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const unsigned m = static_cast<unsigned>(b.month()) - 1;
    return static_cast<unsigned>(b.day()) >= kStart[m] ? kSign[m] : kSign[(m + 11) % 12];
}

// An empty criterion matches any value. Otherwise both sides are lowercased and the criterion only
// has to occur somewhere in the value.
bool Contains(const std::u16string& Value, const std::u16string& Wanted) {
    if (Wanted.empty()) return true;
    return sys::LowerCaseDefault(Value).find(sys::LowerCaseDefault(Wanted)) != std::u16string::npos;
}

}  // namespace

void TUdHandler::Handle(TServerConn& C, const TKavroPacketView& P) {
    switch (P.BexSub) {
        case BEX_UD_PARAMS_REQ:
            // The limits advertised here are the ones Update enforces on each field and on About.
            // Secure uses the field limit for the secure e-mail. Both secure changes are announced
            // as offered.
            C.Send(BEX_UD, BEX_UD_PARAMS_REPLY, P.ReqID,
                   DWordTLD(TLD_UD_PARAMS_REPLY_MAX_ACCOUNT_LEN, kMaxAccountLen) +
                       DWordTLD(TLD_UD_PARAMS_REPLY_MAX_FIELD_LEN, kMaxDetailsFieldLen) +
                       DWordTLD(TLD_UD_PARAMS_REPLY_MAX_ABOUT_LEN, kMaxAboutFieldLen) +
                       MakeTLD(TLD_UD_PARAMS_REPLY_SEC_EMAIL_CHANGE, PackByte(1)) +
                       MakeTLD(TLD_UD_PARAMS_REPLY_PASSWORD_CHANGE, PackByte(1)));
            return;
        case BEX_UD_DETAILS_REQ: Details(C, P); return;
        case BEX_UD_DETAILS_UPD: Update(C, P); return;
        case BEX_UD_SEARCH_REQ: Search(C, P); return;
        case BEX_UD_SECURE_UPD: Secure(C, P); return;
        default: return;  // subtypes only the server sends, and unknown ones
    }
}

// When an element repeats, the last one wins, as in every parser in this file.
void TUdHandler::Details(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view account;
    uint32_t transp = 0;
    while (NextTLD(body, type, len)) {
        if (type == TLD_UD_DETAILS_REQ_ACCOUNT)
            account = ReadView(body, len);
        else if (type == TLD_TRANSP_ID)
            transp = ReadDWord(body, len);
        else
            Skip(body, len);
    }
    // Any nonzero transport id skips the lookup, so such requests always end in the not-found
    // reply. The name is normalized before the lookup.
    const TAccount* a = transp == 0 ? server_.Accounts().Find(NormalizeAccount(account)) : nullptr;
    if (a == nullptr) {
        // Not an account here (the echo network keeps no details either).
        TBytes out = WordTLD(TLD_UD_DETAILS_REPLY_RESULT, kUdNotFound) + MakeTLD(TLD_UD_DETAILS_REPLY_ACCOUNT, account);
        if (transp != 0) out += DWordTLD(TLD_TRANSP_ID, transp);
        C.Send(BEX_UD, BEX_UD_DETAILS_REPLY, P.ReqID, out);
        return;
    }
    // Owner means the looked-up account is the very object the session is logged in as.
    C.Send(BEX_UD, BEX_UD_DETAILS_REPLY, P.ReqID, DetailsBody(*a, a == C.Account));
}

void TUdHandler::Update(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    uint32_t transp = 0;
    std::string_view account;
    // The update is built on a copy of the details, so nothing is stored unless every check below
    // passes.
    TKavroUser u = C.Account->Details;
    uint16_t code = kUdOk;
    while (NextTLD(body, type, len)) {
        if (std::u16string* text = TextOf(u, type)) {
            const std::string_view v = ReadView(body, len);
            // The limit is measured in UTF-8 octets, before conversion. A field over the limit
            // marks the result but parsing goes on, and the whole update is then dropped.
            const uint32_t limit = type == TLD_UD_DETAILS_UPD_ABOUT ? kMaxAboutFieldLen : kMaxDetailsFieldLen;
            if (v.size() > limit) code = kUdTooLong;
            *text = Utf8ToUtf16(v);
            continue;
        }
        switch (type) {
            case TLD_UD_DETAILS_UPD_ACCOUNT: account = ReadView(body, len); break;
            case TLD_UD_DETAILS_UPD_COUNTRY: u.CountryCode = ReadWord(body, len); break;
            case TLD_UD_DETAILS_UPD_LANG1: u.LangCode1 = ReadWord(body, len); break;
            case TLD_UD_DETAILS_UPD_LANG2: u.LangCode2 = ReadWord(body, len); break;
            case TLD_UD_DETAILS_UPD_GENDER: u.Gender = ReadByte(body, len); break;
            case TLD_UD_DETAILS_UPD_BIRTHDAY:
                u.Birthday = UnixSecToDateTime(static_cast<int64_t>(ReadQWord(body, len)));
                break;
            case TLD_UD_DETAILS_UPD_HIDE_STATUS: u.DontShowStatus = ReadByte(body, len) != 0; break;
            case TLD_TRANSP_ID: transp = ReadDWord(body, len); break;
            default: Skip(body, len); break;
        }
    }
    TBytes out;
    // On the transport path the working copy is thrown away. The result becomes kUdOk or
    // kUdNotFound, replacing any kUdTooLong set while parsing.
    if (transp != 0) {
        // The echo network takes the fields its catalogue entry allows and
        // keeps nothing.
        bool echo = false;
        for (const TServerItem& it : C.Account->List.Items())
            echo =
                echo || (it.Id == transp && it.Type == CL_ITEM_TRANSPORT && it.TpUuid == TBytes(kEchoNetworkUuid, 16));
        code = echo ? kUdOk : kUdNotFound;
    } else if (NormalizeAccount(account) != C.Account->Name) {
        code = kUdNotAllowed;  // only the own details
    } else if (code == kUdOk) {
        C.Account->Details = u;
        server_.Log("#" + std::to_string(C.Id()) + " " + C.Account->Name + ": details updated");
    }
    out = WordTLD(TLD_UD_DETAILS_UPD_REPLY_RESULT, code);
    if (transp != 0) out += DWordTLD(TLD_TRANSP_ID, transp);
    C.Send(BEX_UD, BEX_UD_DETAILS_UPD_REPLY, P.ReqID, out);
}

// One request can be answered by several reply packets, all sent with the request's ReqID.
void TUdHandler::Search(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    TSearchRequest r;
    uint32_t transp = 0;
    while (NextTLD(body, type, len)) {
        switch (type) {
            case TLD_UD_SEARCH_REQ_ACCOUNT: r.AccountName = ReadUtf8(body, len); break;
            case TLD_UD_SEARCH_REQ_EMAIL: r.Email = ReadUtf8(body, len); break;
            case TLD_UD_SEARCH_REQ_NICK_NAME: r.NickName = ReadUtf8(body, len); break;
            case TLD_UD_SEARCH_REQ_FIRST_NAME: r.FirstName = ReadUtf8(body, len); break;
            case TLD_UD_SEARCH_REQ_LAST_NAME: r.LastName = ReadUtf8(body, len); break;
            case TLD_UD_SEARCH_REQ_COUNTRY: r.Country = ReadWord(body, len); break;
            case TLD_UD_SEARCH_REQ_CITY: r.City = ReadUtf8(body, len); break;
            case TLD_UD_SEARCH_REQ_LANGUAGE: r.Language = ReadWord(body, len); break;
            case TLD_UD_SEARCH_REQ_GENDER: r.Gender = ReadByte(body, len); break;
            case TLD_UD_SEARCH_REQ_AGE_MIN: r.AgeMin = ReadByte(body, len); break;
            case TLD_UD_SEARCH_REQ_AGE_MAX: r.AgeMax = ReadByte(body, len); break;
            case TLD_UD_SEARCH_REQ_ZODIAC: r.Zodiac = ReadByte(body, len); break;
            case TLD_UD_SEARCH_REQ_INTERESTS: r.Interests = ReadUtf8(body, len); break;
            case TLD_UD_SEARCH_REQ_ONLINE_ONLY: r.OnlineOnly = true; break;  // a flag: no value octets
            case TLD_TRANSP_ID: transp = ReadDWord(body, len); break;
            default: Skip(body, len); break;
        }
    }
    // An account name or an e-mail is a criterion of its own; otherwise
    // every criterion given must hold. Names, city and interests match
    // when they contain the criterion (letter case aside); the e-mail is
    // matched against the public addresses only, never the secure one.
    std::vector<const TAccount*> found;
    // With a transport id nothing is searched, so the request falls through to the empty reply.
    if (transp == 0) {
        // The wanted account is normalized once before the loop; each account is then checked by
        // exact name equality.
        const std::string wantAccount = NormalizeAccount(Utf16ToUtf8(r.AccountName));
        const std::u16string wantEmail = sys::LowerCaseDefault(r.Email);
        server_.Accounts().ForEach([&](const TAccount& a) {
            const TKavroUser& u = a.Details;
            bool match;
            if (!r.AccountName.empty()) {
                match = a.Name == wantAccount;
            } else if (!r.Email.empty()) {
                // An empty public address never matches, even when the wanted e-mail lowercases to
                // empty.
                match = (!u.Email1.empty() && sys::LowerCaseDefault(u.Email1) == wantEmail) ||
                        (!u.Email2.empty() && sys::LowerCaseDefault(u.Email2) == wantEmail);
            } else {
                // The age is computed once per account and serves both bounds.
                const unsigned age = AgeOf(u.Birthday);
                match = Contains(u.NickName, r.NickName) && Contains(u.FirstName, r.FirstName) &&
                        Contains(u.LastName, r.LastName) && (r.Country == 0 || u.CountryCode == r.Country) &&
                        Contains(u.City, r.City) &&
                        (r.Language == 0 || u.LangCode1 == r.Language || u.LangCode2 == r.Language) &&
                        (r.Gender == 0 || u.Gender == r.Gender) &&
                        (r.AgeMin == 0 || (u.Birthday != 0 && age >= r.AgeMin)) &&
                        (r.AgeMax == 0 || (u.Birthday != 0 && age <= r.AgeMax)) &&
                        (r.Zodiac == 0 || ZodiacOf(u.Birthday) == r.Zodiac) && Contains(u.Interests, r.Interests) &&
                        (!r.OnlineOnly || server_.Session(a.Name) != nullptr);
            }
            if (match) found.push_back(&a);
        });
    }
    // The total counts every match, including those cut off below.
    const uint32_t total = static_cast<uint32_t>(found.size());
    if (found.empty()) {
        // No match still gets exactly one packet: not found, the last flag, and a total of 0.
        TBytes out = WordTLD(TLD_UD_SEARCH_REPLY_RESULT, kUdNotFound) + MakeTLD(TLD_UD_SEARCH_REPLY_LAST, {}) +
                     DWordTLD(TLD_UD_SEARCH_REPLY_TOTAL, 0);
        if (transp != 0) out += DWordTLD(TLD_TRANSP_ID, transp);
        C.Send(BEX_UD, BEX_UD_SEARCH_REPLY, P.ReqID, out);
        return;
    }
    // A limit of 0 is treated as 1. Example: 7 matches with a limit of 5 give five packets, each
    // with total 7, and the last flag only on the fifth.
    const size_t shown = std::min<size_t>(found.size(), std::max<uint32_t>(1, server_.Options().MaxSearchResults));
    for (size_t i = 0; i < shown; ++i) {
        const TAccount& a = *found[i];
        const TKavroUser& u = a.Details;
        TBytes out = WordTLD(TLD_UD_SEARCH_REPLY_RESULT, kUdOk) + MakeTLD(TLD_UD_SEARCH_REPLY_ACCOUNT, a.Name);
        PutText(out, TLD_UD_SEARCH_REPLY_NICK_NAME, u.NickName);
        PutText(out, TLD_UD_SEARCH_REPLY_FIRST_NAME, u.FirstName);
        PutText(out, TLD_UD_SEARCH_REPLY_LAST_NAME, u.LastName);
        if (u.Gender != 0) AppendTLD(out, TLD_UD_SEARCH_REPLY_GENDER, PackByte(u.Gender));
        if (u.Birthday != 0) AppendTLD(out, TLD_UD_SEARCH_REPLY_AGE, PackByte(static_cast<uint8_t>(AgeOf(u.Birthday))));
        // Flags carry no value.
        if (server_.Session(a.Name) != nullptr && !u.DontShowStatus) AppendTLD(out, TLD_UD_SEARCH_REPLY_ONLINE, {});
        if (i + 1 == shown) AppendTLD(out, TLD_UD_SEARCH_REPLY_LAST, {});
        out += DWordTLD(TLD_UD_SEARCH_REPLY_TOTAL, total);
        C.Send(BEX_UD, BEX_UD_SEARCH_REPLY, P.ReqID, out);
    }
}

void TUdHandler::Secure(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view account;
    std::u16string current, email, password;
    bool hasEmail = false, hasPassword = false;
    while (NextTLD(body, type, len)) {
        switch (type) {
            case TLD_UD_SECURE_UPD_ACCOUNT: account = ReadView(body, len); break;
            case TLD_UD_SECURE_UPD_CUR_PASSWORD: current = ReadUtf8(body, len); break;
            case TLD_UD_SECURE_UPD_NEW_EMAIL:
                hasEmail = true;
                email = ReadUtf8(body, len);
                break;
            case TLD_UD_SECURE_UPD_NEW_PASSWORD:
                hasPassword = true;
                password = ReadUtf8(body, len);
                break;
            default: Skip(body, len); break;
        }
    }
    TAccount& a = *C.Account;
    uint16_t code = kUdOk;
    // The checks run in order and the first failing one decides the code. The account comes first,
    // so a wrong name is reported before the password is tried.
    if (NormalizeAccount(account) != a.Name) {
        code = kUdNotAllowed;
    } else if (!TAccountStore::HashMatches(a, MakePassHash(Utf8ToUtf16(a.Name), current))) {
        code = kUdWrongPassword;
    } else if ((!hasEmail && !hasPassword) || (hasEmail && email.empty()) ||
               (hasPassword && (password.size() < kMinPasswordLen || password.size() > kMaxPasswordLen))) {
        code = kUdBadRequest;
    } else if (email.size() > kMaxDetailsFieldLen) {
        code = kUdTooLong;
    } else {
        // Both the e-mail and the password may change in one request, and both are written only
        // after every check has passed.
        if (hasEmail) a.Details.SecureEmail = email;
        if (hasPassword) a.PassHash = MakePassHash(Utf8ToUtf16(a.Name), password);
    }
    // Never the passwords, only what happened.
    server_.Log("#" + std::to_string(C.Id()) + " " + a.Name + ": secure update " +
                (code == kUdOk ? "done" : "refused (" + std::to_string(code) + ")"));
    C.Send(BEX_UD, BEX_UD_SECURE_UPD_REPLY, P.ReqID, WordTLD(TLD_UD_SECURE_UPD_REPLY_RESULT, code));
}

}  // namespace kavro::server
