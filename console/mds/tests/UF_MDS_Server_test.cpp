// The detections page against the real KRO_Server on each engine: a detection that a switch agent reports is
// stored by the server, listed by the page in "Detecting...", patched by the server's update records, its
// packet samples open in the detail log, and once it ended History lists what the server's day table holds.

#include "console/mds/UF_MDS.h"
#include "console/mds/UF_MDS_Log.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "testing/DetectionMessages.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"
#include "testing/WidgetTest.h"

#include "common/CU_DateUtils.h"
#include "common/CU_ShareMem.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QDateEdit>
#include <QFile>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTest>
#include <QUuid>
#include <QtEndian>

#include <sys/mman.h>
#include <unistd.h>

#include <memory>

namespace kro::console {
namespace {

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
        if (Engine != QLatin1String("sqlite") && !kro::test::PostgresFromEnv()) {
            QVERIFY2(!kro::test::PostgresRequired(), "no PostgreSQL server");
            QSKIP("no PostgreSQL server");
        }
        kro::test::ServerProcess server(Engine.toStdString());
        QVERIFY2(server.Ok(), qPrintable(server.Error()));
        QVERIFY(server.AddOperator({1, QStringLiteral("admin"), QStringLiteral("s3cret admin"), 1, QString()}));
        QVERIFY2(server.Start(), qPrintable(server.Error() + server.Output()));
        auto agent = server.ConnectAgent(1, QStringLiteral("sw1"));
        QVERIFY(agent && agent->Echo());

        // The console in the server's home, pointed at its port.
        TAppOptionsSetup setup;
        setup.UserIniFile = server.FilePath(QStringLiteral("user/KRO.INI"));
        setup.BlockPrefix =
            QStringLiteral("KROMDSTEST%1-%2/").arg(::getpid()).arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        setup.ListenForMessages = false;
        QFile ini(server.FilePath(QStringLiteral("KRO.INI")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Init]\nHost=127.0.0.1\n" + server.ClientIni());
        ini.close();
        auto options = std::make_unique<TAppOptions>(server.Home(), setup);
        options->SetMgmtPort(server.MgmtPort());
        const QString block = options->BlockName();
        const auto unlinkBlock = qScopeGuard([&] {
            options.reset();
            shm_unlink(TSharedMem::SystemName(block).c_str());
            shm_unlink(TSharedMem::SystemName(block + QStringLiteral("_Lock")).c_str());
        });

        // The switch reports a running detection and its packet samples (layout D, with the message header).
        const std::int32_t now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
        QVERIFY(agent->SendMessages({kro::test::Message(17, kro::test::Detection(7, now), {0, 1, 0})}));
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

        TConsoleBus bus;
        bus.SetMainFormOpen(true);
        TServerState state(&bus);
        TDMStartHooks hooks;
        hooks.NewIPAddress = [](const QString&) { return TDialogAnswer{TDialogStatus::Cancelled, QString()}; };
        hooks.StopBox = [](const QString&, const QString&) {};
        hooks.Terminate = [] {};
        hooks.Arguments = QStringList();
        TeDM dm(*options, state, &bus, hooks);
        QCOMPARE(dm.DataModuleCreate(), TDMStartResult::Ready);
        auto user = std::make_unique<TUserObj>();
        user->UserKey = 1;
        user->UserID = QStringLiteral("admin");
        user->Level = kAdminLevel;
        dm.UserList()->SetLogInUser(dm.UserList()->Add(std::move(user)), QStringLiteral("s3cret admin"));
        QVERIFY(dm.ManageSocket()->Connect(false));

        TMdsPageHooks pageHooks;
        pageHooks.MessageBox = [](const QString&) {};
        auto page = TFM_MDS::CreateInSheet(nullptr, nullptr, pageHooks);
        // The server stores the detection with its next pass.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                page->Load_MdsDetectList();
                return page->Model().rowCount() == 1;
            }(),
            20000);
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
                return page->Model().rowCount() == 0;
            }(),
            20000);
        page->DE_Date1->setDate(today.addDays(-1));
        page->DE_Date2->setDate(today);
        page->RA_HistoClick();
        QVERIFY(page->HistoryMode());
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
        dm.DataModuleDestroy();
    }
};

KRO_WIDGET_TEST(UF_MDS_ServerTest)

} // namespace
} // namespace kro::console

#include "UF_MDS_Server_test.moc"
