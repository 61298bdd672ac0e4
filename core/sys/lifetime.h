// TLifetime and TLifeWatch: "is the object still there?" for code that
// raises events whose handlers may destroy the object that raised them.
//
// An object holds one TLifetime. Before raising an event (or posting work
// that runs later) it takes a TLifeWatch; after the handler returns it
// checks the watch once and touches nothing of itself when Ended() says
// the object is gone. A watch is a weak reference: it may outlive the
// object, be copied into posted tasks, and is checked in O(1).
//
// Renew() ends every watch taken so far while the object lives on: work
// posted for an earlier connection then sees that connection as ended.
// One thread owns the object and its watches.
#pragma once

#include <memory>

namespace kavro::sys {

class TLifeWatch {
public:
    TLifeWatch() = default;
    // True once the watched object was destroyed (or renewed or ended).
    bool Ended() const { return token_.expired(); }

private:
    friend class TLifetime;
    explicit TLifeWatch(const std::shared_ptr<const char>& Token) : token_(Token) {}
    std::weak_ptr<const char> token_;
};

class TLifetime {
public:
    TLifetime() : token_(std::make_shared<const char>('\0')) {}
    // Copies and moves would share or steal the owner's identity.
    TLifetime(const TLifetime&) = delete;
    TLifetime& operator=(const TLifetime&) = delete;

    TLifeWatch Watch() const { return TLifeWatch(token_); }
    // Ends every watch now, for a destructor that must look gone to the
    // events its own clean-up raises. Watches taken afterwards are ended too.
    void End() { token_.reset(); }
    // Ends every watch taken so far; later watches see the object alive.
    void Renew() { token_ = std::make_shared<const char>('\0'); }

private:
    std::shared_ptr<const char> token_;
};

}  // namespace kavro::sys
