/*
 * Keeps the server's accounts in a name-ordered map of owned TAccount objects whose offline queues
 * all draw on one byte budget held by the store. Accounts enter only through AddHash, which Add
 * reaches after hashing a password and LoadFile reaches after checking a whole file. Names are
 * normalized on every entry and lookup, so Find matches in any case, and logins compare hashes
 * with HashMatches.
 */
#include "tools/kavro/server/account_store.h"

#include <chrono>
#include <fstream>
#include <vector>

#include "core/wire/u_im_utils.h"
#include "core/wire/utf.h"

namespace kavro::server {
namespace {

// Bytes of stored messages per queue: the most messages of the longest size.
size_t QueueBytes(uint32_t Count) { return static_cast<size_t>(Count) * (kMaxMsgDataLen + 1024); }

int64_t NowUnix() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Strips spaces and tabs from both ends and a trailing carriage return, so files with CRLF line
// ends parse the same.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

TAccount::TAccount(std::string N, TBytes Hash, const TServerOptions& Options, TOfflineBudget& Budget)
    : Name(std::move(N)),
      PassHash(std::move(Hash)),
      RegDate(NowUnix()),
      List(Options.ClLimits),
      OfflineMsgs(Options.OfflineMsgsPerAccount, QueueBytes(Options.OfflineMsgsPerAccount), Budget),
      OfflineAuths(Options.OfflineAuthsPerAccount, QueueBytes(Options.OfflineAuthsPerAccount), Budget) {}

uint16_t TAccountStore::AddHash(std::string_view Name, const TBytes& Hash) {
    const std::string name = NormalizeAccount(Name);
    if (name.empty()) return kRegBadName;
    if (Hash.size() != 16) return kRegBadPassword;
    if (accounts_.count(name)) return kRegTaken;
    // Checks run in this order, so a taken name on a full store reports kRegTaken, not kRegFull.
    if (accounts_.size() >= options_.MaxAccounts) return kRegFull;
    accounts_.emplace(name, std::make_unique<TAccount>(name, Hash, options_, offlineBudget_));
    return kRegOk;
}

uint16_t TAccountStore::Add(std::string_view Name, std::u16string_view Password) {
    const std::string name = NormalizeAccount(Name);
    if (name.empty()) return kRegBadName;
    const size_t len = Utf8Length(Password);
    if (len < kMinPasswordLen || len > kMaxPasswordLen) return kRegBadPassword;
    // Each octet of the normalized name becomes one UTF-16 unit, the same widening LoadFile uses,
    // so both paths hash a name alike.
    const std::u16string wide(name.begin(), name.end());
    return AddHash(name, MakePassHash(wide, Password));
}

bool TAccountStore::LoadFile(const std::string& Path, std::string& Error) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) {
        Error = "cannot open " + Path;
        return false;
    }
    struct TEntry {
        std::string Name;
        TBytes Hash;
    };
    std::vector<TEntry> entries;
    std::string line;
    // Every line is checked and collected before any account is added, so an error anywhere leaves
    // the store unchanged; number also counts skipped lines, so messages match the file.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string_view s = Trim(line);
        if (s.empty() || s.front() == '#') continue;
        const size_t gap = s.find_first_of(" \t");
        const std::string where = Path + " line " + std::to_string(number);
        if (gap == std::string_view::npos) {
            Error = where + ": expected an account name and a password";
            return false;
        }
        const std::string name = NormalizeAccount(s.substr(0, gap));
        if (name.empty()) {
            Error = where + ": not a valid account name (2 to 32 of a-z 0-9 . _ -)";
            return false;
        }
        // Everything after the first space or tab, trimmed, is the secret, so a password may hold
        // inner spaces but no leading or trailing ones.
        const std::string_view secret = Trim(s.substr(gap));
        TBytes hash;
        if (secret.substr(0, 4) == "md5:") {
            hash = HexToBytes(secret.substr(4));
            // 36 is the four octets of "md5:" plus 32 digits, and the digit test covers each of
            // those 32.
            if (secret.size() != 36 || hash.size() != 16 || HexToBytes(secret.substr(4)) != hash ||
                secret.substr(4).find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                Error = where + ": md5: needs 32 hexadecimal digits";
                return false;
            }
        } else {
            const std::u16string pass = Utf8ToUtf16(secret);
            if (secret.size() > kMaxPasswordLen) {
                Error = where + ": the password is too long";
                return false;
            }
            hash = MakePassHash(std::u16string(name.begin(), name.end()), pass);
        }
        // Duplicates are caught against accounts already stored and against earlier lines of this
        // file.
        bool twice = accounts_.count(name) > 0;
        for (const TEntry& e : entries) twice = twice || e.Name == name;
        if (twice) {
            Error = where + ": account " + name + " is listed twice";
            return false;
        }
        entries.push_back({name, hash});
    }
    // Capacity is checked for the whole file at once, so the AddHash calls below cannot hit the
    // account limit and their results are ignored.
    if (accounts_.size() + entries.size() > options_.MaxAccounts) {
        Error = Path + ": more accounts than the server keeps";
        return false;
    }
    for (const TEntry& e : entries) AddHash(e.Name, e.Hash);
    return true;
}

TAccount* TAccountStore::Find(std::string_view Name) const {
    const std::string name = NormalizeAccount(Name);
    if (name.empty()) return nullptr;
    const auto it = accounts_.find(name);
    return it == accounts_.end() ? nullptr : it->second.get();
}

bool TAccountStore::HashMatches(const TAccount& Account, std::string_view Hash) {
    if (Hash.size() != Account.PassHash.size()) return false;
    unsigned diff = 0;
    // Every octet is compared and the differences ORed together, so the time does not depend on
    // where the first mismatch lies; only a length mismatch returns early.
    for (size_t i = 0; i < Hash.size(); ++i) diff |= static_cast<unsigned char>(Hash[i] ^ Account.PassHash[i]);
    return diff == 0;
}

}  // namespace kavro::server
