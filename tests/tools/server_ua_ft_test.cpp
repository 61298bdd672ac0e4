// The reference server's avatar and file-transfer families through the
// library over loopback: avatars kept by hash and handed to any account,
// the hash checked, the store bounded, contacts told of a new hash through
// presence; file-transfer messages relayed between accounts that list each
// other with the sender and its address put in by the server, and offers
// that cannot be delivered refused.
#include <filesystem>
#include <fstream>

#include "tests/test_util.h"
#include "tests/tools/server_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kavro::servertest {
namespace {

namespace fs = std::filesystem;

// Avatar events of one client.
struct TAvatarLog {
    struct TReply {
        uint16_t res;
        TBytes hash, picture;
    };
    std::vector<TReply> replies;
    std::vector<uint16_t> acks;
    explicit TAvatarLog(TClient& C) {
        C.e->OnAvatarReply = [this](uint16_t R, const TBytes& H, const TBytes& P, uint32_t, uint32_t) {
            replies.push_back({R, H, P});
        };
        C.e->OnAvatarAck = [this](uint16_t R, uint32_t, uint32_t) { acks.push_back(R); };
    }
};

// A picture file and its hash as hexadecimal text.
struct TPicture {
    fs::path path;
    std::string octets;
    std::u16string hashHex;
    TPicture(const std::string& Name, std::string Octets) : octets(std::move(Octets)) {
        path = fs::temp_directory_path() / ("kavro_server_ua_" + Name);
        std::ofstream(path, std::ios::binary).write(octets.data(), static_cast<std::streamsize>(octets.size()));
        hashHex = U16(test::ToHex(MD5Raw(octets)));
    }
    ~TPicture() {
        std::error_code ec;
        fs::remove(path, ec);
    }
    std::u16string File() const { return path.u16string(); }
};

TEST(ServerUA, AvatarsByHashForEveryAccountAndContactsTold) {
    server::TServerOptions options;
    options.MaxAvatars = 1;
    TServerFixture f(options);
    f.Befriend("bob", "alice");
    auto alice = f.Client("alice");
    auto bob = f.Client("bob");
    auto carol = f.Client("carol");
    TAvatarLog aliceLog(*alice), bobLog(*bob), carolLog(*carol);
    ASSERT_TRUE(alice->LogIn() && bob->LogIn() && carol->LogIn());
    ASSERT_TRUE(RunUntil([&] { return bob->Online(u"alice"); }));
    EXPECT_TRUE(alice->e->AvatarHash().empty());
    EXPECT_EQ(alice->e->KavroInfo.KavroParams.BEX_UA_PARAMS.MaxAvatarFileSize, 32768u);

    const TPicture pic("a.png", std::string("\x89PNG\r\n\x1a\n\0picture", 17));
    const TBytes hash = MD5Raw(pic.octets);
    // A hash that is not the picture's is refused; the right one is kept.
    ASSERT_TRUE(alice->e->SetAvatar(pic.File(), u"00112233445566778899aabbccddeeff", 0, 1, false));
    ASSERT_TRUE(RunUntil([&] { return aliceLog.acks.size() == 1; }));
    EXPECT_EQ(aliceLog.acks[0], server::kUaBadHash);
    ASSERT_TRUE(alice->e->SetAvatar(pic.File(), pic.hashHex, 0, 2, false));
    ASSERT_TRUE(RunUntil([&] { return aliceLog.acks.size() == 2; }));
    EXPECT_EQ(aliceLog.acks[1], server::kUaOk);
    // Bob, who lists alice, hears the new hash with her presence.
    ASSERT_TRUE(RunUntil([&] {
        const TQorStatusInfo* s = bob->LastStatus(u"alice");
        return s && s->AvatarHash == hash;
    }));
    // The own hash comes with the family's parameters.
    alice->e->RequestLimits(BEX_UA);
    ASSERT_TRUE(RunUntil([&] { return alice->e->AvatarHash() == hash; }));

    // Any account fetches it by hash; an unknown hash is not found.
    carol->e->GetAvatar(hash, 0, 7);
    carol->e->GetAvatar("nope", 0, 8);
    ASSERT_TRUE(RunUntil([&] { return carolLog.replies.size() == 2; }));
    EXPECT_EQ(carolLog.replies[0].res, server::kUaOk);
    EXPECT_EQ(carolLog.replies[0].hash, hash);
    EXPECT_EQ(carolLog.replies[0].picture, pic.octets);
    EXPECT_EQ(carolLog.replies[1].res, server::kUaNotFound);
    EXPECT_TRUE(carolLog.replies[1].picture.empty());

    // The store holds one picture: carol's own is refused, the same one is
    // shared.
    const TPicture other("b.png", "other picture");
    ASSERT_TRUE(carol->e->SetAvatar(other.File(), other.hashHex, 0, 3, false));
    ASSERT_TRUE(carol->e->SetAvatar(pic.File(), pic.hashHex, 0, 4, false));
    ASSERT_TRUE(RunUntil([&] { return carolLog.acks.size() == 2; }));
    EXPECT_EQ(carolLog.acks[0], server::kUaStoreFull);
    EXPECT_EQ(carolLog.acks[1], server::kUaOk);
    EXPECT_EQ(f.srv->Avatars().Count(), 1u);

    // Clearing: bob hears an empty hash; the picture stays while carol uses it
    // and goes with her clear.
    ASSERT_TRUE(alice->e->SetAvatar(u"", u"", 0, 5, true));
    ASSERT_TRUE(RunUntil([&] { return aliceLog.acks.size() == 3; }));
    EXPECT_EQ(aliceLog.acks[2], server::kUaOk);
    ASSERT_TRUE(RunUntil([&] {
        const TQorStatusInfo* s = bob->LastStatus(u"alice");
        return s && s->AvatarHash.empty();
    }));
    EXPECT_EQ(f.srv->Avatars().Count(), 1u);
    ASSERT_TRUE(carol->e->SetAvatar(u"", u"", 0, 6, true));
    ASSERT_TRUE(RunUntil([&] { return carolLog.acks.size() == 3; }));
    EXPECT_EQ(f.srv->Avatars().Count(), 0u);
}

// File-transfer events of one client.
struct TFileLog {
    std::vector<TFileMsg> offers, replies, ctrls;
    explicit TFileLog(TClient& C) {
        C.e->OnFileMsgRcvd = [this](const TFileMsg& M) { offers.push_back(M); };
        C.e->OnFileMsgReply = [this](const TFileMsg& M) { replies.push_back(M); };
        C.e->OnFileCtrlMsg = [this](const TFileMsg& M) { ctrls.push_back(M); };
    }
    size_t Count() const { return offers.size() + replies.size() + ctrls.size(); }
};

TEST(ServerFT, RelayedBetweenMutualContactsWithSenderAndAddressPutIn) {
    TServerFixture f;
    for (auto [a, b] :
         {std::pair{"alice", "bob"}, {"bob", "alice"}, {"alice", "carol"}, {"carol", "alice"}, {"carol", "bob"}})
        f.Befriend(a, b);
    auto alice = f.Client("alice");
    auto bob = f.Client("bob");
    auto carol = f.Client("carol");
    TFileLog aliceLog(*alice), bobLog(*bob), carolLog(*carol);
    ASSERT_TRUE(alice->LogIn() && bob->LogIn());
    EXPECT_TRUE(alice->e->KavroInfo.KavroParams.BEX_FT_PARAMS.FileTransferEnabled);

    // The offer's address names a third host and a proxy: the recipient sees
    // the address the sender connects from, its port, and no proxy.
    const int64_t id = (int64_t{1} << 32) + 5;
    alice->e->SendFile({.Account = u"bob",
                        .FtUniqID = id,
                        .FilesCount = 2,
                        .FilesSize = 5000000000,
                        .FileName = u"a.txt",
                        .ClientIP = u"192.0.2.1",
                        .ClientPort = 4000,
                        .ProxyHost = u"px",
                        .ProxytPort = 80});
    ASSERT_TRUE(RunUntil([&] { return bobLog.offers.size() == 1; }));
    EXPECT_EQ(bobLog.offers[0], (TFileMsg{.Account = u"alice",
                                          .FtUniqID = id,
                                          .FilesCount = 2,
                                          .FilesSize = 5000000000,
                                          .FileName = u"a.txt",
                                          .ClientIP = u"127.0.0.1",
                                          .ClientPort = 4000}));
    bob->e->SendFileReply({.Account = u"alice", .FtUniqID = id, .Code = 0, .ClientIP = u"x", .ClientPort = 9});
    bob->e->SendFileCtrl({.Account = u"alice", .FtUniqID = id, .Code = 1});
    ASSERT_TRUE(RunUntil([&] { return aliceLog.ctrls.size() == 1; }));
    ASSERT_EQ(aliceLog.replies.size(), 1u);
    EXPECT_EQ(aliceLog.replies[0],
              (TFileMsg{.Account = u"bob", .FtUniqID = id, .ClientIP = u"127.0.0.1", .ClientPort = 9}));
    EXPECT_EQ(aliceLog.ctrls[0], (TFileMsg{.Account = u"bob", .FtUniqID = id, .Code = 1}));

    // Carol is offline: alice's offer is refused by the server.
    alice->e->SendFile({.Account = u"carol", .FtUniqID = 9, .FileName = u"b"});
    ASSERT_TRUE(RunUntil([&] { return aliceLog.replies.size() == 2; }));
    EXPECT_EQ(aliceLog.replies[1], (TFileMsg{.Account = u"carol", .FtUniqID = 9, .Code = server::kFtUnavailable}));

    // Bob does not list carol: her offer is refused with the same code, and
    // her reply and control messages go nowhere.
    ASSERT_TRUE(carol->LogIn());
    carol->e->SendFile({.Account = u"bob", .FtUniqID = 3, .FileName = u"c"});
    carol->e->SendFileCtrl({.Account = u"bob", .FtUniqID = 3, .Code = 1});
    carol->e->SendFile({.Account = u"nobody", .FtUniqID = 4});
    ASSERT_TRUE(RunUntil([&] { return carolLog.replies.size() == 2; }));
    EXPECT_EQ(carolLog.replies[0].Code, server::kFtUnavailable);
    EXPECT_EQ(carolLog.replies[1].Code, server::kFtUnavailable);
    alice->e->SendFileCtrl({.Account = u"bob", .FtUniqID = 1, .Code = 7});  // a marker behind carol's messages
    ASSERT_TRUE(RunUntil([&] { return bobLog.ctrls.size() == 1; }));
    EXPECT_EQ(bobLog.ctrls[0].Account, u"alice");
    EXPECT_EQ(bobLog.offers.size(), 1u);
}

}  // namespace
}  // namespace kavro::servertest
