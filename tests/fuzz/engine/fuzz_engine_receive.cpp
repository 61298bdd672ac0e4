// The engine's receive path with arbitrary octets in arbitrary pieces: an
// engine that has just logged in (no network: its socket is closed, so
// whatever it sends is refused) is handed the input as received data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    // First octet: the size of the pieces the input arrives in (1..256).
    const size_t piece = static_cast<size_t>(Data[0]) + 1;
    const std::string_view input(reinterpret_cast<const char*>(Data + 1), Size - 1);

    kavro::TKavroClient engine;
    engine.SetMaxPacketBody(1 << 20);
    int events = 0;
    engine.OnLoginFailed = [&](uint32_t, const std::u16string&) { ++events; };
    engine.OnServerBye = [&](uint32_t, const std::u16string&) { ++events; };
    engine.OnLogin = [&](kavro::TKavroClient&) { ++events; };

    // A login reply announcing every family puts the engine in state 2.
    kavro::TKavroHeader reply;
    reply.KavroID = kavro::KAVRO_ID;
    reply.BexType = kavro::BEX_COM;
    reply.BexSub = kavro::BEX_COM_LOGIN_REPLY;
    std::string families;
    for (uint16_t t = 1; t <= 8; ++t) families += kavro::PackWord(t) + kavro::PackWord(30);
    reply.Data = kavro::MakeTLD(2, families);
    reply.DataLen = static_cast<uint32_t>(reply.Data.size());
    const std::string login = kavro::PackPacket(reply);

    auto feed = engine.Socket.OnNetDataAvailable;
    feed(engine.Socket, login);
    for (size_t at = 0; at < input.size(); at += piece) feed(engine.Socket, input.substr(at, piece));
    return 0;
}
