/*
 * Holds an IPv4 or IPv6 socket address in a fixed byte buffer with its length, and reads the
 * family, port and text back from that buffer. Parse builds an address only from numeric text,
 * using IsDottedIPv4 to choose between the two families; a host name gives false. The family tests
 * check Len first, so an empty or short address counts as neither family.
 */
#include "core/sys/sock_addr.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace kavro::sys {

static_assert(sizeof(sockaddr_in6) <= sizeof(TSockAddr::Storage), "address storage too small");

bool TSockAddr::IsV4() const {
    return Len >= sizeof(sockaddr_in) && reinterpret_cast<const sockaddr*>(Storage)->sa_family == AF_INET;
}

bool TSockAddr::IsV6() const {
    return Len >= sizeof(sockaddr_in6) && reinterpret_cast<const sockaddr*>(Storage)->sa_family == AF_INET6;
}

// An address of neither family, such as a default-constructed one, gives port 0.
uint16_t TSockAddr::Port() const {
    if (IsV4()) return ntohs(reinterpret_cast<const sockaddr_in*>(Storage)->sin_port);
    if (IsV6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(Storage)->sin6_port);
    return 0;
}

// An address of neither family is left unchanged.
void TSockAddr::SetPort(uint16_t P) {
    if (IsV4())
        reinterpret_cast<sockaddr_in*>(Storage)->sin_port = htons(P);
    else if (IsV6())
        reinterpret_cast<sockaddr_in6*>(Storage)->sin6_port = htons(P);
}

std::string TSockAddr::HostText() const {
    // 64 bytes hold the longest IPv6 text; an address of neither family gives an empty string.
    char buf[64] = {};
    if (IsV4()) {
        inet_ntop(AF_INET, const_cast<in_addr*>(&reinterpret_cast<const sockaddr_in*>(Storage)->sin_addr), buf,
                  sizeof buf);
    } else if (IsV6()) {
        inet_ntop(AF_INET6, const_cast<in6_addr*>(&reinterpret_cast<const sockaddr_in6*>(Storage)->sin6_addr), buf,
                  sizeof buf);
    }
    return buf;
}

std::string TSockAddr::ToString() const {
    if (!IsV4() && !IsV6()) return {};
    std::string out;
    if (IsV6()) out.append("[");
    out.append(HostText());
    if (IsV6()) out.append("]");
    out.append(":").append(std::to_string(Port()));
    return out;
}

bool TSockAddr::Parse(std::string_view Host, uint16_t Port, TSockAddr& Out) {
    // Out is reset first, so on false it holds an empty address of neither family.
    Out = TSockAddr{};
    if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') Host = Host.substr(1, Host.size() - 2);
    if (Host.empty() || Host.size() > 63) return false;
    const std::string text(Host);
    if (IsDottedIPv4(text)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(Port);
        if (inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1) return false;
        std::memcpy(Out.Storage, &a, sizeof a);
        Out.Len = sizeof a;
        return true;
    }
    if (text.find(':') != std::string::npos) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(Port);
        if (inet_pton(AF_INET6, text.c_str(), &a.sin6_addr) != 1) return false;
        std::memcpy(Out.Storage, &a, sizeof a);
        Out.Len = sizeof a;
        return true;
    }
    return false;
}

bool IsDottedIPv4(std::string_view Text) {
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t digits = 0;
        unsigned value = 0;
        while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(Text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++parts;
        if (i == Text.size()) return parts == 4;
        if (Text[i] != '.' || parts == 4) return false;
        ++i;
    }
}

}  // namespace kavro::sys
