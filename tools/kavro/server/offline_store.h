// Messages kept for an account while it is offline: instant messages and
// authorization messages, each kind in a bounded queue of its own.
//
// Delivery is two-step, as the client drives it: Deliver hands out what is
// stored and remembers how many went out; Confirm (the client's delete
// request) removes exactly those, so that messages stored after the
// delivery survive.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "core/wire/u_im_types.h"

namespace kavro::server {

struct TStoredMsg {
    uint16_t BexType = 0;
    uint16_t BexSub = 0;
    TBytes Body;       // the body as it would go to an online account
    int64_t Date = 0;  // when it was sent, Unix seconds (UTC)
};

class TOfflineQueue {
public:
    TOfflineQueue(uint32_t MaxCount, size_t MaxBytes) : maxCount_(MaxCount), maxBytes_(MaxBytes) {}

    // Stores a message; false (and nothing stored) when the queue is full.
    bool Push(TStoredMsg Msg);
    size_t Count() const { return msgs_.size(); }
    // Everything stored, in arrival order; marks it as handed out.
    const std::deque<TStoredMsg>& Deliver() {
        delivered_ = msgs_.size();
        return msgs_;
    }
    // Removes what the last Deliver handed out.
    void Confirm();

private:
    uint32_t maxCount_;
    size_t maxBytes_;
    size_t bytes_ = 0;
    size_t delivered_ = 0;
    std::deque<TStoredMsg> msgs_;
};

}  // namespace kavro::server
