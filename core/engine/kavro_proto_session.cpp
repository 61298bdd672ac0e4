// TKavroClient: life, connection state, socket events, the send queue and
// the receive dispatch.
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/engine/kavro_directory_state.h"
#include "core/engine/u_kavro_proto.h"
#include "core/logger/log_mask.h"
#include "core/logger/u_kavro_logger.h"
#include "core/sys/case_map.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"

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

TKavroClient::TKavroClient(std::unique_ptr<TKavroTransport> Transport, bool UsePktLogger)
    : FTransport(std::move(Transport)) {
    FTransport->SetEvents(this);
    if (UsePktLogger) {
        FLogger = std::make_unique<TKavroLogger>();
        FLog = std::make_unique<TLogRecords>();
        FLog->Info = MakeProtoLogInfo();
        FLogger->CreateProtoLogger(FLog->Info);
    }
    FTimerConnect.SetInterval(kReconnectDelayMs);
    FTimerConnect.SetOnTimer([this](TBestTimer&) { TimerConnectTick(); });
    FTimerLogin.SetOnTimer([this](TBestTimer&) { TimerLoginTick(); });
    KavroCL.OnSendBex = [this](uint16_t BexType, uint16_t BexSub, const TBytes& Data, uint32_t ReqID) {
        SendBex(BexType, BexSub, Data, ReqID, true);
    };
    // Edit requests leave only inside a session: one made while the
    // connection is being set up would otherwise go ahead of the hello.
    KavroCL.SetSendAllowed(false);
}

TKavroClient::~TKavroClient() {
    FLife.End();
    FTimerConnect.SetEnabled(false);
    FTimerLogin.SetEnabled(false);
    // Nothing is raised while the engine goes away: neither the transport's
    // close report nor the store's OnClearItems, whose handlers could
    // otherwise reach an engine whose members are already gone.
    FTransport->SetEvents(nullptr);
    if (FLogger && FTransport->IsOpen()) {
        SetCurrentIP();
        FLogger->Disconnected(FLog->Info);
    }
    FTransport->Close();
    KavroCL.OnClearItems = nullptr;
    KavroCL.OnItemAction = nullptr;
    KavroCL.OnBusy = nullptr;
    KavroCL.OnAuthMsg = nullptr;
    KavroCL.OnSendBex = nullptr;
    ClearSendList();
    CloseMutexHandle(MutexHandle);
    MutexHandle = 0;
    if (FLogger) {
        FLogger->DeleteProtoLogger(FLog->Info);
        FLogger.reset();
    }
}

// ---- session -----------------------------------------------------------------

void TKavroClient::Login() {
    if (FRegReply) FRegReply->NewAcc.clear();  // leaves registration mode
    StartAttempt();
}

void TKavroClient::StartAttempt() {
    const sys::TLifeWatch watch = FLife.Watch();
    DropConnection();  // may report the failure of an attempt still open
    if (watch.Ended()) return;
    if (FConnectState != CONNECT_STATE_OFFLINE) return;  // a handler started another attempt
    ResetLoginState();
    OpenTransport(true);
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
    FTimerLogin.SetEnabled(false);
    FWasConnected = FConnectState == CONNECT_STATE_LOGGED_IN;
    FConnectState = CONNECT_STATE_OFFLINE;
    FTransportReady = false;
    KavroCL.SetSendAllowed(false);
    // What was queued for this connection cannot reach it any more.
    FSendBusy = false;
    ClearSendList();
    const sys::TLifeWatch watch = FLife.Watch();
    // Always: an attempt still in its SRV lookup or name resolution has no
    // TCP connection yet, but must stop too. Closing raises the close
    // report only for an open connection.
    FTransport->Close();
    if (watch.Ended() || FConnectState != CONNECT_STATE_OFFLINE) return;
    AbandonRequests();
}

void TKavroClient::AbandonRequests() {
    // The server will never answer them now: each ends as refused with
    // CL_RES_NO_ANSWER, through the store's own reply path, so the host
    // hears of every request it made and the store is no longer busy.
    const sys::TLifeWatch watch = FLife.Watch();
    while (!KavroCL.Requests().empty()) {
        KavroCL.SrvReply(KavroCL.Requests().front()->RequestID, CL_RES_NO_ANSWER, 0);
        if (watch.Ended() || FConnectState != CONNECT_STATE_OFFLINE) return;
    }
    KavroCL.SetBusyOper(false);
}

void TKavroClient::ResetLoginState() {
    FTimerConnect.SetEnabled(false);
    FTrigger_Sock = false;
    FCookie.clear();
    KavroCL.SetBusyOper(false);
}

void TKavroClient::OpenTransport(bool SrvQuery) {
    // Every connection starts with an empty receive buffer, sequence 0 and
    // nothing queued or in flight.
    FPktBuf.Clear();
    FSeq = 0;
    FSendBusy = false;
    FTransportReady = false;
    FLoginKeySeen = false;
    ClearSendList();
    FConnectState = CONNECT_STATE_CONNECTING;
    FTimerLogin.SetEnabled(false);
    if (FLoginTimeoutMs != 0) {
        FTimerLogin.SetInterval(FLoginTimeoutMs);
        FTimerLogin.SetEnabled(true);
    }
    TKavroConnectTarget t;
    t.Server = FServer;
    t.Port = FPort;
    t.SrvQuery = SrvQuery;
    t.Secure = FSecureConnect;
    t.ProxyType = FProxyType;
    t.ProxyHost = ProxyHost();
    t.ProxyPort = ProxyPort();
    t.ProxyUser = ProxyUser();
    t.ProxyPass = ProxyPass();
    FTransport->Open(t);
}

void TKavroClient::TimerConnectTick() {
    FTimerConnect.SetEnabled(false);
    Reconnect();
}

void TKavroClient::TimerLoginTick() {
    FTimerLogin.SetEnabled(false);
    if (FConnectState != CONNECT_STATE_CONNECTING) return;
    std::u16string stage;
    if (!FTransportReady)
        stage = FTransport->StageText();
    else if (RegistrationMode())
        stage = u"waiting for the registration reply";
    else
        stage = FLoginKeySeen ? u"waiting for the login reply" : u"waiting for the hello reply";
    ReportFailure(u"No login within " + Utf8ToUtf16(std::to_string(FLoginTimeoutMs)) + u" ms; stuck in " + stage);
}

void TKavroClient::Reconnect() {
    FTrigger_Sock = false;
    OpenTransport(false);  // the redirect named the host: no SRV lookup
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

// ---- transport reports -----------------------------------------------------------

void TKavroClient::SetCurrentIP() {
    if (FLog) FLog->Info.CurrentIP = FServer + u":" + FPort;
}

const std::u16string& TKavroClient::ProxyText(std::u16string TProxyTexts::*Field) const {
    static const std::u16string kNone;
    return FProxyTexts ? (*FProxyTexts).*Field : kNone;
}

void TKavroClient::SetProxyText(std::u16string TProxyTexts::*Field, std::u16string Value) {
    if (!FProxyTexts) {
        if (Value.empty()) return;
        FProxyTexts = std::make_unique<TProxyTexts>();
    }
    (*FProxyTexts).*Field = std::move(Value);
}

const TProtoLogInfo& TKavroClient::LogInfo() const {
    static const TProtoLogInfo kNone;
    return FLog ? FLog->Info : kNone;
}

void TKavroClient::TransportConnected() {
    if (FConnectState != CONNECT_STATE_CONNECTING) return;  // a stale report
    FTransportReady = true;
    if (FLogger) {
        SetCurrentIP();
        FLogger->Connected(FLog->Info);
    }
    SendHello();
}

void TKavroClient::ReportFailure(const std::u16string& Msg) {
    if (FTrigger_Sock) return;
    FTrigger_Sock = true;
    const sys::TLifeWatch watch = FLife.Watch();
    DropConnection();
    if (watch.Ended()) return;
    Raise(OnLoginFailed, 0u, Msg);
}

void TKavroClient::TransportClosed(int32_t, const std::u16string& Text) {
    FTransportReady = false;
    if (FLogger) {
        SetCurrentIP();
        FLogger->Disconnected(FLog->Info);
    }
    ReportFailure(Text);
}

void TKavroClient::TransportSrvPortChanged(const std::u16string& Port) {
    FPort = Port;
    Raise(OnSrvPortChanged, *this);
}

// ---- send queue ------------------------------------------------------------------

uint32_t TKavroClient::NextSeq() { return FSeq++; }

void TKavroClient::ClearSendList() {
    FListSendBytes = 0;
    // A burst of queued packets must not stay allocated once it is gone.
    if (FListSend.capacity() > 16)
        std::vector<TKavroHeader>().swap(FListSend);
    else
        FListSend.clear();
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
    FListSendBytes += KAVRO_HEADER_LEN + h.Data.size();
    if (FListSendBytes > FMaxSendQueue) {
        SendQueueOverflow();
        return;
    }
    if (SendNow && !FSendBusy) SendAllBexs();
}

void TKavroClient::SendQueueOverflow() {
    ClearSendList();
    ReportFailure(u"The server does not read what is sent: more than " + Utf8ToUtf16(std::to_string(FMaxSendQueue)) +
                  u" octets wait to be written");
}

void TKavroClient::SendBuiltBex(uint16_t BexType, uint16_t BexSub, char* Packet, size_t Size, uint32_t ReqID) {
    // Anything queued, a write in progress, a connection not ready, a
    // packet over the queue's bound or a logger that shows each packet:
    // the ordinary queue handles it.
    if (!FListSend.empty() || FSendBusy || !FTransportReady || FLogger || Size > FMaxSendQueue) {
        SendBex(BexType, BexSub, TBytes(Packet + KAVRO_HEADER_LEN, Size - KAVRO_HEADER_LEN), ReqID, true);
        return;
    }
    // Otherwise exactly what SendBex and SendAllBexs do for one packet,
    // without the queue's record and the packed copy: the transport writes
    // from the caller's octets and keeps only what the socket did not take.
    TKavroHeader h;
    h.KavroID = KAVRO_ID;
    h.Seq = NextSeq();
    h.BexType = BexType;
    h.BexSub = BexSub;
    h.ReqID = ReqID;
    h.DataLen = static_cast<uint32_t>(Size - KAVRO_HEADER_LEN);
    PutPacketHeader(Packet, h);
    FPingTime = 0;
    FSendBusy = true;
    FTransport->Write(std::string_view(Packet, Size));
}

void TKavroClient::SendAllBexs() {
    // Nothing leaves before the connection is ready (the hello goes first).
    if (FListSend.empty() || !FTransportReady || FSendBusy) return;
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
    FTransport->Write(batch);
}

void TKavroClient::TransportWritten() {
    FSendBusy = false;
    SendAllBexs();
}

// ---- receive dispatch ------------------------------------------------------------

void TKavroClient::TransportReceived(std::string_view Data) {
    if (FConnectState == CONNECT_STATE_OFFLINE) return;  // no connection to read for
    FPktBuf.Append(Data);
    ExtractPackets();
}

void TKavroClient::ExtractPackets() {
    const sys::TLifeWatch watch = FLife.Watch();
    TKavroPacketView v;
    // Each packet is handed over as a view into the receive buffer, not
    // copied: the buffer is pinned for the pass, so octets that arrive while
    // a handler runs (a host pumping messages in an event) do not move it.
    {
        // Unpinned however the pass ends, a handler that throws included
        // (a buffer left pinned would set every later one aside), unless a
        // handler destroyed the engine.
        struct TPass {
            TPacketBuffer& Buf;
            const sys::TLifeWatch& Watch;
            explicit TPass(TPacketBuffer& B, const sys::TLifeWatch& W) : Buf(B), Watch(W) { Buf.Pin(); }
            ~TPass() {
                if (!Watch.Ended()) Buf.Unpin();
            }
        } pass(FPktBuf, watch);
        while (FPktBuf.Next(v)) {
            const bool open = FConnectState != CONNECT_STATE_OFFLINE;
            DispatchPacket(v);
            if (watch.Ended()) return;  // a handler destroyed the engine
            if (open && FConnectState == CONNECT_STATE_OFFLINE) {
                // The connection ended meanwhile (Logoff from a handler, a
                // bye, a redirect): what else it sent is dropped, so no event
                // follows the end of the session. A new Login has already
                // emptied the buffer itself.
                FPktBuf.Clear();
                break;
            }
        }
    }
    if (FPktBuf.Oversized()) {
        const std::string text = "The server sent a packet of " + std::to_string(FPktBuf.AnnouncedBody()) +
                                 " octets, more than the limit of " + std::to_string(FPktBuf.MaxBody());
        FPktBuf.Clear();
        ReportFailure(std::u16string(text.begin(), text.end()));
        if (watch.Ended()) return;
    }
    FPktBuf.Trim();
}

void TKavroClient::DispatchPacket(const TKavroPacketView& Header) {
    if (FLogger) {
        TKavroHeader h;
        AssignHeader(h, Header);
        LogPacket(h, true);
    }
    FPingTime = 0;
    switch (Header.BexType) {
        case BEX_COM: HandleBexCOM(Header); break;
        case BEX_CL: HandleBexCL(Header); break;
        case BEX_PRES: HandleBexPRES(Header); break;
        case BEX_IM: HandleBexIM(Header); break;
        case BEX_UD: HandleBexUD(Header); break;
        case BEX_TP: HandleBexTP(Header); break;
        case BEX_UA: HandleBexUA(Header); break;
        case BEX_FT: HandleBexFT(Header); break;
        default: break;  // families without a handler yet, and unknown ones
    }
}

void TKavroClient::LogPacket(const TKavroHeader& Header, bool Incoming) {
    SetCurrentIP();
    TLogRecords& log = *FLog;
    log.Packet = PacketForLog(Header);  // passwords masked
    log.Data.Incoming = Incoming;
    log.Data.Data = log.Packet.data();
    log.Data.DataLen = static_cast<uint32_t>(log.Packet.size());
    log.Data.Col4Text = LogSeqText(Header.Seq);
    log.Data.Col5Text = LogBexText(Header.BexType, Header.BexSub);
    log.Data.Col6Text.clear();
    log.Data.Col7Text.clear();
    FLogger->ProtoData(log.Info, log.Data);
}

}  // namespace kavro
