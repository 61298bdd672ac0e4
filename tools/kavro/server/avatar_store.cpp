/*
 * Keeps each distinct avatar once, in a map keyed by its MD5, with a count of the accounts using
 * it: Acquire adds a user or a new entry, Release drops one and erases the entry at zero.
 */
#include "tools/kavro/server/avatar_store.h"

#include "core/wire/u_im_utils.h"

namespace kavro::server {

TBytes TAvatarStore::HashOf(std::string_view Picture) { return MD5Raw(Picture); }

TAvatarStore::TPut TAvatarStore::Acquire(std::string_view Picture) {
    if (Picture.empty() || Picture.size() > maxBytes_) return TPut::TooLarge;
    const TBytes hash = HashOf(Picture);
    const auto it = pictures_.find(hash);
    if (it != pictures_.end()) {
        ++it->second.Users;
        return TPut::Ok;
    }
    // A known picture gains a user even when the store is full, since the limit is checked only
    // for new entries.
    if (pictures_.size() >= maxCount_) return TPut::Full;
    pictures_.emplace(hash, TEntry{TBytes(Picture), 1});
    return TPut::Ok;
}

void TAvatarStore::Release(std::string_view Hash) {
    const auto it = pictures_.find(Hash);
    if (it == pictures_.end()) return;
    if (--it->second.Users == 0) pictures_.erase(it);
}

const TBytes* TAvatarStore::Find(std::string_view Hash) const {
    const auto it = pictures_.find(Hash);
    return it == pictures_.end() ? nullptr : &it->second.Picture;
}

}  // namespace kavro::server
