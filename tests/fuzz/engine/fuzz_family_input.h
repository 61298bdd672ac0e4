// Shared by the family handler fuzz targets: an engine that has just logged
// in (no network: its socket is closed, so whatever it sends is refused and
// reported as a failed connection), and the cutting of fuzz input into
// packets of one family.
//
// Input layout: one octet of options for the target, then records of
//   [sub: 1][request id: 1][length: 2, big-endian][body: length]
// each of which becomes one packet of the family; a record cut short by the
// end of the input keeps the octets that are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"

namespace kavro::fuzz {

// One packet taken from the front of Input.
struct TFamilyRecord {
    uint16_t Sub = 0;
    uint32_t ReqID = 0;
    std::string_view Body;
};

inline bool NextRecord(std::string_view& Input, TFamilyRecord& Out) {
    if (Input.size() < 4) return false;
    Out.Sub = static_cast<uint8_t>(Input[0]);
    Out.ReqID = static_cast<uint8_t>(Input[1]);
    const size_t len = (static_cast<size_t>(static_cast<uint8_t>(Input[2])) << 8) | static_cast<uint8_t>(Input[3]);
    Input.remove_prefix(4);
    Out.Body = Input.substr(0, len);
    Input.remove_prefix(Out.Body.size());
    return true;
}

// The octets of one packet as the server sends it.
inline std::string PacketOf(uint16_t BexType, uint16_t BexSub, uint32_t ReqID, std::string_view Body) {
    TKavroHeader h;
    h.KavroID = KAVRO_ID;
    h.BexType = BexType;
    h.BexSub = BexSub;
    h.ReqID = ReqID;
    h.Data.assign(Body);
    h.DataLen = static_cast<uint32_t>(h.Data.size());
    return PackPacket(h);
}

// Hands Octets to the engine as received data.
inline void Feed(TKavroClient& Engine, std::string_view Octets) {
    auto feed = Engine.Socket.OnNetDataAvailable;
    feed(Engine.Socket, Octets);
}

// Logs Engine in: a login reply announcing every family (30 subtypes each)
// and presence version 1.5.
inline void LogInWithoutNetwork(TKavroClient& Engine) {
    Engine.SetMaxPacketBody(1 << 20);
    std::string families;
    for (uint16_t t = 1; t <= 8; ++t) families += PackWord(t) + PackWord(30);
    const std::string versions = PackWord(BEX_PRES) + PackWord(1) + PackWord(1) + PackWord(5);
    Feed(Engine, PacketOf(BEX_COM, BEX_COM_LOGIN_REPLY, 0, MakeTLD(2, families) + MakeTLD(8, versions)));
}

}  // namespace kavro::fuzz
