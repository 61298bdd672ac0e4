/*
 * Parses numeric IPv4 and IPv6 text into network-order octets. Also holds small helpers that the
 * handshakes use to collect fixed-size replies, to render proxy text for messages and to build
 * failed steps. Both parsers must consume the whole input, so any trailing character makes them
 * fail. This lets the SOCKS handshakes decide whether a target goes out as an address or as a
 * name.
 */
#include "core/net/proxy/proxy_util.h"

#include <algorithm>
#include <vector>

namespace kavro::net::detail {

bool ParseIPv4(std::string_view Text, std::array<uint8_t, 4>& Out) {
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= Text.size() || Text[pos] != '.') return false;
            ++pos;
        }
        unsigned value = 0;
        size_t digits = 0;
        // The loop reads up to four digits so that a fourth one can be caught below: "1234" gives
        // digits == 4 and is refused, and value stays far from overflow. Leading zeros are
        // accepted, so "010" reads as 10.
        while (pos < Text.size() && Text[pos] >= '0' && Text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(Text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        Out[part] = static_cast<uint8_t>(value);
    }
    // Anything after the fourth part, such as "1.2.3.4.5" or a ":port" suffix, fails.
    return pos == Text.size();
}

namespace {

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseIPv6(std::string_view Text, std::array<uint8_t, 16>& Out) {
    // Brackets are stripped first. The length bounds run from "::" (two characters) to 45, the
    // length of six full hex groups followed by a dotted tail such as 255.255.255.255.
    if (Text.size() >= 2 && Text.front() == '[' && Text.back() == ']') Text = Text.substr(1, Text.size() - 2);
    if (Text.size() < 2 || Text.size() > 45) return false;

    // Groups before and after "::" (if any); an IPv4 tail counts as two.
    std::vector<uint16_t> head, tail;
    bool compressed = false;
    size_t pos = 0;
    // A leading "::" means the groups that follow belong after the run of zeros; a single leading
    // ':' is malformed.
    if (Text.substr(0, 2) == "::") {
        compressed = true;
        pos = 2;
    } else if (Text[0] == ':') {
        return false;
    }
    while (pos < Text.size()) {
        auto& groups = compressed ? tail : head;
        // An IPv4 tail: the rest holds a '.' before any further ':'.
        const size_t colon = Text.find(':', pos);
        const std::string_view piece = Text.substr(pos, colon == std::string_view::npos ? Text.npos : colon - pos);
        if (piece.find('.') != std::string_view::npos) {
            std::array<uint8_t, 4> v4{};
            // The dotted part must come last, so a ':' anywhere after it fails.
            if (colon != std::string_view::npos || !ParseIPv4(piece, v4)) return false;
            groups.push_back(static_cast<uint16_t>((v4[0] << 8) | v4[1]));
            groups.push_back(static_cast<uint16_t>((v4[2] << 8) | v4[3]));
            pos = Text.size();
            break;
        }
        if (piece.empty() || piece.size() > 4) return false;
        unsigned value = 0;
        for (char c : piece) {
            const int h = HexValue(c);
            if (h < 0) return false;
            value = (value << 4) | static_cast<unsigned>(h);
        }
        groups.push_back(static_cast<uint16_t>(value));
        // Checked after each group so a long input stops early; a ninth group fails here.
        if (head.size() + tail.size() > 8) return false;
        pos += piece.size();
        if (pos == Text.size()) break;
        // pos is at a ':'.
        if (pos + 1 < Text.size() && Text[pos + 1] == ':') {
            if (compressed) return false;  // a second "::"
            compressed = true;
            pos += 2;
        } else {
            ++pos;
            if (pos == Text.size()) return false;  // a trailing single ':'
        }
    }
    const size_t count = head.size() + tail.size();
    // With "::", at most seven groups may be written, because the gap must stand for at least one
    // zero group; without it, exactly eight are needed. Example: "2001:db8::1" gives head {2001,
    // db8} and tail {1}, so words are 2001 db8 0 0 0 0 0 1.
    if (compressed ? count > 7 : count != 8) return false;
    std::array<uint16_t, 8> words{};
    for (size_t i = 0; i < head.size(); ++i) words[i] = head[i];
    for (size_t i = 0; i < tail.size(); ++i) words[8 - tail.size() + i] = tail[i];
    for (size_t i = 0; i < 8; ++i) {
        Out[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        Out[2 * i + 1] = static_cast<uint8_t>(words[i] & 0xFF);
    }
    return true;
}

bool Gather(std::string& Buf, std::string_view& In, size_t Need) {
    if (Buf.size() < Need) {
        // Takes only what is missing, so octets beyond Need stay in In for the next phase or for
        // the tunnel. If Buf already holds Need octets, nothing moves.
        const size_t take = std::min(Need - Buf.size(), In.size());
        Buf.append(In.substr(0, take));
        In.remove_prefix(take);
    }
    return Buf.size() >= Need;
}

std::string Printable(std::string_view Text, size_t MaxLen) {
    std::string out;
    const bool cut = Text.size() > MaxLen;
    if (cut) Text = Text.substr(0, MaxLen);
    out.reserve(Text.size() + 3);
    // Whether char is signed or not, octets 0x7F and above fail this test and become '?'. The
    // result is at most MaxLen + 3 characters long.
    for (char c : Text) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    if (cut) out += "...";
    return out;
}

TProxyStep Fail(int Code, std::string Text) {
    TProxyStep step;
    step.State = TProxyStep::Failed;
    step.ErrCode = Code;
    step.ErrText = std::move(Text);
    return step;
}

}  // namespace kavro::net::detail
