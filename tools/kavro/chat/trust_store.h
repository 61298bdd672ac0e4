// The file where `kavro chat` remembers certificates the user trusts.
//
// When the server's certificate cannot be verified, the user is asked
// whether to connect anyway; the answer "always" stores the certificate's
// trust key (the socket's key: Base64 of the server name followed by the
// SHA-1 fingerprint in hex) in this file, and later connections accept that
// certificate for that server without asking.
//
// Format: UTF-8 text, one key per line; lines starting with "#" are
// comments (each added key is preceded by one naming the server and the
// fingerprint, for a person reading the file); blank lines are ignored.
// Lines that are not keys are kept as they are but never trusted. The file
// is written whole to a temporary file beside it, readable by its owner
// only, and renamed over the old one, so that a crash never leaves half a
// file.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace kavro::tools::chat {

// Files larger than this are refused rather than read.
inline constexpr size_t kMaxTrustFileSize = 1 << 20;

// The parts of a trust key.
struct TTrustKeyInfo {
    bool Ok = false;
    std::string Server;       // the server name the key is bound to (raw octets)
    std::string Fingerprint;  // "AB:CD:..." (20 pairs)
};
TTrustKeyInfo SplitTrustKey(std::string_view Key);

class TTrustStore {
public:
    explicit TTrustStore(std::string Path) : path_(std::move(Path)) {}

    const std::string& Path() const { return path_; }

    // The keys in the file. A missing file is an empty store. False with a
    // sentence in Error when the file cannot be read or is too large.
    bool Load(std::set<std::string>& Keys, std::string& Error) const;

    // Adds Key (nothing to do when it is there): reads the file again, so
    // that keys another session added meanwhile survive, and replaces it.
    // False with a sentence in Error when it cannot be written.
    bool Add(const std::string& Key, std::string& Error) const;

private:
    bool ReadLines(std::string& Text, std::string& Error) const;

    std::string path_;
};

}  // namespace kavro::tools::chat
