/*
 * Connects an input and an output descriptor to a chat session through the event loop. StartInput
 * registers a read watch, or, when AddReadWatch returns 0, posts chunked reads instead. ReadChunk
 * appends raw bytes to buf_, TakeLine cuts complete lines out of it, and DeliverLines hands them
 * to the session until the input ends; Ended then reports InputEnded once. AskTrust and AskSecret
 * read synchronously while asking_ is set, which makes the watch callback and DeliverLines stand
 * aside. Each posted callback checks a TLifeWatch, so none runs after the terminal is destroyed.
 */
#include "tools/kavro/chat/chat_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "tools/kavro/chat/chat_secrets.h"
#include "tools/kavro/colour.h"

namespace kavro::tools::chat {

TChatTerminal::TChatTerminal(int InFd, int OutFd)
    : in_(InFd), out_(OutFd), colour_(ColourWanted(OutFd)), loop_(sys::TEventLoop::Current()) {}

TChatTerminal::~TChatTerminal() {
    // Ending the lifetime first makes every pending posted callback see its watch as ended and do
    // nothing.
    life_.End();
    StopInput();
}

void TChatTerminal::StartInput(TChatSession& Session) {
    session_ = &Session;
    watch_ = loop_.AddReadWatch(in_, [this] {
        if (asking_) return;  // the trust question reads for itself
        // ReadChunk returns false only at end of input; the lines already buffered are still
        // delivered before Ended is reported.
        const bool more = ReadChunk();
        DeliverLines();
        if (!more) Ended();
    });
    if (watch_ == 0) {
        // A regular file is always readable: read it in posted chunks so
        // that the loop still serves the connection in between.
        const sys::TLifeWatch watch = life_.Watch();
        loop_.Post([this, watch] {
            if (!watch.Ended()) PumpFile();
        });
    }
}

void TChatTerminal::StopInput() {
    if (watch_) loop_.RemoveReadWatch(watch_);
    watch_ = 0;
    session_ = nullptr;
}

void TChatTerminal::PumpFile() {
    // StopInput clears session_, which ends the chain of posted reads here.
    if (!session_) return;
    const bool more = ReadChunk();
    DeliverLines();
    if (!more) {
        Ended();
        return;
    }
    // Each chunk is re-posted rather than looped over, so a large file is read one 4096-byte chunk
    // per loop turn.
    const sys::TLifeWatch watch = life_.Watch();
    loop_.Post([this, watch] {
        if (!watch.Ended()) PumpFile();
    });
}

bool TChatTerminal::ReadChunk() {
    // Once the end is seen, read is never called again, so the AskTrust wait loop stops on eof_.
    if (eof_) return false;
    char chunk[4096];
    ssize_t n;
    do {
        n = read(in_, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    // A non-blocking descriptor with nothing ready counts as more to come; any other error is
    // treated like a zero read, as the end.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
}

bool TChatTerminal::TakeLine(std::string& Line) {
    while (true) {
        const size_t nl = buf_.find('\n');
        if (nl == std::string::npos) {
            // Without a line break, an overlong buffer is discarded and skipping_ is set, so the
            // notice is printed once per long line. For example, 70000 bytes with no break print
            // the notice and are dropped, and the bytes up to the next break are dropped by the
            // check below.
            if (buf_.size() > kMaxLine) {
                if (!skipping_) Print("That line is longer than 64 KiB; it is dropped.");
                skipping_ = true;
                buf_.clear();
            }
            // At the end of the input, a trailing partial line is still delivered, unless it is
            // the tail of a dropped line.
            if (eof_ && !buf_.empty() && !skipping_) {  // a last line without its break
                Line = std::move(buf_);
                buf_.clear();
                return true;
            }
            return false;
        }
        // A line is skipped when it ends an overlong line or is itself longer than kMaxLine; its
        // break ends the skipping either way, and the loop goes on to the next line.
        const bool skip = skipping_ || nl > kMaxLine;
        if (nl > kMaxLine && !skipping_) Print("That line is longer than 64 KiB; it is dropped.");
        skipping_ = false;
        if (!skip) Line.assign(buf_, 0, nl);
        buf_.erase(0, nl + 1);
        if (!skip) return true;
    }
}

void TChatTerminal::DeliverLines() {
    const sys::TLifeWatch watch = life_.Watch();
    std::string line;
    // Delivery stops as soon as StopInput clears session_ or a question sets asking_, leaving the
    // rest of the lines in buf_.
    while (session_ && !asking_ && TakeLine(line)) {
        session_->HandleLine(line);
        // HandleLine may destroy the terminal, so no member is touched after that.
        if (watch.Ended()) return;
    }
}

void TChatTerminal::Ended() {
    if (watch_) loop_.RemoveReadWatch(watch_);
    watch_ = 0;
    // The watch is removed on every call, but InputEnded is reported at most once and only while a
    // session is attached.
    if (endedReported_ || !session_) return;
    endedReported_ = true;
    session_->InputEnded();
}

void TChatTerminal::Print(const std::string& Line, TLineKind Kind) {
    // Whole lines are coloured (SGR codes around the line): cyan notices,
    // bold messages, red problems.
    const char* sgr = nullptr;
    if (colour_) {
        switch (Kind) {
            case TLineKind::Plain: break;
            case TLineKind::Notice: sgr = "\x1b[36m"; break;
            case TLineKind::Incoming: sgr = "\x1b[1m"; break;
            case TLineKind::Problem: sgr = "\x1b[31m"; break;
        }
    }
    // For example, a Notice "hi" with colour on becomes ESC[36m hi ESC[0m followed by a newline;
    // with colour off, it is just "hi" and a newline.
    std::string data = sgr ? sgr + Line + "\x1b[0m\n" : Line + "\n";
    std::string_view rest = data;
    // Short writes are continued until the whole line is out.
    while (!rest.empty()) {
        const ssize_t n = write(out_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the output is gone; nothing sensible to do
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

TTrustAnswer TChatTerminal::AskTrust(const TTrustQuestion& Q) {
    Print("The certificate of " + Q.Server + " is not trusted:");
    for (const std::string& r : Q.Reasons) Print("  - " + r);
    Print("  SHA-1 fingerprint: " + Q.Fingerprint);
    Print("Compare the fingerprint with one you got from the server's operator another way.");
    const std::string prompt = Q.CanRemember ? "Connect anyway? (yes = this time, always = remember it, no) "
                                             : "Connect anyway? (yes = this time, no) ";
    // While asking_ is set, the read watch ignores the descriptor and DeliverLines delivers
    // nothing, so only this loop consumes input.
    asking_ = true;
    TTrustAnswer answer = TTrustAnswer::No;
    // After three unrecognised answers, the answer stays No.
    for (int tries = 0; tries < 3; ++tries) {
        Print(prompt);
        std::string line;
        // Waits for a whole line; what the user typed before the question
        // counts as well.
        while (!TakeLine(line)) {
            if (eof_) break;
            pollfd p{in_, POLLIN, 0};
            // This blocks the whole loop until input arrives (timeout -1). ReadChunk treats EAGAIN
            // as more to come, so the loop simply polls again.
            if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
            ReadChunk();
        }
        // End of input without an answer counts as No.
        if (line.empty() && eof_) break;
        // Only ASCII is lowered, and trailing blanks and CR are removed, so "YES \r" matches
        // "yes".
        for (char& c : line) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line == "yes" || line == "y") {
            answer = TTrustAnswer::Yes;
            break;
        }
        if (Q.CanRemember && (line == "always" || line == "a")) {
            answer = TTrustAnswer::Always;
            break;
        }
        if (line == "no" || line == "n") break;
        Print(Q.CanRemember ? "Please answer yes, always or no." : "Please answer yes or no.");
    }
    asking_ = false;
    // Lines typed after the answer, and the end of the input, are handled
    // from the loop once the socket's question is over.
    const sys::TLifeWatch watch = life_.Watch();
    // Deferred to the loop so that the session sees the answer before any further lines reach it.
    loop_.Post([this, watch] {
        if (watch.Ended()) return;
        DeliverLines();
        if (eof_) Ended();
    });
    return answer;
}

bool TChatTerminal::AskSecret(const std::string& Prompt, std::string& Out) {
    // This returns false without prompting when the input has ended or is not a terminal.
    if (eof_ || !isatty(in_)) return false;
    asking_ = true;
    std::string error;
    const bool ok = PromptHidden(in_, out_, Prompt, Out, error);
    asking_ = false;
    if (!ok) Print(error, TLineKind::Problem);
    // Lines typed meanwhile are handled from the loop once the command is over.
    const sys::TLifeWatch watch = life_.Watch();
    loop_.Post([this, watch] {
        if (watch.Ended()) return;
        DeliverLines();
        if (eof_) Ended();
    });
    return ok;
}

void TChatTerminal::Finish(int ExitCode) {
    // The exit code is read through ExitCode once the loop has returned from Quit.
    exitCode_ = ExitCode;
    loop_.Quit();
}

}  // namespace kavro::tools::chat
