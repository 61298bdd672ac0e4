/*
 * Turns the facts gathered when a chat attempt or session ended into one readable sentence each.
 * DescribeFailure chooses between a socket failure, a refusal in the hello phase and a refused
 * login. It hands socket failures to SocketSentence, which matches the socket's code against
 * socket, network, resolver and proxy errors. DescribeBye, DescribeClResult and
 * DescribeVerifyResult map a numeric result to a phrase, and keep the number in the text for codes
 * they do not list. Text from the server passes through SafeText before it goes into any sentence.
 */
#include "tools/kavro/chat/chat_errors.h"

#include "core/net/proxy/proxy_handshake.h"
#include "core/net/u_sock_kavro.h"
#include "core/sys/net_error.h"
#include "tools/kavro/chat/chat_text.h"

namespace kavro::tools::chat {
namespace {

// Failures of the socket, by its error code.
std::string SocketSentence(const TFailureFacts& F, const std::string& Detail) {
    // viaProxy also picks which of the two resolver sentences below is used.
    const bool viaProxy = !F.Proxy.empty();
    // The TCP connection goes to the proxy when there is one.
    const std::string peer = viaProxy ? "the " + F.Proxy : "the server " + F.Server;
    // Codes of the socket itself and the system's network and resolver errors are matched first.
    // Any code not listed here falls through to the proxy range check below.
    switch (F.SockCode) {
        case SOCK_ERR_NO_HOST: return "No server name was given.";
        case SOCK_ERR_NO_PORT: return "The server " + F.Server + " has no usable port; name one as SERVER:PORT.";
        case SOCK_ERR_FAILED: return "The connection to " + peer + " failed.";
        case SOCK_ERR_TLS_UNAVAILABLE: return "TLS is not available on this system: " + Detail;
        case SOCK_ERR_TLS_FAILED: return "The TLS connection to the server " + F.Server + " failed: " + Detail;
        case SOCK_ERR_CERT_REFUSED:
            return "The server's certificate was refused, so no connection was made (" + Detail + ").";
        case sys::NET_ECONNREFUSED:
            return "Nothing accepts connections at " + peer + " (connection refused). Check the host and port.";
        case sys::NET_ETIMEDOUT: return "No answer from " + peer + " (timed out).";
        case sys::NET_HOST_NOT_FOUND:
        case sys::NET_NO_DATA:
        case sys::NET_TRY_AGAIN:
        case sys::NET_NO_RECOVERY:
            // All four resolver codes share one sentence that differs only in whose name failed.
            // For example, with Proxy set it reads "The proxy's host name could not be resolved
            // (Detail)."
            return (viaProxy ? "The proxy's host name could not be resolved ("
                             : "The server's host name could not be resolved (") +
                   Detail + ").";
        case sys::NET_ENETUNREACH:
        case sys::NET_EHOSTUNREACH:
        case sys::NET_EHOSTDOWN: return "There is no route to " + peer + " (" + Detail + ").";
        case sys::NET_ECONNRESET:
        case sys::NET_ECONNABORTED:
            // A reset after login reads as a lost session. Before login it reads as a failed
            // connection that names the peer.
            return F.WasLoggedIn ? "Connection lost: the connection was reset."
                                 : "The connection to " + peer + " was reset.";
        default: break;
    }
    // Codes from PROXY_ERR_PROTOCOL to PROXY_ERR_TOO_LONG, inclusive, are proxy handshake
    // failures. Only three get their own sentence; the rest report Detail.
    if (F.SockCode >= net::PROXY_ERR_PROTOCOL && F.SockCode <= net::PROXY_ERR_TOO_LONG) {
        switch (F.SockCode) {
            case net::PROXY_ERR_AUTH_REQUIRED:
                return "The " + F.Proxy + " wants a user name and password (--proxy KIND://USER@HOST:PORT).";
            case net::PROXY_ERR_AUTH_FAILED: return "The " + F.Proxy + " refused the user name or password.";
            case net::PROXY_ERR_CONN_REFUSED:
                return "The " + F.Proxy + " reached the server " + F.Server +
                       ", but the server refused the connection.";
            default: return "The " + F.Proxy + " refused the connection: " + Detail;
        }
    }
    // For any other code the sentence rests on Detail alone, e.g. "The connection failed: no
    // details" when the socket gave no text.
    return (F.WasLoggedIn ? "Connection lost: " : "The connection failed: ") + Detail;
}

}  // namespace

// Code 0 means the connection failed or broke. A reported socket error code gives the most
// specific sentence; failing that, the socket's text is used; failing that, only whether the
// session had logged in.
std::string DescribeFailure(const TFailureFacts& F) {
    const std::string text = SafeText(F.Text);
    if (F.Code == 0) {
        // An empty text becomes "no details", so SocketSentence never ends a sentence with an
        // empty Detail.
        if (F.HaveSockError) return SocketSentence(F, text.empty() ? "no details" : text);
        if (!text.empty()) return (F.WasLoggedIn ? "Connection lost: " : "The connection failed: ") + text;
        return F.WasLoggedIn ? "Connection lost: the server closed the connection."
                             : "The server closed the connection before the login finished.";
    }
    // The hello-phase marker is compared against the raw text, before SafeText. In that phase the
    // text itself is never shown.
    const bool hello = F.Text == u"hello";
    const std::string code = " (code " + std::to_string(F.Code) + ")";
    if (hello) {
        // For example, Code 3 with Text "hello" gives "The server is full and accepts no more
        // connections now; try again later (code 3)."
        if (F.Code == 2)
            return "The server refused this client's protocol version: it needs a newer client" + code + ".";
        if (F.Code == 3) return "The server is full and accepts no more connections now; try again later" + code + ".";
        return "The server refused the connection" + code + ".";
    }
    // Outside the hello phase the code is a login refusal. Codes 1 and 2 have fixed sentences,
    // other codes keep only their number, and the server's own text, made safe, is appended after
    // it.
    std::string sentence;
    if (F.Code == 1)
        sentence = "Login refused: wrong account name or password" + code + ".";
    else if (F.Code == 2)
        sentence = "Login refused: the server needs a newer client" + code + ".";
    else
        sentence = "Login refused by the server" + code + ".";
    if (!text.empty()) sentence += " The server says: " + text;
    return sentence;
}

// Reasons 1 to 5 get a cause, and every sentence carries the number, e.g. reason 7 gives "The
// server ended the session (reason 7)."
std::string DescribeBye(uint32_t Reason) {
    const std::string code = " (reason " + std::to_string(Reason) + ")";
    switch (Reason) {
        case 1: return "The server ended the session: the account logged in somewhere else" + code + ".";
        case 2: return "The server ended the session after a protocol error" + code + ".";
        case 3: return "The server ended the session: nothing was heard for too long" + code + ".";
        case 4: return "The server is shutting down" + code + ".";
        case 5: return "The server ended the session: the login took too long" + code + ".";
        default: return "The server ended the session" + code + ".";
    }
}

// Code 0 is the only success. The phrases begin in lower case and have no full stop, so they can
// follow other text.
std::string DescribeClResult(uint16_t ResCode) {
    switch (ResCode) {
        case 0: return "done";
        case 1: return "the server did not understand the request (code 1)";
        case 2: return "no such item or group (code 2)";
        case 3: return "an item of that name already exists (code 3)";
        case 4: return "the contact list is full (code 4)";
        case 5: return "no such account on this server (code 5)";
        case 6: return "the group is not empty (code 6)";
        default: return "refused by the server (code " + std::to_string(ResCode) + ")";
    }
}

// Only the listed verification results get a phrase. 0 reads "trusted", and any other value keeps
// its number, as in "verification error 7".
std::string DescribeVerifyResult(long Result) {
    switch (Result) {
        case 0: return "trusted";
        case 2: return "the issuer's certificate is unknown";
        case 9: return "the certificate is not valid yet";
        case 10: return "the certificate has expired";
        case 18: return "the certificate is self-signed";
        case 19: return "the chain ends in a self-signed certificate that is not trusted";
        case 20: return "the issuer is not a trusted authority";
        case 21: return "the certificate's signature cannot be verified";
        case 23: return "the certificate has been revoked";
        default: return "verification error " + std::to_string(Result);
    }
}

}  // namespace kavro::tools::chat
