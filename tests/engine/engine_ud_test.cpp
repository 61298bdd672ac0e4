// The engine's user-directory family through its byte boundary (in-memory
// peer): which elements each sender picks, the own-details cache and the
// staged update, the secure update and the new password data, every reply
// with its missing-result default, and senders outside a session.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/engine/engine_fixture.h"
#include "tests/model/cl_fixture.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using cltest::List;
using cltest::Rec;
using enginetest::TldTypes;
using test::Hex;
using test::ToHex;
using Types = std::vector<uint32_t>;

// The kind shared by transport item 30, contact 20 and the single catalogue entry in the send
// tests.
const TBytes kUuid = Hex("00112233445566778899aabbccddeeff");

std::string DWordTLD(uint32_t Type, uint32_t Value) { return MakeTLD(Type, PackDWord(Value)); }
std::string WordTLD(uint32_t Type, uint16_t Value) { return MakeTLD(Type, PackWord(Value)); }

// The own details the cache starts from in the update tests.
TKavroUser Cached() {
    TKavroUser u;
    u.Account = u"alice";
    u.NickName = u"Al";
    u.City = u"Berlin";
    u.CountryCode = 49;
    u.Birthday = 25569.0 + 100;
    return u;
}

// Records each user-directory event with its arguments, so tests can check request ids and
// transport ids as well as codes.
struct Fixture : enginetest::TEngineFixture {
    int udParams = 0;
    struct Details {
        uint32_t reqID;
        uint16_t code;
        TKavroUser user;
    };
    std::vector<Details> details;
    std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> updates;  // code, transport, request id
    struct Found {
        uint16_t code;
        TSearchReply reply;
        uint32_t total, transp;
    };
    std::vector<Found> found;
    std::vector<uint16_t> secure;

    Fixture() {
        TKavroClient& e = *engine;
        e.OnUDParams = [this](TKavroClient&) { ++udParams; };
        e.OnDetailsRcvd = [this](uint32_t r, uint16_t c, const TKavroUser& u) { details.push_back({r, c, u}); };
        e.OnDetailsUpd = [this](uint16_t c, uint32_t t, uint32_t r) { updates.emplace_back(c, t, r); };
        e.OnSearchReply = [this](uint16_t c, const TSearchReply& s, uint32_t n, uint32_t t) {
            found.push_back({c, s, n, t});
        };
        e.OnSecureUpd = [this](uint16_t c) { secure.push_back(c); };
    }

    // What one call sent: the body of the one UD packet, or nothing.
    std::vector<TKavroHeader> SentBy(const std::function<void(TKavroClient&)>& Call) {
        Call(*engine);
        return Exchange(BEX_COM, BEX_COM_PONG, "");
    }
};

TEST(EngineUDSend, ElementsEachSenderPicks) {
    TKavroUser city = Cached();
    city.City = u"Hamburg";
    TKavroUser nickCase = Cached();
    // nickCase differs from the cache only in letter case.
    nickCase.NickName = u"AL";
    TKavroUser everyKind = Cached();
    everyKind.CountryCode = 1;
    everyKind.Gender = 2;
    everyKind.Birthday = 0;
    everyKind.DontShowStatus = true;
    everyKind.Position = u"Boss";
    // SecureEmail and Password are set only to show that a details update never carries them.
    everyKind.SecureEmail = u"not sent";
    everyKind.Password = u"not sent";
    TSearchRequest byAccount;
    byAccount.AccountName = u"bob";
    // With an account name given, the other criteria are left out. The same holds for the e-mail
    // in byEmail.
    byAccount.NickName = u"ignored";
    TSearchRequest byEmail;
    byEmail.Email = u"bob@test";
    byEmail.City = u"ignored";
    TSearchRequest online;
    online.OnlineOnly = true;
    TSearchRequest criteria;
    criteria.Interests = u"chess";
    criteria.City = u"Rome";
    criteria.AgeMin = 20;
    criteria.AgeMax = 30;
    criteria.Gender = 1;
    criteria.NickName = u"n";
    criteria.Language = 7;

    struct Case {
        const char* name;
        std::function<void(TKavroClient&)> call;
        uint16_t sub;  // 0: nothing is sent
        Types types;
        uint32_t reqID = 0;
    };
    // A details update always starts with the account element and adds one element per field that
    // differs from the cache. For a transport item, the fields its kind allows are sent even when
    // unchanged. Search by account or e-mail sends only that element. Otherwise the criteria go in
    // ascending type order. A search with no criterion, or a secure update with no new values,
    // sends nothing. The secure update sends the account, the current password even when empty,
    // and then whichever new values are given.
    const Case cases[] = {
        {"details request", [](TKavroClient& e) { e.RequestDetails(u"bob", 0, 9); }, BEX_UD_DETAILS_REQ, {0x0001}, 9},
        {"details request through a transport",
         [](TKavroClient& e) { e.RequestDetails(u"bob", 30, 0); },
         BEX_UD_DETAILS_REQ,
         {0x0001, 0x1001}},
        {"own update equal to the cache", [](TKavroClient& e) { e.UpdateDetails(Cached(), 1, 0); }, 0, {}},
        {"own update of the city",
         [&](TKavroClient& e) { e.UpdateDetails(city, 4, 0); },
         BEX_UD_DETAILS_UPD,
         {0x0001, 0x0007},
         4},
        {"letter case of the nick name counts",
         [&](TKavroClient& e) { e.UpdateDetails(nickCase, 0, 0); },
         BEX_UD_DETAILS_UPD,
         {0x0001, 0x0002}},
        {"every kind of field, in element order",
         [&](TKavroClient& e) { e.UpdateDetails(everyKind, 0, 0); },
         BEX_UD_DETAILS_UPD,
         {0x0001, 0x0005, 0x000C, 0x000D, 0x0017, 0x001A}},
        {"transport update: what its kind allows, changed or not",
         [](TKavroClient& e) { e.UpdateDetails(Cached(), 2, 30); },
         BEX_UD_DETAILS_UPD,
         {0x0001, 0x0007, 0x1001},
         2},
        {"transport not in the catalogue", [](TKavroClient& e) { e.UpdateDetails(Cached(), 0, 31); }, 0, {}},
        {"a contact is no transport", [](TKavroClient& e) { e.UpdateDetails(Cached(), 0, 20); }, 0, {}},
        {"search by account alone",
         [&](TKavroClient& e) { e.SearchRequest(byAccount, 0); },
         BEX_UD_SEARCH_REQ,
         {0x0001}},
        {"search by e-mail alone",
         [&](TKavroClient& e) { e.SearchRequest(byEmail, 30); },
         BEX_UD_SEARCH_REQ,
         {0x0002, 0x1001}},
        {"search online only", [&](TKavroClient& e) { e.SearchRequest(online, 0); }, BEX_UD_SEARCH_REQ, {0x000E}},
        {"search criteria in order",
         [&](TKavroClient& e) { e.SearchRequest(criteria, 0); },
         BEX_UD_SEARCH_REQ,
         {0x0003, 0x0007, 0x0008, 0x0009, 0x000A, 0x000B, 0x000D}},
        {"search without a criterion", [](TKavroClient& e) { e.SearchRequest(TSearchRequest{}, 30); }, 0, {}},
        {"secure update of the password",
         [](TKavroClient& e) { e.UpdateSecure(u"old", u"", u"new"); },
         BEX_UD_SECURE_UPD,
         {0x0001, 0x0002, 0x0004}},
        {"secure update of both, empty current password",
         [](TKavroClient& e) { e.UpdateSecure(u"", u"a@b", u"new"); },
         BEX_UD_SECURE_UPD,
         {0x0001, 0x0002, 0x0003, 0x0004}},
        {"secure update without new values", [](TKavroClient& e) { e.UpdateSecure(u"old", u"", u""); }, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.LogIn());
        // Every case starts from the same cache, so "changed" means compared with Cached().
        f.engine->SetKavroUser(Cached());
        // Transport item 30 of a kind that lets the user change the city
        // only; item 31 of a kind the catalogue lacks; contact 20.
        f.engine->KavroCL.ParseContactList(List({Rec(CL_ITEM_TRANSPORT, 30, 0, MakeSTLD(0x1002, kUuid)),
                                                 Rec(CL_ITEM_TRANSPORT, 31, 0, MakeSTLD(0x1002, Hex("01"))),
                                                 Rec(CL_ITEM_CONTACT, 20, 0, MakeSTLD(0x1002, kUuid))}));
        // This single property flag is the only thing kind kUuid allows, which is why the
        // transport update sends the city and nothing else.
        const TBytes props = MakeSTLD(0x1006, "\x01");
        // The catalogue is parsed directly, as a count of 1, the identifier, the property length
        // and the properties.
        f.engine->KavroTP.ParseTransportItems(PackDWord(1) + kUuid + PackDWord(static_cast<uint32_t>(props.size())) +
                                              props);
        const auto sent = f.SentBy(c.call);
        if (c.sub == 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // Exactly one packet, so a sender that split its elements over several packets would fail
        // here.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].BexType, BEX_UD);
        EXPECT_EQ(sent[0].BexSub, c.sub);
        EXPECT_EQ(sent[0].ReqID, c.reqID);
        // TldTypes keeps only the element types in order, so the cases check choice and order, not
        // values.
        EXPECT_EQ(TldTypes(sent[0].Data), c.types);
    }
}

TEST(EngineUDSend, ValuesOnTheWire) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    // The cache is still empty in this fixture, so only fields that differ from a default
    // TKavroUser are sent.
    TKavroUser u;
    u.Account = u"alice";
    u.Birthday = 25569.0;  // 1970-01-01 00:00:00 goes out as 1
    u.LangCode1 = 0x0102;
    u.DontShowStatus = true;
    auto sent = f.SentBy([&](TKavroClient& e) { e.UpdateDetails(u, 0, 0); });
    ASSERT_EQ(sent.size(), 1u);
    // The account is five octets, LangCode1 is two octets, the birthday is eight octets and
    // DontShowStatus is one octet.
    EXPECT_EQ(ToHex(sent[0].Data), ToHex(Hex("00000001 00000005 616c696365"
                                             "0000000a 00000002 0102"
                                             "0000000d 00000008 0000000000000001"
                                             "00000017 00000001 01")));
    // The account element comes first here too. In the current password, ü takes two UTF-8 octets,
    // so the length is 4. The empty e-mail leaves element 3 out.
    sent = f.SentBy([](TKavroClient& e) { e.UpdateSecure(u"cür", u"", u"n"); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(sent[0].Data), ToHex(Hex("00000001 00000005 616c696365"
                                             "00000002 00000004 63c3bc72"
                                             "00000004 00000001 6e")));
}

TEST(EngineUDSend, NothingLeavesOutsideASession) {
    Fixture f;
    TKavroUser u;
    u.City = u"x";
    TSearchRequest s;
    s.OnlineOnly = true;
    f.engine->RequestDetails(u"bob", 0, 0);
    f.engine->UpdateDetails(u, 0, 0);
    f.engine->SearchRequest(s, 0);
    f.engine->UpdateSecure(u"old", u"e@x", u"new");
    // None of the four senders queued anything before login.
    ASSERT_TRUE(f.LogIn());  // the hello is the first packet
    EXPECT_TRUE(f.Quiet());
}

TEST(EngineUDReceive, DetailsRepliesAndTheOwnCache) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    TKavroClient& e = *f.engine;
    // Right after login the own-details cache holds a default user.
    EXPECT_EQ(e.KavroUser(), TKavroUser{});

    // Every field of the reply; the birthday is not turned into local time.
    std::string all = WordTLD(1, 0) + MakeTLD(2, "ALICE") + MakeTLD(3, "sec@x") + DWordTLD(0x1001, 0);
    // Elements 0x0004 through 0x001C are filled by type. Three are words holding their own type
    // number, two are the one octet 05, 0x000F is a qword, and the rest are text "v" plus the
    // decimal type, so 0x0018 reads as "v24".
    for (uint32_t t = 0x0004; t <= 0x001C; ++t) {
        if (t == 0x0007 || t == 0x000C || t == 0x000D)
            all += WordTLD(t, static_cast<uint16_t>(t));
        else if (t == 0x000E || t == 0x0019)
            all += MakeTLD(t, "\x05");
        else if (t == 0x000F)
            all += MakeTLD(t, PackQWord(86400));
        else
            all += MakeTLD(t, "v" + std::to_string(t));
    }
    f.Exchange(BEX_UD, BEX_UD_DETAILS_REPLY, all, 77);
    ASSERT_EQ(f.details.size(), 1u);
    const TKavroUser& u = f.details[0].user;
    EXPECT_EQ(f.details[0].reqID, 77u);
    EXPECT_EQ(f.details[0].code, 0);
    EXPECT_EQ(u.Account, u"ALICE");
    EXPECT_EQ(u.SecureEmail, u"sec@x");
    EXPECT_EQ(u.NickName, u"v4");
    EXPECT_EQ(u.CountryCode, 7);
    EXPECT_EQ(u.LangCode2, 0x0D);
    EXPECT_EQ(u.Gender, 5);
    // 86400 seconds is one day, so the birthday comes back as 25569 plus 1 with no local-time
    // offset applied.
    EXPECT_EQ(u.Birthday, 25570.0);
    EXPECT_EQ(u.FaxNum, u"v24");
    EXPECT_TRUE(u.DontShowStatus);
    EXPECT_EQ(u.Position, u"v28");
    EXPECT_EQ(e.KavroUser(), u);  // the own account in other letter case

    const TKavroUser cached = e.KavroUser();
    struct Case {
        const char* name;
        std::string body;
        uint16_t code;
    };
    // A reply for another user, a reply with no result element (code 3), and an error that names
    // the own account all leave the cache as it was.
    const Case untouched[] = {
        {"another user", WordTLD(1, 0) + MakeTLD(2, "bob") + MakeTLD(4, "Bob"), 0},
        {"no result element: code 3", MakeTLD(2, "alice") + MakeTLD(4, "X"), 3},
        {"an error naming the own account", WordTLD(1, 9) + MakeTLD(2, "alice"), 9},
    };
    for (const Case& c : untouched) {
        SCOPED_TRACE(c.name);
        f.details.clear();
        f.Exchange(BEX_UD, BEX_UD_DETAILS_REPLY, c.body);
        ASSERT_EQ(f.details.size(), 1u);
        EXPECT_EQ(f.details[0].code, c.code);
        EXPECT_EQ(e.KavroUser(), cached);
    }
}

TEST(EngineUDReceive, StagedOwnUpdate) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    TKavroClient& e = *f.engine;
    e.SetKavroUser(Cached());
    TKavroUser changed = Cached();
    changed.City = u"Hamburg";

    // A failure drops the staged record; the cache stays.
    f.SentBy([&](TKavroClient& c) { c.UpdateDetails(changed, 1, 0); });
    f.Exchange(BEX_UD, BEX_UD_DETAILS_UPD_REPLY, WordTLD(1, 5), 1);
    EXPECT_EQ(e.KavroUser(), Cached());
    f.Exchange(BEX_UD, BEX_UD_DETAILS_UPD_REPLY, WordTLD(1, 0), 1);  // nothing staged any more
    EXPECT_EQ(e.KavroUser(), Cached());

    // A success for a transport leaves the own record staged and the cache alone.
    f.SentBy([&](TKavroClient& c) { c.UpdateDetails(changed, 2, 0); });
    f.Exchange(BEX_UD, BEX_UD_DETAILS_UPD_REPLY, WordTLD(1, 0) + DWordTLD(0x1001, 30), 3);
    EXPECT_EQ(e.KavroUser(), Cached());
    // The answer to the own update commits it.
    f.Exchange(BEX_UD, BEX_UD_DETAILS_UPD_REPLY, WordTLD(1, 0), 2);
    EXPECT_EQ(e.KavroUser(), changed);
    // No result element: code 2.
    f.Exchange(BEX_UD, BEX_UD_DETAILS_UPD_REPLY, "", 4);
    using U = std::tuple<uint16_t, uint32_t, uint32_t>;
    // Each tuple echoes the code, the transport id and the ReqID of one reply. Every reply raised
    // the event, including those that changed nothing.
    EXPECT_EQ(f.updates, (std::vector<U>{{5, 0, 1}, {0, 0, 1}, {0, 30, 3}, {0, 0, 2}, {2, 0, 4}}));
}

TEST(EngineUDReceive, SecureUpdateReplies) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    TKavroClient& e = *f.engine;
    e.SetKavroUser(Cached());
    // The login hash saved here shows that the refusal below leaves it untouched.
    const TBytes oldHash = e.LoginPassHash();

    // A refusal changes nothing.
    f.SentBy([](TKavroClient& c) { c.UpdateSecure(u"bad", u"new@x", u"fresh"); });
    f.Exchange(BEX_UD, BEX_UD_SECURE_UPD_REPLY, WordTLD(1, 6));
    EXPECT_EQ(e.LoginPassHash(), oldHash);
    EXPECT_EQ(e.KavroUser().SecureEmail, u"");

    // Only a new password: the login data follow, the e-mail stays.
    f.SentBy([](TKavroClient& c) { c.UpdateSecure(u"secret", u"", u"fresh"); });
    f.Exchange(BEX_UD, BEX_UD_SECURE_UPD_REPLY, WordTLD(1, 0));
    // After a success, the login hash and the encoded password are derived from the new password,
    // and the hash also uses the account name.
    EXPECT_EQ(e.LoginPassHash(), MakePassHash(u"alice", u"fresh"));
    EXPECT_EQ(e.LoginPassEnc(), EncodePass(u"fresh"));
    EXPECT_EQ(e.KavroUser().SecureEmail, u"");

    // The new password was forgotten with the answer: a repeated success
    // reply changes nothing.
    e.SetLoginPassHash("kept");
    f.Exchange(BEX_UD, BEX_UD_SECURE_UPD_REPLY, WordTLD(1, 0));
    EXPECT_EQ(e.LoginPassHash(), "kept");

    // Only a new e-mail.
    f.SentBy([](TKavroClient& c) { c.UpdateSecure(u"fresh", u"new@x", u""); });
    // A new e-mail alone updates SecureEmail in the cache and leaves the login data alone.
    f.Exchange(BEX_UD, BEX_UD_SECURE_UPD_REPLY, WordTLD(1, 0));
    EXPECT_EQ(e.KavroUser().SecureEmail, u"new@x");
    EXPECT_EQ(e.LoginPassHash(), "kept");

    f.Exchange(BEX_UD, BEX_UD_SECURE_UPD_REPLY, "");
    // Refusal 6, three successes, and 2 for the empty reply.
    EXPECT_EQ(f.secure, (std::vector<uint16_t>{6, 0, 0, 0, 2}));
}

TEST(EngineUDReceive, SearchRepliesAndParameters) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    TKavroClient& e = *f.engine;
    // Element 7 carries the octet 0x21, which reads as 33. Element 10 becomes the total, 3, and
    // 0x1001 the transport. Elements 8 and 9 are present but empty.
    f.Exchange(BEX_UD, BEX_UD_SEARCH_REPLY,
               WordTLD(1, 0) + MakeTLD(2, "bob") + MakeTLD(3, "B") + MakeTLD(4, "Bo") + MakeTLD(5, "Bb") +
                   MakeTLD(6, "\x01") + MakeTLD(7, "\x21") + MakeTLD(8, "") + MakeTLD(9, "") + DWordTLD(10, 3) +
                   DWordTLD(11, 4) + DWordTLD(0x1001, 30));
    // An empty reply gives code 4 and all-default values.
    f.Exchange(BEX_UD, BEX_UD_SEARCH_REPLY, "");
    ASSERT_EQ(f.found.size(), 2u);
    EXPECT_EQ(f.found[0].code, 0);
    EXPECT_EQ(f.found[0].reply, (TSearchReply{true, 4, u"bob", u"B", u"Bo", u"Bb", 1, 33, true}));
    EXPECT_EQ(f.found[0].total, 3u);
    EXPECT_EQ(f.found[0].transp, 30u);
    EXPECT_EQ(f.found[1].code, 4);
    EXPECT_EQ(f.found[1].reply, TSearchReply{});
    EXPECT_EQ(f.found[1].total + f.found[1].transp, 0u);

    // Three dword limits, two one-octet flags and a text field.
    f.Exchange(BEX_UD, BEX_UD_PARAMS_REPLY,
               DWordTLD(1, 32) + DWordTLD(2, 64) + DWordTLD(3, 1024) + MakeTLD(4, "\x01") + MakeTLD(5, "\x01") +
                   MakeTLD(6, "https://x/"));
    f.Exchange(BEX_UD, BEX_UD_PARAMS_REPLY, DWordTLD(2, 65));  // what it leaves out keeps its value
    EXPECT_EQ(f.udParams, 2);
    // Only element 2 changed in the second reply, from 64 to 65. Every other field kept the value
    // set by the first reply.
    EXPECT_EQ(e.KavroInfo.KavroParams.BEX_UD_PARAMS, (TUserDirectoryParams{32, 65, 1024, true, true, u"https://x/"}));
}

}  // namespace
}  // namespace kavro
