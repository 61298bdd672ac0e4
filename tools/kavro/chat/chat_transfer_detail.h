// Pieces shared by the two halves of the file-transfer data stream
// (chat_transfer.cpp: life, timers and the sender; chat_transfer_receive.cpp:
// the receiver). Internal to them.
#pragma once

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/kavro/chat/chat_transfer.h"

namespace kavro::tools::chat::detail {

inline constexpr char kMagic[] = "KVFT\x01";
inline constexpr size_t kMagicLen = 5;
inline constexpr size_t kHelloLen = kMagicLen + 8;
inline constexpr size_t kDigestLen = 32;
inline constexpr size_t kMaxNameLen = 255;
inline constexpr size_t kChunk = 1024 * 1024;
// Most octets moved in one callback before the loop gets a turn (typing,
// the chat's own connection).
inline constexpr size_t kSliceBytes = 8u << 20;

inline int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void PutBE(std::string& Out, uint64_t V, int N) {
    for (int i = N - 1; i >= 0; --i) Out.push_back(static_cast<char>((V >> (8 * i)) & 0xFF));
}

inline uint64_t GetBE(std::string_view In, int N) {
    uint64_t v = 0;
    for (int i = 0; i < N; ++i) v = (v << 8) | static_cast<uint8_t>(In[static_cast<size_t>(i)]);
    return v;
}

inline std::string Megabytes(uint64_t N) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(N) / 1e6);
    return buf;
}

inline std::string Duration(double Seconds) {
    const auto s = static_cast<long long>(Seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

inline std::string PathError(const std::string& What, const std::string& Path) {
    return What + " " + Path + ": " + std::strerror(errno);
}

}  // namespace kavro::tools::chat::detail

namespace kavro::tools::chat {

struct TTransfer::TSha {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    TSha() { Reset(); }
    ~TSha() { EVP_MD_CTX_free(ctx); }
    void Reset() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    void Update(const char* P, size_t N) { EVP_DigestUpdate(ctx, P, N); }
    std::string Final() {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, d, &n);
        Reset();
        return std::string(reinterpret_cast<char*>(d), n);
    }
};

}  // namespace kavro::tools::chat
