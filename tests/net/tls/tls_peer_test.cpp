// The TLS filter over real TCP connections to the openssl s_server
// instances of tests/peers/tls.sh: certificate facts for each kind of
// certificate, data both ways, resumption, failing handshakes and closing.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/net/tls/tls_filter.h"
#ifdef _WIN32
#include "core/sys/ssl_libraries.h"
#endif
#include "core/sys/event_loop.h"
#include "core/sys/sock_addr.h"
#include "core/sys/tcp_socket.h"
#include "tests/support/peers.h"

namespace kavro::net {
namespace {

std::string Peer(const std::string& Key) { return test::PeerValue("tls", Key); }
uint16_t PeerPort(const std::string& Key) { return static_cast<uint16_t>(test::PeerPort("tls", Key)); }

// Runs the thread's loop until Done() or 10 s have passed (a test that
// waits that long has failed; the limit only keeps it from hanging).
bool RunUntil(const std::function<bool()>& Done) {
    auto& loop = sys::TEventLoop::Current();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop.RunOnce(50);
    }
    return true;
}

// One TLS connection as a socket would run it: TCP octets go into the
// filter (in pieces of FeedChunk octets), its output goes to the TCP
// connection, decrypted data collects in Received.
class TTlsConnection {
public:
    TTlsConnection(TTlsContext& Ctx, size_t FeedChunk = 0)
        : Filter(Ctx), socket_(sys::TEventLoop::Current()), chunk_(FeedChunk) {
        socket_.OnConnected = [this](int Error) {
            if (Error != 0) {
                ConnectError = Error;
                return;
            }
            Filter.Start(name_, port_);
            if (!early_.empty()) Filter.WritePlain(early_);
            Flush();
        };
        socket_.OnReadable = [this] { OnReadable(); };
        socket_.OnWritable = [this] { Flush(); };
        socket_.OnClosed = [this](int Error) {
            Closed = true;
            CloseError = Error;
            Filter.FeedNetworkEnd();
        };
    }

    // Connects to 127.0.0.1:Port, runs the handshake toward ServerName
    // (EarlyData written right after Start); true when it completed.
    bool Open(uint16_t Port, const std::string& ServerName, const std::string& EarlyData = "") {
        name_ = ServerName;
        port_ = Port;
        early_ = EarlyData;
        sys::TSockAddr addr;
        if (!sys::TSockAddr::Parse("127.0.0.1", Port, addr) || socket_.Connect(addr) != 0) return false;
        RunUntil([&] { return Filter.HandshakeDone() || Filter.Failed() || Closed || ConnectError != 0; });
        return Filter.HandshakeDone() && !Filter.Failed();
    }

    // Sends Line and waits for the server's reversed echo of it.
    std::string RoundTrip(const std::string& Line) {
        Received.clear();
        Filter.WritePlain(Line + "\n");
        Flush();
        RunUntil([&] { return Received.find('\n') != std::string::npos || Filter.Failed() || Closed; });
        return Received;
    }

    // Sends close_notify and waits for the server's; then closes TCP.
    void Close() {
        Filter.Shutdown();
        Flush();
        RunUntil([&] { return Filter.ShutdownRequested() || Filter.Failed() || Closed; });
        socket_.Close();
    }

    void Flush() {
        out_ += Filter.TakeNetworkOutput();
        while (!out_.empty() && socket_.IsConnected()) {
            int error = 0;
            const ptrdiff_t n = socket_.Write(out_.data(), out_.size(), error);
            if (n <= 0) return;  // OnWritable or OnClosed follows
            out_.erase(0, static_cast<size_t>(n));
        }
    }

    TTlsFilter Filter;
    std::string Received;
    bool Closed = false;
    int CloseError = 0;
    int ConnectError = 0;

private:
    void OnReadable() {
        char buf[65536];
        ptrdiff_t n;
        while ((n = socket_.Read(buf, sizeof buf)) > 0) {
            const std::string_view data(buf, static_cast<size_t>(n));
            const size_t chunk = chunk_ ? chunk_ : data.size();
            for (size_t at = 0; at < data.size(); at += chunk) {
                if (!Filter.FeedNetwork(data.substr(at, chunk))) break;
            }
            Received += Filter.TakePlaintext();
            Flush();
        }
    }

    sys::TTcpSocket socket_;
    size_t chunk_;
    std::string name_;
    uint16_t port_ = 0;
    std::string early_;
    std::string out_;
};

std::unique_ptr<TTlsContext> ContextTrustingTestCa() {
    auto ctx = std::make_unique<TTlsContext>();
    std::string error;
    EXPECT_TRUE(ctx->SetCaFile(Peer("TLS_CA_FILE"), &error)) << error;
    return ctx;
}

// What the filter reports about each kind of server certificate. The trust
// decision is the socket's; these are the facts it is taken on.
TEST(TlsPeer, CertificateFacts) {
    struct Case {
        const char* What;
        const char* Port;
        const char* ServerName;
        bool TrustCa;
        long VerifyResult;
        bool HostMatches;
        std::string ChainInfo;
        const char* Sha1;
    };
    const std::string ca = Peer("TLS_CA_CN");
    const std::vector<Case> cases = {
        {"trusted", "TLS_PORT_TRUSTED", "localhost", true, 0, true, "0#KavroTestServer\r\n", "TLS_SHA1_TRUSTED"},
        {"trusted by address", "TLS_PORT_TRUSTED", "127.0.0.1", true, 0, true, "0#KavroTestServer\r\n",
         "TLS_SHA1_TRUSTED"},
        {"name in other case, trailing dot", "TLS_PORT_TRUSTED", "LocalHost.", true, 0, true, "0#KavroTestServer\r\n",
         "TLS_SHA1_TRUSTED"},
        // The first result for the leaf is 20 (unable to get the local
        // issuer certificate); the chain's is 21 (unable to verify the
        // first certificate).
        {"unknown CA", "TLS_PORT_TRUSTED", "localhost", false, 21, true, "20#KavroTestServer\r\n", "TLS_SHA1_TRUSTED"},
        {"wrong host", "TLS_PORT_WRONGHOST", "localhost", true, 0, false, "0#wrong.example.test\r\n",
         "TLS_SHA1_WRONGHOST"},
        // 18: self-signed certificate at depth 0.
        {"self-signed", "TLS_PORT_SELFSIGNED", "localhost", true, 18, true, "18#KavroSelfSigned\r\n",
         "TLS_SHA1_SELFSIGNED"},
        // 10: certificate has expired; the server sends its CA along, which
        // verifies.
        {"expired", "TLS_PORT_EXPIRED", "localhost", true, 10, true, "10#KavroExpired\r\n0#" + ca + "\r\n",
         "TLS_SHA1_EXPIRED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto ctx = c.TrustCa ? ContextTrustingTestCa() : std::make_unique<TTlsContext>();
        TTlsConnection conn(*ctx);
        ASSERT_TRUE(conn.Open(PeerPort(c.Port), c.ServerName)) << conn.Filter.ErrorText();
        const TTlsPeerInfo& info = conn.Filter.PeerInfo();
        EXPECT_FALSE(info.Resumed);
        EXPECT_EQ(info.Protocol, "TLSv1.3");
        EXPECT_EQ(info.VerifyResult, c.VerifyResult);
        EXPECT_EQ(info.HostMatches(c.ServerName), c.HostMatches);
        EXPECT_FALSE(info.HostMatches("other.example.test"));
        EXPECT_EQ(info.ChainInfo, c.ChainInfo);
        EXPECT_EQ(info.LeafSha1Hex, Peer(c.Sha1));
        conn.Close();
    }
}

TEST(TlsPeer, HostCheckByNameAndAddress) {
    auto ctx = ContextTrustingTestCa();
    TTlsConnection trusted(*ctx);
    ASSERT_TRUE(trusted.Open(PeerPort("TLS_PORT_TRUSTED"), "localhost"));
    const TTlsPeerInfo info = trusted.Filter.PeerInfo();  // a copy outlives the filter
    trusted.Close();
    // SANs: DNS localhost, IP 127.0.0.1.
    for (const char* name : {"localhost", "LOCALHOST", "localhost.", "127.0.0.1"})
        EXPECT_TRUE(info.HostMatches(name)) << name;
    // The common name does not count when there are DNS names.
    for (const char* name : {"", "127.0.0.2", "::1", "xlocalhost", "sub.localhost", "KavroTestServer"}) {
        EXPECT_FALSE(info.HostMatches(name)) << name;
    }
    EXPECT_FALSE(info.HostMatches(std::string("localhost\0.evil.test", 20)));
}

TEST(TlsPeer, TrustKeyOfTheSelfSignedCertificate) {
    TTlsContext ctx;
    TTlsConnection conn(ctx);
    ASSERT_TRUE(conn.Open(PeerPort("TLS_PORT_SELFSIGNED"), "localhost"));
    const std::string sha1 = conn.Filter.PeerInfo().LeafSha1Hex;
    EXPECT_EQ(TrustKey("localhost", sha1), Peer("TLS_TRUSTKEY_SELFSIGNED_LOCALHOST"));
    EXPECT_EQ(TrustKey("127.0.0.1", sha1), Peer("TLS_TRUSTKEY_SELFSIGNED_IP"));
    conn.Close();
}

// Data both ways through the reversing echo, with the server's octets fed
// whole and one at a time; data written during the handshake goes out
// right after it.
TEST(TlsPeer, DataRoundTrip) {
    for (const size_t chunk : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(chunk ? "one octet at a time" : "whole reads");
        auto ctx = ContextTrustingTestCa();
        TTlsConnection conn(*ctx, chunk);
        ASSERT_TRUE(conn.Open(PeerPort("TLS_PORT_TRUSTED"), "localhost", "early\n")) << conn.Filter.ErrorText();
        RunUntil([&] { return conn.Received.find('\n') != std::string::npos || conn.Closed; });
        EXPECT_EQ(conn.Received, "ylrae\n");
        EXPECT_EQ(conn.RoundTrip("hello kavro"), "orvak olleh\n");
        const std::string line(8000, 'x');
        EXPECT_EQ(conn.RoundTrip(line + "y"), "y" + line + "\n");
        conn.Close();
        EXPECT_TRUE(conn.Filter.ShutdownRequested());
        EXPECT_FALSE(conn.Filter.Failed()) << conn.Filter.ErrorText();
    }
}

// The server ends the connection ("CLOSE" makes s_server send close_notify
// and close): the filter reports it and answers with its own close_notify.
TEST(TlsPeer, ServerClosing) {
    auto ctx = ContextTrustingTestCa();
    TTlsConnection conn(*ctx);
    ASSERT_TRUE(conn.Open(PeerPort("TLS_PORT_TRUSTED"), "localhost"));
    conn.Filter.WritePlain("CLOSE\n");
    conn.Flush();
    ASSERT_TRUE(RunUntil([&] { return conn.Filter.ShutdownRequested() || conn.Filter.Failed(); }));
    EXPECT_TRUE(conn.Filter.ShutdownRequested());
    EXPECT_FALSE(conn.Filter.Failed()) << conn.Filter.ErrorText();
    EXPECT_FALSE(conn.Filter.WritePlain("after close"));
    ASSERT_TRUE(RunUntil([&] { return conn.Closed; }));
    EXPECT_EQ(conn.CloseError, 0);
    EXPECT_FALSE(conn.Filter.Failed());
}

// A later connection of the same context resumes the session (TLS 1.3
// tickets and TLS 1.2 session ids), but only once the owner accepted the
// server; a new context or cleared sessions mean a full handshake.
TEST(TlsPeer, SessionResumption) {
    struct Case {
        const char* Port;
        const char* Protocol;
    };
    for (const Case& c : {Case{"TLS_PORT_RESUME", "TLSv1.3"}, Case{"TLS_PORT_RESUME12", "TLSv1.2"}}) {
        SCOPED_TRACE(c.Protocol);
        const uint16_t port = PeerPort(c.Port);
        auto ctx = ContextTrustingTestCa();
        // connect(Accept): one connection with a round trip (TLS 1.3
        // tickets arrive after the handshake); whether it was resumed.
        auto connect = [&](TTlsContext& Ctx, bool Accept) {
            TTlsConnection conn(Ctx);
            EXPECT_TRUE(conn.Open(port, "localhost")) << conn.Filter.ErrorText();
            EXPECT_EQ(conn.Filter.PeerInfo().Protocol, c.Protocol);
            if (Accept) conn.Filter.AcceptPeer();
            EXPECT_EQ(conn.RoundTrip("ping"), "gnip\n");
            conn.Close();
            return conn.Filter.PeerInfo().Resumed;
        };
        EXPECT_FALSE(connect(*ctx, false));
        EXPECT_FALSE(connect(*ctx, true)) << "a session of a server that was not accepted was offered";
        EXPECT_TRUE(connect(*ctx, true));
        // A resumed session keeps the certificate facts of the first one.
        {
            TTlsConnection conn(*ctx);
            ASSERT_TRUE(conn.Open(port, "localhost"));
            const TTlsPeerInfo& info = conn.Filter.PeerInfo();
            EXPECT_TRUE(info.Resumed);
            EXPECT_EQ(info.VerifyResult, 0);
            EXPECT_EQ(info.LeafSha1Hex, Peer("TLS_SHA1_TRUSTED"));
            EXPECT_TRUE(info.HostMatches("localhost"));
            conn.Filter.AcceptPeer();
            conn.Close();
        }
        // Another name for the same server is another cache entry.
        {
            TTlsConnection conn(*ctx);
            ASSERT_TRUE(conn.Open(port, "127.0.0.1"));
            EXPECT_FALSE(conn.Filter.PeerInfo().Resumed);
            conn.Close();
        }
        ctx->ClearSessions();
        EXPECT_FALSE(connect(*ctx, true));
        auto other = ContextTrustingTestCa();
        EXPECT_FALSE(connect(*other, true));
    }
}

// Handshakes the client cannot complete: a server that demands a client
// certificate, and one that speaks only TLS 1.1. The reason is the TLS
// library's.
TEST(TlsPeer, HandshakeFailures) {
    struct Case {
        const char* Port;
        const char* Reason;
    };
    for (const Case& c :
         {Case{"TLS_PORT_CLIENTCERT", "alert handshake failure"}, Case{"TLS_PORT_OLDPROTO", "protocol"}}) {
        SCOPED_TRACE(c.Port);
        auto ctx = ContextTrustingTestCa();
        TTlsConnection conn(*ctx);
        EXPECT_FALSE(conn.Open(PeerPort(c.Port), "localhost"));
        EXPECT_TRUE(conn.Filter.Failed());
        EXPECT_FALSE(conn.Filter.HandshakeDone());
        EXPECT_EQ(conn.Filter.ErrorText().rfind("TLS handshake failed: ", 0), 0u) << conn.Filter.ErrorText();
        EXPECT_NE(conn.Filter.ErrorText().find(c.Reason), std::string::npos) << conn.Filter.ErrorText();
        conn.Flush();  // the alert, if any
    }
}

#ifdef _WIN32

std::string ReadAll(const std::string& Path) {
    std::string data;
    if (std::FILE* f = std::fopen(Path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        std::fclose(f);
    }
    return data;
}

// On Windows the system's trust comes from a Windows certificate store:
// the test CA added to a store makes the CA-signed server trusted without
// SetCaFile; removed again, the server is unknown. wine's "ROOT" store
// holds the host's roots and takes no additions, so the test names a
// store of its own (in the tests' wine prefix) instead of "ROOT"; the
// path from the store into OpenSSL is the same.
TEST(TlsPeer, WindowsCertificateStoreIsTheSystemTrust) {
    const std::string pem = ReadAll(Peer("TLS_CA_FILE"));
    DWORD size = 0;
    ASSERT_TRUE(::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                       &size, nullptr, nullptr));
    std::string der(size, '\0');
    ASSERT_TRUE(::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr));
    auto verifyResult = [] {
        TTlsContext ctx;
        TTlsConnection conn(ctx);
        EXPECT_TRUE(conn.Open(PeerPort("TLS_PORT_TRUSTED"), "localhost")) << conn.Filter.ErrorText();
        const long result = conn.Filter.PeerInfo().VerifyResult;
        conn.Close();
        return result;
    };
    // The real root store: the test CA is not in it.
    EXPECT_EQ(verifyResult(), 21);

    static const wchar_t kStore[] = L"KavroTestRoots";
    sys::SetTrustedRootStore(kStore);
    HCERTSTORE store = ::CertOpenSystemStoreW(0, kStore);
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT added = nullptr;
    const bool addedOk =
        ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                           CERT_STORE_ADD_REPLACE_EXISTING, &added);
    // A store written through one handle is seen by others once committed.
    ::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    const long trusted = addedOk ? verifyResult() : -1;
    if (added) ::CertDeleteCertificateFromStore(added);
    ::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    const long removed = verifyResult();
    ::CertCloseStore(store, 0);
    sys::SetTrustedRootStore(nullptr);
    EXPECT_TRUE(addedOk);
    EXPECT_EQ(trusted, 0);
    EXPECT_EQ(removed, 21);
}

#endif

}  // namespace
}  // namespace kavro::net
