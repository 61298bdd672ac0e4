/*
 * Carries host calls and engine events between the face and one TKavroClient. Host methods check
 * FFinished and their arguments, then drive the engine; engine events arrive through the lambdas
 * wired in the constructor and are passed to the face. Each method and handler holds a TCallScope,
 * so FCallDepth counts the core's frames on the stack. ReleaseLast sets FFinished, and the
 * outermost scope that closes afterwards calls FFace.Destroy. FLoginActive and FLogoffCount tell a
 * running Login about a nested Login or Logoff.
 */
#include "lib/kavro_api_core.h"

#include <string>

#include "core/net/socket_transport.h"
#include "core/wire/utf.h"
#include "lib/kavro_convert.h"

namespace kavro::api {
namespace {

// Timer period in milliseconds; each tick reaches IcsTimerTick through the trampoline in the
// constructor, which gets the core back from its void pointer.
constexpr uint32_t kKeepAliveMs = 1000;

// std::to_string gives only ASCII digits, so copying each char into a char16_t is exact: 80
// becomes u"80".
std::u16string DecimalText(uint32_t V) {
    const std::string s = std::to_string(V);
    return std::u16string(s.begin(), s.end());
}

// True for an empty view and for one made only of what TrimBlanks removes.
bool Blank(std::u16string_view S) { return lib::TrimBlanks(S).empty(); }

}  // namespace

// ---- life ----------------------------------------------------------------------

TKavroApiCore::TKavroApiCore(IKavroApiFace& Face)
    : FFace(Face),
      FIcsTimer(
          kKeepAliveMs, [](void* Core) { static_cast<TKavroApiCore*>(Core)->IcsTimerTick(); }, this) {
    // The engine owns its transport; KavroClient is the only owner of the engine.
    KavroClient = std::make_unique<TKavroClient>(std::make_unique<TSocketTransport>(), false);
    KavroClient->SetMicroKavro(kProtoIntfVer);
    // The lambdas capture this, so the engine must not outlive the core; the destructor frees it
    // explicitly.
    KavroClient->OnLogin = [this](TKavroClient&) { KavroLogin(); };
    KavroClient->OnLoginFailed = [this](uint32_t Code, const std::u16string& Text) { KavroLoginFailed(Code, Text); };
    KavroClient->OnServerBye = [this](uint32_t Code, const std::u16string&) { KavroServerBye(Code); };
    KavroClient->OnContactListRcvd = [this](TKavroClient&) { KavroContactListRcvd(); };
    KavroClient->OnMsgRcvd = [this](const TKavroMsg& Msg) { KavroMsgRcvd(Msg); };
    KavroClient->OnMsgAck = [this](const TKavroMsg& Msg) { KavroMsgAck(Msg); };
    // Authorization messages come from the engine's KavroCL member, not from the client itself.
    KavroClient->KavroCL.OnAuthMsg = [this](const TKavroAuthMsg& Auth) { KavroAuthMsg(Auth); };
}

// The timer is stopped first so no tick runs while the core is being torn down; a throwing Logoff
// is swallowed because a destructor must not throw.
TKavroApiCore::~TKavroApiCore() {
    FIcsTimer.SetEnabled(false);
    try {
        KavroClient->Logoff();
    } catch (...) {}
    KavroClient.reset();
}

TKavroApiCore::TCallScope::~TCallScope() {
    // Only the scope that brings the depth to zero destroys, and only after a release. Example: a
    // handler at depth 1 raises an event, and the host calls SendMsg (depth 2) and releases inside
    // it. SendMsg's scope drops to 1 with no effect, and the handler's scope drops to 0 and calls
    // Destroy. Nothing of FCore is touched after that.
    if (--FCore.FCallDepth == 0 && FCore.FFinished) FCore.FFace.Destroy();
}

// FFinished is set before the Logoff below, so events that Logoff raises are dropped and later
// calls are refused.
bool TKavroApiCore::ReleaseLast() {
    FFinished = true;
    if (FCallDepth == 0) return true;
    // Inside one of our own calls (an event, or a method the host called
    // from an event): end the session now, free on the way out.
    try {
        FIcsTimer.SetEnabled(false);
        KavroClient->Logoff();
    } catch (...) {}
    return false;
}

bool TKavroApiCore::IsConnected() const { return KavroClient->ConnectState() == CONNECT_STATE_LOGGED_IN; }

uint32_t TKavroApiCore::PingTime() const { return KavroClient->PingTime(); }
void TKavroApiCore::SetPingTime(uint32_t Value) { KavroClient->SetPingTime(Value); }

// ---- methods ---------------------------------------------------------------------------

int32_t TKavroApiCore::Login(const TLoginRequest& R) {
    // Checked before the scope opens, so a refusal here leaves FCallDepth unchanged.
    if (FFinished || FLoginActive) return kRefused;
    TCallScope scope(*this);
    try {
        if (IsConnected()) return kRefused;
        const std::u16string host(lib::TrimBlanks(R.Host));
        if (host.empty()) return kRefused;
        if (R.Port == 0) return kRefused;
        if (R.Account.empty() || R.Password.empty() || R.ClientName.empty()) return kRefused;
        // Accepted ranges are ClientType 1 to 3 and ClientLang 1 to 78; zero is refused for both.
        if (R.ClientType == 0 || R.ClientType > 3) return kRefused;
        if (R.ClientLang == 0 || R.ClientLang > 78) return kRefused;
        if (StatusRefused(R.Status)) return kRefused;

        TKavroClient& e = *KavroClient;
        e.SetLoginServer(host);
        // The engine takes the port as decimal text.
        e.SetLoginPort(DecimalText(R.Port));
        e.SetLoginAccount(R.Account);
        e.LoginPassword(R.Account, R.Password);
        e.SetClientName(std::u16string(lib::TrimBlanks(R.ClientName)));
        e.SetClientVerMaj(R.ClientVerMaj);
        e.SetClientVerMin(R.ClientVerMin);
        e.SetClientVerRel(R.ClientVerRel);
        e.SetClientVerBuild(R.ClientVerBuild);
        e.SetClientType(R.ClientType);
        e.SetClientLang(R.ClientLang);
        // A two-octet value, 00 01.
        e.SetCaps(TBytes("\x00\x01", 2));  // the one capability code 1
        e.SetStatus(R.Status);
        e.SetStatusName(R.StatusName);

        // An attempt still connecting is abandoned inside the engine's Login
        // and reports ConnectionFailed from there; what the host does in
        // that event must not be undone by the rest of this Login.
        const uint32_t logoffsBefore = FLogoffCount;
        FLoginActive = true;
        // The destructor clears FLoginActive on every way out of this block, an exception
        // included.
        struct TResetFlag {
            bool& Flag;
            ~TResetFlag() { Flag = false; }
        } reset{FLoginActive};
        e.Login();
        // A changed count means the host called Logoff while e.Login ran, for example from the
        // ConnectionFailed of the abandoned attempt. A release in that time sets FFinished. Either
        // way, the attempt just started is ended.
        if (FFinished || FLogoffCount != logoffsBefore) e.Logoff();
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t TKavroApiCore::Logoff() {
    // After a release, ReleaseLast or the destructor handles the engine's Logoff, so this only
    // reports success.
    if (FFinished) return kAccepted;
    TCallScope scope(*this);
    // Counted before the engine call, so a Login on the stack sees it even when Logoff throws.
    ++FLogoffCount;
    try {
        KavroClient->Logoff();
    } catch (...) {}
    return kAccepted;
}

int32_t TKavroApiCore::ChangeStatus(uint32_t Status, const std::u16string& StatusName) {
    if (StatusRefused(Status) || FFinished) return kRefused;
    TCallScope scope(*this);
    try {
        KavroClient->SetStatus(Status);
        KavroClient->SetStatusName(StatusName);
        // Status is stored on the engine either way; it reaches the server now only while logged
        // in.
        if (IsConnected()) KavroClient->UpdateStatus();
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t TKavroApiCore::SendMsg(std::u16string_view Account, std::u16string_view MsgText, uint32_t MsgUniqID,
                               uint32_t TranspID, bool AckRequired) {
    if (FFinished) return kRefused;
    TCallScope scope(*this);
    try {
        // Account is checked after trimming, but MsgText only for emptiness: text made only of
        // blanks is sent.
        if (!IsConnected() || Blank(Account) || MsgText.empty()) return kRefused;
        KavroClient->SendIMText(Account, MsgText, MsgUniqID, TranspID, AckRequired);
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t TKavroApiCore::SendMsgAck(const std::u16string& Account, uint32_t MsgUniqID, uint32_t TranspID) {
    if (FFinished) return kRefused;
    TCallScope scope(*this);
    try {
        if (!IsConnected() || Blank(Account)) return kRefused;
        KavroClient->SendIM_Report(Account, MsgUniqID, TranspID);
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t TKavroApiCore::SendAuthReq(const std::u16string& Account, const std::u16string& ReasonText, uint32_t TranspID) {
    if (FFinished) return kRefused;
    TCallScope scope(*this);
    try {
        if (!IsConnected() || Blank(Account)) return kRefused;
        KavroClient->SendAuthRequest(Account, ReasonText, TranspID);
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t TKavroApiCore::SendAuthReply(const std::u16string& Account, uint16_t ReplyCode, uint32_t TranspID) {
    if (FFinished) return kRefused;
    TCallScope scope(*this);
    try {
        if (!IsConnected() || Blank(Account)) return kRefused;
        // ReplyCode 1 becomes true; every other value becomes false.
        KavroClient->SendAuthReply(Account, ReplyCode == 1, TranspID);
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

int32_t TKavroApiCore::SendAuthRevoke(const std::u16string& Account, const std::u16string& ReasonText,
                                      uint32_t TranspID) {
    if (FFinished) return kRefused;
    TCallScope scope(*this);
    try {
        if (!IsConnected() || Blank(Account)) return kRefused;
        KavroClient->SendAuthRevoke(Account, ReasonText, TranspID);
        return kAccepted;
    } catch (...) {
        return kRefused;
    }
}

// ---- keep-alive -------------------------------------------------------------------------

void TKavroApiCore::IcsTimerTick() {
    // No FFinished check: ticks stop because ReleaseLast and the destructor disable the timer.
    TCallScope scope(*this);
    try {
        KavroClient->TickKeepAlive();
    } catch (...) {}
}

// ---- engine events ------------------------------------------------------------------------
//
// Every handler opens a call scope, so that a release from inside the host's
// event frees the face only after the handler has returned. No exception
// leaves a handler: the engine's and the host's frames are above it.

void TKavroApiCore::KavroLogin() {
    TCallScope scope(*this);
    try {
        KavroClient->RequestBexParams();
        KavroClient->RequestPresenceInfo(0);
        KavroClient->RequestContactList();
    } catch (...) {}
}

void TKavroApiCore::KavroContactListRcvd() {
    TCallScope scope(*this);
    try {
        KavroClient->SetCapsAndClient();
        KavroClient->UpdateStatus();
        KavroClient->ActivatePresence();
        // The sends above can raise events in which the host releases; the timer is then not
        // started.
        if (FFinished) return;
        FIcsTimer.SetEnabled(true);
        // A send above may have found the connection gone and reported
        // ConnectionFailed already: then the session is not ready.
        if (!IsConnected()) return;
        FFace.LoginSuccess();
    } catch (...) {}
}

void TKavroApiCore::KavroLoginFailed(uint32_t ErrCode, const std::u16string& ErrText) {
    TCallScope scope(*this);
    if (FFinished) return;
    try {
        // Code 0 reports a failed connection; any other code is mapped for LoginFailed.
        if (ErrCode == 0) {
            FFace.ConnectionFailed();
        } else {
            FFace.LoginFailed(lib::MapLoginFailed(ErrCode, ErrText));
        }
    } catch (...) {}
}

void TKavroApiCore::KavroServerBye(uint32_t ErrCode) {
    TCallScope scope(*this);
    if (FFinished) return;
    try {
        // Only the low 16 bits of the engine's code reach the face.
        FFace.ServerBye(static_cast<uint16_t>(ErrCode));
    } catch (...) {}
}

// Messages and authorization messages belong to a live session: packets
// that follow a Logoff (or the host's last release) in the same read are
// not passed on.

void TKavroApiCore::KavroMsgRcvd(const TKavroMsg& KavroMsg) {
    TCallScope scope(*this);
    if (FFinished || !IsConnected()) return;
    try {
        FFace.MsgReceived(KavroMsg);
    } catch (...) {}
}

void TKavroApiCore::KavroMsgAck(const TKavroMsg& KavroMsg) {
    TCallScope scope(*this);
    if (FFinished || !IsConnected()) return;
    try {
        FFace.MsgAckRcvd(KavroMsg);
    } catch (...) {}
}

void TKavroApiCore::KavroAuthMsg(const TKavroAuthMsg& Auth) {
    TCallScope scope(*this);
    if (FFinished || !IsConnected()) return;
    // Only request, reply and revoke are passed on.
    if (Auth.AuthType != AUTH_TYPE_REQUEST && Auth.AuthType != AUTH_TYPE_REPLY && Auth.AuthType != AUTH_TYPE_REVOKE)
        return;  // other types are not passed on
    try {
        FFace.AuthMsgRcvd(Auth);
    } catch (...) {}
}

}  // namespace kavro::api
