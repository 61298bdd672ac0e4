#include "core/engine/packet_buffer.h"

namespace kavro {
namespace {
// An empty buffer keeps at most this much memory, so that an idle
// connection holds no large buffer after a burst of traffic.
constexpr size_t kIdleCapacity = 4096;
}  // namespace

void TPacketBuffer::Append(std::string_view Data) {
    if (Data.empty()) return;
    if (pins_ > 0 && (off_ > 0 || Data.size() > buf_.capacity() - buf_.size())) {
        // Erasing or growing would move octets that taken views point to:
        // the rest goes to a new buffer and the old one waits for Unpin.
        std::string fresh;
        fresh.reserve(Pending() + Data.size());
        fresh.append(buf_, off_);
        fresh.append(Data);
        if (!retired_) retired_ = std::make_unique<std::vector<std::string>>();
        retired_->push_back(std::move(buf_));
        buf_ = std::move(fresh);
        off_ = 0;
        return;
    }
    if (off_ > 0) {
        // Only the incomplete tail remains in front: move it down once.
        buf_.erase(0, off_);
        off_ = 0;
    }
    buf_.append(Data);
}

bool TPacketBuffer::Next(TKavroPacketView& Out) {
    const std::string_view rest = std::string_view(buf_).substr(off_);
    if (rest.size() >= KAVRO_HEADER_LEN) {
        std::string_view h = rest.substr(13);
        if (ReadDWord(h, 4) > maxBody_) return false;
    }
    if (!ParseHeader(rest, Out)) return false;
    off_ += KAVRO_HEADER_LEN + Out.DataLen;
    return true;
}

bool TPacketBuffer::Oversized() const { return AnnouncedBody() != 0; }

uint32_t TPacketBuffer::AnnouncedBody() const {
    const std::string_view rest = std::string_view(buf_).substr(off_);
    if (rest.size() < KAVRO_HEADER_LEN) return 0;
    std::string_view h = rest.substr(13);
    const uint32_t len = ReadDWord(h, 4);
    return len > maxBody_ ? len : 0;
}

void TPacketBuffer::Clear() { off_ = buf_.size(); }

void TPacketBuffer::Unpin() {
    if (pins_ > 0 && --pins_ == 0) retired_.reset();
}

void TPacketBuffer::Trim() {
    if (pins_ > 0 || Pending() != 0) return;
    if (buf_.capacity() > kIdleCapacity) {
        std::string().swap(buf_);
    } else {
        buf_.clear();
    }
    off_ = 0;
}

}  // namespace kavro
