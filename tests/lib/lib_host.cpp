/*
 * Loads the library named by an environment variable and gives the tests their host-side helpers:
 * loop pumping, strings the host owns, a sink that records events, and valid Login records. Each
 * variable is read and loaded once, and the module is never closed. On Linux, each successful load
 * adds that library's event export to a shared list, and the first load adds a 1 ms repeating
 * timer to the loader's loop that calls every entry, so RunUntil and RunFor drive the libraries as
 * well. The sink copies every string and number it is handed into a TEvent, so events stay
 * readable after the library's call returns.
 */
#include "tests/lib/lib_host.h"

#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "core/sys/event_loop.h"

namespace kavro::test {

#if defined(_WIN32)
// A leading '/' gets a "Z:" prefix and every '/' becomes '\'. Other bytes are widened one by one
// with no UTF-8 decoding, so "/tmp/a.dll" becomes "Z:\tmp\a.dll".
std::wstring WindowsPath(const std::string& Path) {
    std::wstring out;
    if (!Path.empty() && Path[0] == '/') out = L"Z:";
    for (char c : Path) out += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}
#endif

namespace {

#if !defined(_WIN32)
// Every loaded library's KavroProcessEvents, pumped from the test's loop.
std::vector<TKavroProcessEvents>& Pumps() {
    // A function-local static, so the list exists before the first load uses it and is shared by
    // every load and by the timer.
    static std::vector<TKavroProcessEvents> pumps;
    return pumps;
}
#endif

// On any failure, returns a TLib whose Create is null and whose Error says why, so callers need to
// check only Create.
TLib Load(const char* EnvVar) {
    TLib lib;
    const char* path = std::getenv(EnvVar);
    if (!path || !*path) {
        lib.Error = std::string(EnvVar) + " is not set";
        return lib;
    }
#if defined(_WIN32)
    HMODULE module = LoadLibraryW(WindowsPath(path).c_str());
    if (!module) {
        lib.Error = "LoadLibraryW failed for " + std::string(path) + ": " + std::to_string(GetLastError());
        return lib;
    }
    lib.Create = reinterpret_cast<TCreateKavro>(reinterpret_cast<void*>(GetProcAddress(module, KAVRO_CREATE_NAME)));
    if (!lib.Create) lib.Error = "no CreateKavro in " + std::string(path);
#else
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        lib.Error = dlerror();
        return lib;
    }
    lib.Create = reinterpret_cast<TCreateKavro>(dlsym(module, KAVRO_CREATE_NAME));
    auto process = reinterpret_cast<TKavroProcessEvents>(dlsym(module, KAVRO_PROCESS_EVENTS_NAME));
    // Both exports are required here. Create is reset to null when either one is missing, so a
    // library without the pump is not half usable.
    if (!lib.Create || !process) {
        lib.Error = "missing exports in " + std::string(path);
        lib.Create = nullptr;
        return lib;
    }
    // Only the first successful load adds the timer; later loads just append, and the one timer
    // calls every pump in the list.
    if (Pumps().empty()) {
        sys::TEventLoop::Current().AddTimer(1, true, [] {
            for (TKavroProcessEvents p : Pumps()) p(0);
        });
    }
    Pumps().push_back(process);
#endif
    return lib;
}

}  // namespace

const TLib& ShippedLib() {
    // A function-local static: loaded on first call only. A failed load is kept with its Error and
    // is not retried on later calls.
    static const TLib lib = Load("KAVRO_LIB");
    return lib;
}

const TLib& HooksLib() {
    static const TLib lib = Load("KAVRO_LIB_HOOKS");
    return lib;
}

void RunUntil(const std::function<bool()>& Done, int LimitMs) {
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    // Runs the loop in 10 ms slices and checks Done before each one, so the limit counts slices,
    // not measured time. Nothing is returned, so callers check their condition again afterwards.
    for (int waited = 0; !Done() && waited < LimitMs; waited += 10) loop.RunOnce(10);
}

void RunFor(int Ms) { sys::TEventLoop::Current().RunFor(static_cast<uint32_t>(Ms)); }

// ---- strings ------------------------------------------------------------------

TW::TW(std::u16string_view Text) { Set(Text); }
TW::~TW() { KavroFreeString(S); }

// Frees the old string before allocating the new one, so any pointer taken earlier from Get is
// stale after a Set; this is why TLoginRecords::Bind exists.
void TW::Set(std::u16string_view Text) {
    KavroFreeString(S);
    S = KavroAllocString(reinterpret_cast<const KavroWChar*>(Text.data()), static_cast<uint32_t>(Text.size()));
}

// Null and empty are distinct: SetNull hands out a null pointer, while Set(u"") allocates a
// zero-length string.
void TW::SetNull() {
    KavroFreeString(S);
    S = nullptr;
}

std::u16string Text(const KavroWChar* S) {
    // The length comes from the library's own string call, and each 16-bit unit is copied as one
    // char16_t, so surrogate pairs stay as two units.
    const uint32_t n = KavroStringLength(S);
    std::u16string out(n, u'\0');
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(S[i]);
    return out;
}

// ---- sink -------------------------------------------------------------------------

namespace {
// Only Kind and Code are set; all other fields keep their defaults until the caller fills them.
TEvent Ev(TEvent::TKind Kind, uint16_t Code = 0) {
    TEvent e;
    e.Kind = Kind;
    e.Code = Code;
    return e;
}
}  // namespace

const char* KindName(TEvent::TKind Kind) {
    // Indexed by enumerator value, so the names must stay in the order of TEvent::TKind, and Kind
    // must be one of its nine values.
    static const char* const names[] = {"ConnectionFailed", "LoginSuccess", "LoginFailed", "ServerBye", "MsgReceived",
                                        "MsgAck",           "AuthReq",      "AuthReply",   "AuthRevoke"};
    return names[Kind];
}

int TSink::Count(TEvent::TKind Kind) const {
    int n = 0;
    for (const TEvent& e : Events) n += e.Kind == Kind;
    return n;
}

TEvent TSink::Last(TEvent::TKind Kind) const {
    // Searches from the newest event backwards. When none matches, it returns a default TEvent
    // whose Kind is ConnectionFailed, so callers can't tell a miss by Kind alone.
    for (auto it = Events.rbegin(); it != Events.rend(); ++it)
        if (it->Kind == Kind) return *it;
    return {};
}

void TSink::Add(TEvent E) {
    // The event is stored before OnEvent runs, so a callback that calls Count or Last already sees
    // the event it is handling.
    Events.push_back(E);
    if (OnEvent) OnEvent(E);
}

KavroHResult KAVRO_STDCALL TSink::QueryInterface(const KavroIID&, void** Object) {
    *Object = nullptr;
    // The out pointer is cleared before the failure code is returned.
    return KAVRO_E_NOINTERFACE;  // the library needs no query
}

uint32_t KAVRO_STDCALL TSink::GetProtoIntfVer() {
    // Counted so that tests can check how often the library asks for the version.
    ++VersionCalls;
    return Version;
}

void KAVRO_STDCALL TSink::ConnectionFailed() { Add(Ev(TEvent::ConnectionFailed)); }
void KAVRO_STDCALL TSink::LoginSuccess() { Add(Ev(TEvent::LoginSuccess)); }
void KAVRO_STDCALL TSink::LoginFailed(uint16_t Code) { Add(Ev(TEvent::LoginFailed, Code)); }
void KAVRO_STDCALL TSink::ServerBye(uint16_t Code) { Add(Ev(TEvent::ServerBye, Code)); }

void KAVRO_STDCALL TSink::MsgReceived(const TRcvdMsgInfo* I) {
    TEvent e = Ev(TEvent::MsgReceived);
    e.Account = Text(I->Account);
    // Null is recorded separately, because Text turns both a null and an empty string into the
    // same empty u16string.
    e.AccountNull = I->Account == nullptr;
    e.Text = Text(I->MsgText);
    e.TextNull = I->MsgText == nullptr;
    e.UniqID = I->MsgUniqID;
    e.MsgType = I->MsgType;
    e.AckRequired = I->AckRequired;
    e.Offline = I->IsOfflineMsg;
    e.OfflineDT = I->OfflineDT;
    e.System = I->IsSystemMsg;
    e.SysPos = I->SysMsgPos;
    e.TranspID = I->TranspID;
    // Copies the whole record octet for octet, padding included, so tests can check bytes that no
    // field covers.
    e.Raw.assign(reinterpret_cast<const char*>(I), sizeof *I);
    Add(e);
}

void KAVRO_STDCALL TSink::MsgAckRcvd(const TMsgAck* A) {
    TEvent e = Ev(TEvent::MsgAck);
    e.Account = Text(A->Account);
    e.UniqID = A->MsgUniqID;
    e.TranspID = A->TranspID;
    Add(e);
}

void KAVRO_STDCALL TSink::AuthReqRcvd(const TRcvdAuthReq* R) {
    TEvent e = Ev(TEvent::AuthReq);
    e.Account = Text(R->Account);
    e.Text = Text(R->ReasonText);
    e.Offline = R->IsOfflineMsg;
    e.OfflineDT = R->OfflineDT;
    e.TranspID = R->TranspID;
    e.Raw.assign(reinterpret_cast<const char*>(R), sizeof *R);
    Add(e);
}

void KAVRO_STDCALL TSink::AuthReplyRcvd(const TRcvdAuthReply* R) {
    TEvent e = Ev(TEvent::AuthReply);
    e.Account = Text(R->Account);
    e.Code = R->ReplyCode;
    e.Offline = R->IsOfflineMsg;
    e.OfflineDT = R->OfflineDT;
    e.TranspID = R->TranspID;
    Add(e);
}

void KAVRO_STDCALL TSink::AuthRevokeRcvd(const TRcvdAuthRevoke* R) {
    TEvent e = Ev(TEvent::AuthRevoke);
    e.Account = Text(R->Account);
    e.Text = Text(R->ReasonText);
    e.Offline = R->IsOfflineMsg;
    e.OfflineDT = R->OfflineDT;
    e.TranspID = R->TranspID;
    Add(e);
}

// ---- login records ------------------------------------------------------------------

TLoginRecords::TLoginRecords(uint16_t Port)
    : Host(u"127.0.0.1"), Account(u"Alice"), Password(u"secret"), ClientName(u"TestHost"), StatusName(u"here") {
    // These defaults, with the strings above, make a Login that passes every check; the API tests
    // change one value at a time from here.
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

// Must be called again after any Set or SetNull on the members, because those free the string the
// records still point to.
void TLoginRecords::Bind() {
    Login.Host = Host.Get();
    Login.Account = Account.Get();
    Login.Password = Password.Get();
    Client.ClientName = ClientName.Get();
    Status.StatusName = StatusName.Get();
}

}  // namespace kavro::test
