/*
 * Turns a capture of protocol traffic into readable text. DecodeCapture reads the capture as hex
 * or raw segments, rebuilds each direction's stream and cuts packets from it. DescribePacket
 * prints a header line, and DescribeBody walks the body's TLD elements, naming each from the table
 * for the packet's family and subtype. DescribeElement and KnownValue format each value, recursing
 * through DescribeSTlds into nested lists; unknown and raw values show as hex. Octets left over at
 * the end are reported per direction.
 */
#include "tools/kavro/decode.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <span>

#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/u_kavro_elements.h"
#include "core/wire/utf.h"
#include "tools/kavro/capture.h"

namespace kavro::tools {
namespace {

std::string Format(const char* fmt, auto... args) {
    char buf[256];
    // snprintf returns the length it would have written; the result is clamped to 255 characters,
    // and a negative return gives an empty string.
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    return std::string(buf,
                       n < 0 ? 0 : (static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1));
}

// Example: "AB" with max 1 gives "41 ... (1 more octets)".
std::string HexOf(std::string_view bytes, size_t max) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    const size_t n = bytes.size() < max ? bytes.size() : max;
    out.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (i) out.push_back(' ');
        const auto c = static_cast<unsigned char>(bytes[i]);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    if (bytes.size() > n) out += Format(" ... (%zu more octets)", bytes.size() - n);
    return out;
}

// UTF-8 text in double quotes, control characters escaped; ill-formed
// sequences appear as U+FFFD, as the library decodes them.
std::string Quoted(std::string_view utf8) {
    const std::string clean = Utf16ToUtf8(Utf8ToUtf16(utf8));
    std::string out = "\"";
    for (const char c : clean) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u == 0x7F) {
            // Example: a newline becomes \x0a.
            out += Format("\\x%02x", u);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// Raw values that are readable text get a text preview beside the hex.
bool IsPrintableText(std::string_view bytes) {
    if (bytes.empty()) return false;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
        if (u == 0x7F) return false;
    }
    // The UTF-16 round trip changes any ill-formed input, so equality means the octets were
    // well-formed.
    return Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes;  // well-formed UTF-8
}

std::string RawValue(std::string_view bytes, const DecodeOptions& o) {
    if (bytes.empty()) return "empty";
    std::string out = Format("%zu octets: ", bytes.size()) + HexOf(bytes, o.MaxRawShown);
    // The text preview is shown only when the whole value fits within the hex limit.
    if (IsPrintableText(bytes) && bytes.size() <= o.MaxRawShown) out += "  " + Quoted(bytes);
    return out;
}

std::string DateValue(uint64_t raw) {
    const auto secs = static_cast<int64_t>(raw);
    if (secs == 0) return "0 (no date)";
    // A zero result from the library's conversion is taken to mean the value is out of range.
    if (UnixSecToDateTime(secs) == 0) return Format("%" PRId64 " (out of range, read as no date)", secs);
    const auto t = static_cast<time_t>(secs);
    struct tm utc {};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    // Example: 86400 gives "86400 (1970-01-02 00:00:00 UTC)".
    return Format("%" PRId64 " (%04d-%02d-%02d %02d:%02d:%02d UTC)", secs, utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

const char* KindName(TElemKind k) {
    switch (k) {
        case TElemKind::Byte: return "byte";
        case TElemKind::Bool: return "bool";
        case TElemKind::Word: return "word";
        case TElemKind::DWord: return "dword";
        case TElemKind::QWord: return "qword";
        case TElemKind::Date: return "date";
        case TElemKind::Text: return "text";
        case TElemKind::Bytes: return "raw";
        case TElemKind::Flag: return "flag";
        case TElemKind::Nested: return "stlds";
    }
    return "?";
}

// Octets the value of a kind occupies; 0 for variable-length kinds.
uint32_t KindWidth(TElemKind k) {
    switch (k) {
        case TElemKind::Byte:
        case TElemKind::Bool: return 1;
        case TElemKind::Word: return 2;
        case TElemKind::DWord: return 4;
        case TElemKind::QWord:
        case TElemKind::Date: return 8;
        default: return 0;
    }
}

// Declared ahead because DescribeSTlds and DescribeElement call each other for nested lists.
std::string DescribeElement(const TElement* info, uint32_t len, std::string_view& body, const DecodeOptions& o,
                            const std::string& indent);

// A list of sTLDs (the value of a nested element), each named from Table.
std::string DescribeSTlds(std::string_view body, std::span<const TElement> Table, const DecodeOptions& o,
                          const std::string& indent) {
    std::string out;
    uint16_t type, len;
    // Nested entries use 16-bit type and length; a declared length beyond the remaining octets is
    // noted before the element reads what is there.
    while (NextSTLD(body, type, len)) {
        out += indent + Format("s0x%04x ", type);
        if (len > body.size()) out += Format("(truncated: declares %u octets, %zu present) ", len, body.size());
        out += DescribeElement(FindElement(Table, type), len, body, o, indent);
    }
    return out;
}

// One known element's value, read the way the library reads it: from the
// front of the remaining body, removing only the declared length.
std::string KnownValue(const TElement& info, std::string_view& body, uint32_t len, const DecodeOptions& o,
                       const std::string& indent) {
    switch (info.Kind) {
        case TElemKind::Byte: return Format("%u", ReadByte(body, len));
        case TElemKind::Bool: {
            const uint8_t v = ReadByte(body, len);
            // Example: 2 gives "true (2)".
            return v ? (v == 1 ? "true" : Format("true (%u)", v)) : "false";
        }
        case TElemKind::Word: return Format("%u", ReadWord(body, len));
        case TElemKind::DWord: {
            const uint32_t v = ReadDWord(body, len);
            // Values above 9 also show in hex: 255 gives "255 (0x000000ff)".
            return v > 9 ? Format("%" PRIu32 " (0x%08" PRIx32 ")", v, v) : Format("%" PRIu32, v);
        }
        case TElemKind::QWord: return Format("%" PRIu64, ReadQWord(body, len));
        case TElemKind::Date: return DateValue(ReadQWord(body, len));
        case TElemKind::Text: {
            const std::string_view v = ReadView(body, len);
            return Quoted(v);
        }
        case TElemKind::Flag: {
            const std::string_view extra = ReadView(body, len);
            // A flag normally carries no value; any octets are shown raw.
            return extra.empty() ? "set" : "set, with unexpected value " + RawValue(extra, o);
        }
        case TElemKind::Nested: {
            const std::string_view v = ReadView(body, len);
            // The nested list is indented four more spaces, and each of its lines ends in a
            // newline.
            return Format("%zu octets\n", v.size()) + DescribeSTlds(v, info.Nested, o, indent + "    ");
        }
        case TElemKind::Bytes: break;
    }
    // Raw octets (Bytes) fall through to here.
    return RawValue(ReadView(body, len), o);
}

// The rest of an element's line (after its number): its name, kind and
// value, or its octets when the table does not know it (info null).
std::string DescribeElement(const TElement* info, uint32_t len, std::string_view& body, const DecodeOptions& o,
                            const std::string& indent) {
    if (!info) return "(unknown) " + RawValue(ReadView(body, len), o) + "\n";
    std::string out = std::string(info->Name) + " [" + KindName(info->Kind) + "]: ";
    const uint32_t width = KindWidth(info->Kind);
    // A width mismatch is noted only when the declared length fits the body; otherwise the
    // truncation note already says enough. Example: a word declared as 4 octets.
    if (width && len != width && len <= body.size())
        out += Format("(declared length %" PRIu32 ", value is %" PRIu32 " octets) ", len, width);
    if (info->Secret && !o.ShowSecrets)
        return out + Format("<hidden, %zu octets; --show-secrets prints it>\n", ReadView(body, len).size());
    out += KnownValue(*info, body, len, o, indent);
    // Every element's text ends in exactly one newline, including nested values that already end
    // in one.
    if (out.back() != '\n') out.push_back('\n');
    return out;
}

std::string DescribePacket(const TKavroPacketView& p, bool fromServer, size_t number, const DecodeOptions& o) {
    const char* family = BexTypeName(p.BexType);
    const char* sub = BexSubName(p.BexType, p.BexSub);
    std::string out = Format("#%zu %s  seq %" PRIu32 "  ", number, fromServer ? "S->C" : "C->S", p.Seq);
    out += family ? std::string(family) : Format("family %u (unknown)", p.BexType);
    out += " ";
    out += sub ? std::string(sub) : Format("subtype 0x%04x (unknown)", p.BexSub);
    out += Format("  req %" PRIu32 "  body %" PRIu32 "\n", p.ReqID, p.DataLen);
    // Only noted; the packet is still described.
    if (p.KavroID != KAVRO_ID) out += Format("    (marker 0x%02x, expected 0x23)\n", p.KavroID);
    if (sub) {
        const TBexDir dir = BexSubDir(p.BexType, p.BexSub);
        // Notes a subtype seen travelling the direction opposite to the one its table gives.
        if ((dir == TBexDir::Client && fromServer) || (dir == TBexDir::Server && !fromServer))
            out += Format("    (a %s subtype, seen from the %s)\n", dir == TBexDir::Client ? "client" : "server",
                          fromServer ? "server" : "client");
    }
    out += DescribeBody(p.BexType, p.BexSub, p.Data, o, "    ");
    return out;
}

// Packets of one direction, cut from its stream as octets arrive.
struct Stream {
    std::string Buffer;
    size_t Offset = 0;       // start of the first packet not yet printed
    uint64_t StreamPos = 0;  // octets of this direction before Buffer[0]
};

}  // namespace

std::string DescribeBody(uint16_t BexType, uint16_t BexSub, std::string_view Body, const DecodeOptions& o,
                         std::string_view Indent) {
    std::string out;
    const std::string indent(Indent);
    const std::span<const TElement> table = ElementsOf(BexType, BexSub);
    uint32_t type, len;
    // Top-level entries use 32-bit type and length, unlike the 16-bit nested ones.
    while (NextTLD(Body, type, len)) {
        out += indent + Format("0x%04" PRIx32 " ", type);
        if (len > Body.size())
            out += Format("(truncated: declares %" PRIu32 " octets, %zu present) ", len, Body.size());
        out += DescribeElement(FindElement(table, type), len, Body, o, indent);
    }
    return out;
}

std::string DecodeCapture(std::string_view Input, const DecodeOptions& Options) {
    // Hex is used when asked for, or when detected unless raw was forced.
    const bool hex = Options.Hex || (!Options.Raw && LooksLikeHexCapture(Input));
    const Capture cap = hex ? ReadHexCapture(Input, Options.FromServer) : ReadRawCapture(Input, Options.FromServer);

    std::string out;
    // Index 0 is client to server, and 1 is server to client.
    Stream streams[2];
    size_t number = 0;
    for (const CaptureSegment& seg : cap.Segments) {
        Stream& s = streams[seg.FromServer ? 1 : 0];
        // Drop what was printed before growing the buffer: the buffer holds
        // at most one incomplete packet plus the new segment.
        s.StreamPos += s.Offset;
        s.Buffer.erase(0, s.Offset);
        s.Offset = 0;
        s.Buffer.append(seg.Bytes);
        TKavroPacketView p;
        // Each parsed packet moves Offset past its header and body, and the loop stops at the
        // first packet ParseHeader does not return.
        while (ParseHeader(std::string_view(s.Buffer).substr(s.Offset), p)) {
            out += DescribePacket(p, seg.FromServer, ++number, Options);
            s.Offset += KAVRO_HEADER_LEN + p.DataLen;
        }
    }
    for (int d = 0; d < 2; ++d) {
        const Stream& s = streams[d];
        const std::string_view rest = std::string_view(s.Buffer).substr(s.Offset);
        if (rest.empty()) continue;
        const char* who = d ? "S->C" : "C->S";
        const uint64_t at = s.StreamPos + s.Offset;
        if (rest.size() < KAVRO_HEADER_LEN) {
            out +=
                Format("%s truncated header at stream offset %" PRIu64 ": %zu of 17 octets: ", who, at, rest.size()) +
                HexOf(rest, Options.MaxRawShown) + "\n";
        } else {
            // The body length is read as 4 octets from offset 13 of the header.
            std::string_view h = rest.substr(13);
            const uint32_t dataLen = ReadDWord(h, 4);
            out += Format("%s truncated packet at stream offset %" PRIu64 ": header announces %" PRIu32
                          " body octets, %zu present\n",
                          who, at, dataLen, rest.size() - KAVRO_HEADER_LEN);
        }
    }
    if (!cap.Error.empty()) out += "input error: " + cap.Error + "\n";
    // "no packets" appears only when nothing else was printed.
    if (number == 0 && cap.Error.empty() && out.empty()) out += "no packets\n";
    return out;
}

}  // namespace kavro::tools
