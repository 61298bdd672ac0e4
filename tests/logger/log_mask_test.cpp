// The logged copy of a packet has its passwords masked and nothing else
// changed.
#include <gtest/gtest.h>

#include <string>

#include "core/logger/log_mask.h"
#include "core/logger/u_logger_const.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"

namespace kavro {
namespace {

// A TLD head announcing Len octets, without a value.
TBytes Head(uint32_t Type, uint32_t Len) { return PackDWord(Type) + PackDWord(Len); }

// One packet: its family and subtype select which elements count as secret, body is the packet
// body, and logged is the exact copy that MaskSecretsForLog must return.
struct MaskCase {
    const char* name;
    uint16_t bexType;
    uint16_t bexSub;
    TBytes body;
    TBytes logged;
};

// Secret values of any length, whether empty or holding a NUL, become the three octets "***". A
// digest, an overlong non-secret element and a partial trailing head pass through unchanged. A
// password whose announced length runs past the body ends the copy right after its head.
TEST(LogMask, MasksPasswordsOnly) {
    const MaskCase cases[] = {
        {"plain login", BEX_COM, BEX_COM_LOGIN, MakeTLD(1, "alice") + MakeTLD(3, "c2VjcmV0IHBhc3M="),
         MakeTLD(1, "alice") + MakeTLD(3, "***")},
        {"digest login keeps its digest", BEX_COM, BEX_COM_LOGIN, MakeTLD(1, "alice") + MakeTLD(2, TBytes(16, '\x5A')),
         MakeTLD(1, "alice") + MakeTLD(2, TBytes(16, '\x5A'))},
        {"registration", BEX_COM, BEX_COM_REG_REQ,
         MakeTLD(1, "newbie") + MakeTLD(2, "hunter2") + MakeTLD(3, "a@b.example") + MakeTLD(4, "key"),
         MakeTLD(1, "newbie") + MakeTLD(2, "***") + MakeTLD(3, "a@b.example") + MakeTLD(4, "key")},
        {"secure update, both passwords", BEX_UD, BEX_UD_SECURE_UPD,
         MakeTLD(1, "alice") + MakeTLD(2, "old") + MakeTLD(3, "m@x.example") + MakeTLD(4, "a much longer new one"),
         MakeTLD(1, "alice") + MakeTLD(2, "***") + MakeTLD(3, "m@x.example") + MakeTLD(4, "***")},
        {"secure update, empty current password", BEX_UD, BEX_UD_SECURE_UPD,
         MakeTLD(1, "alice") + MakeTLD(2, "") + MakeTLD(4, "new"),
         MakeTLD(1, "alice") + MakeTLD(2, "***") + MakeTLD(4, "***")},
        {"transport settings", BEX_TP, BEX_TP_SETTINGS,
         MakeTLD(1, PackDWord(7)) + MakeTLD(2, TBytes("p\0w", 3)) + MakeTLD(3, "gw.example") +
             MakeTLD(4, PackDWord(5222)),
         MakeTLD(1, PackDWord(7)) + MakeTLD(2, "***") + MakeTLD(3, "gw.example") + MakeTLD(4, PackDWord(5222))},
        {"message without secrets", BEX_IM, BEX_IM_MSG_OUT,
         MakeTLD(1, "bob") + MakeTLD(2, PackDWord(1)) + MakeTLD(3, "hello"),
         MakeTLD(1, "bob") + MakeTLD(2, PackDWord(1)) + MakeTLD(3, "hello")},
        {"truncated password ends the copy at its head", BEX_COM, BEX_COM_LOGIN,
         MakeTLD(1, "alice") + Head(3, 20) + "c2Vj", MakeTLD(1, "alice") + Head(3, 20)},
        {"overlong element without secrets is kept", BEX_COM, BEX_COM_LOGIN, MakeTLD(1, "alice") + Head(1, 50) + "abc",
         MakeTLD(1, "alice") + Head(1, 50) + "abc"},
        {"partial trailing head is kept", BEX_UD, BEX_UD_SECURE_UPD, MakeTLD(2, "pw") + TBytes("\0\0\0\x02\0", 5),
         MakeTLD(2, "***") + TBytes("\0\0\0\x02\0", 5)},
        {"empty body", BEX_COM, BEX_COM_LOGIN, "", ""},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MaskSecretsForLog(c.bexType, c.bexSub, c.body), c.logged);
    }
}

// Every element the table marks secret is masked in its own body, and the
// other elements of that body are not.
TEST(LogMask, EverySecretOfTheTableIsMasked) {
    // Every family and subtype the table defines is tried, one element at a time. The filler
    // element 0x7777 placed ahead of it checks that masking leaves the preceding element intact.
    size_t masked = 0;
    for (uint16_t type = 1; type <= BEX_FAMILY_COUNT; ++type) {
        for (uint16_t sub = 1; sub <= BexSubMax(type); ++sub) {
            for (const TElement& e : ElementsOf(type, sub)) {
                SCOPED_TRACE(e.Constant);
                const TBytes body = MakeTLD(0x7777, "x") + MakeTLD(e.Number, "value");
                const TBytes logged = MaskSecretsForLog(type, sub, body);
                EXPECT_EQ(logged, e.Secret ? MakeTLD(0x7777, "x") + MakeTLD(e.Number, "***") : body);
                masked += e.Secret ? 1 : 0;
            }
        }
    }
    // The five secret elements are the ones exercised above: the login password, the registration
    // password, both secure-update passwords and the transport password.
    EXPECT_EQ(masked, 5u);
}

// PacketForLog must recompute DataLen for the masked body. The 25-octet password element (33
// octets with its head) shrinks to 11, so DataLen drops from 45 to 23. The other header fields
// hold distinct values, so a field that is lost or moved in the packed copy would show up.
TEST(LogMask, PacketForLogFixesTheBodyLength) {
    TKavroHeader h;
    h.KavroID = 0x23;
    h.Seq = 0x01020304;
    h.BexType = BEX_TP;
    h.BexSub = BEX_TP_SETTINGS;
    h.ReqID = 0x0A0B0C0D;
    h.Data = MakeTLD(1, PackDWord(9)) + MakeTLD(2, "a-long-transport-password");
    h.DataLen = static_cast<uint32_t>(h.Data.size());

    TKavroHeader expected = h;
    expected.Data = MakeTLD(1, PackDWord(9)) + MakeTLD(2, "***");
    expected.DataLen = static_cast<uint32_t>(expected.Data.size());
    EXPECT_EQ(PacketForLog(h), PackPacket(expected));
}

// Sequence numbers print as 0x followed by eight upper-case hex digits. The family and subtype
// print as a parenthesised pair of zero-padded, four-digit, upper-case hex values.
TEST(LogColumns, SeqAndBexTexts) {
    EXPECT_EQ(LogSeqText(0), u"0x00000000");
    EXPECT_EQ(LogSeqText(0xDEADBEEF), u"0xDEADBEEF");
    EXPECT_EQ(LogBexText(BEX_COM, BEX_COM_LOGIN), u"( 0x0001, 0x0003 )");
    EXPECT_EQ(LogBexText(0xABCD, 0xFFFF), u"( 0xABCD, 0xFFFF )");
}

}  // namespace
}  // namespace kavro
