/*
 * Turns a capture into direction-tagged octet segments. ReadHexCapture reads the text one
 * character at a time: it skips blanks and # comments, pairs hex digits into octets, and appends
 * each octet to the last segment, starting a new segment when a C: or S: marker changes the
 * direction. The line counter only feeds the error text. ReadRawCapture wraps the whole input in
 * one segment, and LooksLikeHexCapture only checks the character range.
 */
#include "tools/kavro/capture.h"

namespace kavro::tools {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool LooksLikeHexCapture(std::string_view Input) {
    for (const char c : Input) {
        const auto u = static_cast<unsigned char>(c);
        // Tab, CR and LF lie below 0x20, so they are let through on their own.
        if (!IsBlank(c) && (u < 0x20 || u > 0x7E)) return false;
    }
    return true;
}

Capture ReadHexCapture(std::string_view Text, bool FromServer) {
    Capture cap;
    bool dir = FromServer;
    int pending = -1;  // high nibble waiting for its partner
    size_t line = 1;
    // A segment is created only when an octet arrives, so a marker with no digits after it leaves
    // no empty segment. Octets after a repeated marker for the same direction join the current
    // segment.
    auto segment = [&]() -> std::string& {
        if (cap.Segments.empty() || cap.Segments.back().FromServer != dir) cap.Segments.push_back({dir, {}});
        return cap.Segments.back().Bytes;
    };
    auto fail = [&](const std::string& what) {
        cap.Error = "line " + std::to_string(line) + ": " + what;
        return cap;
    };
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\n') {
            ++line;
            continue;
        }
        if (IsBlank(c)) continue;
        if (c == '#') {
            while (i + 1 < Text.size() && Text[i + 1] != '\n') ++i;
            continue;
        }
        // 'C' without a colon is the hex digit 12, while a lone 'S' fails as an unexpected
        // character.
        if ((c == 'C' || c == 'S') && i + 1 < Text.size() && Text[i + 1] == ':') {
            // A marker may not split an octet's two digits.
            if (pending >= 0) return fail("odd number of hex digits before a direction marker");
            dir = c == 'S';
            ++i;
            continue;
        }
        const int v = HexValue(c);
        if (v < 0) return fail(std::string("unexpected character '") + c + "'");
        if (pending < 0) {
            pending = v;
        } else {
            segment().push_back(static_cast<char>((pending << 4) | v));
            pending = -1;
        }
    }
    if (pending >= 0) return fail("odd number of hex digits at the end");
    return cap;
}

Capture ReadRawCapture(std::string_view Bytes, bool FromServer) {
    Capture cap;
    // Empty input gives no segments at all.
    if (!Bytes.empty()) cap.Segments.push_back({FromServer, std::string(Bytes)});
    return cap;
}

}  // namespace kavro::tools
