// Proxy-Authorization credentials for the HTTP CONNECT handshake: Basic
// (RFC 7617) and Digest with MD5 (RFC 2617 / RFC 7616, qop "auth" or none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/proxy/http_reply.h"

namespace kavro::net {

// What a Digest challenge asks for, when we can answer it.
struct TDigestChallenge {
    std::string Realm;
    std::string Nonce;
    std::string Opaque;     // sent back when HasOpaque
    std::string Algorithm;  // as the proxy wrote it ("MD5", "MD5-sess"); empty when it named none
    bool HasOpaque = false;
    bool Sess = false;     // MD5-sess: the first hash also covers nonce and cnonce
    bool QopAuth = false;  // qop "auth" offered (else the RFC 2069 form without qop)
    bool Stale = false;    // stale=true: the nonce expired, the credentials were fine
};

// Reads a "digest" challenge. False when we cannot answer it: no nonce, an
// algorithm other than MD5 or MD5-sess, a qop list without "auth", or a
// control character in a value we would have to send back.
bool ReadDigestChallenge(const TAuthChallenge& Challenge, TDigestChallenge& Out);

// The field value "Basic <base64(User:Pass)>".
std::string BasicCredentials(std::string_view User, std::string_view Pass);

// The request-digest (32 lower-case hex digits) for Method and Uri, with
// Cnonce and the nonce count Nc (used when QopAuth).
std::string DigestResponse(const TDigestChallenge& Challenge, std::string_view User, std::string_view Pass,
                           std::string_view Method, std::string_view Uri, std::string_view Cnonce, uint32_t Nc);

// The field value "Digest username=..., response=..." for Method and Uri;
// empty when User holds a control character (it cannot be quoted).
std::string DigestCredentials(const TDigestChallenge& Challenge, std::string_view User, std::string_view Pass,
                              std::string_view Method, std::string_view Uri, std::string_view Cnonce, uint32_t Nc);

// A fresh client nonce: 16 octets from the platform's random source as 32
// hexadecimal digits.
std::string NewCnonce();

}  // namespace kavro::net
