#pragma once
// A real SNMP agent for tests and benchmarks: Debian's snmpd started in the foreground on a loopback address
// (127.0.0.1 unless told) and a free UDP port, with a configuration written here (v1/v2c communities, one SNMPv3 user
// per security level and protocol pair) and a pass_persist handler serving the maker's private
// subtrees 1.3.6.1.4.1.59046 and 1.3.6.1.4.1.5190, the interface count 1.3.6.1.2.1.2.1, the interface
// table 1.3.6.1.2.1.2.2, its extension 1.3.6.1.2.1.31.1.1 and the bridge 1.3.6.1.2.1.17 and the PoE
// ports 1.3.6.1.2.1.105 from a values file that the test writes. More devices listen on further loopback addresses
// (127.0.0.x). Everything lives in a temporary folder; the destructor stops snmpd.

#include "testing/ChildProcess.h"

#include <QByteArray>
#include <QList>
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

    // Host: the loopback address the agent listens on.
    explicit SnmpdFixture(QString Host = QStringLiteral("127.0.0.1"));
    ~SnmpdFixture();
    SnmpdFixture(const SnmpdFixture&) = delete;
    SnmpdFixture& operator=(const SnmpdFixture&) = delete;

    // Starts snmpd on a free port (a few are tried), or on exactly Port when one is given: a second device on
    // another loopback address at the first one's port, as a site polls all its devices on one port. False with
    // the reason in Error() when it cannot run.
    bool Start(int Port = 0);
    void Stop();
    bool Running() const;
    const QString& Error() const { return FError; }

    const QString& Host() const { return FHost; }
    int Port() const { return FPort; }
    // "<host>:<port>", the peer text of the command-line tools.
    QString Peer() const;

    // The users the configuration creates: no authentication, MD5 and SHA without privacy, and each
    // authentication protocol with DES and with AES.
    static const std::vector<SnmpdUser>& Users();
    static const SnmpdUser& User(int AuthProtocol, int PrivProtocol);

    // Before Start: sysUpTime (1.3.6.1.2.1.1.3.0) comes from the values file too, so that a test can restart
    // the device; without an entry for it the agent then answers no up time.
    void SetUpTimeFromValues(bool Value) { FUpTimeFromValues = Value; }
    // Before Start: the system group, the address, route and ARP tables (with the newer ARP and IP statistics
    // tables of IP-MIB) and the IP, ICMP, TCP and UDP groups come from the values file too, in place of the host's
    // own; objects the file does not hold are missing (the system group includes sysUpTime).
    void SetMib2FromValues(bool Value) { FMib2FromValues = Value; }

    // Replaces the whole values file (the handler reads it again at its next request) and forgets the sets.
    void SetValues(const std::vector<PassValue>& Values, const QStringList& Delays = {});
    // Returns once snmpd has answered everything it received before the call (one get of sysUpTime, answered in
    // order): a client's late copy of a set, sent again after its time-out, can no longer rewrite the values
    // behind a following SetValues. False when snmpd did not answer within TimeoutMs.
    bool Settle(int TimeoutMs = 10000);
    // The answer to a request for exactly Oid (the first request of a walk of that column) comes only after
    // Seconds: a device that stops answering in the middle of a poll.
    static QString Delay(const QString& Oid, double Seconds);
    // A column Oid.1, Oid.2, ... that never ends, each row an integer of its index (goes with Delays).
    static QString Endless(const QString& Oid);
    // The object after Oid is Target, an earlier one: a device that answers out of order (goes with Delays).
    static QString Back(const QString& Oid, const QString& Target);
    // Once Trigger is set, each get of Oid answers the next of Values and then stays at the last: a switch that
    // runs a job by itself and reports its progress (goes with Delays).
    static QString Progress(const QString& Oid, const QString& Trigger, const QList<int>& Values);
    // From the values file on: every get and getnext that snmpd passes to the handler is logged (goes with
    // Delays), and RequestLog gives them in order as "get <oid>" or "getnext <oid>" (the OID without a leading
    // dot). snmpd passes the objects of one request on one by one, in the request's order.
    static QString LogRequests();
    QStringList RequestLog() const;
    // Every set the agent accepted, in order, as "<oid> <type> <value>" (the OID without a leading dot).
    QStringList SetLog() const;
    // The values file as the handler left it (sets write it back).
    std::vector<PassValue> Values() const;

    // ---- The permit-rule table of a switch ----
    // A set of the Action scalar (RuleScalars.10.0) to 1 installs the rule that the scalars .1.0 to .9.0 hold
    // as a new row of RuleIndexColumn; to 2 it removes every row whose comment equals the Comment scalar (.9.0).
    static constexpr const char* RuleScalars = "1.3.6.1.4.1.59046.1.3.3.16";
    static constexpr const char* RuleIndexColumn = "1.3.6.1.4.1.59046.1.3.3.15.1.1";
    // An installed rule: its index and the nine fields it was set with (PermitDeny .. Comment).
    struct RuleRow {
        qint64 Index = 0;
        QStringList Fields;
    };
    // Directives for SetValues' second list: the rule table, with the indexes that new rows take in this order
    // (afterwards the highest + 1), optionally refusing rules whose MAC fields carry a mask.
    static QStringList RuleTable(const QList<qint64>& Indexes = {}, bool RejectMask = false);
    // A set of exactly Oid waits until the test calls ReleaseHold (at most 60 s): a slow switch.
    static QString Hold(const QString& Oid);
    // True once a held set has arrived and waits (up to Milliseconds).
    bool WaitHeld(int Milliseconds) const;
    bool Held() const;
    void ReleaseHold();
    // The rows of the rule table in index order.
    std::vector<RuleRow> RuleRows() const;

    // Runs a Net-SNMP command-line tool (snmpget, snmpwalk, snmpset, snmpbulkget ...) against the fixture
    // with the given arguments (the peer is appended before Objects). Output is its standard output.
    bool RunTool(const QString& Tool, const QStringList& Options, const QStringList& Objects, QString& Output) const;

    // Starts snmpd's handlers of the objects now: snmpd starts a handler at the first request under its subtree,
    // which on a loaded machine can outlast a short time-out of the request that comes first. False, with the
    // tool's output in Error(), when gets that wait long still had no answer.
    bool StartHandlers(const QStringList& Objects);

    // Stops and continues the agent process (a device that does not answer for a while).
    void Pause();
    void Resume();
    // Stops the agent and starts it again on the same port: a device that reboots. With NewEngine its SNMPv3
    // engine identifier changes too (a device replaced by another); without, it counts one more boot.
    bool Restart(bool NewEngine);

private:
    static bool IsRuleDirective(const QString& Line);
    bool TryStart(int Port);
    bool StartMib2Handlers();
    void WriteConfig(int Port) const;
    QString ScriptPath() const;

    QString FHost;
    QTemporaryDir FDir;
    std::unique_ptr<ChildProcess> FProcess;
    int FPort = 0;
    int FEngineGeneration = 0;
    QString FError;
    bool FUpTimeFromValues = false;
    bool FMib2FromValues = false;
};

} // namespace kro::test
