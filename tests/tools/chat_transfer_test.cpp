// The data stream of `kavro chat` file transfers, the receiving side
// against a scripted sender on loopback: what the offer announced is
// enforced, a file is kept under its final name only when its SHA-256
// matched, and nothing is left behind otherwise.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/sys/event_loop.h"
#include "core/sys/tcp_listener.h"
#include "tools/kavro/chat/chat_transfer.h"

namespace kavro::tools::chat {
namespace {

namespace fs = std::filesystem;

std::string BE(uint64_t V, int N) {
    std::string out;
    for (int i = N - 1; i >= 0; --i) out.push_back(static_cast<char>((V >> (8 * i)) & 0xFF));
    return out;
}

std::string Sha(const std::string& Data) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(Data.data()), Data.size(), d);
    return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string Header(const std::vector<std::pair<std::string, uint64_t>>& Files, std::string Magic = "KVFT\x01") {
    std::string h = Magic + BE(Files.size(), 4);
    for (const auto& [name, size] : Files) h += BE(name.size(), 2) + name + BE(size, 8);
    return h;
}

// A sender that checks nothing: on the receiver's connection it writes
// Stream and then closes (or stays open when KeepOpen).
struct TScriptedSender {
    sys::TTcpListener listener{sys::TEventLoop::Current()};
    std::unique_ptr<sys::TTcpSocket> stream;
    std::string hello;
    TScriptedSender(const std::string& Stream, bool KeepOpen) {
        sys::TSockAddr a;
        sys::TSockAddr::Parse("127.0.0.1", 0, a);
        EXPECT_EQ(listener.Listen(a), 0);
        listener.OnAccept = [this, Stream, KeepOpen](std::unique_ptr<sys::TTcpSocket> S) {
            stream = std::move(S);
            stream->OnReadable = [this] {
                char buf[64];
                ptrdiff_t n;
                while (stream && (n = stream->Read(buf, sizeof buf)) > 0) hello.append(buf, static_cast<size_t>(n));
            };
            stream->OnClosed = [](int) {};
            int error = 0;
            EXPECT_EQ(stream->Write(Stream.data(), Stream.size(), error), static_cast<ptrdiff_t>(Stream.size()));
            if (!KeepOpen) stream->ShutdownSend();
        };
    }
    sys::TSockAddr Addr() const { return listener.LocalAddr(); }
};

TEST(ChatTransfer, ReceiverEnforcesTheOfferAndTheDigest) {
    const std::string five = "hello", other = "world";
    struct Case {
        const char* name;
        std::string stream;
        uint32_t count;
        uint64_t total;
        bool ok;
        std::vector<std::string> kept;  // file names left in the folder
    };
    const Case cases[] = {
        {"one file, digest right", Header({{"a.txt", 5}}) + five + Sha(five), 1, 5, true, {"a.txt"}},
        {"a path in the name keeps its last part",
         Header({{"../../x/b.txt", 5}}) + five + Sha(five),
         1,
         5,
         true,
         {"b.txt"}},
        {"an empty file among others",
         Header({{"e", 0}, {"f", 5}}) + Sha("") + five + Sha(five),
         2,
         5,
         true,
         {"e", "f"}},
        {"wrong digest: nothing kept", Header({{"a.txt", 5}}) + five + Sha(other), 1, 5, false, {}},
        {"the second file's digest is wrong: the first stays",
         Header({{"g", 5}, {"h", 5}}) + five + Sha(five) + other + Sha(five),
         2,
         10,
         false,
         {"g"}},
        {"more files than offered", Header({{"a", 5}, {"b", 0}}) + five + Sha(five) + Sha(""), 1, 5, false, {}},
        {"more octets than offered", Header({{"a", 6}}) + five + "!" + Sha(five + "!"), 1, 5, false, {}},
        {"fewer octets than offered", Header({{"a", 4}}) + "hell" + Sha("hell"), 1, 5, false, {}},
        {"a size that wraps the sum", Header({{"a", 5}, {"b", ~uint64_t{0} - 2}}), 2, 5, false, {}},
        {"an empty name", Header({{"", 5}}) + five + Sha(five), 1, 5, false, {}},
        {"not the stream", Header({{"a", 5}}, "HTTP/") + five + Sha(five), 1, 5, false, {}},
        {"the sender ends in the middle", Header({{"a", 5}}) + "hel", 1, 5, false, {}},
    };
    for (const Case& c : cases) {
        char tmpl[] = "/tmp/kavro_transfer_XXXXXX";
        const std::string dir = mkdtemp(tmpl);
        TScriptedSender sender(c.stream, false);
        TTransferLimits limits;
        limits.CancelGraceMs = 10;
        int done = 0;
        bool ok = false;
        std::vector<std::string> lines;
        TTransfer::TEvents events;
        events.Say = [&](const std::string& L) { lines.push_back(L); };
        events.Done = [&](bool Ok) {
            ++done;
            ok = Ok;
        };
        auto t = TTransfer::Receive(0x1234, sender.Addr(), dir, c.count, c.total, limits, events);
        sys::TEventLoop& loop = sys::TEventLoop::Current();
        for (int i = 0; i < 1000 && done == 0; ++i) loop.RunOnce(10);
        EXPECT_EQ(done, 1) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name << ": " << (lines.empty() ? "" : lines.back());
        // The hello (the sender ended its side, so the final octet has
        // nowhere to go; the chat tests see it arrive).
        EXPECT_EQ(sender.hello, std::string("KVFT\x01", 5) + BE(0x1234, 8)) << c.name;
        t.reset();
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.kept) << c.name;
        fs::remove_all(dir);
    }
}

// A received file's name keeps only its last path part, without control
// characters; what would name a folder or nothing becomes "file".
TEST(ChatTransfer, ReceivedNamesAreMadeSafe) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {"dir/", "file"},
        {"..", "file"},
        {".", "file"},
        {"", "file"},
        {"a\x1b[2Jb\x07.txt", "a[2Jb.txt"},
        {"  spaced name. ", "spaced name"},
        {".hidden", ".hidden"},
        {std::string(300, 'n'), std::string(255, 'n')},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(SafeFileName(in), want) << in;
}

}  // namespace
}  // namespace kavro::tools::chat
