// Building packets in tests, fuzz targets and benchmarks: one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_const.h"

namespace kavro::test {

// A packet record with marker 0x23 and DataLen set to the body's length.
inline TKavroHeader Packet(uint16_t BexType, uint16_t BexSub, uint32_t ReqID, std::string_view Body, uint32_t Seq = 0) {
    TKavroHeader h;
    h.KavroID = KAVRO_ID;
    h.Seq = Seq;
    h.BexType = BexType;
    h.BexSub = BexSub;
    h.ReqID = ReqID;
    h.Data.assign(Body);
    h.DataLen = static_cast<uint32_t>(h.Data.size());
    return h;
}

// The same packet's octets on the wire.
inline std::string RawPacket(uint16_t BexType, uint16_t BexSub, uint32_t ReqID, std::string_view Body,
                             uint32_t Seq = 0) {
    return PackPacket(Packet(BexType, BexSub, ReqID, Body, Seq));
}

// Cuts a stream of complete packets from the front of Stream into Out;
// false when Stream does not start with a complete packet.
inline bool TakePacket(std::string& Stream, TKavroHeader& Out) {
    if (!ParseHeader(Stream, Out)) return false;
    Stream.erase(0, KAVRO_HEADER_LEN + Out.Data.size());
    return true;
}

}  // namespace kavro::test
