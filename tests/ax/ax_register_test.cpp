// kavro_ax as an in-process server under wine: registration machine-wide
// (regsvr32) and per user (DllInstall "user"), the short path for a folder
// with a space, creation by ProgID and CLSID, the class factory and
// DllCanUnloadNow.
#include <gtest/gtest.h>

#include <olectl.h>

#include "tests/ax/ax_client.h"

namespace kavro::test {
namespace {

// Paths under a classes root: the CLSID and ProgID keys are appended to a prefix (empty for
// HKEY_CLASSES_ROOT, "Software\\Classes\\" under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE), so one
// set of checks serves every root.
const std::wstring kClsidKey = L"CLSID\\{0E115E20-57AF-4D7C-9D68-505C47668238}";
const std::wstring kProgIdKey = L"KavroAX.KavroProto";
const std::wstring kTypeLibKey = L"TypeLib\\{D9081A9E-79FF-4C00-A5E8-F3C0F15B05E1}";

// Every key of a registration under Root\Prefix, for the server at Path.
void ExpectRegistered(HKEY Root, const std::wstring& Prefix, const std::wstring& Path) {
    // RegValue gives an empty optional for a missing key or value, and an empty optional never
    // equals a string, so each absent entry fails its own check.
    const std::wstring cls = Prefix + kClsidKey;
    EXPECT_EQ(RegValue(Root, cls), L"KavroProto Object");
    // The InprocServer32 default value is compared with the exact path wine reports for the DLL,
    // so a registration written for another file or path form fails here.
    EXPECT_EQ(RegValue(Root, cls + L"\\InprocServer32"), Path);
    EXPECT_EQ(RegValue(Root, cls + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(RegValue(Root, cls + L"\\ProgID"), L"KavroAX.KavroProto");
    EXPECT_EQ(RegValue(Root, cls + L"\\Version"), L"1.0");
    EXPECT_EQ(RegValue(Root, cls + L"\\TypeLib"), L"{D9081A9E-79FF-4C00-A5E8-F3C0F15B05E1}");
    EXPECT_EQ(RegValue(Root, Prefix + kProgIdKey), L"KavroProto Object");
    EXPECT_EQ(RegValue(Root, Prefix + kProgIdKey + L"\\Clsid"), L"{0E115E20-57AF-4D7C-9D68-505C47668238}");
}

// Only the CLSID and ProgID keys are looked at; whether the type library is still registered is
// checked on its own with TypeLibRegistered.
void ExpectNoKeys(HKEY Root, const std::wstring& Prefix) {
    EXPECT_FALSE(RegKeyExists(Root, Prefix + kClsidKey));
    EXPECT_FALSE(RegKeyExists(Root, Prefix + kProgIdKey));
}

// True only when the registry holds a registration of library version 1.0 that LoadRegTypeLib can
// load; the library is released at once because only success matters.
bool TypeLibRegistered() {
    ITypeLib* lib = nullptr;
    if (FAILED(LoadRegTypeLib(ax::LIBID_KavroAX, 1, 0, 0, &lib))) return false;
    lib->Release();
    return true;
}

using TDllInstall = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
using TDllCanUnloadNow = HRESULT(STDAPICALLTYPE*)();
using TDllGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Looks up an export of the server by name; a missing export gives null, which every caller
// asserts against. The module is not freed, so the pointer stays usable for the whole test.
template <class T>
T Export(const char* Name) {
    // LoadLibraryW on a path that is already loaded returns that module and raises its load count,
    // so the exports run in the same instance as objects made through COM.
    HMODULE m = LoadLibraryW(AxDllPath().c_str());  // the one COM loads too
    EXPECT_NE(m, nullptr);
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, Name)));
}

// Register, check every key and the type library, unregister, check that all of it is gone,
// unregister a second time, then register again.
TEST(AxRegister, Regsvr32WritesEveryKeyAndTheTypeLibraryAndRemovesThem) {
    ASSERT_EQ(Regsvr32(AxDllPath()), 0);
    ExpectRegistered(HKEY_CLASSES_ROOT, L"", AxDllPath());
    ASSERT_TRUE(TypeLibRegistered());
    BSTR path = nullptr;
    // The type library is embedded in the server, so its registered path must be the DLL itself;
    // the BSTR returned belongs to the caller and is freed below.
    ASSERT_EQ(QueryPathOfRegTypeLib(ax::LIBID_KavroAX, 1, 0, 0, &path), S_OK);
    EXPECT_EQ(std::wstring(path, SysStringLen(path)), AxDllPath());
    SysFreeString(path);
    // The version key's default value is the library name.
    EXPECT_EQ(RegValue(HKEY_CLASSES_ROOT, kTypeLibKey + L"\\1.0"), L"KavroAX");

    ASSERT_EQ(Regsvr32(AxDllPath(), true), 0);
    ExpectNoKeys(HKEY_CLASSES_ROOT, L"");
    EXPECT_FALSE(TypeLibRegistered());
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, kTypeLibKey + L"\\1.0"));
    // Unregistering what is not registered is no error.
    EXPECT_EQ(Regsvr32(AxDllPath(), true), 0);

    ASSERT_EQ(Regsvr32(AxDllPath()), 0);  // for the tests that follow
}

// "user" in any letter case registers under the current user's classes
// only; anything else machine-wide.
TEST(AxRegister, DllInstallPerUserAndMachineWide) {
    // A null export would end the test here, before any registration is touched.
    auto install = Export<TDllInstall>("DllInstall");
    ASSERT_NE(install, nullptr);
    ASSERT_EQ(Regsvr32(AxDllPath(), true), 0);  // start from nothing
    // Three spellings of the same word show that the comparison ignores letter case; each pass
    // installs and uninstalls, so the next pass starts from no registration.
    for (const wchar_t* cmd : {L"user", L"USER", L"uSeR"}) {
        SCOPED_TRACE(testing::Message() << "command line " << std::string(cmd, cmd + wcslen(cmd)));
        ASSERT_EQ(install(TRUE, cmd), S_OK);
        ExpectRegistered(HKEY_CURRENT_USER, L"Software\\Classes\\", AxDllPath());
        ExpectNoKeys(HKEY_LOCAL_MACHINE, L"Software\\Classes\\");
        ASSERT_EQ(install(FALSE, cmd), S_OK);
        ExpectNoKeys(HKEY_CURRENT_USER, L"Software\\Classes\\");
        // After the per-user uninstall no type library registration is left that LoadRegTypeLib
        // can find.
        EXPECT_FALSE(TypeLibRegistered());
    }
    // An empty command line and "users", which is longer than "user", both take the machine-wide
    // path, which writes under HKEY_LOCAL_MACHINE and registers the type library.
    for (const wchar_t* cmd : {L"", L"users"}) {
        ASSERT_EQ(install(TRUE, cmd), S_OK);
        ExpectRegistered(HKEY_LOCAL_MACHINE, L"Software\\Classes\\", AxDllPath());
        ExpectNoKeys(HKEY_CURRENT_USER, L"Software\\Classes\\");
        EXPECT_TRUE(TypeLibRegistered());
        ASSERT_EQ(install(FALSE, cmd), S_OK);
        ExpectNoKeys(HKEY_LOCAL_MACHINE, L"Software\\Classes\\");
    }
    // Leaves the server registered machine-wide for the tests that follow.
    ASSERT_EQ(Regsvr32(AxDllPath()), 0);
}

TEST(AxRegister, AFolderWithASpaceIsRegisteredByItsShortPath) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring dir = std::wstring(temp) + L"kavro ax folder";
    // The result is ignored: the folder may remain from an earlier run, and the copy below may
    // overwrite an existing file because its last argument is FALSE.
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring copy = dir + L"\\kavro_ax.dll";
    ASSERT_TRUE(CopyFileW(AxDllPath().c_str(), copy.c_str(), FALSE));

    ASSERT_EQ(Regsvr32(copy), 0);
    const auto server = RegValue(HKEY_CLASSES_ROOT, kClsidKey + L"\\InprocServer32");
    ASSERT_TRUE(server.has_value());
    // A path without a blank is the 8.3 form; GetLongPathNameW turns it back, and it must name the
    // copy, compared without regard to letter case.
    EXPECT_EQ(server->find(L' '), std::wstring::npos) << "not the short path";
    wchar_t longPath[MAX_PATH];
    ASSERT_GT(GetLongPathNameW(server->c_str(), longPath, MAX_PATH), 0u);
    EXPECT_EQ(lstrcmpiW(longPath, copy.c_str()), 0);
    ASSERT_EQ(Regsvr32(copy, true), 0);
    ExpectNoKeys(HKEY_CLASSES_ROOT, L"");

    // Registers the original again before the copy and its folder are removed, so later tests
    // create objects from AxDllPath.
    ASSERT_EQ(Regsvr32(AxDllPath()), 0);
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(dir.c_str());
}

// A step that fails (here: the ProgID key exists as a volatile key, under
// which the persistent Clsid subkey cannot be created) takes back every
// step before it: no half registration stays.
TEST(AxRegister, AFailedRegistrationLeavesNothingBehind) {
    // Starts from no registration at all.
    ASSERT_EQ(Regsvr32(AxDllPath(), true), 0);
    auto install = Export<TDllInstall>("DllInstall");
    ASSERT_NE(install, nullptr);
    // Round 0 goes through regsvr32 in a child process and expects a nonzero exit code; round 1
    // calls DllInstall in this process with an empty command line (machine-wide) and expects
    // E_FAIL.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "regsvr32" : "DllInstall");
        HKEY k = nullptr;
        // The volatile ProgID key is planted again in each round because the failed registration
        // of the round before removes it together with everything else, as ExpectNoKeys then
        // shows.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kProgIdKey.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        if (round == 0) {
            EXPECT_NE(Regsvr32(AxDllPath()), 0);
        } else {
            EXPECT_EQ(install(TRUE, L""), E_FAIL);
        }
        ExpectNoKeys(HKEY_CLASSES_ROOT, L"");
        EXPECT_FALSE(TypeLibRegistered());
    }
    // After the second round the volatile key is gone, so a normal registration succeeds and
    // restores every key.
    ASSERT_EQ(Regsvr32(AxDllPath()), 0);
    ExpectRegistered(HKEY_CLASSES_ROOT, L"", AxDllPath());
}

TEST(AxRegister, CreatedByProgIdAndByClsid) {
    CLSID clsid{};
    // CLSIDFromProgID resolves through the ProgID's Clsid subkey written at registration.
    ASSERT_EQ(CLSIDFromProgID(L"KavroAX.KavroProto", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, ax::CLSID_KavroProto));
    IDispatch* byProgId = nullptr;
    ASSERT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&byProgId)),
        S_OK);
    ax::IKavroProto* proto = nullptr;
    ASSERT_EQ(byProgId->QueryInterface(ax::IID_IKavroProto, reinterpret_cast<void**>(&proto)), S_OK);
    // The same value is expected through IDispatch in the session tests.
    EXPECT_EQ(proto->GetProtoIntfVer(), 1003u);
    proto->Release();
    byProgId->Release();

    IUnknown* unknown = nullptr;
    ASSERT_EQ(CoCreateInstance(ax::CLSID_KavroProto, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              S_OK);
    // Each of these interfaces must be reachable from the plain IUnknown; a pointer handed out is
    // released at once.
    for (const IID* iid : {&IID_IConnectionPointContainer, &IID_IProvideClassInfo, &IID_ISupportErrorInfo}) {
        IUnknown* other = nullptr;
        EXPECT_EQ(unknown->QueryInterface(*iid, reinterpret_cast<void**>(&other)), S_OK);
        if (other) other->Release();
    }
    // The class describes itself: the coclass of the type library.
    IProvideClassInfo* pci = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&pci)), S_OK);
    ITypeInfo* cls = nullptr;
    // The type attributes must be given back with ReleaseTypeAttr before the type info itself is
    // released.
    ASSERT_EQ(pci->GetClassInfo(&cls), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualGUID(attr->guid, ax::CLSID_KavroProto));
    cls->ReleaseTypeAttr(attr);
    cls->Release();
    pci->Release();
    unknown->Release();
}

TEST(AxRegister, ClassFactoryAndDllCanUnloadNow) {
    auto canUnload = Export<TDllCanUnloadNow>("DllCanUnloadNow");
    auto getClass = Export<TDllGetClassObject>("DllGetClassObject");
    ASSERT_NE(canUnload, nullptr);
    ASSERT_NE(getClass, nullptr);

    // An unknown class: the out pointer is cleared.
    void* object = reinterpret_cast<void*>(1);
    // IID_IDispatch serves here as a class id the server does not serve; the pointer was preset to
    // 1 so that clearing it can be seen.
    EXPECT_EQ(getClass(IID_IDispatch, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // The right class but an interface the factory does not hand out.
    EXPECT_EQ(getClass(ax::CLSID_KavroProto, IID_IDispatch, &object), E_NOINTERFACE);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClass(ax::CLSID_KavroProto, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // The factory on its own does not keep the server loaded: S_OK while it is still held.
    EXPECT_EQ(canUnload(), S_OK);
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
    // Passing the factory as outer asks for aggregation, which is refused.
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    // The object offers no IClassFactory, so CreateInstance fails after making it.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(canUnload(), S_OK);  // the refused object is gone again

    ax::IKavroProto* a = nullptr;
    ax::IKavroProto* b = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, ax::IID_IKavroProto, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, ax::IID_IKavroProto, reinterpret_cast<void**>(&b)), S_OK);
    // Each live object keeps the server loaded: S_FALSE until the last of the two is released.
    EXPECT_EQ(canUnload(), S_FALSE);
    a->Release();
    EXPECT_EQ(canUnload(), S_FALSE);
    b->Release();
    EXPECT_EQ(canUnload(), S_OK);

    // LockServer(TRUE) holds the server as an object would, and LockServer(FALSE) gives that hold
    // back.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnload(), S_OK);
    factory->Release();
}

}  // namespace
}  // namespace kavro::test
