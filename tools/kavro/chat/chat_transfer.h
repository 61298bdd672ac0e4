// The data stream of `kavro chat` file transfers: the library only carries
// the offer, the answer and control messages; the two chat clients move the
// files over a TCP connection of their own, on the event loop beside the
// chat, never blocking it.
//
// The sender listens; the receiver connects to the address the offer names
// and the stream runs (integers big-endian):
//
//   receiver -> sender  "KVFT" 0x01, transfer id (8)            the hello
//   sender -> receiver  "KVFT" 0x01, file count (4),
//                       per file: name length (2), name (UTF-8), size (8)
//                       per file: its octets (size), their SHA-256 (32)
//   receiver -> sender  0x00 once every file was checked and kept
//
// The sender accepts only a hello with the transfer's id (a random 63-bit
// number the offer carried), and only one. The receiver checks the count
// and the total size against the offer, keeps each name's last path part
// only (no directories, no control characters, "." and ".." refused),
// writes each file under a temporary name in the target folder, and gives
// it its final name only when the SHA-256 matched, never replacing a file
// that exists (a free "name (N).ext" is taken instead). A cancel, a
// failure or a wrong digest removes the temporary file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/sys/event_loop.h"
#include "core/sys/lifetime.h"
#include "core/sys/sock_addr.h"
#include "core/sys/tcp_listener.h"
#include "core/sys/tcp_socket.h"

namespace kavro::tools::chat {

// Bounds and time-outs of a transfer.
struct TTransferLimits {
    uint32_t AnswerTimeoutMs = 120000;  // an offer waits this long for the receiver
    uint32_t IdleTimeoutMs = 30000;     // the stream may stand still this long
    uint32_t MaxFiles = 64;             // files in one offer
    uint32_t ProgressMs = 1000;         // a progress line this often
    // A data connection that ends early is reported this much later, so
    // that the other side's cancel (which travels through the server) can
    // say why.
    uint32_t CancelGraceMs = 3000;
};

// One file offered by the sender, opened when it was named.
struct TOutgoingFile {
    std::string Path;  // as typed
    std::string Name;  // the last path part, sent to the receiver
    uint64_t Size = 0;
    int Fd = -1;
};

// Opens Path for sending: a regular file, readable. False with Error set.
bool OpenOutgoing(const std::string& Path, TOutgoingFile& Out, std::string& Error);

// The name a received file may take: the last part of Name after '/' or
// '\', without control characters; "file" when nothing usable is left.
std::string SafeFileName(std::string_view Name);

class TTransfer {
public:
    struct TEvents {
        std::function<void(const std::string& Line)> Say;  // progress and outcome lines
        std::function<void(bool Ok)> Done;                 // once; the transfer may be freed after it
    };

    // Sender: listens on Addr (port 0: a free one) for the receiver of
    // transfer Id. Null with Error set when it cannot listen.
    static std::unique_ptr<TTransfer> Offer(int64_t Id, std::vector<TOutgoingFile> Files, const sys::TSockAddr& Addr,
                                            const TTransferLimits& Limits, TEvents Events, std::string& Error);
    // Receiver: connects to Peer and receives Count files of Total octets
    // into Dir.
    static std::unique_ptr<TTransfer> Receive(int64_t Id, const sys::TSockAddr& Peer, std::string Dir, uint32_t Count,
                                              uint64_t Total, const TTransferLimits& Limits, TEvents Events);
    ~TTransfer();
    TTransfer(const TTransfer&) = delete;
    TTransfer& operator=(const TTransfer&) = delete;

    // Stops at once; temporary files are removed; Done(false) is not raised.
    void Cancel();
    // The port the sender listens on (0 for a receiver).
    uint16_t Port() const;
    int64_t Id() const { return id_; }
    bool Sending() const { return sending_; }
    uint64_t Total() const { return total_; }
    uint64_t Moved() const { return moved_; }
    // The receiver's answer arrived: from now on the stream must start
    // within the idle time.
    void Answered();

private:
    TTransfer(int64_t Id, bool Sending, const TTransferLimits& Limits, TEvents Events);
    void StartTimer();
    void Tick();
    void Finish(bool Ok, const std::string& Line);
    // The data connection ended early: stop now, report after the grace.
    void Interrupted(const std::string& Line);
    void Close();

    // Sender.
    void OnAccept(std::unique_ptr<sys::TTcpSocket> Stream);
    void SenderReadable();
    void Pump();
    bool Fill();
    // Receiver.
    void ReceiverReadable();
    bool Consume(std::string_view& In);
    bool ParseHeader();
    bool OpenPart();
    bool KeepFile();
    void RemovePart();

    void Progress(bool Final);

    int64_t id_;
    bool sending_;
    TTransferLimits limits_;
    TEvents events_;
    sys::TEventLoop& loop_;
    std::unique_ptr<sys::TTcpListener> listener_;
    std::unique_ptr<sys::TTcpSocket> stream_;
    sys::TTimerId timer_ = 0;
    sys::TTimerId grace_ = 0;
    int64_t startMs_ = 0, lastMoveMs_ = 0, lastProgressMs_ = 0;
    bool streaming_ = false, answered_ = false, finished_ = false;
    uint64_t total_ = 0, moved_ = 0;

    // Sender: files, the state of the stream, the octets not yet written.
    std::vector<TOutgoingFile> files_;
    size_t fileIndex_ = 0;
    uint64_t fileLeft_ = 0;
    bool headerSent_ = false, allQueued_ = false;
    std::string out_;
    size_t outPos_ = 0;
    std::string hello_;  // the receiver's hello as it arrives
    // The sender's digests are computed by a worker thread from the moment
    // of the offer (while the receiver decides), so that hashing does not
    // slow the stream; the receiver's own check catches a file that
    // changed in between.
    std::thread hasher_;
    std::atomic<bool> stopHashing_{false};
    std::vector<std::string> digests_;  // written by the worker before it reports
    bool hashed_ = false;
    void StopHashing();
    struct TSha;

    // Receiver.
    std::string dir_;
    uint32_t wantCount_ = 0;
    std::string in_;  // header or digest octets collected
    // Checking: the file's digest arrived and is compared on the next turn
    // of the loop; input that follows waits in pending_ (reading pauses
    // meanwhile).
    enum class TStage { Header, Data, Digest, Checking, Done } stage_ = TStage::Header;
    std::string pending_;
    bool peerClosed_ = false;  // the sender ended its side while a file was checked
    // The receiver hashes each file as its octets arrive, on the loop
    // between the read and the next one (SHA-256 runs faster than the
    // stream), so that the check costs no extra pass over the file and is
    // done when the last octet is written.
    std::unique_ptr<TSha> sha_;
    void FileHashed(const std::string& Digest);
    void FeedPending();
    struct TIncoming {
        std::string Name;
        uint64_t Size = 0;
    };
    std::vector<TIncoming> incoming_;
    std::string partPath_;
    int partFd_ = -1;
    std::vector<std::string> kept_;

    sys::TLifetime life_;
};

}  // namespace kavro::tools::chat
