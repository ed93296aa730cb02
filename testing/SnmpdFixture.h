#pragma once
// A real SNMP agent for tests and benchmarks: Debian's snmpd started in the foreground on 127.0.0.1 and a free
// UDP port, with a configuration written here (v1/v2c communities, one SNMPv3 user per security level and
// protocol pair) and a pass_persist handler serving the maker's private subtrees 1.3.6.1.4.1.59046 and
// 1.3.6.1.4.1.5190 and the interface table 1.3.6.1.2.1.2.2 from a values file that the test writes.
// Everything lives in a temporary folder; the destructor stops snmpd.

#include "testing/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace kro::test {

// One object of the private subtrees: type as the pass_persist protocol names it (integer, gauge, counter,
// counter64, timeticks, ipaddress, objectid, string, octet); an octet value is hex bytes ("00 1a ff").
struct PassValue {
    QString Oid;
    QString Type;
    QString Value;
};

// An SNMPv3 user of the fixture; AuthProtocol and PrivProtocol use the selector codes of the profile record.
struct SnmpdUser {
    QByteArray Name;
    int AuthProtocol = 0; // 0 none, 1 MD5, 2 SHA
    QByteArray AuthPassword;
    int PrivProtocol = 0; // 0 none, 1 DES, 2 AES
    QByteArray PrivPassword;
};

class SnmpdFixture {
public:
    static constexpr const char* ReadCommunity = "public";
    static constexpr const char* WriteCommunity = "private";

    SnmpdFixture();
    ~SnmpdFixture();
    SnmpdFixture(const SnmpdFixture&) = delete;
    SnmpdFixture& operator=(const SnmpdFixture&) = delete;

    // Starts snmpd (a few ports are tried); false with the reason in Error() when it cannot run.
    bool Start();
    void Stop();
    bool Running() const;
    const QString& Error() const { return FError; }

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const { return FPort; }
    // "127.0.0.1:<port>", the peer text of the command-line tools.
    QString Peer() const;

    // The users the configuration creates: no authentication, MD5 and SHA without privacy, and each
    // authentication protocol with DES and with AES.
    static const std::vector<SnmpdUser>& Users();
    static const SnmpdUser& User(int AuthProtocol, int PrivProtocol);

    // Before Start: sysUpTime (1.3.6.1.2.1.1.3.0) comes from the values file too, so that a test can restart
    // the device; without an entry for it the agent then answers no up time.
    void SetUpTimeFromValues(bool Value) { FUpTimeFromValues = Value; }

    // Replaces the whole values file (the handler reads it again at its next request).
    void SetValues(const std::vector<PassValue>& Values, const QStringList& Delays = {});
    // The answer to a request for exactly Oid (the first request of a walk of that column) comes only after
    // Seconds: a device that stops answering in the middle of a poll.
    static QString Delay(const QString& Oid, double Seconds);
    // A column Oid.1, Oid.2, ... that never ends, each row an integer of its index (goes with Delays).
    static QString Endless(const QString& Oid);
    // The object after Oid is Target, an earlier one: a device that answers out of order (goes with Delays).
    static QString Back(const QString& Oid, const QString& Target);
    // The values file as the handler left it (sets write it back).
    std::vector<PassValue> Values() const;

    // Runs a Net-SNMP command-line tool (snmpget, snmpwalk, snmpset, snmpbulkget ...) against the fixture
    // with the given arguments (the peer is appended before Objects). Output is its standard output.
    bool RunTool(const QString& Tool, const QStringList& Options, const QStringList& Objects, QString& Output) const;

    // Stops and continues the agent process (a device that does not answer for a while).
    void Pause();
    void Resume();
    // Stops the agent and starts it again on the same port: a device that reboots. With NewEngine its SNMPv3
    // engine identifier changes too (a device replaced by another); without, it counts one more boot.
    bool Restart(bool NewEngine);

private:
    bool TryStart(int Port);
    void WriteConfig(int Port) const;
    QString ScriptPath() const;

    QTemporaryDir FDir;
    std::unique_ptr<ChildProcess> FProcess;
    int FPort = 0;
    int FEngineGeneration = 0;
    QString FError;
    bool FUpTimeFromValues = false;
};

} // namespace kro::test
