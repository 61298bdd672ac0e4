// TMemoryTransport: the engine's connection held in memory, for tests,
// fuzz targets and benchmarks. Nothing leaves the process: what the engine
// writes is kept for the test, what the test delivers reaches the engine at
// once, and the test decides when a connection is made, when writes
// complete and how a connection ends.
//
// The transport belongs to the engine; the test keeps the TMemoryLink it
// shares with it, which outlives the engine (a test may destroy the engine
// from inside one of its events).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/kavro_transport.h"
#include "core/sys/event_loop.h"
#include "core/sys/lifetime.h"
#include "core/sys/net_error.h"

namespace kavro::test {

class TMemoryLink {
public:
    enum class TState { Idle, Opening, Connected };

    // ---- behaviour, set by the test ----
    // Open connects at once (else the test calls Connect).
    bool AutoConnect = true;
    // Each Write completes at once (else the test calls CompleteWrites).
    bool AutoWritten = true;
    // Connections count as TLS connections.
    bool Secure = false;
    // Write faults: the FailWriteAt-th Write of a connection (1 is the
    // first; 0 never) is lost and ends the connection with FailCode, as a
    // socket whose send fails: inside that Write call, or (FailWriteLater)
    // from the event loop afterwards, as a socket that learns of it later.
    int FailWriteAt = 0;
    bool FailWriteLater = false;
    int32_t FailCode = sys::NET_ECONNRESET;

    // ---- what happened ----
    TState State() const { return state_; }
    // Every Open, with what the engine asked for.
    const std::vector<TKavroConnectTarget>& Opens() const { return opens_; }
    // Connections made so far.
    int Connections() const { return connections_; }
    // Octets the engine wrote on the current connection and the test has
    // not taken yet.
    std::string& Out() { return out_; }
    // Every octet the engine wrote, per connection (index 0 is the first).
    const std::vector<std::string>& Streams() const { return streams_; }
    // Writes not completed yet (AutoWritten off).
    int PendingWrites() const { return pendingWrites_; }
    // Write calls on the current (or last) connection, failed ones included.
    int Writes() const { return writes_; }
    // The engine closed the current (or last) connection itself.
    bool ClientClosed() const { return clientClosed_; }
    // The transport still exists (its engine was not destroyed).
    bool Attached() const { return events_ != nullptr; }

    // ---- the far side, driven by the test ----
    // Makes the pending attempt a connection (TransportConnected).
    void Connect() {
        if (state_ != TState::Opening || !events_) return;
        state_ = TState::Connected;
        ++connections_;
        streams_.emplace_back();
        out_.clear();
        clientClosed_ = false;
        writes_ = 0;
        events_->TransportConnected();
    }
    // Hands octets to the engine as received; false without a connection.
    bool Deliver(std::string_view Octets) {
        if (state_ != TState::Connected || !events_) return false;
        events_->TransportReceived(Octets);
        return true;
    }
    // Ends the connection from the far side: Code 0 is an orderly close.
    void End(int32_t Code = 0, const std::u16string& Text = {}) {
        if (state_ == TState::Idle || !events_) return;
        state_ = TState::Idle;
        pendingWrites_ = 0;
        events_->TransportClosed(Code, Text);
    }
    // Completes the writes handed over so far (TransportWritten).
    void CompleteWrites() {
        if (pendingWrites_ == 0 || state_ != TState::Connected || !events_) return;
        pendingWrites_ = 0;
        events_->TransportWritten();
    }

private:
    friend class TMemoryTransport;
    TKavroTransportEvents* events_ = nullptr;
    TState state_ = TState::Idle;
    std::vector<TKavroConnectTarget> opens_;
    int connections_ = 0;
    std::string out_;
    std::vector<std::string> streams_;
    int pendingWrites_ = 0;
    int writes_ = 0;
    bool clientClosed_ = false;
};

class TMemoryTransport final : public TKavroTransport {
public:
    explicit TMemoryTransport(std::shared_ptr<TMemoryLink> Link) : link_(std::move(Link)) {}
    ~TMemoryTransport() override { link_->events_ = nullptr; }

    void Open(const TKavroConnectTarget& Target) override {
        const sys::TLifeWatch watch = life_.Watch();
        Close();
        if (watch.Ended()) return;
        link_->events_ = events_;
        link_->opens_.push_back(Target);
        link_->state_ = TMemoryLink::TState::Opening;
        if (link_->AutoConnect) link_->Connect();
    }
    void Close() override {
        link_->events_ = events_;
        const bool wasOpen = link_->state_ == TMemoryLink::TState::Connected;
        if (wasOpen) link_->clientClosed_ = true;
        link_->state_ = TMemoryLink::TState::Idle;
        link_->pendingWrites_ = 0;
        if (wasOpen && events_) events_->TransportClosed(0, std::u16string());
    }
    void Write(std::string_view Octets) override {
        if (link_->state_ != TMemoryLink::TState::Connected) return;
        if (++link_->writes_ == link_->FailWriteAt) {
            FailWrite();
            return;
        }
        link_->out_.append(Octets);
        link_->streams_.back().append(Octets);
        ++link_->pendingWrites_;
        if (link_->AutoWritten) link_->CompleteWrites();
    }
    bool IsOpen() const override { return link_->state_ == TMemoryLink::TState::Connected; }
    bool IsSecure() const override { return link_->Secure && IsOpen(); }

private:
    void FailWrite() {
        const std::shared_ptr<TMemoryLink> link = link_;
        const auto fail = [link, connection = link->connections_] {
            if (link->connections_ == connection && link->state_ == TMemoryLink::TState::Connected)
                link->End(link->FailCode, u"Write failed");
        };
        if (link->FailWriteLater)
            sys::TEventLoop::Current().Post(fail);
        else
            fail();
    }

    std::shared_ptr<TMemoryLink> link_;
    sys::TLifetime life_;
};

}  // namespace kavro::test
