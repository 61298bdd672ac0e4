// The instant-message handler with arbitrary bodies, through the engine's
// whole receive path, with handlers that call back into the engine.
//
// Input: octet 0 chooses what the handlers do (bits 0-1: nothing, send a
// report for every event, log off at event N, destroy the engine at event
// N; bit 2: hand each packet over in a read of its own instead of all in
// one read); octet 1 is N. Then records of one octet subtype, two octets
// body length (big-endian) and the body, each wrapped into an IM packet.
//
// The engine has just logged in over an in-memory connection, so it stays
// logged in while it answers.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/engine/fuzz_family_input.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using kavro::fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 2) return 0;
    std::string_view input(reinterpret_cast<const char*>(Data), Size);
    kavro::fuzz::TFuzzActions actions = kavro::fuzz::TakeActions(input);
    size_t largestBody = 0;
    const std::vector<std::string> packets = kavro::fuzz::CutPackets(input, kavro::BEX_IM, largestBody);

    auto engine = kavro::fuzz::LoggedInEngine();
    // What every event does after its record was checked.
    auto act = [&](const std::u16string& Account, uint32_t UniqID, uint32_t TranspID) {
        actions.Act(engine, [&] { engine->SendIM_Report(Account, UniqID, TranspID); });
    };
    auto checkMsg = [&](const kavro::TKavroMsg& m) {
        Require(m.Data.size() <= largestBody);
        Require(m.EncSesKey.size() <= largestBody);
        Require(m.Account.size() <= largestBody);
        Require(std::isfinite(m.OfflineDT));
        // Only messages of encryption type 1 carry a split-off key.
        Require(m.EncSesKey.empty() || (m.Encrypted && m.EncrypType == 1));
        if (!m.Encrypted) Require(m.EncrypType == 0);
    };
    engine->OnMsgRcvd = [&](const kavro::TKavroMsg& m) {
        checkMsg(m);
        act(m.Account, m.UniqID, m.TranspID);
    };
    engine->OnMsgAck = [&](const kavro::TKavroMsg& m) {
        checkMsg(m);
        // A report carries only these three fields.
        Require(m.MsgType == 0 && m.Data.empty() && !m.AckRequired && !m.Encrypted && !m.OfflineMsg &&
                m.OfflineDT == 0 && !m.SystemMsg && m.SysMsgPos == 0);
        act(m.Account, m.UniqID, m.TranspID);
    };
    engine->OnNotifMsg = [&](const kavro::TKavroNotif& n) {
        Require(n.Account.size() <= largestBody);
        act(n.Account, n.NotifType, n.TranspID);
    };
    engine->OnPubKeyRequest = [&](const kavro::TKavroEncrypt& k) {
        Require(k.EncryptType == 0 && k.PubKey.empty());
        act(k.Account, 0, 0);
    };
    engine->OnPubKeyRcvd = [&](const kavro::TKavroEncrypt& k) {
        Require(k.PubKey.size() <= largestBody);
        act(k.Account, k.EncryptType, 0);
    };
    engine->OnLoginFailed = [&](uint32_t, const std::u16string&) {};

    kavro::fuzz::FeedPackets(engine, packets, actions.PerPacket);
    // The engine is either gone or still usable.
    if (engine) engine->SendIM(u"bob", "hi", 1, 0, false);
    return 0;
}
