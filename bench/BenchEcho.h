#pragma once
// The bare network a management-port benchmark is set beside: a plain loopback echo server with one thread per
// connection (as the listener has), each reading a whole frame of a fixed size and writing it back, and as many
// connected clients.

#include "testing/FakeSwitchAgent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

namespace kro::bench {

struct EchoRig {
    EchoRig(int Connections, int FrameSize) {
        Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Ok = ::bind(Listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(Listen, 4096) == 0;
        socklen_t length = sizeof(address);
        ::getsockname(Listen, reinterpret_cast<sockaddr*>(&address), &length);
        for (int n = 0; Ok && n < Connections; ++n) {
            auto client = std::make_unique<test::FakeSwitchAgent>(test::TestMac(static_cast<std::uint32_t>(n + 1)));
            Ok = client->Connect(ntohs(address.sin_port));
            const int served = ::accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC);
            Ok = Ok && served >= 0;
            Clients.push_back(std::move(client));
            Threads.emplace_back([served, FrameSize] { Serve(served, FrameSize); });
        }
    }
    ~EchoRig() {
        Clients.clear(); // the server threads see the close and end
        for (auto& t : Threads) {
            t.join();
        }
        ::close(Listen);
    }
    EchoRig(const EchoRig&) = delete;
    EchoRig& operator=(const EchoRig&) = delete;

    // Client n sends Frames[n] (each FrameSize bytes); true once every frame has come back.
    bool RoundTrip(const std::vector<QByteArray>& Frames) {
        for (std::size_t n = 0; n < Clients.size() && n < Frames.size(); ++n) {
            Clients[n]->SendRaw(Frames[n]);
        }
        for (std::size_t n = 0; n < Clients.size() && n < Frames.size(); ++n) {
            if (Clients[n]->Read(static_cast<int>(Frames[n].size()), 30000).size() != Frames[n].size()) {
                return false;
            }
        }
        return true;
    }

    int Listen = -1;
    std::vector<std::unique_ptr<test::FakeSwitchAgent>> Clients;
    std::vector<std::thread> Threads;
    bool Ok = false;

private:
    static void Serve(int Served, int FrameSize) {
        std::vector<char> buffer(static_cast<std::size_t>(FrameSize));
        for (;;) {
            int done = 0;
            while (done < FrameSize) {
                const ssize_t got = ::recv(Served, buffer.data() + done, static_cast<size_t>(FrameSize - done), 0);
                if (got <= 0) {
                    ::close(Served);
                    return;
                }
                done += static_cast<int>(got);
            }
            if (::send(Served, buffer.data(), static_cast<size_t>(FrameSize), MSG_NOSIGNAL) != FrameSize) {
                ::close(Served);
                return;
            }
        }
    }
};

} // namespace kro::bench
