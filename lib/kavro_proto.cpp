/*
 * Bridges a host's IKavroProto calls to the shared API core and turns the core's events back into
 * host records. Each host method checks its record pointer, converts the wide strings inside a try
 * block and forwards them to FCore. A refused conversion or a null record returns kRefused. Events
 * come back through TFace, which fills zero-initialised records whose strings come from a
 * THostStrings set borrowed for that one event. Release and TFace::Destroy share the job of
 * freeing the object, depending on whether the last release happens inside one of the core's
 * calls.
 */
#include "lib/kavro_proto.h"

#include <cstring>
#include <new>
#include <string>

#include "lib/kavro_convert.h"

namespace kavro::lib {
namespace {

using api::kAccepted;
using api::kRefused;

// Equal only when every byte matches, including the eight-byte tail.
bool SameIid(const KavroIID& A, const KavroIID& B) { return std::memcmp(&A, &B, sizeof A) == 0; }

const KavroIID kNullIid{};
// The system's identifier of the reference-counting interface.
const KavroIID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Records are handed out zero-filled, padding included.
template <class T>
T ZeroRecord() {
    T r;
    // memset, unlike value-initialisation, also clears padding, so the host never reads stale
    // stack bytes between fields.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    return r;
}

}  // namespace

// ---- life ----------------------------------------------------------------------

TKavroProto::TKavroProto(IKavroEvents* Events) {
    // The sink's reference is taken first so the catch below has one to give back; the host's
    // reference on the object is added later by CreateKavro, which is why FRefCount stays 0 here.
    FEvents = Events;
    FEvents->AddRef();
    // The object is not yet the host's: if anything below fails the sink is
    // given back before the failure leaves the constructor.
    try {
        FClientCoreVersion = FEvents->GetProtoIntfVer();
        // FFace is declared before FCore, so the face handed to the core is fully built when this
        // runs.
        FCore = std::make_unique<api::TKavroApiCore>(FFace);
    } catch (...) {
        FEvents->Release();
        throw;
    }
}

TKavroProto::~TKavroProto() {
    // The core is destroyed before the sink is released, so nothing it owns can call into the sink
    // afterwards.
    FCore.reset();
    FEvents->Release();
}

// ---- reference counting --------------------------------------------------------------

KavroHResult KAVRO_STDCALL TKavroProto::QueryInterface(const KavroIID& Iid, void** Object) {
    if (!Object) return KAVRO_E_NOINTERFACE;
    *Object = nullptr;
    // A zero-filled identifier is answered like the reference-counting one; each success adds a
    // reference the caller must release.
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
    // When ReleaseLast returns false the object stays alive at count 0; the core later frees it
    // through TFace::Destroy once its current call returns.
    if (FCore->ReleaseLast()) delete this;
    return 0;
}

// The face lives inside the proto, so this deletes the whole object; it is the core's path to
// freeing it after a release made during one of its calls.
void TKavroProto::TFace::Destroy() { delete &FProto; }

// ---- IKavroProto: the host's records read for the core ----------------------------------

uint32_t KAVRO_STDCALL TKavroProto::GetProtoIntfVer() { return api::kProtoIntfVer; }

int32_t KAVRO_STDCALL TKavroProto::Login(const TLoginInfo* LoginInfo, const TClientInfo* ClientInfo,
                                         const TStatusInfo* StatusInfo) {
    // A missing record refuses the login without reaching the core.
    if (!LoginInfo || !ClientInfo || !StatusInfo) return kRefused;
    api::TLoginRequest r;
    // Every conversion is inside the try, so any exception while building the request becomes
    // kRefused instead of crossing into the host.
    try {
        r.Host = FromWide(LoginInfo->Host);
        r.Port = LoginInfo->Port;
        r.Account = FromWide(LoginInfo->Account);
        r.Password = FromWide(LoginInfo->Password);
        r.ClientName = FromWide(ClientInfo->ClientName);
        r.ClientVerMaj = ClientInfo->ClientVerMaj;
        r.ClientVerMin = ClientInfo->ClientVerMin;
        r.ClientVerRel = ClientInfo->ClientVerRel;
        r.ClientVerBuild = ClientInfo->ClientVerBuild;
        r.ClientType = ClientInfo->ClientType;
        r.ClientLang = ClientInfo->ClientLang;
        r.Status = StatusInfo->Status;
        r.StatusName = FromWide(StatusInfo->StatusName);
    } catch (...) {
        return kRefused;
    }
    return FCore->Login(r);
}

int32_t KAVRO_STDCALL TKavroProto::Logoff() { return FCore->Logoff(); }

int32_t KAVRO_STDCALL TKavroProto::ChangeStatus(const TStatusInfo* StatusInfo) {
    if (!StatusInfo) return kRefused;
    try {
        return FCore->ChangeStatus(StatusInfo->Status, FromWide(StatusInfo->StatusName));
    } catch (...) {
        return kRefused;
    }
}

int32_t KAVRO_STDCALL TKavroProto::SendMsg(const TSendMsgInfo* MsgInfo) {
    if (!MsgInfo) return kRefused;
    try {
        // AckRequired is a one-byte boolean where any nonzero value means true.
        return FCore->SendMsg(WideView(MsgInfo->Account), WideView(MsgInfo->MsgText), MsgInfo->MsgUniqID,
                              MsgInfo->TranspID, MsgInfo->AckRequired != 0);
    } catch (...) {
        return kRefused;
    }
}

int32_t KAVRO_STDCALL TKavroProto::SendMsgAck(const TMsgAck* MsgAck) {
    if (!MsgAck) return kRefused;
    try {
        return FCore->SendMsgAck(FromWide(MsgAck->Account), MsgAck->MsgUniqID, MsgAck->TranspID);
    } catch (...) {
        return kRefused;
    }
}

int32_t KAVRO_STDCALL TKavroProto::SendAuthReq(const TSendAuthReq* AuthReq) {
    if (!AuthReq) return kRefused;
    try {
        return FCore->SendAuthReq(FromWide(AuthReq->Account), FromWide(AuthReq->ReasonText), AuthReq->TranspID);
    } catch (...) {
        return kRefused;
    }
}

int32_t KAVRO_STDCALL TKavroProto::SendAuthReply(const TSendAuthReply* AuthReply) {
    if (!AuthReply) return kRefused;
    try {
        return FCore->SendAuthReply(FromWide(AuthReply->Account), AuthReply->ReplyCode, AuthReply->TranspID);
    } catch (...) {
        return kRefused;
    }
}

int32_t KAVRO_STDCALL TKavroProto::SendAuthRevoke(const TSendAuthRevoke* AuthRevoke) {
    if (!AuthRevoke) return kRefused;
    try {
        return FCore->SendAuthRevoke(FromWide(AuthRevoke->Account), FromWide(AuthRevoke->ReasonText),
                                     AuthRevoke->TranspID);
    } catch (...) {
        return kRefused;
    }
}

// ---- the core's events as the interface's records ------------------------------------------

void TKavroProto::TFace::ConnectionFailed() { FProto.FEvents->ConnectionFailed(); }
void TKavroProto::TFace::LoginSuccess() { FProto.FEvents->LoginSuccess(); }
void TKavroProto::TFace::LoginFailed(uint16_t Code) { FProto.FEvents->LoginFailed(Code); }
void TKavroProto::TFace::ServerBye(uint16_t Code) { FProto.FEvents->ServerBye(Code); }

TKavroProto::TFace::TStrings::TStrings(TFace& Face) : FFace(Face), FUsed(&Face.FStrings) {
    // The shared set is already handed out when a sink callback calls back into the object and
    // that raises another event. The nested event then gets a private set that is freed at its
    // end.
    if (FFace.FStringsBusy) {
        FOwn = std::make_unique<THostStrings>();
        FUsed = FOwn.get();
    } else {
        FFace.FStringsBusy = true;
    }
}

TKavroProto::TFace::TStrings::~TStrings() {
    // A private set is simply freed with FOwn; only the holder of the shared set trims it and
    // clears the busy flag, so an outer event's strings stay valid until it returns.
    if (FOwn) return;
    FFace.FStrings.Trim();
    FFace.FStringsBusy = false;
}

void TKavroProto::TFace::MsgReceived(const TKavroMsg& KavroMsg) {
    TStrings s(*this);
    TRcvdMsgInfo r = ZeroRecord<TRcvdMsgInfo>();
    r.Account = s->Utf16(0, KavroMsg.Account);
    r.MsgUniqID = KavroMsg.UniqID;
    r.MsgType = KavroMsg.MsgType;
    r.MsgText = s->MsgText(1, KavroMsg.Data);
    r.AckRequired = KavroMsg.AckRequired ? 1 : 0;
    r.IsOfflineMsg = KavroMsg.OfflineMsg ? 1 : 0;
    r.OfflineDT = OfflineUnixSeconds(KavroMsg.OfflineDT);
    r.IsSystemMsg = KavroMsg.SystemMsg ? 1 : 0;
    r.SysMsgPos = KavroMsg.SysMsgPos;
    r.TranspID = KavroMsg.TranspID;
    // s is destroyed only after the sink returns, so the record's strings stay valid for the whole
    // call.
    FProto.FEvents->MsgReceived(&r);
}

void TKavroProto::TFace::MsgAckRcvd(const TKavroMsg& KavroMsg) {
    TStrings s(*this);
    TMsgAck r = ZeroRecord<TMsgAck>();
    r.Account = s->Utf16(0, KavroMsg.Account);
    r.MsgUniqID = KavroMsg.UniqID;
    r.TranspID = KavroMsg.TranspID;
    FProto.FEvents->MsgAckRcvd(&r);
}

void TKavroProto::TFace::AuthMsgRcvd(const TKavroAuthMsg& Auth) {
    TStrings s(*this);
    // Computed once because all three record kinds carry the same offline flag and time.
    const uint8_t offline = Auth.OfflineAuth ? 1 : 0;
    const int64_t offlineDT = OfflineUnixSeconds(Auth.OfflineDT);
    switch (Auth.AuthType) {
        case AUTH_TYPE_REQUEST: {
            TRcvdAuthReq r = ZeroRecord<TRcvdAuthReq>();
            r.Account = s->Utf16(0, Auth.Account);
            r.ReasonText = s->Utf16(1, Auth.Text);
            r.IsOfflineMsg = offline;
            r.OfflineDT = offlineDT;
            r.TranspID = Auth.TranspID;
            FProto.FEvents->AuthReqRcvd(&r);
            break;
        }
        case AUTH_TYPE_REPLY: {
            TRcvdAuthReply r = ZeroRecord<TRcvdAuthReply>();
            r.Account = s->Utf16(0, Auth.Account);
            r.ReplyCode = Auth.Code;
            r.IsOfflineMsg = offline;
            r.OfflineDT = offlineDT;
            r.TranspID = Auth.TranspID;
            FProto.FEvents->AuthReplyRcvd(&r);
            break;
        }
        case AUTH_TYPE_REVOKE: {
            TRcvdAuthRevoke r = ZeroRecord<TRcvdAuthRevoke>();
            r.Account = s->Utf16(0, Auth.Account);
            r.ReasonText = s->Utf16(1, Auth.Text);
            r.IsOfflineMsg = offline;
            r.OfflineDT = offlineDT;
            r.TranspID = Auth.TranspID;
            FProto.FEvents->AuthRevokeRcvd(&r);
            break;
        }
        // An unrecognised auth type raises no event at all.
        default: break;
    }
}

// ---- test hooks ---------------------------------------------------------------------------

#ifdef KAVRO_LIB_TEST_HOOKS
void KAVRO_STDCALL TKavroProto::KeepAliveTick() { FCore->KeepAliveTick(); }
// Test hooks forward straight to the core and add no state.
uint32_t KAVRO_STDCALL TKavroProto::PingTime() { return FCore->PingTime(); }
void KAVRO_STDCALL TKavroProto::SetPingTime(uint32_t Value) { FCore->SetPingTime(Value); }
uint8_t KAVRO_STDCALL TKavroProto::KeepAliveEnabled() { return FCore->KeepAliveEnabled() ? 1 : 0; }
#endif

}  // namespace kavro::lib
