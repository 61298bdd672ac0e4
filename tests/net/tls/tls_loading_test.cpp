// How the Windows build finds its TLS libraries, run from a folder without
// Ssl\ (under wine): a socket that wants TLS gets one clear error and
// nothing else, and folders with incomplete, wrong or mismatched libraries
// are refused with a reason that names the file and the fault. The folders
// are made beside the program from the real cross-built libraries.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/net/tls/tls_filter.h"
#include "core/net/u_sock_kavro.h"
#include "core/sys/ssl_libraries.h"
#include "tests/net/socket_probe.h"
#include "tests/support/peers.h"

namespace kavro {
namespace {

using sys::TSslLibraries;

std::wstring Wide(const std::string& Ascii) { return std::wstring(Ascii.begin(), Ascii.end()); }
std::string Narrow(const std::wstring& Ascii) {
    std::string out;
    for (wchar_t c : Ascii) out.push_back(static_cast<char>(c));
    return out;
}

// A path of the build tree (a Unix path) as wine's drive Z: shows it.
std::wstring FromBuildTree(const char* UnixPath) {
    std::wstring path = L"Z:" + Wide(UnixPath);
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

std::wstring ProgramFolder() {
    wchar_t buf[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring path(buf, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::string ReadFile(const std::wstring& Path) {
    std::ifstream in(Path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::wstring& Path, const std::string& Data) {
    std::ofstream out(Path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
    ASSERT_TRUE(out.good()) << Narrow(Path);
}

// The real SSL library with its import of libqor32.dll renamed to Import
// (same length): an SSL library built for another crypto file name, as a
// stock build's libssl-3.dll is (it imports libcrypto-3.dll).
std::string SslImporting(const std::string& Import) {
    std::string dll = ReadFile(FromBuildTree(KAVRO_TEST_SSL_DIR) + L"\\sslqor32.dll");
    const std::string from = "libqor32.dll";
    EXPECT_EQ(Import.size(), from.size());
    size_t replaced = 0;
    for (size_t at = dll.find(from); at != std::string::npos; at = dll.find(from, at + 1)) {
        dll.replace(at, from.size(), Import);
        ++replaced;
    }
    EXPECT_GT(replaced, 0u);
    return dll;
}

TEST(TlsLoading, MissingSslFolderIsOneClearSocketError) {
    const std::string expected =
        "TLS libraries not found: " + Narrow(ProgramFolder()) + "\\Ssl\\libqor32.dll is missing";
    net::TTlsContext ctx;
    EXPECT_EQ(ctx.UnavailableReason(), expected);

    TKavroSocket s;
    test::TSocketProbe p(s);
    s.SetSecureSSL(true);
    s.SetServer(u"localhost");
    const std::string port = test::PeerValue("tls", "TLS_PORT_TRUSTED");
    s.SetPort(std::u16string(port.begin(), port.end()));
    s.Connect(false);
    p.RunUntil([&] { return p.Ended(); });
    ASSERT_EQ(p.Errors.size(), 1u);
    EXPECT_EQ(p.Errors[0].first, SOCK_ERR_TLS_UNAVAILABLE);
    EXPECT_EQ(p.Errors[0].second, std::u16string(expected.begin(), expected.end()));
    EXPECT_EQ(p.Connected, 0);
    EXPECT_EQ(p.Closed, 0);
}

// Each case is a folder with these files; Load must fail with a reason
// that starts with Reason and contains Detail (or succeed when Reason is
// empty). The working folder comes last: OpenSSL pins its libraries in the
// process once initialised, and later cases must not find them loaded.
TEST(TlsLoading, FoldersAreCheckedBeforeUse) {
    const std::wstring ssl = FromBuildTree(KAVRO_TEST_SSL_DIR);
    const std::string crypto = ReadFile(ssl + L"\\libqor32.dll");
    const std::string real = ReadFile(ssl + L"\\sslqor32.dll");
    ASSERT_FALSE(crypto.empty());
    ASSERT_FALSE(real.empty());
    const std::string oldCrypto = ReadFile(FromBuildTree(KAVRO_TEST_STUB_OLD));
    const std::string bareCrypto = ReadFile(FromBuildTree(KAVRO_TEST_STUB_V3));
    const std::string otherImport = SslImporting("libqorXX.dll");

    struct Case {
        const char* Name;
        std::vector<std::pair<const char*, std::string>> Files;
        const char* Reason;
        const char* Detail;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "TLS libraries not found: ", "\\libqor32.dll is missing"},
        {"crypto_only", {{"libqor32.dll", crypto}}, "TLS libraries not found: ", "\\sslqor32.dll is missing"},
        {"ssl_only", {{"sslqor32.dll", real}}, "TLS libraries not found: ", "\\libqor32.dll is missing"},
        {"not_a_library",
         {{"libqor32.dll", "not a library"}, {"sslqor32.dll", real}},
         "TLS libraries unusable: cannot load ",
         "\\libqor32.dll (error "},
        {"old_version",
         {{"libqor32.dll", oldCrypto}, {"sslqor32.dll", real}},
         "TLS libraries unusable: ",
         "libqor32.dll is OpenSSL 1.1.1w  11 Sep 2023; OpenSSL 3.0 or later is needed"},
        {"functions_missing",
         {{"libqor32.dll", bareCrypto}, {"sslqor32.dll", real}},
         "TLS libraries unusable: ",
         "libqor32.dll has no function BIO_s_mem"},
        // An SSL library that imports another crypto file name, which is
        // not there: it cannot load.
        {"ssl_imports_other_name",
         {{"libqor32.dll", crypto}, {"sslqor32.dll", otherImport}},
         "TLS libraries unusable: cannot load ",
         "a library it imports is missing: it must import its crypto library as libqor32.dll"},
        // The same with a copy of the crypto library under that name: it
        // would load the crypto library twice.
        {"crypto_twice",
         {{"libqor32.dll", crypto}, {"libqorXX.dll", crypto}, {"sslqor32.dll", otherImport}},
         "TLS libraries unusable: ",
         "sslqor32.dll imports its crypto library as libqorXX.dll, not as libqor32.dll"},
        {"complete", {{"libqor32.dll", crypto}, {"sslqor32.dll", real}}, "", ""},
    };
    const std::wstring root = ProgramFolder() + L"\\loading";
    ::CreateDirectoryW(root.c_str(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::wstring dir = root + L"\\" + Wide(c.Name);
        ::CreateDirectoryW(dir.c_str(), nullptr);
        for (const char* name : {"libqor32.dll", "sslqor32.dll", "libqorXX.dll"}) {
            ::DeleteFileW((dir + L"\\" + Wide(name)).c_str());
        }
        for (const auto& [name, data] : c.Files) WriteFile(dir + L"\\" + Wide(name), data);

        std::string error;
        std::unique_ptr<TSslLibraries> libs = TSslLibraries::Load(dir, error);
        if (*c.Reason == '\0') {
            ASSERT_TRUE(libs) << error;
            const sys::TSslApi& api = libs->Api();
            EXPECT_GE(api.OpenSSL_version_num(), sys::kSslMinVersion);
            SSL_CTX* ctx = api.SSL_CTX_new(api.TLS_client_method());
            EXPECT_NE(ctx, nullptr);
            if (ctx) api.SSL_CTX_free(ctx);
            continue;
        }
        EXPECT_FALSE(libs);
        EXPECT_EQ(error.rfind(c.Reason, 0), 0u) << error;
        EXPECT_NE(error.find(c.Detail), std::string::npos) << error;
        // Nothing of a refused folder stays loaded.
        EXPECT_EQ(::GetModuleHandleW(L"libqor32.dll"), nullptr);
        EXPECT_EQ(::GetModuleHandleW(L"libqorXX.dll"), nullptr);
        EXPECT_EQ(::GetModuleHandleW(L"sslqor32.dll"), nullptr);
    }
}

}  // namespace
}  // namespace kavro
