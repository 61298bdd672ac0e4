// Sentences for the ways a chat session can fail or end.
//
// The engine reports a failed attempt or a lost session as OnLoginFailed
// (code 0: the connection failed or broke, with the socket's text; a code
// above 0: the server refused, in the hello phase when the text is
// "hello"), and a server's goodbye as OnServerBye. The socket's error code
// (network, proxy, TLS) comes from its OnNetError. These functions turn
// those facts into one sentence a person can act on. Texts that came from
// the network are made safe for the terminal here.
#pragma once

#include <cstdint>
#include <string>

namespace kavro::tools::chat {

// What is known when an attempt or a session ended.
struct TFailureFacts {
    uint32_t Code = 0;    // OnLoginFailed code
    std::u16string Text;  // OnLoginFailed text
    bool HaveSockError = false;
    int32_t SockCode = 0;      // OnNetError code, when HaveSockError
    bool WasLoggedIn = false;  // the session had logged in
    std::string Server;        // "host:port" as the user named it
    std::string Proxy;         // "socks5 proxy host:port", empty without a proxy
};

std::string DescribeFailure(const TFailureFacts& Facts);

// The server said goodbye with Reason.
std::string DescribeBye(uint32_t Reason);

// The server's result code of a contact-list edit.
std::string DescribeClResult(uint16_t ResCode);

// The reason of an X509 verification result as a person reads it.
std::string DescribeVerifyResult(long Result);

}  // namespace kavro::tools::chat
