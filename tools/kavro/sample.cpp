/*
 * Builds the text that `kavro sample` prints: each packet of a scripted hello, MD5 login, message,
 * delivery report and answer is packed with the library's builders and then rendered as commented
 * hex lines. BuildSampleCapture computes the login digest and the family tables, then calls
 * CaptureWriter::Packet once per packet in conversation order. The writer keeps separate client
 * and server sequence counters and grows one string, which Take hands over at the end. Every input
 * is a constant, so each run yields the same text.
 */
#include "tools/kavro/sample.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"

namespace kavro::tools {
namespace {

using Element = std::pair<uint32_t, std::string>;

// Two lowercase digits per octet, high nibble first: octet 0xA7 becomes "a7".
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(digits[u >> 4]);
        out.push_back(digits[u & 15]);
    }
    return out;
}

class CaptureWriter {
public:
    void Packet(bool fromServer, const char* comment, uint16_t bexType, uint16_t bexSub, uint32_t reqId,
                const std::vector<Element>& elements) {
        TKavroHeader h;
        h.KavroID = KAVRO_ID;
        // Each direction counts on its own from 1, so the first client packet and the first server
        // packet both carry sequence 1.
        h.Seq = ++seq_[fromServer ? 1 : 0];
        h.BexType = bexType;
        h.BexSub = bexSub;
        h.ReqID = reqId;
        for (const auto& [type, value] : elements) AppendTLD(h.Data, type, value);
        h.DataLen = static_cast<uint32_t>(h.Data.size());

        // The header, field by field, then one line per element.
        const std::string packet = PackPacket(h);
        const std::string_view head(packet.data(), KAVRO_HEADER_LEN);
        out_.append("\n# ").append(comment).append("\n");
        out_.append(fromServer ? "S: " : "C: ");
        // Octet widths of the header fields in wire order; they add up to 17, the header length
        // the leading text describes.
        const size_t widths[] = {1, 4, 2, 2, 4, 4};
        size_t at = 0;
        for (size_t w : widths) {
            if (at) out_.append(" ");
            out_.append(Hex(head.substr(at, w)));
            at += w;
        }
        out_ += "\n";
        std::string_view body(packet.data() + KAVRO_HEADER_LEN, h.DataLen);
        for (const auto& [type, value] : elements) {
            // Each element is a 4-octet type, a 4-octet length and its value, spanning 8 plus the
            // value's size; walking the body in element order relies on AppendTLD having laid them
            // out that way.
            const std::string_view element = body.substr(0, 8 + value.size());
            body.remove_prefix(element.size());
            out_.append("   ").append(Hex(element.substr(0, 4)));
            out_.append(" ").append(Hex(element.substr(4, 4)));
            // An empty value, like the type 5 element of the message packet, prints only its type
            // and length.
            if (!value.empty()) out_.append(" ").append(Hex(element.substr(8)));
            out_.append("\n");
        }
    }

    // Moves the text out, so it is called once, after the last Packet.
    std::string Take() { return std::move(out_); }

private:
    uint32_t seq_[2] = {0, 0};
    std::string out_ =
        "# Sample capture: a hello, an MD5 login, a message with its delivery report\n"
        "# and an answer. \"C:\" marks octets sent by the client, \"S:\" octets sent by\n"
        "# the server; each packet is its 17-octet header (marker, sequence, family,\n"
        "# subtype, request id, body length) and one line per body element (type,\n"
        "# length, value). Regenerate with `kavro sample`.\n";
};

std::string Word(uint16_t w) { return PackWord(w); }

}  // namespace

std::string BuildSampleCapture() {
    const std::u16string account = u"alice";
    const std::u16string password = u"secret";
    const std::string key = "\x5e\x1f\x0c\x93\x27\xa4\x41\xd0\x8b\x36\xe2\x7c\x19\x55\xf0\x6a";
    // The login digest is MD5 over the password hash followed by the key the hello reply sends.
    const std::string digest = MD5Raw(MakePassHash(account, password) + key);

    std::string families;
    // One pair of words per family from BEX_COM through BEX_FAMILY_COUNT: the family, then
    // BexSubMax of it.
    for (uint16_t t = BEX_COM; t <= BEX_FAMILY_COUNT; ++t) families += Word(t) + Word(BexSubMax(t));
    std::string versions;
    for (uint16_t t = BEX_COM; t <= BEX_IM; ++t) versions += Word(t) + Word(1) + Word(1) + Word(0);

    CaptureWriter w;
    w.Packet(false, "hello with the account", BEX_COM, BEX_COM_HELLO, 0, {{1, Utf16ToUtf8(account)}});
    w.Packet(true, "hello reply: the server wants the MD5 login and sends its key", BEX_COM, BEX_COM_HELLO_REPLY, 0,
             {{2, key}, {8, PackDWord(1003)}});
    w.Packet(false, "login: MD5 of the password hash followed by the key", BEX_COM, BEX_COM_LOGIN, 0,
             {{1, Utf16ToUtf8(account)}, {2, digest}});
    w.Packet(true, "login reply: supported families, maximum packet length, family versions", BEX_COM,
             BEX_COM_LOGIN_REPLY, 0, {{2, families}, {3, PackDWord(KAVRO_DEFAULT_MAX_BEX_LEN)}, {8, versions}});
    // The text is converted from UTF-16, so each of its two non-ASCII letters takes two octets in
    // the value.
    w.Packet(
        false, "message to bob, delivery report requested", BEX_IM, BEX_IM_MSG_OUT, 0,
        {{1, "bob"}, {2, PackDWord(1)}, {3, PackDWord(1)}, {4, Utf16ToUtf8(u"Hello Bob! Grüße aus Berlin")}, {5, ""}});
    w.Packet(true, "bob's client confirms delivery", BEX_IM, BEX_IM_MSG_REPORT, 0, {{1, "bob"}, {2, PackDWord(1)}});
    w.Packet(true, "bob answers", BEX_IM, BEX_IM_MSG_IN, 0,
             {{1, "bob"}, {2, PackDWord(7)}, {3, PackDWord(1)}, {4, "Hi Alice :)"}});
    return w.Take();
}

}  // namespace kavro::tools
