// Text as octets of the system's ANSI code page, for the few protocol and
// trust values that older peers compare as such (the certificate trust key,
// the registration key).
#pragma once

#include <string>
#include <string_view>

namespace kavro::sys {

// On Windows the system's ANSI code page (CP_ACP); elsewhere Windows-1252,
// the ANSI code page of most systems. A character the code page cannot
// hold becomes "?" (one per character, also for a surrogate pair).
std::string AnsiOctets(std::u16string_view Text);

}  // namespace kavro::sys
