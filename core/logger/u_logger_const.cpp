// The engine's default connection description and the packet column texts.
#include "core/logger/u_logger_const.h"

#include <cstdio>

namespace kavro {

namespace {

// Widens each byte to one UTF-16 unit, which is only right for ASCII text; the snprintf formats in
// this file produce nothing else.
std::u16string Ascii(const char* s) {
    std::u16string out;
    for (; *s; ++s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
    return out;
}

}  // namespace

TProtoLogInfo MakeProtoLogInfo() {
    TProtoLogInfo info;
    info.LoggerID = kLogLoggerID;
    info.SocketID = kLogSocketID;
    info.ProtoID = kLogProtoID;
    info.ProtoName = kLogProtoName;
    info.Col4Name = kLogCol4Name;
    info.Col5Name = kLogCol5Name;
    info.Col6Name = kLogCol6Name;
    info.Col7Name = kLogCol7Name;
    info.Col4Len = kLogCol4Len;
    info.Col5Len = kLogCol5Len;
    info.Col6Len = kLogCol6Len;
    info.Col7Len = kLogCol7Len;
    return info;
}

std::u16string LogSeqText(uint32_t Seq) {
    // "0x" plus eight digits and NUL takes 11 octets; for example, Seq 255 gives "0x000000FF".
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(Seq));
    return Ascii(buf);
}

std::u16string LogBexText(uint16_t BexType, uint16_t BexSub) {
    // For example, BexType 1 and BexSub 0x2A give "( 0x0001, 0x002A )", 18 characters plus NUL.
    char buf[32];
    std::snprintf(buf, sizeof buf, "( 0x%04X, 0x%04X )", static_cast<unsigned>(BexType), static_cast<unsigned>(BexSub));
    return Ascii(buf);
}

}  // namespace kavro
