// The system's DNS servers on Windows: GetNetworkParams of iphlpapi.dll,
// loaded at run time so that the library needs no import of it.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys/dns_servers.h"
#include "core/sys/sock_addr.h"

namespace kavro::sys {
namespace {

using TGetNetworkParams = DWORD(WINAPI*)(PFIXED_INFO, PULONG);

// Bounds on what the system hands back: the fixed information with its
// server list is a few hundred octets.
constexpr ULONG kMaxInfoSize = 1024 * 1024;
constexpr int kMaxListEntries = 64;
// The address text of one list entry (at most 15 characters and a zero);
// empty unless it is a dotted IPv4 address.
std::string EntryAddress(const IP_ADDR_STRING& Entry) {
    const char* s = Entry.IpAddress.String;
    const std::string text(s, strnlen(s, sizeof Entry.IpAddress.String));
    return IsDottedIPv4(text) ? text : std::string();
}

// The servers of Info: the first of the fixed information, then each
// further one of its list. The list links are followed only while they
// stay inside the buffer the system filled.
std::vector<std::string> ServersOf(const std::vector<unsigned char>& Buffer) {
    std::vector<std::string> servers;
    const auto* info = reinterpret_cast<const FIXED_INFO*>(Buffer.data());
    const auto* begin = Buffer.data();
    const auto* end = begin + Buffer.size();
    const IP_ADDR_STRING* entry = &info->DnsServerList;
    for (int n = 0; entry && n < kMaxListEntries; ++n) {
        std::string address = EntryAddress(*entry);
        if (!address.empty()) servers.push_back(std::move(address));
        const auto* next = reinterpret_cast<const unsigned char*>(entry->Next);
        if (!next || next < begin || next > end - sizeof(IP_ADDR_STRING)) break;
        entry = reinterpret_cast<const IP_ADDR_STRING*>(next);
    }
    return servers;
}

std::vector<std::string> QueryNetworkParams(TGetNetworkParams GetParams) {
    ULONG size = 0;
    if (GetParams(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return {};
    if (size < sizeof(FIXED_INFO) || size > kMaxInfoSize) return {};
    // Allocated as FIXED_INFO-aligned storage: the system writes the
    // structure and its list entries into it.
    std::vector<unsigned char> buffer(size);
    if (GetParams(reinterpret_cast<PFIXED_INFO>(buffer.data()), &size) != ERROR_SUCCESS) return {};
    if (size > buffer.size()) return {};
    return ServersOf(buffer);
}

}  // namespace

std::vector<std::string> SystemDnsServers() {
    HMODULE lib = LoadLibraryW(L"iphlpapi.dll");
    if (!lib) return {};
    std::vector<std::string> servers;
    // GetProcAddress returns a generic function pointer; the cast through
    // void* keeps the compiler's function-type cast warning quiet.
    const auto proc = reinterpret_cast<void*>(GetProcAddress(lib, "GetNetworkParams"));
    if (proc) servers = QueryNetworkParams(reinterpret_cast<TGetNetworkParams>(proc));
    FreeLibrary(lib);
    return servers;
}

}  // namespace kavro::sys
