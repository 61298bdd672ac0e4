#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

#include "core/sys/net_error.h"
#include "core/sys/udp_socket.h"
#include "core/sys/win32/loop_win32.h"

namespace kavro::sys {
namespace {
// The largest UDP payload over IPv4 and IPv6 without jumbograms.
constexpr int kMaxDatagram = 65535;
// Looks for a pending error after a send: 10, 20, 40 ... 1280 ms later.
constexpr int kErrorChecks = 8;

// A refused port shows as WSAECONNRESET on Windows and WSAECONNREFUSED
// under wine; on every platform we call it a refused port.
int MapDatagramError(int err) { return err == WSAECONNRESET ? NET_ECONNREFUSED : err; }
}  // namespace

// Windows raises FD_READ for an ICMP error on a connected UDP socket (recv
// then fails). Wine raises nothing and only keeps the error as the
// socket's pending error (SO_ERROR). So after each send the pending error
// is also looked at a few times, with growing pauses, and a found error is
// reported like a readable socket; Receive then returns it.

class TUdpSocketImpl final : public TSocketSink {
public:
    TUdpSocketImpl(TUdpSocket& Owner, TEventLoop& Loop) : owner_(Owner), loop_(Loop.Impl()) {}
    ~TUdpSocketImpl() { Close(); }

    int Open(const TSockAddr& Peer) {
        Close();
        if (Peer.Len == 0) return NET_EINVAL;
        const auto* sa = reinterpret_cast<const sockaddr*>(Peer.Storage);
        s_ = socket(sa->sa_family, SOCK_DGRAM, IPPROTO_UDP);
        if (s_ == INVALID_SOCKET) return WSAGetLastError();
        int err = loop_.WatchSocket(s_, FD_READ, this);
        if (err == 0 && connect(s_, sa, static_cast<int>(Peer.Len)) == SOCKET_ERROR) err = WSAGetLastError();
        if (err != 0) {
            Close();
            return err;
        }
        return 0;
    }

    int Send(const std::string& Datagram) {
        if (s_ == INVALID_SOCKET) return NET_ENOTCONN;
        if (Datagram.size() > static_cast<size_t>(kMaxDatagram)) return NET_EMSGSIZE;
        if (send(s_, Datagram.data(), static_cast<int>(Datagram.size()), 0) == SOCKET_ERROR)
            return MapDatagramError(WSAGetLastError());
        errorChecks_ = 0;
        if (!checkTimer_) ArmErrorCheck();
        return 0;
    }

    int Receive(std::string& Out, int& Error) {
        Error = 0;
        if (s_ == INVALID_SOCKET) {
            Error = NET_ENOTCONN;
            return -1;
        }
        // One buffer per socket, made on first use: none on the stack.
        if (!buf_) buf_ = std::make_unique<char[]>(kMaxDatagram);
        const int n = recv(s_, buf_.get(), kMaxDatagram, 0);
        if (n != SOCKET_ERROR) {
            Out.assign(buf_.get(), static_cast<size_t>(n));
            return 1;
        }
        int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK || err == WSAEINTR) {
            err = std::exchange(pendingError_, 0);
            if (err == 0) err = TakeSocketError();
            if (err == 0) return 0;
        }
        Error = MapDatagramError(err);
        return -1;
    }

    void Close() {
        if (s_ != INVALID_SOCKET) {
            loop_.UnwatchSocket(s_);
            closesocket(s_);
        }
        s_ = INVALID_SOCKET;
        if (checkTimer_) loop_.CancelTimer(checkTimer_);
        checkTimer_ = 0;
        pendingError_ = 0;
    }

    bool IsOpen() const { return s_ != INVALID_SOCKET; }

    void OnSocketEvent(long Event, int /*Error*/) override {
        if (Event != FD_READ || s_ == INVALID_SOCKET) return;
        RaiseReadable();
    }

private:
    void RaiseReadable() {
        if (owner_.OnReadable) {
            owner_.OnReadable();
            return;
        }
        std::string d;
        int e;
        while (Receive(d, e) > 0) {}
    }

    // The socket's pending error, cleared by reading it; 0 for none.
    int TakeSocketError() {
        int err = 0;
        int len = sizeof err;
        if (getsockopt(s_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return 0;
        return err;
    }

    void ArmErrorCheck() {
        checkTimer_ = loop_.AddTimer(10u << errorChecks_, false, [this] {
            checkTimer_ = 0;
            if (s_ == INVALID_SOCKET) return;
            pendingError_ = TakeSocketError();
            if (pendingError_ != 0) {
                RaiseReadable();  // may destroy this
                return;
            }
            if (++errorChecks_ < kErrorChecks) ArmErrorCheck();
        });
    }

    TUdpSocket& owner_;
    TEventLoopImpl& loop_;
    SOCKET s_ = INVALID_SOCKET;
    std::unique_ptr<char[]> buf_;
    TTimerId checkTimer_ = 0;
    int errorChecks_ = 0;   // checks done since the last send
    int pendingError_ = 0;  // taken from SO_ERROR, not yet returned by Receive
};

TUdpSocket::TUdpSocket(TEventLoop& Loop) : impl_(std::make_unique<TUdpSocketImpl>(*this, Loop)) {}
TUdpSocket::~TUdpSocket() = default;
int TUdpSocket::Open(const TSockAddr& Peer) { return impl_->Open(Peer); }
int TUdpSocket::Send(const std::string& Datagram) { return impl_->Send(Datagram); }
int TUdpSocket::Receive(std::string& Out, int& Error) { return impl_->Receive(Out, Error); }
void TUdpSocket::Close() { impl_->Close(); }
bool TUdpSocket::IsOpen() const { return impl_->IsOpen(); }

}  // namespace kavro::sys
