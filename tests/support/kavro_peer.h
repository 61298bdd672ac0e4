// A scriptable Kavro server on 127.0.0.1 for the engine's tests.
//
// The engine under test runs on the test's thread and makes progress only
// while that thread's event loop runs. The peer therefore serves on threads
// of its own (an acceptor and one reader per connection, with blocking
// socket calls), and every call of the peer that waits pumps the calling
// thread's loop (sys::TEventLoop::Current().RunOnce) until what it waits
// for happened or its time limit passed. The limits are safety nets only:
// a broken engine fails a test instead of hanging it.
//
// Connections: each accepted connection becomes the current one; the peer
// closes the previous one. The reader cuts what the client sends into
// packets by the 17-octet header (keeping partial data across reads) and
// queues them for Expect; every packet is also kept in the connection's
// record (Received).
//
// All calls are made from the test's thread. The header deliberately keeps
// the platform's socket headers out of the tests that include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string_view>
#include <vector>

#include "core/sys/sock_addr.h"
#include "core/wire/u_kavro_const.h"

namespace kavro::test {

class TKavroPeer {
public:
    // Default limit of the waiting calls, in milliseconds.
    static constexpr int kLimitMs = 10000;
    // Default pause of SendInPieces between two pieces, in milliseconds.
    static constexpr int kPieceGapMs = 20;

    // Starts listening on 127.0.0.1 on a free port (check Valid).
    TKavroPeer();
    // Closes every connection (a connected client sees the end of its
    // stream) and joins the peer's threads.
    ~TKavroPeer();
    TKavroPeer(const TKavroPeer&) = delete;
    TKavroPeer& operator=(const TKavroPeer&) = delete;

    bool Valid() const;
    uint16_t Port() const;
    // 127.0.0.1 with Port(), for the engine's connect call.
    sys::TSockAddr Addr() const;

    // Connections accepted so far.
    int Connections() const;
    // Waits until a connection was accepted after the previous call (or
    // since the start); connections that came meanwhile count as well.
    bool WaitConnected(int LimitMs = kLimitMs);

    // Takes the next complete packet the client sent on the current
    // connection (waiting for a connection first if there is none yet).
    // False on time-out, or when the connection ended (the client closed
    // it, or Reset) and no packet is left.
    bool Expect(TKavroHeader& Out, int LimitMs = kLimitMs);
    // Expect, and checks the packet's family and subtype. Adds a test
    // failure naming what came instead (another packet, nothing, the end of
    // the connection) and returns false then; Out receives the packet when
    // one came.
    bool ExpectPacket(uint16_t BexType, uint16_t BexSub, TKavroHeader* Out = nullptr, int LimitMs = kLimitMs,
                      std::source_location Where = std::source_location::current());
    // Pumps the loop for Ms and checks that no packet is waiting on the
    // current connection afterwards; adds a test failure naming the packet
    // otherwise (and leaves it queued).
    bool ExpectNothing(int Ms, std::source_location Where = std::source_location::current());

    // Sends one packet on the current connection: marker 0x23, the
    // connection's next server sequence number (0 for its first packet),
    // and DataLen set to the length of Body. The sending calls write
    // everything before they return, pumping the loop while the client's
    // side is full. They add a test failure when there is no connection or
    // the peer already closed it; they return false (without a failure)
    // when the client's side is gone.
    bool Send(uint16_t BexType, uint16_t BexSub, uint32_t ReqID, std::string_view Body,
              std::source_location Where = std::source_location::current());
    // Sends Bytes as they are: partial headers, wrong lengths, garbage.
    bool SendRaw(std::string_view Bytes, std::source_location Where = std::source_location::current());
    // Sends Bytes in pieces of PieceSize octets, one write each, pumping the
    // loop for GapMs after each piece so that the client reads them
    // separately.
    bool SendInPieces(std::string_view Bytes, size_t PieceSize, int GapMs = kPieceGapMs,
                      std::source_location Where = std::source_location::current());

    // Orderly close of the sending direction of the current connection:
    // the client reads the end of the stream after what was sent. The peer
    // goes on recording what the client still sends until it closes too.
    void Close();
    // Ends the current connection with a reset; nothing more is recorded.
    void Reset();
    // Waits until the client ended the current connection (in order or by
    // a reset).
    bool WaitClientClosed(int LimitMs = kLimitMs);

    // Every packet the client sent on the current connection, in order
    // (also those already taken by Expect).
    std::vector<TKavroHeader> Received() const;
    // The same for connection Index (0 is the first accepted one).
    std::vector<TKavroHeader> Received(int Index) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace kavro::test
