// Loading the logger plug-in from the host executable's folder, and BSTRs
// from the automation library.
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "core/logger/logger_plugin.h"

namespace kavro::logplugin {

const char kPluginFileName[] = "KavroLog.dll";

namespace {

// Full path of the process image (not of this library), empty on failure.
std::wstring ExecutablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

void* LoadBesideExecutable() {
    std::wstring path = ExecutablePath();
    const size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return nullptr;
    path.resize(sep + 1);
    path += L"KavroLog.dll";
    // No "file not found" or "critical error" box while loading; the
    // thread's previous mode is restored afterwards.
    DWORD oldMode = 0;
    const BOOL modeSet =
        ::SetThreadErrorMode(::GetThreadErrorMode() | SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS, &oldMode);
    // A full path: the search path is never consulted. The plug-in's own
    // dependencies are looked up beside it first.
    HMODULE h = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (modeSet) ::SetThreadErrorMode(oldMode, nullptr);
    return reinterpret_cast<void*>(h);
}

void* FindExport(void* Handle, const char* Name) {
    if (!Handle) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(Handle), Name));
}

void Unload(void* Handle) {
    if (Handle) ::FreeLibrary(static_cast<HMODULE>(Handle));
}

logabi::TLogStr AllocStr(std::u16string_view Text) {
    if (Text.empty() || Text.size() > 0x3FFFFFF0u) return nullptr;
    BSTR s = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(Text.data()), static_cast<UINT>(Text.size()));
    return reinterpret_cast<logabi::TLogStr>(s);
}

void FreeStr(logabi::TLogStr Str) {
    if (Str) ::SysFreeString(reinterpret_cast<BSTR>(Str));
}

}  // namespace kavro::logplugin
