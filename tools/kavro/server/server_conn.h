// One client connection of the reference server: it cuts the octets the
// client sends into packets, hands each to the server's family handlers,
// and queues what goes back. It also holds the session of the account
// logged in on it (presence and identity).
//
// Memory is bounded: a packet announcing a body above the limit (smaller
// before login) ends the connection with a bye, and a client that does not
// read what is sent to it is dropped once its send queue passes the limit.
//
// A connection without a stream ("detached") takes its input through Feed
// and keeps its output in Captured(): the fuzzer drives the server so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "core/sys/tcp_listener.h"
#include "core/wire/u_im_types.h"

namespace kavro::server {

class TKavroServer;
struct TAccount;

// What an account announced about itself (PRES family).
struct TPresence {
    bool Active = false;  // presence activated: reported to contacts
    uint32_t Status = 0;
    TBytes StatusName;
    uint32_t PicNum = 0;
    TBytes PicDesc;
    TBytes Caps;
    uint16_t ClientType = 0;
    TBytes ClientName;
    TBytes ClientVer;  // four 16-bit parts
    TBytes ClientOS;
    TBytes ClientDesc;
    TBytes ClientHost;
    int64_t OnlineSince = 0;  // Unix seconds
    int64_t PrevOnline = 0;   // start of the account's previous session
    std::string PrevIP;       // address of the previous session
};

class TServerConn {
public:
    enum class TState {
        Hello,     // waiting for the hello
        Login,     // hello answered, waiting for the login
        Register,  // registration hello answered, waiting for the request
        LoggedIn,
        Closing,  // bye sent, waiting for the client to close
        Dead,     // closed, waiting to be freed
    };

    // Stream null: a detached connection (see above).
    TServerConn(TKavroServer& Server, uint64_t Id, std::unique_ptr<sys::TTcpSocket> Stream);
    ~TServerConn();
    TServerConn(const TServerConn&) = delete;
    TServerConn& operator=(const TServerConn&) = delete;

    // Takes octets from the client (the stream's reader calls it too).
    void Feed(std::string_view Data);
    // Queues one packet with the connection's next sequence number.
    void Send(uint16_t BexType, uint16_t BexSub, uint32_t ReqID, std::string_view Body);
    // Sends a bye with Reason, then ends the connection (Close).
    void Bye(uint16_t Reason, const std::string& Why);
    // Ends the session at once and the connection once what is queued is
    // out and the client closed (or a grace time passed), so that the client
    // reads the last packets instead of a reset.
    void Close(const std::string& Why);
    // Ends the connection at once, sending nothing more.
    void Drop(const std::string& Why);

    // Called once a second by the server: login time limit, keep-alive,
    // idle limit, and the end of a bye that the client does not answer.
    void Tick(int64_t NowMs);

    uint64_t Id() const { return id_; }
    const std::string& Peer() const { return peer_; }
    // The peer's address without the port (pending logins are counted by it).
    const std::string& PeerHost() const { return peerHost_; }
    // Not logged in yet and not ending.
    bool AwaitingLogin() const {
        return state_ == TState::Hello || state_ == TState::Login || state_ == TState::Register;
    }
    TState State() const { return state_; }
    void SetState(TState S) { state_ = S; }
    bool LoggedIn() const { return state_ == TState::LoggedIn; }

    // Session data, used by the handlers.
    TAccount* Account = nullptr;  // set at login
    std::string HelloAccount;     // account named in the hello (normalized; may be unknown)
    // Transport items of this session whose settings arrived (ready);
    // bounded by the transports a list may hold.
    std::vector<uint32_t> TpReady;
    TBytes Key;  // the MD5 login key sent in the hello reply
    TPresence Pres;

    // Output of a detached connection (bounded like a send queue; the
    // caller may clear it).
    std::string& Captured() { return out_; }

private:
    void OnReadable();
    void OnWritable();
    void Flush();
    void ProcessPackets();
    void Finish(const std::string& Why);

    TKavroServer& server_;
    uint64_t id_;
    std::unique_ptr<sys::TTcpSocket> stream_;
    std::string peer_;
    std::string peerHost_;
    TState state_ = TState::Hello;
    uint32_t seq_ = 0;
    std::string in_;  // received octets; in_[inOff_..] not yet cut into packets
    size_t inOff_ = 0;
    std::string out_;  // octets to write; out_[outOff_..] not yet written
    size_t outOff_ = 0;
    int64_t startMs_ = 0;
    int64_t heardMs_ = 0;  // last octets from the client
    int64_t closingMs_ = 0;
    bool pingSent_ = false;
    bool shutdownSent_ = false;
};

}  // namespace kavro::server
