// The main screen's commands across the link: a logged-in console against the real KRO_Server (seeded site) on
// each database engine. Deleting, renaming and the active flag change the server's database and what the server
// keeps; a database that refuses the change leaves the row as it was and sends the server nothing.

#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_MsgSpooler.h"
#include "console/data/UD_DM.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_MainCommands.h"
#include "console/start/U_KROStart.h"

#include "common/U_KROCommProtocols.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "testing/ConsoleSession.h"
#include "testing/WidgetTest.h"

#include <QTest>

#include <map>
#include <optional>

namespace kro::console {
namespace {

using test::ConsoleSession;

// Runs statements on the server's database as the server's account does.
bool ServerSql(ConsoleSession& Session, const QStringList& Statements, QString* Error) {
    TKroDatabase db(Session.Server().Database());
    for (const QString& sql : Statements) {
        TKroQuery q(db, QStringLiteral("change the server's database"));
        if (!q.Exec(sql)) {
            *Error = sql + QStringLiteral(": ") + q.LastError();
            return false;
        }
    }
    return true;
}

// A trigger that refuses every change of one row of Device, in the engine's own language.
QStringList RefuseTrigger(const std::string& Engine, int DeviceID) {
    if (Engine == "postgres") {
        return {QStringLiteral("CREATE FUNCTION kro_test_refuse() RETURNS trigger LANGUAGE plpgsql AS "
                               "'BEGIN RAISE EXCEPTION ''refused by the test''; END'"),
                QStringLiteral("CREATE TRIGGER refuse_change BEFORE UPDATE OR DELETE ON Device FOR EACH ROW "
                               "WHEN (OLD.DEVICE_ID = %1) EXECUTE FUNCTION kro_test_refuse()")
                    .arg(DeviceID)};
    }
    return {QStringLiteral("CREATE TRIGGER refuse_update BEFORE UPDATE ON Device WHEN OLD.DEVICE_ID = %1 "
                           "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                .arg(DeviceID),
            QStringLiteral("CREATE TRIGGER refuse_delete BEFORE DELETE ON Device WHEN OLD.DEVICE_ID = %1 "
                           "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                .arg(DeviceID)};
}

// The server's state of a device as another console reads it; none while the server does not answer.
std::optional<TDeviceStateRec> ServerState(const ConsoleSession& Session, int DeviceID) {
    const std::optional<std::map<int, TDeviceStateRec>> states = Session.ServerDeviceStates();
    if (!states || states->count(DeviceID) == 0) {
        return std::nullopt;
    }
    return states->at(DeviceID);
}

class U_MainCommandsSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void CommandsReachTheServer_data() { ConsoleSession::EngineRows(); }
    void CommandsReachTheServer() {
        QFETCH(QString, engine);
        ConsoleSession session(engine.toStdString());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        const int router = ConsoleSession::Seeded(QStringLiteral("gw-router")).ID;
        const int dist = ConsoleSession::Seeded(QStringLiteral("dist-switch")).ID;
        const int ap = ConsoleSession::Seeded(QStringLiteral("lobby-ap")).ID;
        const int firewall = ConsoleSession::Seeded(QStringLiteral("edge-fw")).ID;
        QVERIFY(router > 1000 && dist > 1000 && ap > 1000 && firewall > 1000);
        QString error;

        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr && main->Screen() != nullptr && Start.DataModule() != nullptr);
            TFM_MainScreen& screen = *main->Screen();
            TDeviceList& list = *Start.DataModule()->DeviceList();
            TManageSocket& link = *Start.DataModule()->ManageSocket();
            TMainCommands& commands = *screen.Commands();
            QString newName;
            commands.Hooks.AskYesNo = [](const QString&, const QString&) { return true; };
            commands.Hooks.AskNewName = [&](const QString&) {
                TDialogAnswer a;
                a.Status = TDialogStatus::Ok;
                a.Text = newName;
                return a;
            };
            const auto focus = [&](int ID) {
                screen.Tree()->FocusObject(list.GetObjectByID(ID));
                return screen.Tree()->FocusedObject() == list.GetObjectByID(ID) && list.GetObjectByID(ID) != nullptr;
            };
            // The console's queue is sent from a timer: emptied once the server has had every notice.
            const auto allSent = [&] { return link.Spool().Count() == 0 && !link.FlushRunning(); };
            QVERIFY(ConsoleSession::WaitUntil([&] { return ServerState(session, firewall).has_value(); }));

            // Delete: the row goes, the server drops the device.
            QVERIFY(focus(firewall));
            commands.BTN_DeleteClick();
            QCOMPARE(list.GetObjectByID(firewall), nullptr);
            QVERIFY(!session.DeviceColumn(firewall, QStringLiteral("DEVICE_ID")).isValid());
            QVERIFY(ConsoleSession::WaitUntil([&] {
                const std::optional<TDeviceStateRec> s = ServerState(session, firewall);
                return !s || s->AgentState == asDeleted;
            }));

            // Rename: the row first; the server, told with kind 40, reads the row again (it takes the host-data
            // flag that was changed behind its back with it).
            const QString behind =
                QStringLiteral("UPDATE Device SET IPMGMTMODE = 1, SUPPORTSNMP = 1 WHERE DEVICE_ID = %1").arg(router);
            QVERIFY2(ServerSql(session, {behind}, &error), qPrintable(error));
            QVERIFY(ServerState(session, router).has_value());
            QCOMPARE(int(ServerState(session, router)->IPMgmtMode), 0);
            QVERIFY(focus(router));
            newName = QStringLiteral("gw-main");
            commands.MN_RenameClick();
            QCOMPARE(list.GetObjectByID(router)->Manage_Name, newName);
            QCOMPARE(session.DeviceColumn(router, QStringLiteral("MANAGE_NAME")).toString(), newName);
            QVERIFY(ConsoleSession::WaitUntil([&] {
                const std::optional<TDeviceStateRec> s = ServerState(session, router);
                return s && s->IPMgmtMode == 1;
            }));

            // Active flag: the column and the server's state.
            QVERIFY(focus(dist));
            QVERIFY(list.GetObjectByID(dist) != nullptr);
            commands.MN_ActiveDeviceClick();
            QCOMPARE(session.DeviceColumn(dist, QStringLiteral("ActiveDevice")).toInt(), 0);
            QVERIFY(ConsoleSession::WaitUntil([&] {
                const std::optional<TDeviceStateRec> s = ServerState(session, dist);
                return s && s->Active == 0;
            }));

            // The database refuses: rename and delete keep the row, the object and its name; nothing is queued.
            QVERIFY(ConsoleSession::WaitUntil(allSent));
            QVERIFY2(ServerSql(session, RefuseTrigger(session.Engine(), ap), &error), qPrintable(error));
            QVERIFY(focus(ap));
            newName = QStringLiteral("lobby-ap-2");
            commands.MN_RenameClick();
            QCOMPARE(link.Spool().Count(), 0);
            QCOMPARE(list.GetObjectByID(ap)->Manage_Name, QStringLiteral("lobby-ap"));
            QCOMPARE(session.DeviceColumn(ap, QStringLiteral("MANAGE_NAME")).toString(), QStringLiteral("lobby-ap"));
            commands.BTN_DeleteClick();
            QCOMPARE(link.Spool().Count(), 0);
            QVERIFY(list.GetObjectByID(ap) != nullptr);
            QCOMPARE(session.DeviceColumn(ap, QStringLiteral("DEVICE_ID")).toInt(), ap);
            const std::optional<TDeviceStateRec> kept = ServerState(session, ap);
            QVERIFY(kept && kept->AgentState != asDeleted);
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(U_MainCommandsSessionTest)

} // namespace
} // namespace kro::console

#include "U_MainCommands_session_test.moc"
