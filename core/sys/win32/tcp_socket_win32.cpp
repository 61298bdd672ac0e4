#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "core/sys/net_error.h"
#include "core/sys/lifetime.h"
#include "core/sys/tcp_socket.h"
#include "core/sys/win32/loop_win32.h"

namespace kavro::sys {
namespace {
// Small protocol packets go out at once.
void SetNoDelay(SOCKET S) {
    const BOOL one = TRUE;
    setsockopt(S, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}
}  // namespace

// Notifications arrive through WSAAsyncSelect: FD_CONNECT ends the attempt,
// FD_READ and FD_CLOSE make the socket readable (after FD_CLOSE the rest of
// the data is still read, then Read reports the end), FD_WRITE after a
// write that would block raises OnWritable.
class TTcpSocketImpl final : public TSocketSink {
public:
    TTcpSocketImpl(TTcpSocket& Owner, TEventLoop& Loop) : owner_(Owner), loop_(Loop.Impl()) {}
    ~TTcpSocketImpl() { Close(); }

    int Connect(const TSockAddr& Addr) {
        Close();
        if (Addr.Len == 0) return NET_EINVAL;
        const auto* sa = reinterpret_cast<const sockaddr*>(Addr.Storage);
        s_ = socket(sa->sa_family, SOCK_STREAM, IPPROTO_TCP);
        if (s_ == INVALID_SOCKET) return WSAGetLastError();
        SetNoDelay(s_);
        peer_ = Addr;
        life_.Renew();
        // Selected before connecting (which makes the socket non-blocking),
        // so that FD_CONNECT cannot be missed.
        int err = loop_.WatchSocket(s_, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE, this);
        if (err == 0 && connect(s_, sa, static_cast<int>(Addr.Len)) == SOCKET_ERROR) {
            err = WSAGetLastError();
            if (err == WSAEWOULDBLOCK) err = 0;
        }
        if (err != 0) {
            Close();
            return err;
        }
        // Completion (even an immediate one) is reported through FD_CONNECT.
        state_ = State::Connecting;
        return 0;
    }

    // An accepted socket shares the listener's selection until it gets its
    // own: notifications queued under the listener's message number are
    // dropped by the loop, and selecting FD_READ / FD_CLOSE here reports
    // data or an end that arrived before.
    void Adopt(SOCKET S, const TSockAddr& Peer) {
        Close();
        s_ = S;
        SetNoDelay(s_);
        peer_ = Peer;
        life_.Renew();
        state_ = State::Connected;
        if (const int err = loop_.WatchSocket(s_, FD_READ | FD_WRITE | FD_CLOSE, this)) Finish(err);
    }

    ptrdiff_t Read(char* Buf, size_t Len) {
        if (state_ != State::Connected || finishing_) return -1;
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
        if (state_ != State::Connected || finishing_) {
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
        if (state_ != State::Connected || finishing_) return;
        shutdown(s_, SD_SEND);
        sendShut_ = true;
    }

    void Close() {
        if (s_ != INVALID_SOCKET) {
            loop_.UnwatchSocket(s_);
            closesocket(s_);
        }
        s_ = INVALID_SOCKET;
        state_ = State::Closed;
        wantWrite_ = false;
        closeSeen_ = false;
        closeError_ = 0;
        sendShut_ = false;
        finishing_ = false;
        life_.End();  // drops a close report that is still deferred
    }

    bool IsOpen() const { return state_ != State::Closed && !finishing_; }
    bool IsConnected() const { return state_ == State::Connected && !finishing_; }
    TSockAddr Peer() const { return peer_; }

    void OnSocketEvent(long Event, int Error) override {
        if (Event == FD_CONNECT) {
            if (state_ != State::Connecting) return;
            if (Error != 0) {
                Close();
                if (owner_.OnConnected) owner_.OnConnected(Error);
                return;
            }
            state_ = State::Connected;
            if (owner_.OnConnected) owner_.OnConnected(0);
            return;
        }
        if (state_ != State::Connected || finishing_) return;
        switch (Event) {
            case FD_WRITE:
                if (!wantWrite_) return;  // the first FD_WRITE after connecting
                wantWrite_ = false;
                if (owner_.OnWritable) owner_.OnWritable();
                return;
            case FD_READ: RaiseReadable(); return;
            case FD_CLOSE:
                closeSeen_ = true;
                closeError_ = Error;
                RaiseReadable();
                return;
            default: return;
        }
    }

private:
    enum class State { Closed, Connecting, Connected };

    void RaiseReadable() {
        if (!owner_.OnReadable) {
            // Nobody reads: drain so that an ended stream is noticed.
            char buf[4096];
            while (Read(buf, sizeof buf) > 0) {}
            return;
        }
        const sys::TLifeWatch watch = life_.Watch();
        owner_.OnReadable();
        // Winsock raises FD_CLOSE once: while the reader has not reached the
        // end, the stream stays readable for it, pass after pass.
        if (watch.Ended() || !closeSeen_ || finishing_) return;
        loop_.Defer([this, watch] {
            if (!watch.Ended() && state_ == State::Connected && !finishing_) RaiseReadable();
        });
    }

    // The error of a stream that ended: FD_CLOSE's, or a reset that came
    // as an ordinary FD_CLOSE. Some Windows Sockets implementations (wine's,
    // which runs our tests) report a reset that way, with recv() then
    // returning 0. A zero-length send tells the two apart: it fails on a
    // reset connection and succeeds on one whose peer only ended its
    // direction (unless we ended ours, which makes it fail either way).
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
        const sys::TLifeWatch watch = life_.Watch();
        loop_.Defer([this, watch, err] {
            if (watch.Ended()) return;
            Close();
            if (owner_.OnClosed) owner_.OnClosed(err);
        });
    }

    TTcpSocket& owner_;
    TEventLoopImpl& loop_;
    SOCKET s_ = INVALID_SOCKET;
    State state_ = State::Closed;
    bool wantWrite_ = false;
    bool closeSeen_ = false;  // FD_CLOSE arrived: would-block means the end
    int closeError_ = 0;
    bool sendShut_ = false;  // ShutdownSend was called
    bool finishing_ = false;
    TSockAddr peer_;
    sys::TLifetime life_;
};

TTcpSocket::TTcpSocket(TEventLoop& Loop) : impl_(std::make_unique<TTcpSocketImpl>(*this, Loop)) {}
TTcpSocket::~TTcpSocket() = default;
int TTcpSocket::Connect(const TSockAddr& Addr) { return impl_->Connect(Addr); }
ptrdiff_t TTcpSocket::Read(char* Buf, size_t Len) { return impl_->Read(Buf, Len); }
ptrdiff_t TTcpSocket::Write(const char* Buf, size_t Len, int& Error) { return impl_->Write(Buf, Len, Error); }
void TTcpSocket::Close() { impl_->Close(); }
void TTcpSocket::ShutdownSend() { impl_->ShutdownSend(); }
bool TTcpSocket::IsOpen() const { return impl_->IsOpen(); }
bool TTcpSocket::IsConnected() const { return impl_->IsConnected(); }
TSockAddr TTcpSocket::PeerAddr() const { return impl_->Peer(); }
void TTcpSocket::Adopt(intptr_t Handle, const TSockAddr& Peer) { impl_->Adopt(static_cast<SOCKET>(Handle), Peer); }

}  // namespace kavro::sys
