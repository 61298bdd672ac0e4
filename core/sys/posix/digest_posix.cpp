/*
 * Computes MD5 and SHA-1 digests with OpenSSL's one-shot EVP_Digest and returns the raw octets.
 */
#include <openssl/evp.h>

#include "core/sys/digest.h"

namespace kavro::sys {
namespace {

std::string Digest(const EVP_MD* md, std::string_view data) {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // If EVP_Digest fails, the result is an empty string instead of a digest.
    if (EVP_Digest(data.data(), data.size(), buf, &len, md, nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(buf), len);
}

}  // namespace

std::string Md5(std::string_view Data) { return Digest(EVP_md5(), Data); }
std::string Sha1(std::string_view Data) { return Digest(EVP_sha1(), Data); }

}  // namespace kavro::sys
