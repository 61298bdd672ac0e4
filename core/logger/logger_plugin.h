// Platform part of the logger bridge: finding and loading the plug-in, and
// allocating the automation strings handed to it. Private to core/logger.
#pragma once

#include <string_view>

#include "core/logger/u_logger_const.h"

namespace kavro::logplugin {

// File name of the plug-in: "KavroLog.dll" on Windows, "libKavroLog.so"
// elsewhere.
extern const char kPluginFileName[];

// Loads the plug-in from the folder of the host process's executable (never
// through a search path). Returns null when the executable's path cannot be
// found or the file is missing or cannot be loaded; shows no dialog.
void* LoadBesideExecutable();
// Address of the export Name, or null.
void* FindExport(void* Handle, const char* Name);
// Unloads a handle returned by LoadBesideExecutable (null is ignored).
void Unload(void* Handle);

// A new automation string holding Text; null for empty text (and when
// memory runs out). Free with FreeStr.
logabi::TLogStr AllocStr(std::u16string_view Text);
// Frees a string from AllocStr (null is ignored).
void FreeStr(logabi::TLogStr Str);

}  // namespace kavro::logplugin
