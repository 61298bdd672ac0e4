/*
 * Turns the owned socket's callbacks into the engine's transport reports and hands a connect
 * target's settings to the socket on Open; an ordinary close and an error both arrive as
 * TransportClosed.
 */
#include "core/net/socket_transport.h"

namespace kavro {

TSocketTransport::TSocketTransport() {
    // events_ is read at each report: the engine may detach itself (set it
    // to null) while it goes away.
    socket_.OnNetConnected = [this](TKavroSocket&) {
        if (events_) events_->TransportConnected();
    };
    socket_.OnNetDataAvailable = [this](TKavroSocket&, std::string_view Data) {
        if (events_) events_->TransportReceived(Data);
    };
    socket_.OnNetDataSent = [this](TKavroSocket&, uint16_t) {
        if (events_) events_->TransportWritten();
    };
    socket_.OnNetClosed = [this](TKavroSocket&) {
        // A plain close is reported with code 0 and an empty text, while OnNetError passes the
        // socket's code and message.
        if (events_) events_->TransportClosed(0, std::u16string());
    };
    socket_.OnNetError = [this](TKavroSocket&, int32_t Code, const std::u16string& Msg) {
        if (events_) events_->TransportClosed(Code, Msg);
    };
    socket_.OnNetSrvPortChange = [this](TKavroSocket& S) {
        // The new port is read back from the socket itself after it changed.
        if (events_) events_->TransportSrvPortChanged(S.Port());
    };
}

void TSocketTransport::Open(const TKavroConnectTarget& Target) {
    socket_.SetServer(Target.Server);
    socket_.SetPort(Target.Port);
    socket_.SetSecureSSL(Target.Secure);
    socket_.SetProxyType(Target.ProxyType);
    socket_.SetProxyHost(Target.ProxyHost);
    socket_.SetProxyPort(Target.ProxyPort);
    socket_.SetProxyUser(Target.ProxyUser);
    socket_.SetProxyPass(Target.ProxyPass);
    // Connect comes last, so the connection starts with every setting above already applied.
    socket_.Connect(Target.SrvQuery);
}

}  // namespace kavro
