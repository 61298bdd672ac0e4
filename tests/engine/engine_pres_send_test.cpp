// What the presence family of TKavroClient sends, byte by byte, against the
// test peer: the client identity by family version, the status with its
// additional picture, the activation with the offline fetches, and the
// version-gated requests.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace kavro {
namespace {

using enginetest::TEngineFixture;
using enginetest::Version;

// Octets from hexadecimal digits; blanks are ignored.
std::string Hex(const char* Text) {
    // Accumulates the octets; a pair of digits becomes one octet, so "0A0B" gives the two octets
    // 10 and 11.
    std::string out;
    // Holds the first digit of the pair being read, or -1 while no digit is pending.
    int high = -1;
    for (const char* p = Text; *p; ++p) {
        if (*p == ' ') continue;
        // Digits map to 0 to 9. Letters are upper-cased first, so 'a' and 'A' both give 10.
        const int d = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : std::toupper(*p) - 'A' + 10;
        if (high < 0) {
            high = d;
        } else {
            // The first digit is the high half: "C3" gives 12 * 16 + 3 = 195.
            out.push_back(static_cast<char>(high * 16 + d));
            high = -1;
        }
    }
    return out;
}

// The identity every case announces (description and host empty).
void SetIdentity(TKavroClient& e) {
    // The explicit length keeps the leading zero octet; built from the C string alone, the caps
    // would be empty.
    e.SetCaps(std::string("\0\x01", 2));
    e.SetClientType(0x0102);
    // A non-ASCII character checks that the name goes out as UTF-8; its encoding takes 4 octets,
    // matching the length in kBase.
    e.SetClientName(u"Kv\u00e9");
    e.SetClientVerMaj(1);
    e.SetClientVerMin(2);
    e.SetClientVerRel(3);
    e.SetClientVerBuild(4);
    e.SetClientLang(0x0407);
    e.SetClientOS(u"Lx");
    e.SetClientFlags(0x0A0B0C0D);
}

// Each field is a type dword, a length dword, then the value. The version is four words, so its
// length is 8.
const std::string kBase =
    Hex("00000001 00000002 0001"                   // caps
        "00000002 00000002 0102"                   // client type
        "00000003 00000004 4B76C3A9"               // name, UTF-8
        "00000004 00000008 0001 0002 0003 0004");  // version
// Type 7, the description, is absent because SetClientDesc is given an empty string. An empty
// description is dropped, not sent with zero length.
const std::string kDetails =
    Hex("00000005 00000002 0407"        // language
        "00000006 00000002 4C78"        // OS (description left out: empty)
        "00000008 00000004 0A0B0C0D");  // flags
// The host is sent even when empty, as a field of length zero, in the versions that carry it.
const std::string kEmptyHost = Hex("00000009 00000000");

TEST(EnginePresSend, ClientIdentityByFamilyVersion) {
    struct Case {
        const char* name;
        std::string versions;
        std::string body;
    };
    // The cases show which parts are sent at each version. A version only of family 4, 1.2 or 2.0
    // gives the base alone. 1.3 adds the details. 1.4 and the non-development version also add the
    // host.
    const Case cases[] = {
        {"no version of the family", Version(4, 1, 9, 9), kBase},
        {"1.2", Version(3, 1, 1, 2), kBase},
        {"2.0 (minor below 3)", Version(3, 1, 2, 0), kBase},
        {"1.3", Version(3, 1, 1, 3), kBase + kDetails},
        {"1.4", Version(4, 1, 1, 1) + Version(3, 1, 1, 4), kBase + kDetails + kEmptyHost},
        {"not a development version", Version(3, 2, 0, 0), kBase + kDetails + kEmptyHost},
    };
    // One fixture serves every case. Logoff before each LogIn makes the engine take each case's
    // versions afresh.
    TEngineFixture f;
    SetIdentity(*f.engine);
    f.engine->SetClientDesc(u"");
    f.engine->SetClientHost(u"");
    for (const Case& c : cases) {
        f.engine->Logoff();
        ASSERT_TRUE(f.LogIn(c.versions)) << c.name;
        f.engine->SetCapsAndClient();
        TKavroHeader h;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_SET_CAPS, &h)) << c.name;
        // The identity is sent with request id 0.
        EXPECT_EQ(h.ReqID, 0u) << c.name;
        EXPECT_EQ(h.Data, c.body) << c.name;
    }

    // Description and host when given.
    f.engine->SetClientDesc(u"d");
    f.engine->SetClientHost(u"pc");
    // Still logged in with the last case's versions, so the details and the host both go out.
    f.engine->SetCapsAndClient();
    TKavroHeader h;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_SET_CAPS, &h));
    // The description (type 7, "d") sits between OS and flags, in type order; the host now has
    // length 2.
    EXPECT_EQ(h.Data, kBase + Hex("00000005 00000002 0407 00000006 00000002 4C78 00000007 00000001 64"
                                  "00000008 00000004 0A0B0C0D 00000009 00000002 7063"));
}

TEST(EnginePresSend, StatusAndItsAdditionalPicture) {
    TEngineFixture f;
    TKavroClient& e = *f.engine;
    // Offline nothing is sent and the picture is not remembered as announced.
    e.SetAdditStPicNum(9);
    e.UpdateStatus();
    e.SetCapsAndClient();
    e.ActivatePresence();
    e.RequestPresenceInfo(0);
    e.RequestMailUrl(0);
    // Every offline call is a no-op; any send attempt would have reported a failure.
    EXPECT_TRUE(f.failures.empty());  // a send would have failed on the closed socket
    ASSERT_TRUE(f.LogIn());

    struct Step {
        const char* name;
        uint32_t status;
        std::u16string statusName;
        uint32_t pic;
        std::u16string picDesc;
        std::string body;
    };
    // The steps share engine state, in order. Step three clears picture 5 from step two, with an
    // empty description even though "ignored" is set. Step four sends nothing about the picture
    // because it was cleared once. An empty, blank or control-only status name leaves out type 2;
    // any other name is sent as given.
    const Step steps[] = {
        {"without a picture (none announced before)", 1, u"", 0, u"", Hex("00000001 00000004 00000001")},
        {"with a picture", 3, u"Busy", 5, u"p\u00ef",
         Hex("00000001 00000004 00000003 00000002 00000004 42757379 00000003 00000004 00000005"
             "00000004 00000003 70C3AF")},
        {"picture taken away: cleared once", 3, u"Busy", 0, u"ignored",
         Hex("00000001 00000004 00000003 00000002 00000004 42757379 00000003 00000004 00000000"
             "00000004 00000000")},
        {"and then no more", 3, u"", 0, u"", Hex("00000001 00000004 00000003")},
        {"blank name", 2, u"   ", 0, u"", Hex("00000001 00000004 00000002")},
        {"control characters only", 2, u"\t\r\n\x01 ", 0, u"", Hex("00000001 00000004 00000002")},
        {"name sent untrimmed", 2, u" away ", 0, u"", Hex("00000001 00000004 00000002 00000002 00000006 206177617920")},
        {"picture without a description", 0xFFFFFFFF, u"", 1, u"",
         Hex("00000001 00000004 FFFFFFFF 00000003 00000004 00000001 00000004 00000000")},
    };
    for (const Step& s : steps) {
        // Every field is set before each update, so a step inherits only what the engine remembers
        // as announced.
        e.SetStatus(s.status);
        e.SetStatusName(s.statusName);
        e.SetAdditStPicNum(s.pic);
        e.SetAdditStPicDesc(s.picDesc);
        e.UpdateStatus();
        TKavroHeader h;
        ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_SET_STATUS, &h)) << s.name;
        EXPECT_EQ(h.ReqID, 0u) << s.name;
        EXPECT_EQ(h.Data, s.body) << s.name;
    }

    // The announced picture is remembered across a new login: the first
    // status without a picture there clears it.
    e.Logoff();
    ASSERT_TRUE(f.LogIn());
    e.SetAdditStPicNum(0);
    e.UpdateStatus();
    TKavroHeader h;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_SET_STATUS, &h));
    // Status 0xFFFFFFFF and the empty name carry over from the last step. Only the picture
    // changes, to a clearing with an empty description.
    EXPECT_EQ(h.Data, Hex("00000001 00000004 FFFFFFFF 00000003 00000004 00000000 00000004 00000000"));
}

TEST(EnginePresSend, ActivationFetchesWhatWasKeptOffline) {
    TEngineFixture f;
    ASSERT_TRUE(f.LogIn());
    // Nothing waiting: the activation alone.
    f.engine->ActivatePresence();
    TKavroHeader h;
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_ACTIVATE, &h));
    // The activation has an empty body and request id 0.
    EXPECT_TRUE(h.Data.empty());
    EXPECT_EQ(h.ReqID, 0u);
    // Quiet confirms no offline fetch followed, since both counts start at zero.
    EXPECT_TRUE(f.Quiet());

    // Offline authorization messages and offline messages announced by the
    // families' parameters: both are fetched after the activation, in this
    // order, and only once.
    f.Exchange(BEX_CL, BEX_CL_PARAMS_REPLY, MakeTLD(9, PackDWord(1)));
    f.Exchange(BEX_IM, BEX_PARAMS_REPLY, MakeTLD(3, PackDWord(4)));
    ASSERT_EQ(f.engine->OffAuthCount(), 1u);
    ASSERT_EQ(f.engine->OfflineMsgCount(), 4u);
    // The activation goes first, then the authorization fetch, then the message fetch. Both counts
    // drop to 0, so the next activation fetches nothing.
    f.engine->ActivatePresence();
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_ACTIVATE));
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_CL, BEX_CL_OFFAUTH_REQ, &h));
    EXPECT_TRUE(h.Data.empty());
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, BEX_IM_OFFLINE_REQ, &h));
    EXPECT_TRUE(h.Data.empty());
    EXPECT_EQ(h.ReqID, 0u);
    EXPECT_EQ(f.engine->OffAuthCount(), 0u);
    EXPECT_EQ(f.engine->OfflineMsgCount(), 0u);
    f.engine->ActivatePresence();
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_ACTIVATE));
    EXPECT_TRUE(f.Quiet());

    // Offline messages alone.
    f.Exchange(BEX_IM, BEX_PARAMS_REPLY, MakeTLD(3, PackDWord(1)));
    f.engine->ActivatePresence();
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_ACTIVATE));
    ASSERT_TRUE(f.peer.ExpectPacket(BEX_IM, BEX_IM_OFFLINE_REQ));
    EXPECT_TRUE(f.Quiet());
}

TEST(EnginePresSend, RequestsGatedByFamilyVersion) {
    struct Case {
        const char* name;
        std::string versions;
        bool info, mailUrl;
    };
    // The presence-info request needs 1.3 and the mail-URL request needs 1.5. An empty versions
    // string gives no version of the family, and then neither is sent.
    const Case cases[] = {
        {"no version of the family", "", false, false},
        {"1.2", Version(3, 1, 1, 2), false, false},
        {"1.3", Version(3, 1, 1, 3), true, false},
        {"1.5", Version(3, 1, 1, 5), true, true},
        {"not a development version", Version(3, 0, 0, 0), true, true},
    };
    TEngineFixture f;
    for (const Case& c : cases) {
        f.engine->Logoff();
        ASSERT_TRUE(f.LogIn(c.versions)) << c.name;
        // Transport 0 gives an empty body. Transport 7 gives MakeTLD(0x1001, PackDWord(7)).
        for (uint32_t transp : {0u, 7u}) {
            f.engine->RequestPresenceInfo(transp);
            f.engine->RequestMailUrl(transp);
            const std::string body = transp ? MakeTLD(0x1001, PackDWord(transp)) : std::string();
            TKavroHeader h;
            if (c.info) {
                ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_INFO_REQ, &h)) << c.name;
                EXPECT_EQ(h.Data, body) << c.name;
                EXPECT_EQ(h.ReqID, 0u) << c.name;
            }
            if (c.mailUrl) {
                ASSERT_TRUE(f.peer.ExpectPacket(BEX_PRES, BEX_PRES_MAIL_URL_REQ, &h)) << c.name;
                EXPECT_EQ(h.Data, body) << c.name;
                // Unlike the info request, which keeps request id 0, the mail-URL request carries
                // the transport as its request id.
                EXPECT_EQ(h.ReqID, transp) << c.name;  // the reply is matched by it
            }
            EXPECT_TRUE(f.Quiet()) << c.name;
        }
    }
}

}  // namespace
}  // namespace kavro
