// Text as octets of the system's ANSI code page, for the few protocol and
// trust values that older peers compare as such (the certificate trust key,
// the registration key).
#pragma once

#include <string>
#include <string_view>

namespace kavro::sys {

// On Windows the system's ANSI code page (CP_ACP), converted as the system
// converts (its "best fit" letters included, as other programs of the
// platform produce the same octets); elsewhere Windows-1252, the ANSI code
// page of most systems, where a character the code page cannot hold
// becomes "?" (one per character, also for a surrogate pair).
std::string AnsiOctets(std::u16string_view Text);

}  // namespace kavro::sys
