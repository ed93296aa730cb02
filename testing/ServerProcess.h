#pragma once
// The real KRO_Server program as a peer of tests: started headless in a temporary home on 127.0.0.1 with its
// management port on a free port, its shared blocks under a name of its own (so that they never meet another
// run's), on SQLite or on a scratch database of the PostgreSQL fixture. Operators are written into the server's
// own tables, in the form the server reads them, before it starts; switch agents are test::FakeSwitchAgent
// connections to its management port.

#include "common/CU_ServerKey.h"
#include "common/db/KroDatabase.h"
#include "testing/ChildProcess.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kro::test {

struct ServerOperator {
    std::uint32_t Key = 1; // UserIDX; 0 is the built-in first operator "Admin"
    QString UserID;
    QString Password;
    std::int32_t PowerLevel = 1; // 1: administrator
    QString UserName;            // the UserID when empty
    int PasswordAgeDays = 0;     // days since the password was changed; its term is 30 days
    bool ProductCost = false;    // the password hashed at the product's cost, as a server stores it
};

class ServerProcess {
public:
    // Bounds for a loaded machine; a passing start takes a fraction of them.
    static constexpr int kStartMs = 180000;
    static constexpr int kStopMs = 120000;
    static constexpr int kPauseMs = 30000; // how long Pause waits for every thread to stop

    // Engine: "sqlite" or "postgres" (a scratch database on the fixture server named by KRO_TEST_PG_*).
    explicit ServerProcess(const std::string& Engine = "sqlite");
    // The server in the home folder Home (made when missing; the test removes it), for a test of the home's path
    // itself.
    ServerProcess(const std::string& Engine, const QString& Home);
    // A server still running gets SIGTERM, and is killed when it has not ended within a short while.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // False (with Error) when the engine cannot be had or a step failed.
    bool Ok() const { return FError.isEmpty(); }
    const QString& Error() const { return FError; }

    QString Home() const { return FHomePath; }
    QString FilePath(const QString& Relative) const;
    int MgmtPort() const { return FPort; }
    const std::string& Engine() const { return FEngine; }
    // The database the server uses, as a client on this host reaches it.
    const TDbSettings& Database() const { return FDbSettings; }
    // The [Database] and [Security] lines that give a program on this host the server's database and site key.
    QByteArray ClientIni() const;
    QString SiteKeyFile() const;
    // The server's own key (made when missing), with which the fixture signs the operators it writes.
    QString ServerKeyFile() const;
    std::optional<TServerKey> ServerKey();

    // The program started: the built KRO_Server unless another file is set (a copy or link of it in another
    // folder, as an installation lays the programs out). Only before Start.
    void SetProgram(const QString& Path) { FProgram = Path; }
    static QString BuiltProgram();
    // Makes the server's tables (as the server makes them, with its seed rows) before it starts, so that a test
    // can add the rows it needs through Database().
    bool PrepareTables() { return PrepareDatabase(); }

    // Lines added to KRO_SVC.INI (written at the first AddOperator or Start).
    void AddIni(const QByteArray& Lines);
    // A value of KRO_SVC.INI written into its section, which may be one of the fixture's own ([Port], [Alert],
    // [Database], [Security]) that added lines cannot reach: a second section of a name is not read.
    void SetIni(const QString& Section, const QString& Key, const QString& Value);
    // PostgreSQL: the consoles' account the server gives the consoles' rights to ([Database] ConsoleRole). Only
    // before Start.
    void SetConsoleRole(const QString& Role);
    // The device slots of a test server ([Init] MaxDeviceCount, unless the added lines set it): fewer than the
    // product's 300, since every slot's records and observer add to each start, and a test needs few devices.
    // The slot count is also the management port's connection limit.
    static constexpr int kSlots = 64;
    // The product's defaults instead of the test server's: no [Init] MaxDeviceCount (the server's own 300 slots),
    // and every operator's password, the seeded first operator's too, hashed at the product's cost. Only before
    // the first AddIni, AddOperator, PrepareTables or Start.
    void UseProductDefaults() { FProductDefaults = true; }
    // The suffix of the server's shared blocks' names: given in its environment (KRO_BLOCK_SUFFIX), as a server
    // that starts another gives it, unless SuffixInIni.
    const QString& BlockSuffix() const { return FBlockSuffix; }
    // The suffix in the home's KRO_SVC.INI ([Init] BlockSuffix) and none in the environment, as a second server of
    // a host is set up. Only before the first AddIni, AddOperator, PrepareTables or Start.
    void SuffixInIni() { FSuffixInIni = true; }
    // The account the server connects to PostgreSQL with in place of the fixture's (its password in the INI), such
    // as one that does not own the database. Only before the first AddIni, AddOperator, PrepareTables or Start.
    void SetDatabaseAccount(const QString& User, const QString& Password);
    // The home already holds its KRO_SVC.INI (a copy of another site's home): Start keeps its lines and gives it only
    // this server's port, and its blocks' suffix when SuffixInIni, as a site sets up a copy.
    void KeepHomeIni() { FKeepHomeIni = true; }
    // Moves the home of a stopped server as a site does ("mv HOME NEWHOME"); the next Start runs in NewHome on the
    // KRO_SVC.INI it holds. Only for a home the test gave (the test removes NewHome).
    bool MoveHome(const QString& NewHome);
    // Writes the operator into the server's tables (made first, as the server makes them, when missing), the
    // password hashed at the least cost (QuickPasswordHash). Only while the server is not running: it reads its
    // operators at the start.
    bool AddOperator(const ServerOperator& Operator);

    // Starts the program and waits until its management port accepts; false (with Error and the program's
    // output) when it ended or did not accept within TimeoutMs.
    bool Start(int TimeoutMs = kStartMs);
    // SIGTERM, then waits; true when it ended with exit code 0 within TimeoutMs.
    bool Stop(int TimeoutMs = kStopMs);
    // SIGKILL, as a crash ends it (nothing of its stop runs); true once it has ended within TimeoutMs. Start
    // starts it again in the same home.
    bool Kill(int TimeoutMs = kStopMs);
    bool Running();
    // How the server ended, for a test's failure message: still running, or its exit code (-1: a signal) and,
    // unless that is 0, its output: a sanitizer's report from its head, else the last lines.
    QString EndDescription();
    pid_t Pid() const { return FChild.Pid(); }
    // A hung server: SIGSTOP holds every thread of it (its sockets stay open and unanswered) until Resume; Pause
    // returns once all of them have stopped. Stop resumes it first.
    void Pause();
    void Resume();

    // A switch agent connected to the management port and registered under Name; null when either failed.
    std::unique_ptr<FakeSwitchAgent> ConnectAgent(std::uint32_t N, const QString& Name,
                                                  const QString& Model = QStringLiteral("KQ106"));

    // What the program wrote to standard output and error, and its daily logs: for failure messages.
    QString Output() const;
    QString DailyLog() const;
    // The server's day files only, which hold each entry once (written out whole once the server has stopped).
    QString DayFiles() const;
    // Every entry of the daily logs written so far, once: their journals hold each entry from the moment it is
    // written.
    QString Journal() const;

private:
    bool Fail(const QString& Text);
    bool WriteIni();
    QByteArray DatabaseIni() const;
    bool PrepareDatabase();

    std::string FEngine;
    QString FProgram;
    std::unique_ptr<QTemporaryDir> FHome; // none when the test gave the home
    QString FHomePath;
    std::unique_ptr<ScratchPgDatabase> FPg;
    int FPort = 0;
    QString FBlockSuffix;
    QByteArray FExtraIni;
    struct TIniValue {
        QString Section;
        QString Key;
        QString Value;
    };
    std::vector<TIniValue> FIniValues;
    QString FConsoleRole;
    bool FIniWritten = false;
    bool FTablesMade = false;
    bool FProductDefaults = false;
    bool FSuffixInIni = false;
    bool FKeepHomeIni = false;
    TDbSettings FDbSettings;
    ChildProcess FChild;
    QString FError;
};

} // namespace kro::test
