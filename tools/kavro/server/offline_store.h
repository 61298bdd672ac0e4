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

// What all offline queues of a server may hold together, so that accounts
// made for the purpose cannot fill the server's memory between them.
struct TOfflineBudget {
    size_t MaxBytes = 0;
    size_t UsedBytes = 0;
};

class TOfflineQueue {
public:
    TOfflineQueue(uint32_t MaxCount, size_t MaxBytes, TOfflineBudget& Budget)
        : maxCount_(MaxCount), maxBytes_(MaxBytes), budget_(Budget) {}
    // Gives what it holds back to the budget.
    ~TOfflineQueue() { budget_.UsedBytes -= bytes_; }
    TOfflineQueue(const TOfflineQueue&) = delete;
    TOfflineQueue& operator=(const TOfflineQueue&) = delete;

    // Stores a message; false (and nothing stored) when the queue or the
    // server's budget is full.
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
    TOfflineBudget& budget_;
    size_t bytes_ = 0;
    size_t delivered_ = 0;
    std::deque<TStoredMsg> msgs_;
};

}  // namespace kavro::server
