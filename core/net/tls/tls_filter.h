// TLS for the connection of a socket, as a filter on its byte stream.
//
// The filter never touches a socket: the owner feeds it the octets that
// arrive on the TCP connection, writes what it takes from it back to the
// connection, and reads the decrypted application data from it. Everything
// runs on the owner's thread; nothing here calls back into the owner.
//
// Certificates are not judged during the handshake: every chain is let
// through and its verification results are recorded, so that the owner can
// decide afterwards (trusted chain and matching host, a trust key the user
// accepted before, or a question to the user) with the facts in
// TTlsPeerInfo.
//
// Where the TLS libraries are not available (on Windows: the folder
// Ssl\ beside the host executable is missing, incomplete or holds libraries
// that cannot be used), a context reports why in UnavailableReason() and every
// filter fails at Start with that text; nothing crashes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kavro::net {

class TTlsContextState;
class TTlsFilterImpl;

// Facts about the server's certificate, filled when the handshake is done.
// A plain value: it stays valid after the filter is gone.
struct TTlsPeerInfo {
    // The session was resumed from an earlier connection of the same
    // context that its owner accepted (AcceptPeer). No certificate was
    // verified in this handshake: the facts below are those of the session.
    bool Resumed = false;
    // The chain's overall X509 verification result: 0 when it leads to a
    // trusted root, else the X509_V_ERR_* number of the failure (for
    // example 18 for a self-signed certificate, 10 for an expired one).
    // The host name plays no part in it (see HostMatches).
    long VerifyResult = 0;
    // "TLSv1.3", "TLSv1.2", ...
    std::string Protocol;
    // The DER encoding of the server's (leaf) certificate.
    std::string LeafDer;
    // SHA-1 of LeafDer as 40 upper-case hexadecimal characters.
    std::string LeafSha1Hex;
    // One line per certificate of the chain the server sent, in its order
    // (the leaf first): the first verification result recorded for that
    // position in decimal (a position the verifier never reached, or any
    // position of a resumed session, shows VerifyResult), "#", the
    // subject's common name (UTF-8, control characters replaced by "?", at
    // most 256 octets), CR LF. At most 16 lines.
    std::string ChainInfo;

    // True if the leaf certificate is valid for ServerName: an IPv4 or IPv6
    // address is compared with the certificate's IP addresses, a name with
    // its DNS names (wildcards only as a whole leftmost label) or, when it
    // has none, its common name. One trailing dot of a name is ignored.
    // False when there is no certificate or no TLS library.
    bool HostMatches(std::string_view ServerName) const;
};

// The trust key of a certificate for a server, as the list of trusted
// certificates stores it: Base64 (RFC 4648, with padding) of the server's
// name octets immediately followed by the certificate's SHA-1 written as 40
// upper-case hexadecimal characters (Sha1Hex, taken as given).
std::string TrustKey(std::string_view ServerAnsiOctets, std::string_view Sha1Hex);

// TLS client settings and the session cache of one socket; it lives across
// the socket's connections. Filters share its state, so a filter may
// outlive the context. Use from one thread.
//
// Settings: TLS 1.2 or 1.3, the highest both sides support (SSLv2, SSLv3,
// TLS 1.0 and 1.1 are refused, which is also what OpenSSL 3 allows at its
// default security level); renegotiation and compression off; peer
// verification on against the system's trust store.
class TTlsContext {
public:
    TTlsContext();
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    // Empty when TLS can be used; otherwise why not ("TLS libraries not
    // found: ..." or "TLS libraries unusable: ...", naming the file and
    // the fault).
    std::string UnavailableReason() const;

    // Trusts the certificates of a PEM file in addition to the system's
    // trust store (tests use their own CA). Returns false, with the reason
    // in Error when given, if the file cannot be loaded. Forgets cached
    // sessions.
    bool SetCaFile(const std::string& Path, std::string* Error = nullptr);

    // Peer verification is on by default. Switching it off is for a host
    // that explicitly wants no certificate check: the socket then connects
    // whatever the certificate says. Forgets cached sessions.
    void SetVerifyPeer(bool Verify);
    bool VerifyPeer() const;

    // Forgets every cached session: the next connections do a full
    // handshake.
    void ClearSessions();

private:
    friend class TTlsFilter;
    std::shared_ptr<TTlsContextState> state_;
};

// The client side of one TLS connection over memory buffers. Create one per
// TCP connection.
class TTlsFilter {
public:
    // Shares Context's settings and session cache (Context may be destroyed
    // first).
    explicit TTlsFilter(TTlsContext& Context);
    ~TTlsFilter();
    TTlsFilter(const TTlsFilter&) = delete;
    TTlsFilter& operator=(const TTlsFilter&) = delete;

    // Begins the handshake with the server ServerName (host name or
    // address) at Port. The name goes into the server name indication
    // unless it is an address; a session the context cached for the same
    // name and port is offered for resumption. The ClientHello is then
    // waiting in TakeNetworkOutput(). Returns false when the filter failed
    // (a second Start, no TLS library): see ErrorText().
    bool Start(std::string_view ServerName, uint16_t Port);

    // Hands over octets received from the connection (any split). Advances
    // the handshake and decrypts records; afterwards check HandshakeDone(),
    // TakeNetworkOutput(), TakePlaintext(), ShutdownRequested(). Returns
    // false once the filter has failed.
    bool FeedNetwork(std::string_view Ciphertext);
    // The connection's receiving direction ended (the peer closed the TCP
    // connection). Before the handshake is done this is a failure.
    void FeedNetworkEnd();

    // Encrypts Plain for the server; before the handshake is done it is
    // kept and sent right after it. Returns false (and drops Plain) after a
    // failure, before Start, or after Shutdown.
    bool WritePlain(std::string_view Plain);
    // Queues the close_notify alert (after the handshake; otherwise it does
    // nothing). Later writes are refused.
    void Shutdown();

    // Octets to write to the connection, taken out of the filter.
    std::string TakeNetworkOutput();
    bool HasNetworkOutput() const;
    // Decrypted application data received so far, taken out of the filter.
    std::string TakePlaintext();

    // The handshake completed; PeerInfo() is filled.
    bool HandshakeDone() const;
    // The handshake or the connection failed; the filter takes no more
    // input. A fatal alert for the server may still be waiting in
    // TakeNetworkOutput().
    bool Failed() const;
    // Why it failed: "TLS handshake failed: <reason>" or "TLS connection
    // failed: <reason>", with the TLS library's reason text where it gave
    // one; UnavailableReason() without them. Empty while all is well.
    const std::string& ErrorText() const;
    // The server sent close_notify: no more data follows. Our own
    // close_notify answering it is already in TakeNetworkOutput().
    bool ShutdownRequested() const;

    // Facts about the server's certificate (empty before HandshakeDone()).
    const TTlsPeerInfo& PeerInfo() const;

    // The owner has decided to trust this server (trusted chain and host,
    // a known trust key, the user's consent, or verification switched off).
    // Only then are this connection's sessions cached in the context for
    // resumption, so that a refused server never gets a later connection
    // through by resuming. Does nothing before HandshakeDone() or after a
    // failure.
    void AcceptPeer();

private:
    std::unique_ptr<TTlsFilterImpl> impl_;
};

}  // namespace kavro::net
