// The engine's transports family through its byte boundary (in-memory peer):
// outbound bodies octet by octet, queued management packets, every inbound
// subtype with its missing-value defaults, the feature queries over the
// contact list and the catalogue, and handlers that re-enter or destroy the
// engine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/model/u_kavro_tp.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/engine/engine_fixture.h"
#include "tests/model/cl_fixture.h"
#include "tests/test_util.h"

namespace kavro {
namespace {

using cltest::List;
using cltest::Rec;
using enginetest::RunUntil;
using test::Hex;
using test::ToHex;
using namespace std::string_literals;

// Two 16-octet kind identifiers. Items 30 and contact 20 carry kUuidA and item 31 carries kUuidB,
// so each catalogue entry below is reached through the item that names it.
const TBytes kUuidA = Hex("00112233445566778899aabbccddeeff");
const TBytes kUuidB = Hex("ffeeddccbbaa99887766554433221100");

// Builds a TLD whose value is Value packed into four octets, most significant first. The bodies
// below show this for item 30 as 0000001e.
std::string DWordTLD(uint32_t Type, uint32_t Value) { return MakeTLD(Type, PackDWord(Value)); }

// A catalogue block: kind A supports adding contacts and changing the
// city; kind B supports adding contacts and avatars.
TBytes Catalogue() {
    // Each catalogue entry is the 16-octet identifier, then the length of its property block as a
    // dword, then the block of STLD properties itself.
    const auto entry = [](const TBytes& Uuid, const TBytes& Props) {
        return Uuid + PackDWord(static_cast<uint32_t>(Props.size())) + Props;
    };
    // The leading dword is the entry count, 2. The queries test shows that 0x0009 is the flag
    // behind TP_SUPPORT_ADD_ACCS for both kinds and 0x0017 the one behind TP_SUPPORT_AVATARS,
    // which only kind B has. The 0x0001 text is what later reads back as TransportFullName.
    return PackDWord(2) +
           entry(kUuidA, MakeSTLD(0x0001, "Echo network") + MakeSTLD(0x0009, "\x01") + MakeSTLD(0x1006, "\x01")) +
           entry(kUuidB, MakeSTLD(0x0001, "Other") + MakeSTLD(0x0009, "\x01") + MakeSTLD(0x0017, "\x01"));
}

// Records every transports event in arrival order, so tests compare whole sequences, including
// events whose bodies carried nothing.
struct Fixture : enginetest::TEngineFixture {
    // Counts OnTpParams calls. It also counts params replies that have no catalogue element.
    int params = 0;
    std::vector<std::pair<uint32_t, TTranspOptions>> ready;
    std::vector<std::pair<uint16_t, uint32_t>> updReplies, states;
    std::vector<std::pair<uint32_t, TShowNotifInfo>> notifs;
    std::vector<std::pair<uint32_t, TBytes>> hashes;

    // The handlers go on the engine the base fixture created. A test that assigns its own handler
    // stops this recording for that event.
    Fixture() {
        TKavroClient& e = *engine;
        e.OnTpParams = [this](TKavroClient&) { ++params; };
        e.OnTpItemReady = [this](uint32_t t, const TTranspOptions& o) { ready.emplace_back(t, o); };
        e.OnTpUpdReply = [this](uint16_t c, uint32_t t) { updReplies.emplace_back(c, t); };
        e.OnTpStateChanged = [this](uint16_t c, uint32_t t) { states.emplace_back(c, t); };
        e.OnTpShowNotif = [this](uint32_t t, const TShowNotifInfo& n) { notifs.emplace_back(t, n); };
        e.OnTpAvatarHash = [this](uint32_t t, const TBytes& h) { hashes.emplace_back(t, h); };
    }
    // Transport items 30 (kind A) and 31 (kind B), contact 20, a transport
    // item 32 of a kind the catalogue lacks, and the catalogue.
    void LoadTransports() {
        // Contact 20 carries kind A's identifier, which shows that a kind does not make a contact
        // a transport. Item 32 carries a one-octet identifier that no catalogue entry matches.
        engine->KavroCL.ParseContactList(List({
            Rec(CL_ITEM_TRANSPORT, 30, 0, MakeSTLD(0x1002, kUuidA)),
            Rec(CL_ITEM_CONTACT, 20, 0, MakeSTLD(0x0002, "bob") + MakeSTLD(0x1002, kUuidA)),
            Rec(CL_ITEM_TRANSPORT, 31, 0, MakeSTLD(0x1002, kUuidB)),
            Rec(CL_ITEM_TRANSPORT, 32, 0, MakeSTLD(0x1002, Hex("01"))),
        }));
        // The catalogue is loaded through the same inbound params path a server reply takes, with
        // a per-client maximum of 5.
        Exchange(BEX_TP, BEX_TP_PARAMS_REPLY, DWordTLD(1, 5) + MakeTLD(2, Catalogue()));
    }
};

TEST(EngineTPSend, BodiesOctetByOctet) {
    // The s literal keeps the zero octet inside the password, so its length is 3, not 1. Account
    // is set only so the test can show it never reaches the body.
    TSavedTransp plain;
    plain.Password = "p\x00w"s;
    plain.SrvHost = u"host.test";
    plain.SrvPort = 5222;
    plain.Account = u"not sent";
    // flagsOnly differs from plain only in SettingsFlags, so element 5 in the second case is
    // exactly what the flags add.
    TSavedTransp flagsOnly = plain;
    flagsOnly.TranspOpts.SettingsFlags = 1;
    struct Case {
        const char* name;
        std::function<void(TKavroClient&)> send;
        uint16_t sub;
        const char* body;
    };
    // Each body is a run of TLDs: a 4-octet type, a 4-octet length and the value. The item id is
    // always first. Port 5222 is 00001466. The host is nine octets. Element 5 appears only once
    // flags are set, and with no options it is four octets. In the manage cases, code 3 sends only
    // item and code. Code 2 adds status 0x11, picture 4 and the description, where é is the two
    // UTF-8 octets c3a9. Code 1 keeps element 5 even when it is empty.
    const Case cases[] = {
        {"settings without options: four TLDs", [&](TKavroClient& e) { e.SendTranspSettings(30, plain); },
         BEX_TP_SETTINGS,
         "00000001 00000004 0000001e"
         "00000002 00000003 700077"
         "00000003 00000009 686f73742e74657374"
         "00000004 00000004 00001466"},
        {"settings with flags 1 and no option: the 4-octet block",
         [&](TKavroClient& e) { e.SendTranspSettings(30, flagsOnly); }, BEX_TP_SETTINGS,
         "00000001 00000004 0000001e"
         "00000002 00000003 700077"
         "00000003 00000009 686f73742e74657374"
         "00000004 00000004 00001466"
         "00000005 00000004 00010000"},
        {"manage code 3: item and code only", [](TKavroClient& e) { e.SendTranspManage(30, 3, 1, 2, u"x", true); },
         BEX_TP_MANAGE,
         "00000001 00000004 0000001e"
         "00000002 00000002 0003"},
        {"manage code 2: status, picture and its description in UTF-8",
         [](TKavroClient& e) { e.SendTranspManage(30, 2, 0x11, 4, u"é", true); }, BEX_TP_MANAGE,
         "00000001 00000004 0000001e"
         "00000002 00000002 0002"
         "00000003 00000004 00000011"
         "00000004 00000004 00000004"
         "00000005 00000002 c3a9"},
        {"manage code 1 with an empty description", [](TKavroClient& e) { e.SendTranspManage(7, 1, 0, 0, u"", true); },
         BEX_TP_MANAGE,
         "00000001 00000004 00000007"
         "00000002 00000002 0001"
         "00000003 00000004 00000000"
         "00000004 00000004 00000000"
         "00000005 00000000"},
    };
    // A fresh logged-in fixture per case makes the expected packet the only one sent after the
    // login traffic.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.LogIn());
        c.send(*f.engine);
        TKavroHeader h;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_TP, c.sub, &h));
        // Comparing hex strings makes a mismatch print readable octets.
        EXPECT_EQ(ToHex(h.Data), ToHex(Hex(c.body)));
        // These senders do not tag their packets with a request id.
        EXPECT_EQ(h.ReqID, 0u);
    }
}

TEST(EngineTPSend, ManagePacketsWaitForTheNextFlush) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    // A false last argument queues the packet instead of sending it.
    f.engine->SendTranspManage(30, 3, 0, 0, u"", false);
    f.engine->SendTranspManage(31, 4, 0, 0, u"", false);
    // Nothing has left after two queued packets, which shows that only a flushing call sends.
    EXPECT_TRUE(f.peer.ExpectNothing());
    f.engine->SendTranspManage(32, 5, 0, 0, u"", true);
    // The flushing call sends both queued packets first, in the order they were queued, and its
    // own packet last. The first TLD of each body is the item id.
    for (uint32_t id : {30u, 31u, 32u}) {
        TKavroHeader h;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_TP, BEX_TP_MANAGE, &h));
        std::string_view b = h.Data;
        uint32_t t, len;
        // NextTLD consumes the first element's type and length and leaves b at its value, which
        // ReadDWord then reads over len octets.
        ASSERT_TRUE(NextTLD(b, t, len));
        EXPECT_EQ(ReadDWord(b, len), id);
    }
}

TEST(EngineTPSend, NothingLeavesOutsideASession) {
    Fixture f;
    // These calls come before login. They are dropped rather than held, so nothing trails the
    // hello once the session starts.
    f.engine->SendTranspSettings(30, TSavedTransp{});
    f.engine->SendTranspManage(30, 1, 0, 0, u"", true);
    ASSERT_TRUE(f.LogIn());  // the hello is the first packet
    EXPECT_TRUE(f.Quiet());
}

TEST(EngineTPReceive, EverySubtypeAndItsDefaults) {
    TTranspOptions sent;
    sent.SettingsFlags = 2;
    sent.OptionsArray.push_back({1, 2, 3, u"name", u"value"});
    const TBytes block = BuildTranspOptions(sent);
    TTranspOptions opts;  // what the block says, as the options parser reads it
    ParseTranspOptions(block, opts);
    // Guards the round trip, so the later equality is not just two empty option arrays agreeing.
    ASSERT_EQ(opts.OptionsArray.size(), 1u);
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    TKavroClient& e = *f.engine;

    // Element 1 sets MaxTpCountPerCli to 5 and element 2 loads the two-entry catalogue.
    f.Exchange(BEX_TP, BEX_TP_PARAMS_REPLY, DWordTLD(1, 5) + MakeTLD(2, Catalogue()));
    EXPECT_EQ(f.params, 1);
    EXPECT_EQ(e.KavroInfo.KavroParams.BEX_TP_PARAMS.MaxTpCountPerCli, 5u);
    // The count follows the catalogue entries, not contact-list items, since no contact list was
    // loaded in this test.
    EXPECT_EQ(e.KavroTP.GetTransportItemsCount(), 2);
    // Without the catalogue element the catalogue stays; the event still comes.
    f.Exchange(BEX_TP, BEX_TP_PARAMS_REPLY, DWordTLD(1, 6));
    EXPECT_EQ(f.params, 2);
    EXPECT_EQ(e.KavroInfo.KavroParams.BEX_TP_PARAMS.MaxTpCountPerCli, 6u);
    EXPECT_EQ(e.KavroTP.GetTransportItemsCount(), 2);
    // An empty catalogue element empties it.
    f.Exchange(BEX_TP, BEX_TP_PARAMS_REPLY, MakeTLD(2, ""));
    EXPECT_EQ(e.KavroTP.GetTransportItemsCount(), 0);

    // The options block comes before the id element, so element order does not matter to the
    // parser.
    f.Exchange(BEX_TP, BEX_TP_ITEM_READY, MakeTLD(2, block) + DWordTLD(1, 30));
    f.Exchange(BEX_TP, BEX_TP_ITEM_READY, MakeTLD(2, block));  // no id: dropped
    ASSERT_EQ(f.ready.size(), 1u);
    EXPECT_EQ(f.ready[0].first, 30u);
    EXPECT_EQ(f.ready[0].second, opts);

    // An empty body still raises the event, with code 3 and transport 0. The second reply has code
    // 0 for item 30, and its unknown element 9 is skipped without harm.
    f.Exchange(BEX_TP, BEX_TP_UPD_REPLY, "");
    f.Exchange(BEX_TP, BEX_TP_UPD_REPLY, MakeTLD(2, PackWord(0)) + DWordTLD(1, 30) + MakeTLD(9, "skipped"));
    EXPECT_EQ(f.updReplies, (std::vector<std::pair<uint16_t, uint32_t>>{{3, 0}, {0, 30}}));
    // A missing code defaults to 3 and a missing id to 0, the same defaults the update reply uses.
    f.Exchange(BEX_TP, BEX_TP_STATE_CHANGED, DWordTLD(1, 31) + MakeTLD(2, PackWord(7)));
    f.Exchange(BEX_TP, BEX_TP_STATE_CHANGED, "");
    EXPECT_EQ(f.states, (std::vector<std::pair<uint16_t, uint32_t>>{{7, 31}, {3, 0}}));

    // Element 2 with the octet 01 reads as true and element 3 with a zero octet as false. Elements
    // 4 and 5 are the title and body texts.
    f.Exchange(BEX_TP, BEX_TP_SHOW_NOTIF,
               DWordTLD(1, 30) + MakeTLD(2, "\x01") + MakeTLD(3, "\x00"s) + MakeTLD(4, "Title") + MakeTLD(5, "Body"));
    f.Exchange(BEX_TP, BEX_TP_SHOW_NOTIF, "");
    ASSERT_EQ(f.notifs.size(), 2u);
    EXPECT_EQ(f.notifs[0].first, 30u);
    EXPECT_EQ(f.notifs[0].second, (TShowNotifInfo{true, false, u"Title", u"Body"}));
    EXPECT_EQ(f.notifs[1].first, 0u);
    EXPECT_EQ(f.notifs[1].second, TShowNotifInfo{});

    // An empty body gives id 0 and an empty hash, and the event is still raised.
    f.Exchange(BEX_TP, BEX_TP_AVATAR_HASH, DWordTLD(1, 31) + MakeTLD(2, Hex("0102")));
    f.Exchange(BEX_TP, BEX_TP_AVATAR_HASH, "");
    EXPECT_EQ(f.hashes, (std::vector<std::pair<uint32_t, TBytes>>{{31, Hex("0102")}, {0, ""}}));

    // Subtypes only a client sends, and unknown ones: nothing.
    for (uint16_t sub : {BEX_TP_PARAMS_REQ, BEX_TP_SETTINGS, BEX_TP_MANAGE, uint16_t{0x77}})
        EXPECT_TRUE(f.Exchange(BEX_TP, sub, DWordTLD(1, 30) + MakeTLD(2, PackWord(1))).empty());
    // The update replies and state changes stay at the four recorded above, although these bodies
    // carry a valid id and code.
    EXPECT_EQ(f.updReplies.size() + f.states.size(), 4u);
}

TEST(EngineTPQueries, JoinContactListAndCatalogue) {
    Fixture f;
    ASSERT_TRUE(f.LogIn());
    TKavroClient& e = *f.engine;
    // Just after login the contact list has no transport items, so no feature is counted.
    EXPECT_EQ(e.TranspCountSupport(TP_SUPPORT_ADD_ACCS), 0);  // no transport items yet
    f.LoadTransports();

    struct Case {
        uint32_t transp;
        uint8_t feature;
        bool want;
    };
    // Transport 0 answers true for any feature, including feature 0. Any other id must be a
    // transport item whose kind is in the catalogue and has the flag.
    const Case cases[] = {
        {0, 0, true},  // the server's own network supports everything
        {0, TP_SUPPORT_AVATARS, true},
        {30, TP_SUPPORT_ADD_ACCS, true},
        {30, TP_SUPPORT_AVATARS, false},
        {31, TP_SUPPORT_AVATARS, true},
        {20, TP_SUPPORT_ADD_ACCS, false},       // a contact, not a transport
        {32, TP_SUPPORT_AUTH_REQ_MSGS, false},  // kind not in the catalogue
        {99, TP_SUPPORT_ADD_ACCS, false},       // no such item
    };
    for (const Case& c : cases)
        EXPECT_EQ(e.TranspSupports(c.transp, c.feature), c.want) << c.transp << "/" << int(c.feature);
    // ADD_ACCS counts items 30 and 31, and item 32 is skipped because its kind is unknown. AVATARS
    // counts only item 31.
    EXPECT_EQ(e.TranspCountSupport(TP_SUPPORT_ADD_ACCS), 2);
    EXPECT_EQ(e.TranspCountSupport(TP_SUPPORT_AVATARS), 1);
    // No kind carries feature 17, so the count is 0 rather than an error.
    EXPECT_EQ(e.TranspCountSupport(17), 0);
    // Only a transport item yields its kind identifier. Id 0, the contact carrying kUuidA and an
    // unknown id all give an empty string.
    EXPECT_EQ(e.GetTranspUUID(30), kUuidA);
    EXPECT_EQ(e.GetTranspUUID(0), "");
    EXPECT_EQ(e.GetTranspUUID(20), "");
    EXPECT_EQ(e.GetTranspUUID(99), "");
}

TEST(EngineTPHandlers, ReentryAndDestruction) {
    // A handler that holds a catalogue entry while a new catalogue arrives
    // through the engine still reads it (the sanitizer build checks).
    {
        Fixture f;
        ASSERT_TRUE(f.LogIn());
        // This loads only the catalogue, so kind A's entry exists for the handler to hold.
        f.Exchange(BEX_TP, BEX_TP_PARAMS_REPLY, MakeTLD(2, Catalogue()));
        std::u16string seen;
        f.engine->OnTpStateChanged = [&](uint16_t, uint32_t) {
            // The pointer is taken before the re-entrant params reply empties the catalogue and is
            // read after it.
            const TTranspItem* held = f.engine->KavroTP.GetTransport(kUuidA);
            f.engine->TransportReceived(test::RawPacket(BEX_TP, BEX_TP_PARAMS_REPLY, 0, MakeTLD(2, "")));
            seen = held->TransportFullName;
        };
        f.Exchange(BEX_TP, BEX_TP_STATE_CHANGED, DWordTLD(1, 30));
        EXPECT_EQ(seen, u"Echo network");
        // The re-entrant reply did take effect, so the held entry survived a real emptying and not
        // a skipped one.
        EXPECT_EQ(f.engine->KavroTP.GetTransportItemsCount(), 0);
    }
    // Destroyed from the parameters event with more packets in the same read.
    {
        Fixture f;
        ASSERT_TRUE(f.LogIn());
        // Resetting the engine inside its own handler tests destruction in the middle of
        // dispatching a read that holds two packets.
        f.engine->OnTpParams = [&](TKavroClient&) { f.engine.reset(); };
        f.peer.SendRaw(test::RawPacket(BEX_TP, BEX_TP_PARAMS_REPLY, 0, MakeTLD(2, Catalogue())) +
                       test::RawPacket(BEX_TP, BEX_TP_STATE_CHANGED, 0, DWordTLD(1, 30)));
        // Pumps the event loop until the handler has destroyed the engine.
        RunUntil([&] { return !f.engine; });
        EXPECT_FALSE(f.engine);
        // The state-changed packet that followed in the same read was never dispatched to the
        // destroyed engine.
        EXPECT_TRUE(f.states.empty());
    }
    // Logged off from a notification: what followed in the read is dropped.
    {
        Fixture f;
        ASSERT_TRUE(f.LogIn());
        // Logging off from inside the handler must stop dispatch of the rest of the read.
        f.engine->OnTpShowNotif = [&](uint32_t, const TShowNotifInfo&) { f.engine->Logoff(); };
        f.peer.SendRaw(test::RawPacket(BEX_TP, BEX_TP_SHOW_NOTIF, 0, "") +
                       test::RawPacket(BEX_TP, BEX_TP_AVATAR_HASH, 0, DWordTLD(1, 30)));
        // The loop runs until the engine reports offline, which happens after the handler's
        // Logoff.
        RunUntil([&] { return f.engine->ConnectState() == CONNECT_STATE_OFFLINE; });
        // The avatar-hash packet sent in the same read never raised its event.
        EXPECT_TRUE(f.hashes.empty());
    }
}

}  // namespace
}  // namespace kavro
