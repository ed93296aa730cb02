#pragma once
// A listening TCP socket on 127.0.0.1 (a free port of the system's choice) whose connections a test accepts itself,
// to hold the server's end of a test client's connection.

namespace kro::test {

class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // The port it listens on; 0 when the socket could not be made.
    int Port() const { return FPort; }
    // The next connection's descriptor (the caller's to close); -1 on failure.
    int Accept();

private:
    int FSocket = -1;
    int FPort = 0;
};

} // namespace kro::test
