// Basic value types of the protocol core and the records shared by several
// protocol families.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavro {

// A length-counted string of octets; may hold zero octets. Packet bodies,
// raw fields, keys and digests are byte strings.
using TBytes = std::string;

// A date-time as a day count from 1899-12-30 00:00 (1970-01-01 is 25569.0);
// 0 means "no date".
using TDateTime = double;

// One option of a transport account (an entry of a transport options block).
struct TTranspOption {
    uint16_t OptID = 0;
    uint8_t OptType = 0;
    uint32_t OptFlags = 0;
    std::u16string OptName;
    std::u16string OptValue;

    friend bool operator==(const TTranspOption&, const TTranspOption&) = default;
};

using TTranspOptionsArray = std::vector<TTranspOption>;

// The options of a transport account as carried by a transport options block.
struct TTranspOptions {
    uint16_t SettingsFlags = 0;
    TTranspOptionsArray OptionsArray;

    friend bool operator==(const TTranspOptions&, const TTranspOptions&) = default;
};

}  // namespace kavro
