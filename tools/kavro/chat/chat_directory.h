// The user directory in `kavro chat`: the detail fields /set changes, the
// details as /whois and /profile show them, and the criteria of /search.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/wire/u_kavro_const.h"

namespace kavro::tools::chat {

// Sets the detail Field (a name of DetailFieldNames, any case) of User to
// Value (text as typed; numbers for country, language and gender codes,
// YYYY-MM-DD for the birthday, yes/no for hidestatus; an empty Value clears
// the field). False with a sentence in Error when the field is unknown or
// the value does not fit it.
bool SetDetailField(TKavroUser& User, std::string_view Field, std::string_view Value, std::string& Error);

// The field names /set takes, in display order, separated by blanks.
const char* DetailFieldNames();

// The details as lines "  field: value", only the fields that are set
// (texts made safe for the terminal).
std::vector<std::string> FormatDetails(const TKavroUser& User);

// The criteria of "/search ..." from its words: one word without "=" is an
// account name; "email ADDRESS" an e-mail; otherwise KEY=VALUE words (nick,
// first, last, city, country, lang, gender, age=MIN-MAX or age=N, zodiac,
// interests) and the word "online". False with a sentence in Error when a
// word is not understood or nothing is asked.
bool ParseSearch(const std::vector<std::string>& Words, TSearchRequest& Out, std::string& Error);

}  // namespace kavro::tools::chat
