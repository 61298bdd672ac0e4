// KavroAX_TLB.h: the C++ declarations of the KavroAX type library (ax/
// KavroAX.idl): identifiers, records, the dual interface IKavroProto and
// the dispids of the event interface IKavroProtoEvents.
//
// A C++ client needs only this header: create the class KavroProto (ProgID
// "KavroAX.KavroProto") and call IKavroProto through its table, or through
// IDispatch by name. Records travel by value in 4-byte packing; booleans are
// 16-bit (0 false, -1 true; any nonzero value reads as true). Methods other
// than GetProtoIntfVer return 0 (accepted) or 1 (refused).
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <stdint.h>

#include <cstddef>

namespace kavro::ax {

// {D9081A9E-79FF-4C00-A5E8-F3C0F15B05E1}
inline constexpr GUID LIBID_KavroAX = {0xD9081A9E, 0x79FF, 0x4C00, {0xA5, 0xE8, 0xF3, 0xC0, 0xF1, 0x5B, 0x05, 0xE1}};
inline constexpr WORD KavroAXMajorVersion = 1;
inline constexpr WORD KavroAXMinorVersion = 0;
// {67CE4963-B647-4A7A-B5D5-ADA99E4A678B}
inline constexpr IID IID_IKavroProto = {0x67CE4963, 0xB647, 0x4A7A, {0xB5, 0xD5, 0xAD, 0xA9, 0x9E, 0x4A, 0x67, 0x8B}};
// {0332B779-B89A-4D60-82E2-2A1CBDA0EC6D}
inline constexpr IID DIID_IKavroProtoEvents = {
    0x0332B779, 0xB89A, 0x4D60, {0x82, 0xE2, 0x2A, 0x1C, 0xBD, 0xA0, 0xEC, 0x6D}};
// {0E115E20-57AF-4D7C-9D68-505C47668238}
inline constexpr CLSID CLSID_KavroProto = {
    0x0E115E20, 0x57AF, 0x4D7C, {0x9D, 0x68, 0x50, 0x5C, 0x47, 0x66, 0x82, 0x38}};

// Record identifiers (VT_RECORD arguments are checked against them).
inline constexpr GUID GUID_TRcvdMsgInfo = {
    0x88835BAB, 0x5BBA, 0x4796, {0xAB, 0x2C, 0xE7, 0x6F, 0xFE, 0x63, 0x34, 0x74}};
inline constexpr GUID GUID_TMsgAck = {0xFE42C79A, 0x0F36, 0x4A19, {0xA6, 0x3E, 0x22, 0xC0, 0xA4, 0xBE, 0x81, 0x43}};
inline constexpr GUID GUID_TRcvdAuthReq = {
    0x823A44F1, 0xD756, 0x4C4E, {0xB3, 0x74, 0xBF, 0x54, 0x99, 0xED, 0xF0, 0x3E}};
inline constexpr GUID GUID_TRcvdAuthReply = {
    0xE4544F5D, 0x7D2D, 0x4436, {0x96, 0x98, 0xEF, 0xF8, 0xB4, 0x44, 0xC9, 0x85}};
inline constexpr GUID GUID_TRcvdAuthRevoke = {
    0x9F16A72F, 0x46E5, 0x4578, {0xA4, 0x25, 0x1C, 0x3A, 0x6F, 0xAD, 0x21, 0x1F}};
inline constexpr GUID GUID_TLoginInfo = {0xC5F28E8D, 0xF5D7, 0x4B50, {0xB4, 0xE2, 0x7A, 0xA2, 0x08, 0x4E, 0x33, 0xF6}};
inline constexpr GUID GUID_TStatusInfo = {0x47848B36, 0x6778, 0x4425, {0xBC, 0x68, 0xF7, 0x44, 0xAF, 0x4B, 0x65, 0x1F}};
inline constexpr GUID GUID_TClientInfo = {0x44367AB6, 0x527B, 0x4BA0, {0xB1, 0x97, 0x35, 0xFE, 0xB1, 0xC6, 0xBB, 0x55}};
inline constexpr GUID GUID_TSendMsgInfo = {
    0x9CDB7D33, 0xBF6B, 0x45FF, {0xB4, 0x9D, 0x7A, 0x2E, 0xE3, 0x01, 0xBC, 0xA0}};
inline constexpr GUID GUID_TSendAuthReq = {
    0x8EC7AC3A, 0xE6A1, 0x4AA3, {0x8D, 0x55, 0xEE, 0x3D, 0xD9, 0xED, 0x4B, 0xCE}};
inline constexpr GUID GUID_TSendAuthReply = {
    0xC8FCB3E5, 0x85AD, 0x4E3C, {0xB3, 0x6D, 0x2B, 0x68, 0x3E, 0x4B, 0x13, 0x9A}};
inline constexpr GUID GUID_TSendAuthRevoke = {
    0x5A752781, 0xB194, 0x43AF, {0x91, 0x64, 0x9F, 0x4F, 0x5C, 0x7A, 0x0C, 0x6B}};

// Dispids of IKavroProto (methods) and IKavroProtoEvents (events).
enum : DISPID {
    DISPID_GetProtoIntfVer = 201,
    DISPID_Login = 202,
    DISPID_Logoff = 203,
    DISPID_ChangeStatus = 204,
    DISPID_SendMsg = 205,
    DISPID_SendMsgAck = 206,
    DISPID_SendAuthReq = 207,
    DISPID_SendAuthReply = 208,
    DISPID_SendAuthRevoke = 209,
};
enum : DISPID {
    DISPID_EvGetProtoIntfVer = 201,
    DISPID_EvConnectionFailed = 202,
    DISPID_EvLoginSuccess = 203,
    DISPID_EvLoginFailed = 204,
    DISPID_EvServerBye = 205,
    DISPID_EvMsgReceived = 206,
    DISPID_EvMsgAckRcvd = 207,
    DISPID_EvAuthReqRcvd = 208,
    DISPID_EvAuthReplyRcvd = 209,
    DISPID_EvAuthRevokeRcvd = 210,
};

#pragma pack(push, 4)

struct TLoginInfo {
    BSTR Host;
    UINT Port;
    BSTR Account;
    BSTR Password;
};

struct TStatusInfo {
    UINT Status;
    BSTR StatusName;
};

struct TClientInfo {
    BSTR ClientName;
    USHORT ClientVerMaj;
    USHORT ClientVerMin;
    USHORT ClientVerRel;
    USHORT ClientVerBuild;
    USHORT ClientType;
    USHORT ClientLang;
};

struct TSendMsgInfo {
    BSTR Account;
    UINT MsgUniqID;
    BSTR MsgText;
    VARIANT_BOOL AckRequired;
    UINT TranspID;
};

struct TMsgAck {
    BSTR Account;
    UINT MsgUniqID;
    UINT TranspID;
};

struct TSendAuthReq {
    BSTR Account;
    BSTR ReasonText;
    UINT TranspID;
};

struct TSendAuthReply {
    BSTR Account;
    USHORT ReplyCode;
    UINT TranspID;
};

struct TSendAuthRevoke {
    BSTR Account;
    BSTR ReasonText;
    UINT TranspID;
};

// The event records as the type library declares them; the events carry
// them as variant arrays of their fields in this order.
struct TRcvdMsgInfo {
    BSTR Account;
    UINT MsgUniqID;
    UINT MsgType;
    BSTR MsgText;
    VARIANT_BOOL AckRequired;
    VARIANT_BOOL IsOfflineMsg;
    LONGLONG OfflineDT;
    VARIANT_BOOL IsSystemMsg;
    BYTE SysMsgPos;
    UINT TranspID;
};

struct TRcvdAuthReq {
    BSTR Account;
    BSTR ReasonText;
    VARIANT_BOOL IsOfflineMsg;
    LONGLONG OfflineDT;
    UINT TranspID;
};

struct TRcvdAuthReply {
    BSTR Account;
    USHORT ReplyCode;
    VARIANT_BOOL IsOfflineMsg;
    LONGLONG OfflineDT;
    UINT TranspID;
};

struct TRcvdAuthRevoke {
    BSTR Account;
    BSTR ReasonText;
    VARIANT_BOOL IsOfflineMsg;
    LONGLONG OfflineDT;
    UINT TranspID;
};

#pragma pack(pop)

static_assert(sizeof(TLoginInfo) == 16 && sizeof(TStatusInfo) == 8 && sizeof(TClientInfo) == 16);
static_assert(sizeof(TSendMsgInfo) == 20 && offsetof(TSendMsgInfo, AckRequired) == 12);
static_assert(sizeof(TMsgAck) == 12 && sizeof(TSendAuthReq) == 12 && sizeof(TSendAuthReply) == 12 &&
              sizeof(TSendAuthRevoke) == 12);
static_assert(sizeof(TRcvdMsgInfo) == 36 && offsetof(TRcvdMsgInfo, OfflineDT) == 20 &&
              offsetof(TRcvdMsgInfo, SysMsgPos) == 30 && offsetof(TRcvdMsgInfo, TranspID) == 32);
static_assert(sizeof(TRcvdAuthReq) == 24 && offsetof(TRcvdAuthReq, OfflineDT) == 12);
static_assert(sizeof(TRcvdAuthReply) == 20 && offsetof(TRcvdAuthReply, IsOfflineMsg) == 6 &&
              offsetof(TRcvdAuthReply, OfflineDT) == 8);
static_assert(sizeof(TRcvdAuthRevoke) == 24 && offsetof(TRcvdAuthRevoke, TranspID) == 20);

// The dual interface: slots 7 to 15 after IUnknown and IDispatch. Records
// are passed by value; results are returned directly (not as HRESULTs).
struct IKavroProto : public IDispatch {
    virtual UINT STDMETHODCALLTYPE GetProtoIntfVer() = 0;
    virtual INT STDMETHODCALLTYPE Login(TLoginInfo LoginInfo, TClientInfo ClientInfo, TStatusInfo StatusInfo) = 0;
    virtual INT STDMETHODCALLTYPE Logoff() = 0;
    virtual INT STDMETHODCALLTYPE ChangeStatus(TStatusInfo StatusInfo) = 0;
    virtual INT STDMETHODCALLTYPE SendMsg(TSendMsgInfo SendMsgInfo) = 0;
    virtual INT STDMETHODCALLTYPE SendMsgAck(TMsgAck MsgAck) = 0;
    virtual INT STDMETHODCALLTYPE SendAuthReq(TSendAuthReq AuthReq) = 0;
    virtual INT STDMETHODCALLTYPE SendAuthReply(TSendAuthReply AuthReply) = 0;
    virtual INT STDMETHODCALLTYPE SendAuthRevoke(TSendAuthRevoke AuthRevoke) = 0;

protected:
    ~IKavroProto() = default;
};

}  // namespace kavro::ax
