// TKavroClient: life, connection state, socket events, the send queue and
// the receive dispatch.
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/engine/u_kavro_proto.h"
#include "core/logger/log_mask.h"
#include "core/logger/u_kavro_logger.h"
#include "core/sys/case_map.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"

namespace kavro {
namespace {

constexpr uint32_t kReconnectDelayMs = 500;
// A ping follows this many idle ticks of the owner's one-second timer.
constexpr uint32_t kPingIdleTicks = 60;

void CloseMutexHandle(intptr_t handle) {
    if (handle == 0) return;
#ifdef _WIN32
    CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
    close(static_cast<int>(handle));
#endif
}

}  // namespace

// ---- life ------------------------------------------------------------------

TKavroClient::TKavroClient(bool UsePktLogger) {
    if (UsePktLogger) {
        FLogger = std::make_unique<TKavroLogger>();
        FLogInfo = MakeProtoLogInfo();
        FLogger->CreateProtoLogger(FLogInfo);
    }
    Socket.OnNetDataAvailable = [this](TKavroSocket&, std::string_view Data) { SockDataAvailable(Data); };
    Socket.OnNetDataSent = [this](TKavroSocket&, uint16_t) { SockDataSent(); };
    Socket.OnNetConnected = [this](TKavroSocket&) { SockConnected(); };
    Socket.OnNetClosed = [this](TKavroSocket&) { SockClosed(); };
    Socket.OnNetError = [this](TKavroSocket&, int32_t, const std::u16string& Msg) { SockError(Msg); };
    Socket.OnNetSrvPortChange = [this](TKavroSocket&) { SockSrvPortChange(); };
    FTimerConnect.SetInterval(kReconnectDelayMs);
    FTimerConnect.SetOnTimer([this](TBestTimer&) { TimerConnectTick(); });
    KavroCL.OnSendBex = [this](uint16_t BexType, uint16_t BexSub, const TBytes& Data, uint32_t ReqID) {
        SendBex(BexType, BexSub, Data, ReqID, true);
    };
}

TKavroClient::~TKavroClient() {
    FAlive.reset();
    FTimerConnect.SetEnabled(false);
    // The socket closes its connection without events while the engine goes
    // away; the logger still hears of the disconnection.
    if (FLogger && !Socket.IsClosed()) {
        SetCurrentIP();
        FLogger->Disconnected(FLogInfo);
    }
    Socket.OnNetClosed = nullptr;
    Socket.OnNetError = nullptr;
    Socket.Disconnect();
    ClearSendList();
    CloseMutexHandle(MutexHandle);
    MutexHandle = 0;
    if (FLogger) {
        FLogger->DeleteProtoLogger(FLogInfo);
        FLogger.reset();
    }
}

// ---- session -----------------------------------------------------------------

void TKavroClient::Login() {
    FRegReply.NewAcc.clear();  // leaves registration mode
    StartAttempt();
}

void TKavroClient::StartAttempt() {
    std::weak_ptr<bool> alive = FAlive;
    DropConnection();  // may report the failure of an attempt still open
    if (alive.expired()) return;
    ResetLoginState();
    ApplySocketSettings(FServer, FPort);
    FConnectState = CONNECT_STATE_CONNECTING;
    Socket.Connect(true);
}

void TKavroClient::Logoff() {
    FTimerConnect.SetEnabled(false);
    FTrigger_Sock = true;
    DropConnection();
}

void TKavroClient::LoginPassword(std::u16string_view Account, std::u16string_view Password) {
    try {
        FAccPassHash = MakePassHash(Account, Password);
    } catch (...) {
        // The platform could not lower-case the account: no usable hash.
        FAccPassHash.clear();
    }
    FPassenc = EncodePass(Password);
}

void TKavroClient::SetLoginAccount(std::u16string_view Value) { FAccount = sys::LowerCaseDefault(Value); }

void TKavroClient::DropConnection() {
    FWasConnected = FConnectState == CONNECT_STATE_LOGGED_IN;
    FConnectState = CONNECT_STATE_OFFLINE;
    // Always: an attempt still in its SRV lookup or name resolution has no
    // TCP connection yet, but must stop too. Disconnect raises the close
    // event only for an open connection.
    Socket.Disconnect();
}

void TKavroClient::ResetLoginState() {
    FTimerConnect.SetEnabled(false);
    FTrigger_Sock = false;
    FPktBuf.Clear();
    FSeq = 0;
    FCookie.clear();
    KavroCL.SetBusyOper(false);
    FSendBusy = false;
    ClearSendList();
}

void TKavroClient::ApplySocketSettings(const std::u16string& Server, const std::u16string& Port) {
    Socket.SetServer(Server);
    Socket.SetPort(Port);
    Socket.SetSecureSSL(FSecureConnect);
    Socket.SetProxyHost(FProxyHost);
    Socket.SetProxyPort(FProxyPort);
    Socket.SetProxyType(FProxyType);
    Socket.SetProxyUser(FProxyUser);
    Socket.SetProxyPass(FProxyPass);
}

void TKavroClient::TimerConnectTick() {
    FTimerConnect.SetEnabled(false);
    Reconnect();
}

void TKavroClient::Reconnect() {
    ApplySocketSettings(FServer, FPort);
    FConnectState = CONNECT_STATE_CONNECTING;
    FTrigger_Sock = false;
    FPktBuf.Clear();
    FSeq = 0;
    Socket.Connect(false);  // the redirect named the host: no SRV lookup
}

void TKavroClient::TickKeepAlive() {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) {
        FPingTime = 0;
    } else if (FPingTime >= kPingIdleTicks) {
        FPingTime = 0;
        SendPing();
    } else {
        ++FPingTime;
    }
}

// ---- socket events -------------------------------------------------------------

void TKavroClient::SetCurrentIP() { FLogInfo.CurrentIP = FServer + u":" + FPort; }

void TKavroClient::SockConnected() {
    if (FLogger) {
        SetCurrentIP();
        FLogger->Connected(FLogInfo);
    }
    SendHello();
}

void TKavroClient::ReportFailure(const std::u16string& Msg) {
    if (FTrigger_Sock) return;
    FTrigger_Sock = true;
    std::weak_ptr<bool> alive = FAlive;
    DropConnection();
    if (alive.expired()) return;
    Raise(OnLoginFailed, 0u, Msg);
}

void TKavroClient::SockClosed() {
    if (FLogger) {
        SetCurrentIP();
        FLogger->Disconnected(FLogInfo);
    }
    ReportFailure(u"");
}

void TKavroClient::SockError(const std::u16string& Msg) {
    if (FLogger) {
        SetCurrentIP();
        FLogger->Disconnected(FLogInfo);
    }
    ReportFailure(Msg);
}

void TKavroClient::SockSrvPortChange() {
    FPort = Socket.Port();
    Raise(OnSrvPortChanged, *this);
}

// ---- send queue ------------------------------------------------------------------

uint32_t TKavroClient::NextSeq() { return FSeq++; }

void TKavroClient::ClearSendList() {
    // A burst of queued packets must not stay allocated once it is gone.
    if (FListSend.capacity() > 16) std::vector<TKavroHeader>().swap(FListSend);
    else FListSend.clear();
}

void TKavroClient::SendBex(uint16_t BexType, uint16_t BexSub, TBytes Data, uint32_t ReqID, bool SendNow) {
    TKavroHeader& h = FListSend.emplace_back();
    h.KavroID = KAVRO_ID;
    h.Seq = NextSeq();
    h.BexType = BexType;
    h.BexSub = BexSub;
    h.ReqID = ReqID;
    h.DataLen = static_cast<uint32_t>(Data.size());
    h.Data = std::move(Data);
    if (SendNow && !FSendBusy) SendAllBexs();
}

void TKavroClient::SendAllBexs() {
    if (FListSend.empty()) return;
    TBytes batch;
    size_t size = 0;
    for (const TKavroHeader& h : FListSend) size += KAVRO_HEADER_LEN + h.Data.size();
    batch.reserve(size);
    for (const TKavroHeader& h : FListSend) {
        batch += PackPacket(h);
        if (FLogger) LogPacket(h, false);
    }
    ClearSendList();
    FPingTime = 0;
    FSendBusy = true;
    // A closed socket reports the lost batch through OnNetError.
    Socket.SendNetPkt(batch);
}

void TKavroClient::SockDataSent() {
    FSendBusy = false;
    SendAllBexs();
}

// ---- receive dispatch ------------------------------------------------------------

void TKavroClient::SockDataAvailable(std::string_view Data) {
    FPktBuf.Append(Data);
    ExtractPackets();
}

void TKavroClient::ExtractPackets() {
    std::weak_ptr<bool> alive = FAlive;
    TKavroPacketView v;
    // One record for the whole pass: its body keeps its capacity, so cutting
    // a stream of packets allocates nothing per packet.
    TKavroHeader h;
    while (FPktBuf.Next(v)) {
        h.KavroID = v.KavroID;
        h.Seq = v.Seq;
        h.BexType = v.BexType;
        h.BexSub = v.BexSub;
        h.ReqID = v.ReqID;
        h.DataLen = v.DataLen;
        h.Data.assign(v.Data);
        const bool open = FConnectState != CONNECT_STATE_OFFLINE;
        DispatchPacket(h);
        if (alive.expired()) return;  // a handler destroyed the engine
        if (open && FConnectState == CONNECT_STATE_OFFLINE) {
            // The connection ended meanwhile (Logoff from a handler, a bye, a
            // redirect): what else it sent is dropped, so no event follows
            // the end of the session. A new Login has already emptied the
            // buffer itself.
            FPktBuf.Clear();
            break;
        }
    }
    if (FPktBuf.Oversized()) {
        const std::string text = "The server sent a packet of " + std::to_string(FPktBuf.AnnouncedBody()) +
                                 " octets, more than the limit of " + std::to_string(FPktBuf.MaxBody());
        FPktBuf.Clear();
        ReportFailure(std::u16string(text.begin(), text.end()));
        if (alive.expired()) return;
    }
    FPktBuf.Trim();
}

void TKavroClient::DispatchPacket(const TKavroHeader& Header) {
    if (FLogger) LogPacket(Header, true);
    FPingTime = 0;
    switch (Header.BexType) {
        case BEX_COM: HandleBexCOM(Header); break;
        case BEX_CL: HandleBexCL(Header); break;
        case BEX_PRES: HandleBexPRES(Header); break;
        case BEX_IM: HandleBexIM(Header); break;
        default: break;  // families without a handler yet, and unknown ones
    }
}

void TKavroClient::LogPacket(const TKavroHeader& Header, bool Incoming) {
    SetCurrentIP();
    FTempStr = PacketForLog(Header);  // passwords masked
    FLogData.Incoming = Incoming;
    FLogData.Data = FTempStr.data();
    FLogData.DataLen = static_cast<uint32_t>(FTempStr.size());
    FLogData.Col4Text = LogSeqText(Header.Seq);
    FLogData.Col5Text = LogBexText(Header.BexType, Header.BexSub);
    FLogData.Col6Text.clear();
    FLogData.Col7Text.clear();
    FLogger->ProtoData(FLogInfo, FLogData);
}

}  // namespace kavro
