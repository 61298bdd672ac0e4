// The inbound path through the public library, measured from outside as a
// host sees it: this program knows the library only through
// lib/kavro_dll.h and loads libkavrolib.so at run time. A local server (a
// thread of this program with its own epoll loop) completes the login and
// then writes a pre-built stream of instant messages with large writes.
// In the same run, over the same loopback server, it measures:
//   stream   N inbound messages: through the library (socket to the host's
//            MsgReceived), through the plain parser of the benchmarks (the
//            same packets cut and read into records, no engine) fed by
//            read(), and raw read() alone: wall time and heap allocations
//            per message (host thread only);
//   round trip  SendMsg -> server's report -> MsgAckRcvd, against a raw
//            ping-pong of the same packets over a plain socket (blocking
//            reads) and against an event-loop ping-pong (non-blocking reads
//            and epoll_wait, the least an event-driven client does), both
//            threads pinned to one CPU, in ten rounds that alternate the
//            three: time and system calls per round trip;
//   idle     memory per idle logged-in session (S1 sessions), and the host
//            thread's CPU while S2 idle sessions keep their keep-alive timers.
// With --callgrind it runs itself under callgrind once per stream variant
// and adds instructions per message. It prints every figure, the ratios and
// whether each goal is met; it fails only when something did not work
// (a login, a missing message), never because of a figure.
//
//   bench_lib_path [--messages=N] [--round-trips=N] [--sessions=S1]
//                  [--idle-sessions=S2] [--idle-seconds=T] [--callgrind]
//                  [--lib=PATH]
// --benchmark_min_time=... (as run.sh passes it to every benchmark) makes a
// brief run. The library is the one built beside this program unless
// --lib or KAVRO_LIB names another.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/kavro_dll.h"
#include "tests/bench/malloc_hooks.h"
#include "tests/bench/im_receive_common.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define KAVRO_CALLGRIND 1
#else
#define CALLGRIND_TOGGLE_COLLECT
#define KAVRO_CALLGRIND 0
#endif

// ---- counting allocations and system calls of the host thread -------------------

namespace {
// Set on the host thread while a phase is measured.
thread_local bool tCounting = false;
int64_t gAllocs = 0;     // allocation calls while counting
int64_t gLiveBytes = 0;  // live bytes allocated and freed while counting
int64_t gSyscalls = 0;   // counted system calls while counting

template <class F>
F Next(F, const char* Name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, Name));
}
#define KAVRO_NEXT(name) static const auto next = Next(&::name, #name)
}  // namespace

void KavroBenchAllocated(void* Block) {
    if (!tCounting) return;
    ++gAllocs;
    gLiveBytes += static_cast<int64_t>(malloc_usable_size(Block));
}
void KavroBenchReleasing(void* Block) {
    if (tCounting) gLiveBytes -= static_cast<int64_t>(malloc_usable_size(Block));
}

extern "C" {
// The system calls of a loop turn, counted on the host thread.
ssize_t send(int fd, const void* buf, size_t len, int flags) {
    KAVRO_NEXT(send);
    if (tCounting) ++gSyscalls;
    return next(fd, buf, len, flags);
}
ssize_t recv(int fd, void* buf, size_t len, int flags) {
    KAVRO_NEXT(recv);
    if (tCounting) ++gSyscalls;
    return next(fd, buf, len, flags);
}
ssize_t read(int fd, void* buf, size_t len) {
    KAVRO_NEXT(read);
    if (tCounting) ++gSyscalls;
    return next(fd, buf, len);
}
ssize_t write(int fd, const void* buf, size_t len) {
    KAVRO_NEXT(write);
    if (tCounting) ++gSyscalls;
    return next(fd, buf, len);
}
int epoll_wait(int fd, struct epoll_event* events, int max, int timeout) {
    KAVRO_NEXT(epoll_wait);
    if (tCounting) ++gSyscalls;
    return next(fd, events, max, timeout);
}
int epoll_ctl(int fd, int op, int target, struct epoll_event* event) noexcept {
    KAVRO_NEXT(epoll_ctl);
    if (tCounting) ++gSyscalls;
    return next(fd, op, target, event);
}
int timerfd_settime(int fd, int flags, const struct itimerspec* value, struct itimerspec* old) noexcept {
    KAVRO_NEXT(timerfd_settime);
    if (tCounting) ++gSyscalls;
    return next(fd, flags, value, old);
}
}

namespace {

using namespace kavro;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Counts allocations and system calls of this thread while it lives.
struct TCount {
    int64_t allocs0 = gAllocs, bytes0 = gLiveBytes, calls0 = gSyscalls;
    TCount() { tCounting = true; }
    ~TCount() { tCounting = false; }
    int64_t Allocs() const { return gAllocs - allocs0; }
    int64_t Bytes() const { return gLiveBytes - bytes0; }
    int64_t Syscalls() const { return gSyscalls - calls0; }
};

// The measured part of a stream variant: allocations and time of the host
// thread, and (under callgrind) the instructions collected.
struct TWindow {
    Clock::time_point t0, t1;
    int64_t allocs0 = 0, allocs1 = 0;
    bool opened = false, closed = false;
    void Open() {
        opened = true;
        allocs0 = gAllocs;
        tCounting = true;
        CALLGRIND_TOGGLE_COLLECT;
        t0 = Clock::now();
    }
    void Close() {
        t1 = Clock::now();
        CALLGRIND_TOGGLE_COLLECT;
        tCounting = false;
        allocs1 = gAllocs;
        closed = true;
    }
    double Seconds() const { return std::chrono::duration<double>(t1 - t0).count(); }
    int64_t Allocs() const { return allocs1 - allocs0; }
};

// ---- the packets -------------------------------------------------------------------

// Text of every message both ways: the stream's 100 octets.
constexpr size_t kTextLen = 100;

std::string Packet(uint16_t Type, uint16_t Sub, const std::string& Body) { return test::RawPacket(Type, Sub, 0, Body); }

// What the library sends for SendMsg to "bob" with a report requested; the
// raw ping-pong sends exactly these octets.
std::string MsgOutPacket(uint32_t UniqID) {
    return Packet(BEX_IM, BEX_IM_MSG_OUT,
                  MakeTLD(1, "bob") + MakeTLD(2, PackDWord(UniqID)) + MakeTLD(3, PackDWord(1)) +
                      MakeTLD(4, std::string(kTextLen, 'r')) + MakeTLD(5, ""));
}

// The server's report for a message (the unique id patched in per answer).
std::string ReportPacket() { return Packet(BEX_IM, BEX_IM_MSG_REPORT, MakeTLD(1, "bob") + MakeTLD(2, PackDWord(0))); }
// Offset of the unique id's value in ReportPacket.
constexpr size_t kReportIdAt = KAVRO_HEADER_LEN + 8 + 3 + 8;

// ---- the server --------------------------------------------------------------------

// One thread with an epoll loop and two listeners on 127.0.0.1:
//   session: answers the login (hello, login, contact list) and every
//            message with a report; otherwise silent;
//   stream:  the same, and after the presence activation that ends a login
//            (or that a raw client sends at once) writes the pre-built
//            stream with large blocking writes.
// Packets are cut by their header; what the server receives is not counted
// (only the host thread is).
class TServer {
public:
    explicit TServer(std::string Stream) : stream_(std::move(Stream)) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        session_ = Listen(sessionPort_);
        streamListen_ = Listen(streamPort_);
        hello_ = Packet(BEX_COM, BEX_COM_HELLO_REPLY, MakeTLD(2, "0123456789abcdef"));
        const std::string families = PackWord(1) + PackWord(9) + PackWord(2) + PackWord(21) + PackWord(3) +
                                     PackWord(12) + PackWord(4) + PackWord(12);
        const std::string versions = PackWord(3) + PackWord(0) + PackWord(1) + PackWord(3);
        login_ = Packet(BEX_COM, BEX_COM_LOGIN_REPLY, MakeTLD(2, families) + MakeTLD(8, versions));
        // One contact, "bob".
        const std::string props = MakeSTLD(0x0002, "bob") + MakeSTLD(0x0003, "bob");
        const std::string list = PackDWord(1) + PackWord(2) + PackDWord(10) + PackDWord(0) +
                                 PackDWord(static_cast<uint32_t>(props.size())) + props;
        list_ = Packet(BEX_CL, BEX_CL_LIST_REPLY, MakeTLD(1, list));
        report_ = ReportPacket();
        thread_ = std::thread([this] { Serve(); });
    }
    ~TServer() {
        stop_ = true;
        thread_.join();
        for (auto& [fd, c] : conns_) close(fd);
        close(session_);
        close(streamListen_);
        close(epoll_);
    }
    uint16_t SessionPort() const { return sessionPort_; }
    uint16_t StreamPort() const { return streamPort_; }
    pthread_t Thread() { return thread_.native_handle(); }

private:
    struct TConn {
        bool stream = false;
        std::string in;
    };

    int Listen(uint16_t& Port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4096);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        return fd;
    }

    void Serve() {
        epoll_event events[256];
        while (!stop_) {
            const int n = epoll_wait(epoll_, events, 256, 20);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == session_ || fd == streamListen_) {
                    const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0) continue;
                    const int one = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    conns_[c].stream = fd == streamListen_;
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.fd = c;
                    epoll_ctl(epoll_, EPOLL_CTL_ADD, c, &ev);
                } else {
                    Readable(fd);
                }
            }
        }
    }

    void Drop(int Fd) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, Fd, nullptr);
        close(Fd);
        conns_.erase(Fd);
    }

    void Readable(int Fd) {
        TConn& c = conns_[Fd];
        char buf[65536];
        const ssize_t n = recv(Fd, buf, sizeof buf, 0);
        if (n <= 0) return Drop(Fd);
        c.in.append(buf, static_cast<size_t>(n));
        size_t off = 0;
        TKavroPacketView p;
        while (ParseHeader(std::string_view(c.in).substr(off), p)) {
            off += KAVRO_HEADER_LEN + p.DataLen;
            if (!Answer(Fd, c, p)) return Drop(Fd);
        }
        c.in.erase(0, off);
    }

    bool SendAll(int Fd, std::string_view Data) {
        while (!Data.empty()) {
            const ssize_t n = send(Fd, Data.data(), Data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            Data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    bool Answer(int Fd, const TConn& C, const TKavroPacketView& P) {
        if (P.BexType == BEX_COM && P.BexSub == BEX_COM_HELLO) return SendAll(Fd, hello_);
        if (P.BexType == BEX_COM && P.BexSub == BEX_COM_LOGIN) return SendAll(Fd, login_);
        if (P.BexType == BEX_CL && P.BexSub == BEX_CL_LIST_REQ) return SendAll(Fd, list_);
        if (P.BexType == BEX_IM && P.BexSub == BEX_IM_MSG_OUT) {
            std::string_view body = P.Data;
            uint32_t type, len, id = 0;
            while (NextTLD(body, type, len)) {
                if (type == 2) {
                    id = ReadDWord(body, len);
                } else {
                    Skip(body, len);
                }
            }
            std::memcpy(&report_[kReportIdAt], PackDWord(id).data(), 4);
            return SendAll(Fd, report_);
        }
        if (C.stream && P.BexType == BEX_PRES && P.BexSub == BEX_PRES_ACTIVATE) {
            // Large writes: 256 KiB each.
            std::string_view s = stream_;
            for (size_t at = 0; at < s.size(); at += 262144)
                if (!SendAll(Fd, s.substr(at, 262144))) return false;
        }
        return true;
    }

    std::string stream_, hello_, login_, list_, report_;
    int epoll_ = -1, session_ = -1, streamListen_ = -1;
    uint16_t sessionPort_ = 0, streamPort_ = 0;
    std::unordered_map<int, TConn> conns_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A server of its own for the idle sessions, in a child process: each
// session holds two descriptors (its socket and the server's end), and the
// server's ends then count against the child's limit.
class TServerProcess {
public:
    TServerProcess() {
        int port[2], hold[2];
        if (pipe(port) != 0 || pipe(hold) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(port[0]);
            close(hold[1]);
            {
                TServer server("");
                const uint16_t p = server.SessionPort();
                [[maybe_unused]] const ssize_t w = ::write(port[1], &p, sizeof p);
                char c;
                while (::read(hold[0], &c, 1) > 0) {}  // until the parent lets go
            }
            _exit(0);
        }
        close(port[1]);
        close(hold[0]);
        hold_ = hold[1];
        if (pid_ > 0 && ::read(port[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        close(port[0]);
    }
    ~TServerProcess() {
        if (hold_ >= 0) close(hold_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    uint16_t port_ = 0;
};

// ---- the host ----------------------------------------------------------------------

struct TLibrary {
    TCreateKavro Create = nullptr;
    TKavroProcessEvents Process = nullptr;
};

TLibrary LoadLibrary(const std::string& Path) {
    TLibrary l;
    void* module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", Path.c_str(), dlerror());
        return l;
    }
    l.Create = reinterpret_cast<TCreateKavro>(dlsym(module, KAVRO_CREATE_NAME));
    l.Process = reinterpret_cast<TKavroProcessEvents>(dlsym(module, KAVRO_PROCESS_EVENTS_NAME));
    return l;
}

KavroWideString Wide(std::u16string_view Text) {
    return KavroAllocString(reinterpret_cast<const KavroWChar*>(Text.data()), static_cast<uint32_t>(Text.size()));
}

// The host's sink for every session: counts what arrives. Inside
// MsgReceived it reads the text's length as a host would.
class TSink final : public IKavroEvents {
public:
    size_t logins = 0, failures = 0, messages = 0, textUnits = 0, acks = 0;
    std::function<void()> onAck;
    // The stream: measured from the LoginSuccess (after which the server
    // streams) to the last of `expected` messages.
    TWindow* window = nullptr;
    size_t expected = 0;

    KavroHResult KAVRO_STDCALL QueryInterface(const KavroIID&, void** Object) override {
        *Object = nullptr;
        return KAVRO_E_NOINTERFACE;
    }
    KavroRefCount KAVRO_STDCALL AddRef() override { return 1; }
    KavroRefCount KAVRO_STDCALL Release() override { return 1; }
    uint32_t KAVRO_STDCALL GetProtoIntfVer() override { return KAVRO_PROTO_INTF_VER; }
    void KAVRO_STDCALL ConnectionFailed() override { ++failures; }
    void KAVRO_STDCALL LoginSuccess() override {
        ++logins;
        if (window && !window->opened) window->Open();
    }
    void KAVRO_STDCALL LoginFailed(uint16_t) override { ++failures; }
    void KAVRO_STDCALL ServerBye(uint16_t) override { ++failures; }
    void KAVRO_STDCALL MsgReceived(const TRcvdMsgInfo* Info) override {
        ++messages;
        textUnits += KavroStringLength(Info->MsgText);
        if (window && messages == expected && !window->closed) window->Close();
    }
    void KAVRO_STDCALL MsgAckRcvd(const TMsgAck*) override {
        ++acks;
        if (onAck) onAck();
    }
    void KAVRO_STDCALL AuthReqRcvd(const TRcvdAuthReq*) override {}
    void KAVRO_STDCALL AuthReplyRcvd(const TRcvdAuthReply*) override {}
    void KAVRO_STDCALL AuthRevokeRcvd(const TRcvdAuthRevoke*) override {}
};

// The records of a Login, with their strings.
struct TLoginRecords {
    TLoginInfo login{};
    TClientInfo client{};
    TStatusInfo status{};
    explicit TLoginRecords(uint16_t Port) {
        login.Host = Wide(u"127.0.0.1");
        login.Port = Port;
        login.Account = Wide(u"alice");
        login.Password = Wide(u"secret");
        client.ClientName = Wide(u"bench");
        client.ClientVerMaj = 1;
        client.ClientType = 1;
        client.ClientLang = 1;
    }
    ~TLoginRecords() {
        KavroFreeString(login.Host);
        KavroFreeString(login.Account);
        KavroFreeString(login.Password);
        KavroFreeString(client.ClientName);
    }
};

struct TOptions {
    size_t messages = 1000000, roundTrips = 100000, sessions = 200, idleSessions = 10000;
    double idleSeconds = 5;
    bool callgrind = false;
    std::string lib = KAVRO_BENCH_LIB;
    std::string only;  // one stream variant (the callgrind runs)
};

class TBench {
public:
    TBench(const TOptions& O, const TLibrary& L) : o_(O), lib_(L), server_(bench::ImStream(O.messages)) {}

    bool LogIn(TSink& Sink, IKavroProto*& Proto, uint16_t Port) {
        lib_.Create(&Proto, &Sink);
        TLoginRecords r(Port);
        const size_t before = Sink.logins;
        if (!Proto || Proto->Login(&r.login, &r.client, &r.status) != 0) return false;
        Pump([&] { return Sink.logins > before || Sink.failures > 0; });
        return Sink.logins > before;
    }

    // Pumps the library until Done (or a generous safety limit).
    void Pump(const std::function<bool()>& Done, double LimitSeconds = 120) {
        const auto end = Clock::now() + std::chrono::duration<double>(LimitSeconds);
        while (!Done() && Clock::now() < end) lib_.Process(100);
    }

    // ---- stream ----

    struct TStreamFigures {
        double seconds = 0;
        int64_t allocs = 0;
        bool ok = false;
    };

    // Through the library: from the LoginSuccess (the server streams after
    // the presence activation that follows it) to the last MsgReceived.
    TStreamFigures StreamLib() {
        TStreamFigures f;
        TSink sink;
        TWindow window;
        sink.window = &window;
        sink.expected = o_.messages;
        IKavroProto* proto = nullptr;
        TLoginRecords r(server_.StreamPort());
        lib_.Create(&proto, &sink);
        if (!proto || proto->Login(&r.login, &r.client, &r.status) != 0) return f;
        Pump([&] { return window.closed || sink.failures > 0; });
        if (window.opened && !window.closed) window.Close();
        f.seconds = window.Seconds();
        f.allocs = window.Allocs();
        f.ok = sink.messages == o_.messages && sink.textUnits == o_.messages * kTextLen;
        proto->Logoff();
        proto->Release();
        return f;
    }

    // Over a plain socket: the raw client asks for the stream with a
    // presence activation; each read goes to the plain parser (Parse) or
    // nowhere.
    TStreamFigures StreamRaw(bool Parse) {
        TStreamFigures f;
        const int fd = Connect(server_.StreamPort());
        const std::string activate = Packet(BEX_PRES, BEX_PRES_ACTIVATE, "");
        const size_t total = o_.messages * (KAVRO_HEADER_LEN + 8 + 3 + 8 + 4 + 8 + 4 + 8 + kTextLen);
        bench::TPlainImParser parser;
        std::vector<char> buf(bench::kImReadSize);
        TWindow window;
        window.Open();
        if (::send(fd, activate.data(), activate.size(), MSG_NOSIGNAL) > 0) {
            const size_t got = Parse ? ReceivePlain(fd, parser, buf, total) : ReceiveRaw(fd, buf, total);
            f.ok = got == total && (!Parse || parser.messages == o_.messages);
        }
        window.Close();
        f.seconds = window.Seconds();
        f.allocs = window.Allocs();
        close(fd);
        return f;
    }

    // ---- round trip ----

    struct TTripFigures {
        double seconds = 0;
        int64_t syscalls = 0, allocs = 0;
        bool ok = false;
    };
    struct TTrips {
        TTripFigures lib, raw, loop;
        std::vector<double> ratios;  // library/raw of each round
    };

    // The library's round trips, the raw ping-pong and the event-loop
    // ping-pong in alternating rounds (the order turned each round), so
    // that a drift of the machine's speed during the run touches all alike.
    // The raw ping-pong blocks in read(); the event-loop one is the least
    // any client driven by an epoll loop does: after its write it tries to
    // read and, when nothing is there yet, waits in epoll_wait and reads
    // again. Variant "trip-lib", "trip-raw" or "trip-loop" runs only that
    // side (the callgrind runs).
    TTrips Trips(const std::string& Only = {}) {
        constexpr size_t kRounds = 10;
        TTrips t;
        const bool withLib = Only.empty() || Only == "trip-lib", withRaw = Only.empty() || Only == "trip-raw",
                   withLoop = Only.empty() || Only == "trip-loop";
        TSink sink;
        IKavroProto* proto = nullptr;
        if (withLib && !LogIn(sink, proto, server_.SessionPort())) return t;
        const int fd = withRaw ? Connect(server_.SessionPort()) : -1;
        const int loopFd = withLoop ? Connect(server_.SessionPort()) : -1;
        const int epollFd = epoll_create1(EPOLL_CLOEXEC);
        if (withLoop) {
            fcntl(loopFd, F_SETFL, fcntl(loopFd, F_GETFL) | O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = loopFd;
            epoll_ctl(epollFd, EPOLL_CTL_ADD, loopFd, &ev);
        }
        KavroWideString account = Wide(u"bob"), text = Wide(std::u16string(kTextLen, u'r'));
        TSendMsgInfo m{};
        m.Account = account;
        m.MsgText = text;
        m.AckRequired = 1;
        // Each report sends the next message from inside MsgAckRcvd.
        size_t sent = 0, target = 0;
        sink.onAck = [&] {
            if (sent < target) {
                m.MsgUniqID = static_cast<uint32_t>(++sent);
                proto->SendMsg(&m);
            }
        };
        // Runs Body, timed and counted into F (nothing for a warm-up).
        auto measured = [](TTripFigures* F, const auto& Body) {
            TCount count;
            if (F) CALLGRIND_TOGGLE_COLLECT;
            const auto t0 = Clock::now();
            const bool ok = Body();
            const double secs = Seconds(Clock::now() - t0);
            if (F) {
                CALLGRIND_TOGGLE_COLLECT;
                F->seconds += secs;
                F->syscalls += count.Syscalls();
                F->allocs += count.Allocs();
            }
            return ok;
        };
        auto libRound = [&](size_t N, TTripFigures* F) {
            sent = 0;
            target = N;
            sink.acks = 0;
            return measured(F, [&] {
                m.MsgUniqID = static_cast<uint32_t>(++sent);
                proto->SendMsg(&m);
                while (sink.acks < N && sink.failures == 0) lib_.Process(1000);
                return sink.acks == N;
            });
        };
        std::string out = MsgOutPacket(0);
        const size_t reportLen = ReportPacket().size();
        char in[4096];
        auto rawTrip = [&](uint32_t Id) {
            std::memcpy(&out[KAVRO_HEADER_LEN + 8 + 3 + 8], PackDWord(Id).data(), 4);
            if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return false;
            for (size_t got = 0; got < reportLen;) {
                const ssize_t n = ::read(fd, in, sizeof in);
                if (n <= 0) return false;
                got += static_cast<size_t>(n);
            }
            return true;
        };
        auto loopTrip = [&](uint32_t Id) {
            std::memcpy(&out[KAVRO_HEADER_LEN + 8 + 3 + 8], PackDWord(Id).data(), 4);
            if (::send(loopFd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return false;
            for (size_t got = 0; got < reportLen;) {
                const ssize_t n = ::recv(loopFd, in, sizeof in, 0);
                if (n > 0) {
                    got += static_cast<size_t>(n);
                    continue;
                }
                if (n == 0 || errno != EAGAIN) return false;
                epoll_event ev;
                if (epoll_wait(epollFd, &ev, 1, 1000) != 1) return false;
            }
            return true;
        };
        auto rawRound = [&](size_t N, TTripFigures* F, bool Loop = false) {
            return measured(F, [&] {
                bool ok = true;
                for (size_t i = 0; i < N && ok; ++i)
                    ok = Loop ? loopTrip(static_cast<uint32_t>(i)) : rawTrip(static_cast<uint32_t>(i));
                return ok;
            });
        };
        // A few round trips first: the first write, buffers and timers.
        bool ok = (!withLib || libRound(100, nullptr)) && (!withRaw || rawRound(100, nullptr)) &&
                  (!withLoop || rawRound(100, nullptr, true));
        const size_t perRound = std::max<size_t>(1, o_.roundTrips / kRounds);
        for (size_t r = 0; r < kRounds && ok; ++r) {
            const double lib0 = t.lib.seconds, raw0 = t.raw.seconds;
            for (size_t k = 0; k < 3 && ok; ++k) {
                switch ((r + k) % 3) {
                    case 0: ok = !withLib || libRound(perRound, &t.lib); break;
                    case 1: ok = !withRaw || rawRound(perRound, &t.raw); break;
                    default: ok = !withLoop || rawRound(perRound, &t.loop, true); break;
                }
            }
            if (withLib && withRaw) t.ratios.push_back((t.lib.seconds - lib0) / (t.raw.seconds - raw0));
        }
        t.lib.ok = ok || !withLib;
        t.raw.ok = ok || !withRaw;
        t.loop.ok = ok || !withLoop;
        sink.onAck = nullptr;
        if (proto) {
            proto->Logoff();
            proto->Release();
        }
        if (fd >= 0) close(fd);
        if (loopFd >= 0) close(loopFd);
        close(epollFd);
        KavroFreeString(account);
        KavroFreeString(text);
        return t;
    }

    // ---- idle sessions ----

    struct TIdleFigures {
        double bytesPerSession = 0, cpuShare = 0;
        size_t sessions = 0;
        bool ok = false;
    };

    TIdleFigures Idle() {
        TIdleFigures f;
        TServerProcess server;
        if (!server.Port()) return f;
        TSink sink;
        std::vector<IKavroProto*> protos;
        auto logInMore = [&](size_t Total) {
            while (protos.size() < Total) {
                IKavroProto* p = nullptr;
                lib_.Create(&p, &sink);
                if (!p) return false;
                protos.push_back(p);
                TLoginRecords r(server.Port());
                if (p->Login(&r.login, &r.client, &r.status) != 0) return false;
                // Logins overlap, a few hundred at a time.
                if (protos.size() % 200 == 0) Pump([&] { return sink.logins + sink.failures >= protos.size(); });
            }
            Pump([&] { return sink.logins + sink.failures >= protos.size(); });
            return sink.failures == 0;
        };
        // One session first: the one-time set-up of the thread's loop and
        // the library is not a session's cost.
        if (!logInMore(1)) return f;
        lib_.Process(50);
        bool ok;
        {
            TCount count;
            ok = logInMore(1 + o_.sessions);
            const auto settle = Clock::now() + std::chrono::milliseconds(200);
            while (Clock::now() < settle) lib_.Process(50);
            f.bytesPerSession = static_cast<double>(count.Bytes()) / static_cast<double>(o_.sessions);
        }
        if (ok) ok = logInMore(std::max(o_.idleSessions, protos.size()));
        f.sessions = protos.size();
        if (ok) {
            // Keep-alive timers only: the host thread's share of one core.
            const size_t logins = sink.logins;
            const double cpu0 = ThreadCpuSeconds();
            const auto t0 = Clock::now();
            const auto end = t0 + std::chrono::duration<double>(o_.idleSeconds);
            while (Clock::now() < end) lib_.Process(100);
            f.cpuShare = (ThreadCpuSeconds() - cpu0) / Seconds(Clock::now() - t0);
            ok = sink.failures == 0 && sink.logins == logins;
        }
        for (IKavroProto* p : protos) {
            p->Logoff();
            p->Release();
        }
        lib_.Process(10);
        f.ok = ok;
        return f;
    }

    // What the host does with each read of the plain socket.
    static size_t ReceivePlain(int Fd, bench::TPlainImParser& P, std::vector<char>& Buf, size_t Total) {
        size_t got = 0;
        while (got < Total) {
            const ssize_t n = ::read(Fd, Buf.data(), Buf.size());
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            P.Receive(std::string_view(Buf.data(), static_cast<size_t>(n)));
        }
        return got;
    }
    static size_t ReceiveRaw(int Fd, std::vector<char>& Buf, size_t Total) {
        size_t got = 0;
        while (got < Total) {
            const ssize_t n = ::read(Fd, Buf.data(), Buf.size());
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        return got;
    }

    pthread_t ServerThread() { return server_.Thread(); }

private:
    static int Connect(uint16_t Port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(Port);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }

    TOptions o_;
    TLibrary lib_;
    TServer server_;
};

// Instructions per message of one stream variant: this program again under
// callgrind with collection only inside that variant's receive function.
double CallgrindPerMessage(const char* Self, const TOptions& O, const char* Variant, size_t Count) {
    const std::string out = "/tmp/kavro_bench_callgrind." + std::to_string(getpid()) + "." + Variant;
    const std::string cmd = std::string("valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=") + out +
                            " '" + Self + "' --only=" + Variant + " --messages=" + std::to_string(O.messages) +
                            " --round-trips=" + std::to_string(O.roundTrips) + " --lib='" + O.lib + "' >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    double ir = -1;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
            ir = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    }
    std::remove(out.c_str());
    if (rc != 0 || ir < 0) return -1;
    return ir / static_cast<double>(Count);
}

const char* Verdict(bool Met) { return Met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
    TOptions o;
    if (const char* env = std::getenv("KAVRO_LIB"); env && *env) o.lib = env;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* Name) -> const char* {
            const size_t n = std::strlen(Name);
            return a.compare(0, n, Name) == 0 ? a.c_str() + n : nullptr;
        };
        const char* v = nullptr;
        if ((v = value("--messages=")))
            o.messages = std::strtoull(v, nullptr, 10);
        else if ((v = value("--round-trips=")))
            o.roundTrips = std::strtoull(v, nullptr, 10);
        else if ((v = value("--sessions=")))
            o.sessions = std::strtoull(v, nullptr, 10);
        else if ((v = value("--idle-sessions=")))
            o.idleSessions = std::strtoull(v, nullptr, 10);
        else if ((v = value("--idle-seconds=")))
            o.idleSeconds = std::strtod(v, nullptr);
        else if ((v = value("--lib=")))
            o.lib = v;
        else if ((v = value("--only=")))
            o.only = v;
        else if (a == "--callgrind")
            o.callgrind = true;
        else if (value("--benchmark_min_time=")) {
            o.messages = 20000;
            o.roundTrips = 2000;
            o.sessions = 20;
            o.idleSessions = 100;
            o.idleSeconds = 1;
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Every idle session holds two descriptors here (its socket and the
    // server's end).
    rlimit nofile{};
    getrlimit(RLIMIT_NOFILE, &nofile);
    nofile.rlim_cur = nofile.rlim_max;
    setrlimit(RLIMIT_NOFILE, &nofile);

    const TLibrary lib = LoadLibrary(o.lib);
    if (!lib.Create || !lib.Process) return 1;
    TBench bench(o, lib);

    if (!o.only.empty()) {  // one variant for callgrind
        bool ok;
        if (o.only == "lib")
            ok = bench.StreamLib().ok;
        else if (o.only == "trip-lib")
            ok = bench.Trips(o.only).lib.ok;
        else if (o.only == "trip-raw")
            ok = bench.Trips(o.only).raw.ok;
        else if (o.only == "trip-loop")
            ok = bench.Trips(o.only).loop.ok;
        else
            ok = bench.StreamRaw(o.only == "plain").ok;
        return ok ? 0 : 1;
    }

    std::printf("inbound stream: %zu messages of %zu text octets (160-octet packets), loopback\n", o.messages,
                kTextLen);
    const auto sLib = bench.StreamLib();
    const auto sPlain = bench.StreamRaw(true);
    const auto sRaw = bench.StreamRaw(false);
    const double n = static_cast<double>(o.messages);
    std::printf("  %-22s %10s %12s\n", "", "ns/message", "allocs/msg");
    std::printf("  %-22s %10.1f %12.2f\n", "through the library", sLib.seconds / n * 1e9, sLib.allocs / n);
    std::printf("  %-22s %10.1f %12.2f\n", "plain parser", sPlain.seconds / n * 1e9, sPlain.allocs / n);
    std::printf("  %-22s %10.1f %12.2f\n", "raw read()", sRaw.seconds / n * 1e9, sRaw.allocs / n);

    double irLib = -1, irPlain = -1, irRaw = -1;
    if (o.callgrind && !KAVRO_CALLGRIND) std::printf("  (built without valgrind/callgrind.h: no instruction counts)\n");
    if (o.callgrind && KAVRO_CALLGRIND) {
        irLib = CallgrindPerMessage(argv[0], o, "lib", o.messages);
        irPlain = CallgrindPerMessage(argv[0], o, "plain", o.messages);
        irRaw = CallgrindPerMessage(argv[0], o, "raw", o.messages);
        std::printf("  instructions/message (callgrind): library %.0f, plain parser %.0f, raw read() %.1f\n", irLib,
                    irPlain, irRaw);
    }

    // Both threads on one CPU for the round trips.
    cpu_set_t one, host, server;
    pthread_getaffinity_np(pthread_self(), sizeof host, &host);
    pthread_getaffinity_np(bench.ServerThread(), sizeof server, &server);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &host)) {
            CPU_SET(c, &one);
            break;
        }
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    pthread_setaffinity_np(bench.ServerThread(), sizeof one, &one);
    std::printf(
        "round trip: %zu messages of %zu octets, each answered by a report; both threads on one CPU,\n"
        "  10 rounds alternating the library, the raw and the event-loop ping-pong\n",
        o.roundTrips / 10 * 10, kTextLen);
    const auto trips = bench.Trips();
    const auto& tLib = trips.lib;
    const auto& tRaw = trips.raw;
    pthread_setaffinity_np(pthread_self(), sizeof host, &host);
    pthread_setaffinity_np(bench.ServerThread(), sizeof server, &server);
    const double tripCount = static_cast<double>(o.roundTrips / 10 * 10);
    std::printf("  %-22s %10s %14s %12s\n", "", "us/trip", "syscalls/trip", "allocs/trip");
    std::printf("  %-22s %10.2f %14.2f %12.2f\n", "SendMsg -> MsgAckRcvd", tLib.seconds / tripCount * 1e6,
                tLib.syscalls / tripCount, tLib.allocs / tripCount);
    std::printf("  %-22s %10.2f %14.2f %12.2f\n", "raw ping-pong", tRaw.seconds / tripCount * 1e6,
                tRaw.syscalls / tripCount, tRaw.allocs / tripCount);
    const auto& tLoop = trips.loop;
    std::printf("  %-22s %10.2f %14.2f %12.2f\n", "event-loop ping-pong", tLoop.seconds / tripCount * 1e6,
                tLoop.syscalls / tripCount, tLoop.allocs / tripCount);

    if (o.callgrind && KAVRO_CALLGRIND)
        std::printf("  instructions/trip (callgrind): library %.0f, raw ping-pong %.0f\n",
                    CallgrindPerMessage(argv[0], o, "trip-lib", o.roundTrips / 10 * 10),
                    CallgrindPerMessage(argv[0], o, "trip-raw", o.roundTrips / 10 * 10));
    if (o.callgrind && KAVRO_CALLGRIND)
        std::printf("  instructions/trip (callgrind): event-loop ping-pong %.0f\n",
                    CallgrindPerMessage(argv[0], o, "trip-loop", o.roundTrips / 10 * 10));
    std::printf("idle logged-in sessions: memory over %zu, host thread CPU over %zu for %.1f s\n", o.sessions,
                o.idleSessions, o.idleSeconds);
    const auto idle = bench.Idle();
    std::printf("  %.0f octets per session, %.3f %% of one core for %zu sessions\n", idle.bytesPerSession,
                idle.cpuShare * 100, idle.sessions);

    const double timeRatio = sLib.seconds / sPlain.seconds;
    const double tripRatio = tLib.seconds / tRaw.seconds;
    std::printf("ratios and goals:\n");
    if (irLib > 0 && irPlain > 0)
        std::printf("  instructions library/plain   %5.2f  (goal <= 1.5: %s)\n", irLib / irPlain,
                    Verdict(irLib / irPlain <= 1.5));
    std::printf("  wall time library/plain      %5.2f\n", timeRatio);
    std::printf("  allocations per message      %5.2f  (goal <= 2: %s)\n", sLib.allocs / n,
                Verdict(sLib.allocs / n <= 2));
    std::printf("  round trip library/raw       %5.2f  (goal <= 1.15: %s)\n", tripRatio, Verdict(tripRatio <= 1.15));
    std::printf(
        "  round trip library/event-loop %4.2f  (the least an epoll-driven client pays is event-loop/raw %.2f)\n",
        tLib.seconds / trips.loop.seconds, trips.loop.seconds / tRaw.seconds);
    if (!trips.ratios.empty()) {
        std::vector<double> r = trips.ratios;
        std::sort(r.begin(), r.end());
        std::printf("    %zu alternating rounds: lowest %.2f, median %.2f, highest %.2f\n", r.size(), r.front(),
                    r[r.size() / 2], r.back());
    }
    std::printf("  idle octets per session      %5.0f  (goal <= 6144: %s)\n", idle.bytesPerSession,
                Verdict(idle.bytesPerSession <= 6144));
    std::printf("  idle CPU, %5zu sessions     %5.3f %% (goal < 1 %% at 10000 sessions: %s)\n", idle.sessions,
                idle.cpuShare * 100, idle.sessions < 10000 ? "not measured at 10000" : Verdict(idle.cpuShare < 0.01));
    // One line in the form run.sh shows.
    std::printf("BM_LibPath time_ratio=%.2f allocs_per_msg=%.2f trip_ratio=%.2f idle_bytes=%.0f idle_cpu_pct=%.3f\n",
                timeRatio, sLib.allocs / n, tripRatio, idle.bytesPerSession, idle.cpuShare * 100);

    const bool ok = sLib.ok && sPlain.ok && sRaw.ok && tLib.ok && tRaw.ok && trips.loop.ok && idle.ok;
    if (!ok)
        std::printf("FAILED: stream lib %d plain %d raw %d, trips lib %d raw %d, idle %d\n", sLib.ok, sPlain.ok,
                    sRaw.ok, tLib.ok, tRaw.ok, idle.ok);
    return ok ? 0 : 1;
}
