// `kavro chat` end to end: the built tool in a pseudo-terminal against the
// reference server (in this process, on the test thread's loop) and a
// library client as the other user; TLS and proxy cases against the real
// peers of the test run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/net/socket_transport.h"
#include "core/model/u_cl_const.h"
#include "core/wire/utf.h"
#include "tests/support/peers.h"
#include "tests/support/raw_socket.h"
#include "tests/tools/chat_pty.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::test {
namespace {

const std::string kTool = KAVRO_TOOL_PATH;

template <class F>
bool RunUntil(F&& Done, int LimitMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        sys::TEventLoop::Current().RunOnce(20);
    }
    return true;
}

// The reference server with the accounts alice and bob.
struct TServer {
    TServer() : srv(server::TServerOptions{}) {
        std::string error;
        EXPECT_TRUE(srv.Start(error)) << error;
        srv.Accounts().Add("alice", u"alice-pw-1");
        srv.Accounts().Add("bob", u"bob-pw-2");
    }
    std::string Target(const std::string& Account) const {
        return Account + "@127.0.0.1:" + std::to_string(srv.Port());
    }
    server::TKavroServer srv;
};

// bob, through the library, doing what a host does after login.
struct TBob {
    explicit TBob(uint16_t Port) {
        e.SetLoginServer(u"127.0.0.1");
        e.SetLoginPort(Utf8ToUtf16(std::to_string(Port)));
        e.SetLoginAccount(u"bob");
        e.LoginPassword(u"bob", u"bob-pw-2");
        e.SetMicroKavro(1003);
        e.OnLogin = [](TKavroClient& E) {
            E.RequestBexParams();
            E.RequestPresenceInfo(0);
            E.RequestContactList();
        };
        e.OnContactListRcvd = [this](TKavroClient& E) {
            E.SetCapsAndClient();
            E.UpdateStatus();
            E.ActivatePresence();
            ready = true;
        };
        e.OnMsgRcvd = [this](const TKavroMsg& M) {
            messages.push_back(M);
            if (M.AckRequired) e.SendIM_Report(M.Account, M.UniqID, M.TranspID);
        };
        e.KavroCL.OnAuthMsg = [this](const TKavroAuthMsg& A) { auths.push_back(A); };
        e.Login();
    }
    TKavroClient e{std::make_unique<TSocketTransport>()};
    bool ready = false;
    std::vector<TKavroMsg> messages;
    std::vector<TKavroAuthMsg> auths;
};

std::vector<std::string> WithPassword(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"chat", "--password-env", "CHAT_TEST_PW"});
    return Args;
}

// The whole life of a session: the password is typed without echo, the
// contact list arrives, a contact is added and authorizes us, messages go
// both ways with a delivery report, text from the network cannot steer the
// terminal, and /quit leaves cleanly; the next login gets the stored list.
TEST(ChatSession, LogsInChatsAndQuits) {
    TServer s;
    TBob bob(s.srv.Port());
    ASSERT_TRUE(RunUntil([&] { return bob.ready; }));

    {
        // Without colour: nothing but what the network sent could bring an escape character.
        TPtyProcess chat(kTool, {"chat", s.Target("alice")}, {"NO_COLOR=1"});
        ASSERT_TRUE(chat.WaitFor("Password for alice@127.0.0.1: "));
        chat.Type("alice-pw-1");
        ASSERT_TRUE(chat.WaitFor("Logged in; fetching the contact list"));
        ASSERT_TRUE(chat.WaitFor("Contact list: 0 contacts in 0 groups."));
        ASSERT_TRUE(chat.WaitFor("Ready."));
        EXPECT_EQ(chat.Screen().find("alice-pw-1"), std::string::npos) << "the password was echoed";

        chat.Type("/add bob Bobby");
        ASSERT_TRUE(chat.WaitFor("contact bob added."));
        chat.Type("/auth bob it is me");
        ASSERT_TRUE(RunUntil([&] { return !bob.auths.empty(); }));
        EXPECT_EQ(bob.auths[0].AuthType, AUTH_TYPE_REQUEST);
        EXPECT_EQ(bob.auths[0].Account, u"alice");
        EXPECT_EQ(bob.auths[0].Text, u"it is me");
        bob.e.SendAuthReply(u"alice", true, 0);
        ASSERT_TRUE(chat.WaitFor("bob granted your authorization request"));

        chat.Type("/msg bob hello bob");
        ASSERT_TRUE(RunUntil([&] { return !bob.messages.empty(); }));
        EXPECT_EQ(bob.messages[0].Account, u"alice");
        EXPECT_EQ(bob.messages[0].Data, "hello bob");
        ASSERT_TRUE(chat.WaitFor("(message #1 to bob delivered)"));

        // Escape sequences and direction overrides arrive as visible text.
        bob.e.SendIM(u"alice",
                     "hi \x1b[2J\x1b]0;owned\x07 alice \xe2\x80\xae"
                     "evil",
                     9, 0, false);
        ASSERT_TRUE(chat.WaitFor("<bob> hi ^[[2J^[]0;owned^G alice <U+202E>evil"));
        EXPECT_EQ(chat.Screen().find('\x1b'), std::string::npos);
        // A line without a command answers the current partner.
        chat.Type("and again");
        ASSERT_TRUE(RunUntil([&] { return bob.messages.size() == 2; }));
        EXPECT_EQ(bob.messages[1].Data, "and again");

        chat.Type("/list");
        ASSERT_TRUE(chat.WaitFor("bob (Bobby) - online"));
        chat.Type("/quit");
        ASSERT_TRUE(chat.WaitFor("Logged off. Bye."));
        EXPECT_EQ(chat.WaitExit(), 0) << chat.Screen();
    }
    ASSERT_TRUE(RunUntil([&] { return s.srv.Session("alice") == nullptr; }));

    // The list the server kept comes with the next login.
    TPtyProcess again(kTool, WithPassword({s.Target("alice")}), {"CHAT_TEST_PW=alice-pw-1"});
    ASSERT_TRUE(again.WaitFor("Contact list: 1 contact in"));
    ASSERT_TRUE(again.WaitFor("bob (Bobby)"));
    ASSERT_TRUE(again.WaitFor("* bob is online"));  // presence follows the list
    again.Type("/quit");
    EXPECT_EQ(again.WaitExit(), 0);
}

// Commands piped in before the login completed run after it; the end of
// the input then ends the session.
TEST(ChatSession, PipedCommandsRunAfterLogin) {
    TServer s;
    TBob bob(s.srv.Port());
    ASSERT_TRUE(RunUntil([&] { return bob.ready; }));
    TPtyProcess chat(
        "/bin/sh",
        {"-c", "printf '/msg bob first\\n/msg bob second\\n' | \"$0\" chat --password-env CHAT_TEST_PW \"$1\"", kTool,
         s.Target("alice")},
        {"CHAT_TEST_PW=alice-pw-1"});
    EXPECT_EQ(chat.WaitExit(), 0);
    ASSERT_TRUE(RunUntil([&] { return bob.messages.size() == 2; }));
    EXPECT_EQ(bob.messages[0].Data, "first");
    EXPECT_EQ(bob.messages[1].Data, "second");
}

// Failures end the program with a sentence a person understands.
TEST(ChatSession, FailuresAreExplained) {
    TServer s;
    struct {
        std::vector<std::string> args;
        std::string password;
        std::string sentence;
    } cases[] = {
        {{s.Target("alice")}, "wrong", "Login refused: wrong account name or password"},
        {{"alice@127.0.0.1:1"}, "x", "Nothing accepts connections at the server 127.0.0.1:1 (connection refused)"},
        {{"--proxy", "socks5://127.0.0.1:1", s.Target("alice")},
         "x",
         "Nothing accepts connections at the SOCKS5 proxy 127.0.0.1:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        TPtyProcess chat(kTool, WithPassword(c.args), {"CHAT_TEST_PW=" + c.password});
        EXPECT_TRUE(chat.WaitFor(c.sentence));
        EXPECT_EQ(chat.WaitExit(), 1);
    }

    // A server that asks for the password itself gets it only inside TLS or
    // with the user's consent.
    {
        server::TServerOptions plain;
        plain.PlainLogin = true;
        server::TKavroServer srv(plain);
        std::string error;
        ASSERT_TRUE(srv.Start(error)) << error;
        srv.Accounts().Add("alice", u"alice-pw-1");
        const std::string target = "alice@127.0.0.1:" + std::to_string(srv.Port());
        TPtyProcess refused(kTool, WithPassword({target}), {"CHAT_TEST_PW=alice-pw-1"});
        EXPECT_TRUE(refused.WaitFor("--allow-plain-login to send it anyway"));
        EXPECT_EQ(refused.WaitExit(), 1);
        TPtyProcess allowed(kTool, WithPassword({"--allow-plain-login", target}), {"CHAT_TEST_PW=alice-pw-1"});
        EXPECT_TRUE(allowed.WaitFor("Ready."));
    }

    // A session the server ends is reported as such.
    TPtyProcess chat(kTool, WithPassword({s.Target("alice")}), {"CHAT_TEST_PW=alice-pw-1"});
    ASSERT_TRUE(chat.WaitFor("Ready."));
    s.srv.Stop();
    EXPECT_TRUE(chat.WaitFor("The server is shutting down"));
    EXPECT_EQ(chat.WaitExit(), 1);
}

// On a terminal, lines are coloured by kind (a failure in red); never with
// NO_COLOR set to a non-empty value.
TEST(ChatSession, ColourOnATerminalUnlessNoColor) {
    TServer s;
    {
        TPtyProcess chat(kTool, WithPassword({s.Target("alice")}), {"CHAT_TEST_PW=wrong", "NO_COLOR=", "TERM=xterm"});
        EXPECT_TRUE(chat.WaitFor("\x1b[31mLogin refused: wrong account name or password"));
        EXPECT_EQ(chat.WaitExit(), 1);
    }
    {
        TPtyProcess chat(kTool, WithPassword({s.Target("alice")}), {"CHAT_TEST_PW=wrong", "NO_COLOR=1", "TERM=xterm"});
        EXPECT_TRUE(chat.WaitFor("Login refused: wrong account name or password"));
        EXPECT_EQ(chat.WaitExit(), 1);
        EXPECT_EQ(chat.Screen().find('\x1b'), std::string::npos) << chat.Screen();
    }
}

// Usage errors, including any attempt to pass a password on the command
// line, stop before connecting.
TEST(ChatSession, RefusesPasswordsOnTheCommandLine) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"chat", "--password", "pw", "alice@127.0.0.1"},
          std::vector<std::string>{"chat", "--proxy", "http://u:pw@127.0.0.1:8080", "alice@127.0.0.1"}}) {
        TPtyProcess chat(kTool, args);
        EXPECT_TRUE(chat.WaitFor("on the command line"));
        EXPECT_EQ(chat.WaitExit(), 2);
    }
}

// An untrusted certificate: the question shows the fingerprint and the
// reason; "always" writes the trust file, and the next connection asks
// nothing. "no" refuses the connection.
TEST(ChatTls, TrustQuestionAndTrustFile) {
    const std::string host = PeerValue("tls", "TLS_HOST");
    const std::string port = PeerValue("tls", "TLS_PORT_SELFSIGNED");
    const std::string sha1 = PeerValue("tls", "TLS_SHA1_SELFSIGNED");
    ASSERT_EQ(sha1.size(), 40u);
    std::string fingerprint;
    for (size_t i = 0; i < sha1.size(); i += 2) fingerprint += (i ? ":" : "") + sha1.substr(i, 2);
    char dir[] = "/tmp/kavro-chat-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string trustFile = std::string(dir) + "/trusted";
    const std::string target = "alice@" + host + ":" + port;
    const std::vector<std::string> env = {"CHAT_TEST_PW=x"};
    {
        TPtyProcess chat(kTool, WithPassword({"--tls", target}), env);
        ASSERT_TRUE(chat.WaitFor("is not trusted:"));
        EXPECT_TRUE(chat.WaitFor("the certificate is self-signed"));
        EXPECT_TRUE(chat.WaitFor("SHA-1 fingerprint: " + fingerprint));
        ASSERT_TRUE(chat.WaitFor("(yes = this time, no)"));  // no trust file: no "always"
        chat.Type("no");
        EXPECT_TRUE(chat.WaitFor("The server's certificate was refused"));
        EXPECT_EQ(chat.WaitExit(), 1);
    }
    {
        TPtyProcess chat(kTool, WithPassword({"--tls", "--trust-file", trustFile, target}), env);
        ASSERT_TRUE(chat.WaitFor("always = remember it"));
        chat.Type("always");
        ASSERT_TRUE(chat.WaitFor("The certificate is remembered in " + trustFile));
        ASSERT_TRUE(chat.WaitFor("Connected with TLS; logging in as alice"));
        chat.Type("/quit");
        EXPECT_EQ(chat.WaitExit(), 0) << chat.Screen();
    }
    struct stat st {};
    ASSERT_EQ(stat(trustFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the trust file is readable by others";
    {
        TPtyProcess chat(kTool, WithPassword({"--tls", "--trust-file", trustFile, target}), env);
        ASSERT_TRUE(chat.WaitFor("Connected with TLS; logging in as alice"));
        EXPECT_EQ(chat.Screen().find("not trusted"), std::string::npos);
        chat.Type("/quit");
        EXPECT_EQ(chat.WaitExit(), 0) << chat.Screen();
    }
    // The CA file makes the server's certificate trusted without a question.
    {
        const std::vector<std::string> args = {"--tls", "--ca-file", PeerValue("tls", "TLS_CA_FILE"),
                                               "alice@" + host + ":" + PeerValue("tls", "TLS_PORT_TRUSTED")};
        TPtyProcess chat(kTool, WithPassword(args), env);
        ASSERT_TRUE(chat.WaitFor("Connected with TLS; logging in as alice"));
        chat.Type("/quit");
        EXPECT_EQ(chat.WaitExit(), 0) << chat.Screen();
    }
    unlink(trustFile.c_str());
    rmdir(dir);
}

// Through an HTTP proxy with Basic authentication; the proxy password comes
// from the variable the user named, and a wrong one is reported as such.
TEST(ChatProxy, HttpProxyWithPasswordFromTheEnvironment) {
    TServer s;
    const std::string proxy = "http://" + PeerValue("proxies", "TINYPROXY_USER") + "@" +
                              PeerValue("proxies", "PROXY_HOST") + ":" + PeerValue("proxies", "TINYPROXY_PORT");
    const std::string pass = PeerValue("proxies", "TINYPROXY_PASS");
    {
        TPtyProcess chat(kTool, WithPassword({"--proxy", proxy, "--proxy-password-env", "PROXY_PW", s.Target("alice")}),
                         {"CHAT_TEST_PW=alice-pw-1", "PROXY_PW=" + pass});
        ASSERT_TRUE(chat.WaitFor("through the HTTP proxy"));
        ASSERT_TRUE(chat.WaitFor("Ready."));
        chat.Type("/quit");
        EXPECT_EQ(chat.WaitExit(), 0) << chat.Screen();
    }
    TPtyProcess chat(kTool, WithPassword({"--proxy", proxy, "--proxy-password-env", "PROXY_PW", s.Target("alice")}),
                     {"CHAT_TEST_PW=alice-pw-1", "PROXY_PW=wrong"});
    EXPECT_TRUE(chat.WaitFor("The HTTP proxy " + PeerValue("proxies", "PROXY_HOST") + ":" +
                             PeerValue("proxies", "TINYPROXY_PORT") + " refused the user name or password."));
    EXPECT_EQ(chat.Screen().find("wrong"), std::string::npos);
    EXPECT_EQ(chat.WaitExit(), 1);
    EXPECT_EQ(chat.Screen().find("Ready."), std::string::npos);
}

// ---- avatars and file transfers between two chat clients -------------------------

// A folder of the test's own, removed with what it holds.
struct TTempDir {
    std::string path;
    TTempDir() {
        char tmpl[] = "/tmp/kavro_chat_files_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TTempDir() { std::filesystem::remove_all(path); }
    std::string Write(const std::string& Name, const std::string& Data) const {
        const std::string p = path + "/" + Name;
        std::ofstream(p, std::ios::binary).write(Data.data(), static_cast<std::streamsize>(Data.size()));
        return p;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string ReadAll(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Pattern(size_t Size, unsigned Seed) {
    std::string s(Size, '\0');
    for (size_t i = 0; i < Size; ++i) s[i] = static_cast<char>((i * 131 + Seed) ^ (i >> 9));
    return s;
}

// alice and bob, each in a chat client, listing each other.
struct TTwoChats {
    TServer s;
    std::unique_ptr<TPtyProcess> alice, bob;
    TTwoChats() {
        s.srv.Accounts().Find("alice")->List.AddTrustedContact("bob", "bob", 0);
        s.srv.Accounts().Find("bob")->List.AddTrustedContact("alice", "alice", 0);
        alice = std::make_unique<TPtyProcess>(kTool, WithPassword({s.Target("alice")}),
                                              std::vector<std::string>{"CHAT_TEST_PW=alice-pw-1", "NO_COLOR=1"});
        EXPECT_TRUE(alice->WaitFor("Ready."));
        bob = std::make_unique<TPtyProcess>(kTool, WithPassword({s.Target("bob")}),
                                            std::vector<std::string>{"CHAT_TEST_PW=bob-pw-2", "NO_COLOR=1"});
        EXPECT_TRUE(bob->WaitFor("Ready."));
        EXPECT_TRUE(alice->WaitFor("* bob is online"));
    }
};

// An avatar set by one client and saved by the other with its hash
// checked; files offered, accepted and received with their SHA-256
// checked, never overwriting a file that exists; an offer declined and one
// withdrawn.
TEST(ChatFiles, AvatarAndFilesBetweenTwoClients) {
    TTempDir from, to;
    TTwoChats c;
    const std::string picture = Pattern(700, 1);
    c.alice->Type("/avatar set " + from.Write("me.png", picture));
    ASSERT_TRUE(c.alice->WaitFor("The server took the avatar change."));
    ASSERT_TRUE(RunUntil([&] { return c.s.srv.Avatars().Count() == 1; }));
    ASSERT_TRUE(c.bob->WaitFor("* alice is online"));  // the presence report brings the hash
    c.bob->Type("/avatar get alice " + to.path + "/alice.png");
    ASSERT_TRUE(c.bob->WaitFor("Saved the avatar of alice to " + to.path + "/alice.png (700 octets"));
    EXPECT_EQ(ReadAll(to.path + "/alice.png"), picture);
    c.bob->Type("/avatar get alice " + to.path + "/alice.png");  // never overwritten
    ASSERT_TRUE(c.bob->WaitFor("exists; not overwritten"));
    c.alice->Type("/avatar set " + from.Write("big.png", Pattern(32769, 2)));
    ASSERT_TRUE(c.alice->WaitFor("an avatar is a regular file of 1 to 32768 octets"));

    const std::string one = Pattern(300000, 3), two = Pattern(1, 4);
    const std::string onePath = from.Write("one.bin", one), twoPath = from.Write("two", two);
    c.alice->Type("/send bob " + onePath + " " + twoPath);
    ASSERT_TRUE(c.bob->WaitFor("alice offers 2 files (0.3 MB): one.bin and 1 more. Type /accept"));
    c.bob->Type("/accept " + to.path);
    ASSERT_TRUE(c.bob->WaitFor("Received 2 files, SHA-256 checked: one.bin, two"));
    ASSERT_TRUE(c.alice->WaitFor("Sent 2 files; the receiver checked them."));
    EXPECT_EQ(ReadAll(to.path + "/one.bin"), one);
    EXPECT_EQ(ReadAll(to.path + "/two"), two);

    // The same file again takes a new name.
    ASSERT_TRUE(RunUntil([&] { return true; }, 200));
    c.alice->Type("/send bob " + onePath);
    ASSERT_TRUE(c.bob->WaitFor("alice offers 1 file"));
    c.bob->Type("/accept " + to.path);
    ASSERT_TRUE(c.bob->WaitFor("Received 1 file, SHA-256 checked: one (1).bin"));
    EXPECT_EQ(ReadAll(to.path + "/one (1).bin"), one);

    ASSERT_TRUE(c.alice->WaitFor("the receiver checked it."));
    c.alice->Type("/send bob " + twoPath);
    ASSERT_TRUE(c.bob->WaitFor("alice offers 1 file"));
    c.bob->Type("/decline");
    ASSERT_TRUE(c.alice->WaitFor("bob declined the offer."));
    c.alice->Type("/send bob " + twoPath);
    ASSERT_TRUE(c.bob->WaitFor("alice offers 1 file"));
    c.alice->Type("/cancel");
    ASSERT_TRUE(c.bob->WaitFor("alice withdrew the offer."));
    EXPECT_EQ(to.Names(), (std::vector<std::string>{"alice.png", "one (1).bin", "one.bin", "two"}));
    c.alice->Type("/quit");
    c.bob->Type("/quit");
    EXPECT_EQ(c.alice->WaitExit(), 0);
    EXPECT_EQ(c.bob->WaitExit(), 0);
}

// A transfer cancelled from either side while the data moves leaves no
// file under its final name and no temporary file.
TEST(ChatFiles, CancelFromEitherSideKeepsNothing) {
    TTempDir from, to;
    const std::string big = from.path + "/big.bin";
    {
        std::ofstream(big, std::ios::binary).write("x", 1);
        std::filesystem::resize_file(big, uint64_t{2} << 30);  // sparse: takes no disk space
    }
    TTwoChats c;
    for (TPtyProcess* canceller : {c.bob.get(), c.alice.get()}) {
        TPtyProcess* other = canceller == c.bob.get() ? c.alice.get() : c.bob.get();
        c.alice->Type("/send bob " + big);
        ASSERT_TRUE(c.bob->WaitFor("alice offers 1 file"));
        c.bob->Type("/accept " + to.path);
        ASSERT_TRUE(c.bob->WaitFor("Receiving: "));  // the first progress line: data is moving
        canceller->Type("/cancel");
        ASSERT_TRUE(canceller->WaitFor("Transfer cancelled; nothing was kept"));
        ASSERT_TRUE(other->WaitFor("cancelled the transfer; nothing was kept"));
        ASSERT_TRUE(RunUntil([&] { return true; }, 200));
        EXPECT_TRUE(to.Names().empty()) << to.Names().front();
    }
    c.alice->Type("/quit");
    c.bob->Type("/quit");
    EXPECT_EQ(c.alice->WaitExit(), 0);
    EXPECT_EQ(c.bob->WaitExit(), 0);
}

// Not a test: the transfer rate of two chat clients on loopback next to a
// plain nc (netcat-openbsd) of the same file, printed for the record. Run by
// hand with
//   chat_tests --gtest_also_run_disabled_tests --gtest_filter='*RateAgainstNetcat'
TEST(ChatFiles, DISABLED_RateAgainstNetcat) {
    // A file large enough that start-up costs and scheduling noise stay
    // small, kept in the page cache; several runs of each, interleaved, and
    // the medians compared.
    constexpr size_t kSize = size_t{200} << 20;
    constexpr int kRuns = 5;
    TTempDir from, to;
    const std::string file = from.Write("big.bin", Pattern(kSize, 5));
    const auto median = [](std::vector<double> V) {
        std::sort(V.begin(), V.end());
        return V[V.size() / 2];
    };
    TTwoChats c;
    std::vector<double> nc, chat;
    for (int run = 0; run < kRuns; ++run) {
        // nc: a listener writing to a file, a sender that closes at the end.
        const std::string ncOut = to.path + "/nc.bin";
        const std::string port = std::to_string(test::FreeLoopbackPort());
        const std::string cmd = "nc -l 127.0.0.1 " + port + " > '" + ncOut +
                                "' & sleep 0.2; t0=$(date +%s.%N); nc -N 127.0.0.1 " + port + " < '" + file +
                                "'; wait; t1=$(date +%s.%N); echo \"$t0 $t1\"";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        double t0 = 0, t1 = 0;
        ASSERT_EQ(fscanf(p, "%lf %lf", &t0, &t1), 2);
        pclose(p);
        nc.push_back(t1 - t0);
        ASSERT_EQ(std::filesystem::file_size(ncOut), kSize);
        std::filesystem::remove(ncOut);

        const std::string dir = to.path + "/run" + std::to_string(run);
        std::filesystem::create_directory(dir);
        c.alice->Type("/send bob " + file);
        ASSERT_TRUE(c.bob->WaitFor("alice offers 1 file"));
        // A person takes a moment to accept; the sender hashes meanwhile.
        RunUntil([] { return false; }, 1000);
        const auto start = std::chrono::steady_clock::now();
        c.bob->Type("/accept " + dir);
        ASSERT_TRUE(c.bob->WaitFor("Received 1 file, SHA-256 checked: big.bin", 120000, 1));
        chat.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ASSERT_TRUE(c.alice->WaitFor("the receiver checked it."));
        EXPECT_EQ(ReadAll(dir + "/big.bin"), ReadAll(file));
        std::filesystem::remove_all(dir);
        std::printf("run %d: nc %.3f s, kavro chat %.3f s\n", run + 1, nc.back(), chat.back());
    }
    const double mb = static_cast<double>(kSize) / 1e6, ncSecs = median(nc), chatSecs = median(chat);
    std::printf(
        "%zu MiB on loopback, medians of %d runs: nc %.3f s (%.1f MB/s); kavro chat %.3f s from /accept to the "
        "checked file (%.1f MB/s), %.0f%% of nc\n",
        kSize >> 20, kRuns, ncSecs, mb / ncSecs, chatSecs, mb / chatSecs, 100.0 * ncSecs / chatSecs);
    const std::string& screen = c.bob->Screen();
    const size_t at = screen.rfind("Receiving: ");
    if (at != std::string::npos) std::printf("receiver's last lines: %s\n", screen.substr(at).c_str());
}

}  // namespace
}  // namespace kavro::test

namespace kavro::test {
namespace {

// The user directory and transports from the chat: a profile change that
// the other user sees and finds, another user's details, the password
// changed without echo (a wrong current password first), and the
// transports the server offers.
TEST(ChatDirectory, ProfileSearchPasswordAndTransports) {
    TServer s;
    TBob bob(s.srv.Port());
    ASSERT_TRUE(RunUntil([&] { return bob.ready; }));
    std::vector<std::pair<uint16_t, TKavroUser>> details;
    std::vector<TSearchReply> found;
    bob.e.OnDetailsRcvd = [&](uint32_t, uint16_t C, const TKavroUser& U) { details.emplace_back(C, U); };
    bob.e.OnSearchReply = [&](uint16_t, const TSearchReply& R, uint32_t, uint32_t) { found.push_back(R); };
    TKavroUser bobs;
    bobs.Account = u"bob";
    bobs.NickName = u"Bobby";
    bob.e.UpdateDetails(bobs, 1, 0);

    TPtyProcess chat(kTool, WithPassword({s.Target("alice")}), {"CHAT_TEST_PW=alice-pw-1", "NO_COLOR=1"});
    ASSERT_TRUE(chat.WaitFor("Ready."));
    chat.Type("/set city Berlin");
    ASSERT_TRUE(chat.WaitFor("Your details were updated."));
    chat.Type("/set birthday 1990-02-30");
    ASSERT_TRUE(chat.WaitFor("birthday takes a date as YYYY-MM-DD"));
    chat.Type("/profile");
    ASSERT_TRUE(chat.WaitFor("Details of alice:"));
    ASSERT_TRUE(chat.WaitFor("  city: Berlin"));
    bob.e.RequestDetails(u"alice", 0, 0);
    TSearchRequest byCity;
    byCity.City = u"berl";
    bob.e.SearchRequest(byCity, 0);
    ASSERT_TRUE(RunUntil([&] { return !details.empty() && !found.empty(); }));
    EXPECT_EQ(details[0].second.City, u"Berlin");
    EXPECT_EQ(found[0].AccountName, u"alice");

    chat.Type("/whois bob");
    ASSERT_TRUE(chat.WaitFor("  nick: Bobby"));
    chat.Type("/search nick=bob online");
    ASSERT_TRUE(chat.WaitFor("  bob (Bobby) - online"));
    ASSERT_TRUE(chat.WaitFor("Found 1 user."));

    chat.Type("/passwd");
    ASSERT_TRUE(chat.WaitFor("Current password: "));
    chat.Type("not-it");
    ASSERT_TRUE(chat.WaitFor("New password: "));
    chat.Type("fresh-pw-3");
    ASSERT_TRUE(chat.WaitFor("New password again: "));
    chat.Type("fresh-pw-3");
    ASSERT_TRUE(chat.WaitFor("Your password was not changed"));
    chat.Type("/passwd");
    ASSERT_TRUE(chat.WaitFor("Current password: "));
    chat.Type("alice-pw-1");
    ASSERT_TRUE(chat.WaitFor("New password: "));
    chat.Type("fresh-pw-3");
    ASSERT_TRUE(chat.WaitFor("New password again: "));
    chat.Type("fresh-pw-3");
    ASSERT_TRUE(chat.WaitFor("Your password was changed."));
    EXPECT_EQ(chat.Screen().find("fresh-pw-3"), std::string::npos) << "a password was echoed";
    EXPECT_EQ(chat.Screen().find("not-it"), std::string::npos) << "a password was echoed";

    chat.Type("/transports");
    ASSERT_TRUE(chat.WaitFor("  Echo network (echo)"));
    ASSERT_TRUE(chat.WaitFor("Your transport accounts: 0."));
    chat.Type("/quit");
    EXPECT_EQ(chat.WaitExit(), 0);

    TPtyProcess again(kTool, WithPassword({s.Target("alice")}), {"CHAT_TEST_PW=fresh-pw-3"});
    ASSERT_TRUE(again.WaitFor("Ready."));
    again.Type("/quit");
    EXPECT_EQ(again.WaitExit(), 0);
}

}  // namespace
}  // namespace kavro::test
