// The detections page against the real KRO_Server on each engine: a detection that a switch agent reports is
// stored by the server, listed by the page in "Detecting...", patched by the server's update records, its
// packet samples open in the detail log, and once it ended History lists what the server's day table holds. A
// permit group saved in the console reaches the server's tables, and the server applies its rule to the switch;
// the device picker offers the registered switches that take rules.

#include "console/mds/UFE_MDSPermitRuleEdit.h"
#include "console/mds/UFE_PermitGroupEdit.h"
#include "console/mds/UFL_DeviceList.h"
#include "console/mds/UF_MDS.h"
#include "console/mds/UF_MDS_Log.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageRequests.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/UD_DMSync.h"
#include "testing/AgentMessages.h"
#include "testing/DetectionMessages.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/FreezeMeter.h"
#include "testing/ServerProcess.h"
#include "testing/SnmpdFixture.h"
#include "testing/TestSupport.h"
#include "testing/WidgetTest.h"

#include "common/CU_DateUtils.h"
#include "common/CU_ShareMem.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kro::console {
namespace {

// The console's data module in the server's home, pointed at its port and logged in as the administrator that
// AddOperator wrote ("admin", key 1).
class TServerConsole {
public:
    explicit TServerConsole(kro::test::ServerProcess& Server) : FServer(Server) {}
    ~TServerConsole() {
        if (Dm) {
            Dm->DataModuleDestroy();
        }
        Dm.reset();
        State.reset();
        if (Options) {
            const QString block = Options->BlockName();
            Options.reset();
            shm_unlink(TSharedMem::SystemName(block).c_str());
            shm_unlink(TSharedMem::SystemName(block + QStringLiteral("_Lock")).c_str());
        }
    }

    bool Open() {
        TAppOptionsSetup setup;
        setup.UserIniFile = FServer.FilePath(QStringLiteral("user/KRO.INI"));
        setup.BlockPrefix =
            QStringLiteral("KROMDSTEST%1-%2/").arg(::getpid()).arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        setup.ListenForMessages = false;
        QFile ini(FServer.FilePath(QStringLiteral("KRO.INI")));
        if (!ini.open(QIODevice::WriteOnly)) {
            Error = QStringLiteral("cannot write KRO.INI");
            return false;
        }
        ini.write("[Init]\nHost=127.0.0.1\n" + FServer.ClientIni());
        ini.close();
        Options = std::make_unique<TAppOptions>(FServer.Home(), setup);
        Options->SetMgmtPort(Port != 0 ? Port : FServer.MgmtPort());
        Bus.SetMainFormOpen(true);
        State = std::make_unique<TServerState>(&Bus);
        TDMStartHooks hooks;
        hooks.NewIPAddress = [](const QString&) { return TDialogAnswer{TDialogStatus::Cancelled, QString()}; };
        hooks.StopBox = [](const QString&, const QString&) {};
        hooks.Terminate = [] {};
        hooks.Arguments = QStringList();
        Dm = std::make_unique<TeDM>(*Options, *State, &Bus, hooks);
        if (Dm->DataModuleCreate() != TDMStartResult::Ready) {
            Error = QStringLiteral("the data module did not start");
            return false;
        }
        auto user = std::make_unique<TUserObj>();
        user->UserKey = 1;
        user->UserID = QStringLiteral("admin");
        user->Level = kAdminLevel;
        Dm->UserList()->SetLogInUser(Dm->UserList()->Add(std::move(user)), QStringLiteral("s3cret admin"));
        if (!Dm->ManageSocket()->Connect(false)) {
            Error = QStringLiteral("no link to the server");
            return false;
        }
        return true;
    }

    quint16 Port = 0; // the port the console reaches the server on; 0: the server's own
    QString Error;
    std::unique_ptr<TAppOptions> Options;
    TConsoleBus Bus;
    std::unique_ptr<TServerState> State;
    std::unique_ptr<TeDM> Dm;

private:
    kro::test::ServerProcess& FServer;
};

// The server with the administrator that TServerConsole logs in as, started, and switch 1 ("sw1") connected to
// it; none when a step failed.
std::unique_ptr<kro::test::FakeSwitchAgent> StartWithSwitch(kro::test::ServerProcess& Server) {
    if (!Server.Ok() ||
        !Server.AddOperator({1, QStringLiteral("admin"), QStringLiteral("s3cret admin"), 1, QString()}) ||
        !Server.Start()) {
        return nullptr;
    }
    auto agent = Server.ConnectAgent(1, QStringLiteral("sw1"));
    return agent && agent->Echo() ? std::move(agent) : nullptr;
}

// The server with its agents' SNMP port and the device tree's root community set to the snmpd fixture's, as an
// installation sets them: every switch that registers from 127.0.0.1 is polled through the fixture and takes
// its permit rules there. Started with switch 1 ("sw1").
std::unique_ptr<kro::test::FakeSwitchAgent> StartWithFixtureSnmp(kro::test::ServerProcess& Server,
                                                                 const kro::test::SnmpdFixture& Snmpd) {
    Server.AddIni("[SNMP]\nAgentPort=" + QByteArray::number(Snmpd.Port()) +
                  "\n[Security]\nRootCommunity=" + QByteArray(kro::test::SnmpdFixture::WriteCommunity) + "\n");
    return StartWithSwitch(Server);
}

// The rows of a query, each as its cells joined by "|"; the error text alone when it fails.
QStringList Rows(TKroDatabase& Db, const QString& Sql, const QString& Table = QString()) {
    QStringList out;
    TKroQuery q(Db);
    if (!q.Prepare(Sql, Table) || !q.Exec()) {
        return QStringList{q.LastError()};
    }
    while (q.Next()) {
        QStringList cells;
        for (int c = 0; c < q.Record().count(); ++c) {
            cells << q.Value(c).toString();
        }
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Skips the test on PostgreSQL when no fixture server is set, and fails it where the suite must have one.
#define KRO_SKIP_WITHOUT_ENGINE(Engine)                                                                                \
    do {                                                                                                               \
        if ((Engine) != QLatin1String("sqlite") && !kro::test::PostgresFromEnv()) {                                    \
            QVERIFY2(!kro::test::PostgresRequired(), "no PostgreSQL server");                                          \
            QSKIP("no PostgreSQL server");                                                                             \
        }                                                                                                              \
    } while (false)

// Switch 1's report of detection 7, running since now.
QByteArray RunningDetection() {
    const std::int32_t now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
    return kro::test::Message(17, kro::test::Detection(7, now), {0, 1, 0});
}

// Serves the event loop until the page's read of the server's tables ended; false when it did not.
bool ReadEnded(const TFM_MDS& Page) {
    return QTest::qWaitFor([&Page] { return !Page.Reading(); }, 20000);
}

// The detections page over the console's data module, once it lists the one detection that the server holds
// (the server stores it with its next pass); none when it does not.
std::unique_ptr<TFM_MDS> PageListingOne() {
    TMdsPageHooks hooks;
    hooks.MessageBox = [](const QString&) {};
    auto page = TFM_MDS::CreateInSheet(nullptr, nullptr, hooks);
    const bool listed = QTest::qWaitFor(
        [&page] {
            page->Load_MdsDetectList();
            return ReadEnded(*page) && page->Model().rowCount() == 1;
        },
        20000);
    return listed ? std::move(page) : nullptr;
}

// The packet samples of detection 7 as a switch reports them (layout D, with the message header): two records.
QByteArray TwoSamples() {
    QByteArray samples(961, '\0');
    samples[0] = 21;
    samples[1] = 7; // the detection's sequence number
    samples[9] = 2; // two records
    for (int r = 0; r < 2; ++r) {
        char* rec = samples.data() + kMdsLogHeaderSize + r * 19;
        rec[0] = 1;
        rec[4] = 10;
        rec[7] = static_cast<char>(r + 1);
        rec[12] = 6;
        rec[16] = 0x50;
        rec[17] = 3;
    }
    return samples;
}

// Another program's hold on the detections in the server's database, until the object goes: on SQLite the
// file's write lock (a write transaction), on PostgreSQL the running detections, the day's table and the day's
// samples, which holds their readers too. None, with the reason in Error, when it could not be taken.
std::unique_ptr<TKroDatabase> HoldDetections(const TDbSettings& Settings, QString& Error) {
    auto db = std::make_unique<TKroDatabase>(Settings);
    const bool sqlite = db->Engine() == TDbEngine::SQLite;
    QStringList statements =
        sqlite ? QStringList{QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("UPDATE Manager SET UserIDX = UserIDX")}
               : QStringList{QStringLiteral("BEGIN")};
    if (!sqlite) {
        for (const QString& table :
             {QStringLiteral("MDS_Tmp"), TableNames::Dated(QStringLiteral("MDS_"), QDate::currentDate()),
              TableNames::Dated(QStringLiteral("MDSL_"), QDate::currentDate())}) {
            if (db->TableExists(table, &Error).value_or(false)) {
                statements << QStringLiteral("LOCK TABLE ") + db->Quote(table) +
                                  QStringLiteral(" IN ACCESS EXCLUSIVE MODE");
            }
        }
    }
    for (const QString& statement : statements) {
        TKroQuery q(*db);
        if (!q.Exec(statement)) {
            Error = statement + QStringLiteral(": ") + q.LastError();
            return nullptr;
        }
    }
    return db;
}

// The version message (kind 64) of a switch at Version.
bool TellVersion(kro::test::FakeSwitchAgent& Agent, const QString& Version) {
    return Agent.SendMessages({kro::test::VersionMessage(
        {QStringLiteral("SN-") + Version, 0, QStringLiteral("v") + Version, QStringLiteral("HW-A")})});
}

// A switch agent that registered and told the server its software version.
std::unique_ptr<kro::test::FakeSwitchAgent> VersionedAgent(kro::test::ServerProcess& Server, std::uint32_t N,
                                                           const QString& Name, const QString& Version,
                                                           const QString& Model = QStringLiteral("KQ106")) {
    auto agent = Server.ConnectAgent(N, Name, Model);
    return agent && agent->Echo() && TellVersion(*agent, Version) ? std::move(agent) : nullptr;
}

// A relay between the console and the server that notes the code of every frame the console sends, in the order
// they reach the server: a frame is noted before its bytes go on, so a reply to a later request means every
// earlier frame was noted. Runs on threads of its own, since the console's requests wait on the GUI thread.
class TRecordingRelay {
public:
    explicit TRecordingRelay(quint16 Upstream) : FUpstream(Upstream) {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (FListen < 0 || ::pipe(FWake) != 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(FListen, 8) != 0 || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        FPort = ntohs(a.sin_port);
        FThreads.emplace_back([this] { AcceptLoop(); });
    }
    ~TRecordingRelay() {
        FStop = true;
        if (FWake[1] >= 0) {
            const char c = 0;
            static_cast<void>(::write(FWake[1], &c, 1));
        }
        for (std::thread& t : FThreads) {
            t.join();
        }
        for (int fd : {FListen, FWake[0], FWake[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    quint16 Port() const { return FPort; }
    std::vector<std::int32_t> Codes() const {
        std::lock_guard lock(FLock);
        return FCodes;
    }

private:
    void AcceptLoop() {
        while (!FStop) {
            pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            const int client = ::accept(FListen, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            std::lock_guard lock(FLock);
            FThreads.emplace_back([this, client] { Pump(client); });
        }
    }
    void Pump(int Client) {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(FUpstream);
        QByteArray pending; // the console's bytes not yet read as a whole frame
        bool framed = true;
        if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            char buffer[65536];
            while (!FStop) {
                pollfd fds[3] = {{Client, POLLIN, 0}, {server, POLLIN, 0}, {FWake[0], POLLIN, 0}};
                if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN) != 0) {
                    break;
                }
                if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
                    const ssize_t n = ::read(Client, buffer, sizeof(buffer));
                    if (n <= 0) {
                        break;
                    }
                    pending.append(buffer, n);
                    while (framed && pending.size() >= MgmtHeaderSize) {
                        const auto total = qFromLittleEndian<std::uint32_t>(pending.constData() + 20);
                        if (total < static_cast<std::uint32_t>(MgmtHeaderSize) || total > (16u << 20)) {
                            framed = false; // not a frame: pass the rest on unread
                            break;
                        }
                        if (pending.size() < static_cast<qsizetype>(total)) {
                            break;
                        }
                        {
                            std::lock_guard lock(FLock);
                            FCodes.push_back(qFromLittleEndian<std::int32_t>(pending.constData() + 4));
                        }
                        pending.remove(0, static_cast<qsizetype>(total));
                    }
                    if (::send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                        break;
                    }
                }
                if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                    const ssize_t n = ::read(server, buffer, sizeof(buffer));
                    if (n <= 0 || ::send(Client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                        break;
                    }
                }
            }
        }
        if (server >= 0) {
            ::close(server);
        }
        ::close(Client);
    }

    quint16 FUpstream;
    quint16 FPort = 0;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock; // FCodes and FThreads
    std::vector<std::int32_t> FCodes;
    std::vector<std::thread> FThreads;
};

class UF_MDS_ServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void DetectionOfAnAgentReachesThePage_data() {
        QTest::addColumn<QString>("Engine");
        for (const std::string& e : kro::test::DatabaseEngines()) {
            QTest::newRow(e.c_str()) << QString::fromStdString(e);
        }
    }
    void DetectionOfAnAgentReachesThePage() {
        QFETCH(QString, Engine);
        KRO_SKIP_WITHOUT_ENGINE(Engine);
        kro::test::ServerProcess server(Engine.toStdString());
        auto agent = StartWithSwitch(server);
        QVERIFY2(agent, qPrintable(server.Error() + server.Output()));

        // The switch reports a running detection and its packet samples (layout D, with the message header).
        QVERIFY(agent->SendMessages({RunningDetection()}));
        const QByteArray samples = TwoSamples();

        TServerConsole console(server);
        QVERIFY2(console.Open(), qPrintable(console.Error));
        TeDM& dm = *console.Dm;

        auto page = PageListingOne();
        QVERIFY(page);
        const TDetectionRow& row = page->Model().Row(0);
        QCOMPARE(row.SeqNo, qint64(7));
        QCOMPARE(row.Sig_Name, QStringLiteral("SYN flood to web"));
        // The console's device list is not loaded here: the stored name, marked.
        QCOMPARE(row.DeviceName, QStringLiteral("**sw1"));

        // The update records of request 1123 patch the running row.
        QByteArray records;
        QCOMPARE(dm.ManageSocket()->Request_MdsDetectData(records), 16);
        QCOMPARE(qFromLittleEndian<std::uint32_t>(records.constData() + 4), 7u);
        page->RefreshDetections(false);
        QVERIFY(page->Model().Row(0).Duration >= 0);

        // The samples: stored by the server in the day's sample table, decoded by the detail log.
        QVERIFY(agent->SendMessages({samples}));
        TMdsLogHooks logHooks;
        logHooks.Info = [](const QString&, const QString&) {};
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                TFM_MDS_Log log(nullptr, page->Model().Row(0), logHooks);
                return log.LoadDetailLog() && log.Model().rowCount() == 2;
            }(),
            20000);
        // The switch reports the detection's end: the server closes it into the day's table, the running list
        // loses it and History over today lists what that table holds.
        QByteArray leave(21, '\0');
        leave[0] = 12;
        qToLittleEndian<std::int32_t>(7, leave.data() + 1);     // the sequence number
        qToLittleEndian<std::int32_t>(30, leave.data() + 9);    // the duration
        qToLittleEndian<std::uint64_t>(900, leave.data() + 13); // the drop sum
        QVERIFY(agent->SendMessages({leave}));
        const QDate today = QDate::currentDate();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                page->Ra_DetectClick();
                return ReadEnded(*page) && page->Model().rowCount() == 0;
            }(),
            20000);
        // The switch without detections, loaded again and again: an empty answer is no line of the console's log.
        for (int i = 0; i < 3; ++i) {
            page->Ra_DetectClick();
            QVERIFY(ReadEnded(*page));
        }
        QCOMPARE(page->Model().rowCount(), 0);
        // A line of the test's own shows that the log is written where it is read.
        WriteExceptionLog(LogDebug, QStringLiteral("UF_MDS_ServerTest"), QStringLiteral("empty loads done"));
        QVERIFY(FlushExceptionLog());
        QFile dayLog(ExceptionLogFileName());
        QVERIFY2(dayLog.open(QIODevice::ReadOnly), qPrintable(dayLog.fileName()));
        const QByteArray logged = dayLog.readAll();
        QVERIFY2(logged.contains("empty loads done") && !logged.contains("Load_MdsDetectList"),
                 qPrintable(dayLog.fileName()));
        page->DE_Date1->setDate(today.addDays(-1));
        page->DE_Date2->setDate(today);
        page->RA_HistoClick();
        QVERIFY(page->HistoryMode());
        QVERIFY(ReadEnded(*page));
        QStringList stored;
        {
            TKroDatabase db(server.Database());
            TKroQuery q(db, QStringLiteral("read the day's detections"));
            QVERIFY(q.Prepare(QStringLiteral("SELECT SeqNo FROM [TableName] ORDER BY SeqNo"),
                              TableNames::Dated(QStringLiteral("MDS_"), today)) &&
                    q.Exec());
            while (q.Next()) {
                stored << q.Value(0).toString();
            }
        }
        QStringList listed;
        for (int r = 0; r < page->Model().rowCount(); ++r) {
            listed << QString::number(page->Model().Row(r).SeqNo);
        }
        QCOMPARE(stored, QStringList{QStringLiteral("7")});
        QCOMPARE(listed, stored);
        QCOMPARE(page->Model().Row(0).DropCount, qint64(900));
        page.reset();
    }

    // The server's database held locked by another program freezes no window: the page's reads (a full reload
    // on the server's notice, Refresh, History, Detecting..., a detection's detail log) wait for it off the GUI
    // thread, the page shows the rows once the lock is gone, and what is asked while a read waits is done once
    // after it.
    void LockedDatabaseFreezesNoWindow_data() { DetectionOfAnAgentReachesThePage_data(); }
    void LockedDatabaseFreezesNoWindow() {
        QFETCH(QString, Engine);
        KRO_SKIP_WITHOUT_ENGINE(Engine);
        const bool sqlite = Engine == QLatin1String("sqlite");
        kro::test::ServerProcess server(Engine.toStdString());
        auto agent = StartWithSwitch(server);
        QVERIFY2(agent, qPrintable(server.Error() + server.Output()));
        QVERIFY(agent->SendMessages({RunningDetection()}));
        TServerConsole console(server);
        QVERIFY2(console.Open(), qPrintable(console.Error));
        auto page = PageListingOne();
        QVERIFY(page);
        // The detection's samples, for its detail log.
        QVERIFY(agent->SendMessages({TwoSamples()}));
        QStringList infos;
        TMdsLogHooks logHooks;
        logHooks.Info = [&infos](const QString&, const QString& Text) { infos << Text; };
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                TFM_MDS_Log log(nullptr, page->Model().Row(0), logHooks);
                return log.LoadDetailLog() && log.Model().rowCount() == 2;
            }(),
            20000);
        infos.clear(); // the loads before the server stored the samples
        const auto detailLog = [&page] { return page->findChild<TFM_MDS_Log*>(); };

        struct TAction {
            const char* What;
            std::function<void()> Run;
            // The read that the action started has not ended.
            std::function<bool()> Waiting;
            // What the page shows once it ended.
            std::function<void()> Shown;
        };
        const auto pageReading = [&page] { return page->Reading(); };
        const auto listed = [&page](bool History) {
            return [&page, History] {
                QCOMPARE(page->HistoryMode(), History);
                // The detection runs still: the running list shows it, today's history has none yet.
                QCOMPARE(page->Model().rowCount(), History ? 0 : 1);
                QCOMPARE(page->Btn_Refresh->text(), QStringLiteral("Refresh"));
            };
        };
        const TAction actions[] = {
            {"a full reload, asked again and refreshed while it waits",
             [&] {
                 page->RefreshDetections(true);
                 page->RefreshDetections(true);
                 page->Btn_RefreshClick();
                 page->Btn_RefreshClick();
             },
             pageReading, listed(false)},
            {"Refresh", [&] { page->Btn_RefreshClick(); }, pageReading, listed(false)},
            {"History", [&] { page->RA_HistoClick(); }, pageReading, listed(true)},
            {"Detecting...", [&] { page->Ra_DetectClick(); }, pageReading, listed(false)},
            {"the detail log", [&] { TFM_MDS_Log::Execute(page.get(), page->Model().Row(0), logHooks); },
             [&] { return detailLog() == nullptr || detailLog()->Reading(); },
             [&] {
                 TFM_MDS_Log* log = detailLog();
                 QVERIFY(log != nullptr && log->isVisible());
                 QCOMPARE(log->Model().rowCount(), 2);
                 QCOMPARE(infos, QStringList());
                 log->close();
             }},
        };
        // Well below the reads' lock time-out, so that they end with the rows.
        constexpr int kHoldMs = 3000;
        for (const TAction& a : actions) {
            QString error;
            std::unique_ptr<TKroDatabase> holder = HoldDetections(server.Database(), error);
            QVERIFY2(holder, qPrintable(error));
            bool readingAtRelease = false;
            QTimer release;
            release.setSingleShot(true);
            connect(&release, &QTimer::timeout, this, [&] {
                readingAtRelease = a.Waiting();
                holder.reset();
            });
            const std::chrono::milliseconds gap = kro::test::LargestGapOver(
                [&] {
                    a.Run();
                    release.start(kHoldMs);
                },
                [&] { return !holder && !a.Waiting(); });
            qInfo("%s: largest freeze %lld ms", a.What, static_cast<long long>(gap.count()));
            QVERIFY2(!holder && !a.Waiting(), a.What);
            // On PostgreSQL the read waited for the lock, as the window did before. SQLite's readers pass a writer's
            // lock (WAL): there the page must not wait on what it does besides.
            QVERIFY2(readingAtRelease || sqlite, a.What);
            QVERIFY2(gap < std::chrono::milliseconds(500),
                     qPrintable(
                         QStringLiteral("%1: the window froze for %2 ms").arg(QLatin1String(a.What)).arg(gap.count())));
            a.Shown();
        }
        page.reset();
    }

    // The server's notice of a new detection that comes while a read of the running detections runs is not lost:
    // that read may have passed MDS_Tmp before the detection was stored, so the list is read once more after it,
    // however many notices came meanwhile. An update of the counters meanwhile reads nothing more.
    void FullReloadWhileReadingIsReadOnceAfter_data() { DetectionOfAnAgentReachesThePage_data(); }
    void FullReloadWhileReadingIsReadOnceAfter() {
        QFETCH(QString, Engine);
        KRO_SKIP_WITHOUT_ENGINE(Engine);
        kro::test::ServerProcess server(Engine.toStdString());
        auto agent = StartWithSwitch(server);
        QVERIFY2(agent, qPrintable(server.Error() + server.Output()));
        QVERIFY(agent->SendMessages({RunningDetection()}));
        TServerConsole console(server);
        QVERIFY2(console.Open(), qPrintable(console.Error));
        auto page = PageListingOne();
        QVERIFY(page);

        // Each read of the running detections that ends with its rows shows them anew.
        int shown = 0;
        connect(&page->Model(), &QAbstractItemModel::modelReset, this, [&shown] { ++shown; });
        const struct {
            const char* What;
            bool FullReload;
            int Shown;
        } cases[] = {
            {"notices of a new detection", true, 2},
            {"updates of the counters", false, 1},
        };
        for (const auto& c : cases) {
            shown = 0;
            page->RefreshDetections(true);
            // The read's end reaches the page through its event loop, which has not run since.
            QVERIFY2(page->Reading(), c.What);
            page->RefreshDetections(c.FullReload);
            page->RefreshDetections(c.FullReload);
            QVERIFY2(ReadEnded(*page), c.What);
            QVERIFY2(shown == c.Shown, qPrintable(QStringLiteral("%1: shown %2 times").arg(c.What).arg(shown)));
            QCOMPARE(page->Model().rowCount(), 1);
            QCOMPARE(page->Btn_Refresh->text(), QStringLiteral("Refresh"));
        }
        page.reset();
    }

    // A detection's detail log asked for again before the first read of its samples ended opens one window: the
    // last one asked for.
    void DetailLogAskedTwiceOpensOnce_data() { DetectionOfAnAgentReachesThePage_data(); }
    void DetailLogAskedTwiceOpensOnce() {
        QFETCH(QString, Engine);
        KRO_SKIP_WITHOUT_ENGINE(Engine);
        kro::test::ServerProcess server(Engine.toStdString());
        auto agent = StartWithSwitch(server);
        QVERIFY2(agent, qPrintable(server.Error() + server.Output()));
        QVERIFY(agent->SendMessages({RunningDetection(), TwoSamples()}));
        TServerConsole console(server);
        QVERIFY2(console.Open(), qPrintable(console.Error));
        auto page = PageListingOne();
        QVERIFY(page);
        TMdsLogHooks logHooks;
        logHooks.Info = [](const QString&, const QString&) {};
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                TFM_MDS_Log log(nullptr, page->Model().Row(0), logHooks);
                return log.LoadDetailLog() && log.Model().rowCount() == 2;
            }(),
            20000);
        const auto logs = [&page] { return page->findChildren<TFM_MDS_Log*>(Qt::FindDirectChildrenOnly); };
        for (const int asked : {2, 3}) {
            for (int i = 0; i < asked; ++i) {
                TFM_MDS_Log::Execute(page.get(), page->Model().Row(0), logHooks);
            }
            QTRY_VERIFY_WITH_TIMEOUT(logs().size() == 1 && logs().front()->isVisible(), 20000);
            QCOMPARE(logs().front()->Model().rowCount(), 2);
            logs().front()->close();
            QTRY_VERIFY(logs().isEmpty());
        }
        page.reset();
    }

    // The running list as the server's live state drives it: unchanged counters bring the drop counts of request
    // 1123, a new detection (a changed counter) reloads the list, and with Auto Refresh off no 1123 reaches the
    // server.
    void LiveStateRefreshesTheRunningList_data() { DetectionOfAnAgentReachesThePage_data(); }
    void LiveStateRefreshesTheRunningList() {
        QFETCH(QString, Engine);
        KRO_SKIP_WITHOUT_ENGINE(Engine);
        kro::test::ServerProcess server(Engine.toStdString());
        auto agent = StartWithSwitch(server);
        QVERIFY2(agent, qPrintable(server.Error() + server.Output()));
        const std::int32_t now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
        QVERIFY(agent->SendMessages({kro::test::Message(17, kro::test::Detection(7, now), {0, 1, 0})}));

        TRecordingRelay relay(server.MgmtPort());
        QVERIFY(relay.Port() != 0);
        TServerConsole console(server);
        console.Port = relay.Port();
        QVERIFY2(console.Open(), qPrintable(console.Error));
        TManageSocket& link = *console.Dm->ManageSocket();
        auto page = PageListingOne();
        QVERIFY(page);
        // The main screen hands the live state's detection notices to the page.
        std::vector<int> notices;
        connect(&console.Bus, &TConsoleBus::RefreshPage, page.get(), [&](int Kind, int Flag) {
            if (Kind == static_cast<int>(RefreshPageKind::Detections)) {
                notices.push_back(Flag);
                page->RefreshDetections(Flag == 1);
            }
        });
        const auto sync = [&] { return !link.SendToServer(cmdLiveSync).startsWith(QLatin1String("Network Error")); };
        // A first live state takes the counters as they are.
        QVERIFY(sync());
        QTRY_VERIFY_WITH_TIMEOUT(!notices.empty(), 10000);

        // A minute's drops of the running detection: the counters stay, the row's drop count follows 1123.
        QByteArray minute(13, '\0');
        minute[0] = 31;
        qToLittleEndian<std::int32_t>(7, minute.data() + 1);
        qToLittleEndian<std::int32_t>(now, minute.data() + 5);
        qToLittleEndian<std::uint32_t>(500, minute.data() + 9);
        QVERIFY(agent->SendMessages({minute}));
        notices.clear();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                sync();
                QCoreApplication::processEvents();
                return page->Model().rowCount() == 1 && page->Model().Row(0).DropCount == 500;
            }(),
            20000);
        QVERIFY(!notices.empty() && notices.back() == 0);
        const std::vector<std::int32_t> patched = relay.Codes();
        QVERIFY(std::find(patched.begin(), patched.end(), cmdRequest_MdsDetectData) != patched.end());

        // A second detection changes the day's counter: the list is loaded again and shows both.
        QVERIFY(agent->SendMessages({kro::test::Message(17, kro::test::Detection(8, now + 1), {0, 1, 0})}));
        notices.clear();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                sync();
                QCoreApplication::processEvents();
                return page->Model().rowCount() == 2;
            }(),
            20000);
        QVERIFY(std::find(notices.begin(), notices.end(), 1) != notices.end());

        // Auto Refresh off: the notices and the refresh button ask nothing. A later request reaching the server
        // shows that nothing before it was 1123.
        page->cb_AutoRefresh->setChecked(false);
        const std::size_t before = relay.Codes().size();
        notices.clear();
        QVERIFY(sync());
        QTRY_VERIFY_WITH_TIMEOUT(!notices.empty(), 10000);
        page->RefreshDetections(false);
        page->Btn_RefreshClick();
        QVERIFY(!link.SendToServer(cmdLiveSync).startsWith(QLatin1String("Network Error")));
        const std::vector<std::int32_t> after = relay.Codes();
        QVERIFY(after.size() > before);
        QCOMPARE(after.back(), cmdLiveSync);
        QVERIFY(std::find(after.begin() + static_cast<std::ptrdiff_t>(before), after.end(), cmdRequest_MdsDetectData) ==
                after.end());
        page.reset();
    }

    // A group saved in the console against the real server: its code, rule and assignment identifiers come from
    // the server, the rows land in the server's tables, and after the notice the server applies the rule to its
    // devices. sw1 is the snmpd fixture at 1.6.8, a switch that refuses MAC masks: the refusal is a row of the
    // rule-setting log, the rule goes without its mask and its index on the switch becomes the stored ApplyIndex.
    // sw2, at 0.13.9, gets no rule, and the daily log says why.
    void PermitGroupSavedInTheConsoleIsAppliedByTheServer_data() { DetectionOfAnAgentReachesThePage_data(); }
    void PermitGroupSavedInTheConsoleIsAppliedByTheServer() {
        QFETCH(QString, Engine);
        KRO_SKIP_WITHOUT_ENGINE(Engine);
        kro::test::SnmpdFixture snmpd;
        QVERIFY2(snmpd.Start(), qPrintable(snmpd.Error()));
        snmpd.SetValues({}, kro::test::SnmpdFixture::RuleTable({}, true));
        kro::test::ServerProcess server(Engine.toStdString());
        auto agent = StartWithFixtureSnmp(server, snmpd);
        QVERIFY2(agent, qPrintable(server.Error() + server.Output()));
        QVERIFY(TellVersion(*agent, QStringLiteral("1.6.8")));
        auto old = VersionedAgent(server, 2, QStringLiteral("sw2"), QStringLiteral("0.13.9"));
        QVERIFY(old);
        TServerConsole console(server);
        QVERIFY2(console.Open(), qPrintable(console.Error));

        TKroDatabase db(server.Database());
        const auto rows = [&](const QString& Sql, const QString& Table = QString()) { return Rows(db, Sql, Table); };
        // Both switches registered, with the versions they sent.
        const QString versions = QStringLiteral("SELECT MANAGE_NAME, DEVICE_ID, Ver_SW FROM Device WHERE DEVICE_ID > 0 "
                                                "ORDER BY MANAGE_NAME");
        QStringList registered;
        QTRY_VERIFY_WITH_TIMEOUT((registered = rows(versions)).size() == 2 &&
                                     registered[0].endsWith(QLatin1String("|1.6.8")) &&
                                     registered[1].endsWith(QLatin1String("|0.13.9")),
                                 20000);
        const int sw1ID = registered[0].section(QLatin1Char('|'), 1, 1).toInt();
        const int sw2ID = registered[1].section(QLatin1Char('|'), 1, 1).toInt();
        TDeviceList devices({}, 300);
        for (const auto& [id, name] :
             {std::pair{sw1ID, QStringLiteral("sw1")}, std::pair{sw2ID, QStringLiteral("sw2")}}) {
            QVERIFY(devices.AddObject(std::make_unique<TKRODevice>(0, 0, 0, id, name)) > 0);
        }

        TPermitContext given;
        given.Devices = &devices;
        const std::optional<TPermitContext> context = given.Usable();
        QVERIFY(context);
        const auto reloads = [&] { return server.DailyLog().count(QStringLiteral("Load_MDSRuleTargetDevice")); };
        const int before = reloads();
        QStandardItemModel tree(0, ptCount);
        TFM_PermitGroupEdit editor(nullptr, *context, tree, nullptr, nullptr);
        QVERIFY(editor.Ready());
        QVERIFY(editor.GroupCode() > 0);
        TFM_MDSPermitRuleEdit rule(&editor, *context, editor.RuleGrid(), -1, editor.GroupCode());
        rule.EB_RuleName->setText(QStringLiteral("web"));
        rule.Ra_ProtocolTCP->click();
        rule.EB_SIP->setText(QStringLiteral("10.0.0.1"));
        rule.EB_SMac->setText(QStringLiteral("0011.2233.4455"));
        rule.CB_SMacWild->setChecked(true);
        rule.TE_SMacWild->setText(QStringLiteral("FFFF.FF00.0000"));
        rule.EB_DPort->setValue(443);
        QVERIFY2(rule.Save(), qPrintable(rule.La_Msg->text()));
        QVERIFY(rule.RuleID() > 0);
        for (const int id : {sw1ID, sw2ID}) {
            AppendDeviceRow(editor.DeviceGrid(), 0, *dynamic_cast<TKRODevice*>(devices.GetObjectByID(id)));
        }
        editor.EB_Name->setText(QStringLiteral("Lab"));
        QVERIFY(editor.Save());

        QCOMPARE(rows(QStringLiteral("SELECT GroupCode, GroupName FROM MgmtGroup WHERE GroupType = 80")),
                 QStringList{QStringLiteral("%1|Lab").arg(editor.GroupCode())});
        QCOMPARE(rows(QStringLiteral("SELECT Comment FROM PermitRule")), QStringList{QStringLiteral("Lab")});
        // The notice made the server read the group again.
        QTRY_VERIFY_WITH_TIMEOUT(reloads() > before, 20000);

        // sw1: the switch lists the rule without its mask, and its index is stored.
        const QString applied = QStringLiteral("SELECT Device_ID, Rule_ID, ApplyIndex, \"Values\" FROM PermitDevice "
                                               "ORDER BY Device_ID");
        QTRY_VERIFY_WITH_TIMEOUT(rows(applied).value(0).section(QLatin1Char('|'), 2, 2).toLongLong() != 0, 30000);
        const auto installed = snmpd.RuleRows();
        QCOMPARE(installed.size(), std::size_t{1});
        QCOMPARE(installed[0].Fields,
                 (QStringList{"1", "6", "0011.2233.4455", "10.0.0.1", "any", "any", "any", "443", "Lab"}));
        const QString values =
            QStringLiteral("web,,1, 006 : TCP,0011.2233.4455,FFFF.FF00.0000,10.0.0.1,-1,any,,any,443");
        QCOMPARE(rows(applied),
                 (QStringList{
                     QStringLiteral("%1|%2|%3|%4").arg(sw1ID).arg(rule.RuleID()).arg(installed[0].Index).arg(values),
                     QStringLiteral("%1|%2|0|%3").arg(sw2ID).arg(rule.RuleID()).arg(values)}));
        // The refused mask in the rule-setting log of the month.
        const QStringList logged = rows(QStringLiteral("SELECT DeviceID, LogMsg FROM [TableName] WHERE LogType = 4"),
                                        TableNames::Dated(QStringLiteral("KROLog_"), QDate::currentDate()));
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged[0].startsWith(QStringLiteral("%1|Send_MdsRule (").arg(sw1ID)), qPrintable(logged[0]));
        // sw2: not applied, and why.
        const QString reason =
            QStringLiteral("[%1] rule %2 of group %3 not applied: its firmware 0.13.9 takes no rules")
                .arg(sw2ID)
                .arg(rule.RuleID())
                .arg(editor.GroupCode());
        QTRY_VERIFY_WITH_TIMEOUT(server.DailyLog().contains(reason), 20000);
        QVERIFY2(!server.DailyLog().contains(QStringLiteral("[%1] rule").arg(sw1ID)), qPrintable(server.DailyLog()));
    }

    // The device picker over the console's device list as the real server reports it. Six switches register, all
    // polled through the snmpd fixture: of those still running with SNMP answering, the picker offers the ones at
    // 0.14.0 or later that are not of the PX series. Then "mute" is given a community the fixture does not know,
    // as an operator's device editor would, and reloaded: the server reports its agent state 0 while it stays
    // running, and the picker no longer offers it. One console login serves the whole test.
    void PickerOffersTheSwitchesThatTakeRules_data() { DetectionOfAnAgentReachesThePage_data(); }
    void PickerOffersTheSwitchesThatTakeRules() {
        QFETCH(QString, Engine);
        KRO_SKIP_WITHOUT_ENGINE(Engine);
        kro::test::SnmpdFixture snmpd;
        QVERIFY2(snmpd.Start(), qPrintable(snmpd.Error()));
        kro::test::ServerProcess server(Engine.toStdString());
        auto sw1 = StartWithFixtureSnmp(server, snmpd);
        QVERIFY2(sw1, qPrintable(server.Error() + server.Output()));
        QVERIFY(TellVersion(*sw1, QStringLiteral("1.0.0")));
        auto sw2 = VersionedAgent(server, 2, QStringLiteral("sw2"), QStringLiteral("0.14.0"));
        auto old = VersionedAgent(server, 3, QStringLiteral("old"), QStringLiteral("0.13.9"));
        auto px = VersionedAgent(server, 4, QStringLiteral("px"), QStringLiteral("1.0.0"), QStringLiteral("PX401"));
        auto gone = VersionedAgent(server, 5, QStringLiteral("gone"), QStringLiteral("1.0.0"));
        auto mute = VersionedAgent(server, 6, QStringLiteral("mute"), QStringLiteral("1.0.0"));
        QVERIFY(sw2 && old && px && gone && mute);
        TKroDatabase db(server.Database());
        const QString registered = QStringLiteral("SELECT MANAGE_NAME, DEVICE_ID FROM Device WHERE DEVICE_ID > 0 "
                                                  "AND Ver_SW IS NOT NULL AND Ver_SW <> '' ORDER BY DEVICE_ID");
        QTRY_COMPARE_WITH_TIMEOUT(Rows(db, registered).size(), 6, 20000);
        QMap<QString, int> ids;
        for (const QString& row : Rows(db, registered)) {
            ids.insert(row.section(QLatin1Char('|'), 0, 0), row.section(QLatin1Char('|'), 1, 1).toInt());
        }
        gone->Disconnect();

        TServerConsole console(server);
        QVERIFY2(console.Open(), qPrintable(console.Error));
        TeDM& dm = *console.Dm;
        const auto device = [&](const QString& Name) {
            return dynamic_cast<const TKRODevice*>(dm.DeviceList()->GetObjectByID(ids.value(Name)));
        };
        // Running (4) with the agent state given: what the server reports once it polled a switch.
        const auto reported = [&](const QString& Name, int Agent = 1) {
            const TKRODevice* d = device(Name);
            return d != nullptr && d->LinkState() == 4 && d->AgentState() == Agent;
        };
        // The list and the states read again over the same link, and the names the picker offers then.
        const auto offeredNow = [&] {
            dm.Devices()->LoadDeviceList(false, -1);
            dm.Sync()->GetDeviceStateBlockRead();
            QStandardItemModel grid;
            TFM_DeviceList picker(nullptr, dm.DeviceList(), grid);
            QStringList names;
            for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
                if (picker.FindNode(it.value()) != nullptr) {
                    names << it.key();
                }
            }
            names.sort();
            return names;
        };
        QStringList offered;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                offered = offeredNow();
                return reported(QStringLiteral("sw1")) && reported(QStringLiteral("sw2")) &&
                       reported(QStringLiteral("old")) && reported(QStringLiteral("px")) &&
                       reported(QStringLiteral("mute")) && device(QStringLiteral("gone")) != nullptr &&
                       device(QStringLiteral("gone"))->LinkState() != 4;
            }(),
            60000);
        // Only the firmware and the series keep "old" and "px" out; "gone" no longer runs.
        QCOMPARE(offered, (QStringList{QStringLiteral("mute"), QStringLiteral("sw1"), QStringLiteral("sw2")}));
        QVERIFY(device(QStringLiteral("px"))->IsPXModel());

        // "mute" gets a community nothing answers to. A reload makes the server poll it afresh: its agent state
        // is 0 until its SNMP fails often enough to count as not answering; a later reload starts that over.
        {
            TKroQuery q(db);
            QVERIFY(q.Prepare(QStringLiteral("UPDATE Device SET COMUNITY_R = :pCommunity, COMUNITY_W = :pCommunity "
                                             "WHERE DEVICE_ID = :pDEVICE_ID")));
            q.Bind(QStringLiteral("pCommunity"), QStringLiteral("kro-nobody-answers"));
            q.Bind(QStringLiteral("pDEVICE_ID"), ids.value(QStringLiteral("mute")));
            QVERIFY2(q.Exec(), qPrintable(q.LastError()));
        }
        // The notice an editor posts after it saved a device: the server reads the device's row again.
        const auto reload = [&] {
            QVERIFY(!dm.ManageSocket()
                         ->SendToServer(cmdDeviceChanged, dcChanged, ids.value(QStringLiteral("mute")))
                         .startsWith(QLatin1String("Network Error")));
        };
        reload();
        int reloads = 1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                offered = offeredNow();
                const TKRODevice* m = device(QStringLiteral("mute"));
                if (m != nullptr && m->LinkState() == 4 && m->AgentState() != 0 && m->AgentState() != 1) {
                    reload();
                    ++reloads;
                }
                return reported(QStringLiteral("mute"), 0) && reported(QStringLiteral("sw1")) &&
                       reported(QStringLiteral("sw2"));
            }(),
            90000);
        QVERIFY2(offered == (QStringList{QStringLiteral("sw1"), QStringLiteral("sw2")}),
                 qPrintable(offered.join(QLatin1Char(',')) + QStringLiteral(" after %1 reloads").arg(reloads)));
    }
};

KRO_WIDGET_TEST(UF_MDS_ServerTest)

} // namespace
} // namespace kro::console

#include "UF_MDS_Server_test.moc"
