// The console end to end: logged in through the real dialog library against the real KRO_Server (a seeded site,
// switch agents in several states) on each database engine, in the test's own process.

#include "console/core/U_DeviceTreeModel.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/services/FM_DisconnecrMsg.h"
#include "console/services/U_ConsoleServices.h"
#include "console/start/U_KROStart.h"

#include "common/U_KROCommProtocols.h"
#include "testing/ConsoleSession.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QDateTime>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace kro::console {
namespace {

using test::ConsoleSession;
using test::SessionAgent;

// The main form and the parts the tests look at, while the body runs.
struct Console {
    Console(QWidget* Window, TKROStart& Start)
        : Main(qobject_cast<TFM_Main*>(Window)), DM(Start.DataModule()),
          List(DM != nullptr ? DM->DeviceList() : nullptr) {}

    bool Ok() const { return Main != nullptr && Main->Screen() != nullptr && List != nullptr; }
    TDeviceTreeView* Tree() const { return Main->Screen()->Tree(); }
    TManageObj* Object(int ID) const { return List->GetObjectByID(ID); }
    TKRODevice* Device(int ID) const { return dynamic_cast<TKRODevice*>(Object(ID)); }
    TManageObj* Named(const QString& Name) const {
        const test::SeededObject& seeded = ConsoleSession::Seeded(Name);
        return seeded.Name.isEmpty() ? nullptr : Object(seeded.ID);
    }

    TFM_Main* Main;
    TeDM* DM;
    TDeviceList* List;
};

// The agents' switches as the console shows them once the state blocks came: running, running with the fan
// alarm, and the one that went away neither running nor alarmed.
bool AgentsShown(const Console& C, const ConsoleSession& Session, QString* Why) {
    QStringList pending;
    for (const SessionAgent& a : ConsoleSession::SessionAgents()) {
        const TKRODevice* d = C.Device(Session.AgentDeviceID(a.Name));
        if (d == nullptr) {
            pending << a.Name + QStringLiteral(" not listed");
            continue;
        }
        const bool running = d->LinkState() == asRunning;
        const bool ok = a.Final == SessionAgent::State::Gone       ? !running
                        : a.Final == SessionAgent::State::FanAlarm ? running && (d->AlarmFlags & kAlarmFanOff) != 0
                                                                   : running && d->AlarmFlags == 0;
        if (!ok) {
            pending << QStringLiteral("%1 link %2 alarms %3").arg(a.Name).arg(d->LinkState()).arg(d->AlarmFlags);
        }
    }
    if (Why != nullptr) {
        *Why = pending.join(QStringLiteral(", "));
    }
    return pending.isEmpty();
}

// The server's start as the main window's status bar shows it ("Uptime : yyyy.MM.dd  hh:mm:ss"); none before the
// server told it.
std::optional<QDateTime> ShownServerStart(QWidget* Window) {
    const auto* label = Window->findChild<QLabel*>(QStringLiteral("La_ServerState"));
    if (label == nullptr) {
        return std::nullopt;
    }
    static const QRegularExpression uptime(QStringLiteral("Uptime : (\\d{4}\\.\\d\\d\\.\\d\\d  \\d\\d:\\d\\d:\\d\\d)"));
    const QRegularExpressionMatch m = uptime.match(label->text());
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy.MM.dd  hh:mm:ss"));
    return at.isValid() ? std::optional<QDateTime>(at) : std::nullopt;
}

// Runs the console of Session and Body once the agents' switches show their states; the run must end with the
// window closed.
void RunShown(ConsoleSession& Session, const std::function<void(QWidget* Window, const Console& C)>& Body) {
    const TKROStartEnd end = Session.Run([&](QWidget* Window, TKROStart& Start) {
        const Console c(Window, Start);
        QVERIFY(c.Ok());
        QString why;
        QVERIFY2(ConsoleSession::WaitUntil([&] { return AgentsShown(c, Session, &why); }), qPrintable(why));
        Body(Window, c);
    });
    QCOMPARE(end, TKROStartEnd::Closed);
}

class KRO_EndToEndTest : public QObject {
    Q_OBJECT

    static void Engines() { ConsoleSession::EngineRows(); }

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    // The main screen logged in: the site's groups in each of the three trees, where each tree puts them, and the
    // devices with the states the server keeps for them.
    void MainScreenShowsTheSiteInItsStates_data() { Engines(); }
    void MainScreenShowsTheSiteInItsStates() {
        QFETCH(QString, engine);
        ConsoleSession session(engine.toStdString());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        RunShown(session, [&](QWidget* Window, const Console& c) {
            // "Server Room" lies below a different group in each view.
            struct ViewCase {
                std::uint8_t Mode;
                QString Path;
            };
            const ViewCase views[] = {{ViewNetClass, QStringLiteral("Core Network/Server Room")},
                                      {ViewDepartment, QStringLiteral("Engineering/Server Room")},
                                      {ViewLogical, QStringLiteral("Head Office/Server Room")}};
            for (const ViewCase& v : views) {
                c.List->SetViewMode(v.Mode);
                const QStringList paths = ConsoleSession::TreePaths(*c.Tree()->model());
                const bool found =
                    std::any_of(paths.begin(), paths.end(), [&](const QString& Path) { return Path.endsWith(v.Path); });
                QVERIFY2(found, qPrintable(QStringLiteral("view %1: %2").arg(v.Mode).arg(paths.join(','))));
            }
            const QStringList paths = ConsoleSession::TreePaths(*c.Tree()->model());
            for (const test::SeededObject& o : ConsoleSession::SeededSite()) {
                QVERIFY2(
                    std::any_of(paths.begin(), paths.end(), [&](const QString& Path) { return Path.endsWith(o.Name); }),
                    qPrintable(o.Name));
            }

            // The SNMP devices of other makers: the inactive one is shown so; the chassis never connected.
            const TKRODevice* idle = c.Device(ConsoleSession::Seeded(QStringLiteral("old-server")).ID);
            const TKRODevice* router = c.Device(ConsoleSession::Seeded(QStringLiteral("gw-router")).ID);
            const TKRODevice* chassis = c.Device(ConsoleSession::Seeded(QStringLiteral("core-chassis")).ID);
            QVERIFY(idle != nullptr && router != nullptr && chassis != nullptr);
            QVERIFY(!idle->GetActive());
            QVERIFY(router->GetActive());
            QCOMPARE(router->DeviceType, std::uint8_t(2));
            QVERIFY(chassis->IsBackboneModel());
            QVERIFY(chassis->LinkState() != asRunning);

            c.Tree()->expandAll();
            Window->resize(1280, 900);
            test::SaveWidgetShot(*Window, QStringLiteral("KRO_MainScreen_") + engine);
        });
        QCOMPARE(session.LoginReply(), QStringLiteral("Login OK"));
    }

    // The server stops: the disconnect notice, the tree disabled, own switches Disconnect and other devices Dead.
    // It starts again and Retry is chosen: the console logs in again, the notice goes, the tree is enabled, and
    // the state blocks come again (a switch that connects anew shows as running), and the status bar shows the
    // restarted server's start.
    void LinkLossAndRetry_data() { Engines(); }
    void LinkLossAndRetry() {
        QFETCH(QString, engine);
        ConsoleSession session(engine.toStdString());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        RunShown(session, [&](QWidget* Window, const Console& c) {
            QVERIFY(ConsoleSession::WaitUntil([&] { return ShownServerStart(Window).has_value(); }));
            QWidget* panel = c.Main->Screen()->DeviceTreePanel();
            QVERIFY(panel != nullptr && panel->objectName() == QStringLiteral("PN_DeviceTree"));
            QVERIFY(panel->isEnabled());
            QVERIFY(c.Main->DisconnectNotice() == nullptr);

            QVERIFY2(session.Server().Stop(), qPrintable(session.Server().Output()));
            QVERIFY(ConsoleSession::WaitUntil([&] { return c.Main->DisconnectNotice() != nullptr; }));
            QVERIFY(c.Main->DisconnectNotice()->isVisible());
            QVERIFY(!panel->isEnabled());
            int own = 0;
            int others = 0;
            for (const test::SeededObject& o : ConsoleSession::SeededSite()) {
                const TManageObj* object = c.Object(o.ID);
                QVERIFY2(object != nullptr, qPrintable(o.Name));
                if (o.Type == 0) {
                    QVERIFY(object->IsGroup());
                } else if (o.Type == 1) {
                    QCOMPARE(c.Device(o.ID)->LinkState(), std::uint8_t(asDisconnect));
                    ++own;
                } else {
                    QCOMPARE(c.Device(o.ID)->AgentState(), kSNMPStateDead);
                    ++others;
                }
            }
            for (const SessionAgent& a : ConsoleSession::SessionAgents()) {
                QCOMPARE(c.Device(session.AgentDeviceID(a.Name))->LinkState(), std::uint8_t(asDisconnect));
                ++own;
            }
            QVERIFY(own >= 2 && others >= 2);

            // The status bar shows its start to the second.
            const QDateTime restartBegan = QDateTime::currentDateTime().addMSecs(-999);
            QVERIFY2(session.Server().Start(), qPrintable(session.Server().Error()));
            auto* retry = ConsoleSession::Find<QPushButton>(c.Main->DisconnectNotice(), QStringLiteral("BTN_Retry"));
            QVERIFY(retry != nullptr);
            retry->click();
            QVERIFY(ConsoleSession::WaitUntil([&] { return c.Main->DisconnectNotice() == nullptr; }));
            QVERIFY(panel->isEnabled());
            // Logged in again: the state blocks show a switch that connects to the restarted server.
            const auto agent = session.Server().ConnectAgent(1, QStringLiteral("core-sw"));
            QVERIFY(agent != nullptr && agent->Echo());
            const int id = session.AgentDeviceID(QStringLiteral("core-sw"));
            QVERIFY(ConsoleSession::WaitUntil([&] { return c.Device(id)->LinkState() == asRunning; }));
            // The status bar shows the start of the server now running, not the first one's.
            QVERIFY(ConsoleSession::WaitUntil([&] {
                const std::optional<QDateTime> shown = ShownServerStart(Window);
                return shown && *shown >= restartBegan;
            }));
        });
    }

    // Four switches close their agent links (their ping would still answer): the Disconnect counter beside the
    // tree follows their link states as the state reads bring them, from the same count as the alert manager's
    // (which sets the alarm level); the switch that was gone from the start is counted from the first read.
    void DisconnectCounterFollowsTheSwitchesLinks_data() { Engines(); }
    void DisconnectCounterFollowsTheSwitchesLinks() {
        QFETCH(QString, engine);
        test::ConsoleSessionOptions options;
        options.SeedSite = false;
        QStringList closing;
        for (std::uint32_t n = 1; n <= 4; ++n) {
            SessionAgent agent;
            agent.N = 40 + n;
            agent.Name = QStringLiteral("floor-%1").arg(n);
            options.ExtraAgents.push_back(agent);
            closing << agent.Name;
        }
        ConsoleSession session(engine.toStdString(), options);
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        RunShown(session, [&](QWidget* Window, const Console& c) {
            auto* counter = ConsoleSession::Find<QLabel>(Window, QStringLiteral("sLa_ErrCount"));
            const IAlertManager* alerts = c.Main->Screen()->AlertManager();
            QVERIFY(counter != nullptr && alerts != nullptr);
            const auto counted = [&](int Count) {
                return counter->text() == QString::number(Count) && alerts->DisconnectCount() == Count;
            };
            const auto shown = [&] {
                return QStringLiteral("tree %1, alert manager %2").arg(counter->text()).arg(alerts->DisconnectCount());
            };
            // gone-sw only.
            QVERIFY2(ConsoleSession::WaitUntil([&] { return counted(1); }), qPrintable(shown()));
            for (const QString& name : closing) {
                QVERIFY(c.Device(session.AgentDeviceID(name))->LinkState() == asRunning);
                session.Agent(name)->Disconnect();
            }
            QVERIFY2(ConsoleSession::WaitUntil([&] { return counted(5); }), qPrintable(shown()));
            for (const QString& name : closing) {
                QCOMPARE(c.Device(session.AgentDeviceID(name))->LinkState(), std::uint8_t(asDisconnect));
            }
        });
    }

    // A switch dragged onto another group in the department tree: the console stores its new department and
    // tells the server, whose state record (as another console reads it) carries it too; the other trees keep
    // their parents.
    void DropInTheDepartmentTreeReachesTheServer_data() { Engines(); }
    void DropInTheDepartmentTreeReachesTheServer() {
        QFETCH(QString, engine);
        ConsoleSession session(engine.toStdString());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        const int id = session.AgentDeviceID(QStringLiteral("core-sw"));
        const int sales = ConsoleSession::Seeded(QStringLiteral("Sales")).ID;
        QVERIFY(id > 1000 && sales > 0);
        QCOMPARE(session.DeviceColumn(id, QStringLiteral("PID_Department")).toInt(), 0);

        RunShown(session, [&](QWidget*, const Console& c) {
            c.List->SetViewMode(ViewDepartment);
            TDeviceTreeView* tree = c.Tree();
            TManageObj* dragged = c.Object(id);
            TManageObj* target = c.Object(sales);
            QVERIFY(dragged != nullptr && target != nullptr);
            if (tree->Locked()) {
                tree->MN_lockDeviceTreeClick();
            }
            QVERIFY(!tree->Locked());
            tree->FocusObject(dragged);
            tree->BeginNodeDrag();
            QCOMPARE(tree->DraggedObject(), dragged);

            // The drag over the target's row, right of its indentation, then the drop there.
            const QModelIndex index = tree->TreeModel()->IndexOf(target);
            QVERIFY(index.isValid());
            tree->scrollTo(index);
            const QRect row = tree->visualRect(index);
            const QPoint at(row.right() - 4, row.center().y());
            QMimeData mime;
            mime.setData(QStringLiteral("application/x-kroleth-tree-node"), QByteArray::number(id));
            QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tree->viewport(), &enter);
            QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tree->viewport(), &move);
            QCOMPARE(tree->DropTarget(), target);
            QDropEvent drop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tree->viewport(), &drop);
            QCOMPARE(dragged->GetParentID(ViewDepartment), sales);
            QVERIFY(dragged->TreeNode.Parent != nullptr && dragged->TreeNode.Parent->Object == target);

            // The server's database row, and what the server keeps and tells another console.
            QVERIFY(ConsoleSession::WaitUntil(
                [&] { return session.DeviceColumn(id, QStringLiteral("PID_Department")).toInt() == sales; }));
            std::optional<std::map<int, TDeviceStateRec>> states;
            QVERIFY(ConsoleSession::WaitUntil([&] {
                states = session.ServerDeviceStates();
                return states && states->count(id) != 0 && states->at(id).PID_Department == sales;
            }));
            QCOMPARE(states->at(id).PID_Logical, 0);
            QCOMPARE(states->at(id).PID_NetClass, 0);
        });
        QCOMPARE(session.DeviceColumn(id, QStringLiteral("PID_Department")).toInt(), sales);
        QCOMPARE(session.DeviceColumn(id, QStringLiteral("PID_Logical")).toInt(), 0);
        QCOMPARE(session.DeviceColumn(id, QStringLiteral("PID_NetClass")).toInt(), 0);
    }
};

KRO_WIDGET_TEST(KRO_EndToEndTest)

} // namespace
} // namespace kro::console

#include "KRO_EndToEnd_test.moc"
