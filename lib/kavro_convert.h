// The conversions of the kavrolib API object: strings across the library
// boundary, the rules its checks use, and the values it hands to the host.
// Pure functions apart from the string allocation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/wire/u_im_types.h"
#include "lib/kavro_dll.h"

namespace kavro::lib {

// The text of a string the host passed in (null is empty). The length comes
// from the string's prefix, so embedded NULs are kept.
std::u16string FromWide(const KavroWChar* S);

// A string handed to the host, freed when this object goes (that is, when
// the event call that carries it has returned). Empty text is a null
// pointer, as the interface defines the empty string.
class TWideOut {
public:
    explicit TWideOut(std::u16string_view Text);
    ~TWideOut();
    TWideOut(const TWideOut&) = delete;
    TWideOut& operator=(const TWideOut&) = delete;
    KavroWideString Get() const { return FStr; }

private:
    KavroWideString FStr = nullptr;
};

// Text without leading and trailing characters up to and including the
// space (U+0000 to U+0020).
std::u16string_view TrimBlanks(std::u16string_view Text);

// The LoginFailed code for an engine refusal: ErrCode is the server's code
// (not 0), ErrText is "hello" when the hello stage refused.
uint16_t MapLoginFailed(uint32_t ErrCode, std::u16string_view ErrText);

// OfflineDT as the host sees it: the distance of the engine's date-time from
// 1970-01-01 00:00 in whole milliseconds, divided by 1000 with the remainder
// dropped (negative before that instant). The engine keeps local time, so
// this counts local wall-clock seconds; the zero date gives -2209161600.
int64_t OfflineUnixSeconds(TDateTime DateTime);

// A message body as text: its UTF-8 decoded, or empty when it is not valid
// UTF-8.
std::u16string DecodeMsgText(std::string_view Utf8);

}  // namespace kavro::lib
