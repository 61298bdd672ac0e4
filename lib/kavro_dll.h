// kavro_dll.h: the interface of the kavrolib library (kavrolib.dll on
// 32-bit Windows, libkavrolib.so on Linux). A host needs nothing but this
// header: it loads the library at run time, calls CreateKavro with an event
// sink of its own (IKavroEvents) and receives an API object (IKavroProto).
//
// Binary interface:
// - Interfaces are tables of function pointers in the slot order declared
//   below, after the three reference-counting slots (query, add reference,
//   release). On Windows every method and CreateKavro use stdcall; on Linux
//   the platform's default calling convention. Both interface identifiers
//   are all zeros: hosts use the pointers handed over, no query is needed.
// - Records are plain structs in natural alignment. On 32-bit Windows their
//   offsets and sizes are fixed (checked when the library is built); on
//   Linux they are the same fields in the same order with the platform's
//   natural alignment.
// - Strings (KavroWideString) are UTF-16 text in the automation-string
//   layout: the pointer points at NUL-terminated UTF-16 text that is
//   preceded by a 32-bit length in bytes. A null pointer is the empty
//   string. On Windows they are BSTRs of oleaut32; on Linux the helpers
//   below build and free them.
// - Records the host passes in are owned by the host; the library copies
//   what it keeps before the call returns. Records the library passes to an
//   event belong to the library and are valid only during that call: copy
//   what you keep, free nothing.
// - Methods of IKavroProto return 0 when the call was accepted and 1 when
//   it was refused (a refused call changes nothing and no event follows).
//
// Threads: an API object lives on the thread that created it and must only
// be used there. Its work (network, timers) is delivered on that thread:
// on Windows by the thread's ordinary message loop, on Linux by calling
// KavroProcessEvents on that thread. Events are raised on that thread from
// inside that dispatch (and from inside Login, for an attempt that Login
// abandons). Methods may be called from inside events; a Release of the
// last reference from inside an event frees the object once the event call
// has returned.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#include <oleauto.h>
#endif

// ---- platform binding --------------------------------------------------------

#if defined(_WIN32)
#define KAVRO_STDCALL __stdcall
// One UTF-16 code unit.
typedef wchar_t KavroWChar;
typedef HRESULT KavroHResult;
typedef ULONG KavroRefCount;
typedef IID KavroIID;
#else
#define KAVRO_STDCALL
typedef char16_t KavroWChar;
typedef int32_t KavroHResult;
typedef uint32_t KavroRefCount;
// The layout of a Windows interface identifier.
struct KavroIID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
#endif

// The reference-counting slots every interface starts with; on Windows the
// same table as IUnknown.
struct KavroUnknown {
    // Fills *Object and adds a reference for a known identifier (the all-zero
    // one names the object's own interface); otherwise sets *Object to null
    // and returns KAVRO_E_NOINTERFACE.
    virtual KavroHResult KAVRO_STDCALL QueryInterface(const KavroIID& Iid, void** Object) = 0;
    virtual KavroRefCount KAVRO_STDCALL AddRef() = 0;
    // Frees the object when the last reference goes.
    virtual KavroRefCount KAVRO_STDCALL Release() = 0;

protected:
    ~KavroUnknown() = default;
};

#define KAVRO_S_OK ((KavroHResult)0)
#define KAVRO_E_NOINTERFACE ((KavroHResult)0x80004002L)

// A length-prefixed UTF-16 string (the automation-string layout); null is
// the empty string.
typedef KavroWChar* KavroWideString;

// ---- strings ------------------------------------------------------------------

// A new string holding Length code units of Text (Text may be null when
// Length is 0). Returns null when memory runs out. Free it with
// KavroFreeString.
inline KavroWideString KavroAllocString(const KavroWChar* Text, uint32_t Length) {
#if defined(_WIN32)
    return SysAllocStringLen(Text, Length);
#else
    if (Length > (UINT32_MAX - 8) / 2) return nullptr;
    const uint32_t bytes = Length * 2;
    char* block = static_cast<char*>(malloc(4 + static_cast<size_t>(bytes) + 2));
    if (!block) return nullptr;
    memcpy(block, &bytes, 4);
    KavroWideString s = reinterpret_cast<KavroWideString>(block + 4);
    if (Length) memcpy(s, Text, bytes);
    s[Length] = 0;
    return s;
#endif
}

// Frees a string made by KavroAllocString (null is ignored).
inline void KavroFreeString(KavroWideString S) {
#if defined(_WIN32)
    SysFreeString(S);
#else
    if (S) free(reinterpret_cast<char*>(S) - 4);
#endif
}

// The number of UTF-16 code units of S, from its length prefix (0 for null).
inline uint32_t KavroStringLength(const KavroWChar* S) {
#if defined(_WIN32)
    return SysStringLen(const_cast<KavroWChar*>(S));
#else
    if (!S) return 0;
    uint32_t bytes;
    memcpy(&bytes, reinterpret_cast<const char*>(S) - 4, 4);
    return bytes / 2;
#endif
}

// ---- records the host passes in --------------------------------------------------

// Boolean fields are one byte: 0 is false, anything else true (the library
// writes 1). Padding is ignored in records the library reads.

struct TLoginInfo {
    KavroWideString Host;      // server host name or address (blanks around it are dropped)
    uint32_t Port;             // server port, not 0
    KavroWideString Account;   // the account to log in
    KavroWideString Password;  // its password
};

struct TClientInfo {
    KavroWideString ClientName;  // the client's name as announced to the server
    uint16_t ClientVerMaj;
    uint16_t ClientVerMin;
    uint16_t ClientVerRel;
    uint16_t ClientVerBuild;
    uint16_t ClientType;  // 1 to 3
    uint16_t ClientLang;  // 1 to 78
};

struct TStatusInfo {
    uint32_t Status;             // 0 to 10, or 0x80000000 and above
    KavroWideString StatusName;  // status text
};

struct TSendMsgInfo {
    KavroWideString Account;  // recipient
    uint32_t MsgUniqID;       // chosen by the host; quoted by the recipient's acknowledgement
    KavroWideString MsgText;
    uint8_t AckRequired;  // ask the recipient to acknowledge
    uint32_t TranspID;    // transport item id, 0 for the Kavro network
};

// Sent with SendMsgAck; also what MsgAckRcvd hands to the host.
struct TMsgAck {
    KavroWideString Account;
    uint32_t MsgUniqID;
    uint32_t TranspID;
};

struct TSendAuthReq {
    KavroWideString Account;
    KavroWideString ReasonText;
    uint32_t TranspID;
};

struct TSendAuthReply {
    KavroWideString Account;
    uint16_t ReplyCode;  // 1 grants, anything else denies
    uint32_t TranspID;
};

struct TSendAuthRevoke {
    KavroWideString Account;
    KavroWideString ReasonText;
    uint32_t TranspID;
};

// ---- records the library passes to events --------------------------------------
//
// OfflineDT: when IsOfflineMsg is set, the time the server stored the item,
// counted in seconds from 1970-01-01 00:00 of the local wall clock (not
// UTC); for an item that is not offline it is -2209161600 (the zero date).

struct TRcvdMsgInfo {
    KavroWideString Account;  // sender
    uint32_t MsgUniqID;       // the sender's id, to quote in SendMsgAck
    uint32_t MsgType;         // protocol message type (1 is text)
    KavroWideString MsgText;  // the text; empty when it was not valid UTF-8
    uint8_t AckRequired;      // the sender asks for SendMsgAck
    uint8_t IsOfflineMsg;     // stored by the server while the account was offline
    int64_t OfflineDT;
    uint8_t IsSystemMsg;  // a message of the server itself
    uint8_t SysMsgPos;    // its position code
    uint32_t TranspID;
};

struct TRcvdAuthReq {
    KavroWideString Account;
    KavroWideString ReasonText;
    uint8_t IsOfflineMsg;
    int64_t OfflineDT;
    uint32_t TranspID;
};

struct TRcvdAuthReply {
    KavroWideString Account;
    uint16_t ReplyCode;  // 1 granted
    uint8_t IsOfflineMsg;
    int64_t OfflineDT;
    uint32_t TranspID;
};

struct TRcvdAuthRevoke {
    KavroWideString Account;
    KavroWideString ReasonText;
    uint8_t IsOfflineMsg;
    int64_t OfflineDT;
    uint32_t TranspID;
};

// ---- interfaces ------------------------------------------------------------------

// Version of this interface, returned by IKavroProto::GetProtoIntfVer.
#define KAVRO_PROTO_INTF_VER 1003u

// The API object. Results other than GetProtoIntfVer: 0 accepted, 1 refused.
struct IKavroProto : public KavroUnknown {
    // Slot 3: KAVRO_PROTO_INTF_VER.
    virtual uint32_t KAVRO_STDCALL GetProtoIntfVer() = 0;
    // Slot 4: checks the three records and starts connecting and logging in.
    // Refused: a null record; already logged in; Host empty (after dropping
    // blanks); Port 0; Account, Password or ClientName empty; ClientType not
    // 1 to 3; ClientLang not 1 to 78; Status from 11 to 0x7FFFFFFF. A Login
    // while an earlier attempt is still connecting abandons that attempt,
    // which reports ConnectionFailed from inside this call.
    virtual int32_t KAVRO_STDCALL Login(const TLoginInfo* LoginInfo, const TClientInfo* ClientInfo,
                                        const TStatusInfo* StatusInfo) = 0;
    // Slot 5: ends the session without an event; always accepted.
    virtual int32_t KAVRO_STDCALL Logoff() = 0;
    // Slot 6: stores the status (sent at once when logged in). Refused: null,
    // or Status from 11 to 0x7FFFFFFF.
    virtual int32_t KAVRO_STDCALL ChangeStatus(const TStatusInfo* StatusInfo) = 0;
    // Slot 7: sends a message. Refused: null; not logged in; Account blank;
    // MsgText empty.
    virtual int32_t KAVRO_STDCALL SendMsg(const TSendMsgInfo* MsgInfo) = 0;
    // Slots 8 to 11: acknowledgement and authorization messages. Refused:
    // null; not logged in; Account blank.
    virtual int32_t KAVRO_STDCALL SendMsgAck(const TMsgAck* MsgAck) = 0;
    virtual int32_t KAVRO_STDCALL SendAuthReq(const TSendAuthReq* AuthReq) = 0;
    virtual int32_t KAVRO_STDCALL SendAuthReply(const TSendAuthReply* AuthReply) = 0;
    virtual int32_t KAVRO_STDCALL SendAuthRevoke(const TSendAuthRevoke* AuthRevoke) = 0;

protected:
    ~IKavroProto() = default;
};

// The host's event sink. The API object holds one reference to it for its
// whole life.
struct IKavroEvents : public KavroUnknown {
    // Slot 3: called once, inside CreateKavro; the answer is kept.
    virtual uint32_t KAVRO_STDCALL GetProtoIntfVer() = 0;
    // Slot 4: the connection could not be made, or broke without the host
    // asking (also after LoginSuccess).
    virtual void KAVRO_STDCALL ConnectionFailed() = 0;
    // Slot 5: logged in and the contact list received; the session is ready.
    virtual void KAVRO_STDCALL LoginSuccess() = 0;
    // Slot 6: the server refused the attempt. Codes 1 to 4; 2 means the
    // server demands a newer client. The server's own code and the stage
    // that refused (hello or login) map to these as the README lists.
    // Passed in a 32-bit argument slot; only the low 16 bits count.
    virtual void KAVRO_STDCALL LoginFailed(uint16_t LoginFailedCode) = 0;
    // Slot 7: the server ended the session with this reason code (passed
    // like LoginFailed's code).
    virtual void KAVRO_STDCALL ServerBye(uint16_t ByeReasonCode) = 0;
    // Slots 8 to 12: received messages, acknowledgements and authorization
    // messages; the records are valid during the call only.
    virtual void KAVRO_STDCALL MsgReceived(const TRcvdMsgInfo* MsgInfo) = 0;
    virtual void KAVRO_STDCALL MsgAckRcvd(const TMsgAck* MsgAck) = 0;
    virtual void KAVRO_STDCALL AuthReqRcvd(const TRcvdAuthReq* AuthReq) = 0;
    virtual void KAVRO_STDCALL AuthReplyRcvd(const TRcvdAuthReply* AuthReply) = 0;
    virtual void KAVRO_STDCALL AuthRevokeRcvd(const TRcvdAuthRevoke* AuthRevoke) = 0;

protected:
    ~IKavroEvents() = default;
};

// ---- exports ------------------------------------------------------------------------

// CreateKavro(Result, Events): sets *Result to null; when Events is not
// null, creates an API object for it and stores its interface in *Result
// with one reference, which the caller owns (release it when done). Whatever
// *Result held before is overwritten, not released.
typedef void(KAVRO_STDCALL* TCreateKavro)(IKavroProto** Result, IKavroEvents* Events);
#define KAVRO_CREATE_NAME "CreateKavro"

#if !defined(_WIN32)
// KavroProcessEvents(TimeoutMs), Linux only: runs the calling thread's event
// loop until at least one event was handled or TimeoutMs passed; returns the
// number handled (0 on time-out). Call it on the thread that created the
// API objects, not from inside an event (a nested call does nothing and
// returns 0).
typedef int (*TKavroProcessEvents)(uint32_t TimeoutMs);
#define KAVRO_PROCESS_EVENTS_NAME "KavroProcessEvents"
#endif

extern "C" {
void KAVRO_STDCALL CreateKavro(IKavroProto** Result, IKavroEvents* Events);
#if !defined(_WIN32)
int KavroProcessEvents(uint32_t TimeoutMs);
#endif
}

// ---- fixed layout of the 32-bit Windows build ----------------------------------------

#if defined(_WIN32) && !defined(_WIN64)
#define KAVRO_LAYOUT(T, F, O) static_assert(offsetof(T, F) == O, #T "." #F " must sit at offset " #O)
static_assert(sizeof(TLoginInfo) == 16 && sizeof(TClientInfo) == 16 && sizeof(TStatusInfo) == 8, "record size");
KAVRO_LAYOUT(TLoginInfo, Port, 4);
KAVRO_LAYOUT(TLoginInfo, Account, 8);
KAVRO_LAYOUT(TLoginInfo, Password, 12);
KAVRO_LAYOUT(TClientInfo, ClientVerMaj, 4);
KAVRO_LAYOUT(TClientInfo, ClientVerBuild, 10);
KAVRO_LAYOUT(TClientInfo, ClientType, 12);
KAVRO_LAYOUT(TClientInfo, ClientLang, 14);
KAVRO_LAYOUT(TStatusInfo, StatusName, 4);
static_assert(sizeof(TSendMsgInfo) == 20 && sizeof(TMsgAck) == 12, "record size");
KAVRO_LAYOUT(TSendMsgInfo, MsgUniqID, 4);
KAVRO_LAYOUT(TSendMsgInfo, MsgText, 8);
KAVRO_LAYOUT(TSendMsgInfo, AckRequired, 12);
KAVRO_LAYOUT(TSendMsgInfo, TranspID, 16);
KAVRO_LAYOUT(TMsgAck, MsgUniqID, 4);
KAVRO_LAYOUT(TMsgAck, TranspID, 8);
static_assert(sizeof(TSendAuthReq) == 12 && sizeof(TSendAuthReply) == 12 && sizeof(TSendAuthRevoke) == 12,
              "record size");
KAVRO_LAYOUT(TSendAuthReq, ReasonText, 4);
KAVRO_LAYOUT(TSendAuthReq, TranspID, 8);
KAVRO_LAYOUT(TSendAuthReply, ReplyCode, 4);
KAVRO_LAYOUT(TSendAuthReply, TranspID, 8);
KAVRO_LAYOUT(TSendAuthRevoke, ReasonText, 4);
KAVRO_LAYOUT(TSendAuthRevoke, TranspID, 8);
static_assert(sizeof(TRcvdMsgInfo) == 40, "record size");
KAVRO_LAYOUT(TRcvdMsgInfo, MsgUniqID, 4);
KAVRO_LAYOUT(TRcvdMsgInfo, MsgType, 8);
KAVRO_LAYOUT(TRcvdMsgInfo, MsgText, 12);
KAVRO_LAYOUT(TRcvdMsgInfo, AckRequired, 16);
KAVRO_LAYOUT(TRcvdMsgInfo, IsOfflineMsg, 17);
KAVRO_LAYOUT(TRcvdMsgInfo, OfflineDT, 24);
KAVRO_LAYOUT(TRcvdMsgInfo, IsSystemMsg, 32);
KAVRO_LAYOUT(TRcvdMsgInfo, SysMsgPos, 33);
KAVRO_LAYOUT(TRcvdMsgInfo, TranspID, 36);
static_assert(sizeof(TRcvdAuthReq) == 32 && sizeof(TRcvdAuthReply) == 24 && sizeof(TRcvdAuthRevoke) == 32,
              "record size");
KAVRO_LAYOUT(TRcvdAuthReq, ReasonText, 4);
KAVRO_LAYOUT(TRcvdAuthReq, IsOfflineMsg, 8);
KAVRO_LAYOUT(TRcvdAuthReq, OfflineDT, 16);
KAVRO_LAYOUT(TRcvdAuthReq, TranspID, 24);
KAVRO_LAYOUT(TRcvdAuthReply, ReplyCode, 4);
KAVRO_LAYOUT(TRcvdAuthReply, IsOfflineMsg, 6);
KAVRO_LAYOUT(TRcvdAuthReply, OfflineDT, 8);
KAVRO_LAYOUT(TRcvdAuthReply, TranspID, 16);
KAVRO_LAYOUT(TRcvdAuthRevoke, ReasonText, 4);
KAVRO_LAYOUT(TRcvdAuthRevoke, IsOfflineMsg, 8);
KAVRO_LAYOUT(TRcvdAuthRevoke, OfflineDT, 16);
KAVRO_LAYOUT(TRcvdAuthRevoke, TranspID, 24);
#undef KAVRO_LAYOUT
#endif
