// The capture dissector behind `kavro decode`.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/test_util.h"
#include "tools/kavro/capture.h"
#include "tools/kavro/decode.h"
#include "tools/kavro/sample.h"
#include "tests/support/packets.h"

namespace kavro::tools {
namespace {

// Wraps test::RawPacket, always passing 0 as its third argument and defaulting the sequence to 1,
// so tests only choose family, subtype, body and, when needed, sequence.
std::string Packet(uint16_t type, uint16_t sub, const std::string& body, uint32_t seq = 1) {
    return test::RawPacket(type, sub, 0, body, seq);
}

// Makes segment text for the hex capture format with one ToHex call per octet, each followed by a
// space, so a packet can be cut into segments at any octet boundary.
std::string HexText(std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += test::ToHex(std::string_view(&c, 1)) + " ";
    return out;
}

// Tests match single lines this way, so each one pins only the output it cares about.
bool Contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

// The file is read in binary mode so its bytes are compared unchanged against BuildSampleCapture;
// any change to the builders must go with a regenerated sample, as the failure message says.
TEST(SampleCapture, ShippedFileMatchesTheBuilders) {
    std::FILE* f = std::fopen(KAVRO_SOURCE_DIR "/samples/hello-login-message.hex", "rb");
    ASSERT_NE(f, nullptr);
    std::string shipped;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) shipped.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(shipped, BuildSampleCapture()) << "regenerate with: kavro sample > samples/hello-login-message.hex";
}

// Decoding uses default options; the absence of "truncated" and "error" shows that every header
// and body in the sample was consumed whole.
TEST(SampleCapture, DecodesEveryPacketWithoutLeftovers) {
    const std::string out = DecodeCapture(BuildSampleCapture(), {});
    EXPECT_TRUE(Contains(out, "#1 C->S  seq 1  COM BEX_COM_HELLO  req 0  body 13"));
    EXPECT_TRUE(Contains(out, "0x0001 account [text]: \"alice\""));
    EXPECT_TRUE(Contains(out, "0x0003 max bex length [dword]: 131072"));
    EXPECT_TRUE(Contains(out, "\"Hello Bob! Grüße aus Berlin\""));
    EXPECT_TRUE(Contains(out, "#7 S->C  seq 4  IM BEX_IM_MSG_IN"));
    EXPECT_FALSE(Contains(out, "truncated"));
    EXPECT_FALSE(Contains(out, "error"));
}

// The whole decoded sample, as the element table names it.
TEST(SampleCapture, DecodedTextIsStable) {
    // Body sizes follow from an 8-octet element header (4 octets of type, 4 of length, as the
    // hand-written element further down shows): #1 is 8 + 5 for "alice" = 13, and #6 is (8 + 3) +
    // (8 + 4) = 23. Packets are numbered across both directions, while seq counts per direction,
    // which is why #2 S->C again has seq 1.
    const char* expected = R"decoded(#1 C->S  seq 1  COM BEX_COM_HELLO  req 0  body 13
    0x0001 account [text]: "alice"
#2 S->C  seq 1  COM BEX_COM_HELLO_REPLY  req 0  body 36
    0x0002 login key [raw]: 16 octets: 5e 1f 0c 93 27 a4 41 d0 8b 36 e2 7c 19 55 f0 6a
    0x0008 min client version [dword]: 1003 (0x000003eb)
#3 C->S  seq 2  COM BEX_COM_LOGIN  req 0  body 37
    0x0001 account [text]: "alice"
    0x0002 digest [raw]: 16 octets: ca ba c1 71 1b ce d6 47 25 32 24 c5 1e 10 0e e0
#4 S->C  seq 2  COM BEX_COM_LOGIN_REPLY  req 0  body 92
    0x0002 supported families [raw]: 32 octets: 00 01 00 09 00 02 00 15 00 03 00 0c 00 04 00 0c 00 05 00 0a 00 06 00 06 00 07 00 05 00 08 00 09
    0x0003 max bex length [dword]: 131072 (0x00020000)
    0x0008 family versions [raw]: 32 octets: 00 01 00 01 00 01 00 00 00 02 00 01 00 01 00 00 00 03 00 01 00 01 00 00 00 04 00 01 00 01 00 00
#5 C->S  seq 3  IM BEX_IM_MSG_OUT  req 0  body 80
    0x0001 account [text]: "bob"
    0x0002 unique id [dword]: 1
    0x0003 message type [dword]: 1
    0x0004 message data [raw]: 29 octets: 48 65 6c 6c 6f 20 42 6f 62 21 20 47 72 c3 bc c3 9f 65 20 61 75 73 20 42 65 72 6c 69 6e  "Hello Bob! Grüße aus Berlin"
    0x0005 report requested [flag]: set
#6 S->C  seq 3  IM BEX_IM_MSG_REPORT  req 0  body 23
    0x0001 account [text]: "bob"
    0x0002 unique id [dword]: 1
#7 S->C  seq 4  IM BEX_IM_MSG_IN  req 0  body 54
    0x0001 account [text]: "bob"
    0x0002 unique id [dword]: 7
    0x0003 message type [dword]: 1
    0x0004 message data [raw]: 11 octets: 48 69 20 41 6c 69 63 65 20 3a 29  "Hi Alice :)"
)decoded";
    // An exact comparison, so any change to the wording, the element names or the sample contents
    // fails here.
    EXPECT_EQ(DecodeCapture(BuildSampleCapture(), {}), expected);
}

// Sub-elements inside a parent element are printed indented with an "s" prefix, and they are named
// from the table of that parent. The same sub-element type can therefore get different names:
// s0x0001 under the multi-message recipients is "account", while under item props it is s0x0002
// that is "account name".
TEST(Decode, NestedPropertiesAreNamedFromTheTable) {
    const std::string props = MakeSTLD(sTLD_0002_ACCOUNT_NAME, "bob") + MakeSTLD(sTLD_0005_AUTH_FLAG, "") +
                              MakeSTLD(sTLD_1001_TP_ITEM_ID, PackDWord(20)) + MakeSTLD(0x7777, "kept");
    const std::string add = Packet(BEX_CL, BEX_CL_ADD_ITEM,
                                   MakeTLD(TLD_CL_ADD_ITEM_TYPE, PackWord(2)) + MakeTLD(TLD_CL_ADD_ITEM_PROPS, props));
    const std::string multi = Packet(BEX_IM, BEX_IM_MULTI_MSG,
                                     MakeTLD(TLD_IM_MULTI_MSG_RECIPIENTS, MakeSTLD(sTLD_IM_RECIPIENT, "carol")) +
                                         MakeTLD(TLD_IM_MULTI_MSG_DATA, "hi"));
    const std::string out = DecodeCapture(add + multi, {.Raw = true});
    // The 27 octets are 11 octets of values ("bob" 3, empty 0, dword 4, "kept" 4) plus 16 octets
    // of headers, which means 4 octets per sub-element header for the four sub-elements.
    EXPECT_TRUE(Contains(out, "0x0003 item data [stlds]: 27 octets\n")) << out;
    EXPECT_TRUE(Contains(out, "        s0x0002 account name [text]: \"bob\"\n"));
    EXPECT_TRUE(Contains(out, "        s0x0005 authorization pending [flag]: set\n"));
    EXPECT_TRUE(Contains(out, "        s0x1001 transport id [dword]: 20 (0x00000014)\n"));
    EXPECT_TRUE(Contains(out, "        s0x7777 (unknown) 4 octets: 6b 65 70 74  \"kept\"\n"));
    EXPECT_TRUE(Contains(out, "        s0x0001 account [text]: \"carol\"\n"));
    EXPECT_TRUE(Contains(out, "0x0002 message data [raw]: 2 octets"));
}

// Covers three levels of unknown input: an unknown family and subtype, an unknown subtype in a
// known family, and an unknown element in a known packet. Each is dumped as hex octets, plus
// quoted text where the octets are printable.
TEST(Decode, UnknownFamiliesSubtypesAndElementsAreShownRaw) {
    const std::string capture = Packet(42, 7, MakeTLD(1, "x")) + Packet(BEX_IM, 0x99, MakeTLD(2, "\x01\x02")) +
                                Packet(BEX_COM, BEX_COM_HELLO, MakeTLD(0x77, "abc"));
    const std::string out = DecodeCapture(capture, {});
    EXPECT_TRUE(Contains(out, "family 42 (unknown) subtype 0x0007 (unknown)")) << out;
    EXPECT_TRUE(Contains(out, "0x0001 (unknown) 1 octets: 78  \"x\""));
    EXPECT_TRUE(Contains(out, "IM subtype 0x0099 (unknown)"));
    EXPECT_TRUE(Contains(out, "0x0002 (unknown) 2 octets: 01 02"));
    EXPECT_TRUE(Contains(out, "0x0077 (unknown) 3 octets: 61 62 63"));
}

// A whole packet is 17 header octets plus 8 + 5 body octets, 30 in all. The second copy, cut at 20
// octets, starts at stream offset 30 and holds its full header but only 20 - 17 = 3 of its 13 body
// octets.
TEST(Decode, TruncatedTailsAreReported) {
    const std::string whole = Packet(BEX_COM, BEX_COM_HELLO, MakeTLD(1, "alice"));
    std::string out = DecodeCapture(whole + whole.substr(0, 20), {.Raw = true});
    EXPECT_TRUE(Contains(out, "#1 C->S")) << out;
    EXPECT_TRUE(Contains(out, "C->S truncated packet at stream offset 30: header announces 13 body octets, 3 present"));

    // Five octets do not even fill the 17-octet header, so a different message is reported.
    out = DecodeCapture(whole.substr(0, 5), {.Raw = true});
    EXPECT_TRUE(Contains(out, "truncated header at stream offset 0: 5 of 17 octets")) << out;

    // An element that declares more than the body holds.
    out = DecodeCapture(Packet(BEX_COM, BEX_COM_HELLO, test::Hex("00000001 00000010 6162")), {.Raw = true});
    // The element declares 0x10 = 16 octets but only "ab" follows; the decoder still names the
    // element and shows the 2 octets present.
    EXPECT_TRUE(Contains(out, "0x0001 (truncated: declares 16 octets, 2 present) account [text]: \"ab\"")) << out;
}

// "C:" and "S:" segments feed two independent streams. The client packet is cut after 9 octets,
// inside its header, with the whole server packet in between. Packets are numbered as they
// complete, so the server's BYE is #1 and the client's HELLO is #2.
TEST(Decode, BothDirectionsAreSeparateStreamsCutAcrossSegments) {
    const std::string c1 = Packet(BEX_COM, BEX_COM_HELLO, MakeTLD(1, "alice"));
    const std::string s1 = Packet(BEX_COM, BEX_COM_BYE, MakeTLD(1, PackWord(3)));
    // The client packet is split around the whole server packet.
    const std::string text = "C: " + HexText(c1.substr(0, 9)) + "\nS: " + HexText(s1) + "\nC: " + HexText(c1.substr(9));
    const std::string out = DecodeCapture(text, {});
    EXPECT_TRUE(Contains(out, "#1 S->C  seq 1  COM BEX_COM_BYE")) << out;
    EXPECT_TRUE(Contains(out, "0x0001 reason code [word]: 3"));
    EXPECT_TRUE(Contains(out, "#2 C->S  seq 1  COM BEX_COM_HELLO"));
}

// Feeding one octet per "S:" segment must give exactly the same output as the whole binary capture
// marked as coming from the server, so reassembly must not depend on where segments are cut.
// Element 7 is an empty flag and element 8 a qword date.
TEST(Decode, OneOctetPerSegmentGivesTheSameOutput) {
    const std::string capture =
        Packet(BEX_IM, BEX_IM_MSG_IN, MakeTLD(1, "bob") + MakeTLD(7, "") + MakeTLD(8, PackQWord(1797120000)));
    std::string perOctet;
    for (char c : capture) perOctet += "S: " + HexText(std::string_view(&c, 1)) + "\n";
    const std::string whole = DecodeCapture(capture, {.FromServer = true, .Raw = true});
    EXPECT_EQ(DecodeCapture(perOctet, {}), whole);
    EXPECT_TRUE(Contains(whole, "0x0007 offline [flag]: set"));
    EXPECT_TRUE(Contains(whole, "0x0008 offline time [date]: 1797120000 (2026-12-13 00:00:00 UTC)")) << whole;
}

// Element 3 of a login is masked by default, showing only its length, 8 octets here; ShowSecrets
// prints the value quoted.
TEST(Decode, PasswordsAreMaskedUnlessAsked) {
    const std::string login = Packet(BEX_COM, BEX_COM_LOGIN, MakeTLD(1, "alice") + MakeTLD(3, "c2VjcmV0"));
    const std::string masked = DecodeCapture(login, {.Raw = true});
    EXPECT_FALSE(Contains(masked, "c2VjcmV0"));
    EXPECT_TRUE(Contains(masked, "<hidden, 8 octets")) << masked;
    EXPECT_TRUE(Contains(DecodeCapture(login, {.Raw = true, .ShowSecrets = true}), "\"c2VjcmV0\""));
}

// Each element exercises one mismatch: a bool holding 2 is printed as true along with its raw
// value. A word declared with 4 octets is read from its first 2. A dword declared empty is shown
// as 0, with a note giving the declared and expected lengths.
TEST(Decode, ValuesOfEveryKind) {
    const std::string body = MakeTLD(5, "\x02") +              // registration allowed, bool
                             MakeTLD(1, PackWord(7) + "xx") +  // error code, word with a longer declared length
                             MakeTLD(4, "");                   // redirect port declared empty
    const std::string out =
        DecodeCapture(Packet(BEX_COM, BEX_COM_HELLO_REPLY, body), {.FromServer = true, .Raw = true});
    EXPECT_TRUE(Contains(out, "registration allowed [bool]: true (2)")) << out;
    EXPECT_TRUE(Contains(out, "error code [word]: (declared length 4, value is 2 octets) 7"));
    EXPECT_TRUE(Contains(out, "redirect port [dword]: (declared length 0, value is 4 octets) 0"));
}

// The first header octet is the marker; overwriting it with 0x24 and decoding a client subtype as
// if sent by the server must each yield a note, not a rejection.
TEST(Decode, WrongMarkerAndWrongDirectionAreNoted) {
    std::string p = Packet(BEX_COM, BEX_COM_HELLO, "");
    p[0] = 0x24;
    const std::string out = DecodeCapture(p, {.FromServer = true, .Raw = true});
    EXPECT_TRUE(Contains(out, "marker 0x24, expected 0x23")) << out;
    EXPECT_TRUE(Contains(out, "a client subtype, seen from the server"));
}

TEST(Capture, HexSyntax) {
    Capture c = ReadHexCapture("# comment\nC: 23 00\n  0a\nS:ff # trailing\nc: 01", false);
    EXPECT_EQ(c.Error, "line 5: unexpected character ':'");  // markers are upper case
    ASSERT_EQ(c.Segments.size(), 2u);
    EXPECT_EQ(c.Segments[0].Bytes, test::Hex("23 00 0a"));
    EXPECT_TRUE(c.Segments[1].FromServer);

    c = ReadHexCapture("abc", true);
    EXPECT_EQ(c.Error, "line 1: odd number of hex digits at the end");
    // An empty input yields no segments.
    EXPECT_TRUE(ReadHexCapture("", false).Segments.empty());

    EXPECT_TRUE(LooksLikeHexCapture("C: 23 00\n"));
    // A leading '#' is not enough to count as hex text when NUL octets follow.
    EXPECT_FALSE(LooksLikeHexCapture(std::string("#\0\0", 3)));
    // DecodeCapture reports the hex reader's error with an "input error:" prefix, and reports
    // empty input as "no packets".
    EXPECT_TRUE(Contains(DecodeCapture("zz", {}), "input error: line 1: unexpected character 'z'"));
    EXPECT_EQ(DecodeCapture("", {}), "no packets\n");
}

}  // namespace
}  // namespace kavro::tools
