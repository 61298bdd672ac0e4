// TKavroProto: the API object of kavrolib. It owns one protocol engine and
// a 1000 ms keep-alive timer, checks the host's calls, drives the engine
// through a login (family parameters, own presence, contact list, then the
// client identity, status and presence activation) and forwards the engine's
// events to the host's sink as the interface's records.
//
// Reference counted: the count starts at 0 (CreateKavro adds the host's
// reference) and the last Release frees the object. Everything runs on the
// creating thread.
//
// Re-entrancy: the host may call any method from inside an event. The
// object counts the calls of its own on the stack (methods and engine
// handlers); a Release of the last reference while such a call is open
// marks the object as finished (the session is ended and no further event
// reaches the host) and frees it when the outermost of those calls returns.
// A Login made while another Login is still on the stack is refused, and a
// Logoff made from inside a Login (from the ConnectionFailed of the attempt
// it abandons) ends the session that Login started.
#pragma once

#include <cstdint>
#include <memory>

#include "core/engine/u_kavro_proto.h"
#include "core/net/QorTimer.h"
#include "lib/kavro_dll.h"
#ifdef KAVRO_LIB_TEST_HOOKS
#include "lib/kavro_test_hooks.h"
#endif

namespace kavro::lib {

class TKavroProto final : public IKavroProto
#ifdef KAVRO_LIB_TEST_HOOKS
    , public IKavroTestHooks
#endif
{
public:
    // Steps of creation: keeps a reference to Events, asks it for its
    // version, creates the engine (no packet logger, MicroKavro 1003), wires
    // the engine's events and creates the disabled keep-alive timer. The
    // count starts at 0. Throws std::bad_alloc.
    explicit TKavroProto(IKavroEvents* Events);

    // ---- reference counting ----
    KavroHResult KAVRO_STDCALL QueryInterface(const KavroIID& Iid, void** Object) override;
    KavroRefCount KAVRO_STDCALL AddRef() override;
    KavroRefCount KAVRO_STDCALL Release() override;

    // ---- IKavroProto ----
    uint32_t KAVRO_STDCALL GetProtoIntfVer() override;
    int32_t KAVRO_STDCALL Login(const TLoginInfo* LoginInfo, const TClientInfo* ClientInfo,
                                const TStatusInfo* StatusInfo) override;
    int32_t KAVRO_STDCALL Logoff() override;
    int32_t KAVRO_STDCALL ChangeStatus(const TStatusInfo* StatusInfo) override;
    int32_t KAVRO_STDCALL SendMsg(const TSendMsgInfo* MsgInfo) override;
    int32_t KAVRO_STDCALL SendMsgAck(const TMsgAck* MsgAck) override;
    int32_t KAVRO_STDCALL SendAuthReq(const TSendAuthReq* AuthReq) override;
    int32_t KAVRO_STDCALL SendAuthReply(const TSendAuthReply* AuthReply) override;
    int32_t KAVRO_STDCALL SendAuthRevoke(const TSendAuthRevoke* AuthRevoke) override;

#ifdef KAVRO_LIB_TEST_HOOKS
    // ---- IKavroTestHooks ----
    void KAVRO_STDCALL KeepAliveTick() override;
    uint32_t KAVRO_STDCALL PingTime() override;
    void KAVRO_STDCALL SetPingTime(uint32_t Value) override;
    uint8_t KAVRO_STDCALL KeepAliveEnabled() override;
#endif

private:
    // Only Release frees the object.
    ~TKavroProto();

    // Marks one call of the object on the stack; the outermost one frees the
    // object when its last reference went while calls were open.
    class TCallScope {
    public:
        explicit TCallScope(TKavroProto& Proto) : FProto(Proto) { ++FProto.FCallDepth; }
        ~TCallScope();
        TCallScope(const TCallScope&) = delete;
        TCallScope& operator=(const TCallScope&) = delete;

    private:
        TKavroProto& FProto;
    };

    bool IsConnected() const { return KavroClient->ConnectState() == CONNECT_STATE_LOGGED_IN; }
    // The host has released the object: no event reaches it any more.
    bool Finished() const { return FRefCount == 0; }
    // Ends the session at once when the last reference goes inside a call.
    void Finish();

    // The keep-alive tick: the engine's idle counter, and a ping after 61
    // idle ticks while logged in.
    void IcsTimerTick();

    // Engine event handlers.
    void KavroLogin();
    void KavroLoginFailed(uint32_t ErrCode, const std::u16string& ErrText);
    void KavroServerBye(uint32_t ErrCode);
    void KavroContactListRcvd();
    void KavroMsgRcvd(const TKavroMsg& KavroMsg);
    void KavroMsgAck(const TKavroMsg& KavroMsg);
    void KavroAuthMsg(const TKavroAuthMsg& KavroAuthMsg);

    // Fields in the order of the design: the sink's version, the keep-alive
    // timer, the sink, the engine.
    uint32_t FClientCoreVersion = 0;
    TBestTimer FIcsTimer;
    IKavroEvents* FEvents = nullptr;
    std::unique_ptr<TKavroClient> KavroClient;

    uint32_t FRefCount = 0;
    int FCallDepth = 0;
    bool FLoginActive = false;  // a Login call is on the stack
    uint32_t FLogoffCount = 0;  // Logoff calls so far
};

}  // namespace kavro::lib
