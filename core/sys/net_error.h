// Network error codes, numbered as Windows Sockets numbers them on every
// platform, so that both builds report the same codes and texts.
#pragma once

#include <string>

namespace kavro::sys {

enum TNetError : int {
    NET_OK = 0,
    NET_EINTR = 10004,
    NET_EACCES = 10013,
    NET_EINVAL = 10022,
    NET_EMFILE = 10024,
    NET_EWOULDBLOCK = 10035,
    NET_EINPROGRESS = 10036,
    NET_EMSGSIZE = 10040,
    NET_EAFNOSUPPORT = 10047,
    NET_EADDRINUSE = 10048,
    NET_EADDRNOTAVAIL = 10049,
    NET_ENETDOWN = 10050,
    NET_ENETUNREACH = 10051,
    NET_ENETRESET = 10052,
    NET_ECONNABORTED = 10053,
    NET_ECONNRESET = 10054,
    NET_ENOBUFS = 10055,
    NET_ENOTCONN = 10057,
    NET_ETIMEDOUT = 10060,
    NET_ECONNREFUSED = 10061,
    NET_EHOSTDOWN = 10064,
    NET_EHOSTUNREACH = 10065,
    NET_HOST_NOT_FOUND = 11001,
    NET_TRY_AGAIN = 11002,
    NET_NO_RECOVERY = 11003,
    NET_NO_DATA = 11004,
};

// Readable description of a code ("Connection refused (#10061)"); codes
// outside the table give "Error #<code>".
std::string NetErrorText(int Code);

// The code for a platform error: errno on posix, WSAGetLastError() values
// on win32 (returned unchanged). Unknown errno values map to NET_EINVAL
// with their number kept in the text by the caller if needed.
int NetErrorFromSystem(int SystemError);

}  // namespace kavro::sys
