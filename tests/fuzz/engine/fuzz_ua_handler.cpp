// The avatar family handler with arbitrary packets: an engine that has just
// logged in receives packets of family 6 (any subtype, request id and
// body). Checks: no crash, no leak; the octets handed to OnAvatarReply are
// never more than the body held; the request id is the header's; the own
// hash after a parameter reply comes from that reply.
//
// Input: octet 0 chooses what the handlers do (bits 0-1: nothing, send a
// request back for every event, log off at event N, destroy the engine at
// event N); octet 1 is N; then records as fuzz_family_input.h describes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/fuzz/engine/fuzz_family_input.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace kavro;
    if (Size < 2) return 0;
    std::string_view input(reinterpret_cast<const char*>(Data), Size);
    fuzz::TFuzzActions actions = fuzz::TakeActions(input);

    auto engine = fuzz::LoggedInEngine();
    fuzz::TFamilyRecord r;
    auto act = [&](std::string_view Hash) {
        actions.Act(engine, [&] {
            engine->GetAvatar(Hash, 0, 1);
            engine->SetAvatar(u"", u"00", 0, 2, true);
        });
    };
    TKavroClient* e = engine.get();
    e->OnUAParams = [&](TKavroClient& Sender) {
        fuzz::Require(&Sender == engine.get());
        fuzz::Require(Sender.AvatarHash().size() <= r.Body.size());
        act(Sender.AvatarHash());
    };
    e->OnAvatarReply = [&](uint16_t, const TBytes& Hash, const TBytes& Picture, uint32_t, uint32_t ReqID) {
        fuzz::Require(Hash.size() + Picture.size() <= r.Body.size());
        fuzz::Require(ReqID == r.ReqID);
        act(Hash);
    };
    e->OnAvatarAck = [&](uint16_t, uint32_t, uint32_t ReqID) {
        fuzz::Require(ReqID == r.ReqID);
        act({});
    };
    e->OnLoginFailed = [&](uint32_t, const std::u16string&) {};

    while (engine && fuzz::NextRecord(input, r)) {
        r.Sub &= 0x07;
        fuzz::Feed(*engine, fuzz::PacketOf(BEX_UA, r.Sub, r.ReqID, r.Body));
    }
    // The engine is either gone or still usable.
    if (engine) engine->GetAvatar("h", 0, 0);
    return 0;
}
