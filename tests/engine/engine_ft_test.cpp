// The engine's file-transfer family in memory: the three senders octet by
// octet (addresses only in pairs, 64-bit values high half first), the
// session test, the three incoming messages from zero, and the parameters.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/packets.h"
#include "tests/test_util.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kavro {
namespace {

using test::Hex;
using test::ToHex;

// Each of the three file-transfer events appends its record to its own vector, so a test can tell
// which event a subtype raised and how often; the handlers are installed after the base fixture
// has already configured the engine.
struct Fixture : enginetest::TEngineFixture {
    std::vector<TFileMsg> offers, replies, ctrls;
    Fixture() {
        TKavroClient& e = *engine;
        e.OnFileMsgRcvd = [this](const TFileMsg& m) { offers.push_back(m); };
        e.OnFileMsgReply = [this](const TFileMsg& m) { replies.push_back(m); };
        e.OnFileCtrlMsg = [this](const TFileMsg& m) { ctrls.push_back(m); };
    }
};

// Every case pairs a sender with its record, the subtype the peer must see and the exact body in
// hex. 64-bit values go out high half first: FtUniqID (1<<32)+5 becomes 00000001 00000005, and
// FilesSize 0x0102030405 becomes 0000000102030405.
TEST(EngineFTSend, BodiesOctetByOctet) {
    struct Case {
        const char* name;
        std::function<void(TKavroClient&, const TFileMsg&)> send;
        TFileMsg msg;
        uint16_t sub;
        const char* body;
    };
    const auto offer = [](TKavroClient& e, const TFileMsg& m) { e.SendFile(m); };
    const auto reply = [](TKavroClient& e, const TFileMsg& m) { e.SendFileReply(m); };
    const auto ctrl = [](TKavroClient& e, const TFileMsg& m) { e.SendFileCtrl(m); };
    // The cases pin which TLDs are conditional. An empty ClientIP drops TLDs 6 and 7, while a set
    // one sends port 0 too. A set ProxyHost adds 8 and 9 (8080 is 00001f90). A reply's port is
    // sent only with its address, so 99 vanishes and 65536 goes out whole as 00010000. Code is two
    // octets, and the account goes out as UTF-8 ("jürgen" is seven octets).
    const Case cases[] = {
        {"offer with proxy only: no client address or port",
         offer,
         {.Account = u"bob",
          .ReqID = 3,
          .FtUniqID = (int64_t{1} << 32) + 5,
          .FilesCount = 2,
          .FilesSize = 0x0102030405,
          .FileName = u"a.txt",
          .ProxyHost = u"px",
          .ProxytPort = 8080},
         BEX_FT_FILE_OFFER,
         "00000001 00000003 626f62"
         "00000002 00000008 0000000100000005"
         "00000003 00000004 00000002"
         "00000004 00000008 0000000102030405"
         "00000005 00000005 612e747874"
         "00000008 00000002 7078"
         "00000009 00000004 00001f90"},
        {"offer with a client address and port 0: the port still goes out",
         offer,
         {.Account = u"bob", .FtUniqID = -1, .ClientIP = u"1.2.3.4"},
         BEX_FT_FILE_OFFER,
         "00000001 00000003 626f62"
         "00000002 00000008 ffffffffffffffff"
         "00000003 00000004 00000000"
         "00000004 00000008 0000000000000000"
         "00000005 00000000"
         "00000006 00000007 312e322e332e34"
         "00000007 00000004 00000000"},
        {"reply without an address: exactly three TLDs",
         reply,
         {.Account = u"bob", .ReqID = 9, .FtUniqID = 7, .Code = 2, .ClientPort = 99},
         BEX_FT_FILE_REPLY,
         "00000001 00000003 626f62 00000002 00000008 0000000000000007 00000003 00000002 0002"},
        {"reply with an address",
         reply,
         {.Account = u"bob", .FtUniqID = 7, .Code = 0, .ClientIP = u"h", .ClientPort = 65536},
         BEX_FT_FILE_REPLY,
         "00000001 00000003 626f62 00000002 00000008 0000000000000007 00000003 00000002 0000"
         "00000004 00000001 68 00000005 00000004 00010000"},
        {"control message",
         ctrl,
         {.Account = u"j\u00fcrgen", .ReqID = 1, .FtUniqID = 0x7fffffffffffffff, .Code = 0xffff},
         BEX_FT_FILE_CTRL,
         "00000001 00000007 6ac3bc7267656e 00000002 00000008 7fffffffffffffff 00000003 00000002 ffff"},
    };
    // The session must be up first: the next test shows that senders called before login put
    // nothing on the wire.
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    for (const Case& c : cases) {
        c.send(*f.engine, c.msg);
        TKavroHeader h;
        // ExpectPacket waits for the next packet, requires this family and subtype, and hands back
        // its header for the body and id checks.
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_FT, c.sub, &h)) << c.name;
        EXPECT_EQ(ToHex(h.Data), ToHex(Hex(c.body))) << c.name;
        // The record's ReqID travels in the packet header, never in the body.
        EXPECT_EQ(h.ReqID, c.msg.ReqID) << c.name;
    }
    // Five sends must have produced exactly five packets.
    EXPECT_TRUE(f.peer.ExpectNothing());
}

// The three senders are called before any connection exists. The login that follows must neither
// carry them nor report them as a failure.
TEST(EngineFTSend, NothingLeavesOutsideTheSession) {
    Fixture f;
    const TFileMsg m{.Account = u"bob", .FtUniqID = 1};
    f.engine->SendFile(m);
    f.engine->SendFileReply(m);
    f.engine->SendFileCtrl(m);
    ASSERT_TRUE(f.LogIn());
    // Quiet's ping and pong flush anything the engine had queued, so a leftover send would show up
    // here.
    EXPECT_TRUE(f.Quiet());
    EXPECT_TRUE(f.failures.empty());
}

// Each received record starts from zero, so absent TLDs leave their fields at zero. Hex
// 8000000000000000 in the size TLD reads as signed, INT64_MIN. An id TLD that claims 8 octets but
// has only 2 before the body ends leaves FtUniqID at 0.
TEST(EngineFTReceive, MessagesFromZero) {
    const std::string bob = MakeTLD(1, "bob");
    const std::string id = MakeTLD(2, Hex("0000000100000005"));
    struct Case {
        const char* name;
        uint16_t sub;
        std::string body;
        TFileMsg want;
    };
    const Case cases[] = {
        {"offer, every field",
         BEX_FT_FILE_OFFER,
         bob + id + MakeTLD(3, PackDWord(2)) + MakeTLD(4, Hex("8000000000000000")) + MakeTLD(5, "f.bin") +
             MakeTLD(6, "127.0.0.1") + MakeTLD(7, PackDWord(4000)) + MakeTLD(8, "px") + MakeTLD(9, PackDWord(81)),
         {.Account = u"bob",
          .FtUniqID = (int64_t{1} << 32) + 5,
          .FilesCount = 2,
          .FilesSize = INT64_MIN,
          .FileName = u"f.bin",
          .ClientIP = u"127.0.0.1",
          .ClientPort = 4000,
          .ProxyHost = u"px",
          .ProxytPort = 81}},
        {"offer without an address: empty address, port 0",
         BEX_FT_FILE_OFFER,
         bob + id + MakeTLD(5, "f"),
         {.Account = u"bob", .FtUniqID = (int64_t{1} << 32) + 5, .FileName = u"f"}},
        {"offer: unknown TLDs skipped, an id cut short by the end of the body reads as 0",
         BEX_FT_FILE_OFFER,
         MakeTLD(0x77, "zz") + bob + Hex("00000002 00000008 0102"),
         {.Account = u"bob"}},
        {"reply",
         BEX_FT_FILE_REPLY,
         bob + id + MakeTLD(3, PackWord(1)) + MakeTLD(4, "h") + MakeTLD(5, PackDWord(2)),
         {.Account = u"bob", .FtUniqID = (int64_t{1} << 32) + 5, .Code = 1, .ClientIP = u"h", .ClientPort = 2}},
        {"reply, empty body", BEX_FT_FILE_REPLY, "", {}},
        {"control: reply's address TLDs mean nothing here",
         BEX_FT_FILE_CTRL,
         bob + id + MakeTLD(3, PackWord(9)) + MakeTLD(4, "h"),
         {.Account = u"bob", .FtUniqID = (int64_t{1} << 32) + 5, .Code = 9}},
    };
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    for (const Case& c : cases) {
        f.offers.clear();
        f.replies.clear();
        f.ctrls.clear();
        // An empty Exchange result means the incoming message raised no answer from the engine.
        EXPECT_TRUE(f.Exchange(BEX_FT, c.sub, c.body, 42).empty()) << c.name;  // the header id is not copied
        // The subtype picks which event's vector should hold the record; anything neither offer
        // nor reply maps to the control vector.
        const auto& got = c.sub == BEX_FT_FILE_OFFER ? f.offers : c.sub == BEX_FT_FILE_REPLY ? f.replies : f.ctrls;
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], c.want) << c.name;
        // A total of one across all three vectors proves no second event fired for the same
        // packet.
        EXPECT_EQ(f.offers.size() + f.replies.size() + f.ctrls.size(), 1u) << c.name;
    }
}

TEST(EngineFTReceive, ParametersKeepWhatTheReplyLeavesOut) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    // This is a reference into the engine's own state, so it shows each later reply's effect
    // without being read again.
    const TFileTransferParams& p = f.engine->KavroInfo.KavroParams.BEX_FT_PARAMS;
    EXPECT_TRUE(f.Exchange(BEX_FT, BEX_FT_PARAMS_REPLY,
                           MakeTLD(1, PackDWord(64)) + MakeTLD(2, PackDWord(40)) + MakeTLD(3, PackDWord(255)) +
                               MakeTLD(4, PackDWord(1024)) + MakeTLD(5, PackByte(1)) + MakeTLD(6, PackByte(1)) +
                               MakeTLD(7, "proxy.test") + MakeTLD(8, PackDWord(7000)))
                    .empty());
    // The values are positional, in declaration order; both flags come from the PackByte(1) TLDs 5
    // and 6.
    TFileTransferParams want{64, 40, 255, 1024, true, true, u"proxy.test", 7000};
    EXPECT_EQ(p, want);
    // This reply carries only TLDs 5 and 8. Only FileTransferEnabled (from byte 0) and FTProxyPort
    // (from 1) may change; 64, 40, 255, 1024 and the host stay as before.
    f.Exchange(BEX_FT, BEX_FT_PARAMS_REPLY, MakeTLD(5, PackByte(0)) + MakeTLD(8, PackDWord(1)));
    want.FileTransferEnabled = false;
    want.FTProxyPort = 1;
    EXPECT_EQ(p, want);
    // Parameter replies must raise none of the three file events.
    EXPECT_TRUE(f.offers.empty() && f.replies.empty() && f.ctrls.empty());
}

}  // namespace
}  // namespace kavro
