// The logger bridge: binding the plug-in and marshalling records per call.
#include "core/logger/u_kavro_logger.h"

#include <new>
#include <vector>

#include "core/logger/logger_plugin.h"

namespace kavro {

namespace {

// The automation strings of one call, freed when the call is over.
class TCallStrings {
public:
    TCallStrings() = default;
    TCallStrings(const TCallStrings&) = delete;
    TCallStrings& operator=(const TCallStrings&) = delete;
    // Frees every string that Add recorded, so nothing handed to the plug-in outlives the call
    // that owns this object.
    ~TCallStrings() {
        for (logabi::TLogStr s : FStrs) logplugin::FreeStr(s);
    }
    // Returns null both for empty text and when allocation fails; the plug-in then sees that field
    // as empty text.
    logabi::TLogStr Add(const std::u16string& Text) {
        logabi::TLogStr s = logplugin::AllocStr(Text);
        if (s) {
            // If recording the string throws, it is freed here and null returned, so a string that
            // would never be freed is not handed to the plug-in.
            try {
                FStrs.push_back(s);
            } catch (const std::bad_alloc&) {
                logplugin::FreeStr(s);
                return nullptr;
            }
        }
        return s;
    }

private:
    std::vector<logabi::TLogStr> FStrs;
};

// The record's strings belong to Strs, so the record is only valid while Strs lives; r{} leaves
// any field not set below at zero.
logabi::TProtoLogInfoRec InfoRec(const TProtoLogInfo& Info, TCallStrings& Strs) {
    logabi::TProtoLogInfoRec r{};
    r.LoggerID = Info.LoggerID;
    r.SocketID = Info.SocketID;
    r.ProtoID = Info.ProtoID;
    r.ProtoName = Strs.Add(Info.ProtoName);
    r.CurrentIP = Strs.Add(Info.CurrentIP);
    r.Col4Name = Strs.Add(Info.Col4Name);
    r.Col5Name = Strs.Add(Info.Col5Name);
    r.Col6Name = Strs.Add(Info.Col6Name);
    r.Col7Name = Strs.Add(Info.Col7Name);
    r.Col4Len = Info.Col4Len;
    r.Col5Len = Info.Col5Len;
    r.Col6Len = Info.Col6Len;
    r.Col7Len = Info.Col7Len;
    return r;
}

// Numbers the plug-in may have assigned go back to the engine's record.
void CopyBack(const logabi::TProtoLogInfoRec& r, TProtoLogInfo& Info) {
    Info.LoggerID = r.LoggerID;
    Info.SocketID = r.SocketID;
    Info.ProtoID = r.ProtoID;
}

// Only the low eight bits count: a result of 0x100 gives false, 0x101 gives true.
bool LowByte(uint32_t Result) { return (Result & 0xFFu) != 0; }

}  // namespace

TKavroLogger::TKavroLogger() {
    FLibHandle = logplugin::LoadBesideExecutable();
    // Without a module every pointer stays null and FDllLoaded stays false, so every forwarding
    // call returns at once.
    if (!FLibHandle) return;
    // Looked up in this order; the first missing one ends the binding.
    FDLL_CreateProtoLogger =
        reinterpret_cast<logabi::TProc_CreateProtoLogger>(logplugin::FindExport(FLibHandle, "CreateProtoLogger"));
    if (!FDLL_CreateProtoLogger) return;
    FDLL_DeleteProtoLogger =
        reinterpret_cast<logabi::TProc_DeleteProtoLogger>(logplugin::FindExport(FLibHandle, "DeleteProtoLogger"));
    if (!FDLL_DeleteProtoLogger) return;
    FDLL_ProtoConnected =
        reinterpret_cast<logabi::TProc_ProtoConnected>(logplugin::FindExport(FLibHandle, "ProtoConnected"));
    if (!FDLL_ProtoConnected) return;
    FDLL_ProtoDisconnected =
        reinterpret_cast<logabi::TProc_ProtoDisconnected>(logplugin::FindExport(FLibHandle, "ProtoDisconnected"));
    if (!FDLL_ProtoDisconnected) return;
    FDLL_ProtoData = reinterpret_cast<logabi::TProc_ProtoData>(logplugin::FindExport(FLibHandle, "ProtoData"));
    if (!FDLL_ProtoData) return;
    // Set only after all five lookups succeeded; nothing clears it later.
    FDllLoaded = true;
}

// Also unloads a module that lacked some exports, since the constructor keeps its handle.
TKavroLogger::~TKavroLogger() {
    if (FLibHandle) logplugin::Unload(FLibHandle);
}

bool TKavroLogger::CreateProtoLogger(TProtoLogInfo& ProtoLogInfo) {
    if (!FDllLoaded) return false;
    // Declared before the record so its strings are freed only at return, after the plug-in call
    // and CopyBack.
    TCallStrings strs;
    logabi::TProtoLogInfoRec info = InfoRec(ProtoLogInfo, strs);
    const bool result = LowByte(FDLL_CreateProtoLogger(&info));
    CopyBack(info, ProtoLogInfo);
    return result;
}

bool TKavroLogger::DeleteProtoLogger(TProtoLogInfo& ProtoLogInfo) {
    if (!FDllLoaded) return false;
    TCallStrings strs;
    logabi::TProtoLogInfoRec info = InfoRec(ProtoLogInfo, strs);
    const bool result = LowByte(FDLL_DeleteProtoLogger(&info));
    CopyBack(info, ProtoLogInfo);
    return result;
}

void TKavroLogger::Connected(TProtoLogInfo& ProtoLogInfo) {
    if (!FDllLoaded) return;
    TCallStrings strs;
    logabi::TProtoLogInfoRec info = InfoRec(ProtoLogInfo, strs);
    FDLL_ProtoConnected(&info);
    CopyBack(info, ProtoLogInfo);
}

void TKavroLogger::Disconnected(TProtoLogInfo& ProtoLogInfo) {
    if (!FDllLoaded) return;
    TCallStrings strs;
    logabi::TProtoLogInfoRec info = InfoRec(ProtoLogInfo, strs);
    FDLL_ProtoDisconnected(&info);
    CopyBack(info, ProtoLogInfo);
}

bool TKavroLogger::ProtoData(TProtoLogInfo& ProtoLogInfo, TProtoLogData& LogData) {
    if (!FDllLoaded) return false;
    TCallStrings strs;
    logabi::TProtoLogInfoRec info = InfoRec(ProtoLogInfo, strs);
    logabi::TProtoLogDataRec data{};
    data.Incoming = LogData.Incoming ? 1 : 0;
    // The data pointer and the length are paired: a zero length sends a null pointer, and a null
    // pointer sends a zero length.
    data.Data = LogData.DataLen ? LogData.Data : nullptr;
    data.DataLen = LogData.Data ? LogData.DataLen : 0;
    data.Num = LogData.Num;
    // Sent even though the plug-in fills it; empty text arrives as null.
    data.DT = strs.Add(LogData.DT);
    data.Col4Text = strs.Add(LogData.Col4Text);
    data.Col5Text = strs.Add(LogData.Col5Text);
    data.Col6Text = strs.Add(LogData.Col6Text);
    data.Col7Text = strs.Add(LogData.Col7Text);
    const bool result = LowByte(FDLL_ProtoData(&info, &data));
    CopyBack(info, ProtoLogInfo);
    // Num is returned to the engine's record like the connection numbers.
    LogData.Num = data.Num;
    return result;
}

}  // namespace kavro
