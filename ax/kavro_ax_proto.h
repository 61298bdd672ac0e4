// TKavroProto of kavro_ax: the COM automation object of class KavroProto,
// the face of the shared API core (lib/kavro_api_core.h) for COM hosts.
//
// - IKavroProto: the dual interface. Table calls take the records by value
//   and go straight to the core. IDispatch finds names through the type
//   library and invokes by hand (wine's type-library invocation cannot pass
//   records by value): a record argument is a VT_RECORD of the record's
//   GUID, a script object with the fields as properties, or a script array
//   of the fields by position. Results come back as VT_I4.
// - IConnectionPointContainer with one connection point for
//   IKavroProtoEvents, room for one sink. Events are IDispatch::Invoke calls
//   on the sink (results ignored) with no argument, a VT_I4, or a variant
//   array of a record's fields (ax/kavro_ax_info.h).
// - IProvideClassInfo (the coclass) and ISupportErrorInfo (none).
//
// Apartment-threaded: created, called and raising events on one thread,
// which must pump messages. A Release of the last reference inside an event
// ends the session at once and frees the object when the event returns.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>

#include <memory>

#include "ax/KavroAX_TLB.h"
#include "lib/kavro_api_core.h"

namespace kavro::ax {

// The module's live objects and server locks (DllCanUnloadNow).
extern LONG g_ObjectCount;
extern LONG g_LockCount;
// The type library embedded in this module, loaded on first use; null when
// it cannot be loaded. Released by ReleaseTypeLib.
ITypeLib* ModuleTypeLib();
void ReleaseTypeLib();
// Dispatches the messages already queued for this module's hidden windows
// on the calling thread (a bounded number, without waiting); the host's
// own windows are left alone.
void HandleOwnMessages();

class TKavroProto final : public IKavroProto,
                          public IConnectionPointContainer,
                          public IProvideClassInfo,
                          public ISupportErrorInfo {
public:
    // Creates the engine and the keep-alive timer. Count 0; throws
    // std::bad_alloc.
    TKavroProto();

    // ---- IUnknown ----
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // ---- IDispatch ----
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* Count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT Index, LCID Lcid, ITypeInfo** Info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID Iid, LPOLESTR* Names, UINT Count, LCID Lcid,
                                            DISPID* DispIds) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID DispId, REFIID Iid, LCID Lcid, WORD Flags, DISPPARAMS* Params,
                                     VARIANT* Result, EXCEPINFO* ExcepInfo, UINT* ArgErr) override;

    // ---- IKavroProto ----
    UINT STDMETHODCALLTYPE GetProtoIntfVer() override;
    INT STDMETHODCALLTYPE Login(TLoginInfo LoginInfo, TClientInfo ClientInfo, TStatusInfo StatusInfo) override;
    INT STDMETHODCALLTYPE Logoff() override;
    INT STDMETHODCALLTYPE ChangeStatus(TStatusInfo StatusInfo) override;
    INT STDMETHODCALLTYPE SendMsg(TSendMsgInfo SendMsgInfo) override;
    INT STDMETHODCALLTYPE SendMsgAck(TMsgAck MsgAck) override;
    INT STDMETHODCALLTYPE SendAuthReq(TSendAuthReq AuthReq) override;
    INT STDMETHODCALLTYPE SendAuthReply(TSendAuthReply AuthReply) override;
    INT STDMETHODCALLTYPE SendAuthRevoke(TSendAuthRevoke AuthRevoke) override;

    // ---- IConnectionPointContainer ----
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** Enum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID Iid, IConnectionPoint** Point) override;

    // ---- IProvideClassInfo, ISupportErrorInfo ----
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** Info) override;
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID Iid) override;

    // Logged in (engine state 2).
    bool IsConnected() const { return FCore->IsConnected(); }

private:
    ~TKavroProto();

    // The connection point for IKavroProtoEvents: a part of the object that
    // shares its reference count.
    class TConnectionPoint final : public IConnectionPoint {
    public:
        explicit TConnectionPoint(TKavroProto& Owner) : FOwner(Owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override;
        ULONG STDMETHODCALLTYPE AddRef() override { return FOwner.AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return FOwner.Release(); }
        HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* Iid) override;
        HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** Container) override;
        HRESULT STDMETHODCALLTYPE Advise(IUnknown* Sink, DWORD* Cookie) override;
        HRESULT STDMETHODCALLTYPE Unadvise(DWORD Cookie) override;
        HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** Enum) override;

    private:
        TKavroProto& FOwner;
    };

    // The core's events as sink calls.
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
        TKavroProto& FProto;
    };

    // Connects or disconnects the sink (null): FEvents, then the sink's
    // GetProtoIntfVer into FClientCoreVersion (0 without a sink).
    void EventSinkChanged(IDispatch* Sink);
    // One event: the sink's Invoke with DispId and at most one argument;
    // nothing without a sink; the result is ignored.
    void Fire(DISPID DispId, VARIANT* Arg, VARIANT* Result = nullptr);
    // The method call of the hand-written IDispatch path.
    HRESULT InvokeMethod(DISPID DispId, DISPPARAMS& Params, INT& Result, UINT* ArgErr);

    TConnectionPoint FConnectionPoint{*this};
    IDispatch* FEvents = nullptr;  // the connected sink (one reference)
    DWORD FCookie = 0;             // its cookie
    DWORD FNextCookie = 1;
    uint32_t FClientCoreVersion = 0;
    TFace FFace{*this};
    std::unique_ptr<api::TKavroApiCore> FCore;
    LONG FRefCount = 0;
};

}  // namespace kavro::ax
