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

enum TMode : uint8_t { MODE_NONE = 0, MODE_SEND = 1, MODE_LOGOFF = 2, MODE_DESTROY = 3 };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 2) return 0;
    const auto mode = static_cast<TMode>(Data[0] & 3);
    const bool perPacket = (Data[0] & 4) != 0;
    const int actAt = Data[1];
    std::string_view input(reinterpret_cast<const char*>(Data + 2), Size - 2);

    // Cut the input into packets; the largest body bounds what any record
    // handed to a handler may hold.
    std::vector<std::string> packets;
    size_t largestBody = 0;
    while (input.size() >= 3) {
        const uint16_t sub = static_cast<uint8_t>(input[0]);
        const size_t len = (static_cast<size_t>(static_cast<uint8_t>(input[1])) << 8) | static_cast<uint8_t>(input[2]);
        input.remove_prefix(3);
        const std::string_view body = input.substr(0, len);
        input.remove_prefix(body.size());
        largestBody = std::max(largestBody, body.size());
        packets.push_back(kavro::fuzz::PacketOf(kavro::BEX_IM, sub, 0, body));
    }

    auto engine = kavro::fuzz::LoggedInEngine();
    int events = 0;
    // What every event does after its record was checked.
    auto act = [&](const std::u16string& Account, uint32_t UniqID, uint32_t TranspID) {
        ++events;
        if (mode == MODE_SEND) {
            engine->SendIM_Report(Account, UniqID, TranspID);
        } else if (events == actAt) {
            if (mode == MODE_LOGOFF)
                engine->Logoff();
            else if (mode == MODE_DESTROY)
                engine.reset();
        }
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

    auto feed = [&](std::string_view Octets) {
        if (engine) kavro::fuzz::Feed(*engine, Octets);
    };
    if (perPacket) {
        for (const std::string& p : packets) feed(p);
    } else {
        std::string all;
        for (const std::string& p : packets) all += p;
        feed(all);
    }
    // The engine is either gone or still usable.
    if (engine) engine->SendIM(u"bob", "hi", 1, 0, false);
    return 0;
}
