// Numbers shared by every protocol family and the in-memory packet record.
#pragma once

#include <cstdint>

#include "core/wire/u_im_types.h"

namespace kavro {

// First octet of every packet the library sends. Not checked on receipt.
inline constexpr uint8_t KAVRO_ID = 0x23;
// Fixed size of the packet header.
inline constexpr uint32_t KAVRO_HEADER_LEN = 17;
// Port used when a server redirect names a host but no port.
inline constexpr uint16_t KAVRO_DEFAULT_PORT = 7023;
// Maximum body length assumed when the login reply does not announce one.
inline constexpr uint32_t KAVRO_DEFAULT_MAX_BEX_LEN = 0x20000;
// Body element (dword) naming the transport through which an account is
// reached; absent or 0 means the Kavro network itself.
inline constexpr uint32_t TLD_TRANSP_ID = 0x1001;
// Client protocol version (the engine's MicroKavro) that both library
// deliverables announce; a new engine starts at 0. A server may demand a
// higher minimum in its hello reply.
inline constexpr uint32_t KAVRO_CLIENT_PROTO_VERSION = 1003;
// Subtypes shared by families 2 to 8: the parameters request (empty body,
// request id 0) and the server's reply with that family's limits.
inline constexpr uint16_t BEX_PARAMS_REQ = 0x0001;
inline constexpr uint16_t BEX_PARAMS_REPLY = 0x0002;

// One packet in memory: the 17-octet header fields in wire order, then the
// body. `DataLen` is written to the wire as it stands; senders set it to the
// length of `Data`.
struct TKavroHeader {
    uint8_t KavroID = 0;
    uint32_t Seq = 0;
    uint16_t BexType = 0;
    uint16_t BexSub = 0;
    uint32_t ReqID = 0;
    uint32_t DataLen = 0;
    TBytes Data;

    friend bool operator==(const TKavroHeader&, const TKavroHeader&) = default;
};

}  // namespace kavro
