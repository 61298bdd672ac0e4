// The reply head of an HTTP proxy (status line and header fields) and the
// authentication challenges it carries. Pure functions of bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::net {

// One parsed reply head.
struct THttpReplyHead {
    int Major = 0;  // HTTP version
    int Minor = 0;
    int Status = 0;          // 100..999
    std::string StatusText;  // "403 Forbidden" as received: make it printable before showing it
    // Header fields in order: names lower-cased, values without surrounding
    // blanks, folded continuation lines joined with one space.
    std::vector<std::pair<std::string, std::string>> Fields;

    // Values of every field named LowerName, in order.
    std::vector<std::string_view> Values(std::string_view LowerName) const;
    // True if a field named LowerName (Connection, Proxy-Connection) lists
    // the token LowerToken (compared without case).
    bool HasToken(std::string_view LowerName, std::string_view LowerToken) const;
};

// Offset just past the empty line that ends a reply head in Data, looking
// for it from offset From onwards (a line ends with LF or CR LF), or npos.
// Callers that append to Data rescan from two octets before the old end.
size_t FindHeadEnd(std::string_view Data, size_t From);

// Parses a head (as delimited by FindHeadEnd; the final empty line may be
// present or not). False if the status line or a field line is malformed.
bool ParseReplyHead(std::string_view Head, THttpReplyHead& Out);

// One authentication challenge: a scheme and its parameters.
struct TAuthChallenge {
    std::string Scheme;                                       // lower-cased ("basic", "digest")
    std::vector<std::pair<std::string, std::string>> Params;  // names lower-cased, values unquoted

    // The value of parameter LowerName, or nullptr.
    const std::string* Param(std::string_view LowerName) const;
};

// Appends the challenges of one Proxy-Authenticate field value (several may
// share a field, separated by commas) to Out. False if the value is
// malformed (an unterminated quoted string, a parameter before any scheme).
bool ParseChallenges(std::string_view Value, std::vector<TAuthChallenge>& Out);

// ASCII lower-case copy.
std::string AsciiLower(std::string_view Text);

}  // namespace kavro::net
