#pragma once
// A logged-in console in the test's own process against the real KRO_Server: the server gets two operators and a
// small site (groups placed differently in the three group trees, SNMP devices of other makers of several kinds,
// an inactive one, a chassis switch) written into its database before it starts, and switch agents in several
// states (running, running with a fan alarm, registered and then gone). Once the server has stored them, Run
// starts the console's program block with hooks: the operator logs in through the real dialog library and the
// test body runs with the main window shown; the window is closed after the body.
//
//     ConsoleSession session("sqlite");
//     QVERIFY2(session.Ok(), qPrintable(session.Error()));
//     session.Run([&](QWidget* Main, console::TKROStart& Start) { ... });

#include "console/start/U_KROStart.h"

#include "common/DeviceRecords.h"
#include "common/U_MgmtPacket.h"
#include "dialogs/tests/DialogDriver.h"
#include "testing/ServerProcess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>

#include <array>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractItemModel;

namespace kro::test {

class TTestConsole;
class PgConsoleAccount;

// A console home: KRO.INI naming the management port (and the database, when DatabaseIni gives it), an instance
// block of the test's own (unlinked at the end), per-user settings in a folder of their own, and the pauses of
// the program block recorded instead of slept.
struct ConsoleHome {
    ConsoleHome(const QString& Folder, int Port, const QByteArray& DatabaseIni);
    ~ConsoleHome();
    ConsoleHome(const ConsoleHome&) = delete;
    ConsoleHome& operator=(const ConsoleHome&) = delete;

    QString Home;
    int Port = 0;
    QTemporaryDir UserFolder;
    console::TKROStartSetup Setup;
    QList<int> Waits;
};

// Steps of the login dialog: the operator picked by his ID, the password typed, Login clicked.
std::vector<DialogDriver::Step> LoginSteps(const QString& ID, const QString& Password);

// A row of the seeded site (a group when Type is 0).
struct SeededObject {
    int ID = 0;
    QString Name;
    int Type = 0; // 0 group, 1 own switch, 2 Router ... 8 Other
    int PIDLogical = 0;
    int PIDNetClass = 0;
    int PIDDepartment = 0;
    bool Active = true;
    QString Model; // MODELNAME
    QString IP;
};

// The switch agents the session connects, by name.
struct SessionAgent {
    std::uint32_t N = 0; // the MAC's number (TestMac)
    QString Name;
    enum class State { Running, FanAlarm, Gone } Final = State::Running;
    QString Model = QStringLiteral("KQ106");
    // The ten agent bytes of the registration (agent state, firmware version ...).
    std::array<std::uint8_t, 10> AgentBytes{};
    // The loopback address the agent connects from, which the server takes for the switch's; empty: 127.0.0.1.
    QString Address{};
};

struct ConsoleSessionOptions {
    // Who logs in; the other of the two seeded operators ("oper", administrator, and "viewer") is left for
    // ServerDeviceStates.
    QString OperatorID = QStringLiteral("oper");
    bool SeedSite = true;
    bool ConnectAgents = true;
    // Runs on the server's home before the server starts (its settings, say).
    std::function<void(ServerProcess& Server)> BeforeStart;
    // Devices written after the seeded site, for the test's own models and addresses.
    std::vector<SeededObject> ExtraSeeded;
    // The read community of the seeded own switches (the extra ones too), stored sealed with the site key as the
    // server stores it, and the switches marked as answering SNMP, as the server stores a switch that registers;
    // none of it when empty; also the root's communities, which the switch agents that register take. With
    // [SNMP] AgentPort it points them at a test's SNMP agents.
    QString SeededCommunity;
    // Switch agents connected beside the session's own (running at the end), for the test's models and versions.
    std::vector<SessionAgent> ExtraAgents;
};

class ConsoleSession {
public:
    // Generous bounds for a loaded machine; a passing wait ends as soon as its condition holds.
    static constexpr int kWaitMs = 60000;

    static constexpr std::uint32_t kOperKey = 1;
    static constexpr std::uint32_t kViewerKey = 2;
    static const QString kOperPassword;
    static const QString kViewerPassword;

    // The site written before the server starts: groups first, then devices.
    static const std::vector<SeededObject>& SeededSite();
    static const SeededObject& Seeded(const QString& Name);
    static const std::vector<SessionAgent>& SessionAgents();

    // Engine: "sqlite" or "postgres". Starts the server, connects the agents and waits until the server has
    // stored them; Ok() tells whether all of it worked.
    explicit ConsoleSession(const std::string& Engine, ConsoleSessionOptions Options = {});
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    bool Ok() const { return FError.isEmpty(); }
    const QString& Error() const { return FError; }
    const std::string& Engine() const { return FEngine; }

    ServerProcess& Server() { return *FServer; }
    // The account the console logs in to the database with on PostgreSQL; null on SQLite.
    const PgConsoleAccount* ConsoleAccount() const { return FConsoleAccount.get(); }
    // The agents still connected, by name ("gone-sw" is not among them).
    FakeSwitchAgent* Agent(const QString& Name) const;
    // The device identifier the server gave an agent's switch; 0 when unknown.
    int AgentDeviceID(const QString& Name) const;

    // The program block's set-up (home, options, hooks); a test may change it before Run.
    console::TKROStartSetup& Setup();
    // The pauses the block asked for (the logout's 300 ms among them).
    const QList<int>& Waits() const;

    // Runs the program block: the login dialog answered for the session's operator, then Body with the main
    // window shown; after Body the window is closed (unless Body closed it) and the block ends. Returns how it
    // ended, Closed when all went well. Body's failed checks (QVERIFY) only leave Body.
    using TBody = std::function<void(QWidget* MainWindow, console::TKROStart& Start)>;
    console::TKROStartEnd Run(const TBody& Body);
    // The reply of the last Run's login.
    const QString& LoginReply() const { return FLoginReply; }

    // The rows of a Qt Test data function: a column "engine" (QString) with one row per test engine.
    static void EngineRows();

    // Processes events until Condition holds (true) or TimeoutMs passed (false); Condition is checked first.
    static bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = kWaitMs);

    // A child of Root by object name and class; null when there is none.
    template <class T> static T* Find(QWidget* Root, const QString& Name) {
        if (Root == nullptr) {
            return nullptr;
        }
        if (Root->objectName() == Name) {
            if (auto* self = qobject_cast<T*>(Root)) {
                return self;
            }
        }
        return Root->findChild<T*>(Name);
    }
    // The display texts of every row of a tree's model (depth first), as "parent/child" paths.
    static QStringList TreePaths(const QAbstractItemModel& Model);

    // A column of the server's Device row; invalid when the row or the column is not there.
    QVariant DeviceColumn(int DeviceID, const QString& Column) const;
    // The device-state records as another console reads them from the server (logged in as the operator the
    // session's console does not use), by device identifier; none when the server did not answer.
    std::optional<std::map<int, TDeviceStateRec>> ServerDeviceStates() const;
    // A device-data request (1124 port states, 1126 PoE table ...) as that other console asks it, answered with
    // Code + 10; none when the server did not answer.
    std::optional<TMgmtPacket> ServerDeviceData(std::int32_t Code, int DeviceID) const;

private:
    bool Fail(const QString& Text);
    bool Seed();
    bool ConnectAgents();
    int StoredAgents() const;
    // The session's agents and the extra ones.
    std::vector<SessionAgent> AllAgents() const;
    // Logs TheConsole in as the operator the session's console does not use; the key it used goes to Key.
    bool OtherLogin(TTestConsole& TheConsole, std::uint32_t& Key, QString& ID) const;
    // Logs that operator out and waits for the answer, so that the next poll's login never reaches the server before
    // this logout (it would take the operator over from this session, and be answered so).
    static void OtherLogout(TTestConsole& TheConsole, std::uint32_t Key, const QString& ID);

    // The [Database] and [Security] of the console's KRO.INI: on PostgreSQL the consoles' account.
    QByteArray ConsoleDatabaseIni();

    std::string FEngine;
    ConsoleSessionOptions FOptions;
    // Declared before the server, whose database it holds rights in: it is dropped after that database.
    std::unique_ptr<PgConsoleAccount> FConsoleAccount;
    std::unique_ptr<ServerProcess> FServer;
    std::map<QString, std::unique_ptr<FakeSwitchAgent>> FAgents;
    std::map<QString, int> FAgentIDs;
    std::unique_ptr<ConsoleHome> FHome;
    QString FLoginReply;
    QString FError;
};

} // namespace kro::test
