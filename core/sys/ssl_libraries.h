// The two TLS libraries of a Windows host, loaded from one folder at run
// time and bound into the table of ssl_api.h (the Windows build only).
//
// The host ships them in the folder Ssl\ beside its executable:
//   libqor32.dll   the crypto library (OpenSSL's libcrypto, 3.0 or later)
//   sslqor32.dll   the SSL library (OpenSSL's libssl), which must import
//                  the crypto library under the name libqor32.dll
// The crypto library is loaded first, by its full path; the SSL library's
// import of libqor32.dll then resolves to that module, so one copy of the
// crypto library serves both. An SSL library that imports its crypto
// library under another name (a stock build's libssl-3.dll imports
// libcrypto-3.dll) either fails to load or brings a second copy of the
// crypto library; both are refused with a clear reason.
#pragma once

#include <memory>
#include <string>

#include "core/sys/ssl_api.h"

namespace kavro::sys {

inline constexpr char kSslFolderName[] = "Ssl";
inline constexpr char kCryptoLibraryName[] = "libqor32.dll";
inline constexpr char kSslLibraryName[] = "sslqor32.dll";

// Both libraries of one folder and the table bound to them.
class TSslLibraries {
public:
    // Loads Folder\libqor32.dll and Folder\sslqor32.dll (Folder without a
    // trailing separator), checks the version (kSslMinVersion or later),
    // binds every function of the table and initialises the library without
    // reading any configuration file. On failure returns nullptr with the
    // reason in Error: "TLS libraries not found: ..." when a file is
    // missing, "TLS libraries unusable: ..." otherwise; nothing stays
    // loaded. The result unloads both libraries when destroyed.
    static std::unique_ptr<TSslLibraries> Load(const std::wstring& Folder, std::string& Error);

    ~TSslLibraries();
    TSslLibraries(const TSslLibraries&) = delete;
    TSslLibraries& operator=(const TSslLibraries&) = delete;

    const TSslApi& Api() const { return api_; }

private:
    TSslLibraries() = default;

    void* crypto_ = nullptr;  // HMODULE
    void* ssl_ = nullptr;     // HMODULE
    TSslApi api_;
};

// The folder the process loads its TLS libraries from: "Ssl" in the folder
// of the host executable (not of the library that asks); empty if the
// executable's path cannot be learnt.
std::wstring SslFolder();

// The system certificate store whose certificates TrustSystemRoots trusts:
// "ROOT" (the system's trusted roots), unless a test names a store of its
// own (wine's ROOT store holds the host's roots and takes no additions).
// Name must stay valid while it is set; nullptr restores "ROOT".
void SetTrustedRootStore(const wchar_t* Name);

}  // namespace kavro::sys
