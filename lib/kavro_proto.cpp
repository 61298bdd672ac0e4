#include "lib/kavro_proto.h"

#include <cstring>
#include <new>
#include <string>

#include "core/net/socket_transport.h"
#include "core/wire/utf.h"
#include "lib/kavro_convert.h"

namespace kavro::lib {
namespace {

constexpr int32_t kAccepted = 0;
constexpr int32_t kRefused = 1;
constexpr uint32_t kKeepAliveMs = 1000;

// Status values from 11 to 0x7FFFFFFF are refused; 0 to 10 and the values
// with the top bit set pass.
bool StatusRefused(uint32_t Status) { return Status >= 11 && Status <= 0x7FFFFFFF; }

bool Blank(const KavroWChar* S) { return TrimBlanks(FromWide(S)).empty(); }

std::u16string DecimalText(uint32_t V) {
    const std::string s = std::to_string(V);
    return std::u16string(s.begin(), s.end());
}

bool SameIid(const KavroIID& A, const KavroIID& B) { return std::memcmp(&A, &B, sizeof A) == 0; }

const KavroIID kNullIid{};
// The system's identifier of the reference-counting interface.
const KavroIID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Records are handed out zero-filled, padding included.
template <class T>
T ZeroRecord() {
    T r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    return r;
}

}  // namespace

// ---- life ----------------------------------------------------------------------

TKavroProto::TKavroProto(IKavroEvents* Events) {
    FEvents = Events;
    FEvents->AddRef();
    // The object is not yet the host's: if anything below fails the sink is
    // given back before the failure leaves the constructor.
    try {
        FClientCoreVersion = FEvents->GetProtoIntfVer();
        KavroClient = std::make_unique<TKavroClient>(std::make_unique<TSocketTransport>(), false);
        KavroClient->SetMicroKavro(KAVRO_PROTO_INTF_VER);
        KavroClient->OnLogin = [this](TKavroClient&) { KavroLogin(); };
        KavroClient->OnLoginFailed = [this](uint32_t Code, const std::u16string& Text) {
            KavroLoginFailed(Code, Text);
        };
        KavroClient->OnServerBye = [this](uint32_t Code, const std::u16string&) { KavroServerBye(Code); };
        KavroClient->OnContactListRcvd = [this](TKavroClient&) { KavroContactListRcvd(); };
        KavroClient->OnMsgRcvd = [this](const TKavroMsg& Msg) { KavroMsgRcvd(Msg); };
        KavroClient->OnMsgAck = [this](const TKavroMsg& Msg) { KavroMsgAck(Msg); };
        KavroClient->KavroCL.OnAuthMsg = [this](const TKavroAuthMsg& Auth) { KavroAuthMsg(Auth); };
        FIcsTimer.SetEnabled(false);
        FIcsTimer.SetInterval(kKeepAliveMs);
        FIcsTimer.SetOnTimer([this](TBestTimer&) { IcsTimerTick(); });
    } catch (...) {
        KavroClient.reset();
        FEvents->Release();
        throw;
    }
}

TKavroProto::~TKavroProto() {
    FIcsTimer.SetEnabled(false);
    FIcsTimer.SetOnTimer(nullptr);
    KavroClient->Logoff();
    KavroClient.reset();
    FEvents->Release();
}

TKavroProto::TCallScope::~TCallScope() {
    if (--FProto.FCallDepth == 0 && FProto.FRefCount == 0) delete &FProto;
}

void TKavroProto::Finish() {
    FIcsTimer.SetEnabled(false);
    KavroClient->Logoff();
}

// ---- reference counting --------------------------------------------------------------

KavroHResult KAVRO_STDCALL TKavroProto::QueryInterface(const KavroIID& Iid, void** Object) {
    if (!Object) return KAVRO_E_NOINTERFACE;
    *Object = nullptr;
    if (SameIid(Iid, kNullIid) || SameIid(Iid, kIidUnknown)) {
        *Object = static_cast<IKavroProto*>(this);
#ifdef KAVRO_LIB_TEST_HOOKS
    } else if (SameIid(Iid, IID_IKavroTestHooks)) {
        *Object = static_cast<IKavroTestHooks*>(this);
#endif
    } else {
        return KAVRO_E_NOINTERFACE;
    }
    AddRef();
    return KAVRO_S_OK;
}

KavroRefCount KAVRO_STDCALL TKavroProto::AddRef() { return ++FRefCount; }

KavroRefCount KAVRO_STDCALL TKavroProto::Release() {
    if (FRefCount == 0) return 0;  // an unbalanced release: nothing left to free
    if (--FRefCount > 0) return FRefCount;
    if (FCallDepth == 0) {
        delete this;
    } else {
        // Inside one of our own calls (an event, or a method the host called
        // from an event): end the session now, free on the way out.
        try {
            Finish();
        } catch (...) {
        }
    }
    return 0;
}

// ---- IKavroProto ----------------------------------------------------------------------

uint32_t KAVRO_STDCALL TKavroProto::GetProtoIntfVer() { return KAVRO_PROTO_INTF_VER; }

int32_t KAVRO_STDCALL TKavroProto::Login(const TLoginInfo* LoginInfo, const TClientInfo* ClientInfo,
                                         const TStatusInfo* StatusInfo) {
    if (!LoginInfo || !ClientInfo || !StatusInfo) return kRefused;
    if (Finished() || FLoginActive) return kRefused;
    TCallScope scope(*this);
    try {
        if (IsConnected()) return kRefused;
        const std::u16string host(TrimBlanks(FromWide(LoginInfo->Host)));
        if (host.empty()) return kRefused;
        if (LoginInfo->Port == 0) return kRefused;
        const std::u16string account = FromWide(LoginInfo->Account);
        const std::u16string password = FromWide(LoginInfo->Password);
        const std::u16string clientName = FromWide(ClientInfo->ClientName);
        if (account.empty() || password.empty() || clientName.empty()) return kRefused;
        if (ClientInfo->ClientType == 0 || ClientInfo->ClientType > 3) return kRefused;
        if (ClientInfo->ClientLang == 0 || ClientInfo->ClientLang > 78) return kRefused;
        if (StatusRefused(StatusInfo->Status)) return kRefused;

        TKavroClient& e = *KavroClient;
        e.SetLoginServer(host);
        e.SetLoginPort(DecimalText(LoginInfo->Port));
        e.SetLoginAccount(account);
        e.LoginPassword(account, password);
        e.SetClientName(std::u16string(TrimBlanks(clientName)));
        e.SetClientVerMaj(ClientInfo->ClientVerMaj);
        e.SetClientVerMin(ClientInfo->ClientVerMin);
        e.SetClientVerRel(ClientInfo->ClientVerRel);
        e.SetClientVerBuild(ClientInfo->ClientVerBuild);
        e.SetClientType(ClientInfo->ClientType);
        e.SetClientLang(ClientInfo->ClientLang);
        e.SetCaps(TBytes("\x00\x01", 2));  // the one capability code 1
        e.SetStatus(StatusInfo->Status);
        e.SetStatusName(FromWide(StatusInfo->StatusName));

        // An attempt still connecting is abandoned inside the engine's Login
        // and reports ConnectionFailed from there; what the host does in
        // that event must not be undone by the rest of this Login.
        const uint32_t logoffsBefore = FLogoffCount;
        FLoginActive = true;
        struct TResetFlag {
            bool& Flag;
            ~TResetFlag() { Flag = false; }
        } reset{FLoginActive};
        e.Login();
        if (Finished() || FLogoffCount != logoffsBefore) e.Logoff();
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t KAVRO_STDCALL TKavroProto::Logoff() {
    if (Finished()) return kAccepted;
    TCallScope scope(*this);
    ++FLogoffCount;
    try {
        KavroClient->Logoff();
    } catch (...) {
    }
    return kAccepted;
}

int32_t KAVRO_STDCALL TKavroProto::ChangeStatus(const TStatusInfo* StatusInfo) {
    if (!StatusInfo || StatusRefused(StatusInfo->Status)) return kRefused;
    if (Finished()) return kRefused;
    TCallScope scope(*this);
    try {
        KavroClient->SetStatus(StatusInfo->Status);
        KavroClient->SetStatusName(FromWide(StatusInfo->StatusName));
        if (IsConnected()) KavroClient->UpdateStatus();
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t KAVRO_STDCALL TKavroProto::SendMsg(const TSendMsgInfo* MsgInfo) {
    if (!MsgInfo || Finished()) return kRefused;
    TCallScope scope(*this);
    try {
        if (!IsConnected() || Blank(MsgInfo->Account)) return kRefused;
        const std::u16string text = FromWide(MsgInfo->MsgText);
        if (text.empty()) return kRefused;
        KavroClient->SendIM(FromWide(MsgInfo->Account), Utf16ToUtf8(text), MsgInfo->MsgUniqID, MsgInfo->TranspID,
                            MsgInfo->AckRequired != 0);
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t KAVRO_STDCALL TKavroProto::SendMsgAck(const TMsgAck* MsgAck) {
    if (!MsgAck || Finished()) return kRefused;
    TCallScope scope(*this);
    try {
        if (!IsConnected() || Blank(MsgAck->Account)) return kRefused;
        KavroClient->SendIM_Report(FromWide(MsgAck->Account), MsgAck->MsgUniqID, MsgAck->TranspID);
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t KAVRO_STDCALL TKavroProto::SendAuthReq(const TSendAuthReq* AuthReq) {
    if (!AuthReq || Finished()) return kRefused;
    TCallScope scope(*this);
    try {
        if (!IsConnected() || Blank(AuthReq->Account)) return kRefused;
        KavroClient->SendAuthRequest(FromWide(AuthReq->Account), FromWide(AuthReq->ReasonText), AuthReq->TranspID);
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t KAVRO_STDCALL TKavroProto::SendAuthReply(const TSendAuthReply* AuthReply) {
    if (!AuthReply || Finished()) return kRefused;
    TCallScope scope(*this);
    try {
        if (!IsConnected() || Blank(AuthReply->Account)) return kRefused;
        KavroClient->SendAuthReply(FromWide(AuthReply->Account), AuthReply->ReplyCode == 1, AuthReply->TranspID);
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t KAVRO_STDCALL TKavroProto::SendAuthRevoke(const TSendAuthRevoke* AuthRevoke) {
    if (!AuthRevoke || Finished()) return kRefused;
    TCallScope scope(*this);
    try {
        if (!IsConnected() || Blank(AuthRevoke->Account)) return kRefused;
        KavroClient->SendAuthRevoke(FromWide(AuthRevoke->Account), FromWide(AuthRevoke->ReasonText),
                                    AuthRevoke->TranspID);
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

// ---- keep-alive -------------------------------------------------------------------------

void TKavroProto::IcsTimerTick() {
    TCallScope scope(*this);
    try {
        KavroClient->TickKeepAlive();
    } catch (...) {
    }
}

// ---- engine events ------------------------------------------------------------------------
//
// Every handler opens a call scope, so that a Release from inside the host's
// event frees the object only after the handler has returned. No exception
// leaves a handler: the engine's and the host's frames are above it.

void TKavroProto::KavroLogin() {
    TCallScope scope(*this);
    try {
        KavroClient->RequestBexParams();
        KavroClient->RequestPresenceInfo(0);
        KavroClient->RequestContactList();
    } catch (...) {
    }
}

void TKavroProto::KavroContactListRcvd() {
    TCallScope scope(*this);
    try {
        KavroClient->SetCapsAndClient();
        KavroClient->UpdateStatus();
        KavroClient->ActivatePresence();
        if (Finished()) return;
        FIcsTimer.SetEnabled(true);
        // A send above may have found the connection gone and reported
        // ConnectionFailed already: then the session is not ready.
        if (!IsConnected()) return;
        FEvents->LoginSuccess();
    } catch (...) {
    }
}

void TKavroProto::KavroLoginFailed(uint32_t ErrCode, const std::u16string& ErrText) {
    TCallScope scope(*this);
    if (Finished()) return;
    try {
        if (ErrCode == 0) {
            FEvents->ConnectionFailed();
        } else {
            FEvents->LoginFailed(MapLoginFailed(ErrCode, ErrText));
        }
    } catch (...) {
    }
}

void TKavroProto::KavroServerBye(uint32_t ErrCode) {
    TCallScope scope(*this);
    if (Finished()) return;
    try {
        FEvents->ServerBye(static_cast<uint16_t>(ErrCode));
    } catch (...) {
    }
}

// Messages and authorization messages belong to a live session: packets
// that follow a Logoff (or the host's last Release) in the same read are
// not passed on.

void TKavroProto::KavroMsgRcvd(const TKavroMsg& KavroMsg) {
    TCallScope scope(*this);
    if (Finished() || !IsConnected()) return;
    try {
        const TWideOut account(KavroMsg.Account);
        const TWideOut text(DecodeMsgText(KavroMsg.Data));
        TRcvdMsgInfo r = ZeroRecord<TRcvdMsgInfo>();
        r.Account = account.Get();
        r.MsgUniqID = KavroMsg.UniqID;
        r.MsgType = KavroMsg.MsgType;
        r.MsgText = text.Get();
        r.AckRequired = KavroMsg.AckRequired ? 1 : 0;
        r.IsOfflineMsg = KavroMsg.OfflineMsg ? 1 : 0;
        r.OfflineDT = OfflineUnixSeconds(KavroMsg.OfflineDT);
        r.IsSystemMsg = KavroMsg.SystemMsg ? 1 : 0;
        r.SysMsgPos = KavroMsg.SysMsgPos;
        r.TranspID = KavroMsg.TranspID;
        FEvents->MsgReceived(&r);
    } catch (...) {
    }
}

void TKavroProto::KavroMsgAck(const TKavroMsg& KavroMsg) {
    TCallScope scope(*this);
    if (Finished() || !IsConnected()) return;
    try {
        const TWideOut account(KavroMsg.Account);
        TMsgAck r = ZeroRecord<TMsgAck>();
        r.Account = account.Get();
        r.MsgUniqID = KavroMsg.UniqID;
        r.TranspID = KavroMsg.TranspID;
        FEvents->MsgAckRcvd(&r);
    } catch (...) {
    }
}

void TKavroProto::KavroAuthMsg(const TKavroAuthMsg& Auth) {
    TCallScope scope(*this);
    if (Finished() || !IsConnected()) return;
    try {
        const TWideOut account(Auth.Account);
        const uint8_t offline = Auth.OfflineAuth ? 1 : 0;
        const int64_t offlineDT = OfflineUnixSeconds(Auth.OfflineDT);
        switch (Auth.AuthType) {
            case AUTH_TYPE_REQUEST: {
                const TWideOut reason(Auth.Text);
                TRcvdAuthReq r = ZeroRecord<TRcvdAuthReq>();
                r.Account = account.Get();
                r.ReasonText = reason.Get();
                r.IsOfflineMsg = offline;
                r.OfflineDT = offlineDT;
                r.TranspID = Auth.TranspID;
                FEvents->AuthReqRcvd(&r);
                break;
            }
            case AUTH_TYPE_REPLY: {
                TRcvdAuthReply r = ZeroRecord<TRcvdAuthReply>();
                r.Account = account.Get();
                r.ReplyCode = Auth.Code;
                r.IsOfflineMsg = offline;
                r.OfflineDT = offlineDT;
                r.TranspID = Auth.TranspID;
                FEvents->AuthReplyRcvd(&r);
                break;
            }
            case AUTH_TYPE_REVOKE: {
                const TWideOut reason(Auth.Text);
                TRcvdAuthRevoke r = ZeroRecord<TRcvdAuthRevoke>();
                r.Account = account.Get();
                r.ReasonText = reason.Get();
                r.IsOfflineMsg = offline;
                r.OfflineDT = offlineDT;
                r.TranspID = Auth.TranspID;
                FEvents->AuthRevokeRcvd(&r);
                break;
            }
            default: break;  // other types are not passed on
        }
    } catch (...) {
    }
}

// ---- test hooks ---------------------------------------------------------------------------

#ifdef KAVRO_LIB_TEST_HOOKS
void KAVRO_STDCALL TKavroProto::KeepAliveTick() { IcsTimerTick(); }
uint32_t KAVRO_STDCALL TKavroProto::PingTime() { return KavroClient->PingTime(); }
void KAVRO_STDCALL TKavroProto::SetPingTime(uint32_t Value) { KavroClient->SetPingTime(Value); }
uint8_t KAVRO_STDCALL TKavroProto::KeepAliveEnabled() { return FIcsTimer.Enabled() ? 1 : 0; }
#endif

}  // namespace kavro::lib
