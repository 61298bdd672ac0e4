// Locale-sensitive text helpers.
#pragma once

#include <string>
#include <string_view>

namespace kavro {

// Text lower-cased with the calling thread's locale (the process's default
// locale on posix). Empty stays empty. Throws when the platform's mapping
// fails (std::system_error or std::runtime_error); the only function of the
// wire layer that can throw.
std::u16string LocaleLowerCase(std::u16string_view Text);

}  // namespace kavro
