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

// The same text for a call that only reads it during the call: where the
// host's code unit is char16_t, a view of the host's string (no copy);
// otherwise a copy, which lives until the end of the calling expression.
#if defined(_WIN32)
inline std::u16string WideView(const KavroWChar* S) { return FromWide(S); }
#else
std::u16string_view WideView(const KavroWChar* S);
#endif

// The strings an event hands to the host, built straight from the engine's
// record (message text straight from the wire octets, checked and decoded
// in one go). Each string sits in a slot; filling a slot again replaces
// what it held. Empty text is a null pointer, as the interface defines the
// empty string.
//
// On Linux a slot's memory belongs to the session and is reused from one
// event to the next (a string the library hands out is valid only during
// the event call); Trim gives back a slot that grew past kKeepUnits, so an
// idle session keeps no buffer sized for the longest text it ever saw. On
// Windows every string is an oleaut32 BSTR, freed by Trim.
class THostStrings {
public:
    static constexpr size_t kSlots = 2;
    static constexpr size_t kKeepUnits = 256;

    THostStrings() = default;
    ~THostStrings();
    THostStrings(const THostStrings&) = delete;
    THostStrings& operator=(const THostStrings&) = delete;

    // Text as a host string in Slot. Throws std::bad_alloc.
    KavroWideString Utf16(size_t Slot, std::u16string_view Text);
    // A message body as text in Slot: its UTF-8 decoded, or null (empty)
    // when it is not well-formed UTF-8. Throws std::bad_alloc.
    KavroWideString MsgText(size_t Slot, std::string_view Utf8);
    // After the event call: frees what need not be kept.
    void Trim();

private:
    // Room for Units code units in Slot, the length prefix set and the
    // terminating NUL written.
    KavroWChar* Room(size_t Slot, size_t Units);

    KavroWideString FStr[kSlots] = {};
    size_t FCap[kSlots] = {};  // code units a slot's memory holds (posix)
    bool FTrim = false;        // Trim has something to free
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
