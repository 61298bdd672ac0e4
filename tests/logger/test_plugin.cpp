// A protocol-logger plug-in for the bridge's tests. It appends one line per
// call to the file named by the environment variable KAVRO_TESTLOG_FILE
// (nothing when it is unset), so a test can check the order of the calls and
// every field value it received:
//   <export>|LoggerID|SocketID|ProtoID|ProtoName|CurrentIP|Col4Name|Col5Name|
//     Col6Name|Col7Name|Col4Len|Col5Len|Col6Len|Col7Len
// and for ProtoData, after those:
//   |Incoming|hex of Data|DataLen|Num|DT|Col4Text|Col5Text|Col6Text|Col7Text
// Strings print as "~" when null, "!bad" when their 32-bit octet count or
// terminating NUL is wrong, else printable ASCII as is and every other code
// unit (and '|', '\') as \uXXXX.
//
// The records are declared here from the published layout, independently of
// the library's headers. CreateProtoLogger assigns LoggerID 77 and answers
// 0x101; DeleteProtoLogger answers 0x100 (false: only the low byte counts);
// ProtoData answers 1. Built with KAVRO_TESTLOG_NO_PROTODATA it lacks the
// ProtoData export.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#define TESTLOG_API extern "C" __stdcall
#else
#define TESTLOG_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct LogInfo {
    uint32_t LoggerID;
    int32_t SocketID;
    uint8_t ProtoID;
    char16_t* ProtoName;
    char16_t* CurrentIP;
    char16_t* ColName[4];
    int32_t ColLen[4];
};

struct LogData {
    uint8_t Incoming;
    const void* Data;
    uint32_t DataLen;
    uint32_t Num;
    char16_t* DT;
    char16_t* ColText[4];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(LogInfo) == 52 && offsetof(LogInfo, ProtoName) == 12 && offsetof(LogInfo, ColLen) == 36);
static_assert(sizeof(LogData) == 36 && offsetof(LogData, DT) == 16 && offsetof(LogData, ColText) == 20);
#endif

std::string Str(const char16_t* s) {
    if (!s) return "~";
    uint32_t octets = 0;
    std::memcpy(&octets, reinterpret_cast<const unsigned char*>(s) - 4, 4);
    if (octets % 2 != 0 || s[octets / 2] != u'\0') return "!bad";
    std::string out;
    for (uint32_t i = 0; i < octets / 2; ++i) {
        const char16_t c = s[i];
        if (c >= 0x20 && c < 0x7F && c != u'|' && c != u'\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

std::string InfoText(const char* call, const LogInfo* info) {
    std::string s = call;
    s += "|" + std::to_string(info->LoggerID) + "|" + std::to_string(info->SocketID) + "|" +
         std::to_string(info->ProtoID) + "|" + Str(info->ProtoName) + "|" + Str(info->CurrentIP);
    for (const char16_t* n : info->ColName) s += "|" + Str(n);
    for (int32_t l : info->ColLen) s += "|" + std::to_string(l);
    return s;
}

void Record(const std::string& line) {
    const char* path = std::getenv("KAVRO_TESTLOG_FILE");
    if (!path || !*path) return;
    if (std::FILE* f = std::fopen(path, "ab")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

}  // namespace

TESTLOG_API uint32_t CreateProtoLogger(LogInfo* info) {
    Record(InfoText("CreateProtoLogger", info));
    info->LoggerID = 77;
    return 0x101;
}

TESTLOG_API uint32_t DeleteProtoLogger(LogInfo* info) {
    Record(InfoText("DeleteProtoLogger", info));
    return 0x100;
}

TESTLOG_API void ProtoConnected(LogInfo* info) { Record(InfoText("ProtoConnected", info)); }

TESTLOG_API void ProtoDisconnected(LogInfo* info) { Record(InfoText("ProtoDisconnected", info)); }

#if !defined(KAVRO_TESTLOG_NO_PROTODATA)
TESTLOG_API uint32_t ProtoData(LogInfo* info, LogData* data) {
    std::string s = InfoText("ProtoData", info);
    s += "|" + std::to_string(data->Incoming) + "|";
    const auto* bytes = static_cast<const unsigned char*>(data->Data);
    for (uint32_t i = 0; bytes && i < data->DataLen; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        s += buf;
    }
    s += "|" + std::to_string(data->DataLen) + "|" + std::to_string(data->Num) + "|" + Str(data->DT);
    for (const char16_t* t : data->ColText) s += "|" + Str(t);
    Record(s);
    return 1;
}
#endif
