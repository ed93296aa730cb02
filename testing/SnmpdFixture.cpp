#include "testing/SnmpdFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kro::test {

namespace {

const char* const kSnmpd = "/usr/sbin/snmpd";

// A UDP port on the loopback address Host that nothing holds right now.
int FreeUdpPort(const QString& Host) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, Host.toLatin1().constData(), &addr.sin_addr) != 1) {
        ::close(fd);
        return 0;
    }
    addr.sin_port = 0;
    int port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// The MIB-II subtrees that the values file serves in place of the host's own (priority 1): snmpd registers its
// own tables column by column, so these go at least as deep.
const char* const kMib2[] = {
    "1.1",        "1.2",         "1.3",         "1.4",         "1.5",         "1.6",         "1.7",        "4",
    "4.1",        "4.2",         "4.20.1.1",    "4.20.1.2",    "4.20.1.3",    "4.21.1.1",    "4.21.1.2",   "4.21.1.7",
    "4.21.1.11",  "4.22.1.1",    "4.22.1.2",    "4.22.1.3",    "4.22.1.4",    "4.35.1.4",    "4.31.3.1.3", "4.31.3.1.7",
    "4.31.3.1.9", "4.31.3.1.10", "4.31.3.1.12", "4.31.3.1.17", "4.31.3.1.18", "4.31.3.1.20", "5",          "6",
    "7"};

QByteArray AuthName(int Protocol) {
    return Protocol == 1 ? "MD5" : "SHA";
}
QByteArray PrivName(int Protocol) {
    return Protocol == 1 ? "DES" : "AES";
}

QProcessEnvironment ToolEnvironment(const QString& PersistentDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), PersistentDir);
    env.insert(QStringLiteral("MIBS"), QString());
    env.insert(QStringLiteral("SNMPCONFPATH"), PersistentDir);
    return env;
}

} // namespace

SnmpdFixture::SnmpdFixture(QString Host) : FHost(std::move(Host)) {}

SnmpdFixture::~SnmpdFixture() {
    Stop();
}

const std::vector<SnmpdUser>& SnmpdFixture::Users() {
    static const std::vector<SnmpdUser> users = [] {
        std::vector<SnmpdUser> list;
        list.push_back({"kronoauth", 0, {}, 0, {}});
        for (int auth = 1; auth <= 2; ++auth) {
            const QByteArray authPassword = "kro-" + AuthName(auth).toLower() + "-auth";
            list.push_back({"kro" + AuthName(auth).toLower(), auth, authPassword, 0, {}});
            for (int priv = 1; priv <= 2; ++priv) {
                list.push_back({"kro" + AuthName(auth).toLower() + PrivName(priv).toLower(), auth, authPassword, priv,
                                "kro-" + PrivName(priv).toLower() + "-priv"});
            }
        }
        return list;
    }();
    return users;
}

const SnmpdUser& SnmpdFixture::User(int AuthProtocol, int PrivProtocol) {
    for (const SnmpdUser& u : Users()) {
        if (u.AuthProtocol == AuthProtocol && u.PrivProtocol == PrivProtocol) {
            return u;
        }
    }
    return Users().front();
}

QString SnmpdFixture::ScriptPath() const {
    const QString beside = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/snmpd_pass.py");
    if (QFileInfo::exists(beside)) {
        return beside;
    }
    return qEnvironmentVariable("KRO_TEST_SOURCE_DIR") + QStringLiteral("/testing/snmpd_pass.py");
}

void SnmpdFixture::WriteConfig(int Port) const {
    QByteArray conf;
    // An SNMPv3 engine identifier of this agent alone (the library of the test program keeps engine times by
    // identifier; agents on other addresses may share the port), the same across restarts until a new engine is
    // asked for.
    conf += "engineID kro-" + FHost.toLatin1() + "-" + QByteArray::number(Port) + "-" +
            QByteArray::number(FEngineGeneration) + "\n";
    conf += "agentaddress udp:" + FHost.toLatin1() + ":" + QByteArray::number(Port) + "\n";
    // Requests to another loopback address may come from any of them.
    conf += "rocommunity " + QByteArray(ReadCommunity) + " 127.0.0.0/8\n";
    conf += "rwcommunity " + QByteArray(WriteCommunity) + " 127.0.0.0/8\n";
    conf += "dontLogTCPWrappersConnects yes\n";
    for (const SnmpdUser& u : Users()) {
        conf += "createUser " + u.Name;
        if (u.AuthProtocol != 0) {
            conf += " " + AuthName(u.AuthProtocol) + " \"" + u.AuthPassword + "\"";
        }
        if (u.PrivProtocol != 0) {
            conf += " " + PrivName(u.PrivProtocol) + " \"" + u.PrivPassword + "\"";
        }
        conf += "\n";
        conf +=
            "rwuser " + u.Name + (u.AuthProtocol == 0 ? " noauth" : (u.PrivProtocol == 0 ? " auth" : " priv")) + "\n";
    }
    const QByteArray handler =
        "/usr/bin/python3 " + ScriptPath().toUtf8() + " " + FDir.filePath(QStringLiteral("values.txt")).toUtf8();
    conf += "pass_persist .1.3.6.1.4.1.59046 " + handler + "\n";
    conf += "pass_persist .1.3.6.1.4.1.5190 " + handler + "\n";
    // The interface table comes from the values file too (snmpd's own is switched off at start), so that
    // tests set interface names and counters.
    conf += "pass_persist .1.3.6.1.2.1.2.2 " + handler + "\n";
    // And the interface count beside it (snmpd's own goes with its interface table).
    conf += "pass_persist .1.3.6.1.2.1.2.1 " + handler + "\n";
    // So does the extension of the interface table (ifXTable: names, 64-bit counters, high speed).
    conf += "pass_persist .1.3.6.1.2.1.31.1.1 " + handler + "\n";
    // And the bridge (BRIDGE-MIB with Q-BRIDGE-MIB below it): spanning tree, ageing and VLAN settings.
    conf += "pass_persist .1.3.6.1.2.1.17 " + handler + "\n";
    // And the PoE ports of POWER-ETHERNET-MIB (pethPsePortTable), writable like the rest.
    conf += "pass_persist .1.3.6.1.2.1.105 " + handler + "\n";
    if (FMib2FromValues) {
        // Priority 1 puts them before snmpd's own.
        for (const char* arc : kMib2) {
            conf += "pass_persist -p 1 .1.3.6.1.2.1." + QByteArray(arc) + " " + handler + "\n";
        }
    } else if (FUpTimeFromValues) {
        // Priority 1 puts the handler before snmpd's own sysUpTime.
        conf += "pass_persist -p 1 .1.3.6.1.2.1.1.3 " + handler + "\n";
    }
    QFile f(FDir.filePath(QStringLiteral("snmpd.conf")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(conf);
    }
}

bool SnmpdFixture::Start(int Port) {
    if (Running()) {
        return true;
    }
    if (!FDir.isValid()) {
        FError = QStringLiteral("no temporary folder");
        return false;
    }
    if (!QFileInfo::exists(QString::fromLatin1(kSnmpd))) {
        FError = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(kSnmpd));
        return false;
    }
    QDir().mkpath(FDir.filePath(QStringLiteral("persist")));
    QDir().mkpath(FDir.filePath(QStringLiteral("tools")));
    if (!QFileInfo::exists(FDir.filePath(QStringLiteral("values.txt")))) {
        SetValues({});
    }
    if (Port > 0) {
        return TryStart(Port);
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = FreeUdpPort(FHost);
        if (port != 0 && TryStart(port)) {
            return true;
        }
    }
    return false;
}

bool SnmpdFixture::TryStart(int Port) {
    WriteConfig(Port);
    const QString log = FDir.filePath(QStringLiteral("snmpd.log"));
    QFile::remove(log);
    auto process = std::make_unique<ChildProcess>();
    ChildProcess::Options options;
    options.Environment.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), FDir.filePath(QStringLiteral("persist")));
    options.Environment.insert(QStringLiteral("MIBS"), QString());
    options.OutputFile = FDir.filePath(QStringLiteral("snmpd.out"));
    // snmpd goes with the test program, also when that one dies without cleaning up.
    options.EndWithParent = true;
    if (!process->Start(QString::fromLatin1(kSnmpd),
                        {QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-c"),
                         FDir.filePath(QStringLiteral("snmpd.conf")), QStringLiteral("-Lf"), log, QStringLiteral("-I"),
                         QStringLiteral("-ifTable,ifXTable,interfaces")},
                        options)) {
        FError = process->Error();
        return false;
    }
    // snmpd writes its version line once its ports are open; it ends at once when the port is taken.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QFile f(log);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("NET-SNMP version")) {
            FProcess = std::move(process);
            FPort = Port;
            return !FMib2FromValues || StartMib2Handlers();
        }
        if (process->WaitForFinished(20)) {
            break;
        }
    }
    QFile f(log);
    FError = f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QStringLiteral("snmpd did not start");
    return false; // the destructor ends it
}

// snmpd starts a handler at the first request under its subtree, and a request may need several, started one after
// another (the system group alone has six). On a loaded machine that can outlast the time-out of whichever request
// comes first; the MIB-II handlers are started here instead, where only the fixture's start waits for them.
bool SnmpdFixture::StartMib2Handlers() {
    QStringList objects;
    for (const char* arc : kMib2) {
        objects << QStringLiteral(".1.3.6.1.2.1.%1.0").arg(QLatin1String(arc));
    }
    if (StartHandlers(objects)) {
        return true;
    }
    FError = QStringLiteral("the MIB-II handlers did not start: %1").arg(FError);
    return false;
}

bool SnmpdFixture::StartHandlers(const QStringList& Objects) {
    const QStringList options{QStringLiteral("-v2c"), QStringLiteral("-c"), QString::fromLatin1(ReadCommunity),
                              QStringLiteral("-r"),   QStringLiteral("0"),  QStringLiteral("-t"),
                              QStringLiteral("15")};
    // Each try waits up to 15 s; a handler started by a try that timed out is there for the next one.
    QString output;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (RunTool(QStringLiteral("snmpget"), options, Objects, output)) {
            return true;
        }
    }
    FError = output;
    return false;
}

bool SnmpdFixture::Running() const {
    return FProcess && FProcess->Running();
}

void SnmpdFixture::Stop() {
    if (!FProcess) {
        return;
    }
    Resume();
    FProcess->Signal(SIGTERM);
    FProcess->WaitForFinished(5000);
    FProcess.reset(); // kills it when it is still there
}

QString SnmpdFixture::Peer() const {
    return QStringLiteral("%1:%2").arg(FHost).arg(FPort);
}

bool SnmpdFixture::Settle(int TimeoutMs) {
    QProcess get;
    get.start(QStringLiteral("snmpget"),
              {QStringLiteral("-v2c"), QStringLiteral("-c"), QStringLiteral("public"), QStringLiteral("-r"),
               QStringLiteral("0"), QStringLiteral("-t"), QString::number(std::max(1, TimeoutMs / 1000)), Peer(),
               QStringLiteral("1.3.6.1.2.1.1.3.0")});
    return get.waitForFinished(TimeoutMs + 2000) && get.exitStatus() == QProcess::NormalExit && get.exitCode() == 0;
}

void SnmpdFixture::SetValues(const std::vector<PassValue>& Values, const QStringList& Delays) {
    QByteArray text;
    for (const QString& d : Delays) {
        text += d.toUtf8() + "\n";
    }
    for (const PassValue& v : Values) {
        text += v.Oid.toUtf8() + " " + v.Type.toUtf8() + " " + v.Value.toUtf8() + "\n";
    }
    QSaveFile f(FDir.filePath(QStringLiteral("values.txt")));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(text);
        f.commit();
    }
    QFile::remove(FDir.filePath(QStringLiteral("values.txt.sets")));
    QFile::remove(FDir.filePath(QStringLiteral("values.txt.requests")));
}

QString SnmpdFixture::Delay(const QString& Oid, double Seconds) {
    return QStringLiteral("delay %1 %2").arg(Oid).arg(Seconds);
}

QString SnmpdFixture::Endless(const QString& Oid) {
    return QStringLiteral("endless %1").arg(Oid);
}

QString SnmpdFixture::Back(const QString& Oid, const QString& Target) {
    return QStringLiteral("back %1 %2").arg(Oid, Target);
}

QString SnmpdFixture::Progress(const QString& Oid, const QString& Trigger, const QList<int>& Values) {
    QStringList numbers;
    for (const int v : Values) {
        numbers << QString::number(v);
    }
    return QStringLiteral("progress %1 %2 %3").arg(Oid, Trigger, numbers.join(QLatin1Char(' ')));
}

QString SnmpdFixture::LogRequests() {
    return QStringLiteral("requestlog");
}

QStringList SnmpdFixture::RequestLog() const {
    QFile f(FDir.filePath(QStringLiteral("values.txt.requests")));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList SnmpdFixture::SetLog() const {
    QFile f(FDir.filePath(QStringLiteral("values.txt.sets")));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::vector<PassValue> SnmpdFixture::Values() const {
    std::vector<PassValue> values;
    QFile f(FDir.filePath(QStringLiteral("values.txt")));
    if (!f.open(QIODevice::ReadOnly)) {
        return values;
    }
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty() || line.startsWith(QLatin1String("delay ")) || line.startsWith(QLatin1String("endless ")) ||
            line.startsWith(QLatin1String("back ")) || IsRuleDirective(line)) {
            continue;
        }
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() >= 2) {
            values.push_back({parts[0], parts[1], parts.mid(2).join(QLatin1Char(' '))});
        }
    }
    return values;
}

// ---- The permit-rule table of a switch ----

QStringList SnmpdFixture::RuleTable(const QList<qint64>& Indexes, bool RejectMask) {
    QStringList lines{
        QStringLiteral("ruletable %1 %2").arg(QLatin1String(RuleScalars), QLatin1String(RuleIndexColumn))};
    if (!Indexes.isEmpty()) {
        QStringList numbers;
        for (const qint64 i : Indexes) {
            numbers << QString::number(i);
        }
        lines << QStringLiteral("ruleindexes ") + numbers.join(QLatin1Char(' '));
    }
    if (RejectMask) {
        lines << QStringLiteral("rejectmask");
    }
    return lines;
}

QString SnmpdFixture::Hold(const QString& Oid) {
    return QStringLiteral("hold %1").arg(Oid);
}

bool SnmpdFixture::Held() const {
    return QFileInfo::exists(FDir.filePath(QStringLiteral("values.txt.held")));
}

bool SnmpdFixture::WaitHeld(int Milliseconds) const {
    QDeadlineTimer deadline(Milliseconds);
    while (!Held()) {
        if (deadline.hasExpired()) {
            return false;
        }
        ::usleep(10000);
    }
    return true;
}

void SnmpdFixture::ReleaseHold() {
    QFile f(FDir.filePath(QStringLiteral("values.txt.release")));
    if (f.open(QIODevice::WriteOnly)) {
        f.close();
    }
}

bool SnmpdFixture::IsRuleDirective(const QString& Line) {
    for (const char* prefix :
         {"ruletable ", "ruleindexes ", "rulerow\t", "rejectmask", "hold ", "progress ", "playing ", "requestlog"}) {
        if (Line.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return false;
}

std::vector<SnmpdFixture::RuleRow> SnmpdFixture::RuleRows() const {
    std::vector<RuleRow> rows;
    QFile f(FDir.filePath(QStringLiteral("values.txt")));
    if (!f.open(QIODevice::ReadOnly)) {
        return rows;
    }
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QStringList parts = QString::fromUtf8(raw).split(QLatin1Char('\t'));
        if (parts.size() >= 2 && parts[0] == QLatin1String("rulerow")) {
            rows.push_back({parts[1].toLongLong(), parts.mid(2)});
        }
    }
    std::sort(rows.begin(), rows.end(), [](const RuleRow& a, const RuleRow& b) { return a.Index < b.Index; });
    return rows;
}

bool SnmpdFixture::RunTool(const QString& Tool, const QStringList& Options, const QStringList& Objects,
                           QString& Output) const {
    QByteArray out;
    const bool ok = ChildProcess::Run(Tool, Options + QStringList{Peer()} + Objects,
                                      ToolEnvironment(FDir.filePath(QStringLiteral("tools"))), 20000, out);
    Output = QString::fromLocal8Bit(out);
    return ok;
}

bool SnmpdFixture::Restart(bool NewEngine) {
    const int port = FPort;
    Stop();
    if (NewEngine) {
        ++FEngineGeneration;
    }
    // The port was just given up; another program may have taken it in between, which the caller sees.
    return port != 0 && TryStart(port);
}

void SnmpdFixture::Pause() {
    if (FProcess) {
        FProcess->Signal(SIGSTOP);
    }
}

void SnmpdFixture::Resume() {
    if (FProcess) {
        FProcess->Signal(SIGCONT);
    }
}

} // namespace kro::test
