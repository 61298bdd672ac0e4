/*
 * Holds the helpers that tests of the COM in-process server named by KAVRO_AX use. RunProgram
 * starts child processes such as regsvr32 while keeping this thread's event loop running.
 * TEventSink is an IDispatch sink that records each event with its arguments, unpacking a single
 * VARIANT-array argument into Fields. TAxObject creates the object, finds its event connection
 * point and can advise the sink. Call invokes a method by name through IDispatch, and TRecordArg
 * and ArrayArg build record and array arguments. A global environment makes the thread a
 * single-threaded apartment and registers the server around the whole run.
 */
#include "tests/ax/ax_client.h"

#include <gtest/gtest.h>
#include <olectl.h>

#include <cstdlib>

#include "core/sys/event_loop.h"

namespace kavro::test {

std::wstring AxDllPath() {
    const char* path = std::getenv("KAVRO_AX");
    // An unset variable gives an empty path, which the environment rejects before registering.
    return path ? WindowsPath(path) : std::wstring();
}

int RunProgram(const std::wstring& CmdLine, std::string* Output, int LimitMs) {
    // Inheritable, so the child can receive the write end as its stdout and stderr.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command-line buffer, so it gets a modifiable copy.
    std::wstring cmd = CmdLine;
    const BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent's write end is closed at once, so once the child exits no writer is left on the
    // pipe.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    std::string out;
    auto drain = [&] {
        DWORD avail = 0;
        // Peeking first means ReadFile only asks for bytes already buffered, at most 4096 per
        // read, and never blocks the polling loop.
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
            char buf[4096];
            DWORD got = 0;
            if (!ReadFile(readEnd, buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr) || got == 0) break;
            out.append(buf, got);
        }
    };
    int waited = 0;
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    // Polls in 10 ms steps and runs the event loop each time, so servers hosted on this thread
    // keep answering the child; a LimitMs of 2000 allows about 200 rounds.
    while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT && waited < LimitMs) {
        loop.RunOnce(10);  // the test's own servers run on this thread
        drain();
        waited += 10;
    }
    int rc = -1;
    // A child still running at the limit is killed and reported as -1; otherwise its exit code is
    // returned.
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    } else {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        rc = static_cast<int>(code);
    }
    // Collects output written just before the child exited.
    drain();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(readEnd);
    if (Output) *Output = out;
    return rc;
}

int Regsvr32(const std::wstring& Path, bool Unregister) {
    // /s suppresses dialogs; the result is regsvr32's exit code, which the environment expects to
    // be 0, or -1 if it could not start or ran too long.
    return RunProgram(std::wstring(L"regsvr32.exe /s ") + (Unregister ? L"/u " : L"") + L"\"" + Path + L"\"");
}

std::optional<std::wstring> RegValue(HKEY Root, const std::wstring& Key, const wchar_t* Name) {
    wchar_t buf[1024];
    // size is in bytes; a value that is too long, missing or not REG_SZ yields nullopt.
    DWORD size = sizeof buf;
    if (RegGetValueW(Root, Key.c_str(), Name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(buf);
}

bool RegKeyExists(HKEY Root, const std::wstring& Key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(Root, Key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

TVar TVar::I4(LONG N) {
    TVar v;
    v.V.vt = VT_I4;
    v.V.lVal = N;
    return v;
}

TVar TVar::Str(const wchar_t* S) {
    TVar v;
    v.V.vt = VT_BSTR;
    v.V.bstrVal = SysAllocString(S);
    return v;
}

std::wstring TAxEvent::Text(size_t I) const {
    if (I >= Fields.size() || Fields[I].V.vt != VT_BSTR || !Fields[I].V.bstrVal) return {};
    return std::wstring(Fields[I].V.bstrVal, SysStringLen(Fields[I].V.bstrVal));
}

LONG TAxEvent::Int(size_t I) const {
    // -12345 is what a missing or non-VT_I4 field reads as.
    if (I >= Fields.size() || Fields[I].V.vt != VT_I4) return -12345;
    return Fields[I].V.lVal;
}

// ---- sink ---------------------------------------------------------------------------

int TEventSink::Count(DISPID Id) const {
    int n = 0;
    for (const TAxEvent& e : Events) n += e.Id == Id;
    return n;
}

const TAxEvent* TEventSink::Last(DISPID Id) const {
    for (auto it = Events.rbegin(); it != Events.rend(); ++it)
        if (it->Id == Id) return &*it;
    return nullptr;
}

HRESULT STDMETHODCALLTYPE TEventSink::QueryInterface(REFIID Iid, void** Object) {
    *Object = nullptr;
    if (IsEqualIID(Iid, IID_IUnknown) || IsEqualIID(Iid, IID_IDispatch) ||
        (AnswerEventsIid && IsEqualIID(Iid, ax::DIID_IKavroProtoEvents))) {
        *Object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE TEventSink::GetTypeInfoCount(UINT* Count) {
    *Count = 0;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE TEventSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE TEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE TEventSink::Invoke(DISPID Id, REFIID, LCID, WORD Flags, DISPPARAMS* Params, VARIANT* Result,
                                             EXCEPINFO*, UINT*) {
    if (Id == ax::DISPID_EvGetProtoIntfVer) {
        ++VersionCalls;
        // The version query is never recorded as an event; answering DISP_E_MEMBERNOTFOUND lets a
        // test act as a sink without that method, while VersionCalls still counts the attempt.
        if (!AnswerVersion) return DISP_E_MEMBERNOTFOUND;
        if (Result) {
            Result->vt = VT_I4;
            Result->lVal = VersionAnswer;
        }
        return S_OK;
    }
    TAxEvent e;
    e.Id = Id;
    e.Flags = Flags;
    e.NamedArgs = Params ? Params->cNamedArgs : 0;
    // DISPPARAMS stores arguments last-first, so walking down from cArgs restores declared order:
    // with three arguments, rgvarg[2] becomes Args[0].
    for (UINT i = Params ? Params->cArgs : 0; i > 0; --i) e.Args.emplace_back(Params->rgvarg[i - 1]);
    if (e.Args.size() == 1 && e.Args[0].V.vt == (VT_ARRAY | VT_VARIANT)) {
        SAFEARRAY* sa = e.Args[0].V.parray;
        // hi starts at -1, so if the bound queries fail the copy loop runs zero times.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(sa, 1, &lo);
        SafeArrayGetUBound(sa, 1, &hi);
        // True only for a one-dimensional array starting at index 0.
        e.LowerBoundZero = lo == 0 && SafeArrayGetDim(sa) == 1;
        for (LONG i = lo; i <= hi; ++i) {
            TVar v;
            SafeArrayGetElement(sa, &i, &v.V);
            e.Fields.push_back(v);
        }
    }
    Events.push_back(e);
    // The callback sees the stored copy, not a temporary.
    if (OnEvent) OnEvent(Events.back());
    return S_OK;
}

// ---- records and the object -----------------------------------------------------------

TAxLoginRecords::TAxLoginRecords(uint16_t Port) {
    Login.Port = Port;
    Client.ClientVerMaj = 1;
    Client.ClientVerMin = 2;
    Client.ClientVerRel = 3;
    Client.ClientVerBuild = 4;
    Client.ClientType = 1;
    Client.ClientLang = 1;
    Status.Status = 0;
    Bind();
}

// Copies the strings' current pointers into the records, so it must run again after any of those
// strings is replaced.
void TAxLoginRecords::Bind() {
    Login.Host = Host.Get();
    Login.Account = Account.Get();
    Login.Password = Password.Get();
    Client.ClientName = ClientName.Get();
    Status.StatusName = StatusName.Get();
}

TAxObject::TAxObject(bool Connect) {
    HRESULT hr = CoCreateInstance(ax::CLSID_KavroProto, nullptr, CLSCTX_INPROC_SERVER, ax::IID_IKavroProto,
                                  reinterpret_cast<void**>(&Proto));
    if (FAILED(hr) || !Proto) {
        ADD_FAILURE() << "CoCreateInstance failed: " << std::hex << hr;
        Proto = nullptr;
        return;
    }
    IConnectionPointContainer* cpc = nullptr;
    hr = Proto->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
    if (FAILED(hr)) {
        ADD_FAILURE() << "no IConnectionPointContainer";
        return;
    }
    hr = cpc->FindConnectionPoint(ax::DIID_IKavroProtoEvents, &Point);
    cpc->Release();
    if (FAILED(hr)) {
        ADD_FAILURE() << "no connection point";
        return;
    }
    // With Connect false the object gets no sink, which lets tests see behaviour without one.
    if (Connect) {
        hr = Point->Advise(&Sink, &Cookie);
        if (FAILED(hr)) ADD_FAILURE() << "Advise failed: " << std::hex << hr;
    }
}

TAxObject::~TAxObject() { ReleaseProto(); }

void TAxObject::ReleaseProto() {
    if (!Proto) return;
    ax::IKavroProto* p = Proto;
    // Proto is cleared first, so a second call or the destructor does nothing.
    Proto = nullptr;
    if (Point) {
        // The connection point holds the object too.
        if (Cookie) Point->Unadvise(Cookie);
        Cookie = 0;
        Point->Release();
        Point = nullptr;
    }
    p->Release();
}

HRESULT TAxObject::Call(const wchar_t* Name, std::vector<VARIANT> Args, LONG* Result) {
    LPOLESTR name = const_cast<LPOLESTR>(Name);
    DISPID id = 0;
    HRESULT hr = Proto->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> reversed;
    // Reversed to DISPPARAMS's last-first order, the mirror of what TEventSink::Invoke undoes.
    for (auto it = Args.rbegin(); it != Args.rend(); ++it) reversed.push_back(*it);
    DISPPARAMS p{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    TVar result;
    UINT argErr = 0;
    hr = Proto->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, &result.V, nullptr, &argErr);
    if (SUCCEEDED(hr) && Result) {
        // Methods are expected to return a VT_I4 status.
        EXPECT_EQ(result.V.vt, VT_I4);
        *Result = result.V.lVal;
    }
    return hr;
}

ITypeLib* AxTypeLib() {
    static ITypeLib* lib = [] {
        ITypeLib* l = nullptr;
        // REGKIND_NONE loads the library without registering it; a failed load stays null for
        // every later call, since the lambda runs once.
        const HRESULT hr = LoadTypeLibEx(AxDllPath().c_str(), REGKIND_NONE, &l);
        EXPECT_EQ(hr, S_OK) << "LoadTypeLibEx";
        return l;
    }();
    return lib;
}

TRecordArg::TRecordArg(const GUID& RecordGuid, void* Record) {
    VariantInit(&V);
    ITypeInfo* info = nullptr;
    IRecordInfo* rec = nullptr;
    if (!AxTypeLib() || FAILED(AxTypeLib()->GetTypeInfoOfGuid(RecordGuid, &info)) ||
        FAILED(GetRecordInfoFromTypeInfo(info, &rec))) {
        ADD_FAILURE() << "no record info";
        if (info) info->Release();
        return;
    }
    info->Release();
    V.vt = VT_RECORD;
    // The VARIANT points at the caller's record without copying it, so the record must outlive
    // this argument; the record-info reference is released by the destructor.
    V.pvRecord = Record;
    V.pRecInfo = rec;
}

TRecordArg::~TRecordArg() {
    if (V.vt == VT_RECORD && V.pRecInfo) V.pRecInfo->Release();
}

TVar ArrayArg(std::vector<TVar> Elements) {
    TVar v;
    // A zero-based vector; SafeArrayPutElement copies each VARIANT, so Elements may be freed after
    // return.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(Elements.size()));
    for (LONG i = 0; i < static_cast<LONG>(Elements.size()); ++i) SafeArrayPutElement(sa, &i, &Elements[i].V);
    v.V.vt = VT_ARRAY | VT_VARIANT;
    v.V.parray = sa;
    return v;
}

}  // namespace kavro::test

namespace kavro::test {
namespace {

// The test thread is a single-threaded apartment, as the object needs, and
// the server is registered machine-wide for the tests that create objects.
class TComEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_FALSE(AxDllPath().empty()) << "KAVRO_AX is not set";
        // Registration must succeed before any test runs; TearDown unregisters it afterwards.
        ASSERT_EQ(Regsvr32(AxDllPath()), 0);
    }
    void TearDown() override {
        Regsvr32(AxDllPath(), true);
        CoUninitialize();
    }
};

// Runs during static initialisation, so the environment is in place before RUN_ALL_TESTS; gtest
// takes ownership of it.
const testing::Environment* const kComEnvironment = testing::AddGlobalTestEnvironment(new TComEnvironment);

}  // namespace
}  // namespace kavro::test
