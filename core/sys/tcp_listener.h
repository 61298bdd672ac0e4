// A listening TCP socket driven by the thread's event loop, and the
// connected streams it accepts.
//
// Callbacks run on the loop's thread; any of them may destroy the object
// that raised them. No callback runs after the destructor or Close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/sys/sock_addr.h"

namespace kavro::sys {

class TEventLoop;
class TTcpStreamImpl;
class TTcpListenerImpl;

// One accepted, connected TCP stream: the server side of a connection, used
// like a connected TTcpSocket.
class TTcpStream {
public:
    ~TTcpStream();
    TTcpStream(const TTcpStream&) = delete;
    TTcpStream& operator=(const TTcpStream&) = delete;

    // Octets (or the end of the stream) are waiting: call Read until it
    // reports would-block.
    std::function<void()> OnReadable;
    // After a Write that took fewer octets than offered, the stream can take
    // more.
    std::function<void()> OnWritable;
    // The connection ended: Error 0 when the peer closed in order, else a
    // TNetError code. Raised once, from the loop; the stream is then closed.
    std::function<void(int Error)> OnClosed;

    // > 0: octets read. 0: would block. -1: the stream ended or failed;
    // OnClosed follows from the loop (never from inside Read).
    ptrdiff_t Read(char* Buf, size_t Len);
    // Octets the system took (possibly fewer than Len, 0 when it would
    // block; OnWritable then follows), or -1 with Error set.
    ptrdiff_t Write(const char* Buf, size_t Len, int& Error);
    // Closes at once; raises nothing.
    void Close();
    // Closes the sending direction after what was written.
    void ShutdownSend();

    bool IsOpen() const;
    TSockAddr PeerAddr() const;

private:
    friend class TTcpListenerImpl;
    explicit TTcpStream(std::unique_ptr<TTcpStreamImpl> Impl);
    std::unique_ptr<TTcpStreamImpl> impl_;
};

class TTcpListener {
public:
    explicit TTcpListener(TEventLoop& Loop);
    // Stops listening; streams already handed out stay open.
    ~TTcpListener();
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;

    // A connection was accepted; the receiver owns the stream and must set
    // its callbacks before returning to the loop.
    std::function<void(std::unique_ptr<TTcpStream> Stream)> OnAccept;

    // Binds Addr (port 0: a free port) and listens. Returns 0 or a
    // TNetError code. Any earlier listening socket is closed first.
    int Listen(const TSockAddr& Addr, int Backlog = 128);
    // The bound address (with the port the system chose); empty when not
    // listening.
    TSockAddr LocalAddr() const;
    void Close();
    bool IsListening() const;

private:
    std::unique_ptr<TTcpListenerImpl> impl_;
};

}  // namespace kavro::sys
