// The in-process server of kavro_ax: its exports, the class factory of
// KavroProto and the registration.
//
// Registration writes, under HKEY_CLASSES_ROOT (per user: under
// Software\Classes of HKEY_CURRENT_USER), the class key with its
// InprocServer32 (the short path when the file's path holds a space,
// threading model Apartment), ProgID, Version and TypeLib subkeys, the
// ProgID key with its Clsid, and registers the embedded type library. When
// a step fails everything written so far is removed again, so a failed
// registration leaves nothing behind.
#include <windows.h>
#include <oaidl.h>
#include <olectl.h>

#include <cwchar>
#include <new>
#include <string>

#include "ax/KavroAX_TLB.h"
#include "ax/kavro_ax_proto.h"

// Declared by oleaut32 but missing from mingw-w64's headers.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* TypeLib, OLECHAR* FullPath, OLECHAR* HelpDir);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID LibId, WORD Major, WORD Minor, LCID Lcid, SYSKIND SysKind);

namespace kavro::ax {

HMODULE g_Module = nullptr;

namespace {

constexpr wchar_t kClsid[] = L"{0E115E20-57AF-4D7C-9D68-505C47668238}";
constexpr wchar_t kLibId[] = L"{D9081A9E-79FF-4C00-A5E8-F3C0F15B05E1}";
constexpr wchar_t kProgId[] = L"KavroAX.KavroProto";
constexpr wchar_t kDescription[] = L"KavroProto Object";
constexpr wchar_t kVersion[] = L"1.0";

// Per-user mode, for the duration of one DllInstall call.
bool g_PerUser = false;

// ---- class factory ------------------------------------------------------------------

class TClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override {
        if (!Object) return E_POINTER;
        *Object = nullptr;
        if (!IsEqualIID(Iid, IID_IUnknown) && !IsEqualIID(Iid, IID_IClassFactory)) return E_NOINTERFACE;
        *Object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // The factory is static: its references do not keep the module.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* Outer, REFIID Iid, void** Object) override {
        if (!Object) return E_POINTER;
        *Object = nullptr;
        if (Outer) return CLASS_E_NOAGGREGATION;
        TKavroProto* proto = nullptr;
        try {
            proto = new TKavroProto();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // The object's event loop keeps a hidden window of this module on
        // the thread: the module stays loaded from now on.
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&g_Module), &pinned);
        proto->AddRef();
        const HRESULT hr = proto->QueryInterface(Iid, Object);
        proto->Release();  // frees it when the interface was refused
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL Lock) override {
        if (Lock) {
            InterlockedIncrement(&g_LockCount);
        } else {
            InterlockedDecrement(&g_LockCount);
        }
        return S_OK;
    }
};

TClassFactory g_Factory;

// ---- registry ---------------------------------------------------------------------------

std::wstring ModulePath() {
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(g_Module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return std::wstring(path, n);
}

// The path COM loads the server from: the short 8.3 form when the path
// holds a space (hosts that split the command line at spaces).
std::wstring ServerPath(const std::wstring& Path) {
    if (Path.find(L' ') == std::wstring::npos) return Path;
    wchar_t shortPath[MAX_PATH + 1];
    const DWORD n = GetShortPathNameW(Path.c_str(), shortPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return std::wstring(shortPath, n);
}

HKEY Root() { return g_PerUser ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT; }
std::wstring KeyName(const std::wstring& Name) { return g_PerUser ? L"Software\\Classes\\" + Name : Name; }

// Creates Key (and its parents) and sets one string value (null Name: the
// default value).
bool SetValue(const std::wstring& Key, const wchar_t* Name, const std::wstring& Value) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(Root(), KeyName(Key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExW(k, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                                   static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

// Removes Key with everything below it; a key that is not there is fine.
bool DeleteTree(const std::wstring& Key) {
    const LONG rc = RegDeleteTreeW(Root(), KeyName(Key).c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
    // RegDeleteTree empties the key; the key itself goes here.
    const LONG rc2 = RegDeleteKeyW(Root(), KeyName(Key).c_str());
    return rc2 == ERROR_SUCCESS || rc2 == ERROR_FILE_NOT_FOUND;
}

bool TypeLibRegistered() {
    ITypeLib* lib = nullptr;
    if (FAILED(LoadRegTypeLib(LIBID_KavroAX, KavroAXMajorVersion, KavroAXMinorVersion, 0, &lib))) return false;
    lib->Release();
    return true;
}

bool RegisterTypeLibrary(const std::wstring& Path) {
    ITypeLib* lib = nullptr;
    if (FAILED(LoadTypeLibEx(Path.c_str(), REGKIND_NONE, &lib))) return false;
    std::wstring dir = Path.substr(0, Path.find_last_of(L"\\/"));
    std::wstring path = Path;
    const HRESULT hr = g_PerUser ? RegisterTypeLibForUser(lib, path.data(), dir.data())
                                 : RegisterTypeLib(lib, path.data(), dir.data());
    lib->Release();
    return SUCCEEDED(hr);
}

bool UnregisterTypeLibrary() {
    if (!TypeLibRegistered()) return true;
    const HRESULT hr =
        g_PerUser ? UnRegisterTypeLibForUser(LIBID_KavroAX, KavroAXMajorVersion, KavroAXMinorVersion, 0, SYS_WIN32)
                  : UnRegisterTypeLib(LIBID_KavroAX, KavroAXMajorVersion, KavroAXMinorVersion, 0, SYS_WIN32);
    return SUCCEEDED(hr);
}

HRESULT Unregister() {
    try {
        bool ok = true;
        const std::wstring cls = std::wstring(L"CLSID\\") + kClsid;
        ok &= DeleteTree(cls);
        ok &= DeleteTree(kProgId);
        ok &= UnregisterTypeLibrary();
        return ok ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT Register() {
    bool ok = false;
    try {
        const std::wstring path = ModulePath();
        const std::wstring server = ServerPath(path);
        const std::wstring cls = std::wstring(L"CLSID\\") + kClsid;
        ok = !path.empty() && !server.empty() &&                                      //
             SetValue(cls, nullptr, kDescription) &&                                  // 1
             SetValue(cls + L"\\InprocServer32", nullptr, server) &&                  // 2
             SetValue(cls + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&  //
             SetValue(kProgId, nullptr, kDescription) &&                              // 3
             SetValue(std::wstring(kProgId) + L"\\Clsid", nullptr, kClsid) &&         //
             SetValue(cls + L"\\ProgID", nullptr, kProgId) &&                         // 4
             SetValue(cls + L"\\Version", nullptr, kVersion) &&                       // 5
             SetValue(cls + L"\\TypeLib", nullptr, kLibId) &&                         //
             RegisterTypeLibrary(path);                                               // 6
    } catch (...) {
        ok = false;
    }
    if (ok) return S_OK;
    Unregister();  // no half registration stays behind
    return E_FAIL;
}

// A command line that asks for per-user mode: "user" in any letter case.
bool IsUserMode(LPCWSTR CmdLine) { return CmdLine && _wcsicmp(CmdLine, L"user") == 0; }

}  // namespace
}  // namespace kavro::ax

using namespace kavro::ax;

extern "C" BOOL WINAPI DllMain(HINSTANCE Instance, DWORD Reason, LPVOID) {
    if (Reason == DLL_PROCESS_ATTACH) {
        g_Module = Instance;
        DisableThreadLibraryCalls(Instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID Clsid, REFIID Iid, void** Object) {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (!IsEqualCLSID(Clsid, CLSID_KavroProto)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_Factory.QueryInterface(Iid, Object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    if (g_ObjectCount > 0 || g_LockCount > 0) return S_FALSE;
    ReleaseTypeLib();
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return Register(); }

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return Unregister(); }

extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL Install, LPCWSTR CmdLine) {
    kavro::ax::g_PerUser = IsUserMode(CmdLine);
    // Register rolls a failed registration back itself; an install that
    // fails is unregistered here once more, as the contract of DllInstall
    // asks.
    HRESULT hr = Install ? Register() : Unregister();
    if (Install && FAILED(hr)) {
        Unregister();
        hr = E_FAIL;
    }
    kavro::ax::g_PerUser = false;
    return hr;
}
