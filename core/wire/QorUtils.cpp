/*
 * Forwards locale lower-casing of UTF-16 text to the system case mapping.
 */
#include "core/wire/QorUtils.h"

#include "core/sys/case_map.h"

namespace kavro {

std::u16string LocaleLowerCase(std::u16string_view Text) { return sys::LowerCaseLocale(Text); }

}  // namespace kavro
