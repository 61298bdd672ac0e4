// Records and constants of the protocol-logger bridge.
//
// Two layers of records live here:
// - TProtoLogInfo and TProtoLogData are what the engine fills: plain values
//   with UTF-16 text. The engine owns them; the bridge only reads them (and
//   copies back the numbers a plug-in may assign, see TKavroLogger).
// - logabi::TProtoLogInfoRec and logabi::TProtoLogDataRec are the records a
//   plug-in receives, built by the bridge for the duration of one call. Their
//   layout is binding: on 32-bit targets the offsets and sizes below are
//   checked at compile time; on 64-bit targets the same fields keep natural
//   alignment.
//
// No platform header is included: the plug-in's calling convention is the
// compiler keyword for the standard calling convention on Windows and the
// default one elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavro {

// ---- what the engine fills --------------------------------------------------

// The engine's description of its connection, handed to every call.
struct TProtoLogInfo {
    uint32_t LoggerID = 0;
    int32_t SocketID = 0;
    uint8_t ProtoID = 0;
    std::u16string ProtoName;
    std::u16string CurrentIP;  // server + ":" + port before connect, disconnect and data calls
    std::u16string Col4Name;
    std::u16string Col5Name;
    std::u16string Col6Name;
    std::u16string Col7Name;
    int32_t Col4Len = 0;
    int32_t Col5Len = 0;
    int32_t Col6Len = 0;
    int32_t Col7Len = 0;
};

// One logged packet. Data points at DataLen octets (header and body) owned
// by the engine; they must stay valid during the ProtoData call.
struct TProtoLogData {
    bool Incoming = false;
    const char* Data = nullptr;
    uint32_t DataLen = 0;
    uint32_t Num = 0;   // left to the plug-in
    std::u16string DT;  // left to the plug-in
    std::u16string Col4Text;
    std::u16string Col5Text;
    std::u16string Col6Text;
    std::u16string Col7Text;
};

// Values of the connection description an engine fills at creation.
inline constexpr uint32_t kLogLoggerID = 0;
inline constexpr int32_t kLogSocketID = 1;
inline constexpr uint8_t kLogProtoID = 0;
inline constexpr char16_t kLogProtoName[] = u"KAVRO";
inline constexpr char16_t kLogCol4Name[] = u"Seq";
inline constexpr char16_t kLogCol5Name[] = u"BEX";
inline constexpr char16_t kLogCol6Name[] = u"BEX desc";
inline constexpr char16_t kLogCol7Name[] = u"Comment";
inline constexpr int32_t kLogCol4Len = 80;
inline constexpr int32_t kLogCol5Len = 110;
inline constexpr int32_t kLogCol6Len = 260;
inline constexpr int32_t kLogCol7Len = 100;

// A description filled with the values above and an empty CurrentIP.
TProtoLogInfo MakeProtoLogInfo();

// Column 4 of a packet: "0x" + Seq as 8 upper-case hexadecimal digits.
std::u16string LogSeqText(uint32_t Seq);
// Column 5 of a packet: "( 0x" + BexType (4 digits) + ", 0x" + BexSub
// (4 digits) + " )", upper-case hexadecimal.
std::u16string LogBexText(uint16_t BexType, uint16_t BexSub);

// ---- what the plug-in receives ----------------------------------------------

namespace logabi {

#if defined(_WIN32)
#define KAVRO_LOG_CALL __stdcall
#else
#define KAVRO_LOG_CALL
#endif

// An automation string: a pointer to NUL-terminated UTF-16 preceded by its
// length in octets as an unsigned 32-bit value; null for empty text. On
// Windows it is a real BSTR.
using TLogStr = char16_t*;

struct TProtoLogInfoRec {
    uint32_t LoggerID;
    int32_t SocketID;
    uint8_t ProtoID;
    TLogStr ProtoName;
    TLogStr CurrentIP;
    TLogStr Col4Name;
    TLogStr Col5Name;
    TLogStr Col6Name;
    TLogStr Col7Name;
    int32_t Col4Len;
    int32_t Col5Len;
    int32_t Col6Len;
    int32_t Col7Len;
};

struct TProtoLogDataRec {
    uint8_t Incoming;  // Boolean: 0 or 1
    const void* Data;
    uint32_t DataLen;
    uint32_t Num;
    TLogStr DT;
    TLogStr Col4Text;
    TLogStr Col5Text;
    TLogStr Col6Text;
    TLogStr Col7Text;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TProtoLogInfoRec) == 52);
static_assert(offsetof(TProtoLogInfoRec, SocketID) == 4);
static_assert(offsetof(TProtoLogInfoRec, ProtoID) == 8);
static_assert(offsetof(TProtoLogInfoRec, ProtoName) == 12);
static_assert(offsetof(TProtoLogInfoRec, CurrentIP) == 16);
static_assert(offsetof(TProtoLogInfoRec, Col4Name) == 20);
static_assert(offsetof(TProtoLogInfoRec, Col7Name) == 32);
static_assert(offsetof(TProtoLogInfoRec, Col4Len) == 36);
static_assert(offsetof(TProtoLogInfoRec, Col7Len) == 48);
static_assert(sizeof(TProtoLogDataRec) == 36);
static_assert(offsetof(TProtoLogDataRec, Data) == 4);
static_assert(offsetof(TProtoLogDataRec, DataLen) == 8);
static_assert(offsetof(TProtoLogDataRec, Num) == 12);
static_assert(offsetof(TProtoLogDataRec, DT) == 16);
static_assert(offsetof(TProtoLogDataRec, Col4Text) == 20);
static_assert(offsetof(TProtoLogDataRec, Col7Text) == 32);
#endif

// The plug-in's entry points. Boolean results are the low byte of the
// 32-bit result.
using TProc_CreateProtoLogger = uint32_t(KAVRO_LOG_CALL*)(TProtoLogInfoRec* ProtoLogInfo);
using TProc_DeleteProtoLogger = uint32_t(KAVRO_LOG_CALL*)(TProtoLogInfoRec* ProtoLogInfo);
using TProc_ProtoConnected = void(KAVRO_LOG_CALL*)(TProtoLogInfoRec* ProtoLogInfo);
using TProc_ProtoDisconnected = void(KAVRO_LOG_CALL*)(TProtoLogInfoRec* ProtoLogInfo);
using TProc_ProtoData = uint32_t(KAVRO_LOG_CALL*)(TProtoLogInfoRec* ProtoLogInfo, TProtoLogDataRec* LogData);

}  // namespace logabi

}  // namespace kavro
