#pragma once
// What the agent benchmarks start from: a server whose event spoolers are drained only by the benchmark, its
// listener on a free loopback port, and switch agents that registered over it.

#include "server/U_AppOptions.h"
#include "server/U_EventSpooler2.h"
#include "server/U_KROServer.h"
#include "server/U_TcpListener.h"

#include "common/CU_AppHome.h"
#include "common/U_ExceptionLog.h"
#include "testing/FakeSwitchAgent.h"

#include <QDir>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kro::bench {

struct AgentListenerRig {
    // Connections slots and registered agents, event spoolers of Capacity slots; Events are the server's (the
    // drains run only when the benchmark calls them). Ok tells whether the listener and every agent started.
    // SendBuffer: the agents' send buffer (0: the system's own).
    AgentListenerRig(const QString& Home, int Connections, int Capacity, TKRO_ServerEvents Events = {},
                     int SendBuffer = 0) {
        AppHome::Set(Home);
        SetExceptionLogFolder(QDir(Home).filePath(QStringLiteral("Log")));
        Options = std::make_unique<TApp_Options>(Block, QDir(Home).filePath(QStringLiteral("KRO_Server")), Home);
        TKRO_ServerParts parts;
        parts.Options = Options.get();
        parts.MakeEventSpooler = [this, Connections, Capacity](const QString& Name, int, TOnThreadTimerEvent Drain) {
            TEventSpoolerSupport support;
            support.DeviceIDOf = [this, Connections](const TDeviceDataRec* Data) {
                const TDeviceDataRec* first = FirstData.load();
                return first != nullptr ? DeviceIDOfBlock(first, Connections)(Data) : 0;
            };
            // The first drain by the timer is an hour away: the benchmark drains.
            auto spooler = TEventSpooler::CreateNew(Name, TThreadPriority::tpNormal, std::move(Drain), true, 3600,
                                                    Capacity, support);
            if (Name == QStringLiteral("EventSpooler")) {
                Spooler = spooler.get();
            }
            return spooler;
        };
        Server = std::make_unique<TKRO_Server>(Connections, 0, 300000, false, std::move(Events), std::move(parts));
        FirstData.store(Server->GetDeviceDataPtr(1001));
        TListenerParts listener;
        listener.Intake.Server = Server.get();
        listener.Intake.Options = Options.get();
        listener.MaxConnections = Connections;
        Listener = std::make_unique<TKRO_Listener>(std::move(listener));
        Ok = Listener->Start(0, QStringLiteral("127.0.0.1"));
        for (int n = 0; Ok && n < Connections; ++n) {
            auto agent = std::make_unique<test::FakeSwitchAgent>(test::TestMac(static_cast<std::uint32_t>(n + 1)));
            agent->SetSendBuffer(SendBuffer);
            Ok = agent->Connect(Listener->Port()) && agent->Register(QStringLiteral("bench")) && agent->Echo();
            Agents.push_back(std::move(agent));
        }
    }
    ~AgentListenerRig() {
        Agents.clear();
        Listener->Stop();
    }
    AgentListenerRig(const AgentListenerRig&) = delete;
    AgentListenerRig& operator=(const AgentListenerRig&) = delete;

    // Events in the EventSpooler.
    int Count() { return Spooler->GetCount(); }
    // Agent n sends Frames[n]; true once the EventSpooler holds Expected events, false after a minute.
    bool SendAndWait(const std::vector<QByteArray>& Frames, int Expected) {
        for (std::size_t n = 0; n < Agents.size() && n < Frames.size(); ++n) {
            Agents[n]->SendRaw(Frames[n]);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Count() < Expected) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // Not a busy loop: the count is read under the spooler's lock, which the producers need.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    TAppConfigData Block{};
    std::unique_ptr<TApp_Options> Options;
    std::atomic<const TDeviceDataRec*> FirstData{nullptr};
    TEventSpooler* Spooler = nullptr;
    std::unique_ptr<TKRO_Server> Server;
    std::unique_ptr<TKRO_Listener> Listener;
    std::vector<std::unique_ptr<test::FakeSwitchAgent>> Agents;
    bool Ok = false;
};

} // namespace kro::bench
