// ReadSmallFile on Windows: the share mode lets others read the file while
// it is open but not write, rename or delete it; only disk files are read.
#include <windows.h>

#include "core/sys/small_file.h"

namespace kavro::sys {
namespace {

// Closes the handle on every return path, including the NotRegular return after the file was
// opened.
struct THandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~THandle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// Clears Out so that a failed read never hands the caller partial data.
TSmallFileResult Fail(std::string& Out, TSmallFileResult R) {
    Out.clear();
    return R;
}

}  // namespace

TSmallFileResult ReadSmallFile(std::u16string_view Path, size_t MaxSize, std::string& Out) {
    Out.clear();
    std::wstring path(Path.begin(), Path.end());
    // The path is cut at an embedded NUL when it reaches the API, so such a path counts as
    // missing.
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return TSmallFileResult::Missing;
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? TSmallFileResult::Missing
                                                                          : TSmallFileResult::OpenFailed;
    }
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return TSmallFileResult::NotRegular;
    THandle f;
    f.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (f.h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? TSmallFileResult::Missing
                                                                          : TSmallFileResult::OpenFailed;
    }
    // Pipes, consoles and devices would block or never end.
    if (GetFileType(f.h) != FILE_TYPE_DISK) return TSmallFileResult::NotRegular;

    // Reads one byte past MaxSize to detect an oversized file without asking its size: with
    // MaxSize 10, an 11-byte file fills all 11 bytes and ends as TooLarge.
    const size_t want = MaxSize + 1;
    Out.resize(want);
    size_t got = 0;
    while (got < want) {
        // ReadFile takes a DWORD length, so each read asks for at most 0x10000000 bytes.
        const DWORD chunk = static_cast<DWORD>(want - got < 0x10000000 ? want - got : 0x10000000);
        DWORD n = 0;
        if (!ReadFile(f.h, Out.data() + got, chunk, &n, nullptr)) return Fail(Out, TSmallFileResult::ReadFailed);
        // A successful read of zero bytes is the end of the file.
        if (n == 0) break;
        got += n;
    }
    Out.resize(got);
    if (got > MaxSize) return Fail(Out, TSmallFileResult::TooLarge);
    if (got == 0) return Fail(Out, TSmallFileResult::Empty);
    return TSmallFileResult::Ok;
}

}  // namespace kavro::sys
