// The server's accounts, in memory: name, password hash (never the
// password), dates, the contact list and the offline queues of each.
//
// Accounts are never removed, so a TAccount pointer stays valid for the
// life of the store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/wire/u_im_types.h"
#include "core/wire/u_kavro_const.h"
#include "tools/kavro/server/contact_list.h"
#include "tools/kavro/server/offline_store.h"
#include "tools/kavro/server/server_const.h"

namespace kavro::server {

struct TAccount {
    TAccount(std::string N, TBytes Hash, const TServerOptions& Options, TOfflineBudget& Budget);

    std::string Name;        // normalized (lower-case)
    TBytes PassHash;         // MakePassHash(Name, password): 16 octets
    int64_t RegDate = 0;     // Unix seconds
    int64_t LastOnline = 0;  // start of the previous session
    std::string LastIP;
    bool Redirected = false;  // its first login was sent to the redirect host
    TServerContactList List;
    TOfflineQueue OfflineMsgs;
    TOfflineQueue OfflineAuths;
    // The user's details, as the directory returns them (Account and
    // SecureEmail included; the secure e-mail is shown only to the owner).
    TKavroUser Details;
    TBytes AvatarHash;  // of the picture in the server's avatar store; empty: none
};

class TAccountStore {
public:
    explicit TAccountStore(const TServerOptions& Options)
        : options_(Options), offlineBudget_{Options.OfflineBytesTotal, 0} {}
    // Octets the offline queues of every account hold together.
    size_t OfflineBytes() const { return offlineBudget_.UsedBytes; }

    // Adds an account with a password; a registration result code
    // (kRegOk, kRegTaken, kRegBadName, kRegBadPassword, kRegFull).
    uint16_t Add(std::string_view Name, std::u16string_view Password);
    // Adds an account by its 16-octet password hash.
    uint16_t AddHash(std::string_view Name, const TBytes& Hash);
    // Reads an accounts file: one account a line, "NAME PASSWORD" or
    // "NAME md5:HEX" (HEX: the 32 hexadecimal digits of the password hash);
    // blank lines and lines starting with # are skipped. On failure Error
    // names the file and line (never a password) and nothing is added.
    bool LoadFile(const std::string& Path, std::string& Error);

    // The account named Name (any case), or null.
    TAccount* Find(std::string_view Name) const;
    size_t Count() const { return accounts_.size(); }
    // Calls Fn for every account, in name order.
    template <class Fn>
    void ForEach(Fn&& F) const {
        for (const auto& [name, account] : accounts_) F(*account);
    }
    // Whether Hash is the account's password hash (constant time).
    static bool HashMatches(const TAccount& Account, std::string_view Hash);

private:
    const TServerOptions& options_;
    TOfflineBudget offlineBudget_;  // outlives the accounts' queues
    std::map<std::string, std::unique_ptr<TAccount>, std::less<>> accounts_;
};

}  // namespace kavro::server
