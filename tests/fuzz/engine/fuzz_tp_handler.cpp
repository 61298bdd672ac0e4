// The transports handler with arbitrary bodies, through the engine's whole
// receive path, with handlers that call back into the engine.
//
// Input: octet 0 chooses what the handlers do (bits 0-1: nothing, send a
// management packet and query the catalogue for every event, log off at
// event N, destroy the engine at event N; bit 2: hand each packet over in a
// read of its own instead of all in one read); octet 1 is N. Then records
// of one octet subtype, two octets body length (big-endian) and the body,
// each wrapped into a TP packet.
#include <algorithm>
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

    std::vector<std::string> packets;
    size_t largestBody = 0;
    while (input.size() >= 3) {
        const uint16_t sub = static_cast<uint8_t>(input[0]);
        const size_t len = (static_cast<size_t>(static_cast<uint8_t>(input[1])) << 8) | static_cast<uint8_t>(input[2]);
        input.remove_prefix(3);
        const std::string_view body = input.substr(0, len);
        input.remove_prefix(body.size());
        largestBody = std::max(largestBody, body.size());
        packets.push_back(kavro::fuzz::PacketOf(kavro::BEX_TP, sub, 0, body));
    }

    auto engine = kavro::fuzz::LoggedInEngine();
    int events = 0;
    auto act = [&](uint32_t TranspID) {
        ++events;
        if (mode == MODE_SEND) {
            engine->SendTranspManage(TranspID, 1, 0, 0, u"", false);
            // Entries handed out stay readable through the handler.
            int32_t i = 0;
            kavro::TTranspItem* item = nullptr;
            while (engine->KavroTP.EnumTranspItems(i, item)) Require(item->UUID.size() <= 16);
            (void)engine->TranspCountSupport(static_cast<uint8_t>(TranspID));
        } else if (events == actAt) {
            if (mode == MODE_LOGOFF)
                engine->Logoff();
            else if (mode == MODE_DESTROY)
                engine.reset();
        }
    };
    engine->OnTpParams = [&](kavro::TKavroClient& e) {
        Require(static_cast<size_t>(e.KavroTP.GetTransportItemsCount()) <= largestBody / 20 + 1);
        act(0);
    };
    engine->OnTpItemReady = [&](uint32_t t, const kavro::TTranspOptions& o) {
        Require(t != 0);
        Require(o.OptionsArray.size() <= largestBody);
        act(t);
    };
    engine->OnTpUpdReply = [&](uint16_t, uint32_t t) { act(t); };
    engine->OnTpStateChanged = [&](uint16_t, uint32_t t) { act(t); };
    engine->OnTpShowNotif = [&](uint32_t t, const kavro::TShowNotifInfo& n) {
        Require(n.TitleText.size() <= largestBody && n.ContentText.size() <= largestBody);
        act(t);
    };
    engine->OnTpAvatarHash = [&](uint32_t t, const kavro::TBytes& h) {
        Require(h.size() <= largestBody);
        act(t);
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
    if (engine) engine->SendTranspManage(1, 2, 0, 0, u"x", true);
    return 0;
}
