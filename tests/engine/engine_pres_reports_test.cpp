// What the presence family of TKavroClient makes of the server's reports,
// against the test peer: contacts online and offline, own presence, mail
// notifications and mail page addresses, the limits, and handlers that
// destroy the engine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace kavro {
namespace {

using enginetest::ExpectRecord;
using enginetest::LocalDate;
using enginetest::RawPacket;
using enginetest::RunUntil;
using enginetest::SameDate;
using enginetest::TEngineFixture;

// The identifier of additional status picture n, and its 15-octet prefix.
const std::string kPicPrefix("\x10\x79\x00\x01\x3A\xE3\x47\x79\x00\x34\x34\x00\x00\x00\x00", 15);
// Appends the picture number as the 16th octet after the fixed prefix. For example, PicID(0x37) is
// the identifier the cases expect to read as picture 55.
std::string PicID(uint8_t N) { return kPicPrefix + std::string(1, static_cast<char>(N)); }

// A logged-in engine with the family's events recorded.
struct TPresFixture : TEngineFixture {
    // Filled by the handlers that Start installs, one entry for each report raised.
    std::vector<TQorStatusInfo> statuses;
    std::vector<std::pair<TOwnPresInfo, uint32_t>> own;
    std::vector<std::pair<uint32_t, TMailNotif>> mails;
    std::vector<std::pair<uint32_t, std::u16string>> urls;

    // Installs the recording handlers first, then logs in through the base fixture and returns its
    // result.
    bool Start() {
        engine->OnStatusInfo = [this](const TQorStatusInfo& s) { statuses.push_back(s); };
        engine->OnOwnPresInfo = [this](const TOwnPresInfo& p, uint32_t t) { own.emplace_back(p, t); };
        engine->OnMailNotif = [this](uint32_t t, const TMailNotif& m) { mails.emplace_back(t, m); };
        engine->OnMailUrlRcvd = [this](uint32_t t, const std::u16string& u) { urls.emplace_back(t, u); };
        return LogIn();
    }

    // The status report of one contact-online body.
    std::optional<TQorStatusInfo> Online(const std::string& Body) {
        // Cleared first so that a value comes back only if this exchange raised exactly one
        // report; none or several give nullopt.
        statuses.clear();
        Exchange(BEX_PRES, BEX_PRES_CONTACT_ONLINE, Body);
        if (statuses.size() != 1) return std::nullopt;
        return statuses[0];
    }
};

TEST(EnginePresReports, ContactOnlineCarriesEveryElement) {
    TPresFixture f;
    ASSERT_TRUE(f.Start());
    // Sets elements 1 to 0x13 (all but 0x0E) plus transport 0x1001, and adds an unknown 0x0099
    // that must be ignored. Text is UTF-8 converted to UTF-16, as the cup character shows. Dates
    // come as 64-bit second counts turned into local dates.
    const std::string body =
        MakeTLD(0x0001, "bob") + MakeTLD(0x1001, PackDWord(20)) + MakeTLD(0x0002, PackDWord(4)) +
        MakeTLD(0x0003, "Out \xe2\x98\x95") + MakeTLD(0x0004, PackDWord(12)) + MakeTLD(0x0005, "coffee") +
        MakeTLD(0x0006, std::string("\0\x01\0\x02", 4)) + MakeTLD(0x0007, PackWord(0x0203)) +
        MakeTLD(0x0008, "Client") + MakeTLD(0x0009, std::string("\0\x01\0\x02\0\0\0\x09", 8)) +
        MakeTLD(0x000A, PackQWord(1700000000)) + MakeTLD(0x000B, PackQWord(1690000000)) +
        MakeTLD(0x000C, std::string(16, '\xCC')) + MakeTLD(0x000D, "192.0.2.1") + MakeTLD(0x000F, "OS") +
        MakeTLD(0x0010, "Desc") + MakeTLD(0x0011, "\x07") + MakeTLD(0x0012, std::string("\0id", 3)) +
        MakeTLD(0x0013, "host") + MakeTLD(0x0099, "unknown");
    const std::optional<TQorStatusInfo> s = f.Online(body);
    ASSERT_TRUE(s);
    TQorStatusInfo want;
    want.Account = u"bob";
    want.TranspID = 20;
    want.Status = 4;
    want.StatusName = u"Out \u2615";
    want.AdditStatusPicNum = 12;
    want.AdditStatusPicDesc = u"coffee";
    want.ClientCaps = std::string("\0\x01\0\x02", 4);
    want.ClientType = 0x0203;
    want.ClientName = u"Client";
    want.ClientVer = std::string("\0\x01\0\x02\0\0\0\x09", 8);
    want.OnlineSince = LocalDate(1700000000, 1);  // winter: UTC+1
    want.RegDate = LocalDate(1690000000, 2);      // summer: UTC+2
    want.AvatarHash = std::string(16, '\xCC');
    want.ClientIP = u"192.0.2.1";
    want.ClientOS = u"OS";
    want.ClientDesc = u"Desc";
    want.CustStatusPicID = 7;
    want.ClientIdBlk = std::string("\0id", 3);
    want.ClientHost = u"host";
    ExpectRecord(*s, want, &TQorStatusInfo::OnlineSince, &TQorStatusInfo::RegDate);
    // Nothing but the account: every other field zero or empty.
    TQorStatusInfo bare;
    bare.Account = u"bob";
    // A report holding only the account equals a default record with the account set.
    EXPECT_EQ(f.Online(MakeTLD(1, "bob")), bare);
}

TEST(EnginePresReports, StatusPictureAndDateRules) {
    TPresFixture f;
    ASSERT_TRUE(f.Start());
    struct Case {
        const char* name;
        std::string body;
        uint32_t status, pic;
        TDateTime since;
    };
    // Status 10 is kept, while 11 and 0xFFFF become 0 in an online report. A picture comes from
    // the number in element 4 or the 16th octet of element 0x0E, valid from 1 to 55. Whichever
    // element comes later decides, and an unrecognised identifier clears an earlier number. Dates
    // of 0 or above 2^32 - 1 seconds give none, while a negative count such as -86400 falls before
    // 1970. A 2-octet status leaves Status 0 without upsetting the next element.
    const Case cases[] = {
        {"status 10 stays", MakeTLD(2, PackDWord(10)), 10, 0, 0},
        {"status 11 becomes 0", MakeTLD(2, PackDWord(11)), 0, 0, 0},
        {"offline status from an online report becomes 0", MakeTLD(2, PackDWord(0xFFFF)), 0, 0, 0},
        {"picture by number", MakeTLD(4, PackDWord(7)), 0, 7, 0},
        {"picture 55 by identifier", MakeTLD(0x0E, PicID(0x37)), 0, 55, 0},
        {"picture 1 by identifier", MakeTLD(0x0E, PicID(1)), 0, 1, 0},
        {"identifier 56 is no picture", MakeTLD(0x0E, PicID(0x38)), 0, 0, 0},
        {"identifier 0 is no picture", MakeTLD(0x0E, PicID(0)), 0, 0, 0},
        {"identifier cut short", MakeTLD(0x0E, PicID(5).substr(0, 15)), 0, 0, 0},
        {"identifier after number wins", MakeTLD(4, PackDWord(7)) + MakeTLD(0x0E, PicID(5)), 0, 5, 0},
        {"number after identifier wins", MakeTLD(0x0E, PicID(5)) + MakeTLD(4, PackDWord(7)), 0, 7, 0},
        {"unknown identifier after number clears it", MakeTLD(4, PackDWord(7)) + MakeTLD(0x0E, "x"), 0, 0, 0},
        {"date 0", MakeTLD(0x0A, PackQWord(0)), 0, 0, 0},
        {"date beyond 2^32 - 1 seconds", MakeTLD(0x0A, PackQWord(0x100000000ull)), 0, 0, 0},
        {"date before 1970", MakeTLD(0x0A, PackQWord(static_cast<uint64_t>(-86400))), 0, 0, LocalDate(-86400, 1)},
        {"last of repeated elements wins", MakeTLD(2, PackDWord(3)) + MakeTLD(2, PackDWord(5)), 5, 0, 0},
        {"short value in a longer element", MakeTLD(2, std::string("\0\0", 2)) + MakeTLD(0x0A, PackQWord(1700000000)),
         0, 0, LocalDate(1700000000, 1)},
    };
    for (const Case& c : cases) {
        // Each body is prefixed with the account, so every case starts from the same base.
        const std::optional<TQorStatusInfo> s = f.Online(MakeTLD(1, "bob") + c.body);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->Account, u"bob") << c.name;
        EXPECT_EQ(s->Status, c.status) << c.name;
        EXPECT_EQ(s->AdditStatusPicNum, c.pic) << c.name;
        EXPECT_TRUE(SameDate(s->OnlineSince, c.since)) << c.name;
    }
}

TEST(EnginePresReports, ContactOfflineKeepsOnlyWhoWentOffline) {
    TPresFixture f;
    ASSERT_TRUE(f.Start());
    // An offline report keeps only the account and transport and forces Status to 65535. An empty
    // body still raises a report with just that status.
    f.Exchange(BEX_PRES, BEX_PRES_CONTACT_OFFLINE,
               MakeTLD(1, "bob") + MakeTLD(2, PackDWord(3)) + MakeTLD(3, "name") + MakeTLD(0x1001, PackDWord(20)));
    f.Exchange(BEX_PRES, BEX_PRES_CONTACT_OFFLINE, "");
    ASSERT_EQ(f.statuses.size(), 2u);
    TQorStatusInfo want;
    want.Account = u"bob";
    want.TranspID = 20;
    want.Status = 65535;
    EXPECT_EQ(f.statuses[0], want);
    TQorStatusInfo empty;
    empty.Status = 65535;
    EXPECT_EQ(f.statuses[1], empty);
}

TEST(EnginePresReports, OwnPresenceIsKeptOnlyForTheKavroAccount) {
    TPresFixture f;
    ASSERT_TRUE(f.Start());
    // Elements 1 to 8 carry the account, the three dates, the current and previous IPs, the
    // instance count and the description; element 9 is ignored.
    const std::string body = MakeTLD(1, "alice") + MakeTLD(2, PackQWord(1690000000)) +
                             MakeTLD(3, PackQWord(1700000000)) + MakeTLD(4, PackQWord(1700000000 - 3600)) +
                             MakeTLD(5, "192.0.2.7") + MakeTLD(6, "192.0.2.8") + MakeTLD(7, PackWord(2)) +
                             MakeTLD(8, "hello") + MakeTLD(9, "unknown");
    TOwnPresInfo want;
    want.Account = u"alice";
    want.RegDate = LocalDate(1690000000, 2);
    want.OnlineSince = LocalDate(1700000000, 1);
    want.PrevOnline = LocalDate(1700000000 - 3600, 1);
    want.CurSessionIP = u"192.0.2.7";
    want.PrevSessionIP = u"192.0.2.8";
    want.CurInstCount = 2;
    want.SrvAddedDescr = u"hello";

    f.Exchange(BEX_PRES, BEX_PRES_INFO, body);
    const auto dates = [](const TOwnPresInfo& Got, const TOwnPresInfo& Want) {
        ExpectRecord(Got, Want, &TOwnPresInfo::RegDate, &TOwnPresInfo::OnlineSince, &TOwnPresInfo::PrevOnline);
    };
    ASSERT_EQ(f.own.size(), 1u);
    dates(f.own[0].first, want);
    // With no 0x1001 element, the handler is given transport 0.
    EXPECT_EQ(f.own[0].second, 0u);
    dates(f.engine->KavroInfo.OwnPresInfo, want);

    // A transport account's: passed on, not kept.
    f.Exchange(BEX_PRES, BEX_PRES_INFO, MakeTLD(1, "alice@elsewhere") + MakeTLD(0x1001, PackDWord(20)));
    ASSERT_EQ(f.own.size(), 2u);
    EXPECT_EQ(f.own[1].first.Account, u"alice@elsewhere");
    EXPECT_EQ(f.own[1].second, 20u);
    dates(f.engine->KavroInfo.OwnPresInfo, want);

    // A new login forgets it.
    f.engine->Logoff();
    ASSERT_TRUE(f.LogIn());
    EXPECT_EQ(f.engine->KavroInfo.OwnPresInfo, TOwnPresInfo{});
}

TEST(EnginePresReports, MailNotificationsAndMailPages) {
    TPresFixture f;
    ASSERT_TRUE(f.Start());
    f.Exchange(BEX_PRES, BEX_PRES_MAIL_NOTIF,
               MakeTLD(1, PackDWord(12)) + MakeTLD(2, "\x02") + MakeTLD(3, "me@example.test") + MakeTLD(4, "Bob") +
                   MakeTLD(5, "bob@example.test") + MakeTLD(6, "Subject") + MakeTLD(7, "Text") +
                   MakeTLD(8, "https://mail.example.test/1") + MakeTLD(0x1001, PackDWord(20)));
    // A single zero octet in element 2 gives a default notification, so the flag is false, and the
    // transport defaults to 0.
    f.Exchange(BEX_PRES, BEX_PRES_MAIL_NOTIF, MakeTLD(2, std::string(1, '\0')));
    ASSERT_EQ(f.mails.size(), 2u);
    const TMailNotif want{
        12, true, u"me@example.test", u"Bob", u"bob@example.test", u"Subject", u"Text", u"https://mail.example.test/1"};
    EXPECT_EQ(f.mails[0].first, 20u);
    EXPECT_EQ(f.mails[0].second, want);
    EXPECT_EQ(f.mails[1].first, 0u);
    EXPECT_EQ(f.mails[1].second, TMailNotif{});

    struct Case {
        const char* name;
        uint32_t reqID;
        std::string body;
        bool raised;
    };
    // A mail address is raised only when the request id equals the 0x1001 transport, with an
    // absent element counting as 0, and the address is not empty. The handler is given the request
    // id.
    const Case cases[] = {
        {"answer for the transport", 20, MakeTLD(1, "https://m/") + MakeTLD(0x1001, PackDWord(20)), true},
        {"answer without a transport", 0, MakeTLD(1, "https://m/"), true},
        {"request id of another transport", 21, MakeTLD(1, "https://m/") + MakeTLD(0x1001, PackDWord(20)), false},
        {"transport missing", 20, MakeTLD(1, "https://m/"), false},
        {"no address", 20, MakeTLD(1, "") + MakeTLD(0x1001, PackDWord(20)), false},
    };
    for (const Case& c : cases) {
        f.urls.clear();
        f.Exchange(BEX_PRES, BEX_PRES_MAIL_URL, c.body, c.reqID);
        ASSERT_EQ(f.urls.size(), c.raised ? 1u : 0u) << c.name;
        if (c.raised) {
            EXPECT_EQ(f.urls[0].first, c.reqID) << c.name;
            EXPECT_EQ(f.urls[0].second, u"https://m/") << c.name;
        }
    }
}

TEST(EnginePresReports, LimitsAndIgnoredSubtypes) {
    TPresFixture f;
    ASSERT_TRUE(f.Start());
    // Elements 1 to 5 fill the five limits; element 6 does not appear in the stored values.
    f.Exchange(BEX_PRES, BEX_PARAMS_REPLY,
               MakeTLD(1, PackDWord(1)) + MakeTLD(2, PackDWord(2)) + MakeTLD(3, PackDWord(3)) +
                   MakeTLD(4, PackDWord(4)) + MakeTLD(5, PackDWord(5)) + MakeTLD(6, PackDWord(6)));
    EXPECT_EQ(f.engine->KavroInfo.KavroParams.BEX_PRES_PARAMS, (TPresenceParams{1, 2, 3, 4, 5}));
    // Absent values keep what they held.
    f.Exchange(BEX_PRES, BEX_PARAMS_REPLY, MakeTLD(3, PackDWord(30)));
    EXPECT_EQ(f.engine->KavroInfo.KavroParams.BEX_PRES_PARAMS, (TPresenceParams{1, 2, 30, 4, 5}));

    const std::string body = MakeTLD(1, "bob") + MakeTLD(0x1001, PackDWord(0)) + MakeTLD(2, PackDWord(1));
    // None of these subtypes produces a reply or raises a handler, even with a well-formed contact
    // body.
    for (uint16_t sub : {0, 1, 3, 4, 5, 8, 11, 13, 0xFFFF}) EXPECT_TRUE(f.Exchange(BEX_PRES, sub, body).empty()) << sub;
    EXPECT_TRUE(f.statuses.empty());
    EXPECT_TRUE(f.own.empty());
    EXPECT_TRUE(f.mails.empty());
    EXPECT_TRUE(f.urls.empty());
}

TEST(EnginePresReports, HandlerMayDestroyTheEngine) {
    TPresFixture f;
    ASSERT_TRUE(f.Start());
    int reports = 0;
    f.engine->OnStatusInfo = [&](const TQorStatusInfo&) {
        ++reports;
        f.engine.reset();
    };
    // The two packets arrive in one write, and the handler destroys the engine during the first.
    // The second must not be dispatched, so reports stays at 1 and the socket closes.
    f.peer.SendRaw(RawPacket(BEX_PRES, BEX_PRES_CONTACT_ONLINE, 0, MakeTLD(1, "bob")) +
                   RawPacket(BEX_PRES, BEX_PRES_CONTACT_OFFLINE, 0, MakeTLD(1, "bob")));
    RunUntil([&] { return !f.engine; });
    EXPECT_FALSE(f.engine);
    EXPECT_TRUE(f.peer.WaitClientClosed());
    EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace kavro
