#include "core/net/tls/tls_text.h"

#include "core/net/tls/tls_filter.h"
#include "core/sys/base64.h"

namespace kavro::net {

std::string UpperHex(std::string_view Octets) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Octets.size() * 2);
    for (const unsigned char c : Octets) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

namespace {

// Name cut to the limit without leaving half a UTF-8 sequence at its end,
// with control characters replaced.
std::string CleanCommonName(std::string_view Name) {
    if (Name.size() > kTlsMaxCommonName) {
        size_t cut = kTlsMaxCommonName;
        // Back up over continuation octets (10xxxxxx) to the start of the
        // sequence that crosses the limit, and drop that sequence.
        while (cut > 0 && (static_cast<unsigned char>(Name[cut]) & 0xC0) == 0x80) --cut;
        Name = Name.substr(0, cut);
    }
    std::string out(Name);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

}  // namespace

std::string FormatChainInfo(const std::vector<TTlsChainEntry>& Chain) {
    std::string out;
    const size_t n = Chain.size() < kTlsMaxChainInfo ? Chain.size() : kTlsMaxChainInfo;
    for (size_t i = 0; i < n; ++i) {
        out += std::to_string(Chain[i].Result);
        out += '#';
        out += CleanCommonName(Chain[i].CommonName);
        out += "\r\n";
    }
    return out;
}

std::string_view TrimServerName(std::string_view ServerName) {
    if (ServerName.size() > 1 && ServerName.back() == '.') ServerName.remove_suffix(1);
    return ServerName;
}

std::string TlsSessionKey(std::string_view ServerName, uint16_t Port) {
    std::string key(TrimServerName(ServerName));
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    key += ':';
    key += std::to_string(Port);
    return key;
}

std::string TrustKey(std::string_view ServerAnsiOctets, std::string_view Sha1Hex) {
    std::string joined;
    joined.reserve(ServerAnsiOctets.size() + Sha1Hex.size());
    joined.append(ServerAnsiOctets);
    joined.append(Sha1Hex);
    return sys::Base64Encode(joined);
}

}  // namespace kavro::net
