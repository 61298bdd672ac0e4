// The parts of `kavro chat` that need no network: the command line, the
// typed commands, text made safe for a terminal, the trust file, and the
// sentences for failures.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <iterator>
#include <optional>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/net/proxy/proxy_handshake.h"
#include "core/net/u_sock_kavro.h"
#include "core/sys/base64.h"
#include "core/sys/net_error.h"
#include "tools/kavro/chat/chat_commands.h"
#include "tools/kavro/chat/chat_errors.h"
#include "tools/kavro/chat/chat_options.h"
#include "tools/kavro/chat/chat_secrets.h"
#include "tools/kavro/chat/chat_text.h"
#include "tools/kavro/chat/trust_store.h"
#include "tools/kavro/colour.h"

namespace kavro::tools::chat {
namespace {

// Takes a braced list of views over string literals, which live for the whole program, so each
// case can write its arguments inline and any view the parse keeps stays valid.
TChatParse Parse(std::vector<std::string_view> Args) { return ParseChatOptions(Args); }

// Each block has its own scope, so every case can name its result p; the ASSERT inside a block
// ends the whole test on a refused parse, so the field checks never read a failed result.
TEST(ChatOptions, AcceptedCommandLines) {
    {
        const TChatParse p = Parse({"alice@chat.example.test"});
        ASSERT_TRUE(p.Ok) << p.Error;
        EXPECT_EQ(p.Options.Account, "alice");
        EXPECT_EQ(p.Options.Server, "chat.example.test");
        EXPECT_EQ(p.Options.Port, "");  // SRV, then the default port
    }
    {
        // The account is everything before the last "@"; IPv6 in brackets.
        const TChatParse p = Parse({"--tls", "--ca-file=ca.pem", "--trust-file", "t", "--status", "10",
                                    "--password-file", "pw", "a@b@[::1]:7024"});
        ASSERT_TRUE(p.Ok) << p.Error;
        // The split at the last "@" of "a@b@[::1]:7024" leaves the account "a@b" with its own "@".
        // The host part "[::1]:7024" loses its brackets, giving Server "::1" and Port "7024".
        EXPECT_EQ(p.Options.Account, "a@b");
        EXPECT_EQ(p.Options.Server, "::1");
        EXPECT_EQ(p.Options.Port, "7024");
        EXPECT_TRUE(p.Options.Tls);
        EXPECT_EQ(p.Options.CaFile, "ca.pem");
        EXPECT_EQ(p.Options.TrustFile, "t");
        // The value of "--status" comes from the next argument: "10" becomes 10, the top of the "0
        // to 10" range the refusal cases name.
        EXPECT_EQ(p.Options.Status, 10u);
        EXPECT_EQ(p.Options.PasswordFile, "pw");
    }
    {
        // The scheme "SOCKS5" in capitals still gives PROXY_SOCKS5, the user "bob" is taken from
        // before the "@", and the trailing "/" is accepted. The passwords are only named by
        // environment variable, never given.
        const TChatParse p = Parse({"--proxy", "SOCKS5://bob@[::1]:1080/", "--proxy-password-env", "PX",
                                    "--password-env", "PW", "alice@10.0.0.1:1"});
        ASSERT_TRUE(p.Ok) << p.Error;
        EXPECT_EQ(p.Options.Proxy.Type, PROXY_SOCKS5);
        EXPECT_EQ(p.Options.Proxy.Host, "::1");
        EXPECT_EQ(p.Options.Proxy.Port, 1080);
        EXPECT_EQ(p.Options.Proxy.User, "bob");
        EXPECT_EQ(p.Options.ProxyPasswordEnv, "PX");
        EXPECT_EQ(p.Options.PasswordEnv, "PW");
    }
    // These kinds go through ParseProxyUrl directly rather than the whole command line. "socks4a"
    // is tried with a user, and "socks5" with the highest port, 65535.
    struct {
        const char* url;
        uint8_t type;
    } kinds[] = {{"http://h:1", PROXY_HTTP},
                 {"socks4://h:1", PROXY_SOCKS4},
                 {"socks4a://u@h:1", PROXY_SOCKS4A},
                 {"socks5://h:65535", PROXY_SOCKS5}};
    for (const auto& k : kinds) {
        TProxySetting p;
        std::string error;
        EXPECT_TRUE(ParseProxyUrl(k.url, p, error)) << k.url << ": " << error;
        EXPECT_EQ(p.Type, k.type) << k.url;
    }
    // Only Help is checked; "--help" alone names no account, so Ok is not asserted here.
    EXPECT_TRUE(Parse({"--help"}).Options.Help);
}

// Each refusal is matched by a fragment of its message, not the whole text. The wording around the
// fragment can change without breaking the case.
TEST(ChatOptions, RefusedCommandLinesSayWhy) {
    struct {
        std::vector<std::string_view> args;
        const char* error;
    } cases[] = {
        {{}, "ACCOUNT@SERVER"},
        {{"chat.example.test"}, "ACCOUNT@SERVER"},
        {{"@host"}, "ACCOUNT@SERVER"},
        {{"alice@"}, "the host is missing"},
        {{"alice@host:0"}, "1 to 65535"},
        {{"alice@host:65536"}, "1 to 65535"},
        {{"alice@host:7x"}, "1 to 65535"},
        {{"alice@::1"}, "IPv6 address in brackets"},
        {{"alice@[::1"}, "missing ']'"},
        {{"al ice@host"}, "blanks or control characters"},
        {{"al\x1b"
          "ice@host"},
         "blanks or control characters"},
        {{"a@h", "b@h"}, "one ACCOUNT@SERVER"},
        {{"--password", "secret", "a@h"}, "never takes a password on the command line"},
        {{"-p", "secret", "a@h"}, "never takes a password on the command line"},
        {{"--proxy", "http://u:secret@h:8080", "a@h"}, "do not put the proxy password on the command line"},
        {{"--proxy", "ftp://h:21", "a@h"}, "unknown kind 'ftp'"},
        {{"--proxy", "h:1080", "a@h"}, "needs a URL"},
        {{"--proxy", "socks5://h", "a@h"}, "the port is missing"},
        {{"--proxy", "socks5://@h:1", "a@h"}, "user name is empty"},
        {{"--proxy-password-env", "X", "a@h"}, "needs a proxy with a user name"},
        {{"--proxy", "socks4://u@h:1", "--proxy-password-env", "X", "a@h"}, "no password"},
        {{"--password-file", "f", "--password-env", "E", "a@h"}, "exclude each other"},
        {{"--insecure", "a@h"}, "only apply with --tls"},
        {{"--ca-file", "c", "a@h"}, "only apply with --tls"},
        {{"--tls", "--insecure", "--trust-file", "t", "a@h"}, "excludes --ca-file and --trust-file"},
        {{"--status", "11", "a@h"}, "0 to 10"},
        {{"--status", "-1", "a@h"}, "0 to 10"},
        {{"--status", "busy", "a@h"}, "status name"},
        {{"--password-file"}, "needs a file name"},
        {{"--password-file=", "a@h"}, "needs a file name"},
        {{"--tls=yes", "a@h"}, "takes no value"},
        {{"--bogus", "a@h"}, "unknown option --bogus"},
    };
    for (const auto& c : cases) {
        const TChatParse p = Parse(c.args);
        EXPECT_FALSE(p.Ok) << c.error;
        EXPECT_NE(p.Error.find(c.error), std::string::npos) << "got: " << p.Error;
        // A refusal never repeats a secret it was given.
        EXPECT_EQ(p.Error.find("secret"), std::string::npos) << p.Error;
    }
}

// Each row gives the expected Kind, Args and Text. "//" turns the line into a Say with one slash
// removed. /msg keeps the inner and trailing blanks of its text, while /set trims "New York".
// Status names map to their numbers, so "away" gives "1" and "Do-Not-Disturb" gives "4". Quoted
// arguments may hold blanks and backslash-escaped quotes.
TEST(ChatCommands, LinesBecomeCommands) {
    struct {
        const char* line;
        TCmdKind kind;
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {"", TCmdKind::Empty, {}, ""},
        {"   \r", TCmdKind::Empty, {}, ""},
        {"hello there", TCmdKind::Say, {}, "hello there"},
        {"//msg is not a command", TCmdKind::Say, {}, "/msg is not a command"},
        {"/msg bob  hi  there ", TCmdKind::Msg, {"bob"}, "hi  there "},
        {"/msg \"bob smith\" hi", TCmdKind::Msg, {"bob smith"}, "hi"},
        {"/status 3", TCmdKind::Status, {"3"}, ""},
        {"/status 10 out for lunch", TCmdKind::Status, {"10"}, "out for lunch"},
        {"/status away", TCmdKind::Status, {"1"}, ""},
        {"/status Do-Not-Disturb in a meeting", TCmdKind::Status, {"4"}, "in a meeting"},
        {"/auth bob please add me", TCmdKind::Auth, {"bob"}, "please add me"},
        {"/revoke bob", TCmdKind::Revoke, {"bob"}, ""},
        {"/grant", TCmdKind::Grant, {}, ""},
        {"/deny bob", TCmdKind::Deny, {"bob"}, ""},
        {"/add bob \"Bob B\" \"My \\\"Friends\\\"\"", TCmdKind::Add, {"bob", "Bob B", "My \"Friends\""}, ""},
        {"/del bob", TCmdKind::Del, {"bob"}, ""},
        {"/group Old friends", TCmdKind::Group, {}, "Old friends"},
        {"/group \"Work\"", TCmdKind::Group, {}, "Work"},
        {"/list", TCmdKind::List, {}, ""},
        {"/whois bob", TCmdKind::Whois, {"bob"}, ""},
        {"/profile", TCmdKind::Profile, {}, ""},
        {"/set city  New York ", TCmdKind::Set, {"city"}, "New York"},
        {"/set about", TCmdKind::Set, {"about"}, ""},
        {"/search bob", TCmdKind::Search, {"bob"}, ""},
        {"/search \"city=New York\" online", TCmdKind::Search, {"city=New York", "online"}, ""},
        {"/passwd", TCmdKind::Passwd, {}, ""},
        {"/transports", TCmdKind::Transports, {}, ""},
        {"/help", TCmdKind::Help, {}, ""},
        {"/quit", TCmdKind::Quit, {}, ""},
        {"/msg bob", TCmdKind::Invalid, {}, ""},
        {"/status 11 x", TCmdKind::Invalid, {}, ""},
        {"/status x", TCmdKind::Invalid, {}, ""},
        {"/status do not disturb", TCmdKind::Invalid, {}, ""},
        {"/add", TCmdKind::Invalid, {}, ""},
        {"/add a b c d", TCmdKind::Invalid, {}, ""},
        {"/add \"bob", TCmdKind::Invalid, {}, ""},
        {"/del", TCmdKind::Invalid, {}, ""},
        {"/group", TCmdKind::Invalid, {}, ""},
        {"/list all", TCmdKind::Invalid, {}, ""},
        {"/whois", TCmdKind::Invalid, {}, ""},
        {"/set", TCmdKind::Invalid, {}, ""},
        {"/search", TCmdKind::Invalid, {}, ""},
        {"/passwd now", TCmdKind::Invalid, {}, ""},
        {"/frobnicate", TCmdKind::Invalid, {}, ""},
        {"/avatar set \"my pic.png\"", TCmdKind::Avatar, {"set", "my pic.png"}, ""},
        {"/avatar get bob", TCmdKind::Avatar, {"get", "bob"}, ""},
        {"/avatar clear", TCmdKind::Avatar, {"clear"}, ""},
        {"/avatar", TCmdKind::Invalid, {}, ""},
        {"/send bob a.bin \"b c.txt\"", TCmdKind::Send, {"bob", "a.bin", "b c.txt"}, ""},
        {"/send bob", TCmdKind::Invalid, {}, ""},
        {"/accept", TCmdKind::Accept, {}, ""},
        {"/accept /tmp/in", TCmdKind::Accept, {"/tmp/in"}, ""},
        {"/decline", TCmdKind::Decline, {}, ""},
        {"/cancel now", TCmdKind::Invalid, {}, ""},
    };
    for (const auto& c : cases) {
        const TChatCommand cmd = ParseCommand(c.line);
        EXPECT_EQ(cmd.Kind, c.kind) << c.line;
        // For an Invalid line only a non-empty Error is required; its Args and Text are never
        // compared, so the empty values in those rows are not checked.
        if (c.kind == TCmdKind::Invalid) {
            EXPECT_FALSE(cmd.Error.empty()) << c.line;
            continue;
        }
        EXPECT_EQ(cmd.Args, c.args) << c.line;
        EXPECT_EQ(cmd.Text, c.text) << c.line;
    }
}

// Status values have names for the screen and for typing; the library
// gives them no meaning, so values without a name stay numbers.
TEST(ChatText, StatusNames) {
    // The array index is the status value, so the eleven names cover 0 to 10.
    const char* const names[] = {"online",         "away",          "not available", "occupied",
                                 "do not disturb", "free for chat", "invisible",     "out to lunch",
                                 "on the phone",   "at work",       "at home"};
    for (uint32_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(StatusName(i), names[i]);
        std::string typed = names[i];
        // The typed form turns each blank into "-" and uppercases letters, so "do not disturb"
        // becomes "DO-NOT-DISTURB" and must parse back to 4. Parsing ignores case and reads "-" as
        // a blank; the decimal number parses too.
        for (char& c : typed) c = c == ' ' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(ParseStatus(typed), i) << typed;
        EXPECT_EQ(ParseStatus(std::to_string(i)), i);
    }
    // A value without a name prints as "status N". 0x80000000 prints as 2147483648, so the value
    // is shown unsigned.
    EXPECT_EQ(StatusName(11), "status 11");
    EXPECT_EQ(StatusName(0x80000000u), "status 2147483648");
    // Refused: the empty text, 11 (out of range), a sign, trailing junk as in "010x", blanks
    // instead of hyphens, a prefix such as "awa", a trailing blank, and a name followed by a
    // digit.
    for (const char* bad : {"", "11", "-1", "010x", "do not disturb", "awa", "away ", "online2"})
        EXPECT_EQ(ParseStatus(bad), std::nullopt) << bad;
    // 0xFFFF reads as "offline" and drops its text. For value 1 the text follows the name in
    // quotes, with the escape shown as "^[". An empty text adds nothing after "online".
    EXPECT_EQ(FormatStatus(0xFFFF, u"gone"), "offline");
    EXPECT_EQ(FormatStatus(1, u"back at \x1b[1m3"), "away \"back at ^[[1m3\"");
    EXPECT_EQ(FormatStatus(0, u""), "online");
}

// Colour only on a terminal, never with NO_COLOR set (to anything but the
// empty text), never on a "dumb" terminal.
TEST(ChatText, ColourOnlyOnATerminalWithoutNoColor) {
    // The slave end of a pseudo-terminal stands for a terminal and the write end of a pipe for a
    // non-terminal, so ColourWanted is tried on both kinds of descriptor.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // NO_COLOR and TERM are saved before the cases change them. nullopt records "unset", so the
    // restore below unsets the variable rather than setting it empty.
    auto saved = [](const char* Name) -> std::optional<std::string> {
        const char* v = std::getenv(Name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const std::optional<std::string> noColour = saved("NO_COLOR"), term = saved("TERM");
    // In the rows, an empty NO_COLOR acts as unset, while any other value, "0" included, turns
    // colour off. An unset TERM on a terminal still gives colour.
    struct {
        const char* noColour;  // null: unset
        const char* term;
        bool onTerminal;
        bool colour;
    } cases[] = {
        {nullptr, "xterm", true, true}, {nullptr, "xterm", false, false}, {"1", "xterm", true, false},
        {"", "xterm", true, true},      {"0", "xterm", true, false},      {nullptr, "dumb", true, false},
        {nullptr, nullptr, true, true},
    };
    for (const auto& c : cases) {
        if (c.noColour)
            setenv("NO_COLOR", c.noColour, 1);
        else
            unsetenv("NO_COLOR");
        if (c.term)
            setenv("TERM", c.term, 1);
        else
            unsetenv("TERM");
        // The row's environment is set first, then one descriptor is chosen by onTerminal, so each
        // row tests exactly one combination.
        EXPECT_EQ(ColourWanted(c.onTerminal ? slave : pipeFds[1]), c.colour)
            << "NO_COLOR=" << (c.noColour ? c.noColour : "(unset)") << " TERM=" << (c.term ? c.term : "(unset)")
            << (c.onTerminal ? " terminal" : " pipe");
    }
    // Restoring the saved values keeps later tests in the same process from seeing this test's
    // environment.
    if (noColour)
        setenv("NO_COLOR", noColour->c_str(), 1);
    else
        unsetenv("NO_COLOR");
    if (term)
        setenv("TERM", term->c_str(), 1);
    else
        unsetenv("TERM");
    close(master);
    close(slave);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(ChatText, ControlCharactersBecomeVisible) {
    struct {
        std::u16string in;
        const char* out;
    } cases[] = {
        {u"plain text, ümlaut", "plain text, \xc3\xbcmlaut"},
        {u"\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},
        {u"a\tb\nc\rd\x7f", "a^Ib^Jc^Md^?"},
        {u"\x9b"
         u"2J",
         "<U+009B>2J"},  // the one-character CSI
        {u"\x202e"
         u"gnp.exe",
         "<U+202E>gnp.exe"},  // right-to-left override
        {u"\x2066x\x2069", "<U+2066>x<U+2069>"},
        {u"\xd800", "\xef\xbf\xbd"},  // unpaired surrogate
    };
    // C0 controls and DEL become caret notation: ESC is "^[", tab "^I", DEL "^?". The
    // one-character CSI and the bidirectional controls become "<U+XXXX>". U+00FC comes out as
    // UTF-8 C3 BC, and an unpaired surrogate becomes U+FFFD, whose UTF-8 is EF BF BD.
    for (const auto& c : cases) EXPECT_EQ(SafeText(c.in), c.out);
    // SafeUtf8 starts from bytes: the invalid byte 0xFF becomes U+FFFD and the trailing ESC is
    // shown as "^[".
    EXPECT_EQ(SafeUtf8("\xff"
                       "ok\x1b"),
              "\xef\xbf\xbdok^[");

    // "\r\n" ends a line like "\n", without leaving the "\r". An empty input still gives one empty
    // line.
    EXPECT_EQ(SafeLines("one\r\ntwo\n\x1b"), (std::vector<std::string>{"one", "two", "^["}));
    EXPECT_EQ(SafeLines(""), (std::vector<std::string>{""}));
    std::string many;
    for (int i = 0; i < 10; ++i) many += "x\n";
    // Ten "x\n" make eleven lines, counting the empty one after the last newline. With a limit of
    // 3, three are shown and the summary counts the other 8.
    EXPECT_EQ(SafeLines(many, 3), (std::vector<std::string>{"x", "x", "x", "... (8 more lines)"}));

    // A plain word stays bare. A word with a blank is wrapped in quotes, and an inner quote is
    // escaped with a backslash.
    EXPECT_EQ(QuoteArg("bob"), "bob");
    EXPECT_EQ(QuoteArg("Bob B"), "\"Bob B\"");
    EXPECT_EQ(QuoteArg("a\"b"), "\"a\\\"b\"");
    // A value quoted by QuoteArg, ending in a backslash, parses back unchanged as the first /add
    // argument, so the two functions agree on escaping.
    EXPECT_EQ(ParseCommand("/add " + QuoteArg("x \"y\\") + " n").Args[0], "x \"y\\");
}

// Each test gets a fresh directory from mkdtemp; path_ names one file inside it, which the tests
// create and TearDown removes.
class TTrustFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir_), nullptr);
        path_ = std::string(dir_) + "/trusted";
    }
    void TearDown() override {
        // Only that one file is unlinked before rmdir. rmdir fails on a directory that is not
        // empty, so any other file a test leaves behind keeps the directory.
        unlink(path_.c_str());
        rmdir(dir_);
    }
    // The server name is followed by 40 copies of Digit and Base64-encoded. The 40 characters read
    // as the hex of a SHA-1: 20 bytes shown as 40 digits with 19 colons give the 59-character
    // fingerprint checked below.
    static std::string Key(const std::string& Server, char Digit) {
        return sys::Base64Encode(Server + std::string(40, Digit));
    }
    void Write(const std::string& Text) { std::ofstream(path_, std::ios::binary) << Text; }

    // mkdtemp rewrites the trailing "XXXXXX" in place, so the template is a writable array. Its 23
    // characters plus the terminating zero fit in 32.
    char dir_[32] = "/tmp/kavro-trust-XXXXXX";
    std::string path_;
};

TEST_F(TTrustFile, RemembersKeysAcrossSessions) {
    TTrustStore store(path_);
    std::set<std::string> keys;
    std::string error;
    // A missing file is not an error: Load succeeds with an empty set.
    ASSERT_TRUE(store.Load(keys, error)) << error;  // no file yet: empty
    EXPECT_TRUE(keys.empty());

    ASSERT_TRUE(store.Add(Key("chat.example.test", 'A'), error)) << error;
    // A second Add of the same key still succeeds; the set comparison and the line count below
    // show it is stored once.
    ASSERT_TRUE(store.Add(Key("chat.example.test", 'A'), error)) << error;  // once is enough
    // A separate store object adds a key, and the first object's Load then sees both keys, so what
    // is kept lives in the file rather than in the object.
    ASSERT_TRUE(TTrustStore(path_).Add(Key("127.0.0.1", '0'), error)) << error;
    ASSERT_TRUE(store.Load(keys, error));
    EXPECT_EQ(keys, (std::set<std::string>{Key("chat.example.test", 'A'), Key("127.0.0.1", '0')}));

    // Written for its owner only, with a comment a person can read.
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path_);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("# chat.example.test SHA-1 AA:AA:"), std::string::npos) << text;
    // With two keys stored, the count of four newlines would change if the repeated Add had
    // written the first key again.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);

    const TTrustKeyInfo info = SplitTrustKey(Key("h", 'F'));
    ASSERT_TRUE(info.Ok);
    EXPECT_EQ(info.Server, "h");
    EXPECT_EQ(info.Fingerprint.size(), 59u);
    // Base64 of "short" is too short to hold a server and a fingerprint. 'g' is not a hex digit.
    // "not a key" is refused by Add as well.
    EXPECT_FALSE(SplitTrustKey(sys::Base64Encode("short")).Ok);
    EXPECT_FALSE(SplitTrustKey(sys::Base64Encode("h" + std::string(40, 'g'))).Ok);
    EXPECT_FALSE(store.Add("not a key", error));
}

// The file mixes a comment, a blank line, a key with surrounding blanks and a "\r\n" ending, junk,
// and valid Base64 of a single character. Only the trimmed good key is trusted.
TEST_F(TTrustFile, ForeignLinesAreKeptButNeverTrusted) {
    const std::string good = Key("h", '1');
    Write("# my notes\n\n  " + good + "  \r\nnot-a-key!\n" + sys::Base64Encode("x") + "\n");
    std::set<std::string> keys;
    std::string error;
    ASSERT_TRUE(TTrustStore(path_).Load(keys, error)) << error;
    EXPECT_EQ(keys, std::set<std::string>{good});
    // Adding rewrites the file, and the foreign lines must survive word for word, as the two finds
    // show.
    ASSERT_TRUE(TTrustStore(path_).Add(Key("h", '2'), error)) << error;
    std::ifstream in(path_);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("# my notes\n"), std::string::npos);
    EXPECT_NE(text.find("not-a-key!\n"), std::string::npos);

    // A huge file is not read.
    Write(std::string(kMaxTrustFileSize + 1, 'A'));
    // The set is emptied first, so the failed Load can be shown to add nothing.
    keys.clear();
    EXPECT_FALSE(TTrustStore(path_).Load(keys, error));
    EXPECT_NE(error.find("larger than 1 MiB"), std::string::npos);
    // Add refuses as well when the existing file is over the limit.
    EXPECT_FALSE(TTrustStore(path_).Add(Key("h", '3'), error));
    EXPECT_TRUE(keys.empty());
}

TEST_F(TTrustFile, PasswordFileGivesItsFirstLine) {
    std::string pw, error, warning;
    // The password is the first line without its "\r\n"; the second line is ignored.
    Write("s3cret pass\r\nsecond line\n");
    // The file gets its mode from chmod after Write. At 0600 there is no warning; at 0644 the read
    // still succeeds but warns.
    chmod(path_.c_str(), 0600);
    ASSERT_TRUE(ReadPasswordFile(path_, pw, error, warning)) << error;
    EXPECT_EQ(pw, "s3cret pass");
    EXPECT_TRUE(warning.empty());

    chmod(path_.c_str(), 0644);
    ASSERT_TRUE(ReadPasswordFile(path_, pw, error, warning));
    EXPECT_NE(warning.find("may be read by other users"), std::string::npos);

    // The refused contents are an empty first line, an empty file, and a file one byte over
    // kMaxPasswordFile.
    for (const std::string& bad : {std::string("\nlater"), std::string(), std::string(kMaxPasswordFile + 1, 'x')}) {
        Write(bad);
        // The error is cleared before each case, so each case must produce its own message.
        error.clear();
        EXPECT_FALSE(ReadPasswordFile(path_, pw, error, warning));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find("later"), std::string::npos);  // no file content in the message
    }
    // A missing file fails with its own message, distinct from a file that is empty or too large.
    EXPECT_FALSE(ReadPasswordFile(path_ + ".missing", pw, error, warning));
    EXPECT_NE(error.find("cannot read the password file"), std::string::npos);
}

// Each row copies base and sets the login code, server text, socket error, login state and proxy.
// The sentence only has to contain the expected fragment.
TEST(ChatErrors, FailuresReadAsSentences) {
    TFailureFacts base;
    base.Server = "chat.example.test:7023";
    struct {
        uint32_t code;
        std::u16string text;
        int32_t sock;  // -1: no socket error
        bool loggedIn;
        const char* proxy;
        const char* expected;
    } cases[] = {
        {1, u"Unknown account", -1, false, "",
         "wrong account name or password (code 1). The server says: Unknown account"},
        {2, u"hello", -1, false, "", "refused this client's protocol version"},
        {3, u"hello", -1, false, "", "The server is full"},
        {9, u"\x1b[2Jgo away", -1, false, "", "Login refused by the server (code 9). The server says: ^[[2Jgo away"},
        {0, u"", -1, true, "", "Connection lost: the server closed the connection."},
        {0, u"", -1, false, "", "closed the connection before the login finished"},
        {0, u"Connection refused (#10061)", sys::NET_ECONNREFUSED, false, "",
         "Nothing accepts connections at the server chat.example.test:7023"},
        {0, u"Connection refused (#10061)", sys::NET_ECONNREFUSED, false, "SOCKS5 proxy p:1",
         "Nothing accepts connections at the SOCKS5 proxy p:1"},
        {0, u"x", net::PROXY_ERR_AUTH_FAILED, false, "HTTP proxy p:1",
         "The HTTP proxy p:1 refused the user name or password."},
        {0, u"x", net::PROXY_ERR_CONN_REFUSED, false, "SOCKS5 proxy p:1",
         "reached the server chat.example.test:7023, but the server refused"},
        {0, u"The server's certificate is not trusted; refused", SOCK_ERR_CERT_REFUSED, false, "",
         "The server's certificate was refused"},
        {0, u"Connection reset (#10054)", sys::NET_ECONNRESET, true, "", "Connection lost: the connection was reset."},
        {0, u"Host not found (#11001)", sys::NET_HOST_NOT_FOUND, false, "", "host name could not be resolved"},
    };
    for (const auto& c : cases) {
        TFailureFacts f = base;
        f.Code = c.code;
        f.Text = c.text;
        // A negative sock marks a row without a socket error; otherwise the code is passed on as
        // given.
        f.HaveSockError = c.sock >= 0;
        f.SockCode = c.sock;
        f.WasLoggedIn = c.loggedIn;
        // An empty Proxy means a direct connection. With a proxy set, the same refused connection
        // names "the SOCKS5 proxy p:1" instead of the server.
        f.Proxy = c.proxy;
        const std::string s = DescribeFailure(f);
        EXPECT_NE(s.find(c.expected), std::string::npos) << "got: " << s;
        // No raw ESC may reach the sentence, even from the server's text; the code 9 row expects
        // it as "^[".
        EXPECT_EQ(s.find('\x1b'), std::string::npos);
    }
    // A known bye reason gets a sentence. An unknown one, such as 77, still shows its number.
    EXPECT_NE(DescribeBye(1).find("logged in somewhere else"), std::string::npos);
    EXPECT_NE(DescribeBye(77).find("(reason 77)"), std::string::npos);
    EXPECT_NE(DescribeClResult(5).find("no such account"), std::string::npos);
    // This one is compared exactly rather than by fragment.
    EXPECT_EQ(DescribeVerifyResult(18), "the certificate is self-signed");
}

}  // namespace
}  // namespace kavro::tools::chat
