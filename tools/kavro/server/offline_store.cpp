/*
 * Pushes charge each body's size to the queue and to the shared server budget; Confirm gives that
 * size back as it removes the delivered messages from the front.
 */
#include "tools/kavro/server/offline_store.h"

namespace kavro::server {

bool TOfflineQueue::Push(TStoredMsg Msg) {
    const size_t size = Msg.Body.size();
    if (msgs_.size() >= maxCount_ || bytes_ + size > maxBytes_) return false;
    if (budget_.UsedBytes + size > budget_.MaxBytes) return false;
    bytes_ += size;
    budget_.UsedBytes += size;
    msgs_.push_back(std::move(Msg));
    return true;
}

void TOfflineQueue::Confirm() {
    // Stops early if fewer messages remain than were delivered.
    for (; delivered_ > 0 && !msgs_.empty(); --delivered_) {
        bytes_ -= msgs_.front().Body.size();
        budget_.UsedBytes -= msgs_.front().Body.size();
        msgs_.pop_front();
    }
    delivered_ = 0;
}

}  // namespace kavro::server
