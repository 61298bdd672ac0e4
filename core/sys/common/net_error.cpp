/*
 * Gives network errors one numbering on both builds. NetErrorText turns a TNetError code into a
 * readable message that carries its number. NetErrorFromSystem brings a platform error into the
 * same numbering: on win32 the system codes already use these numbers and pass through unchanged,
 * while on posix each errno goes through a fixed table. Neither function keeps any state.
 */
#include "core/sys/net_error.h"

#ifndef _WIN32
#include <netdb.h>

#include <cerrno>
#endif

namespace kavro::sys {

// The number is appended to each text so that codes with similar wording can still be told apart,
// e.g. 10061 gives "Connection refused (#10061)".
std::string NetErrorText(int Code) {
    const char* text = nullptr;
    switch (Code) {
        case NET_OK: text = "No error"; break;
        case NET_EINTR: text = "Interrupted function call"; break;
        case NET_EACCES: text = "Permission denied"; break;
        case NET_EINVAL: text = "Invalid argument"; break;
        case NET_EMFILE: text = "Too many open sockets"; break;
        case NET_EWOULDBLOCK: text = "Resource temporarily unavailable"; break;
        case NET_EINPROGRESS: text = "Operation now in progress"; break;
        case NET_EMSGSIZE: text = "Message too long"; break;
        case NET_EAFNOSUPPORT: text = "Address family not supported"; break;
        case NET_EADDRINUSE: text = "Address already in use"; break;
        case NET_EADDRNOTAVAIL: text = "Cannot assign requested address"; break;
        case NET_ENETDOWN: text = "Network is down"; break;
        case NET_ENETUNREACH: text = "Network is unreachable"; break;
        case NET_ENETRESET: text = "Network dropped connection on reset"; break;
        case NET_ECONNABORTED: text = "Software caused connection abort"; break;
        case NET_ECONNRESET: text = "Connection reset by peer"; break;
        case NET_ENOBUFS: text = "No buffer space available"; break;
        case NET_ENOTCONN: text = "Socket is not connected"; break;
        case NET_ETIMEDOUT: text = "Connection timed out"; break;
        case NET_ECONNREFUSED: text = "Connection refused"; break;
        case NET_EHOSTDOWN: text = "Host is down"; break;
        case NET_EHOSTUNREACH: text = "No route to host"; break;
        case NET_HOST_NOT_FOUND: text = "Host not found"; break;
        case NET_TRY_AGAIN: text = "Non-authoritative host not found"; break;
        case NET_NO_RECOVERY: text = "Non-recoverable name server error"; break;
        case NET_NO_DATA: text = "Valid name, no data record of requested type"; break;
        default: break;
    }
    // text stays null only for a code outside the switch, e.g. 42 gives "Error #42" with no
    // description.
    if (!text) return "Error #" + std::to_string(Code);
    return std::string(text) + " (#" + std::to_string(Code) + ")";
}

int NetErrorFromSystem(int SystemError) {
#ifdef _WIN32
    return SystemError;
#else
    // Several errno values share one code: EPERM counts as a permission error, ENFILE as too many
    // sockets, EPIPE as a reset connection and ENOMEM as no buffer space.
    switch (SystemError) {
        case 0: return NET_OK;
        case EINTR: return NET_EINTR;
        case EACCES:
        case EPERM: return NET_EACCES;
        case EMFILE:
        case ENFILE: return NET_EMFILE;
        case EAGAIN: return NET_EWOULDBLOCK;
        case EINPROGRESS: return NET_EINPROGRESS;
        case EMSGSIZE: return NET_EMSGSIZE;
        case EAFNOSUPPORT: return NET_EAFNOSUPPORT;
        case EADDRINUSE: return NET_EADDRINUSE;
        case EADDRNOTAVAIL: return NET_EADDRNOTAVAIL;
        case ENETDOWN: return NET_ENETDOWN;
        case ENETUNREACH: return NET_ENETUNREACH;
        case ENETRESET: return NET_ENETRESET;
        case ECONNABORTED: return NET_ECONNABORTED;
        case ECONNRESET:
        case EPIPE: return NET_ECONNRESET;
        case ENOBUFS:
        case ENOMEM: return NET_ENOBUFS;
        case ENOTCONN: return NET_ENOTCONN;
        case ETIMEDOUT: return NET_ETIMEDOUT;
        case ECONNREFUSED: return NET_ECONNREFUSED;
        case EHOSTDOWN: return NET_EHOSTDOWN;
        case EHOSTUNREACH: return NET_EHOSTUNREACH;
        // Any errno not listed, including ones that are not socket errors, becomes NET_EINVAL, so
        // the original number is lost unless the caller keeps it.
        default: return NET_EINVAL;
    }
#endif
}

}  // namespace kavro::sys
