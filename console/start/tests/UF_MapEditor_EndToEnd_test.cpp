// The map editor in the logged-in console against the real KRO_Server with switch agents, on each engine: the
// administrator opens the editor from the map page, places every object of the switches' group, saves, looks at
// the preview and closes; the map page then shows the saved map, bound to the live objects and painting their
// states.

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_MainPages.h"
#include "console/map/UF_Map.h"
#include "console/map/UF_MapEditor.h"
#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapDocument.h"
#include "console/map/U_MapScene.h"
#include "console/start/U_KROStart.h"

#include "ui_UF_MapEditor.h"

#include "common/db/KroQuery.h"
#include "testing/ConsoleSession.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimer>

namespace kro::console {
namespace {

using test::ConsoleSession;

class UF_MapEditor_EndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void DrawSaveAndSeeItLive_data() { ConsoleSession::EngineRows(); }
    void DrawSaveAndSeeItLive() {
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
            const int goneSw = session.AgentDeviceID(QStringLiteral("gone-sw"));
            QVERIFY(coreSw > 0 && goneSw > 0);
            QVERIFY(ConsoleSession::WaitUntil(
                [&] { return list.GetObjectByID(coreSw) != nullptr && list.GetObjectByID(goneSw) != nullptr; }));
            const TTreeNode* group = list.GetObjectByID(goneSw)->TreeNode.Parent;
            QVERIFY(group != nullptr && group->Object != nullptr);
            const int groupID = group->Object->DEVICE_ID;
            map->SetActiveMapItem(group->Object);
            QCOMPARE(map->MapID(), groupID);

            // The modal editor is driven from a timer; what it shows is noted and the editor closed before any
            // check, so that a failed check never leaves it open.
            struct TSeen {
                bool Found = false;
                QString Caption;
                int Placed = 0;
                bool Saved = false;
                QString DesignShot;
                QString PreviewShot;
            } seen;
            QTimer poll;
            poll.setInterval(50);
            connect(&poll, &QTimer::timeout, this, [&] {
                auto* editor = qobject_cast<TFM_MapEditor*>(QApplication::activeModalWidget());
                if (editor == nullptr || seen.Found) {
                    return;
                }
                poll.stop();
                seen.Found = true;
                editor->resize(1100, 720);
                seen.Caption = editor->windowTitle();
                editor->BTN_PlaceAllClick();
                seen.Placed = static_cast<int>(editor->Scene().ManagementShapes().size());
                QSignalSpy saved(editor, &TFM_MapEditor::SaveFinished);
                seen.Saved = editor->Save() && saved.wait(30000) && saved.takeFirst().at(0).toBool();
                seen.DesignShot = kro::test::SaveWidgetShot(*editor, QStringLiteral("MapEditor-Design-%1").arg(engine));
                editor->Form().TabControl1->setCurrentIndex(1);
                editor->Scene().Tick();
                seen.PreviewShot =
                    kro::test::SaveWidgetShot(*editor, QStringLiteral("MapEditor-Preview-%1").arg(engine));
                editor->close();
            });
            poll.start();
            map->BTN_MapEditClick();
            poll.stop();
            QVERIFY(seen.Found);
            QCOMPARE(seen.Caption, QStringLiteral("Network Map Editing - %1")
                                       .arg(groupID == 0 ? QStringLiteral("ROOT") : group->Object->Manage_Name));
            QVERIFY(seen.Placed >= 2);
            QVERIFY(seen.Saved);
            QVERIFY(!seen.DesignShot.isEmpty() && !seen.PreviewShot.isEmpty());

            // The page shows what was saved, bound to the live objects.
            QVERIFY(!map->DesignMode());
            auto shapeOf = [&](int ID) -> TManagementShape* {
                for (TManagementShape* s : map->Scene().ManagementShapes()) {
                    if (s->DeviceID == ID) {
                        return s;
                    }
                }
                return nullptr;
            };
            QCOMPARE(static_cast<int>(map->Scene().ManagementShapes().size()), seen.Placed);
            for (TManagementShape* s : map->Scene().ManagementShapes()) {
                QVERIFY(s->Link() != nullptr && s->Link() == list.GetObjectByID(s->DeviceID));
                QCOMPARE(s->Text, s->Link()->Manage_Name);
                QVERIFY(s->StateLamp() != nullptr);
            }
            QVERIFY(shapeOf(coreSw) != nullptr && shapeOf(goneSw) != nullptr);
            // The switch that went away: its state text and its animated lamp; the running switch's lamp is dark.
            QVERIFY(ConsoleSession::WaitUntil([&] { return DecideLampLook(shapeOf(goneSw)->Link(), 0).Frame >= 0; }));
            QVERIFY(!DecideShapeLook(shapeOf(goneSw)->Link(), 0).StateText.isEmpty());
            QCOMPARE(DecideLampLook(shapeOf(coreSw)->Link(), 0).Frame, -1);
            QVERIFY(
                !kro::test::SaveWidgetShot(*Window, QStringLiteral("MapEditor-saved-live-%1").arg(engine)).isEmpty());
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(UF_MapEditor_EndToEndTest)

} // namespace
} // namespace kro::console

#include "UF_MapEditor_EndToEnd_test.moc"
