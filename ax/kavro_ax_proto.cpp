/*
 * Implements the KavroProto COM object, which offers IKavroProto through its table and through
 * IDispatch, one connection point for IKavroProtoEvents, IProvideClassInfo and ISupportErrorInfo.
 * The table methods turn records into api values and forward them to a TKavroApiCore owned by the
 * object; Invoke reads script arguments with ReadRecordArg and then calls those same methods.
 * Events flow the other way: the core calls TFace, which builds argument arrays and hands them to
 * Fire for the one advised sink. The type library is loaded from the module file on first need and
 * shared by every object. Release deletes the object only when the core's ReleaseLast agrees;
 * otherwise TFace::Destroy deletes it when called.
 */
#include "ax/kavro_ax_proto.h"

#include <olectl.h>

#include <new>
#include <string>

#include "ax/kavro_ax_info.h"
#include "core/model/u_cl_const.h"
#include "lib/kavro_convert.h"

namespace kavro::ax {

// The module whose file holds the type library and whose hidden windows HandleOwnMessages picks
// out.
extern HMODULE g_Module;

using api::kAccepted;
using api::kRefused;

// ---- module state ---------------------------------------------------------------

namespace {
// These three are set together by ModuleTypeLib and freed together by ReleaseTypeLib; objects do
// not hold their own references to them.
ITypeLib* g_TypeLib = nullptr;
ITypeInfo* g_ProtoInfo = nullptr;  // IKavroProto (its dispatch side)
ITypeInfo* g_ClassInfo = nullptr;  // the coclass KavroProto

// Can throw, which is why every caller converts inside a try block.
std::u16string Text(BSTR S) { return lib::FromWide(S); }

// One IEnumConnectionPoints over the single connection point.
class TEnumOnePoint final : public IEnumConnectionPoints {
public:
    // Holds a reference on the point for its own life. FPos 0 means the point is still to be
    // handed out and 1 means it has been; FRefs starts at 0, so whoever creates one must AddRef
    // it.
    TEnumOnePoint(IConnectionPoint* Point, ULONG Pos) : FPoint(Point), FPos(Pos) { FPoint->AddRef(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override {
        if (!Object) return E_POINTER;
        *Object = nullptr;
        if (!IsEqualIID(Iid, IID_IUnknown) && !IsEqualIID(Iid, IID_IEnumConnectionPoints)) return E_NOINTERFACE;
        *Object = static_cast<IEnumConnectionPoints*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++FRefs); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = --FRefs;
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    // Gives out the point at most once until Reset. Example: Next(2, ...) on a fresh enumerator
    // returns one point, sets Fetched to 1 and returns S_FALSE; Next(0, ...) returns S_OK with
    // nothing.
    HRESULT STDMETHODCALLTYPE Next(ULONG Count, IConnectionPoint** Points, ULONG* Fetched) override {
        if (!Points || (Count > 1 && !Fetched)) return E_POINTER;
        ULONG got = 0;
        if (Count > 0 && FPos == 0) {
            Points[0] = FPoint;
            FPoint->AddRef();
            FPos = 1;
            got = 1;
        }
        if (Fetched) *Fetched = got;
        return got == Count ? S_OK : S_FALSE;
    }
    // Example: Skip(1) from the start returns S_OK; Skip(2) also moves to the end, but returns
    // S_FALSE.
    HRESULT STDMETHODCALLTYPE Skip(ULONG Count) override {
        if (Count == 0) return S_OK;
        const bool had = FPos == 0;
        FPos = 1;
        return had && Count == 1 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        FPos = 0;
        return S_OK;
    }
    // The clone starts at this enumerator's position.
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** Enum) override {
        if (!Enum) return E_POINTER;
        *Enum = new (std::nothrow) TEnumOnePoint(FPoint, FPos);
        if (!*Enum) return E_OUTOFMEMORY;
        (*Enum)->AddRef();
        return S_OK;
    }

private:
    // Private, so only the last Release deletes it.
    ~TEnumOnePoint() { FPoint->Release(); }
    IConnectionPoint* FPoint;
    ULONG FPos;
    LONG FRefs = 0;
};

}  // namespace

// Raised and lowered by each object's constructor and destructor; g_LockCount is not changed in
// this file.
LONG g_ObjectCount = 0;
LONG g_LockCount = 0;

// Loads the library from the module's own file without registering it. A success is cached; a
// failure caches nothing, so the next call tries again. Both type infos must be found, or the
// library is released and null is returned.
ITypeLib* ModuleTypeLib() {
    if (g_TypeLib) return g_TypeLib;
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(g_Module, path, MAX_PATH);
    // A path that fills the buffer may be cut short, so it counts as a failure.
    if (n == 0 || n >= MAX_PATH) return nullptr;
    ITypeLib* lib = nullptr;
    if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, &lib))) return nullptr;
    ITypeInfo* proto = nullptr;
    ITypeInfo* cls = nullptr;
    if (FAILED(lib->GetTypeInfoOfGuid(IID_IKavroProto, &proto)) ||
        FAILED(lib->GetTypeInfoOfGuid(CLSID_KavroProto, &cls))) {
        if (proto) proto->Release();
        lib->Release();
        return nullptr;
    }
    g_TypeLib = lib;
    g_ProtoInfo = proto;
    g_ClassInfo = cls;
    return g_TypeLib;
}

// Infos first, then the library; the next ModuleTypeLib loads everything again.
void ReleaseTypeLib() {
    if (g_ProtoInfo) g_ProtoInfo->Release();
    if (g_ClassInfo) g_ClassInfo->Release();
    if (g_TypeLib) g_TypeLib->Release();
    g_ProtoInfo = g_ClassInfo = nullptr;
    g_TypeLib = nullptr;
}

// ---- the module's own messages -------------------------------------------------------------

namespace {
// Messages one call handles at most per window, so that a steady stream
// cannot hold the caller.
constexpr int kMaxOwnMessages = 64;
}  // namespace

// Gathers up to eight matching windows before dispatching anything, so handlers that create or
// destroy windows cannot disturb the search. It then removes at most 64 messages per window, each
// filtered to that window. Windows after the eighth, and messages posted to the thread with no
// window, are left for later.
void HandleOwnMessages() {
    // The event loop's hidden windows are message-only windows of this
    // module on this thread.
    const DWORD thread = GetCurrentThreadId();
    HWND own[8];
    int count = 0;
    for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w && count < 8;
         w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) {
        if (GetWindowThreadProcessId(w, nullptr) == thread &&
            reinterpret_cast<HMODULE>(GetWindowLongPtrW(w, GWLP_HINSTANCE)) == g_Module)
            own[count++] = w;
    }
    MSG msg;
    for (int i = 0; i < count; ++i) {
        // IsWindow skips a window that a message handled earlier in this loop has destroyed.
        for (int n = 0; n < kMaxOwnMessages && IsWindow(own[i]) && PeekMessageW(&msg, own[i], 0, 0, PM_REMOVE); ++n) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// ---- life ----------------------------------------------------------------------------

TKavroProto::TKavroProto() {
    // The core reports its events to this object through FFace.
    FCore = std::make_unique<api::TKavroApiCore>(FFace);
    InterlockedIncrement(&g_ObjectCount);
}

TKavroProto::~TKavroProto() {
    // The core goes first, so its events stop before the sink reference taken at Advise is
    // released.
    FCore.reset();  // timer off, engine logged off and freed
    if (FEvents) FEvents->Release();
    InterlockedDecrement(&g_ObjectCount);
}

// Lets the core delete the object when ReleaseLast kept it alive at a count of zero.
void TKavroProto::TFace::Destroy() { delete &FProto; }

// ---- IUnknown ---------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKavroProto::QueryInterface(REFIID Iid, void** Object) {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    // IUnknown and IDispatch return the same IKavroProto pointer, so every IUnknown query gives
    // the same identity.
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IDispatch) || IsEqualIID(Iid, IID_IKavroProto)) {
        *Object = static_cast<IKavroProto*>(this);
    } else if (IsEqualIID(Iid, IID_IConnectionPointContainer)) {
        *Object = static_cast<IConnectionPointContainer*>(this);
    } else if (IsEqualIID(Iid, IID_IProvideClassInfo)) {
        *Object = static_cast<IProvideClassInfo*>(this);
    } else if (IsEqualIID(Iid, IID_ISupportErrorInfo)) {
        *Object = static_cast<ISupportErrorInfo*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE TKavroProto::AddRef() { return static_cast<ULONG>(++FRefCount); }

ULONG STDMETHODCALLTYPE TKavroProto::Release() {
    if (FRefCount == 0) return 0;  // an unbalanced release: nothing left to free
    if (--FRefCount > 0) return static_cast<ULONG>(FRefCount);
    // When ReleaseLast returns false, the object stays alive with a count of zero.
    if (FCore->ReleaseLast()) delete this;
    return 0;
}

// ---- IKavroProto through the table --------------------------------------------------------

UINT STDMETHODCALLTYPE TKavroProto::GetProtoIntfVer() { return api::kProtoIntfVer; }

// Builds the whole request before calling the core, so a failed string conversion refuses the
// login without starting anything. The records' strings are not freed here; they belong to the
// caller or to Invoke's pool.
INT STDMETHODCALLTYPE TKavroProto::Login(TLoginInfo LoginInfo, TClientInfo ClientInfo, TStatusInfo StatusInfo) {
    api::TLoginRequest r;
    try {
        r.Host = Text(LoginInfo.Host);
        r.Port = LoginInfo.Port;
        r.Account = Text(LoginInfo.Account);
        r.Password = Text(LoginInfo.Password);
        r.ClientName = Text(ClientInfo.ClientName);
        r.ClientVerMaj = ClientInfo.ClientVerMaj;
        r.ClientVerMin = ClientInfo.ClientVerMin;
        r.ClientVerRel = ClientInfo.ClientVerRel;
        r.ClientVerBuild = ClientInfo.ClientVerBuild;
        r.ClientType = ClientInfo.ClientType;
        r.ClientLang = ClientInfo.ClientLang;
        r.Status = StatusInfo.Status;
        r.StatusName = Text(StatusInfo.StatusName);
    } catch (...) {
        return kRefused;
    }
    return FCore->Login(r);
}

// Refuses when there is no core.
INT STDMETHODCALLTYPE TKavroProto::Logoff() { return FCore ? FCore->Logoff() : kRefused; }

// Like each send method below, a throw from the conversion or from the core becomes kRefused (1).
INT STDMETHODCALLTYPE TKavroProto::ChangeStatus(TStatusInfo StatusInfo) {
    try {
        return FCore->ChangeStatus(StatusInfo.Status, Text(StatusInfo.StatusName));
    } catch (...) {
        return kRefused;
    }
}

INT STDMETHODCALLTYPE TKavroProto::SendMsg(TSendMsgInfo SendMsgInfo) {
    try {
        // AckRequired != 0 makes any nonzero value, such as a C client's 1, count as true.
        return FCore->SendMsg(Text(SendMsgInfo.Account), Text(SendMsgInfo.MsgText), SendMsgInfo.MsgUniqID,
                              SendMsgInfo.TranspID, SendMsgInfo.AckRequired != 0);
    } catch (...) {
        return kRefused;
    }
}

INT STDMETHODCALLTYPE TKavroProto::SendMsgAck(TMsgAck MsgAck) {
    try {
        return FCore->SendMsgAck(Text(MsgAck.Account), MsgAck.MsgUniqID, MsgAck.TranspID);
    } catch (...) {
        return kRefused;
    }
}

INT STDMETHODCALLTYPE TKavroProto::SendAuthReq(TSendAuthReq AuthReq) {
    try {
        return FCore->SendAuthReq(Text(AuthReq.Account), Text(AuthReq.ReasonText), AuthReq.TranspID);
    } catch (...) {
        return kRefused;
    }
}

INT STDMETHODCALLTYPE TKavroProto::SendAuthReply(TSendAuthReply AuthReply) {
    try {
        return FCore->SendAuthReply(Text(AuthReply.Account), AuthReply.ReplyCode, AuthReply.TranspID);
    } catch (...) {
        return kRefused;
    }
}

INT STDMETHODCALLTYPE TKavroProto::SendAuthRevoke(TSendAuthRevoke AuthRevoke) {
    try {
        return FCore->SendAuthRevoke(Text(AuthRevoke.Account), Text(AuthRevoke.ReasonText), AuthRevoke.TranspID);
    } catch (...) {
        return kRefused;
    }
}

// ---- IDispatch ----------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKavroProto::GetTypeInfoCount(UINT* Count) {
    // Reports 0 when the library cannot load, so callers do not ask for the type info.
    if (!Count) return E_POINTER;
    *Count = ModuleTypeLib() ? 1 : 0;
    return S_OK;
}

// Hands out the shared dispatch info of IKavroProto for any locale, with a new reference.
HRESULT STDMETHODCALLTYPE TKavroProto::GetTypeInfo(UINT Index, LCID, ITypeInfo** Info) {
    if (!Info) return E_POINTER;
    *Info = nullptr;
    if (Index != 0) return DISP_E_BADINDEX;
    if (!ModuleTypeLib()) return TYPE_E_CANTLOADLIBRARY;
    *Info = g_ProtoInfo;
    g_ProtoInfo->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TKavroProto::GetIDsOfNames(REFIID Iid, LPOLESTR* Names, UINT Count, LCID, DISPID* DispIds) {
    if (!IsEqualIID(Iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!ModuleTypeLib()) return TYPE_E_CANTLOADLIBRARY;
    // Resolves names through the type library, so the method names map to dispids 201 to 209.
    return DispGetIDsOfNames(g_ProtoInfo, Names, Count, DispIds);
}

HRESULT STDMETHODCALLTYPE TKavroProto::Invoke(DISPID DispId, REFIID Iid, LCID, WORD Flags, DISPPARAMS* Params,
                                              VARIANT* Result, EXCEPINFO*, UINT* ArgErr) {
    if (!IsEqualIID(Iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // Accepts a method call, a property get or both; a property put alone, for example, is
    // refused.
    if (!(Flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    DISPPARAMS& params = Params ? *Params : none;
    if (params.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // The object stays alive for the whole call, whatever the work below
    // or the host's event handlers release.
    AddRef();
    struct TRelease {
        TKavroProto* P;
        ~TRelease() { P->Release(); }
    } release{this};
    // Script hosts run no message loop between their calls (and wine's
    // WScript.Sleep does nothing), so a late-bound call first handles the
    // work already waiting for the object's own hidden windows (socket and
    // timer messages), without waiting and without touching any window of
    // the host: a script that calls again after Login sees the session
    // progress. Not from inside one of the object's own events, whose
    // dispatch is already running.
    if (!FCore->InCall()) HandleOwnMessages();
    INT r = 0;
    const HRESULT hr = InvokeMethod(DispId, params, r, ArgErr);
    // Count and type errors pass straight to the caller, with ArgErr already set where an argument
    // failed; EXCEPINFO is never filled.
    if (FAILED(hr)) return hr;
    // Result is written only on success, and without clearing, as IDispatch expects an empty
    // variant from the caller.
    if (Result) {
        VariantInit(Result);
        Result->vt = VT_I4;  // also GetProtoIntfVer: 1003 fits, and scripts read VT_I4
        Result->lVal = r;
    }
    return S_OK;
}

namespace {
// Reads argument Index (0 = first) of a call with Count arguments.
template <class T>
HRESULT Arg(DISPPARAMS& P, UINT Index, const TRecordDesc& Desc, T& Out, TBstrPool& Pool, UINT* ArgErr) {
    // Example: for Login's three arguments, LoginInfo is rgvarg[2], ClientInfo rgvarg[1] and
    // StatusInfo rgvarg[0]; ArgErr reports that rgvarg index.
    const UINT at = P.cArgs - 1 - Index;  // arguments arrive last first
    const HRESULT hr = ReadRecordArg(P.rgvarg[at], Desc, &Out, Pool);
    if (FAILED(hr) && ArgErr) *ArgErr = at;
    return hr;
}
}  // namespace

// The first switch settles the argument count before any record is read. The pool is declared
// before the records, so the strings they point to live until the method has returned.
HRESULT TKavroProto::InvokeMethod(DISPID DispId, DISPPARAMS& P, INT& Result, UINT* ArgErr) {
    UINT expected;
    switch (DispId) {
        case DISPID_GetProtoIntfVer:
        case DISPID_Logoff: expected = 0; break;
        case DISPID_Login: expected = 3; break;
        case DISPID_ChangeStatus:
        case DISPID_SendMsg:
        case DISPID_SendMsgAck:
        case DISPID_SendAuthReq:
        case DISPID_SendAuthReply:
        case DISPID_SendAuthRevoke: expected = 1; break;
        default: return DISP_E_MEMBERNOTFOUND;
    }
    if (P.cArgs != expected) return DISP_E_BADPARAMCOUNT;
    TBstrPool pool;
    HRESULT hr = S_OK;
    switch (DispId) {
        case DISPID_GetProtoIntfVer: Result = static_cast<INT>(GetProtoIntfVer()); return S_OK;
        case DISPID_Logoff: Result = Logoff(); return S_OK;
        case DISPID_Login: {
            TLoginInfo li;
            TClientInfo ci;
            TStatusInfo si;
            // Reads the arguments in order and stops at the first one that fails, leaving ArgErr
            // on it.
            if (FAILED(hr = Arg(P, 0, kLoginInfoDesc, li, pool, ArgErr)) ||
                FAILED(hr = Arg(P, 1, kClientInfoDesc, ci, pool, ArgErr)) ||
                FAILED(hr = Arg(P, 2, kStatusInfoDesc, si, pool, ArgErr)))
                return hr;
            Result = Login(li, ci, si);
            return S_OK;
        }
        case DISPID_ChangeStatus: {
            TStatusInfo si;
            if (FAILED(hr = Arg(P, 0, kStatusInfoDesc, si, pool, ArgErr))) return hr;
            Result = ChangeStatus(si);
            return S_OK;
        }
        case DISPID_SendMsg: {
            TSendMsgInfo m;
            if (FAILED(hr = Arg(P, 0, kSendMsgInfoDesc, m, pool, ArgErr))) return hr;
            Result = SendMsg(m);
            return S_OK;
        }
        case DISPID_SendMsgAck: {
            TMsgAck a;
            if (FAILED(hr = Arg(P, 0, kMsgAckDesc, a, pool, ArgErr))) return hr;
            Result = SendMsgAck(a);
            return S_OK;
        }
        case DISPID_SendAuthReq: {
            TSendAuthReq a;
            if (FAILED(hr = Arg(P, 0, kSendAuthReqDesc, a, pool, ArgErr))) return hr;
            Result = SendAuthReq(a);
            return S_OK;
        }
        case DISPID_SendAuthReply: {
            TSendAuthReply a;
            if (FAILED(hr = Arg(P, 0, kSendAuthReplyDesc, a, pool, ArgErr))) return hr;
            Result = SendAuthReply(a);
            return S_OK;
        }
        case DISPID_SendAuthRevoke: {
            TSendAuthRevoke a;
            if (FAILED(hr = Arg(P, 0, kSendAuthRevokeDesc, a, pool, ArgErr))) return hr;
            Result = SendAuthRevoke(a);
            return S_OK;
        }
        default: return DISP_E_MEMBERNOTFOUND;
    }
}

// ---- IConnectionPointContainer and the connection point -------------------------------------

HRESULT STDMETHODCALLTYPE TKavroProto::EnumConnectionPoints(IEnumConnectionPoints** Enum) {
    // A fresh enumerator at the start, AddRef'd because its count starts at 0.
    if (!Enum) return E_POINTER;
    *Enum = new (std::nothrow) TEnumOnePoint(&FConnectionPoint, 0);
    if (!*Enum) return E_OUTOFMEMORY;
    (*Enum)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TKavroProto::FindConnectionPoint(REFIID Iid, IConnectionPoint** Point) {
    if (!Point) return E_POINTER;
    *Point = nullptr;
    // Offers only the one event interface.
    if (!IsEqualIID(Iid, DIID_IKavroProtoEvents)) return CONNECT_E_NOCONNECTION;
    *Point = &FConnectionPoint;
    // The point is part of the object, so the reference taken is the object's.
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TKavroProto::TConnectionPoint::QueryInterface(REFIID Iid, void** Object) {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (!IsEqualIID(Iid, IID_IUnknown) && !IsEqualIID(Iid, IID_IConnectionPoint)) return E_NOINTERFACE;
    *Object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TKavroProto::TConnectionPoint::GetConnectionInterface(IID* Iid) {
    if (!Iid) return E_POINTER;
    *Iid = DIID_IKavroProtoEvents;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
TKavroProto::TConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** Container) {
    if (!Container) return E_POINTER;
    *Container = static_cast<IConnectionPointContainer*>(&FOwner);
    FOwner.AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TKavroProto::TConnectionPoint::Advise(IUnknown* Sink, DWORD* Cookie) {
    if (!Cookie) return E_POINTER;
    *Cookie = 0;
    if (!Sink) return E_POINTER;
    // Only one sink at a time: a second Advise fails until Unadvise.
    if (FOwner.FEvents) return CONNECT_E_CANNOTCONNECT;  // room for one sink
    IDispatch* sink = nullptr;
    // Asks for the event dispinterface itself and holds the sink as an IDispatch.
    const HRESULT hr = Sink->QueryInterface(DIID_IKavroProtoEvents, reinterpret_cast<void**>(&sink));
    if (FAILED(hr)) return hr;
    if (!sink) return E_NOINTERFACE;
    FOwner.FCookie = FOwner.FNextCookie++;
    // Skips 0 when the counter wraps; Unadvise treats cookie 0 as no connection.
    if (FOwner.FNextCookie == 0) FOwner.FNextCookie = 1;
    *Cookie = FOwner.FCookie;
    // Also fires EvGetProtoIntfVer to the new sink before Advise returns.
    FOwner.EventSinkChanged(sink);
    sink->Release();  // EventSinkChanged keeps its own reference
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TKavroProto::TConnectionPoint::Unadvise(DWORD Cookie) {
    // The cookie must match the one most recently handed out, and a sink must be connected.
    if (!FOwner.FEvents || Cookie == 0 || Cookie != FOwner.FCookie) return CONNECT_E_NOCONNECTION;
    FOwner.FCookie = 0;
    FOwner.EventSinkChanged(nullptr);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TKavroProto::TConnectionPoint::EnumConnections(IEnumConnections** Enum) {
    // Not supported: the out pointer is nulled and E_NOTIMPL returned.
    if (Enum) *Enum = nullptr;
    return E_NOTIMPL;
}

// Takes the reference on the new sink before releasing the old one, so passing the same sink again
// cannot free it. The version resets to 0; with a sink, EvGetProtoIntfVer is fired, and a reply
// that converts to an unsigned 32-bit value is stored.
void TKavroProto::EventSinkChanged(IDispatch* Sink) {
    IDispatch* old = FEvents;
    FEvents = Sink;
    if (FEvents) FEvents->AddRef();
    if (old) old->Release();
    FClientCoreVersion = 0;
    if (!FEvents) return;
    TVariant result;
    Fire(DISPID_EvGetProtoIntfVer, nullptr, &result.V);
    TVariant n;
    if (SUCCEEDED(VariantChangeType(&n.V, &result.V, 0, VT_UI4))) FClientCoreVersion = n.V.ulVal;
}

void TKavroProto::Fire(DISPID DispId, VARIANT* Arg, VARIANT* Result) {
    IDispatch* sink = FEvents;
    if (!sink) return;
    sink->AddRef();  // the sink may disconnect from inside its handler
    // The argument is lent to the sink, not copied; the caller keeps it and frees it.
    DISPPARAMS p{Arg, nullptr, Arg ? 1u : 0u, 0};
    TVariant ignored;
    // Always gives the sink a result variant and ignores the HRESULT, so a failing handler does
    // not affect the core.
    sink->Invoke(DispId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, Result ? Result : &ignored.V, nullptr,
                 nullptr);
    sink->Release();
}

// ---- IProvideClassInfo, ISupportErrorInfo ------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKavroProto::GetClassInfo(ITypeInfo** Info) {
    if (!Info) return E_POINTER;
    *Info = nullptr;
    // The coclass info, from which hosts can find the event interface.
    if (!ModuleTypeLib()) return TYPE_E_CANTLOADLIBRARY;
    *Info = g_ClassInfo;
    g_ClassInfo->AddRef();
    return S_OK;
}

// S_FALSE: none of the interfaces supply error info.
HRESULT STDMETHODCALLTYPE TKavroProto::InterfaceSupportsErrorInfo(REFIID) { return S_FALSE; }

// ---- the core's events -------------------------------------------------------------------------

void TKavroProto::TFace::ConnectionFailed() { FProto.Fire(DISPID_EvConnectionFailed, nullptr); }
void TKavroProto::TFace::LoginSuccess() { FProto.Fire(DISPID_EvLoginSuccess, nullptr); }

// A VT_I4 variant on the stack holds nothing to free; the 16-bit code widens without change.
void TKavroProto::TFace::LoginFailed(uint16_t Code) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = Code;
    FProto.Fire(DISPID_EvLoginFailed, &v);
}

void TKavroProto::TFace::ServerBye(uint16_t Code) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = Code;
    FProto.Fire(DISPID_EvServerBye, &v);
}

void TKavroProto::TFace::MsgReceived(const TKavroMsg& Msg) {
    // When no sink is connected, no array is built; when one is, MsgReceivedArgs may throw
    // std::bad_alloc out of this handler.
    if (!FProto.FEvents) return;
    TVariant v;
    MsgReceivedArgs(Msg, v.V);
    FProto.Fire(DISPID_EvMsgReceived, &v.V);
}

void TKavroProto::TFace::MsgAckRcvd(const TKavroMsg& Msg) {
    if (!FProto.FEvents) return;
    TVariant v;
    MsgAckArgs(Msg, v.V);
    FProto.Fire(DISPID_EvMsgAckRcvd, &v.V);
}

void TKavroProto::TFace::AuthMsgRcvd(const TKavroAuthMsg& Auth) {
    if (!FProto.FEvents) return;
    DISPID id;
    // Any auth type other than request, reply or revoke is dropped without an event.
    switch (Auth.AuthType) {
        case AUTH_TYPE_REQUEST: id = DISPID_EvAuthReqRcvd; break;
        case AUTH_TYPE_REPLY: id = DISPID_EvAuthReplyRcvd; break;
        case AUTH_TYPE_REVOKE: id = DISPID_EvAuthRevokeRcvd; break;
        default: return;
    }
    TVariant v;
    AuthMsgArgs(Auth, v.V);
    FProto.Fire(id, &v.V);
}

}  // namespace kavro::ax
