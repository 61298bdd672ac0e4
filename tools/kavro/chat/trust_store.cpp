/*
 * Reads, checks and rewrites the trust file. ReadLines loads the whole file, treating a missing
 * file as empty and refusing one above kMaxTrustFileSize. Load keeps the trimmed, non-comment
 * lines that IsKeyLine accepts. Add reads the file again, appends a comment and the key when the
 * key is absent, and replaces the file through a temporary one. SplitTrustKey decodes the Base64
 * and splits off the last 40 characters as an upper-case hex SHA-1.
 */
#include "tools/kavro/chat/trust_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/sys/base64.h"

namespace kavro::tools::chat {
namespace {

// 20 octets of SHA-1, written as two hex digits each.
constexpr size_t kSha1HexLen = 40;

bool IsKeyLine(std::string_view Line) {
    // Lines over 4096 characters are rejected before any decoding.
    if (Line.empty() || Line.size() > 4096) return false;
    for (const char c : Line) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
        if (!ok) return false;
    }
    // Only Base64 characters are allowed, and the decoded key must also split.
    return SplitTrustKey(Line).Ok;
}

// Strips the CR as well, so files with CRLF line ends read the same.
std::string_view TrimLine(std::string_view Line) {
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ' || Line.back() == '\t')) Line.remove_suffix(1);
    while (!Line.empty() && (Line.front() == ' ' || Line.front() == '\t')) Line.remove_prefix(1);
    return Line;
}

// Loops over short writes and retries on EINTR.
bool WriteAll(int Fd, std::string_view Data) {
    while (!Data.empty()) {
        const ssize_t n = write(Fd, Data.data(), Data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        Data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

TTrustKeyInfo SplitTrustKey(std::string_view Key) {
    TTrustKeyInfo info;
    const std::string raw = sys::Base64Decode(Key);
    // The key must be longer than 40 octets, so the server part is never empty.
    if (raw.size() <= kSha1HexLen) return info;
    const std::string_view hex = std::string_view(raw).substr(raw.size() - kSha1HexLen);
    for (const char c : hex) {
        // Lower-case hex is refused.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return info;
    }
    info.Server = raw.substr(0, raw.size() - kSha1HexLen);
    // Forty digits give 20 pairs joined by colons: "AB:CD:…", 59 characters in all.
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i) info.Fingerprint += ':';
        info.Fingerprint.append(hex.substr(i, 2));
    }
    info.Ok = true;
    return info;
}

bool TTrustStore::ReadLines(std::string& Text, std::string& Error) const {
    Text.clear();
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file gives empty text and success.
        if (errno == ENOENT) return true;
        Error = "cannot read the trust file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    char buf[8192];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error = "cannot read the trust file " + path_ + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        // Checked before appending, so the text never grows past the limit.
        if (Text.size() + static_cast<size_t>(n) > kMaxTrustFileSize) {
            Error = "the trust file " + path_ + " is larger than 1 MiB; it is not a trust file";
            close(fd);
            return false;
        }
        Text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool TTrustStore::Load(std::set<std::string>& Keys, std::string& Error) const {
    std::string text;
    if (!ReadLines(text, Error)) return false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = TrimLine(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // A key is stored as its trimmed line, so surrounding spaces do not make a duplicate.
        if (!line.empty() && line.front() != '#' && IsKeyLine(line)) Keys.insert(std::string(line));
    }
    return true;
}

bool TTrustStore::Add(const std::string& Key, std::string& Error) const {
    const TTrustKeyInfo info = SplitTrustKey(Key);
    if (!info.Ok || !IsKeyLine(Key)) {
        Error = "not a certificate trust key";
        return false;
    }
    std::string text;
    if (!ReadLines(text, Error)) return false;
    std::set<std::string> keys;
    // The text is kept for rewriting, and Load parses the file again to find duplicates; a key
    // already present succeeds without writing.
    if (!Load(keys, Error)) return false;
    if (keys.count(Key)) return true;
    // Keeps the added lines off the last line when the file lacks a final newline.
    if (!text.empty() && text.back() != '\n') text += '\n';
    // The comment names the server with its printable octets only, so that
    // an odd name cannot break the file into extra lines.
    std::string server;
    for (const char c : info.Server) server += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    text += "# " + server + " SHA-1 " + info.Fingerprint + "\n" + Key + "\n";

    // The temporary name carries the process id, so two processes do not share one; O_EXCL refuses
    // a leftover of the same name.
    const std::string tmp = path_ + ".tmp." + std::to_string(getpid());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        Error = "cannot write the trust file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    // errno is saved because close may overwrite it.
    const int err = errno;
    close(fd);
    // The rename replaces the old file in one step; on failure the temporary file is removed and
    // the old one stays.
    if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
        Error = "cannot write the trust file " + path_ + ": " + std::strerror(ok ? errno : err);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace kavro::tools::chat
