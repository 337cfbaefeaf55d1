#pragma once
// A POP3 server on 127.0.0.1 that plays a script, for fault tests of the client.
//
// The server accepts one connection on an ephemeral port, sends the greeting and answers every
// client line with a canned reply. A script step overrides the reply for the next client line that
// starts with its verb (steps of the same verb are used in order, each once); every other line gets
// the default reply of its verb (see DefaultReply). Each step may carry an action that breaks the
// conversation: close, stall, drip the reply byte by byte, follow it with garbage or an
// over-long line. Every client line is recorded so a test can assert the whole transcript.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rook::test {

enum class TScriptAction {
    Reply,     // send the reply in one segment, go on
    Close,     // send the reply (if any), then close the connection
    Stall,     // send the reply (if any), then send nothing more; keep recording client lines
    Drip,      // send the reply one byte per segment, go on
    Garbage,   // send the reply, then a line of binary junk (NUL, 0xFF, ...), go on
    LongLine,  // send the reply, then one line of LongLineLength bytes, go on
    NotTLS,    // send the reply, answer the client's next bytes (its TLS handshake) with a
               // line of plain text, then stall like Stall
    Trickle,   // send the reply exactly as written (no CR LF added), then the step's Trickle
               // bytes one every TrickleMilliseconds, over and over, until the client goes
};

struct TScriptStep {
    std::string Verb;   // the command this step answers ("USER", "RETR", ...); case-insensitive
    std::string Reply;  // lines separated by CR LF; CR LF is appended unless empty or there
    TScriptAction Action = TScriptAction::Reply;
    // What TScriptAction::Trickle repeats: a line's next byte, blank lines, whole lines.
    std::string Trickle = {};
};

class TScriptedPop3Server {
public:
    static constexpr const char* DefaultGreeting =
        "+OK scripted server ready <1896.697170952@dbc.mtview.ca.us>";
    static constexpr int LongLineLength = 100000;
    static constexpr int TrickleMilliseconds = 50;

    // A step with an empty Verb answers the connect instead of DefaultGreeting.
    explicit TScriptedPop3Server(std::vector<TScriptStep> steps = {});
    ~TScriptedPop3Server();
    TScriptedPop3Server(const TScriptedPop3Server&) = delete;
    TScriptedPop3Server& operator=(const TScriptedPop3Server&) = delete;

    int Port() const { return port_; }
    const char* Host() const { return "127.0.0.1"; }

    // The message RETR <number> returns (dot-stuffed on the wire); messages 1 and 2 exist by
    // default, every other number is refused. TOP <number> 0 returns its header block, LIST
    // its size, UIDL its id "uid-<number>"; DELE marks it until RSET.
    void SetMessage(int number, std::string text);
    static const std::string& DefaultMessage(int number);

    // Waits until the client has closed the connection or the server closed it, 5 s at most,
    // and returns every line the client sent, without line ends.
    std::vector<std::string> Transcript(int waitMilliseconds = 5000);
    // Lines received so far, without waiting.
    std::vector<std::string> LinesSoFar();
    // Whether a client connected at all.
    bool Connected() const { return connected_; }

    // The reply sent to a line of that verb when no step overrides it (DELE and RSET change
    // what later replies say).
    std::string DefaultReply(const std::string& line);

private:
    void Run();
    void Serve(int fd);
    // pending holds client bytes read but not yet taken as lines (pipelined commands).
    bool Answer(int fd, const TScriptStep& step, std::string& pending);
    void RecordUntilClosed(int fd, std::string& pending);
    void Trickle(int fd, const std::string& bytes, std::string& pending);
    bool SendAll(int fd, const std::string& bytes);
    bool ReadLine(int fd, std::string& pending, std::string& line);
    TScriptStep StepFor(const std::string& line);
    // The default reply of a command on one message; the caller holds mutex_.
    std::string MessageReply(const std::string& verb, const std::string& argument);
    std::string ListingReply(const std::string& verb);

    std::vector<TScriptStep> steps_;
    std::vector<bool> used_;
    TScriptStep greeting_;
    std::map<int, std::string> messages_;
    std::map<int, bool> deleted_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::vector<std::string> lines_;
    std::thread thread_;
};

}  // namespace rook::test
