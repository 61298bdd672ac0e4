// A non-blocking TCP connection driven by the thread's event loop: one we
// connect, or one a TTcpListener accepted (handed out connected).
//
// Callbacks run on the loop's thread; any of them may destroy the socket.
// No callback runs after the destructor or Close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/sys/sock_addr.h"

namespace kavro::sys {

class TEventLoop;
class TTcpSocketImpl;
class TTcpListenerImpl;

class TTcpSocket {
public:
    explicit TTcpSocket(TEventLoop& Loop);
    ~TTcpSocket();
    TTcpSocket(const TTcpSocket&) = delete;
    TTcpSocket& operator=(const TTcpSocket&) = delete;

    // Connection attempt finished: Error 0 (connected) or a TNetError code.
    std::function<void(int Error)> OnConnected;
    // Octets (or the end of the stream) are waiting: call Read until it
    // reports would-block.
    std::function<void()> OnReadable;
    // After a Write that took fewer octets than offered, the socket can
    // take more.
    std::function<void()> OnWritable;
    // The connection ended: Error 0 when the peer closed in order, else a
    // TNetError code. Raised once; the socket is then closed.
    std::function<void(int Error)> OnClosed;

    // Starts connecting; returns 0 (the outcome arrives in OnConnected) or
    // a TNetError code when the attempt cannot start.
    int Connect(const TSockAddr& Addr);

    // > 0: octets read. 0: would block (nothing now). -1: the stream ended
    // or failed; OnClosed follows from the loop (never from inside Read).
    ptrdiff_t Read(char* Buf, size_t Len);
    // Octets the system took (possibly fewer than Len, 0 when it would
    // block; OnWritable then follows), or -1 with Error set.
    ptrdiff_t Write(const char* Buf, size_t Len, int& Error);

    // Closes at once; raises nothing.
    void Close();
    // Closes the sending direction after what was written.
    void ShutdownSend();

    bool IsOpen() const;       // connecting or connected
    bool IsConnected() const;  // the connect completed successfully
    TSockAddr PeerAddr() const;

private:
    friend class TTcpListenerImpl;
    // Takes over a connected socket handle that a listener accepted: the
    // socket is connected at once and watched for reading.
    void Adopt(intptr_t Handle, const TSockAddr& Peer);

    std::unique_ptr<TTcpSocketImpl> impl_;
};

}  // namespace kavro::sys
