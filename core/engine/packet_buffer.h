// The engine's receive buffer: octets from the connection go in, complete
// packets come out in order.
//
// It keeps a read offset instead of erasing from the front, so a buffer
// holding many packets is cut in one linear pass, and it compacts only when
// new octets arrive (moving at most the one incomplete packet left at the
// end). Delivery does not depend on how the octets were split: one octet at
// a time gives the same packets as one large read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/u_im_utils.h"

namespace kavro {

class TPacketBuffer {
public:
    // Largest body accepted by default: 16 MiB.
    static constexpr uint32_t kDefaultMaxBody = 16u * 1024 * 1024;

    // Appends received octets.
    void Append(std::string_view Data);

    // Takes the next complete packet from the front. Its Data is a view into
    // the buffer, valid until the next Append unless pinned (Clear keeps the
    // memory, so a handler that clears the buffer while a packet is being
    // dispatched leaves that packet intact). Returns false when the front packet is
    // incomplete or oversized.
    bool Next(TKavroPacketView& Out);

    // True when the header at the front announces a body larger than
    // MaxBody: such a packet is never taken, and the connection should end.
    bool Oversized() const;
    // The body length the oversized header announces (0 otherwise).
    uint32_t AnnouncedBody() const;

    uint32_t MaxBody() const { return maxBody_; }
    void SetMaxBody(uint32_t Value) { maxBody_ = Value; }

    // Forgets every octet not yet taken (the memory stays until Trim or
    // Append, so views of packets already taken stay valid).
    void Clear();
    // When nothing is pending, gives back a large allocation so that an
    // idle connection holds no big buffer. Views of taken packets become
    // invalid: call it after a dispatch pass.
    void Trim();
    // While pinned (calls nest), views of packets already taken stay valid
    // even across Append: a buffer that would move is set aside whole and
    // freed at the last Unpin, so a pass can hand out views instead of
    // copies although a handler may cause more octets to arrive. Trim does
    // nothing while pinned.
    void Pin() { ++pins_; }
    void Unpin();
    // Octets received and not yet taken as packets.
    size_t Pending() const { return buf_.size() - off_; }
    // Memory held (for tests and measurements).
    size_t Capacity() const { return buf_.capacity(); }

private:
    std::string buf_;
    size_t off_ = 0;  // start of the first octet not yet taken
    uint32_t maxBody_ = kDefaultMaxBody;
    uint32_t pins_ = 0;
    std::unique_ptr<std::vector<std::string>> retired_;  // only while pinned
};

}  // namespace kavro
