#include "core/net/socket_transport.h"

namespace kavro {

TSocketTransport::TSocketTransport() {
    // FEvents is read at each report: the engine may detach itself (set it
    // to null) while it goes away.
    FSocket.OnNetConnected = [this](TKavroSocket&) {
        if (FEvents) FEvents->TransportConnected();
    };
    FSocket.OnNetDataAvailable = [this](TKavroSocket&, std::string_view Data) {
        if (FEvents) FEvents->TransportReceived(Data);
    };
    FSocket.OnNetDataSent = [this](TKavroSocket&, uint16_t) {
        if (FEvents) FEvents->TransportWritten();
    };
    FSocket.OnNetClosed = [this](TKavroSocket&) {
        if (FEvents) FEvents->TransportClosed(0, std::u16string());
    };
    FSocket.OnNetError = [this](TKavroSocket&, int32_t Code, const std::u16string& Msg) {
        if (FEvents) FEvents->TransportClosed(Code, Msg);
    };
    FSocket.OnNetSrvPortChange = [this](TKavroSocket& S) {
        if (FEvents) FEvents->TransportSrvPortChanged(S.Port());
    };
}

void TSocketTransport::Open(const TKavroConnectTarget& Target) {
    FSocket.SetServer(Target.Server);
    FSocket.SetPort(Target.Port);
    FSocket.SetSecureSSL(Target.Secure);
    FSocket.SetProxyType(Target.ProxyType);
    FSocket.SetProxyHost(Target.ProxyHost);
    FSocket.SetProxyPort(Target.ProxyPort);
    FSocket.SetProxyUser(Target.ProxyUser);
    FSocket.SetProxyPass(Target.ProxyPass);
    FSocket.Connect(Target.SrvQuery);
}

}  // namespace kavro
