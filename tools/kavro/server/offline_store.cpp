#include "tools/kavro/server/offline_store.h"

namespace kavro::server {

bool TOfflineQueue::Push(TStoredMsg Msg) {
    if (msgs_.size() >= maxCount_ || bytes_ + Msg.Body.size() > maxBytes_) return false;
    bytes_ += Msg.Body.size();
    msgs_.push_back(std::move(Msg));
    return true;
}

void TOfflineQueue::Confirm() {
    for (; delivered_ > 0 && !msgs_.empty(); --delivered_) {
        bytes_ -= msgs_.front().Body.size();
        msgs_.pop_front();
    }
    delivered_ = 0;
}

}  // namespace kavro::server
