// TKavroProto: the API object of kavrolib, the face of the shared API core
// (lib/kavro_api_core.h) for hosts that call CreateKavro. It reads the
// host's records (natural alignment, one-byte booleans), hands them to the
// core, and turns the core's events into the interface's records for the
// host's sink.
//
// Reference counted: the count starts at 0 (CreateKavro adds the host's
// reference) and the last Release frees the object, or, when that Release
// happens inside a call of the object (an event, or a method the host
// called from an event), ends the session at once and frees the object when
// that call returns. Everything runs on the creating thread.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/kavro_api_core.h"
#include "lib/kavro_convert.h"
#include "lib/kavro_dll.h"
#ifdef KAVRO_LIB_TEST_HOOKS
#include "lib/kavro_test_hooks.h"
#endif

namespace kavro::lib {

class TKavroProto final : public IKavroProto
#ifdef KAVRO_LIB_TEST_HOOKS
    ,
                          public IKavroTestHooks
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
    // Only Release (or the core, for a release inside a call) frees the
    // object.
    ~TKavroProto();

    // The core's events, as the interface's records.
    class TFace final : public api::IKavroApiFace {
    public:
        explicit TFace(TKavroProto& Proto) : FProto(Proto) {}
        void ConnectionFailed() override;
        void LoginSuccess() override;
        void LoginFailed(uint16_t Code) override;
        void ServerBye(uint16_t Code) override;
        void MsgReceived(const TKavroMsg& Msg) override;
        void MsgAckRcvd(const TKavroMsg& Msg) override;
        void AuthMsgRcvd(const TKavroAuthMsg& Auth) override;
        void Destroy() override;

    private:
        // The strings of the event being raised: the session's own, or (for
        // an event raised while another one's strings are still handed out)
        // a set that lives for that event only.
        class TStrings {
        public:
            explicit TStrings(TFace& Face);
            ~TStrings();
            TStrings(const TStrings&) = delete;
            TStrings& operator=(const TStrings&) = delete;
            THostStrings& operator*() { return *FUsed; }
            THostStrings* operator->() { return FUsed; }

        private:
            TFace& FFace;
            std::unique_ptr<THostStrings> FOwn;
            THostStrings* FUsed;
        };

        TKavroProto& FProto;
        THostStrings FStrings;
        bool FStringsBusy = false;
    };

    // The sink's version, the sink, the core (engine and keep-alive timer).
    uint32_t FClientCoreVersion = 0;
    IKavroEvents* FEvents = nullptr;
    TFace FFace{*this};
    std::unique_ptr<api::TKavroApiCore> FCore;

    uint32_t FRefCount = 0;
};

}  // namespace kavro::lib
