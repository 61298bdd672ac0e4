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
#include "core/sys/lifetime.h"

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

    // ---- what happened ----
    TState State() const { return FState; }
    // Every Open, with what the engine asked for.
    const std::vector<TKavroConnectTarget>& Opens() const { return FOpens; }
    // Connections made so far.
    int Connections() const { return FConnections; }
    // Octets the engine wrote on the current connection and the test has
    // not taken yet.
    std::string& Out() { return FOut; }
    // Every octet the engine wrote, per connection (index 0 is the first).
    const std::vector<std::string>& Streams() const { return FStreams; }
    // Writes not completed yet (AutoWritten off).
    int PendingWrites() const { return FPendingWrites; }
    // The engine closed the current (or last) connection itself.
    bool ClientClosed() const { return FClientClosed; }
    // The transport still exists (its engine was not destroyed).
    bool Attached() const { return FEvents != nullptr; }

    // ---- the far side, driven by the test ----
    // Makes the pending attempt a connection (TransportConnected).
    void Connect() {
        if (FState != TState::Opening || !FEvents) return;
        FState = TState::Connected;
        ++FConnections;
        FStreams.emplace_back();
        FOut.clear();
        FClientClosed = false;
        FEvents->TransportConnected();
    }
    // Hands octets to the engine as received; false without a connection.
    bool Deliver(std::string_view Octets) {
        if (FState != TState::Connected || !FEvents) return false;
        FEvents->TransportReceived(Octets);
        return true;
    }
    // Ends the connection from the far side: Code 0 is an orderly close.
    void End(int32_t Code = 0, const std::u16string& Text = {}) {
        if (FState == TState::Idle || !FEvents) return;
        FState = TState::Idle;
        FPendingWrites = 0;
        FEvents->TransportClosed(Code, Text);
    }
    // Completes the writes handed over so far (TransportWritten).
    void CompleteWrites() {
        if (FPendingWrites == 0 || FState != TState::Connected || !FEvents) return;
        FPendingWrites = 0;
        FEvents->TransportWritten();
    }

private:
    friend class TMemoryTransport;
    TKavroTransportEvents* FEvents = nullptr;
    TState FState = TState::Idle;
    std::vector<TKavroConnectTarget> FOpens;
    int FConnections = 0;
    std::string FOut;
    std::vector<std::string> FStreams;
    int FPendingWrites = 0;
    bool FClientClosed = false;
};

class TMemoryTransport final : public TKavroTransport {
public:
    explicit TMemoryTransport(std::shared_ptr<TMemoryLink> Link) : FLink(std::move(Link)) {}
    ~TMemoryTransport() override { FLink->FEvents = nullptr; }

    void Open(const TKavroConnectTarget& Target) override {
        const sys::TLifeWatch watch = FLife.Watch();
        Close();
        if (watch.Ended()) return;
        FLink->FEvents = FEvents;
        FLink->FOpens.push_back(Target);
        FLink->FState = TMemoryLink::TState::Opening;
        if (FLink->AutoConnect) FLink->Connect();
    }
    void Close() override {
        FLink->FEvents = FEvents;
        const bool wasOpen = FLink->FState == TMemoryLink::TState::Connected;
        if (wasOpen) FLink->FClientClosed = true;
        FLink->FState = TMemoryLink::TState::Idle;
        FLink->FPendingWrites = 0;
        if (wasOpen && FEvents) FEvents->TransportClosed(0, std::u16string());
    }
    void Write(std::string_view Octets) override {
        if (FLink->FState != TMemoryLink::TState::Connected) return;
        FLink->FOut.append(Octets);
        FLink->FStreams.back().append(Octets);
        ++FLink->FPendingWrites;
        if (FLink->AutoWritten) FLink->CompleteWrites();
    }
    bool IsOpen() const override { return FLink->FState == TMemoryLink::TState::Connected; }
    bool IsSecure() const override { return FLink->Secure && IsOpen(); }

private:
    std::shared_ptr<TMemoryLink> FLink;
    sys::TLifetime FLife;
};

}  // namespace kavro::test
