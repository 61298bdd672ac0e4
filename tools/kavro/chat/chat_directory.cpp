/*
 * Maps the detail field names that /set and /whois use onto TKavroUser members through a table of
 * member pointers, each tagged with how its value is parsed and shown. SetDetailField lowercases
 * the name, finds it in the table and converts the value text as UTF-8, a bounded decimal number,
 * a YYYY-MM-DD date or yes/no. FormatDetails walks the same table in order and lists the fields
 * that are set. ParseSearch fills a TSearchRequest from /search words in one of three shapes.
 * Dates are day counts from 1899-12-30, and a zero number, zero date or false flag means unset,
 * both when clearing and when showing.
 */
#include "tools/kavro/chat/chat_directory.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/wire/u_im_utils.h"
#include "core/wire/utf.h"
#include "tools/kavro/chat/chat_text.h"

namespace kavro::tools::chat {
namespace {

// One field /set changes and /whois shows.
struct TField {
    // Only the pointer that matches Kind is set, and Kind picks which pointer is dereferenced; the
    // others stay null.
    const char* Name;
    enum TKind { Text, Word, Byte, Date, Bool } Kind;
    std::u16string TKavroUser::*TextField = nullptr;
    uint16_t TKavroUser::*WordField = nullptr;
    uint8_t TKavroUser::*ByteField = nullptr;
    TDateTime TKavroUser::*DateField = nullptr;
    bool TKavroUser::*BoolField = nullptr;
};

// T and W fill the Text and Word slots by position. The Byte, Date and Bool entries below pad the
// earlier slots with nullptr to reach theirs.
TField T(const char* Name, std::u16string TKavroUser::*F) { return {Name, TField::Text, F}; }
TField W(const char* Name, uint16_t TKavroUser::*F) { return {Name, TField::Word, nullptr, F}; }

using U = TKavroUser;
// This order is the order of the names in DetailFieldNames and of the lines in FormatDetails. The
// names are lowercase because SetDetailField lowercases the input before comparing.
const TField kFields[] = {
    T("nick", &U::NickName),
    T("first", &U::FirstName),
    T("last", &U::LastName),
    {"gender", TField::Byte, nullptr, nullptr, &U::Gender},
    {"birthday", TField::Date, nullptr, nullptr, nullptr, &U::Birthday},
    W("country", &U::CountryCode),
    T("region", &U::RegionState),
    T("city", &U::City),
    T("zip", &U::ZipCode),
    T("address", &U::Address),
    W("lang1", &U::LangCode1),
    W("lang2", &U::LangCode2),
    T("homepage", &U::HomePage),
    T("about", &U::About),
    T("interests", &U::Interests),
    T("email1", &U::Email1),
    T("email2", &U::Email2),
    T("phone", &U::HomePhone),
    T("workphone", &U::WorkPhone),
    T("cellphone", &U::CellPhone),
    T("fax", &U::FaxNum),
    T("company", &U::Company),
    T("department", &U::DivDept),
    T("position", &U::Position),
    {"hidestatus", TField::Bool, nullptr, nullptr, nullptr, nullptr, &U::DontShowStatus},
};

std::string Lower(std::string_view S) {
    std::string out(S);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Accepts only decimal digits spanning all of S, with no sign and no blanks; an empty string
// fails. Values above Max fail, so "300" with Max 255 fails, and values too large for unsigned
// long long fail through the error code. Out is written only on success.
template <class T>
bool Number(std::string_view S, T Max, T& Out) {
    unsigned long long v = 0;
    const auto [end, ec] = std::from_chars(S.data(), S.data() + S.size(), v);
    if (ec != std::errc() || end != S.data() + S.size() || v > static_cast<unsigned long long>(Max)) return false;
    Out = static_cast<T>(v);
    return true;
}

// YYYY-MM-DD as a day count (midnight), 0 for an invalid date.
TDateTime ParseDate(std::string_view S) {
    using namespace std::chrono;
    unsigned y = 0, m = 0, d = 0;
    // Needs exactly ten characters with dashes at 4 and 7. Month 0 or day 0 pass the range checks
    // but are rejected by ok(), as is 2023-02-30.
    if (S.size() != 10 || S[4] != '-' || S[7] != '-' || !Number(S.substr(0, 4), 9999u, y) ||
        !Number(S.substr(5, 2), 12u, m) || !Number(S.substr(8, 2), 31u, d))
        return 0;
    const year_month_day ymd{year{static_cast<int>(y)}, month{m}, day{d}};
    if (!ymd.ok()) return 0;
    // Counts days from 1899-12-30, so 1970-01-01 gives 25569 and dates before the base give
    // negative counts. The base date itself gives 0, which also means invalid.
    const TDateTime days = static_cast<double>((sys_days{ymd} - sys_days{1899y / December / 30}).count());
    return days == 0 ? 0 : days;
}

std::string FormatDate(TDateTime Days) {
    using namespace std::chrono;
    // floor drops any time of day, and for negative counts it rounds to the earlier day.
    const year_month_day ymd{sys_days{1899y / December / 30} + days{static_cast<int64_t>(std::floor(Days))}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

}  // namespace

const char* DetailFieldNames() {
    // Built once on the first call. The static string keeps the returned pointer valid for later
    // calls.
    static const std::string names = [] {
        std::string out;
        for (const TField& f : kFields) out += (out.empty() ? "" : " ") + std::string(f.Name);
        return out;
    }();
    return names.c_str();
}

bool SetDetailField(TKavroUser& User, std::string_view Field, std::string_view Value, std::string& Error) {
    const std::string name = Lower(Field);
    for (const TField& f : kFields) {
        if (name != f.Name) continue;
        switch (f.Kind) {
            // Any text is accepted, and an empty value clears the field. Malformed UTF-8 is
            // decoded with U+FFFD replacements.
            case TField::Text: User.*f.TextField = Utf8ToUtf16(Value); return true;
            case TField::Word:
                if (Value.empty()) {
                    User.*f.WordField = 0;
                    return true;
                }
                // Number writes the field only on success, so a rejected value leaves the old one.
                if (Number(Value, uint16_t{65535}, User.*f.WordField)) return true;
                Error = std::string(f.Name) + " takes a number from 0 to 65535";
                return false;
            case TField::Byte:
                if (Value.empty()) {
                    User.*f.ByteField = 0;
                    return true;
                }
                if (Number(Value, uint8_t{255}, User.*f.ByteField)) return true;
                Error = std::string(f.Name) + " takes a number from 0 to 255";
                return false;
            case TField::Date: {
                if (Value.empty()) {
                    User.*f.DateField = 0;
                    return true;
                }
                const TDateTime d = ParseDate(Value);
                // ParseDate returns 0 for an invalid date, so 0 here means the value is rejected.
                if (d != 0) {
                    User.*f.DateField = d;
                    return true;
                }
                Error = std::string(f.Name) + " takes a date as YYYY-MM-DD";
                return false;
            }
            case TField::Bool: {
                // Unlike the other kinds, an empty value is not accepted here; yes and no are
                // matched in any case.
                const std::string v = Lower(Value);
                if (v == "yes" || v == "no") {
                    User.*f.BoolField = v == "yes";
                    return true;
                }
                Error = std::string(f.Name) + " takes yes or no";
                return false;
            }
        }
    }
    Error = "unknown field " + SafeUtf8(Field) + "; the fields are: " + DetailFieldNames();
    return false;
}

std::vector<std::string> FormatDetails(const TKavroUser& User) {
    std::vector<std::string> out;
    // SecureEmail is shown but is not in the table, so /set cannot change it.
    if (!User.SecureEmail.empty()) out.push_back("  secure e-mail: " + SafeText(User.SecureEmail));
    for (const TField& f : kFields) {
        std::string value;
        switch (f.Kind) {
            case TField::Text: value = SafeText(User.*f.TextField); break;
            case TField::Word:
                // A zero number, zero date or false flag is left out, so a field set to 0 or no
                // shows nothing.
                if (User.*f.WordField != 0) value = std::to_string(User.*f.WordField);
                break;
            case TField::Byte:
                if (User.*f.ByteField != 0) value = std::to_string(User.*f.ByteField);
                break;
            case TField::Date:
                if (User.*f.DateField != 0) value = FormatDate(User.*f.DateField);
                break;
            case TField::Bool:
                if (User.*f.BoolField) value = "yes";
                break;
        }
        if (!value.empty()) out.push_back("  " + std::string(f.Name) + ": " + value);
    }
    return out;
}

bool ParseSearch(const std::vector<std::string>& Words, TSearchRequest& Out, std::string& Error) {
    // Reset so that fields from an earlier request do not carry over.
    Out = {};
    // A single word with no '=' that is not "online" is an account name. "online" alone goes to
    // the loop and sets only OnlineOnly.
    if (Words.size() == 1 && Words[0].find('=') == std::string::npos && Lower(Words[0]) != "online") {
        Out.AccountName = Utf8ToUtf16(Words[0]);
        return true;
    }
    // Exactly two words with an "email" keyword in any case. A word like "email=x" goes to the
    // loop and fails there as an unknown key.
    if (Words.size() == 2 && Lower(Words[0]) == "email") {
        Out.Email = Utf8ToUtf16(Words[1]);
        return true;
    }
    for (const std::string& w : Words) {
        if (Lower(w) == "online") {
            Out.OnlineOnly = true;
            continue;
        }
        const size_t eq = w.find('=');
        // Only the key is lowercased, not the value. Without '=' the whole word becomes the key,
        // but ok is already false.
        const std::string key = Lower(w.substr(0, eq));
        const std::string_view value =
            eq == std::string::npos ? std::string_view() : std::string_view(w).substr(eq + 1);
        // A word without '=' or with an empty value is rejected.
        bool ok = eq != std::string::npos && !value.empty();
        if (!ok) {
        } else if (key == "nick") {
            Out.NickName = Utf8ToUtf16(value);
        } else if (key == "first") {
            Out.FirstName = Utf8ToUtf16(value);
        } else if (key == "last") {
            Out.LastName = Utf8ToUtf16(value);
        } else if (key == "city") {
            Out.City = Utf8ToUtf16(value);
        } else if (key == "interests") {
            Out.Interests = Utf8ToUtf16(value);
        } else if (key == "country") {
            ok = Number(value, uint16_t{65535}, Out.Country);
        } else if (key == "lang") {
            ok = Number(value, uint16_t{65535}, Out.Language);
        } else if (key == "gender") {
            ok = Number(value, uint8_t{255}, Out.Gender);
        } else if (key == "zodiac") {
            ok = Number(value, uint8_t{255}, Out.Zodiac);
        } else if (key == "age") {
            // "30" sets min and max to 30, "20-30" sets both, "-30" sets only the max and "20-"
            // only the min. A bare "-" sets neither.
            const size_t dash = value.find('-');
            if (dash == std::string_view::npos) {
                ok = Number(value, uint8_t{255}, Out.AgeMin);
                Out.AgeMax = Out.AgeMin;
            } else {
                ok = (dash == 0 || Number(value.substr(0, dash), uint8_t{255}, Out.AgeMin)) &&
                     (dash + 1 == value.size() || Number(value.substr(dash + 1), uint8_t{255}, Out.AgeMax));
            }
        } else {
            ok = false;
        }
        if (!ok) {
            Error = "not a search criterion: " + SafeUtf8(w) +
                    " (usage: /search ACCOUNT, /search email ADDRESS, or /search KEY=VALUE... [online] with the keys "
                    "nick first last city country lang gender age zodiac interests)";
            return false;
        }
    }
    // Words that set nothing, such as "age=-", leave the request at its defaults and are rejected
    // here.
    if (Out == TSearchRequest{}) {
        Error = "usage: /search ACCOUNT, /search email ADDRESS, or /search KEY=VALUE... [online]";
        return false;
    }
    return true;
}

}  // namespace kavro::tools::chat
