// TMemoryPeer: the far side of a TMemoryTransport, with the calls of the
// scriptable TCP peer (TKavroPeer), so that the same test body drives an
// engine in memory or over loopback TCP.
//
// Everything is synchronous: a packet sent reaches the engine before Send
// returns, and what the engine wrote is there at once. The waiting calls
// still pump the thread's loop (without sleeping while something is
// there), for the engine's timers (the reconnect after a redirect).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "tests/support/memory_transport.h"
#include "tests/support/packets.h"

namespace kavro::test {

class TMemoryPeer {
public:
    static constexpr int kLimitMs = 10000;

    std::shared_ptr<TMemoryLink> Link = std::make_shared<TMemoryLink>();

    // A transport for the engine, bound to this peer.
    std::unique_ptr<TKavroTransport> Transport() { return std::make_unique<TMemoryTransport>(Link); }

    // A nominal port for the engine's settings: the transport ignores it.
    uint16_t Port() const { return 5190; }
    int Connections() const { return Link->Connections(); }
    bool WaitConnected(int LimitMs = kLimitMs) {
        const int before = seenConnections_;
        Pump(LimitMs, [&] { return Link->Connections() > before; });
        seenConnections_ = Link->Connections();
        return seenConnections_ > before;
    }

    bool Expect(TKavroHeader& Out, int LimitMs = kLimitMs) {
        Pump(LimitMs, [&] { return Ready(); });
        if (!Ready()) return false;
        Out = queue_.front();
        queue_.pop_front();
        return true;
    }
    bool ExpectPacket(uint16_t BexType, uint16_t BexSub, TKavroHeader* Out = nullptr, int LimitMs = kLimitMs,
                      std::source_location Where = std::source_location::current()) {
        TKavroHeader h;
        if (!Expect(h, LimitMs)) {
            ADD_FAILURE_AT(Where.file_name(), Where.line())
                << "expected packet (" << BexType << ", " << BexSub << "), got "
                << (Link->State() == TMemoryLink::TState::Connected ? "nothing" : "the end of the connection");
            return false;
        }
        if (Out) *Out = h;
        if (h.BexType != BexType || h.BexSub != BexSub) {
            ADD_FAILURE_AT(Where.file_name(), Where.line()) << "expected packet (" << BexType << ", " << BexSub
                                                            << "), got (" << h.BexType << ", " << h.BexSub << ")";
            return false;
        }
        return true;
    }
    // Nothing was written: pumps the loop once (due timers run), no waiting.
    bool ExpectNothing(int = 0, std::source_location Where = std::source_location::current()) {
        sys::TEventLoop::Current().RunOnce(0);
        if (!Ready()) return true;
        ADD_FAILURE_AT(Where.file_name(), Where.line())
            << "unexpected packet (" << queue_.front().BexType << ", " << queue_.front().BexSub << ")";
        return false;
    }

    bool Send(uint16_t BexType, uint16_t BexSub, uint32_t ReqID, std::string_view Body,
              std::source_location Where = std::source_location::current()) {
        Ready();
        return SendRaw(RawPacket(BexType, BexSub, ReqID, Body, serverSeq_++), Where);
    }
    bool SendRaw(std::string_view Bytes, std::source_location Where = std::source_location::current()) {
        if (Link->State() != TMemoryLink::TState::Connected) {
            if (!Link->ClientClosed()) ADD_FAILURE_AT(Where.file_name(), Where.line()) << "no connection to send on";
            return false;
        }
        return Link->Deliver(Bytes);
    }
    bool SendInPieces(std::string_view Bytes, size_t PieceSize, int = 0,
                      std::source_location Where = std::source_location::current()) {
        for (size_t at = 0; at < Bytes.size(); at += PieceSize)
            if (!SendRaw(Bytes.substr(at, PieceSize), Where)) return false;
        return true;
    }

    void Close() { Link->End(); }
    void Reset() { Link->End(sys::NET_ECONNRESET, u"Connection reset by peer"); }
    bool WaitClientClosed(int LimitMs = kLimitMs) {
        Pump(LimitMs, [&] { return Link->ClientClosed(); });
        return Link->ClientClosed();
    }

    std::vector<TKavroHeader> Received() const { return Received(static_cast<int>(Link->Streams().size()) - 1); }
    std::vector<TKavroHeader> Received(int Index) const {
        std::vector<TKavroHeader> out;
        if (Index < 0 || Index >= static_cast<int>(Link->Streams().size())) return out;
        std::string s = Link->Streams()[static_cast<size_t>(Index)];
        TKavroHeader h;
        while (TakePacket(s, h)) out.push_back(h);
        return out;
    }

private:
    // Moves complete packets the engine wrote into the queue; a new
    // connection starts a new queue and a new server sequence.
    bool Ready() {
        if (Link->Connections() != queuedConnection_) {
            queuedConnection_ = Link->Connections();
            queue_.clear();
            serverSeq_ = 0;
        }
        TKavroHeader h;
        while (TakePacket(Link->Out(), h)) queue_.push_back(h);
        return !queue_.empty();
    }
    template <class Pred>
    void Pump(int LimitMs, Pred Done) {
        sys::TEventLoop& loop = sys::TEventLoop::Current();
        for (int waited = 0; !Done() && waited < LimitMs; waited += 5) loop.RunOnce(5);
    }

    std::deque<TKavroHeader> queue_;
    int queuedConnection_ = 0;
    int seenConnections_ = 0;
    uint32_t serverSeq_ = 0;
};

}  // namespace kavro::test
