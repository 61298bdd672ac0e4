#include <windows.h>
#include <bcrypt.h>

#include "core/sys/digest.h"

namespace kavro::sys {
namespace {

// Algorithm providers are opened once per process (thread-safe static
// initialisation) and kept; CNG providers may be shared between threads.
BCRYPT_ALG_HANDLE OpenProvider(LPCWSTR algorithm) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, 0) != 0) return nullptr;
    return alg;
}

std::string Digest(BCRYPT_ALG_HANDLE alg, ULONG size, std::string_view data) {
    if (!alg) return {};
    std::string out(size, '\0');
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) != 0) return {};
    bool ok = true;
    // BCryptHashData takes a ULONG length: feed large inputs in pieces.
    while (ok && !data.empty()) {
        const ULONG piece = data.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(data.size());
        ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), piece, 0) == 0;
        data.remove_prefix(piece);
    }
    ok = ok && BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), size, 0) == 0;
    BCryptDestroyHash(hash);
    return ok ? out : std::string();
}

}  // namespace

std::string Md5(std::string_view Data) {
    static const BCRYPT_ALG_HANDLE alg = OpenProvider(BCRYPT_MD5_ALGORITHM);
    return Digest(alg, 16, Data);
}

std::string Sha1(std::string_view Data) {
    static const BCRYPT_ALG_HANDLE alg = OpenProvider(BCRYPT_SHA1_ALGORITHM);
    return Digest(alg, 20, Data);
}

}  // namespace kavro::sys
