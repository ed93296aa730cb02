// A firmware upgrade end to end as an operator runs it from the real main window against the real KRO_Server: the
// image on the FTP fixture, a switch played by snmpd whose firmware subtree takes the upgrade. Firmware Upgrade
// from the menu, New through the window's own target picker and task setup, and the task's row and its device's row
// follow the server's run to "Success."; the switch was told the image server and the image, and the upgrade log
// page shows the task. With the image server stalled, and with it down, the window never freezes: New waits for
// the image list, and the window closes with the operator told, the setup opening on the image server's page.

#include "console/admin/UF_Setup.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DM.h"
#include "console/fwupgrade/UF_FWUpgrade.h"
#include "console/fwupgrade/UF_FWUpgradeSelectDevice.h"
#include "console/fwupgrade/UF_FWUpgradeSetup.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/start/U_KROStart.h"

#include "common/CU_IniFile.h"
#include "common/U_MgmtCommands.h"
#include "testing/ConsoleSession.h"
#include "testing/FirmwareSwitch.h"
#include "testing/FreezeMeter.h"
#include "testing/FtpFixture.h"
#include "testing/SnmpdFixture.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/AgentReport.h"
#include "testing/console/MainWindowSteps.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <functional>

namespace kro::console {
namespace {

using namespace std::chrono_literals;
using test::ConsoleSession;
using test::FtpFixture;
using test::SnmpdFixture;

constexpr auto kFreezeLimit = 500ms;
// An image of the model KQ106, the model of the session's switches.
const QString kImage = QStringLiteral("system.kq106.v1.6.2.encrypted");
const QString kTaskName = QStringLiteral("core upgrade");
const QString kSwitch = QStringLiteral("core-sw");

// A click on a cell of a tree, where the operator clicks it.
void ClickCell(QTreeWidget& Tree, QTreeWidgetItem* Row, int Column) {
    Tree.scrollToItem(Row);
    const QRect row = Tree.visualItemRect(Row);
    const int x = Tree.header()->sectionViewportPosition(Column) + Tree.header()->sectionSize(Column) / 2;
    QTest::mouseClick(Tree.viewport(), Qt::LeftButton, {}, QPoint(x, row.center().y()));
}

QTreeWidgetItem* RowWithText(QTreeWidget& Tree, int Column, const QString& Text) {
    const QList<QTreeWidgetItem*> rows = Tree.findItems(Text, Qt::MatchExactly | Qt::MatchRecursive, Column);
    return rows.isEmpty() ? nullptr : rows.front();
}

// The target picker: the switches' model, the one switch ticked, Next.
bool PickTheSwitch(TFM_FWUpgradeSelectDevice& Picker) {
    QTreeWidgetItem* model =
        RowWithText(*Picker.TL_ModelList, TFM_FWUpgradeSelectDevice::col_Model, QStringLiteral("KQ106"));
    if (model == nullptr) {
        return false;
    }
    ClickCell(*Picker.TL_ModelList, model, TFM_FWUpgradeSelectDevice::col_Model);
    QTreeWidgetItem* device = RowWithText(*Picker.TL_DeviceList, TFM_FWUpgradeSelectDevice::Col_Name, kSwitch);
    if (device == nullptr) {
        return false;
    }
    ClickCell(*Picker.TL_DeviceList, device, TFM_FWUpgradeSelectDevice::col_Select);
    if (!Picker.BTN_Next->isEnabled()) {
        return false;
    }
    QTest::mouseClick(Picker.BTN_Next, Qt::LeftButton);
    return true;
}

// The task setup: a name, the image from the store's list, the default upgrade window, no reboot, Ok.
bool SetUpTheTask(TFM_FWUpgradeSetup& Setup) {
    const int image = Setup.CB_ImageFile->findText(kImage);
    if (image <= 0) {
        return false;
    }
    QTest::keyClicks(Setup.EB_TaskName, kTaskName);
    Setup.CB_ImageFile->setCurrentIndex(image);
    if (!Setup.BTN_Ok->isEnabled()) {
        return false;
    }
    QTest::mouseClick(Setup.BTN_Ok, Qt::LeftButton);
    return true;
}

QString RowsOf(const QTreeWidget& Tree) {
    QStringList rows;
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&Tree)); *it != nullptr; ++it) {
        QStringList cells;
        for (int c = 0; c < Tree.columnCount(); ++c) {
            cells << (*it)->text(c);
        }
        rows << cells.join(QLatin1Char(';'));
    }
    return rows.join(QLatin1String(" | "));
}

// The console's image server: the fixture, read with its reader account; sent to the server (request 1008) as the
// setup's firmware page sends it, and held until the request was written.
void UseImageServer(TeDM& DM, const FtpFixture& Ftp) {
    TAppOptions& options = DM.Options();
    options.FTPServerIP = QStringLiteral("127.0.0.1");
    options.FTPServerPort = Ftp.Port();
    options.FTPUserID = QLatin1String(FtpFixture::Reader);
    options.FTPUserPW = QLatin1String(FtpFixture::ReaderPassword);
    TManageSocket& link = *DM.ManageSocket();
    bool flushed = false;
    const QMetaObject::Connection c =
        QObject::connect(&link, &TManageSocket::SpoolFlushed, &link, [&flushed] { flushed = true; });
    TSpoolMsg m;
    m.Code = cmdSetFirmwareServer;
    link.PostRequest(std::move(m));
    QVERIFY(ConsoleSession::WaitUntil([&] { return flushed; }, 20000));
    QObject::disconnect(c);
}

void EnableFirmwareMenu(ConsoleSession& Session) {
    TIniFile ini(QDir(Session.Setup().Home).filePath(QStringLiteral("KRO.INI")));
    ini.WriteInteger(QStringLiteral("Init"), QStringLiteral("FWU"), 1);
}

// Firmware Upgrade from the menu, Part run inside the window's modal loop; false when Part never ran.
bool InTheWindow(TFM_Main& Main, const std::function<void(TFM_FWUpgrade&)>& Part) {
    return test::InModalOfMenu(
        Main, "MN_FirmwareUpgrad", [](QWidget& Modal) { return qobject_cast<TFM_FWUpgrade*>(&Modal) != nullptr; },
        [&](QWidget& Modal) { Part(static_cast<TFM_FWUpgrade&>(Modal)); });
}

class FirmwareUpgradeSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void NewTaskRunsToSuccess() {
        FtpFixture ftp;
        QVERIFY2(ftp.Start(), qPrintable(ftp.Error()));
        ftp.Put(kImage, QByteArray(4096, 'i'));
        // The switch: its firmware subtree answers the upgrade's sets, and its progress goes from upgrading to
        // success once the upgrade starts.
        SnmpdFixture sw;
        test::PlayFirmwareSwitch(sw, {1, 2});
        QVERIFY2(sw.Start(), qPrintable(sw.Error()));
        QVERIFY(sw.Port() != 161);
        const QByteArray agentPort = "[SNMP]\nAgentPort=" + QByteArray::number(sw.Port()) + "\n";
        test::ConsoleSessionOptions o;
        // The switches that register take the root's communities; snmpd writes with this one.
        o.SeededCommunity = QString::fromLatin1(SnmpdFixture::WriteCommunity);
        o.BeforeStart = [&](test::ServerProcess& Server) { Server.AddIni(agentPort); };
        ConsoleSession session("sqlite", o);
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        EnableFirmwareMenu(session);
        {
            TIniFile ini(QDir(session.Setup().Home).filePath(QStringLiteral("KRO.INI")));
            ini.WriteInteger(QStringLiteral("SNMP"), QStringLiteral("AgentPort"), sw.Port());
        }

        QStringList boxes;
        bool picked = false;
        bool setUp = false;
        const test::TModalAnswers answers([&](QWidget* Modal) {
            if (auto* picker = qobject_cast<TFM_FWUpgradeSelectDevice*>(Modal)) {
                picked = PickTheSwitch(*picker);
                if (!picked) {
                    picker->reject();
                }
                return true;
            }
            if (auto* setup = qobject_cast<TFM_FWUpgradeSetup*>(Modal)) {
                setUp = SetUpTheTask(*setup);
                if (!setUp) {
                    setup->reject();
                }
                return true;
            }
            return test::AnswerMessageBox(Modal, boxes);
        });

        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            TeDM* dm = Start.DataModule();
            QVERIFY(main != nullptr && dm != nullptr && dm->ManageSocket() != nullptr);
            UseImageServer(*dm, ftp);
            // The server upgrades a switch that answers SNMP.
            TKRODevice* device = test::LiveAgentDevice(Start, session, kSwitch);
            QVERIFY(device != nullptr);
            QVERIFY2(ConsoleSession::WaitUntil([&] { return device->AgentState() == 1; }),
                     qPrintable(QStringLiteral("SNMP state %1").arg(device->AgentState())));
            const int deviceID = session.AgentDeviceID(kSwitch);

            const bool opened = InTheWindow(*main, [&](TFM_FWUpgrade& Form) {
                // New once the image store has its list.
                QVERIFY2(ConsoleSession::WaitUntil([&] { return Form.BTN_New->isEnabled() && !Form.Busy(); }),
                         qPrintable(boxes.join(QLatin1Char('|'))));
                QElapsedTimer run;
                run.start();
                QTest::mouseClick(Form.BTN_New, Qt::LeftButton);
                QVERIFY2(picked && setUp, qPrintable(QStringLiteral("picker %1, setup %2, boxes: %3")
                                                         .arg(picked)
                                                         .arg(setUp)
                                                         .arg(boxes.join(QLatin1Char('|')))));
                QTreeWidgetItem* task = nullptr;
                QVERIFY(ConsoleSession::WaitUntil([&] {
                    task = Form.TL_InPrograss->topLevelItemCount() == 1 ? Form.TL_InPrograss->topLevelItem(0) : nullptr;
                    return task != nullptr && !Form.Busy();
                }));
                QCOMPARE(task->text(TFM_FWUpgrade::TLp1_Col_Device), kTaskName + QStringLiteral(" [ Model :KQ106 ]"));
                QCOMPARE(task->childCount(), 1);
                QTreeWidgetItem* row = task->child(0);
                QCOMPARE(row->text(TFM_FWUpgrade::TLp1_Col_DeviceID), QString::number(deviceID));
                QCOMPARE(row->text(TFM_FWUpgrade::TLp1_Col_Device), kSwitch);

                // The states the rows show on the way, until the task's "Success.".
                QStringList taskStates;
                QStringList deviceStates;
                const auto note = [&run](QStringList& Seen, const QString& Text) {
                    if (!Text.isEmpty() && (Seen.isEmpty() || !Seen.back().startsWith(Text + QLatin1Char('@')))) {
                        Seen << Text + QStringLiteral("@%1").arg(run.elapsed());
                    }
                };
                const bool success = ConsoleSession::WaitUntil([&] {
                    task = Form.TaskRow(task->text(TFM_FWUpgrade::TLp1_Col_DeviceID).toInt());
                    if (task == nullptr || task->childCount() != 1) {
                        return false;
                    }
                    note(taskStates, task->text(TFM_FWUpgrade::TLp1_Col_State));
                    note(deviceStates, task->child(0)->text(TFM_FWUpgrade::TLp1_Col_State));
                    return task->text(TFM_FWUpgrade::TLp1_Col_State).startsWith(QStringLiteral("Success.")) &&
                           task->child(0)->text(TFM_FWUpgrade::TLp1_Col_State) == QStringLiteral("Upgrade Complete");
                });
                const qint64 toSuccess = run.elapsed();
                qInfo("task rows: %s; device rows: %s; \"Success.\" %lld ms after New",
                      qPrintable(taskStates.join(QLatin1String(" > "))),
                      qPrintable(deviceStates.join(QLatin1String(" > "))), static_cast<long long>(toSuccess));
                test::SaveWidgetShot(Form, QStringLiteral("firmware_upgrade_success"));
                QVERIFY2(
                    success,
                    qPrintable(QStringLiteral("task: %1; device: %2; boxes: %3; switch sets: %4")
                                   .arg(taskStates.join(QLatin1String(" > ")), deviceStates.join(QLatin1String(" > ")),
                                        boxes.join(QLatin1Char('|')), sw.SetLog().join(QLatin1Char('|')))));
                QCOMPARE(task->text(TFM_FWUpgrade::TLp1_Col_State), QStringLiteral("Success. ( 0 / 1 )"));
                QCOMPARE(task->child(0)->text(TFM_FWUpgrade::TLp1_Col_State), QStringLiteral("Upgrade Complete"));
                const auto saw = [](const QStringList& Seen, const QString& Text) {
                    return std::any_of(Seen.begin(), Seen.end(),
                                       [&](const QString& s) { return s.startsWith(Text + QLatin1Char('@')); });
                };
                QVERIFY2(saw(deviceStates, QStringLiteral("Upgrading...")) ||
                             saw(taskStates, QStringLiteral("Working... ( 1 / 1 )")),
                         "the rows never showed the upgrade under way");
                // The detail panel of the task row.
                Form.TL_InPrograss->setCurrentItem(task);
                QCOMPARE(Form.La_State->text(), QStringLiteral("Success."));
                QCOMPARE(Form.La_Success->text(), QStringLiteral("1"));
                QCOMPARE(Form.La_Fail->text(), QStringLiteral("0"));
                QCOMPARE(Form.EB_ImageFile->text(), kImage);
                QCOMPARE(Form.EB_NewVersion->text(), QStringLiteral("1.6.2"));
                QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('|'))));

                // The switch was told the image server, the account and the image, then to start.
                QCOMPARE(test::SetOids(sw), QStringList({QLatin1String(kFwOidPrepare), QLatin1String(kFwOidServer),
                                                         QLatin1String(kFwOidImage), QLatin1String(kFwOidUser),
                                                         QLatin1String(kFwOidPassword), QLatin1String(kFwOidStart)}));
                QCOMPARE(test::SetValueOf(sw, kFwOidPrepare), QString::number(kFwPrepareValue));
                QCOMPARE(test::SetValueOf(sw, kFwOidServer), QStringLiteral("127.0.0.1"));
                QCOMPARE(test::SetValueOf(sw, kFwOidImage), kImage);
                QCOMPARE(test::SetValueOf(sw, kFwOidUser), QLatin1String(FtpFixture::Reader));
                QCOMPARE(test::SetValueOf(sw, kFwOidPassword), QLatin1String(FtpFixture::ReaderPassword));
                QCOMPARE(test::SetValueOf(sw, kFwOidStart), QStringLiteral("1"));

                // The upgrade log page: the task, its switch and the server's messages.
                Form.cxPageControl1->setCurrentIndex(TFM_FWUpgrade::pgLog);
                QTreeWidget& log = *Form.UpgradeLog->TL_Log;
                QTreeWidgetItem* logged = nullptr;
                QVERIFY2(ConsoleSession::WaitUntil([&] {
                             logged = RowWithText(log, TFM_FWUpgradeLog::Col_Log, kTaskName);
                             return logged != nullptr && logged->childCount() > 0 && logged->child(0)->childCount() > 0;
                         }),
                         qPrintable(RowsOf(log)));
                qInfo("upgrade log: %s", qPrintable(RowsOf(log)));
                QTreeWidgetItem* loggedDevice = logged->child(0);
                QCOMPARE(loggedDevice->text(TFM_FWUpgradeLog::Col_Log), kSwitch);
                QCOMPARE(loggedDevice->child(loggedDevice->childCount() - 1)->text(TFM_FWUpgradeLog::Col_Log),
                         QStringLiteral("Upgrade Complete"));
                QCOMPARE(logged->text(TFM_FWUpgradeLog::col_ImageName), kImage);
                test::SaveWidgetShot(Form, QStringLiteral("firmware_upgrade_log"));
            });
            QVERIFY2(opened, "the firmware window never opened");
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }

    // The image server stalled (it accepts and never answers) and then down, while the operator opens the window
    // and clicks New: each time the window closes saying that the server at its address and port did not answer.
    // With no image server set, the set-up opens at its firmware page.
    void ImageServerStalledAndDown() {
        FtpFixture ftp;
        QVERIFY2(ftp.Start(), qPrintable(ftp.Error()));
        ftp.Put(kImage, QByteArray(4096, 'i'));
        test::ConsoleSessionOptions o;
        o.ConnectAgents = false;
        ConsoleSession session("sqlite", o);
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        EnableFirmwareMenu(session);

        QStringList boxes;
        int setupPage = -1;
        const test::TModalAnswers answers([&](QWidget* Modal) {
            if (test::AnswerMessageBox(Modal, boxes)) {
                return true;
            }
            if (auto* setup = qobject_cast<TFM_Setup*>(Modal)) {
                const auto* pages = setup->findChild<QTabWidget*>(QStringLiteral("cxPageControl1"));
                setupPage = pages != nullptr ? pages->currentIndex() : -2;
                setup->reject();
                return true;
            }
            return false;
        });

        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            TeDM* dm = Start.DataModule();
            QVERIFY(main != nullptr && dm != nullptr && dm->ManageSocket() != nullptr);
            UseImageServer(*dm, ftp);
            for (const bool down : {false, true}) {
                const char* how = down ? "down" : "stalled";
                if (down) {
                    ftp.Stop();
                } else {
                    QVERIFY(ftp.Pause());
                }
                boxes.clear();
                setupPage = -1;
                bool newWaited = false;
                test::TFreezeMeter meter;
                meter.Start();
                const bool opened = InTheWindow(*main, [&](TFM_FWUpgrade& Form) {
                    // New waits for the image list: the operator's click does nothing meanwhile.
                    if (Form.isVisible() && Form.ImageStore != nullptr && !Form.ImageStore->Connected()) {
                        QTest::mouseClick(Form.BTN_New, Qt::LeftButton);
                        newWaited =
                            !Form.BTN_New->isEnabled() && !Form.Busy() && Form.TL_InPrograss->topLevelItemCount() == 0;
                    }
                    // The window closes by itself once the image server failed.
                    QPointer<TFM_FWUpgrade> form(&Form);
                    QVERIFY2(
                        ConsoleSession::WaitUntil([&] { return form.isNull() || !form->isVisible(); }, 30000),
                        qPrintable(
                            QStringLiteral("the window stayed open with the image server %1").arg(QLatin1String(how))));
                });
                // The setup that the main screen opens after the window closed has been answered by now.
                const std::chrono::milliseconds gap = meter.Stop();
                qInfo("largest gap, image server %s: %lld ms", how, static_cast<long long>(gap.count()));
                // A refused connection may close the window before it is seen; the stalled server never does.
                QVERIFY2(down || (opened && newWaited),
                         "New did not wait for the image list of the stalled image server");
                QVERIFY2(gap < kFreezeLimit, qPrintable(QStringLiteral("the window froze %1 ms with the image "
                                                                       "server %2")
                                                            .arg(gap.count())
                                                            .arg(QLatin1String(how))));
                // The server is set: the operator is told where it did not answer, and no set-up opens.
                QCOMPARE(boxes, QStringList(
                                    {QStringLiteral("The image server 127.0.0.1:%1 did not answer.").arg(ftp.Port())}));
                QCOMPARE(setupPage, -1);
            }
            ftp.Resume();

            // No image server set: the window is not made, and the set-up asks for the server.
            dm->Options().FTPServerIP.clear();
            boxes.clear();
            setupPage = -1;
            QAction* item = main->Screen()->MenuItem("MN_FirmwareUpgrad");
            QVERIFY(item != nullptr && item->isEnabled());
            item->trigger();
            QVERIFY(ConsoleSession::WaitUntil([&] { return setupPage != -1; }, 30000));
            QCOMPARE(boxes, QStringList({QStringLiteral("Make sure to set the FTP Server.")}));
            QCOMPARE(setupPage, static_cast<int>(TFM_Setup::pgFirmware));
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(FirmwareUpgradeSessionTest)

} // namespace
} // namespace kro::console

#include "FirmwareUpgrade_session_test.moc"
