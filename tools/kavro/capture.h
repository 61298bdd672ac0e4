// Capture input of the decoder: raw octets of one direction, or hex text
// with comments and direction markers.
//
// Hex capture format:
//   # comment to the end of the line
//   C:            following octets were sent by the client
//   S:            following octets were sent by the server
//   23 00000001 0001 ...   hexadecimal digits; blanks anywhere between pairs
// A direction marker may stand alone on its line or lead the hex digits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavro::tools {

// Consecutive octets of one direction, in capture order.
struct CaptureSegment {
    bool FromServer = false;
    std::string Bytes;
};

struct Capture {
    std::vector<CaptureSegment> Segments;
    std::string Error;  // empty when the whole input was read
};

// True if Input is plausibly hex text: only printable ASCII and blanks.
// Raw captures almost always hold control octets (the header's zero bytes).
bool LooksLikeHexCapture(std::string_view Input);

// Reads hex text. On a character that is neither a hex digit, a blank, a
// comment nor a direction marker, or on an odd number of digits, reading
// stops and Error tells where; the segments read until then are kept.
Capture ReadHexCapture(std::string_view Text, bool FromServer);

// Raw octets, all of one direction.
Capture ReadRawCapture(std::string_view Bytes, bool FromServer);

}  // namespace kavro::tools
