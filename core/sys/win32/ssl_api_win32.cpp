// The OpenSSL function table of the Windows build: the two libraries are
// loaded from Ssl\ beside the host executable on first use and every
// function is bound by name; the system's root certificates come from the
// Windows certificate store.
#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/sys/ssl_libraries.h"

namespace kavro::sys {

namespace {

std::string Utf8(const std::wstring& Text) {
    if (Text.empty()) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const char* Ascii) {
    std::wstring out;
    while (*Ascii) out.push_back(static_cast<wchar_t>(*Ascii++));
    return out;
}

// "error N: <the system's text>".
std::string DescribeError(DWORD Code) {
    std::string text = "error " + std::to_string(Code);
    wchar_t* msg = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, Code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
    if (n > 0 && msg) {
        std::wstring w(msg, n);
        while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.')) {
            w.pop_back();
        }
        if (!w.empty()) text += ": " + Utf8(w);
    }
    if (msg) ::LocalFree(msg);
    return text;
}

// Loads the library at the full path Path; its own imports are looked up in
// its folder first. No error box is shown while loading.
HMODULE LoadByPath(const std::wstring& Path, DWORD& Error) {
    DWORD oldMode = 0;
    const BOOL modeSet =
        ::SetThreadErrorMode(::GetThreadErrorMode() | SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS, &oldMode);
    HMODULE h = ::LoadLibraryExW(Path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    Error = h ? 0 : ::GetLastError();
    if (modeSet) ::SetThreadErrorMode(oldMode, nullptr);
    return h;
}

// Binds Fn to the export Name of Module; false if there is none.
template <class F>
bool Bind(HMODULE Module, const char* Name, F& Fn) {
    const FARPROC p = ::GetProcAddress(Module, Name);
    // Through void(*)(): a function pointer of another type is what
    // GetProcAddress always hands out.
    Fn = reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
    return p != nullptr;
}

bool FileExists(const std::wstring& Path) {
    const DWORD attrs = ::GetFileAttributesW(Path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The names of the libraries Module imports, from its import directory.
std::vector<std::string> ImportedLibraries(HMODULE Module) {
    std::vector<std::string> names;
    const auto* base = reinterpret_cast<const BYTE*>(Module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return names;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
        return names;
    }
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return names;
    for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0;
         ++d) {
        names.emplace_back(reinterpret_cast<const char*>(base + d->Name));
    }
    return names;
}

// Empty when the SSL library uses the crypto library that was loaded;
// otherwise why not.
std::string CheckCryptoImport(HMODULE Ssl, HMODULE Crypto) {
    bool usesOurs = false;
    for (const std::string& name : ImportedLibraries(Ssl)) {
        HMODULE m = ::GetModuleHandleA(name.c_str());
        if (!m) continue;
        if (m == Crypto) {
            usesOurs = true;
        } else if (::GetProcAddress(m, "OpenSSL_version_num")) {
            return std::string(kSslLibraryName) + " imports its crypto library as " + name + ", not as " +
                   kCryptoLibraryName + ": the crypto library would be loaded twice";
        }
    }
    if (!usesOurs) return std::string(kSslLibraryName) + " does not import " + kCryptoLibraryName;
    return {};
}

}  // namespace

// ---- TSslLibraries ----

std::unique_ptr<TSslLibraries> TSslLibraries::Load(const std::wstring& Folder, std::string& Error) {
    const std::string notFound = "TLS libraries not found: ";
    const std::string unusable = "TLS libraries unusable: ";
    std::unique_ptr<TSslLibraries> libs(new TSslLibraries());
    if (Folder.empty()) {
        Error = notFound + "the folder of the executable is unknown";
        return nullptr;
    }
    const std::wstring cryptoPath = Folder + L"\\" + Wide(kCryptoLibraryName);
    const std::wstring sslPath = Folder + L"\\" + Wide(kSslLibraryName);
    for (const std::wstring* path : {&cryptoPath, &sslPath}) {
        if (!FileExists(*path)) {
            Error = notFound + Utf8(*path) + " is missing";
            return nullptr;
        }
    }

    DWORD code = 0;
    HMODULE crypto = LoadByPath(cryptoPath, code);
    if (!crypto) {
        Error = unusable + "cannot load " + Utf8(cryptoPath) + " (" + DescribeError(code) + ")";
        return nullptr;
    }
    libs->crypto_ = crypto;
    TSslApi& api = libs->api_;
    const std::string missingIn = " has no function ";
#define KAVRO_BIND_CRYPTO(name)                                    \
    if (!Bind(crypto, #name, api.name)) {                          \
        Error = unusable + kCryptoLibraryName + missingIn + #name; \
        return nullptr;                                            \
    }
    KAVRO_BIND_CRYPTO(OpenSSL_version_num)
    KAVRO_BIND_CRYPTO(OpenSSL_version)
    const unsigned long version = api.OpenSSL_version_num();
    if (version < kSslMinVersion) {
        const char* text = api.OpenSSL_version(OPENSSL_VERSION);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", version);
        Error = unusable + kCryptoLibraryName + " is " + (text ? std::string(text) : std::string("version ") + hex) +
                "; OpenSSL 3.0 or later is needed";
        return nullptr;
    }
    KAVRO_CRYPTO_FUNCTIONS(KAVRO_BIND_CRYPTO)
#undef KAVRO_BIND_CRYPTO

    HMODULE ssl = LoadByPath(sslPath, code);
    if (!ssl) {
        Error = unusable + "cannot load " + Utf8(sslPath) + " (" + DescribeError(code) + ")";
        if (code == ERROR_MOD_NOT_FOUND) {
            Error += "; a library it imports is missing: it must import its crypto library as " +
                     std::string(kCryptoLibraryName);
        }
        return nullptr;
    }
    libs->ssl_ = ssl;
    if (std::string why = CheckCryptoImport(ssl, crypto); !why.empty()) {
        Error = unusable + why;
        return nullptr;
    }
#define KAVRO_BIND_SSL(name)                                    \
    if (!Bind(ssl, #name, api.name)) {                          \
        Error = unusable + kSslLibraryName + missingIn + #name; \
        return nullptr;                                         \
    }
    KAVRO_SSL_FUNCTIONS(KAVRO_BIND_SSL)
#undef KAVRO_BIND_SSL

    // No configuration file: a Windows build of OpenSSL would look for one
    // in a folder fixed when it was built.
    if (api.OPENSSL_init_ssl(
            OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) !=
        1) {
        Error = unusable + "the library could not be initialised";
        return nullptr;
    }
    return libs;
}

TSslLibraries::~TSslLibraries() {
    // The SSL library first: it holds a reference to the crypto library.
    if (ssl_) ::FreeLibrary(static_cast<HMODULE>(ssl_));
    if (crypto_) ::FreeLibrary(static_cast<HMODULE>(crypto_));
}

std::wstring SslFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    const size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return {};
    path.resize(sep + 1);
    return path + Wide(kSslFolderName);
}

// ---- the process's table ----

namespace {

std::mutex g_mutex;
std::atomic<const TSslApi*> g_api{nullptr};
std::string g_error;                               // why the last attempt failed (under g_mutex)
std::atomic<const wchar_t*> g_rootStore{nullptr};  // nullptr: "ROOT"

}  // namespace

const TSslApi* SslApi() {
    if (const TSslApi* api = g_api.load(std::memory_order_acquire)) return api;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const TSslApi* api = g_api.load(std::memory_order_relaxed)) return api;
    std::string error;
    std::unique_ptr<TSslLibraries> libs = TSslLibraries::Load(SslFolder(), error);
    if (!libs) {
        g_error = error;
        return nullptr;
    }
    // Never unloaded: OpenSSL objects may live until the process ends.
    const TSslApi* api = &libs.release()->Api();
    g_error.clear();
    g_api.store(api, std::memory_order_release);
    return api;
}

std::string SslApiError() {
    if (g_api.load(std::memory_order_acquire)) return {};
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_error;
}

void SetTrustedRootStore(const wchar_t* Name) { g_rootStore.store(Name); }

void TrustSystemRoots(const TSslApi& Api, SSL_CTX* Ctx) {
    X509_STORE* store = Api.SSL_CTX_get_cert_store(Ctx);
    const wchar_t* name = g_rootStore.load();
    HCERTSTORE roots = ::CertOpenSystemStoreW(0, name ? name : L"ROOT");
    if (!store || !roots) {
        if (roots) ::CertCloseStore(roots, 0);
        return;
    }
    for (PCCERT_CONTEXT c = ::CertEnumCertificatesInStore(roots, nullptr); c;
         c = ::CertEnumCertificatesInStore(roots, c)) {
        const unsigned char* p = c->pbCertEncoded;
        X509* cert = Api.d2i_X509(nullptr, &p, static_cast<long>(c->cbCertEncoded));
        if (!cert) continue;
        // Takes its own reference; a certificate already there is an
        // error that changes nothing.
        Api.X509_STORE_add_cert(store, cert);
        Api.X509_free(cert);
    }
    Api.ERR_clear_error();
    ::CertCloseStore(roots, 0);
}

}  // namespace kavro::sys
