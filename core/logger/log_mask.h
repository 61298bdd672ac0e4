// The logged copy of a packet: the packet with every password masked.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/wire/u_im_types.h"
#include "core/wire/u_kavro_const.h"

namespace kavro {

// The value shown instead of a password.
inline constexpr std::string_view kLogMaskedValue = "***";

// Body of a packet of family BexType and subtype BexSub with the value of
// every TLD that carries a password (marked secret in the element table,
// IsSecretTLD) replaced by
// kLogMaskedValue and that TLD's length set to match; every other octet is
// copied as it is. A malformed body is copied as it is, except that when a
// password TLD's head announces more octets than remain, the copy ends
// after that head, so no part of the value is shown.
TBytes MaskSecretsForLog(uint16_t BexType, uint16_t BexSub, std::string_view Body);

// The whole packet (header and body, as PackPacket builds it) to hand to
// the logger: the body masked as above and DataLen set to the masked body's
// length; the other header fields unchanged.
TBytes PacketForLog(const TKavroHeader& Header);

}  // namespace kavro
