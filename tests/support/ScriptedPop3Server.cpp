/*
 * Serves one POP3 client on a background thread, from scripted steps or built-in replies. The
 * constructor sorts the steps and is already listening when it starts the thread, so a client can
 * connect as soon as it returns. The thread sends the greeting, then reads a line, records it,
 * picks a step and answers, until an action or the client ends the conversation. mutex_ guards the
 * messages, deletion marks, used steps, recorded lines and finished flag. The destructor sets
 * stop_, which the polling loops test, and joins the thread.
 */
#include "support/ScriptedPop3Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace rook::test {

namespace {

// Bounds one wait in the polling loops, and so how long they go before testing stop_ again.
constexpr int PollMilliseconds = 50;
// A client line longer than this is recorded cut off; the rest is dropped.
constexpr std::size_t MaxClientLine = 1 << 20;

// For a line without a blank, find returns npos and substr keeps the whole line.
std::string VerbOf(const std::string& line) { return line.substr(0, line.find(' ')); }

bool SameVerb(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Doubles a dot at the start of a line, so "\r\n.A line" becomes "\r\n..A line". Without this a
// message line of a single dot would end the multi-line reply early.
std::string DotStuffed(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

std::string WithLineEnd(const std::string& reply) {
    // An empty reply stays empty, so that a step can close or stall without sending anything.
    if (reply.empty() || reply.back() == '\n') return reply;
    return reply + "\r\n";
}

}  // namespace

TScriptedPop3Server::TScriptedPop3Server(std::vector<TScriptStep> steps)
    : greeting_{"", DefaultGreeting} {
    for (auto& step : steps) {
        // If several steps have an empty verb, the last one becomes the greeting.
        if (step.Verb.empty())
            greeting_ = std::move(step);
        else
            steps_.push_back(std::move(step));
    }
    // used_ runs parallel to steps_, index by index, so it is sized once the greeting has been
    // taken out.
    used_.assign(steps_.size(), false);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("scripted server: socket failed");
    // sin_port stays 0, so the kernel picks a free port and getsockname writes it back into
    // address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    messages_[1] = DefaultMessage(1);
    messages_[2] = DefaultMessage(2);
    // Started last, since Run uses the members set above; until here no lock is needed.
    thread_ = std::thread([this] { Run(); });
}

TScriptedPop3Server::~TScriptedPop3Server() {
    stop_ = true;
    // The thread polls listener_, so it must have ended before the descriptor is closed.
    thread_.join();
    ::close(listener_);
}

// Neither text ends with CR LF; the reply code adds it before counting or stuffing. Every number
// other than 1 gives the second text.
const std::string& TScriptedPop3Server::DefaultMessage(int number) {
    static const std::string first =
        "From: Alice <alice@example.org>\r\nSubject: First message\r\n\r\n"
        "Body one.\r\n.A line that begins with a dot.";
    static const std::string second =
        "From: Bob <bob@example.org>\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n\r\nBody two.";
    return number == 1 ? first : second;
}

void TScriptedPop3Server::SetMessage(int number, std::string text) {
    std::lock_guard lock(mutex_);
    messages_[number] = std::move(text);
}

std::string TScriptedPop3Server::DefaultReply(const std::string& line) {
    // Held for the helpers too. MessageReply and ListingReply must not lock again, because
    // std::mutex is not recursive.
    std::lock_guard lock(mutex_);
    const std::string verb = VerbOf(line);
    // The closing dot has no line end here; Answer appends it through WithLineEnd.
    if (SameVerb(verb, "CAPA")) return "+OK Capability list follows\r\nTOP\r\nUSER\r\nUIDL\r\n.";
    if (SameVerb(verb, "USER") || SameVerb(verb, "NOOP")) return "+OK";
    if (SameVerb(verb, "PASS") || SameVerb(verb, "APOP")) return "+OK maildrop locked and ready";
    // A fixed text that does not follow SetMessage or DELE.
    if (SameVerb(verb, "STAT")) return "+OK 2 320";
    if (SameVerb(verb, "STLS")) return "+OK Begin TLS negotiation";
    if (SameVerb(verb, "QUIT")) return "+OK bye";
    if (SameVerb(verb, "AUTH")) return "-ERR unsupported mechanism";
    if (SameVerb(verb, "RSET")) {
        deleted_.clear();
        return "+OK";
    }
    const auto blank = line.find(' ');
    if (blank != std::string::npos) {
        // Passes on the name from this list rather than the client's spelling: "retr 2" arrives as
        // "RETR" and "2", which lets MessageReply compare with ==.
        for (const char* withArgument : {"RETR", "TOP", "LIST", "UIDL", "DELE"})
            if (SameVerb(verb, withArgument))
                return MessageReply(withArgument, line.substr(blank + 1));
    }
    if (SameVerb(verb, "LIST") || SameVerb(verb, "UIDL")) return ListingReply(verb);
    return "-ERR unknown command";
}

std::string TScriptedPop3Server::MessageReply(const std::string& verb,
                                              const std::string& argument) {
    // atoi stops at the blank, so the argument "1 5" of a TOP gives 1. Text that is no number
    // gives 0, which is refused unless a message was set under 0.
    const int number = std::atoi(argument.c_str());
    const auto it = messages_.find(number);
    if (it == messages_.end() || deleted_[number]) return "-ERR no such message";
    const std::string text = WithLineEnd(it->second);
    const std::string n = std::to_string(number);
    if (verb == "DELE") {
        deleted_[number] = true;
        return "+OK message " + n + " deleted";
    }
    // The size is counted before dot-stuffing, as the client will see the message once it has
    // removed the extra dots.
    if (verb == "LIST") return "+OK " + n + " " + std::to_string(text.size());
    if (verb == "UIDL") return "+OK " + n + " uid-" + n;
    if (verb == "TOP") {
        // The header block and as many body lines as the second argument asks for.
        const auto end = text.find("\r\n\r\n");
        // The + 4 keeps the blank line that ends the header. For "TOP 1 1" on the default message,
        // top starts as the header block and the loop then extends it past "Body one.\r\n". A text
        // without a blank line is returned whole.
        std::string top = end == std::string::npos ? text : text.substr(0, end + 4);
        const auto space = argument.find(' ');
        int lines = space == std::string::npos ? 0 : std::atoi(argument.c_str() + space + 1);
        for (std::size_t at = top.size(); lines > 0 && at < text.size(); --lines) {
            const auto lineEnd = text.find("\r\n", at);
            at = lineEnd == std::string::npos ? text.size() : lineEnd + 2;
            top = text.substr(0, at);
        }
        return "+OK top of message follows\r\n" + DotStuffed(top) + ".";
    }
    // The final dot is added after stuffing, so it is not doubled and ends the reply.
    return "+OK message follows\r\n" + DotStuffed(text) + ".";
}

std::string TScriptedPop3Server::ListingReply(const std::string& verb) {
    std::string reply = "+OK listing follows\r\n";
    for (const auto& [number, text] : messages_) {
        if (deleted_[number]) continue;
        const std::string n = std::to_string(number);
        // Sizes go through WithLineEnd as in MessageReply, so the listing and a LIST of one
        // message agree.
        reply += n +
                 (SameVerb(verb, "LIST") ? " " + std::to_string(WithLineEnd(text).size())
                                         : " uid-" + n) +
                 "\r\n";
    }
    return reply + ".";
}

TScriptStep TScriptedPop3Server::StepFor(const std::string& line) {
    const std::string verb = VerbOf(line);
    {
        // The lock ends with this block, because DefaultReply below takes the same mutex and would
        // otherwise deadlock.
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            if (!used_[i] && SameVerb(steps_[i].Verb, verb)) {
                used_[i] = true;
                return steps_[i];
            }
        }
    }
    // Closing belongs to the default answer only; a scripted QUIT step follows its own action.
    const bool quit = SameVerb(verb, "QUIT");
    return {verb, DefaultReply(line), quit ? TScriptAction::Close : TScriptAction::Reply};
}

bool TScriptedPop3Server::SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (stop_) return false;
        // MSG_DONTWAIT keeps a client that does not read from holding the thread inside send. When
        // the socket is full, the loop polls for a while and tests stop_ again.
        const ssize_t n =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, PollMilliseconds);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool TScriptedPop3Server::ReadLine(int fd, std::string& pending, std::string& line) {
    for (;;) {
        // Bytes left from an earlier read are searched first. If "USER a\r\nPASS b\r\n" came in
        // one read, this call returns "USER a" and the next one "PASS b" without touching the
        // socket.
        const auto end = pending.find('\n');
        if (end != std::string::npos || pending.size() >= MaxClientLine) {
            // npos is the largest size_t, so without a line end min picks MaxClientLine.
            line = pending.substr(0, std::min(end, MaxClientLine));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, end == std::string::npos ? pending.size() : end + 1);
            return true;
        }
        if (stop_) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, PollMilliseconds);
        if (ready < 0 && errno != EINTR) return false;
        // A time-out or an interrupted poll goes round again, past the test of stop_.
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // An unfinished line left in pending at the close is not returned, so it is not recorded.
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

// Sends what the step says; false when the conversation is over.
bool TScriptedPop3Server::Answer(int fd, const TScriptStep& step, std::string& pending) {
    const std::string bytes = WithLineEnd(step.Reply);
    switch (step.Action) {
        case TScriptAction::Reply:
            return SendAll(fd, bytes);
        case TScriptAction::Close:
            // The result does not matter: false makes Serve return, and Run then closes the
            // connection.
            SendAll(fd, bytes);
            return false;
        case TScriptAction::Stall:
            SendAll(fd, bytes);
            RecordUntilClosed(fd, pending);
            return false;
        case TScriptAction::NotTLS: {
            SendAll(fd, bytes);
            pollfd p{fd, POLLIN, 0};
            for (int waited = 0; waited < 5000 && !stop_ && ::poll(&p, 1, PollMilliseconds) == 0;
                 waited += PollMilliseconds) {
            }
            // The handshake bytes are taken off the wire unrecorded: they are not lines.
            char hello[4096];
            if (::recv(fd, hello, sizeof hello, 0) <= 0) return false;
            SendAll(fd, "+OK this is not TLS\r\n");
            RecordUntilClosed(fd, pending);
            return false;
        }
        case TScriptAction::Trickle:
            // Uses step.Reply instead of bytes, because an added CR LF would finish a line that
            // the trickled bytes are meant to continue.
            if (SendAll(fd, step.Reply)) Trickle(fd, step.Trickle, pending);
            return false;
        case TScriptAction::Drip:
            for (char c : bytes) {
                if (!SendAll(fd, std::string(1, c))) return false;
                // Together with TCP_NODELAY, set in Run, the pause lets the bytes leave one by one
                // instead of being gathered.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return true;
        case TScriptAction::Garbage:
            return SendAll(fd, bytes + std::string("\x00\xff\xfe\x01 \x7f garbage\x80\r\n", 18));
        case TScriptAction::LongLine:
            return SendAll(fd, bytes + std::string(LongLineLength, 'A') + "\r\n");
    }
    return false;
}

// Sends bytes one at a time, over and over, recording what the client sends meanwhile, until
// the client closes or the server stops.
void TScriptedPop3Server::Trickle(int fd, const std::string& bytes, std::string& pending) {
    // The index wraps round, so "ab" is sent as a, b, a, b. Empty bytes skip the loop, which also
    // avoids a modulo by zero, and the conversation ends.
    for (std::size_t i = 0; !bytes.empty(); i = (i + 1) % bytes.size()) {
        pollfd p{fd, POLLIN, 0};
        // This poll both sets the pace and notices the client; when client data arrives, the wait
        // is cut short and the next byte goes out sooner.
        if (::poll(&p, 1, TrickleMilliseconds) > 0) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, end + 1);
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        if (!SendAll(fd, bytes.substr(i, 1))) return;
    }
}

void TScriptedPop3Server::RecordUntilClosed(int fd, std::string& pending) {
    std::string line;
    // Takes the lines already waiting in pending first, and answers none of them.
    while (ReadLine(fd, pending, line)) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
}

void TScriptedPop3Server::Serve(int fd) {
    std::string pending, line;
    // The greeting runs through Answer like any other step, so its action can end the conversation
    // before a line is read.
    if (!Answer(fd, greeting_, pending)) return;
    while (ReadLine(fd, pending, line)) {
        {
            // Recorded before the answer goes out, so a client that has seen the reply will find
            // its command in LinesSoFar.
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        if (!Answer(fd, StepFor(line), pending)) return;
    }
}

void TScriptedPop3Server::Run() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, PollMilliseconds) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connected_ = true;
        // Without this, small writes could be held back and merged, which would defeat the replies
        // sent byte by byte.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Serve(fd);
        ::close(fd);
        break;
    }
    // Setting the flag under the mutex keeps Transcript from missing the notification between its
    // test and its wait. The flag is also set when the server stops without having had a client.
    std::lock_guard lock(mutex_);
    finished_ = true;
    done_.notify_all();
}

std::vector<std::string> TScriptedPop3Server::Transcript(int waitMilliseconds) {
    std::unique_lock lock(mutex_);
    // The predicate covers a server that has already finished as well as spurious wake-ups. On
    // time-out, for instance when no client ever connects, the lines recorded so far are returned.
    done_.wait_for(lock, std::chrono::milliseconds(waitMilliseconds), [this] { return finished_; });
    return lines_;
}

std::vector<std::string> TScriptedPop3Server::LinesSoFar() {
    std::lock_guard lock(mutex_);
    return lines_;
}

}  // namespace rook::test
