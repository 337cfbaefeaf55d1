#pragma once
// A loopback TCP peer for socket tests, built on the plain system calls so that it does not
// depend on the code under test.
//
//   rook::test::TLoopbackListener listener;            // 127.0.0.1, a free port
//   ... connect a handler to listener.Port() ...
//   rook::test::TLoopbackConnection peer = listener.Accept();   // waits at most 5 s
//   peer.Send("+OK\r\n");  peer.ReceiveSome();  peer.Close();
//   peer.Play({{"abc\r"}, {50}, {"\n"}, TPeerStep::Close()});  // on a thread; Join() waits
//
// TakenPort() keeps a port bound without listening, so a connect to it is refused.
// FillBacklog() makes further connects to the listener hang (for connect time-outs).
#include <string>
#include <thread>
#include <vector>

namespace rook::test {

struct TPeerStep {
    std::string bytes;  // sent when not empty
    int pauseMs = 0;    // then a pause
    bool close = false;
    TPeerStep(std::string b) : bytes(std::move(b)) {}
    TPeerStep(const char* b) : bytes(b) {}
    TPeerStep(int pause) : pauseMs(pause) {}
    static TPeerStep Close() {
        TPeerStep step(0);
        step.close = true;
        return step;
    }
};

class TLoopbackConnection {
public:
    explicit TLoopbackConnection(int fd = -1) : fd_(fd) {}
    TLoopbackConnection(TLoopbackConnection&& other) noexcept;
    TLoopbackConnection& operator=(TLoopbackConnection&& other) noexcept;
    ~TLoopbackConnection();

    int Fd() const { return fd_; }
    void Send(const std::string& bytes);
    // Waits at most timeoutMs for data; returns what one receive brings ("" at close/time-out).
    std::string ReceiveSome(int timeoutMs = 5000);
    // Receives until exactly count bytes arrived, the peer closed or 5 s passed.
    std::string ReceiveExactly(std::size_t count);
    void Close();
    // Runs the steps on a thread.
    void Play(std::vector<TPeerStep> steps);
    void Join();

private:
    int fd_;
    std::thread player_;
};

class TLoopbackListener {
public:
    // ipv6: listen on ::1; backlog as given to listen().
    explicit TLoopbackListener(bool ipv6 = false, int backlog = 16);
    ~TLoopbackListener();
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    int Port() const { return port_; }
    // Waits at most timeoutMs for a connection; raises std::runtime_error on time-out.
    TLoopbackConnection Accept(int timeoutMs = 5000);
    // Connects idle clients until one stays pending; false when the system never stops
    // accepting (the caller should skip its test then).
    bool FillBacklog();

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// A port of 127.0.0.1 that is bound but not listening while the object lives.
class TakenPort {
public:
    TakenPort();
    ~TakenPort();
    int Port() const { return port_; }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Whether an IPv6 socket can be bound to ::1 here.
bool LoopbackIPv6Available();

}  // namespace rook::test
