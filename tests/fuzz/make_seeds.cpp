// Writes the seed corpora of the fuzz targets, built with the library's own
// builders, into DIR/<target>/. The checked-in corpus under tests/fuzz/corpus
// was made with it:
//   cmake --build build/fuzz --target fuzz_make_seeds
//   build/fuzz/tests/fuzz/fuzz_make_seeds tests/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/wire/u_im_utils.h"
#include "core/wire/utf.h"
#include "tests/support/packets.h"

namespace {

using namespace kavro;
namespace fs = std::filesystem;

fs::path gRoot;

void Write(const char* Target, const char* Name, std::string_view Octets) {
    const fs::path dir = gRoot / Target;
    fs::create_directories(dir);
    std::ofstream(dir / Name, std::ios::binary).write(Octets.data(), static_cast<std::streamsize>(Octets.size()));
}

std::string WithPrefix(uint8_t First, std::string_view Rest) {
    std::string out(1, static_cast<char>(First));
    out.append(Rest);
    return out;
}

// Hex capture text: an optional direction marker, then spaced octets.
std::string ToHexText(std::string_view Marker, std::string_view Octets) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(Marker);
    for (unsigned char c : Octets) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    out.push_back('\n');
    return out;
}

std::string Packet(uint32_t Seq, uint16_t BexType, uint16_t BexSub, uint32_t ReqID, const TBytes& Body) {
    return test::RawPacket(BexType, BexSub, ReqID, Body, Seq);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    gRoot = argv[1];

    // Bodies of every kind of element, one with an sTLD list as a raw value.
    TBytes items;
    AppendSTLD(items, 0x0001, Utf16ToUtf8(u"Grüße"));
    AppendSTLD(items, 0x0002, PackDWord(7));
    AppendSTLD(items, 0x0003, "");
    TBytes mixed;
    AppendTLD(mixed, 0x0001, Utf16ToUtf8(u"ñandú 🦤"));
    AppendTLD(mixed, 0x0002, PackWord(0x0102));
    AppendTLD(mixed, 0x0003, PackDWord(0xDEADBEEF));
    AppendTLD(mixed, 0x0004, "");
    AppendTLD(mixed, 0x0005, items);
    AppendTLD(mixed, TLD_TRANSP_ID, PackDWord(2));
    TBytes numbers;
    AppendTLD(numbers, 0x0010, PackByte(1));
    AppendTLD(numbers, 0x0011, PackQWord(0x0102030405060708ULL));
    AppendTLD(numbers, 0x0012, AdditStPicOf(12));
    Write("fuzz_tld_walk", "mixed", WithPrefix(0, mixed));
    Write("fuzz_tld_walk", "mixed_other_kinds", WithPrefix(0x5A, mixed));
    Write("fuzz_tld_walk", "numbers", WithPrefix(0x11, numbers));
    Write("fuzz_tld_walk", "declared_past_end", WithPrefix(0, MakeTLD(1, "ab").substr(0, 9)));

    // Transport options blocks; names are never built, so one is added by hand.
    TTranspOptions opts;
    opts.SettingsFlags = 0x8001;
    opts.OptionsArray = {{1, 1, 0, u"", u"server.example"}, {2, 2, 0x10, u"", u"7023"}, {3, 0, 0, u"", u""}};
    Write("fuzz_transp_options", "three_options", BuildTranspOptions(opts));
    opts.OptionsArray = {{9, 3, 0xFFFFFFFF, u"", u"Привет, 世界 😀"}};
    Write("fuzz_transp_options", "unicode_value", BuildTranspOptions(opts));
    TBytes named;
    AppendWord(named, 0x0001);
    AppendWord(named, 1);
    const std::string name = "proxy", value = "on";
    AppendWord(named, static_cast<uint16_t>(11 + name.size() + value.size()));
    AppendWord(named, 4);
    named.push_back('\x01');
    AppendDWord(named, 0);
    AppendWord(named, static_cast<uint16_t>(name.size()));
    named.append(name);
    AppendWord(named, static_cast<uint16_t>(value.size()));
    named.append(value);
    Write("fuzz_transp_options", "named_option", named);

    // Text: well-formed in every length of sequence, and typical damage.
    Write("fuzz_utf8", "ascii", "Hello, world");
    Write("fuzz_utf8", "all_lengths", Utf16ToUtf8(u"a ß € 𝄞 ẞ 😀"));
    Write("fuzz_utf8", "ill_formed", "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82 \x80 \xFF");
    Write("fuzz_utf8", "utf16_pairs", std::string("\xD8\x3D\xDE\x00\xDC\x00\x00\x41", 8));

    // Captures: a client packet raw, a server stream raw, the same as hex text
    // (without marker, and as a commented two-way capture).
    TBytes hello;
    AppendTLD(hello, 0x0001, "alice");
    AppendTLD(hello, 0x0002, HexToBytes(std::string_view("00112233445566778899AABBCCDDEEFF")));
    TBytes reply;
    AppendTLD(reply, 0x0001, PackWord(0));
    AppendTLD(reply, 0x0002, HexToBytes(std::string_view("0102030405060708")));
    const std::string clientPacket = Packet(1, 1, 0x0001, 0, hello);
    const std::string serverStream = Packet(1, 1, 0x0002, 0, reply) + Packet(2, 1, 0x0005, 0, MakeTLD(1, PackWord(1)));
    Write("fuzz_decode", "client_raw", WithPrefix(0x04, clientPacket));
    Write("fuzz_decode", "server_raw", WithPrefix(0x05, serverStream));
    Write("fuzz_decode", "server_hex", WithPrefix(0x03, ToHexText("", serverStream)));
    Write("fuzz_decode", "two_way_hex",
          WithPrefix(0x18, "# hello and reply\n" + ToHexText("C:", clientPacket) + ToHexText("S:", serverStream)));
    return 0;
}
