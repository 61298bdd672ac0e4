// The engine's avatar family in memory: SetAvatar with real files (the
// size limit at its edge, files that are not regular, a FIFO that must not
// block the loop, the clear request, an odd-length hash), GetAvatar, the
// senders outside a session, and the three replies with their defaults.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/packets.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::Hex;
using test::ToHex;

// A folder of its own for the files of one test, removed afterwards.
struct TTempDir {
    // Every instance gets a distinct folder, so tests never see each other's files.
    fs::path path;
    TTempDir() {
        // The static counter keeps two folders made in the same clock tick apart.
        static int n = 0;
        path = fs::temp_directory_path() /
               ("kavro_ua_" +
                std::to_string(static_cast<long long>(fs::file_time_type::clock::now().time_since_epoch().count())) +
                "_" + std::to_string(++n));
        fs::create_directories(path);
    }
    ~TTempDir() {
        // The error_code overload keeps a failed removal in the destructor from throwing.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Writes Size octets where octet i is i*7 truncated to a char. SetAvatarWithRealFiles rebuilds
    // the same pattern to predict the picture it expects on the wire.
    fs::path File(const std::string& Name, size_t Size) const {
        const fs::path p = path / Name;
        std::string data(Size, '\0');
        for (size_t i = 0; i < Size; ++i) data[i] = static_cast<char>(i * 7);
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        return p;
    }
};

// The engine takes file names as UTF-16, so paths are converted before each call.
std::u16string U16(const fs::path& P) {
    const auto w = P.u16string();
    return std::u16string(w.begin(), w.end());
}

struct Fixture : enginetest::TEngineFixture {
    int params = 0;
    // One record shape serves both events. An ack leaves hash and picture empty, so only res,
    // transp and req carry meaning for it.
    struct TReply {
        uint16_t res;
        std::string hash, picture;
        uint32_t transp, req;
    };
    std::vector<TReply> replies;
    std::vector<TReply> acks;

    Fixture() {
        TKavroClient& e = *engine;
        e.OnUAParams = [this](TKavroClient&) { ++params; };
        e.OnAvatarReply = [this](uint16_t r, const TBytes& h, const TBytes& p, uint32_t t, uint32_t q) {
            replies.push_back({r, h, p, t, q});
        };
        // Acks are kept apart from replies, so a test can check which event a subtype raised.
        e.OnAvatarAck = [this](uint16_t r, uint32_t t, uint32_t q) { acks.push_back({r, {}, {}, t, q}); };
    }
};

TEST(EngineUASend, SetAvatarWithRealFiles) {
    TTempDir dir;
    struct Case {
        const char* name;
        std::u16string file;
        std::u16string hash;
        uint32_t transp;
        bool clear;
        bool sent;
        size_t pictureSize;      // when sent and not cleared
        std::string hashOctets;  // expected in TLD 0x0001
    };
    // 32768 and 32769 bracket the size limit. The hash is hex text, so "0aFF" in mixed case gives
    // the octets 0a ff. An odd-length hash goes out as an empty element, but the picture is still
    // sent. Clearing never reads the file, so a missing file does not stop the request.
    const Case cases[] = {
        {"exactly the limit is sent", U16(dir.File("max.png", 32768)), u"0aFF", 0, false, true, 32768, Hex("0aff")},
        {"one octet over the limit is refused", U16(dir.File("over.png", 32769)), u"00", 0, false, false, 0, ""},
        {"an empty file is refused", U16(dir.File("empty.png", 0)), u"00", 0, false, false, 0, ""},
        {"a missing file is refused", U16(dir.path / "missing.png"), u"00", 0, false, false, 0, ""},
        {"a directory is refused", U16(dir.path), u"00", 0, false, false, 0, ""},
        {"a one-octet file with a transport", U16(dir.File("one.png", 1)), u"01", 9, false, true, 1, Hex("01")},
        {"an odd-length hash goes out empty beside the picture", U16(dir.File("odd.png", 5)), u"a", 0, false, true, 5,
         ""},
        {"clear with a missing file sends an empty hash", U16(dir.path / "missing.png"), u"0102", 0, true, true, 0, ""},
        {"clear with a transport", u"", u"", 7, true, true, 0, ""},
    };
    // One session serves every case. Each sent packet is consumed before the next case, and a
    // refused case must leave the peer quiet.
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    // Bumping req per case lets each packet's ReqID name the case that sent it, starting at 101.
    uint32_t req = 100;
    for (const Case& c : cases) {
        ++req;
        EXPECT_EQ(f.engine->SetAvatar(c.file, c.hash, c.transp, req, c.clear), c.sent) << c.name;
        if (!c.sent) {
            EXPECT_TRUE(f.Quiet()) << c.name;
            continue;
        }
        TKavroHeader h;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_UA, BEX_UA_AVATAR_SET, &h)) << c.name;
        EXPECT_EQ(h.ReqID, req) << c.name;
        // The hash element always comes first and is empty when clearing. The picture is sent only
        // when not clearing, and the transport id only when it is nonzero.
        std::string want = MakeTLD(TLD_UA_AVATAR_SET_HASH, c.clear ? "" : c.hashOctets);
        if (!c.clear) {
            std::string picture(c.pictureSize, '\0');
            for (size_t i = 0; i < c.pictureSize; ++i) picture[i] = static_cast<char>(i * 7);
            want += MakeTLD(TLD_UA_AVATAR_SET_PICTURE, picture);
        }
        if (c.transp != 0) want += MakeTLD(TLD_TRANSP_ID, PackDWord(c.transp));
        EXPECT_EQ(ToHex(h.Data), ToHex(want)) << c.name;
    }
    // The refusals above only return false; none of them adds to the fixture's failures.
    EXPECT_TRUE(f.failures.empty());
}

#ifndef _WIN32
// A FIFO with no writer would block an open for reading, and one with a
// writer a read: both must be refused at once, with the loop never held.
TEST(EngineUASend, SetAvatarRefusesAFifoWithoutWaiting) {
    TTempDir dir;
    const fs::path fifo = dir.path / "pipe.png";
    // The pipe is created with no writer ever attached.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    // Returning false here at all shows that the open did not block, because a blocked open would
    // hang the test at this line.
    EXPECT_FALSE(f.engine->SetAvatar(U16(fifo), u"00", 0, 1, false));
    EXPECT_TRUE(f.Quiet());
    // Like the FIFO, the device gets false with nothing sent.
    EXPECT_FALSE(f.engine->SetAvatar(u"/dev/zero", u"00", 0, 1, false));  // a device that never ends
    EXPECT_TRUE(f.Quiet());
}
#endif

TEST(EngineUASend, GetAvatarAndTheSessionTest) {
    TTempDir dir;
    const std::u16string file = U16(dir.File("a.png", 10));
    Fixture f;
    // Not logged in: neither sender sends, SetAvatar says so.
    EXPECT_FALSE(f.engine->SetAvatar(file, u"00", 0, 1, false));
    EXPECT_FALSE(f.engine->SetAvatar(file, u"00", 0, 1, true));
    // GetAvatar returns nothing, so the Quiet check after LogIn is what shows that it sent
    // nothing.
    f.engine->GetAvatar("h", 0, 1);
    ASSERT_TRUE(f.LogIn());
    EXPECT_TRUE(f.Quiet());

    // The explicit length keeps the leading zero. GetAvatar sends the hash octets raw, unlike
    // SetAvatar's hex text, so element 1 is 0001 with length 2.
    f.engine->GetAvatar(std::string("\0\x01", 2), 0, 5);
    // An empty hash still goes out as a zero-length element 1, followed by transport 3 under type
    // 0x1001.
    f.engine->GetAvatar("", 3, 6);
    TKavroHeader h;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_UA, BEX_UA_AVATAR_REQ, &h));
    EXPECT_EQ(h.ReqID, 5u);
    EXPECT_EQ(ToHex(h.Data), "00000001000000020001");
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_UA, BEX_UA_AVATAR_REQ, &h));
    EXPECT_EQ(h.ReqID, 6u);
    EXPECT_EQ(ToHex(h.Data),
              "00000001000000000000100100000004"
              "00000003");
}

TEST(EngineUAReceive, RepliesAndTheirDefaults) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    TKavroClient& e = *f.engine;
    // A reference to the live field, so each check reads the engine's current limit.
    auto& limit = e.KavroInfo.KavroParams.BEX_UA_PARAMS.MaxAvatarFileSize;

    // Parameters: limit and own hash; then a reply without either keeps the
    // limit and empties the hash.
    f.Exchange(BEX_UA, BEX_UA_PARAMS_REPLY, MakeTLD(1, PackDWord(20000)) + MakeTLD(2, "\xab\xcd"));
    EXPECT_EQ(f.params, 1);
    EXPECT_EQ(limit, 20000u);
    EXPECT_EQ(ToHex(e.AvatarHash()), "abcd");
    // With only an unknown element, the two values follow different rules: the limit keeps 20000
    // while the hash is emptied.
    f.Exchange(BEX_UA, BEX_UA_PARAMS_REPLY, MakeTLD(9, "x"));
    EXPECT_EQ(f.params, 2);
    EXPECT_EQ(limit, 20000u);
    EXPECT_TRUE(e.AvatarHash().empty());

    struct Case {
        const char* name;
        uint16_t sub;
        std::string body;
        uint32_t req;
        Fixture::TReply want;
    };
    // A missing result defaults to 1 for an avatar reply and to 3 for a set reply. A one-octet
    // result reads as 0. In the cut-short picture, the length field claims 0x10 octets but only
    // two follow, and those two are kept. Element 0x1001 is the transport id, and ReqID comes back
    // unchanged.
    const Case cases[] = {
        {"avatar reply, everything",
         BEX_UA_AVATAR_REPLY,
         MakeTLD(1, PackWord(0)) + MakeTLD(2, "hh") + MakeTLD(3, std::string("p\0q", 3)) +
             MakeTLD(0x1001, PackDWord(4)),
         77,
         {0, "hh", std::string("p\0q", 3), 4, 77}},
        {"avatar reply without a result: 1", BEX_UA_AVATAR_REPLY, MakeTLD(2, "hh"), 1, {1, "hh", "", 0, 1}},
        {"avatar reply, empty body", BEX_UA_AVATAR_REPLY, "", 0, {1, "", "", 0, 0}},
        {"avatar reply, a short result reads as 0", BEX_UA_AVATAR_REPLY, MakeTLD(1, "\x05"), 2, {0, "", "", 0, 2}},
        {"avatar reply, a picture cut short keeps what is there",
         BEX_UA_AVATAR_REPLY,
         MakeTLD(1, PackWord(2)) + Hex("00000003 00000010 6162"),
         3,
         {2, "", "ab", 0, 3}},
        {"set reply with result and transport",
         BEX_UA_AVATAR_SET_REPLY,
         MakeTLD(1, PackWord(0x0102)) + MakeTLD(0x1001, PackDWord(8)),
         9,
         {0x0102, "", "", 8, 9}},
        {"set reply without a result: 3", BEX_UA_AVATAR_SET_REPLY, "", 4, {3, "", "", 0, 4}},
    };
    // Both lists are cleared, so each case sees exactly its own event.
    for (const Case& c : cases) {
        f.replies.clear();
        f.acks.clear();
        EXPECT_TRUE(f.Exchange(BEX_UA, c.sub, c.body, c.req).empty()) << c.name;
        // An avatar reply must land in replies and a set reply in acks. Checking the size of the
        // chosen list catches an event raised under the wrong handler.
        const auto& got = c.sub == BEX_UA_AVATAR_REPLY ? f.replies : f.acks;
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].res, c.want.res) << c.name;
        EXPECT_EQ(got[0].hash, c.want.hash) << c.name;
        EXPECT_EQ(got[0].picture, c.want.picture) << c.name;
        EXPECT_EQ(got[0].transp, c.want.transp) << c.name;
        EXPECT_EQ(got[0].req, c.want.req) << c.name;
    }
    // Subtypes only a client sends are ignored.
    f.replies.clear();
    f.acks.clear();
    // An inbound AVATAR_SET is a client-only subtype. It raises no event and leaves the params
    // count at 2.
    EXPECT_TRUE(f.Exchange(BEX_UA, BEX_UA_AVATAR_SET, MakeTLD(1, PackWord(0))).empty());
    EXPECT_TRUE(f.replies.empty() && f.acks.empty());
    EXPECT_EQ(f.params, 2);
}

}  // namespace
}  // namespace kavro
