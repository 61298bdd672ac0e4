// The server's avatar pictures, kept by hash: each picture once, however
// many accounts use it, and freed when the last of them changes or clears
// its avatar. Bounded in the size of one picture and in their number.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "core/wire/u_im_types.h"

namespace kavro::server {

class TAvatarStore {
public:
    TAvatarStore(size_t MaxPictureBytes, size_t MaxPictures) : maxBytes_(MaxPictureBytes), maxCount_(MaxPictures) {}

    // The hash a picture is kept under (MD5 of its octets, 16 octets).
    static TBytes HashOf(std::string_view Picture);

    enum class TPut { Ok, TooLarge, Full };
    // Adds one user of Picture (kept under HashOf(Picture)); nothing is
    // stored unless the result is Ok.
    TPut Acquire(std::string_view Picture);
    // Drops one user of the picture with that hash (nothing for an empty or
    // unknown hash).
    void Release(std::string_view Hash);
    // The picture with that hash, or null.
    const TBytes* Find(std::string_view Hash) const;
    size_t Count() const { return pictures_.size(); }
    size_t MaxPictureBytes() const { return maxBytes_; }

private:
    struct TEntry {
        TBytes Picture;
        size_t Users = 0;
    };
    size_t maxBytes_;
    size_t maxCount_;
    std::map<TBytes, TEntry, std::less<>> pictures_;
};

}  // namespace kavro::server
