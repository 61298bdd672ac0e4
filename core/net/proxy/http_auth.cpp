/*
 * Builds Proxy-Authorization field values. Basic is base64 of "user:pass". Digest takes three
 * steps: ReadDigestChallenge checks a parsed challenge and copies it into a TDigestChallenge,
 * DigestCredentials quotes the echoed fields around the hash from DigestResponse, and NewCnonce
 * supplies the client nonce. ReadDigestChallenge must accept a challenge before it is used,
 * because DigestCredentials relies on it to have refused control characters in realm, nonce,
 * opaque and algorithm.
 */
#include "core/net/proxy/http_auth.h"

#include <chrono>
#include <random>

#include "core/sys/base64.h"
#include "core/sys/digest.h"

namespace kavro::net {
namespace {

// Only octets below 0x20 and DEL count, so octets from 0x80 up (UTF-8 text) pass.
bool HasControl(std::string_view Text) {
    for (char c : Text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

// Each octet gives two lower-case digits, high nibble first: 0xA5 becomes "a5", and the output is
// twice the input length.
std::string HexOf(std::string_view Octets) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(Octets.size() * 2);
    for (char c : Octets) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(kDigits[u >> 4]);
        out.push_back(kDigits[u & 15]);
    }
    return out;
}

std::string Md5Hex(std::string_view Data) { return HexOf(sys::Md5(Data)); }

// A quoted-string: '"' and '\' are escaped (the caller has refused control
// characters).
std::string Quoted(std::string_view Text) {
    std::string out = "\"";
    for (char c : Text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The nonce count as exactly eight lower-case hex digits, filled from the last place: 1 gives
// "00000001" and 0x1F gives "0000001f".
std::string NcText(uint32_t Nc) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i, Nc >>= 4) out[static_cast<size_t>(i)] = kDigits[Nc & 15];
    return out;
}

}  // namespace

bool ReadDigestChallenge(const TAuthChallenge& Challenge, TDigestChallenge& Out) {
    // Reset first so that no field of an earlier challenge survives into this one.
    Out = TDigestChallenge{};
    if (Challenge.Scheme != "digest") return false;
    const std::string* nonce = Challenge.Param("nonce");
    if (!nonce || nonce->empty()) return false;
    Out.Nonce = *nonce;
    if (const std::string* realm = Challenge.Param("realm")) Out.Realm = *realm;
    if (const std::string* opaque = Challenge.Param("opaque")) {
        Out.Opaque = *opaque;
        Out.HasOpaque = true;
    }
    // The algorithm is compared without regard to case but stored as the proxy wrote it, because
    // it is echoed back verbatim.
    if (const std::string* algorithm = Challenge.Param("algorithm")) {
        const std::string lower = AsciiLower(*algorithm);
        if (lower == "md5-sess") {
            Out.Sess = true;
        } else if (lower != "md5") {
            return false;
        }
        Out.Algorithm = *algorithm;
    }
    if (const std::string* qop = Challenge.Param("qop")) {
        // A comma-separated list of options; we answer "auth" only.
        std::string_view rest = *qop;
        // Stops at the first "auth". For "auth-int, auth", the first item fails and the second, "
        // auth", matches once trimmed.
        while (!rest.empty() && !Out.QopAuth) {
            const size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            if (AsciiLower(item) == "auth") Out.QopAuth = true;
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        }
        // A qop list without "auth" cannot be answered. An absent qop leaves QopAuth false, which
        // selects the form without nc and cnonce.
        if (!Out.QopAuth) return false;
    }
    if (const std::string* stale = Challenge.Param("stale")) Out.Stale = AsciiLower(*stale) == "true";
    // Everything we echo must fit in a quoted-string on one line.
    return !HasControl(Out.Realm) && !HasControl(Out.Nonce) && !HasControl(Out.Opaque) && !HasControl(Out.Algorithm);
}

// For example, user "a" and password "b" encode "a:b".
std::string BasicCredentials(std::string_view User, std::string_view Pass) {
    std::string plain;
    plain.reserve(User.size() + 1 + Pass.size());
    plain.append(User).append(":").append(Pass);
    return "Basic " + sys::Base64Encode(plain);
}

// HA1 = MD5(user:realm:pass), rehashed with nonce and cnonce for MD5-sess, and HA2 =
// MD5(method:uri). With qop the result is MD5(HA1:nonce:nc:cnonce:auth:HA2), otherwise
// MD5(HA1:nonce:HA2).
std::string DigestResponse(const TDigestChallenge& Challenge, std::string_view User, std::string_view Pass,
                           std::string_view Method, std::string_view Uri, std::string_view Cnonce, uint32_t Nc) {
    std::string a1;
    a1.append(User).append(":").append(Challenge.Realm).append(":").append(Pass);
    std::string ha1 = Md5Hex(a1);
    if (Challenge.Sess) ha1 = Md5Hex(ha1 + ":" + Challenge.Nonce + ":" + std::string(Cnonce));
    std::string a2;
    a2.append(Method).append(":").append(Uri);
    const std::string ha2 = Md5Hex(a2);
    std::string kd = ha1 + ":" + Challenge.Nonce + ":";
    if (Challenge.QopAuth) kd.append(NcText(Nc)).append(":").append(Cnonce).append(":auth:");
    kd.append(ha2);
    return Md5Hex(kd);
}

std::string DigestCredentials(const TDigestChallenge& Challenge, std::string_view User, std::string_view Pass,
                              std::string_view Method, std::string_view Uri, std::string_view Cnonce, uint32_t Nc) {
    // Pass is not checked because it is only hashed, never sent.
    if (HasControl(User) || HasControl(Uri) || HasControl(Cnonce)) return {};
    std::string out = "Digest username=" + Quoted(User) + ", realm=" + Quoted(Challenge.Realm) +
                      ", nonce=" + Quoted(Challenge.Nonce) + ", uri=" + Quoted(Uri);
    // The algorithm goes out as an unquoted token.
    if (!Challenge.Algorithm.empty()) out += ", algorithm=" + Challenge.Algorithm;
    out += ", response=\"" + DigestResponse(Challenge, User, Pass, Method, Uri, Cnonce, Nc) + "\"";
    if (Challenge.QopAuth) out += ", qop=auth, nc=" + NcText(Nc) + ", cnonce=" + Quoted(Cnonce);
    if (Challenge.HasOpaque) out += ", opaque=" + Quoted(Challenge.Opaque);
    return out;
}

// Both paths produce 16 octets, so the result is 32 hex digits.
std::string NewCnonce() {
    // random_device reads the system's source (getrandom or /dev/urandom on
    // Linux, rand_s on Windows), not a seeded generator.
    // Should the source be unavailable, a clock-seeded generator still gives
    // a nonce that differs per request, which is all the proxy relies on.
    std::string octets;
    try {
        std::random_device source;
        for (int i = 0; i < 4; ++i) {
            const uint32_t v = source();
            // Each 32-bit value is split into octets lowest first.
            for (int b = 0; b < 4; ++b) octets.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
        }
    } catch (...) {
        // Seeded once per thread from the steady clock and kept across calls, so later nonces
        // continue the same sequence.
        thread_local std::mt19937_64 fallback(
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        // Drops any octets already taken before the random source threw.
        octets.clear();
        for (int i = 0; i < 2; ++i) {
            const uint64_t v = fallback();
            for (int b = 0; b < 8; ++b) octets.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
        }
    }
    return HexOf(octets);
}

}  // namespace kavro::net
