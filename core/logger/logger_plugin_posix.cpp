// Loading the logger plug-in with the dynamic linker, and automation strings
// laid out like BSTRs (32-bit octet count, UTF-16 text, NUL) on the heap.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/logger/logger_plugin.h"

namespace kavro::logplugin {

const char kPluginFileName[] = "libKavroLog.so";

namespace {

// Full path of the running executable, empty when it cannot be read.
std::string ExecutablePath() {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        if (buf.size() >= 65536) return {};
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

void* LoadBesideExecutable() {
    std::string path = ExecutablePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return nullptr;
    path.resize(slash + 1);
    path += kPluginFileName;
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindExport(void* Handle, const char* Name) { return Handle ? ::dlsym(Handle, Name) : nullptr; }

void Unload(void* Handle) {
    if (Handle) ::dlclose(Handle);
}

logabi::TLogStr AllocStr(std::u16string_view Text) {
    if (Text.empty() || Text.size() > (UINT32_MAX - 8) / 2) return nullptr;
    const uint32_t octets = static_cast<uint32_t>(Text.size() * 2);
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + octets + sizeof(char16_t)));
    if (!block) return nullptr;
    std::memcpy(block, &octets, sizeof octets);
    auto* chars = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
    std::memcpy(chars, Text.data(), octets);
    chars[Text.size()] = u'\0';
    return chars;
}

void FreeStr(logabi::TLogStr Str) {
    if (Str) std::free(reinterpret_cast<unsigned char*>(Str) - sizeof(uint32_t));
}

}  // namespace kavro::logplugin
