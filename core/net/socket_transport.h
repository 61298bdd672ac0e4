// TSocketTransport: the engine's transport over a real connection. It owns
// one TKavroSocket (SRV lookup, name resolution, proxies, TLS) and turns its
// events into the engine's transport reports. Hosts reach the socket's own
// settings (certificate checks, trust question, DNS servers) through
// Socket().
#pragma once

#include "core/engine/kavro_transport.h"
#include "core/net/u_sock_kavro.h"

namespace kavro {

class TSocketTransport final : public TKavroTransport {
public:
    TSocketTransport();
    TSocketTransport(const TSocketTransport&) = delete;
    TSocketTransport& operator=(const TSocketTransport&) = delete;

    TKavroSocket& Socket() { return socket_; }
    const TKavroSocket& Socket() const { return socket_; }

    void Open(const TKavroConnectTarget& Target) override;
    void Close() override { socket_.Disconnect(); }
    void Write(std::string_view Octets) override { socket_.SendNetPkt(Octets); }
    bool IsOpen() const override { return !socket_.IsClosed(); }
    bool IsSecure() const override { return socket_.IsConnected() && socket_.SecureSSL(); }
    std::u16string StageText() const override { return socket_.StageText(); }

private:
    TKavroSocket socket_;
};

}  // namespace kavro
