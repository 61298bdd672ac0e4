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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 2) return 0;
    std::string_view input(reinterpret_cast<const char*>(Data), Size);
    kavro::fuzz::TFuzzActions actions = kavro::fuzz::TakeActions(input);
    size_t largestBody = 0;
    const std::vector<std::string> packets = kavro::fuzz::CutPackets(input, kavro::BEX_TP, largestBody);

    auto engine = kavro::fuzz::LoggedInEngine();
    auto act = [&](uint32_t TranspID) {
        actions.Act(engine, [&] {
            engine->SendTranspManage(TranspID, 1, 0, 0, u"", false);
            // Entries handed out stay readable through the handler.
            int32_t i = 0;
            kavro::TTranspItem* item = nullptr;
            while (engine->KavroTP.EnumTranspItems(i, item)) Require(item->UUID.size() <= 16);
            (void)engine->TranspCountSupport(static_cast<uint8_t>(TranspID));
        });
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

    kavro::fuzz::FeedPackets(engine, packets, actions.PerPacket);
    if (engine) engine->SendTranspManage(1, 2, 0, 0, u"x", true);
    return 0;
}
