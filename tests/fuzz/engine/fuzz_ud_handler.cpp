// The user-directory handler with arbitrary bodies, through the engine's
// whole receive path, with handlers that call back into the engine.
//
// Input: octet 0 chooses what the handlers do (bits 0-1: nothing, send an
// update of the received details, a search and a secure update for every
// event, log off at event N, destroy the engine at event N; bit 2: hand
// each packet over in a read of its own instead of all in one read); octet
// 1 is N. Then records of one octet subtype, two octets body length
// (big-endian) and the body, each wrapped into a UD packet.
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
    const std::vector<std::string> packets = kavro::fuzz::CutPackets(input, kavro::BEX_UD, largestBody);

    auto engine = kavro::fuzz::LoggedInEngine();
    auto act = [&](const kavro::TKavroUser* User) {
        actions.Act(engine, [&] {
            kavro::TKavroUser u = User ? *User : engine->KavroUser();
            u.City += u"x";
            engine->UpdateDetails(u, 1, u.TranspID);
            kavro::TSearchRequest s;
            s.NickName = u.NickName;
            s.OnlineOnly = true;
            engine->SearchRequest(s, 0);
            engine->UpdateSecure(u"old", u"", u"new");
        });
    };
    engine->OnUDParams = [&](kavro::TKavroClient& e) {
        Require(e.KavroInfo.KavroParams.BEX_UD_PARAMS.SecEmailPassURL.size() <= largestBody);
        act(nullptr);
    };
    engine->OnDetailsRcvd = [&](uint32_t, uint16_t, const kavro::TKavroUser& u) {
        Require(u.Account.size() <= largestBody && u.About.size() <= largestBody);
        Require(std::isfinite(u.Birthday));
        // Fields this library never fills stay empty.
        Require(u.Password.empty() && u.RegDate == 0 && u.LastIP.empty() && u.AvatarHash.empty());
        act(&u);
    };
    engine->OnDetailsUpd = [&](uint16_t, uint32_t, uint32_t) { act(nullptr); };
    engine->OnSearchReply = [&](uint16_t, const kavro::TSearchReply& s, uint32_t, uint32_t) {
        Require(s.AccountName.size() <= largestBody);
        act(nullptr);
    };
    engine->OnSecureUpd = [&](uint16_t) { act(nullptr); };
    engine->OnLoginFailed = [&](uint32_t, const std::u16string&) {};

    kavro::fuzz::FeedPackets(engine, packets, actions.PerPacket);
    if (engine) {
        kavro::TKavroUser u = engine->KavroUser();
        u.About += u"!";
        engine->UpdateDetails(u, 2, 0);
    }
    return 0;
}
