// Table of the body elements (TLDs) that the protocol decoder knows by name,
// per family and subtype, so that decoded packets show readable values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavro::tools {

// How the value of a body element is encoded.
enum class TldKind : uint8_t { Byte, Bool, Word, DWord, QWord, DateTime, Text, Raw, Flag, STlds };

// Which side sends a packet: the client, the server, or either (same body both ways).
enum class Dir : uint8_t { Client, Server, Both };

struct TldInfo {
    uint16_t BexType;
    uint16_t BexSub;
    Dir      Direction;
    uint32_t Type;
    TldKind  Kind;
    const char* Name;   // short readable name, e.g. "account", "error code"
};

// Looks up a known element. `fromServer` chooses between direction-specific entries;
// entries marked Both match either. Returns nullptr for unknown elements.
// A Client entry never matches a packet from the server, nor a Server entry one
// from the client.
const TldInfo* FindTld(uint16_t bexType, uint16_t bexSub, bool fromServer, uint32_t type);

// Whole table, for tests and for listing.
const TldInfo* TldCatalog(std::size_t& count);

}  // namespace kavro::tools
