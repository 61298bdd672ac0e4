// ReadSmallFile on posix: open without blocking (a FIFO without a writer
// would otherwise hold the open), then check the opened object itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/sys/small_file.h"
#include "core/wire/utf.h"

namespace kavro::sys {
namespace {

struct TFd {
    int fd = -1;
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
};

TSmallFileResult Fail(std::string& Out, TSmallFileResult R) {
    Out.clear();
    return R;
}

}  // namespace

// A regular file is opened without blocking, checked again after opening, and read whole into Out.
TSmallFileResult ReadSmallFile(std::u16string_view Path, size_t MaxSize, std::string& Out) {
    Out.clear();
    const std::string path = Utf16ToUtf8(Path);
    // A NUL inside the converted path would cut the name short at c_str(), so such a path, like an
    // empty one, is answered as Missing without touching the file system.
    if (path.empty() || path.find('\0') != std::string::npos) return TSmallFileResult::Missing;
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return errno == ENOENT || errno == ENOTDIR ? TSmallFileResult::Missing : TSmallFileResult::OpenFailed;
    if (!S_ISREG(before.st_mode)) return TSmallFileResult::NotRegular;
    TFd f;
    // O_NONBLOCK keeps the open from waiting should the name now lead to a FIFO; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f.fd < 0) return errno == ENOENT ? TSmallFileResult::Missing : TSmallFileResult::OpenFailed;
    // The name may have been pointed at something else since the stat.
    if (::fstat(f.fd, &before) != 0) return TSmallFileResult::OpenFailed;
    if (!S_ISREG(before.st_mode)) return TSmallFileResult::NotRegular;

    // One octet beyond the limit is asked for so that an oversized file shows itself: with MaxSize
    // 10, an 11-octet file fills want = 11 and is reported TooLarge.
    const size_t want = MaxSize + 1;
    Out.resize(want);
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(f.fd, Out.data() + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(Out, TSmallFileResult::ReadFailed);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    Out.resize(got);
    if (got > MaxSize) return Fail(Out, TSmallFileResult::TooLarge);
    struct stat after {};
    if (::fstat(f.fd, &after) != 0) return Fail(Out, TSmallFileResult::ReadFailed);
    // The size before, the size after and the octets actually read must all agree; a file that
    // grew or shrank while being read fails here.
    if (after.st_size != before.st_size || static_cast<size_t>(after.st_size) != got)
        return Fail(Out, TSmallFileResult::Changed);
    if (got == 0) return Fail(Out, TSmallFileResult::Empty);
    return TSmallFileResult::Ok;
}

}  // namespace kavro::sys
