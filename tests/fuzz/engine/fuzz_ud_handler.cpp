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
        packets.push_back(kavro::fuzz::PacketOf(kavro::BEX_UD, sub, 0, body));
    }

    auto engine = kavro::fuzz::LoggedInEngine();
    int events = 0;
    auto act = [&](const kavro::TKavroUser* User) {
        ++events;
        if (mode == MODE_SEND) {
            kavro::TKavroUser u = User ? *User : engine->KavroUser();
            u.City += u"x";
            engine->UpdateDetails(u, 1, u.TranspID);
            kavro::TSearchRequest s;
            s.NickName = u.NickName;
            s.OnlineOnly = true;
            engine->SearchRequest(s, 0);
            engine->UpdateSecure(u"old", u"", u"new");
        } else if (events == actAt) {
            if (mode == MODE_LOGOFF)
                engine->Logoff();
            else if (mode == MODE_DESTROY)
                engine.reset();
        }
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
    if (engine) {
        kavro::TKavroUser u = engine->KavroUser();
        u.About += u"!";
        engine->UpdateDetails(u, 2, 0);
    }
    return 0;
}
