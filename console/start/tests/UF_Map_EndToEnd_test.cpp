// The map page in the logged-in console against the real KRO_Server with switch agents, on each engine: a map
// stored in the root's row binds to the site's groups and devices, paints their live states as the server reports
// them, and a click on an own switch opens that switch's page.

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_MainPages.h"
#include "console/map/UF_Map.h"
#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapDocument.h"
#include "console/map/U_MapScene.h"
#include "console/start/U_KROStart.h"

#include "common/db/KroQuery.h"
#include "testing/ConsoleSession.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console {
namespace {

using test::ConsoleSession;

map::TMapShapeRecord Placed(const char* Kind, int DeviceID, int Index, int Parent = -1) {
    map::TMapShapeRecord s;
    s.Kind = QString::fromLatin1(Kind);
    s.DeviceID = DeviceID;
    s.Parent = Parent;
    s.X = 60 + (Index % 4) * 190 + (Parent >= 0 ? -8 : 0);
    s.Y = 60 + (Index / 4) * 150 + (Parent >= 0 ? -8 : 0);
    s.DeviceType = CreateMapShape(s.Kind)->DeviceType();
    return s;
}

class UF_Map_EndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void LiveMapInTheLoggedInConsole_data() { ConsoleSession::EngineRows(); }
    void LiveMapInTheLoggedInConsole() {
        QFETCH(QString, engine);
        ConsoleSession session(engine.toStdString());
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr && main->Screen() != nullptr && Start.DataModule() != nullptr);
            auto* map = dynamic_cast<TFM_Map*>(main->Screen()->Pages()->MapViewer());
            QVERIFY(map != nullptr);
            TDeviceList& list = *Start.DataModule()->DeviceList();
            const int coreSw = session.AgentDeviceID(QStringLiteral("core-sw"));
            const int edgeSw = session.AgentDeviceID(QStringLiteral("edge-sw"));
            const int goneSw = session.AgentDeviceID(QStringLiteral("gone-sw"));
            QVERIFY(coreSw > 0 && edgeSw > 0 && goneSw > 0);
            QVERIFY(ConsoleSession::WaitUntil(
                [&] { return list.GetObjectByID(coreSw) != nullptr && list.GetObjectByID(goneSw) != nullptr; }));

            // Groups, devices of other makers (one inactive), the chassis and the three switches, each with a lamp.
            map::TMapDocument d;
            const std::vector<std::pair<const char*, int>> placed = {
                {"TManagementGroup", ConsoleSession::Seeded(QStringLiteral("Head Office")).ID},
                {"TManagementGroup", ConsoleSession::Seeded(QStringLiteral("Branch Office")).ID},
                {"TRouter", ConsoleSession::Seeded(QStringLiteral("gw-router")).ID},
                {"TServer", ConsoleSession::Seeded(QStringLiteral("old-server")).ID},
                {"TKQBackbone169", ConsoleSession::Seeded(QStringLiteral("core-chassis")).ID},
                {"TKQ106", coreSw},
                {"TKQ106", edgeSw},
                {"TKQ106", goneSw},
            };
            for (std::size_t i = 0; i < placed.size(); ++i) {
                const int owner = static_cast<int>(d.Shapes.size());
                d.Shapes.push_back(Placed(placed[i].first, placed[i].second, static_cast<int>(i)));
                d.Shapes.push_back(Placed("TStateLamp", -1, static_cast<int>(i), owner));
            }
            TKroQuery q(Start.DataModule()->Sessions()->Server(), QStringLiteral("store the root's map"));
            QVERIFY2(q.Prepare(QStringLiteral("UPDATE Device SET MAP_DATA = :pData WHERE DEVICE_ID = 0")) &&
                         q.Bind(QStringLiteral("pData"), map::WriteMapDocument(d)) && q.Exec(),
                     qPrintable(q.LastError()));

            map->SetActiveMapItem(list.GetObjectByID(ConsoleSession::Seeded(QStringLiteral("Sales")).ID));
            map->SetActiveMapItem(list.GetObjectByID(0));
            QCOMPARE(map->MapID(), 0);
            auto shapeOf = [&](int ID) -> TManagementShape* {
                for (TManagementShape* s : map->Scene().ManagementShapes()) {
                    if (s->DeviceID == ID) {
                        return s;
                    }
                }
                return nullptr;
            };
            for (const auto& [kind, id] : placed) {
                QVERIFY2(shapeOf(id) != nullptr && shapeOf(id)->Link() == list.GetObjectByID(id), kind);
                QVERIFY(shapeOf(id)->Text.isEmpty()); // bound while loading: the stored text stays
            }
            // Live states as the server reports them: the inactive server, the switch that is gone.
            const int oldServer = ConsoleSession::Seeded(QStringLiteral("old-server")).ID;
            QCOMPARE(DecideShapeLook(shapeOf(oldServer)->Link(), 0).StateText, QStringLiteral("InActive"));
            // The switch that went away shows a state text (its connection state, or "Init" while the server has
            // not told its device state).
            QVERIFY(ConsoleSession::WaitUntil(
                [&] { return !DecideShapeLook(shapeOf(goneSw)->Link(), 0).StateText.isEmpty(); }));
            // Its lamp animates once the server reports its connection down; the running switch's lamp stays dark.
            QVERIFY(ConsoleSession::WaitUntil([&] { return DecideLampLook(shapeOf(goneSw)->Link(), 0).Frame >= 0; }));
            QCOMPARE(DecideLampLook(shapeOf(coreSw)->Link(), 0).Frame, -1);
            QVERIFY(!kro::test::SaveWidgetShot(*Window, QStringLiteral("MapPage-live-%1-1").arg(engine)).isEmpty());
            map->RepaintMap();
            QVERIFY(!kro::test::SaveWidgetShot(*Window, QStringLiteral("MapPage-live-%1-2").arg(engine)).isEmpty());

            // An own switch opens its page (3084 to the main form).
            map->MapViewSelectShape(shapeOf(coreSw));
            QVERIFY(ConsoleSession::WaitUntil([&] { return list.Selection() == list.GetObjectByID(coreSw); }));
            QCOMPARE(main->Screen()->Pages()->ActivePageIdx(), int(pgDeviceStatus));
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(UF_Map_EndToEndTest)

} // namespace
} // namespace kro::console

#include "UF_Map_EndToEnd_test.moc"
