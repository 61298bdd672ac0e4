// TKavroLogger: the bridge to the optional protocol-logger plug-in.
//
// Construction loads the plug-in from the folder of the host executable
// ("KavroLog.dll" on Windows, "libKavroLog.so" elsewhere) and binds its five
// entry points. When the file is missing, cannot be loaded, or lacks any of
// the five exports, the bridge is inert: every operation does nothing and
// returns false. A plug-in that loaded but is incomplete stays loaded, with
// nothing forwarded to it, until the bridge is destroyed.
//
// Each forwarding call builds the plug-in's record from the engine's record
// (text as automation strings, see u_logger_const.h), calls the plug-in and
// frees the strings when it returns: the plug-in must not keep pointers into
// a record after the call. The numbers of the connection description
// (LoggerID, SocketID, ProtoID) and the packet's Num may be changed by the
// plug-in; they are copied back into the engine's records, so an identifier
// a plug-in assigns in CreateProtoLogger is presented to it in later calls.
//
// The bridge hands over whatever the engine puts in the records; passwords
// must be masked before (see log_mask.h). Used on one thread only.
#pragma once

#include "core/logger/u_logger_const.h"

namespace kavro {

class TKavroLogger {
public:
    // Loads and binds the plug-in (never throws; failure leaves it inert).
    TKavroLogger();
    // Unloads the plug-in if a module was loaded.
    ~TKavroLogger();
    TKavroLogger(const TKavroLogger&) = delete;
    TKavroLogger& operator=(const TKavroLogger&) = delete;

    // True when all five entry points were bound; never changes.
    bool DllLoaded() const { return FDllLoaded; }
    // True when a module was loaded (complete or not).
    bool LibLoaded() const { return FLibHandle != nullptr; }

    // The plug-in's result (low byte of its 32-bit result), false when inert.
    bool CreateProtoLogger(TProtoLogInfo& ProtoLogInfo);
    bool DeleteProtoLogger(TProtoLogInfo& ProtoLogInfo);
    void Connected(TProtoLogInfo& ProtoLogInfo);
    void Disconnected(TProtoLogInfo& ProtoLogInfo);
    bool ProtoData(TProtoLogInfo& ProtoLogInfo, TProtoLogData& LogData);

private:
    void* FLibHandle = nullptr;
    bool FDllLoaded = false;
    logabi::TProc_CreateProtoLogger FDLL_CreateProtoLogger = nullptr;
    logabi::TProc_DeleteProtoLogger FDLL_DeleteProtoLogger = nullptr;
    logabi::TProc_ProtoConnected FDLL_ProtoConnected = nullptr;
    logabi::TProc_ProtoDisconnected FDLL_ProtoDisconnected = nullptr;
    logabi::TProc_ProtoData FDLL_ProtoData = nullptr;
};

}  // namespace kavro
