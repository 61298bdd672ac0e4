// The command line of `kavro chat`.
//
//   kavro chat [options] ACCOUNT@SERVER[:PORT]
//
// Parsing is a pure function of the arguments: it reads no file and no
// environment variable (it only records their names), so that it can be
// tested from tables. Secrets never come from the command line: a
// password given there is refused with a sentence saying what to do
// instead, and so is a proxy address that carries a password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::tools::chat {

// A proxy as the socket knows it (TKavroProxyType numbers in Type).
struct TProxySetting {
    uint8_t Type = 0;  // 0 none, 1 HTTP CONNECT, 3 SOCKS4, 4 SOCKS4A, 5 SOCKS5
    std::string Host;
    uint16_t Port = 0;
    std::string User;  // empty: no authentication
};

struct TChatOptions {
    std::string Account;
    std::string Server;  // host name or address (IPv6 without brackets)
    std::string Port;    // decimal; empty when none was given (DNS SRV, then the default port)

    bool Tls = false;
    std::string CaFile;     // trusted CA certificates (PEM) instead of the system's
    std::string TrustFile;  // where "always" answers to the trust question are kept
    bool Insecure = false;  // accept any certificate: only by explicit choice
    // Send the password itself on a connection without TLS when the server
    // asks for the plain login (whoever answers in the server's place would
    // read it): only by explicit choice.
    bool AllowPlainLogin = false;

    TProxySetting Proxy;
    std::string ProxyPasswordEnv;  // name of the variable holding the proxy password

    std::string PasswordFile;  // first line is the password
    std::string PasswordEnv;   // name of the variable holding the password

    uint32_t Status = 0;  // status announced after login
    bool Help = false;    // --help: show the usage and do nothing else
};

struct TChatParse {
    bool Ok = false;
    std::string Error;  // a sentence for the user when !Ok
    TChatOptions Options;
};

// Parses the arguments after "chat".
TChatParse ParseChatOptions(const std::vector<std::string_view>& Args);

// "http|socks4|socks4a|socks5://[USER@]HOST:PORT" (IPv6 hosts in brackets).
// False with a sentence in Error when the address is not usable.
bool ParseProxyUrl(std::string_view Url, TProxySetting& Out, std::string& Error);

// "ACCOUNT@SERVER[:PORT]": the account is everything before the last "@".
bool ParseTarget(std::string_view Text, TChatOptions& Out, std::string& Error);

}  // namespace kavro::tools::chat
