// Reading a small file whole on the event loop's thread, without ever
// blocking it or reading more than asked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::sys {

enum class TSmallFileResult {
    Ok,
    Missing,     // no file of that name
    NotRegular,  // a directory, pipe, device or socket: refused before any read
    OpenFailed,  // exists, but cannot be opened for reading (rights, a writer holds it)
    Empty,       // a regular file of 0 octets
    TooLarge,    // more than MaxSize octets (at most MaxSize + 1 were read)
    Changed,     // the file changed size while it was read
    ReadFailed,  // an error of the read itself
};

// Reads the regular file Path (UTF-16; UTF-8 for the file system on posix)
// whole into Out when it holds 1 to MaxSize octets. Never reads more than
// MaxSize + 1 octets, whatever size the file system reports, and never
// waits: anything that is not a regular file is refused without reading.
// The file is opened so that others may read it but not write it (the
// Windows share mode); on posix, where no such lock exists, a size that
// differs after the read from before it fails the read. Out is emptied
// unless the result is Ok.
TSmallFileResult ReadSmallFile(std::u16string_view Path, size_t MaxSize, std::string& Out);

}  // namespace kavro::sys
