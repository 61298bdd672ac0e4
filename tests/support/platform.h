// Facts about the platform the tests run on.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace kavro::test {

// True when a Windows test program runs under wine, whose network layer
// differs from Windows in a few documented ways (for example it never
// reports a refused UDP port).
inline bool RunningUnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace kavro::test
