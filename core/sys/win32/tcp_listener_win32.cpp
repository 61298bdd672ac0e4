#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "core/sys/net_error.h"
#include "core/sys/tcp_listener.h"
#include "core/sys/win32/loop_win32.h"

namespace kavro::sys {

// ---- accepted stream ----------------------------------------------------------

// Notifications arrive through WSAAsyncSelect, as for TTcpSocket: FD_READ
// and FD_CLOSE make the stream readable (after FD_CLOSE the rest of the
// data is still read, then Read reports the end), FD_WRITE after a write
// that would block raises OnWritable.
class TTcpStreamImpl final : public TSocketSink {
public:
    TTcpStreamImpl(TEventLoopImpl& Loop, SOCKET S, const TSockAddr& Peer) : loop_(Loop), s_(S), peer_(Peer) {}
    ~TTcpStreamImpl() { Close(); }

    // Starts the notifications once the owner exists (callbacks go to it).
    // An accepted socket shares the listener's selection until it gets its
    // own: notifications queued under the listener's message number are
    // dropped by the loop, and selecting FD_READ / FD_CLOSE here reports
    // data or an end that arrived before.
    void Start(TTcpStream& Owner) {
        owner_ = &Owner;
        alive_ = std::make_shared<bool>(true);
        if (const int err = loop_.WatchSocket(s_, FD_READ | FD_WRITE | FD_CLOSE, this)) Finish(err);
    }

    ptrdiff_t Read(char* Buf, size_t Len) {
        if (s_ == INVALID_SOCKET || finishing_) return -1;
        if (Len == 0) return 0;
        const int n = recv(s_, Buf, Len > INT_MAX ? INT_MAX : static_cast<int>(Len), 0);
        if (n > 0) return n;
        if (n == 0) {
            Finish(EndError());
            return -1;
        }
        const int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK || err == WSAEINTR) {
            if (!closeSeen_) return 0;
            // FD_CLOSE came and nothing is left: the end of the stream.
            Finish(EndError());
            return -1;
        }
        Finish(err);
        return -1;
    }

    ptrdiff_t Write(const char* Buf, size_t Len, int& Error) {
        Error = 0;
        if (s_ == INVALID_SOCKET || finishing_) {
            Error = NET_ENOTCONN;
            return -1;
        }
        // FD_WRITE is only raised after a send failed with WSAEWOULDBLOCK:
        // keep sending until everything is taken or the socket would block.
        size_t sent = 0;
        while (sent < Len) {
            const size_t left = Len - sent;
            const int n = send(s_, Buf + sent, left > INT_MAX ? INT_MAX : static_cast<int>(left), 0);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n == 0) break;  // never for a stream socket; no endless loop if it happens
            const int err = WSAGetLastError();
            if (err == WSAEWOULDBLOCK || err == WSAEINTR) {
                wantWrite_ = true;
                break;
            }
            if (sent > 0) break;  // the error shows again on the next call or as FD_CLOSE
            Error = err;
            return -1;
        }
        return static_cast<ptrdiff_t>(sent);
    }

    void ShutdownSend() {
        if (s_ == INVALID_SOCKET || finishing_) return;
        shutdown(s_, SD_SEND);
        sendShut_ = true;
    }

    void Close() {
        if (s_ != INVALID_SOCKET) {
            loop_.UnwatchSocket(s_);
            closesocket(s_);
        }
        s_ = INVALID_SOCKET;
        wantWrite_ = false;
        alive_.reset();  // drops a close report that is still deferred
    }

    bool IsOpen() const { return s_ != INVALID_SOCKET && !finishing_; }
    TSockAddr Peer() const { return peer_; }

    void OnSocketEvent(long Event, int Error) override {
        if (s_ == INVALID_SOCKET || finishing_) return;
        switch (Event) {
            case FD_WRITE:
                if (!wantWrite_) return;  // the first FD_WRITE after selecting
                wantWrite_ = false;
                if (owner_->OnWritable) owner_->OnWritable();
                return;
            case FD_READ:
                RaiseReadable();
                return;
            case FD_CLOSE:
                closeSeen_ = true;
                closeError_ = Error;
                RaiseReadable();
                return;
            default:
                return;
        }
    }

private:
    void RaiseReadable() {
        if (!owner_->OnReadable) {
            // Nobody reads: drain so that an ended stream is noticed.
            char buf[4096];
            while (Read(buf, sizeof buf) > 0) {
            }
            return;
        }
        std::weak_ptr<bool> alive = alive_;
        owner_->OnReadable();
        // Winsock raises FD_CLOSE once: while the reader has not reached the
        // end, the stream stays readable for it, pass after pass.
        if (alive.expired() || !closeSeen_ || finishing_) return;
        loop_.Defer([this, alive] {
            if (!alive.expired() && s_ != INVALID_SOCKET && !finishing_) RaiseReadable();
        });
    }

    // The error of a stream that ended: FD_CLOSE's, or a reset that came
    // as an ordinary FD_CLOSE (wine's Windows Sockets report a reset that
    // way, with recv() then returning 0). A zero-length send tells the two
    // apart: it fails on a reset connection and succeeds on one whose peer
    // only ended its direction (unless we ended ours, which makes it fail
    // either way).
    int EndError() {
        if (closeError_ != 0 || sendShut_) return closeError_;
        if (send(s_, "", 0, 0) != SOCKET_ERROR) return 0;
        const int err = WSAGetLastError();
        return err == WSAECONNRESET || err == WSAECONNABORTED ? err : 0;
    }

    // The stream ended: stop the notifications, report OnClosed from the
    // loop (never from inside Read), once.
    void Finish(int err) {
        if (finishing_) return;
        finishing_ = true;
        loop_.UnwatchSocket(s_);
        std::weak_ptr<bool> alive = alive_;
        loop_.Defer([this, alive, err] {
            if (alive.expired()) return;
            Close();
            if (owner_->OnClosed) owner_->OnClosed(err);
        });
    }

    TEventLoopImpl& loop_;
    TTcpStream* owner_ = nullptr;
    SOCKET s_;
    bool wantWrite_ = false;
    bool closeSeen_ = false;  // FD_CLOSE arrived: would-block means the end
    int closeError_ = 0;
    bool sendShut_ = false;  // ShutdownSend was called
    bool finishing_ = false;
    TSockAddr peer_;
    std::shared_ptr<bool> alive_;
};

TTcpStream::TTcpStream(std::unique_ptr<TTcpStreamImpl> Impl) : impl_(std::move(Impl)) {}
TTcpStream::~TTcpStream() = default;
ptrdiff_t TTcpStream::Read(char* Buf, size_t Len) { return impl_->Read(Buf, Len); }
ptrdiff_t TTcpStream::Write(const char* Buf, size_t Len, int& Error) { return impl_->Write(Buf, Len, Error); }
void TTcpStream::Close() { impl_->Close(); }
void TTcpStream::ShutdownSend() { impl_->ShutdownSend(); }
bool TTcpStream::IsOpen() const { return impl_->IsOpen(); }
TSockAddr TTcpStream::PeerAddr() const { return impl_->Peer(); }

// ---- listener -------------------------------------------------------------------

namespace {
// Pause of accepting when the system ran out of sockets or buffers. Every
// accept() call re-enables FD_ACCEPT, a failed one too, so without a pause
// a pending connection that cannot be taken would raise FD_ACCEPT at once,
// again and again.
constexpr uint32_t kAcceptPauseMs = 100;
// Connections taken per FD_ACCEPT. The accept() that ends a batch
// re-enables FD_ACCEPT, so the connections still waiting raise the next
// one after the other sockets' queued notifications.
constexpr int kAcceptBatch = 64;
}  // namespace

class TTcpListenerImpl final : public TSocketSink {
public:
    TTcpListenerImpl(TTcpListener& Owner, TEventLoop& Loop) : owner_(Owner), loop_(Loop.Impl()) {}
    ~TTcpListenerImpl() { Close(); }

    int Listen(const TSockAddr& Addr) {
        Close();
        if (Addr.Len == 0) return NET_EINVAL;
        const auto* sa = reinterpret_cast<const sockaddr*>(Addr.Storage);
        s_ = socket(sa->sa_family, SOCK_STREAM, IPPROTO_TCP);
        if (s_ == INVALID_SOCKET) return WSAGetLastError();
        // Nobody else may bind the port while we listen (Windows would
        // otherwise let a socket with SO_REUSEADDR take it over). Unlike
        // posix, Windows binds a port whose old connections wait in
        // TIME_WAIT without SO_REUSEADDR.
        const BOOL one = TRUE;
        setsockopt(s_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
        if (bind(s_, sa, static_cast<int>(Addr.Len)) == SOCKET_ERROR || listen(s_, backlog_) == SOCKET_ERROR) {
            const int err = WSAGetLastError();
            Close();
            return err;
        }
        local_ = TSockAddr{};
        int len = sizeof local_.Storage;
        if (getsockname(s_, reinterpret_cast<sockaddr*>(local_.Storage), &len) == 0) local_.Len = static_cast<uint32_t>(len);
        alive_ = std::make_shared<bool>(true);
        // Connections that arrived since listen() raise FD_ACCEPT at once.
        if (const int err = loop_.WatchSocket(s_, FD_ACCEPT, this)) {
            Close();
            return err;
        }
        return 0;
    }

    void Close() {
        if (pauseTimer_) loop_.CancelTimer(pauseTimer_);
        pauseTimer_ = 0;
        if (s_ != INVALID_SOCKET) {
            loop_.UnwatchSocket(s_);
            closesocket(s_);
        }
        s_ = INVALID_SOCKET;
        local_ = TSockAddr{};
        alive_.reset();
    }

    void SetBacklog(int Backlog) { backlog_ = Backlog > 0 ? Backlog : 128; }
    TSockAddr Local() const { return local_; }
    bool IsListening() const { return s_ != INVALID_SOCKET; }

    void OnSocketEvent(long Event, int) override {
        // An error in FD_ACCEPT shows again in accept() itself.
        if (Event == FD_ACCEPT && !pauseTimer_) AcceptBatch();
    }

private:
    void AcceptBatch() {
        std::weak_ptr<bool> alive = alive_;
        for (int i = 0; i < kAcceptBatch && s_ != INVALID_SOCKET; ++i) {
            TSockAddr peer;
            int len = sizeof peer.Storage;
            const SOCKET c = accept(s_, reinterpret_cast<sockaddr*>(peer.Storage), &len);
            if (c == INVALID_SOCKET) {
                const int err = WSAGetLastError();
                if (err == WSAECONNRESET) continue;  // the client gave up before we took it
                if (err == WSAEMFILE || err == WSAENOBUFS) Pause();
                return;  // WSAEWOULDBLOCK: nothing waits; FD_ACCEPT comes with the next one
            }
            peer.Len = static_cast<uint32_t>(len);
            const BOOL one = TRUE;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
            auto stream = std::unique_ptr<TTcpStream>(new TTcpStream(std::make_unique<TTcpStreamImpl>(loop_, c, peer)));
            stream->impl_->Start(*stream);
            if (!owner_.OnAccept) continue;  // nobody takes it: closed by the destructor
            owner_.OnAccept(std::move(stream));
            if (alive.expired()) return;
        }
    }

    void Pause() {
        if (pauseTimer_) return;
        pauseTimer_ = loop_.AddTimer(kAcceptPauseMs, false, [this] {
            pauseTimer_ = 0;
            AcceptBatch();  // its accept() re-enables FD_ACCEPT as well
        });
    }

    TTcpListener& owner_;
    TEventLoopImpl& loop_;
    SOCKET s_ = INVALID_SOCKET;
    int backlog_ = 128;
    TTimerId pauseTimer_ = 0;
    TSockAddr local_;
    std::shared_ptr<bool> alive_;
};

TTcpListener::TTcpListener(TEventLoop& Loop) : impl_(std::make_unique<TTcpListenerImpl>(*this, Loop)) {}
TTcpListener::~TTcpListener() = default;
int TTcpListener::Listen(const TSockAddr& Addr, int Backlog) {
    impl_->SetBacklog(Backlog);
    return impl_->Listen(Addr);
}
TSockAddr TTcpListener::LocalAddr() const { return impl_->Local(); }
void TTcpListener::Close() { impl_->Close(); }
bool TTcpListener::IsListening() const { return impl_->IsListening(); }

}  // namespace kavro::sys
