// A client connection of the reference server: packet cutting, the send
// queue, and the connection's end.
#include "tools/kavro/server/server_conn.h"

#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::server {
namespace {

// Octets read from one client per readiness report, so that one client
// sending without pause cannot starve the others.
constexpr size_t kReadBudget = 256 * 1024;
// How long a bye waits for the client to close before the server does.
constexpr int64_t kByeGraceMs = 2000;

}  // namespace

// Sets up a connection in state Hello; a null stream makes it detached, with no callbacks and the
// peer text "detached".
TServerConn::TServerConn(TKavroServer& Server, uint64_t Id, std::unique_ptr<sys::TTcpSocket> Stream)
    : server_(Server), id_(Id), stream_(std::move(Stream)) {
    // Both clocks start now: startMs_ bounds the login time, heardMs_ the silence.
    startMs_ = heardMs_ = TKavroServer::NowMs();
    if (!stream_) {
        peer_ = "detached";
        return;
    }
    peer_ = stream_->PeerAddr().ToString();
    peerHost_ = stream_->PeerAddr().HostText();
    stream_->OnReadable = [this] { OnReadable(); };
    stream_->OnWritable = [this] { OnWritable(); };
    // An error of zero is the client's orderly close; any other code ends the connection as lost.
    stream_->OnClosed = [this](int Error) {
        Finish(Error == 0 ? "closed by the client" : "connection lost (error " + std::to_string(Error) + ")");
    };
}

TServerConn::~TServerConn() {
    if (stream_) stream_->Close();
}

// Reads until the socket would block, the connection dies, or kReadBudget octets are taken; the
// rest waits for the next readiness report.
void TServerConn::OnReadable() {
    char buf[16384];
    size_t budget = kReadBudget;
    while (budget > 0 && state_ != TState::Dead) {
        const ptrdiff_t n = stream_->Read(buf, sizeof buf);
        if (n <= 0) return;  // would block, or the end (OnClosed follows)
        // The clamped subtraction keeps budget from wrapping below zero; with full 16384-octet
        // reads, sixteen of them use up the 256 KiB.
        budget -= static_cast<size_t>(n) < budget ? static_cast<size_t>(n) : budget;
        Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
}

// Any input, even while closing, restarts the silence clock and allows a new ping.
void TServerConn::Feed(std::string_view Data) {
    if (state_ == TState::Dead) return;
    heardMs_ = TKavroServer::NowMs();
    pingSent_ = false;
    if (state_ == TState::Closing) return;  // after a bye, input is only drained
    in_.append(Data);
    ProcessPackets();
}

// Cuts whole packets from in_ and dispatches each, stopping when less than a packet remains or the
// connection is closing or dead.
void TServerConn::ProcessPackets() {
    while (state_ != TState::Dead && state_ != TState::Closing) {
        const std::string_view rest = std::string_view(in_).substr(inOff_);
        if (rest.size() < KAVRO_HEADER_LEN) break;
        std::string_view head = rest;
        // The marker (offset 0) and body length (offsets 13 to 16) are read from the bare header,
        // so an oversized body is refused as soon as its header arrives.
        const uint8_t marker = ReadByte(head, 1);
        Skip(head, 12);
        const uint32_t len = ReadDWord(head, 4);
        // The limit is chosen anew for each packet from the current state.
        const uint32_t limit = LoggedIn() ? server_.Options().MaxBody : server_.Options().MaxBodyBeforeLogin;
        if (marker != KAVRO_ID) {
            Bye(kByeProtocolError, "broken packet header");
            return;
        }
        if (len > limit) {
            Bye(kByeProtocolError,
                "packet of " + std::to_string(len) + " octets, over the limit of " + std::to_string(limit));
            return;
        }
        TKavroPacketView p;
        if (!ParseHeader(rest, p)) break;  // the body is still coming
        inOff_ += KAVRO_HEADER_LEN + p.DataLen;
        server_.Dispatch(*this, p);
    }
    if (state_ == TState::Dead) return;
    // Compact when the consumed front is the larger part.
    if (inOff_ == in_.size()) {
        in_.clear();
        inOff_ = 0;
    } else if (inOff_ > in_.size() / 2) {
        in_.erase(0, inOff_);
        inOff_ = 0;
    }
}

void TServerConn::Send(uint16_t BexType, uint16_t BexSub, uint32_t ReqID, std::string_view Body) {
    if (state_ == TState::Dead || state_ == TState::Closing) return;
    // Counts the unwritten octets plus this whole packet; a client past the limit is dropped with
    // no bye.
    if (out_.size() - outOff_ + KAVRO_HEADER_LEN + Body.size() > server_.Options().SendQueueLimit) {
        Drop("the client does not read (send queue full)");
        return;
    }
    TKavroHeader h;
    h.KavroID = KAVRO_ID;
    // Every queued packet takes the next number; the counter wraps at 2^32.
    h.Seq = seq_++;
    h.BexType = BexType;
    h.BexSub = BexSub;
    h.ReqID = ReqID;
    h.DataLen = static_cast<uint32_t>(Body.size());
    h.Data.assign(Body);
    out_ += PackPacket(h);
    Flush();
}

void TServerConn::Flush() {
    if (!stream_) return;            // detached: the output stays in out_
    if (!stream_->IsOpen()) return;  // the client's end was read: OnClosed follows
    while (outOff_ < out_.size()) {
        int error = 0;
        const ptrdiff_t n = stream_->Write(out_.data() + outOff_, out_.size() - outOff_, error);
        if (n < 0) {
            Finish("write failed (error " + std::to_string(error) + ")");
            return;
        }
        if (n == 0) return;  // OnWritable follows
        outOff_ += static_cast<size_t>(n);
    }
    out_.clear();
    outOff_ = 0;
    // The send side is shut only once, and only after every queued octet, the bye included, has
    // been written.
    if (state_ == TState::Closing && !shutdownSent_) {
        shutdownSent_ = true;
        stream_->ShutdownSend();
    }
}

void TServerConn::OnWritable() { Flush(); }

// The bye is queued before Close, because Send refuses anything once the state is Closing.
void TServerConn::Bye(uint16_t Reason, const std::string& Why) {
    if (state_ == TState::Dead || state_ == TState::Closing) return;
    Send(BEX_COM, BEX_COM_BYE, 0, MakeTLD(TLD_COM_BYE_REASON, PackWord(Reason)));
    Close("bye (" + Why + ")");
}

void TServerConn::Close(const std::string& Why) {
    if (state_ == TState::Dead || state_ == TState::Closing) return;
    // A detached connection has nothing to drain, so it ends at once.
    if (!stream_) {
        Finish(Why);
        return;
    }
    server_.Log("#" + std::to_string(id_) + " " + peer_ + ": " + Why);
    const TState was = state_;
    state_ = TState::Closing;
    closingMs_ = TKavroServer::NowMs();
    // The session ends now, while the queued output still drains.
    if (was == TState::LoggedIn) server_.ConnectionEnded(*this);
    Flush();
}

void TServerConn::Drop(const std::string& Why) { Finish(Why); }

// Marks the connection dead, closes the stream and tells the server; later calls do nothing.
void TServerConn::Finish(const std::string& Why) {
    if (state_ == TState::Dead) return;
    const bool wasClosing = state_ == TState::Closing;
    state_ = TState::Dead;
    if (stream_) stream_->Close();
    // A client closing after a bye is the expected end and is not logged again.
    if (!wasClosing || Why != "closed by the client") server_.Log("#" + std::to_string(id_) + " " + peer_ + ": " + Why);
    server_.ConnectionEnded(*this);
}

void TServerConn::Tick(int64_t NowMs) {
    const TServerOptions& o = server_.Options();
    switch (state_) {
        case TState::Dead: return;
        case TState::Closing:
            // After a bye the client gets kByeGraceMs, 2 s, to close before the server does.
            if (NowMs - closingMs_ >= kByeGraceMs) Finish("closed after the bye");
            return;
        case TState::LoggedIn:
            // With the defaults, 60 s of silence brings one ping and 180 s a bye; no second ping
            // goes out until the client is heard again.
            if (NowMs - heardMs_ >= static_cast<int64_t>(o.IdleTimeoutMs)) {
                Bye(kByeIdle, "nothing heard for " + std::to_string(o.IdleTimeoutMs / 1000) + " s");
            } else if (!pingSent_ && NowMs - heardMs_ >= static_cast<int64_t>(o.PingIdleMs)) {
                pingSent_ = true;
                Send(BEX_COM, BEX_COM_PING, 0, {});
            }
            return;
        default:
            // Hello, Login and Register all count from the connection's start, so a registration
            // hello does not reset the login time.
            if (NowMs - startMs_ >= static_cast<int64_t>(o.LoginTimeoutMs)) Bye(kByeLoginTimeout, "no login in time");
            return;
    }
}

}  // namespace kavro::server
