// A COM client of kavro_ax for the tests under wine: the server's file
// (KAVRO_AX names it), child processes (regsvr32, cscript) run while the
// test thread keeps pumping, registry reads, an event sink that records
// every event with its exact arguments, and calls through IDispatch.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ax/KavroAX_TLB.h"
#include "tests/lib/lib_host.h"

namespace kavro::test {

// The server DLL as wine shows its path (Z:\...).
std::wstring AxDllPath();

// Runs CmdLine, pumping the test thread's messages meanwhile, for at most
// LimitMs; its exit code, or -1 when it could not start or was stopped at
// the limit. Output gets what it wrote to stdout and stderr.
int RunProgram(const std::wstring& CmdLine, std::string* Output = nullptr, int LimitMs = 60000);
// regsvr32 /s [/u] Path; its exit code.
int Regsvr32(const std::wstring& Path, bool Unregister = false);

// A string value of Key under Root (null Name: the default value); empty
// when the key or value is missing.
std::optional<std::wstring> RegValue(HKEY Root, const std::wstring& Key, const wchar_t* Name = nullptr);
bool RegKeyExists(HKEY Root, const std::wstring& Key);

// A VARIANT with copy semantics.
struct TVar {
    VARIANT V;
    TVar() { VariantInit(&V); }
    explicit TVar(const VARIANT& From) {
        VariantInit(&V);
        VariantCopy(&V, const_cast<VARIANT*>(&From));
    }
    TVar(const TVar& O) : TVar(O.V) {}
    TVar& operator=(const TVar& O) {
        if (this != &O) VariantCopy(&V, const_cast<VARIANT*>(&O.V));
        return *this;
    }
    ~TVar() { VariantClear(&V); }
    static TVar I4(LONG N);
    static TVar Str(const wchar_t* S);
};

// One event as the sink received it.
struct TAxEvent {
    DISPID Id = 0;
    WORD Flags = 0;
    UINT NamedArgs = 0;
    std::vector<TVar> Args;    // in call order
    std::vector<TVar> Fields;  // the elements of a variant-array argument
    bool LowerBoundZero = false;
    // Field I as text / number (for the checks).
    std::wstring Text(size_t I) const;
    LONG Int(size_t I) const;
};

// The client's sink for IKavroProtoEvents: records each event, then runs
// OnEvent inside the call.
class TEventSink final : public IDispatch {
public:
    std::vector<TAxEvent> Events;
    std::function<void(const TAxEvent&)> OnEvent;
    LONG VersionAnswer = 4711;    // answered to GetProtoIntfVer (201)
    bool AnswerVersion = true;    // false: 201 is not handled (DISP_E_MEMBERNOTFOUND)
    bool AnswerEventsIid = true;  // false: the query for the event interface fails
    int VersionCalls = 0;
    LONG Refs = 1;  // the test's own reference

    int Count(DISPID Id) const;
    const TAxEvent* Last(DISPID Id) const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++Refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--Refs); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* Count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID Id, REFIID, LCID, WORD Flags, DISPPARAMS* Params, VARIANT* Result,
                                     EXCEPINFO*, UINT*) override;
};

// The three records of a valid Login, with their strings.
struct TAxLoginRecords {
    TW Host{u"127.0.0.1"}, Account{u"alice"}, Password{u"secret"}, ClientName{u"axtest"}, StatusName{u"here"};
    ax::TLoginInfo Login{};
    ax::TClientInfo Client{};
    ax::TStatusInfo Status{};
    explicit TAxLoginRecords(uint16_t Port);
    // Points the records at the strings again after a Set.
    void Bind();
};

// A KavroProto object made by CoCreateInstance, with a sink connected.
class TAxObject {
public:
    // Connect: advise Sink at once.
    explicit TAxObject(bool Connect = true);
    ~TAxObject();
    TAxObject(const TAxObject&) = delete;
    TAxObject& operator=(const TAxObject&) = delete;

    ax::IKavroProto* Proto = nullptr;
    IConnectionPoint* Point = nullptr;
    TEventSink Sink;
    DWORD Cookie = 0;

    // The test's reference: released once (also from inside an event).
    void ReleaseProto();
    // Calls Name through IDispatch with Args (borrowed, in call order);
    // the HRESULT, and the result in *Result.
    HRESULT Call(const wchar_t* Name, std::vector<VARIANT> Args, LONG* Result = nullptr);
};

// A VT_RECORD argument of a record type of the type library, pointing at
// Record, which stays the test's (and must outlive the argument).
class TRecordArg {
public:
    TRecordArg(const GUID& RecordGuid, void* Record);
    ~TRecordArg();
    TRecordArg(const TRecordArg&) = delete;
    TRecordArg& operator=(const TRecordArg&) = delete;
    VARIANT V;
};
// A variant array of the given elements (as a script's Array(...) is).
TVar ArrayArg(std::vector<TVar> Elements);

// The type library embedded in the server (loaded without registering).
ITypeLib* AxTypeLib();

}  // namespace kavro::test
