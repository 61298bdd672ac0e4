#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "core/sys/net_error.h"
#include "core/sys/lifetime.h"
#include "core/sys/tcp_listener.h"
#include "core/sys/win32/loop_win32.h"

namespace kavro::sys {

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
    TTcpListenerImpl(TTcpListener& Owner, TEventLoop& Loop) : owner_(Owner), streamLoop_(Loop), loop_(Loop.Impl()) {}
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
        if (getsockname(s_, reinterpret_cast<sockaddr*>(local_.Storage), &len) == 0)
            local_.Len = static_cast<uint32_t>(len);
        life_.Renew();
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
        life_.End();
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
        const sys::TLifeWatch watch = life_.Watch();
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
            auto stream = std::make_unique<TTcpSocket>(streamLoop_);
            stream->Adopt(static_cast<intptr_t>(c), peer);
            if (!owner_.OnAccept) continue;  // nobody takes it: closed by the destructor
            owner_.OnAccept(std::move(stream));
            if (watch.Ended()) return;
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
    TEventLoop& streamLoop_;  // the loop the accepted sockets run on
    TEventLoopImpl& loop_;
    SOCKET s_ = INVALID_SOCKET;
    int backlog_ = 128;
    TTimerId pauseTimer_ = 0;
    TSockAddr local_;
    sys::TLifetime life_;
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
