// The administration dialogs against the real KRO_Server: what a session of an operator without rights sends
// is refused by the server, even when the screen's own checks are out of the way; an administrator's goes
// through.

#include "console/main/UF_RegNewDevice.h"
#include "console/main/UF_Setup.h"

#include "console/main/U_AppOptions.h"
#include "console/main/U_AutoConfigSpooler.h"
#include "console/main/U_ManageSocket.h"
#include "console/main/U_MsgSpooler.h"
#include "console/main/U_ServerState.h"
#include "console/main/U_UserList.h"
#include "testing/ServerProcess.h"
#include "testing/WidgetTest.h"

#include "common/CU_ShareMem.h"
#include "common/U_MgmtCommands.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QTimeEdit>
#include <QUuid>

#include <sys/mman.h>
#include <unistd.h>

#include <memory>

#include "ui_UF_RegNewDevice.h"
#include "ui_UF_Setup.h"

namespace kro::console {
namespace {

// Runs one real server and two console sessions against it, one of operator 4 and one of operator
// 5. Both sessions queue the same commands through the setup and registration dialogs, which are
// told that an administrator is using them, so the outcome rests on the server alone. Each session
// then flushes its spool and asks for the live state, and the test compares that state and the
// server's daily log. The sessions share one options object, so they run one after the other, and
// both are gone before the options and their shared memory are released.
constexpr std::uint32_t kGuestKey = 4;
constexpr std::uint32_t kBossKey = 5;

// A console logged in to the server as one operator.
struct ConsoleSession {
    TServerState State;
    TUser_List Users;
    TManageSocket Link;
    // The link keeps using State and Users, so both are declared before it: they are constructed
    // first and destroyed last.
    explicit ConsoleSession(TAppOptions& Options) : Link(Options, State, nullptr, &Users) {}

    // Sends the queued requests and waits up to 60 s for the link's signal. The spy is attached
    // before FlushSpool, so a signal emitted during that call is counted too and the wait is
    // skipped.
    bool Flush() {
        QSignalSpy flushed(&Link, &TManageSocket::SpoolFlushed);
        Link.FlushSpool();
        return !flushed.isEmpty() || flushed.wait(60000);
    }
};

class AdminRightsTest : public QObject {
    Q_OBJECT

    // Everything the setup and the registration can send, queued by the dialogs as an administrator would.
    static void QueueEverything(TAppOptions& Options, ConsoleSession& Session, const QString& SiteName) {
        // The operator handed to the dialogs is this local administrator, not the one the session
        // logged in as. That opens the dialogs' own checks for the guest as well.
        TUserObj asAdmin;
        asAdmin.Level = kAdminLevel;
        TSetupContext c;
        c.Options = &Options;
        c.State = &Session.State;
        c.Link = &Session.Link;
        c.Operator = &asAdmin;
        // With these inputs the dialogs have nothing to report, so a message of any kind is
        // recorded as a test failure instead of opening a box that would wait for a click.
        c.Hooks.ShowStop = [](const QString&, const QString& Text) { QFAIL(qPrintable(Text)); };
        c.Hooks.ShowError = [](const QString& Text) { QFAIL(qPrintable(Text)); };
        c.Hooks.ShowInfo = [](const QString&, const QString& Text) { QFAIL(qPrintable(Text)); };
        c.Hooks.SaveSiteInfo = [](QString*) { return true; };
        TFM_Setup setup(c);
        setup.ui->EB_CompanyName->setText(SiteName);
        // Entered in minutes: the 7 comes back from the server as 7 * 60 = 420, the number the
        // administrator's half of the test waits for.
        setup.ui->EB_AlertMailSnadInterval->setValue(7);
        setup.ui->CB_RestartEnable->setChecked(true);
        setup.ui->te_Time->setTime(QTime(5, 0));
        setup.ui->TE_Backup->setText(QStringLiteral("/tmp/kro-rights-backup"));
        setup.ui->SE_DeleteData->setValue(120);
        setup.ui->EB_FTRServerIP->setText(QStringLiteral("10.0.0.1"));
        setup.ui->EB_FTPUserID->setText(QStringLiteral("ftp"));
        setup.ui->EB_FTPUserPW->setText(QStringLiteral("ftp-pw"));
        setup.BTN_DataManageClick();
        setup.BTN_SaveClick();
        QCOMPARE(setup.result(), int(QDialog::Accepted));

        QByteArray record(kConfigRecordSize, '\0');
        // Twelve hex digits make six bytes, replacing six, so the record keeps the length
        // kConfigRecordSize.
        record.replace(kConfigRequestOffset + 1, 6, QByteArray::fromHex("001A2B3C4D5E"));
        auto item = std::make_shared<TConfigItem>(record);
        TRegNewDeviceContext r;
        r.Options = &Options;
        // Stands in for the modal loop: it fills in the addresses, presses the button and hands
        // back the form's result, so Execute returns without a user.
        r.Hooks.RunModal = [](TFM_RegNewDevice& Form) {
            Form.ui->EB_SettingIP->setText(QStringLiteral("10.1.2.3"));
            Form.ui->EB_Subnet->setValue(24);
            Form.ui->EB_Gateway->setText(QStringLiteral("10.1.2.1"));
            Form.ui->EB_LogServer->setText(QStringLiteral("10.0.0.5"));
            Form.ui->BTN_New->click();
            return Form.result();
        };
        QVERIFY(TFM_RegNewDevice::Execute(item, nullptr, r));
        TSpoolMsg answer;
        answer.Code = cmdSet_AutoCFG_Data;
        answer.Item = item;
        QVERIFY(Session.Link.PostRequest(std::move(answer)) > 0);
    }

private Q_SLOTS:
    void ServerRefusesTheDialogsCommandsFromAnOperator() {
        kro::test::ServerProcess server;
        QVERIFY2(server.Ok(), qPrintable(server.Error()));
        QVERIFY2(server.AddOperator({kGuestKey, QStringLiteral("guest"), QStringLiteral("guest pw"), 0, {}}),
                 qPrintable(server.Error()));
        QVERIFY2(server.AddOperator({kBossKey, QStringLiteral("boss"), QStringLiteral("boss pw"), 1, {}}),
                 qPrintable(server.Error()));
        QVERIFY2(server.Start(), qPrintable(server.Error()));

        QFile ini(server.FilePath(QStringLiteral("KRO.INI")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Init]\nHost=127.0.0.1\n" + server.ClientIni());
        ini.close();
        TAppOptionsSetup setup;
        setup.UserIniFile = server.FilePath(QStringLiteral("user/KRO.INI"));
        // The process number and eight random hex digits make the shared memory name unique, so
        // test runs at the same time do not share a block.
        setup.BlockPrefix = QStringLiteral("KRORIGHTSTEST%1-%2/")
                                .arg(::getpid())
                                .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        setup.ListenForMessages = false;
        auto options = std::make_unique<TAppOptions>(server.Home(), setup);
        // Taken now because the names are needed for the unlinking, after the options object is
        // gone.
        const QString block = options->BlockName();
        options->SetMgmtPort(server.MgmtPort());
        {
            ConsoleSession guest(*options);
            QVERIFY(guest.Link.Connect(true));
            QCOMPARE(guest.Link.Login(kGuestKey, QStringLiteral("guest"), QStringLiteral("guest pw")),
                     QStringLiteral("Login OK"));
            // The first live reply brings the server's values into the options and the state; only
            // then are they a baseline for the comparison after the flush.
            QVERIFY(!guest.Link.SendToServer(cmdLiveSync).startsWith(QStringLiteral("Network Error")));
            const int interval = options->AlertMailInterval;
            QCOMPARE(guest.State.RestartMode(), 0);

            QueueEverything(*options, guest, QStringLiteral("Taken over"));
            QVERIFY(guest.Flush());
            QVERIFY(!guest.Link.SendToServer(cmdLiveSync).startsWith(QStringLiteral("Network Error")));
            QVERIFY(guest.Link.GetConnected());
            // Nothing took effect: the mail interval and the restart are the server's as before.
            QCOMPARE(options->AlertMailInterval, interval);
            QCOMPARE(guest.State.RestartMode(), 0);
            const QString log = server.DailyLog();
            // Each of the eight commands needs its own refusal line, so one that slipped through
            // is named even when the others were refused. The guest's lines carry "operator 4".
            for (const std::int32_t code :
                 {cmdSetSiteName, cmdSetServerRestart, cmdSetBackupPath, cmdSetDataKeepDays, cmdStartDataManage,
                  cmdSetAlertMailInterval, cmdSetFirmwareServer, cmdSet_AutoCFG_Data}) {
                const QString line =
                    QStringLiteral("%1 from 127.0.0.1 (operator %2): administrators only").arg(code).arg(kGuestKey);
                QVERIFY2(log.contains(line), qPrintable(QStringLiteral("%1 not refused:\n%2").arg(code).arg(log)));
            }
            // The password typed into the setup dialog must not be written to the log along with
            // the refused command.
            QVERIFY(!log.contains(QStringLiteral("ftp-pw")));
        }
        {
            ConsoleSession boss(*options);
            QVERIFY(boss.Link.Connect(true));
            QCOMPARE(boss.Link.Login(kBossKey, QStringLiteral("boss"), QStringLiteral("boss pw")),
                     QStringLiteral("Login OK"));
            QueueEverything(*options, boss, QStringLiteral("Boss site"));
            QVERIFY(boss.Flush());
            // The server runs queued commands one after another; its state replies show them once they ran.
            QElapsedTimer waited;
            waited.start();
            // Polls every 50 ms for at most 60 s until both values have arrived. The comparisons
            // after the loop repeat the condition, so a timeout fails with the actual values.
            do {
                QVERIFY(!boss.Link.SendToServer(cmdLiveSync).startsWith(QStringLiteral("Network Error")));
                if (options->AlertMailInterval == 420 && boss.State.RestartMode() == 1) {
                    break;
                }
                QThread::msleep(50);
            } while (waited.elapsed() < 60000);
            QCOMPARE(options->AlertMailInterval, 420);
            QCOMPARE(boss.State.RestartMode(), 1);
            QVERIFY(!server.DailyLog().contains(QStringLiteral("(operator %1): administrators only").arg(kBossKey)));
            // Take the restart back before the server stops.
            boss.Link.SendToServer(cmdSetServerRestart, 0, 0, 0, QStringLiteral("0"));
        }
        // Both sessions have left their scopes and no longer use the options. The options go
        // before the names of the block and its lock are unlinked.
        options.reset();
        shm_unlink(TSharedMem::SystemName(block).c_str());
        shm_unlink(TSharedMem::SystemName(block + QStringLiteral("_Lock")).c_str());
        QVERIFY2(server.Stop(), qPrintable(server.Output()));
    }
};

KRO_WIDGET_TEST(AdminRightsTest)

} // namespace
} // namespace kro::console

#include "AdminRights_test.moc"
