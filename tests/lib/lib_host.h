// A test host of kavrolib: it loads the library at run time (LoadLibraryW
// under wine, dlopen natively), as a real host does, and talks to it only
// through lib/kavro_dll.h. The library's sessions run against the scriptable
// peer over real TCP.
//
// Which library: the environment names it. KAVRO_LIB is the shipped build,
// KAVRO_LIB_HOOKS the test build with IKavroTestHooks compiled in.
//
// Pumping: the peer's waiting calls pump the test thread's own event loop.
// On Windows that is the thread's message queue, which also carries the
// library's window messages. On Linux the library has its own loop, so
// loading a library adds a 1 ms timer to the test thread's loop that calls
// the library's KavroProcessEvents(0): whatever pumps the test's loop pumps
// the library too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kavro_dll.h"

namespace kavro::test {

#if defined(_WIN32)
// A Unix path (as CTest hands it over) as wine shows it: the Unix root is
// drive Z:.
std::wstring WindowsPath(const std::string& Path);
#endif

// A loaded library (never unloaded: its thread's loop lives on).
struct TLib {
    TCreateKavro Create = nullptr;
    std::string Error;  // why it could not be loaded
};
// The shipped library (KAVRO_LIB) and the test build (KAVRO_LIB_HOOKS);
// loaded on first use.
const TLib& ShippedLib();
const TLib& HooksLib();

// Pumps the test thread's loop (and so the libraries) until Done or a
// generous limit (a safety net, not a timing assertion).
void RunUntil(const std::function<bool()>& Done, int LimitMs = 10000);
// Pumps for about Ms.
void RunFor(int Ms);

// A string the host passes in; null for Null, else an automation string
// (also for empty text: a zero-length string is not null).
class TW {
public:
    TW() = default;
    explicit TW(std::u16string_view Text);
    ~TW();
    TW(const TW&) = delete;
    TW& operator=(const TW&) = delete;
    void Set(std::u16string_view Text);
    void SetNull();
    KavroWideString Get() const { return S; }

private:
    KavroWideString S = nullptr;
};

// The text of a string the library handed over.
std::u16string Text(const KavroWChar* S);

// One event as the host saw it; strings and numbers copied.
struct TEvent {
    enum TKind {
        ConnectionFailed,
        LoginSuccess,
        LoginFailed,
        ServerBye,
        MsgReceived,
        MsgAck,
        AuthReq,
        AuthReply,
        AuthRevoke
    };
    TKind Kind = ConnectionFailed;
    uint16_t Code = 0;  // LoginFailed, ServerBye, and the ReplyCode of AuthReply
    std::u16string Account, Text;
    bool AccountNull = false, TextNull = false;
    uint32_t UniqID = 0, MsgType = 0, TranspID = 0;
    uint8_t AckRequired = 0, Offline = 0, System = 0, SysPos = 0;
    int64_t OfflineDT = 0;
    std::string Raw;  // the record's octets (padding checks)
};
const char* KindName(TEvent::TKind Kind);

// The host's sink: records every event and then runs OnEvent inside the
// event call (for hosts that call back into the library from there).
class TSink final : public IKavroEvents {
public:
    std::vector<TEvent> Events;
    std::function<void(const TEvent&)> OnEvent;
    uint32_t Version = 4711;  // answered to GetProtoIntfVer
    int VersionCalls = 0;
    KavroRefCount Refs = 1;  // the test's own reference

    int Count(TEvent::TKind Kind) const;
    // The last event of Kind (a default one when there is none).
    TEvent Last(TEvent::TKind Kind) const;

    KavroHResult KAVRO_STDCALL QueryInterface(const KavroIID& Iid, void** Object) override;
    KavroRefCount KAVRO_STDCALL AddRef() override { return ++Refs; }
    KavroRefCount KAVRO_STDCALL Release() override { return --Refs; }
    uint32_t KAVRO_STDCALL GetProtoIntfVer() override;
    void KAVRO_STDCALL ConnectionFailed() override;
    void KAVRO_STDCALL LoginSuccess() override;
    void KAVRO_STDCALL LoginFailed(uint16_t Code) override;
    void KAVRO_STDCALL ServerBye(uint16_t Code) override;
    void KAVRO_STDCALL MsgReceived(const TRcvdMsgInfo* Info) override;
    void KAVRO_STDCALL MsgAckRcvd(const TMsgAck* Ack) override;
    void KAVRO_STDCALL AuthReqRcvd(const TRcvdAuthReq* Req) override;
    void KAVRO_STDCALL AuthReplyRcvd(const TRcvdAuthReply* Reply) override;
    void KAVRO_STDCALL AuthRevokeRcvd(const TRcvdAuthRevoke* Revoke) override;

private:
    void Add(TEvent E);
};

// The three records of a valid Login, with the strings they point to.
struct TLoginRecords {
    TW Host, Account, Password, ClientName, StatusName;
    TLoginInfo Login{};
    TClientInfo Client{};
    TStatusInfo Status{};

    explicit TLoginRecords(uint16_t Port);
    // Points the records at the strings again after a Set.
    void Bind();
};

}  // namespace kavro::test
