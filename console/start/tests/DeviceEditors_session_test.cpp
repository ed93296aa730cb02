// The device editors in the logged-in console against the real KRO_Server on each database engine, with a real
// snmpd on a loopback address as the devices' agent: a generic device made in the editor is polled by the server;
// a change of its SNMPv3 profile's password in the profile editor reaches the server's poll; and the root's save
// gives newly registered switches the root's SNMP settings.

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/devedit/UE_DevGroup3.h"
#include "console/devedit/UE_Device.h"
#include "console/devedit/UE_SNMPV3UserProfile.h"
#include "console/devedit/U_DeviceEditorCommon.h"
#include "console/start/U_KROStart.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/ConsoleSession.h"
#include "testing/SnmpdFixture.h"
#include "testing/WidgetTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "ui_UE_DevGroup3.h"
#include "ui_UE_Device.h"
#include "ui_UE_SNMPV3UserProfile.h"

#include <functional>
#include <memory>
#include <optional>

namespace kro::console {
namespace {

using test::ConsoleSession;
using test::SnmpdFixture;
using test::SnmpdUser;

// snmpd's count of requests that came with a wrong authentication digest (usmStatsWrongDigests): it grows
// when a poll with a wrong password reaches the agent.
std::optional<qint64> WrongDigests(const SnmpdFixture& Agent) {
    QString out;
    if (!Agent.RunTool(QStringLiteral("snmpget"),
                       {QStringLiteral("-v2c"), QStringLiteral("-c"), QLatin1String(SnmpdFixture::ReadCommunity),
                        QStringLiteral("-Oqv")},
                       {QStringLiteral("1.3.6.1.6.3.15.1.1.5.0")}, out)) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 n = out.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The server's state record of a device, as another console reads it.
std::optional<TDeviceStateRec> ServerState(const ConsoleSession& Session, int DeviceID) {
    const std::optional<std::map<int, TDeviceStateRec>> states = Session.ServerDeviceStates();
    if (!states || states->count(DeviceID) == 0) {
        return std::nullopt;
    }
    return states->at(DeviceID);
}

// The server's up time of a device; 0 while it has none or does not answer.
std::uint64_t ServerUpTime(const ConsoleSession& Session, int DeviceID) {
    const std::optional<TDeviceStateRec> s = ServerState(Session, DeviceID);
    return s ? s->SysUpTime : 0;
}

// The identifier of the device row named Name; 0 when there is none.
int DeviceIDByName(ConsoleSession& Session, const QString& Name) {
    TKroDatabase db(Session.Server().Database());
    TKroQuery q(db, QStringLiteral("find a device"));
    if (!q.Prepare(QStringLiteral("SELECT DEVICE_ID FROM Device WHERE MANAGE_NAME=:pName AND DELETED=0")) ||
        !q.Bind(QStringLiteral("pName"), Name) || !q.Exec() || !q.Next()) {
        return 0;
    }
    return q.Value(0).toInt();
}

class DeviceEditorsSessionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SnmpdFixture> Agent;

private Q_SLOTS:
    void initTestCase() {
        test::SharedTestHome();
        // An address of its own: the switch agents register from 127.0.0.1, and an address is one device's.
        Agent = std::make_unique<SnmpdFixture>(QStringLiteral("127.0.0.5"));
        QVERIFY2(Agent->Start(), qPrintable(Agent->Error()));
    }
    void cleanupTestCase() { Agent.reset(); }

    void EditorsReachTheServersPolls_data() { ConsoleSession::EngineRows(); }
    void EditorsReachTheServersPolls() {
        QFETCH(QString, engine);
        test::ConsoleSessionOptions options;
        // The server polls every device at snmpd's port.
        const int port = Agent->Port();
        options.BeforeStart = [port](test::ServerProcess& Server) {
            Server.AddIni("[SNMP]\nAgentPort=" + QByteArray::number(port) + "\n");
        };
        ConsoleSession session(engine.toStdString(), options);
        QVERIFY2(session.Ok(), qPrintable(session.Error()));

        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            QVERIFY(Window != nullptr && Start.DataModule() != nullptr);
            TManageSocket& link = *Start.DataModule()->ManageSocket();
            TDeviceList& devices = *Start.DataModule()->DeviceList();
            // Sends what the editors queued and waits until the server took it.
            const auto send = [&] {
                link.FlushSpool();
                return ConsoleSession::WaitUntil([&] { return link.Spool().Count() == 0 && !link.FlushRunning(); });
            };
            TDeviceEditorContext context = TDeviceEditorContext::FromDataModule();
            context.AgentPort = port;
            QStringList shown;
            context.Admin.ShowError = [&shown](const QString& Caption, const QString& Text) {
                shown << Caption + QLatin1Char('|') + Text;
            };
            context.Admin.ShowInfo = context.Admin.ShowError;
            QStringList answers;
            context.AskSNMPv3Password = [&answers](const QString&, const QString&) {
                return answers.isEmpty() ? kNoPasswordChange : answers.takeFirst();
            };
            const SnmpdUser& user = SnmpdFixture::User(2, 2);
            // The profile editor on Record (none: a new profile), saved with the agent's user and these passwords.
            const auto saveProfile = [&](std::shared_ptr<const TSNMPUserProfile> Record,
                                         const QString& AuthPW) -> std::shared_ptr<const TSNMPUserProfile> {
                TFE_SNMPV3UserProfile editor(nullptr, context);
                editor.SetRecord(std::move(Record));
                editor.ui->EB_UserName->setText(QString::fromLatin1(user.Name));
                editor.ui->CB_AuthProtocol->setCurrentIndex(user.AuthProtocol);
                editor.ui->CB_EncryptionAlgorithm->setCurrentIndex(user.PrivProtocol);
                answers = {AuthPW, QString::fromLatin1(user.PrivPassword)};
                editor.BTN_AuthPWClick(true);
                editor.BTN_AuthPWClick(false);
                editor.BTN_OKClick();
                return editor.result() == QDialog::Accepted ? editor.Saved() : nullptr;
            };

            // A new generic device at snmpd, v2c with its communities: the server loads it and polls its up time.
            int id = 0;
            {
                TFE_Device form(nullptr, context);
                form.Load(TEditMode::New, nullptr);
                form.ui->EB_Name->setText(QStringLiteral("edge router"));
                form.ui->EB_IP->setText(Agent->Host());
                form.ui->CB_Type->setCurrentIndex(0);
                form.ui->CB_SNMPSupport->setChecked(true);
                form.ui->cb_SNMPVersion->setCurrentIndex(1);
                form.ui->EB_CommunityR->setText(QLatin1String(SnmpdFixture::ReadCommunity));
                form.ui->EB_CommunityW->setText(QLatin1String(SnmpdFixture::WriteCommunity));
                QSignalSpy saved(&form, &TFE_Device::SaveDone);
                form.BTN_NewClick();
                QVERIFY(saved.count() == 1 || saved.wait(20000));
                QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
                QCOMPARE(form.result(), int(QDialog::Accepted));
                id = form.DeviceID();
            }
            QVERIFY(id > 0);
            QVERIFY(send());
            QVERIFY2(ConsoleSession::WaitUntil([&] { return ServerUpTime(session, id) > 0; }),
                     qPrintable(session.Server().DailyLog()));

            // The device moves to SNMPv3 through a profile whose authentication password is wrong: the server's
            // polls reach snmpd and are refused.
            const std::optional<qint64> refusedBefore = WrongDigests(*Agent);
            QVERIFY(refusedBefore);
            const std::shared_ptr<const TSNMPUserProfile> wrong =
                saveProfile(nullptr, QStringLiteral("not-the-password"));
            QVERIFY2(wrong != nullptr && shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
            {
                TFE_Device form(nullptr, context);
                form.Load(TEditMode::Edit, devices.GetObjectByID(id));
                form.ui->cb_SNMPVersion->setCurrentIndex(2);
                const int at = form.ui->CB_UserProfile->findData(wrong->ProfileIDX);
                QVERIFY(at > 0);
                form.ui->CB_UserProfile->setCurrentIndex(at);
                QSignalSpy saved(&form, &TFE_Device::SaveDone);
                form.BTN_NewClick();
                QVERIFY(saved.count() == 1 || saved.wait(20000));
                QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
                QCOMPARE(form.result(), int(QDialog::Accepted));
            }
            QVERIFY(send());
            QVERIFY2(ConsoleSession::WaitUntil([&] {
                         const std::optional<qint64> n = WrongDigests(*Agent);
                         return n && *n > *refusedBefore;
                     }),
                     qPrintable(session.Server().DailyLog()));
            // Every answer the server had came before the refusal; a later up time is an answer through the profile.
            const std::uint64_t lastAnswer = ServerUpTime(session, id);

            // The password is mended in the profile editor: the server's next poll is answered.
            const std::shared_ptr<const TSNMPUserProfile> mended =
                saveProfile(devices.FindProfile(wrong->ProfileIDX), QString::fromLatin1(user.AuthPassword));
            QVERIFY2(mended != nullptr && shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
            QCOMPARE(mended->ProfileIDX, wrong->ProfileIDX);
            QVERIFY(send());
            QVERIFY2(ConsoleSession::WaitUntil([&] { return ServerUpTime(session, id) > lastAnswer; }),
                     qPrintable(session.Server().DailyLog()));

            // The root's save under SNMPv3 names the profile (1006): a switch that registers afterwards is stored
            // with it, where the session's switches, registered before, have none.
            {
                TFE_DevGroupData form(nullptr, context);
                form.Load(TEditMode::Edit, devices.GetObjectByID(0));
                form.ui->cb_SNMPVersion->setCurrentIndex(2);
                const int at = form.ui->CB_UserProfile->findData(mended->ProfileIDX);
                QVERIFY(at > 0);
                form.ui->CB_UserProfile->setCurrentIndex(at);
                form.BTN_NewClick();
                QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
                QCOMPARE(form.result(), int(QDialog::Accepted));
            }
            QVERIFY(send());
            const int before = session.AgentDeviceID(ConsoleSession::SessionAgents().front().Name);
            QVERIFY(before > 0);
            QCOMPARE(session.DeviceColumn(before, QStringLiteral("ProfileIDX")).toInt(), 0);
            std::unique_ptr<test::FakeSwitchAgent> late = session.Server().ConnectAgent(90, QStringLiteral("late-sw"));
            QVERIFY(late != nullptr);
            int lateID = 0;
            QVERIFY2(ConsoleSession::WaitUntil([&] {
                         lateID = DeviceIDByName(session, QStringLiteral("late-sw"));
                         return lateID > 0;
                     }),
                     qPrintable(session.Server().DailyLog()));
            QCOMPARE(session.DeviceColumn(lateID, QStringLiteral("SNMP_Ver")).toInt(), 2);
            QCOMPARE(session.DeviceColumn(lateID, QStringLiteral("ProfileIDX")).toInt(), mended->ProfileIDX);
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(DeviceEditorsSessionTest)

} // namespace
} // namespace kro::console

#include "DeviceEditors_session_test.moc"
