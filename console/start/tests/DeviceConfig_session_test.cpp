// The configuration page as an operator reaches it: the real main window logged in to the real KRO_Server, a switch
// served by snmpd, the page opened from the summary's Configuration tab. An edit goes through the page's own
// dialogs to snmpd and back; a switch that falls silent never holds the window, ends the read with a message, and
// Cancel frees the page at any moment; the next switch, served by its own snmpd, is read at once after a Cancel,
// and the silent switch chosen again says why its values are missing; so is the next switch chosen while a write to
// the silent one waits. The status line says how the last write ended: refused, written, or not known when the
// switch did not answer, and then what the switch holds once it answers; each write's outcome stays with its own
// switch. Up Time shows as the summary shows it.

#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_MainPages.h"
#include "console/snmpconfig/UF_DeviceConfig2.h"
#include "console/start/U_KROStart.h"

#include "common/CU_IniFile.h"
#include "common/ui/CU_MsgDlg.h"
#include "testing/ConsoleSession.h"
#include "testing/FreezeMeter.h"
#include "testing/SnmpdFixture.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/AgentReport.h"
#include "testing/console/MainWindowSteps.h"
#include "testing/console/ScreenChecks.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <memory>

namespace kro::console {
namespace {

using test::ConsoleSession;
using test::SnmpdFixture;

// The switch's objects: the system group (the name the page shows), the interfaces (index 5000 + port) and the
// bridge, from the values file so that snmpd's set log shows the sets.
std::vector<test::PassValue> SwitchValues(const QString& SysName = QStringLiteral("edge-cfg")) {
    std::vector<test::PassValue> v{
        {QStringLiteral("1.3.6.1.2.1.1.1.0"), QStringLiteral("string"), QStringLiteral("KQ106 test switch")},
        {QStringLiteral("1.3.6.1.2.1.1.2.0"), QStringLiteral("objectid"), QStringLiteral(".1.3.6.1.4.1.59046")},
        {QStringLiteral("1.3.6.1.2.1.1.3.0"), QStringLiteral("timeticks"), QStringLiteral("12345")},
        {QStringLiteral("1.3.6.1.2.1.1.4.0"), QStringLiteral("string"), QStringLiteral("noc")},
        {QStringLiteral("1.3.6.1.2.1.1.5.0"), QStringLiteral("string"), SysName},
        {QStringLiteral("1.3.6.1.2.1.1.6.0"), QStringLiteral("string"), QStringLiteral("hall")},
        {QStringLiteral("1.3.6.1.2.1.2.1.0"), QStringLiteral("integer"), QStringLiteral("26")},
        {QStringLiteral("1.3.6.1.2.1.17.2.2.0"), QStringLiteral("integer"), QStringLiteral("32768")},
    };
    // Every port enabled and sending link traps.
    for (const char* column : {"1.3.6.1.2.1.2.2.1.7", "1.3.6.1.2.1.31.1.1.1.14"}) {
        for (int port = 1; port <= 26; ++port) {
            v.push_back({QStringLiteral("%1.%2").arg(QLatin1String(column)).arg(5000 + port), QStringLiteral("integer"),
                         QStringLiteral("1")});
        }
    }
    return v;
}

// Opens the Device Status page and the summary's Configuration tab; the page, once it shows SysName or its read
// ended.
TFM_DeviceConfig* OpenConfiguration(QWidget* Window, TFM_Main& Main, const QString& SysName) {
    if (!test::OpenMainPage(Main, pgDeviceStatus) ||
        !test::OpenSummaryTab(*Window, QStringLiteral("BTN_Tab_Config"), 3)) {
        return nullptr;
    }
    auto* stack = Window->findChild<QStackedWidget*>(QStringLiteral("cxPageControl"));
    auto* page = stack->widget(3)->findChild<TFM_DeviceConfig*>();
    if (page != nullptr) {
        ConsoleSession::WaitUntil(
            [&] { return !page->Reading() && test::ModelShows(*page->TL_List->model(), SysName); },
            ConsoleSession::kWaitMs);
    }
    return page;
}

QString Shown(TFM_DeviceConfig& Page, const char* Name) {
    const TConfigNode* n = Page.Tree().FindNode(QLatin1String(Name), col_Name);
    return n == nullptr ? QStringLiteral("<none>") : n->Value.value_or(QStringLiteral("<null>"));
}

// Why the page's status line does not show its whole text in Window, empty when it does: the label is seen whole,
// and its wrapped lines need no more height than it has.
QString StatusCut(const QLabel& Status, const QWidget& Window) {
    const QString cut = test::NotSeen(Status, Window, QSize(100, 10));
    if (!cut.isEmpty()) {
        return cut;
    }
    const int needed = Status.heightForWidth(Status.width());
    return needed > Status.height() ? QStringLiteral("the text needs %1 px, the line has %2 px of %3 px width")
                                          .arg(needed)
                                          .arg(Status.height())
                                          .arg(Status.width())
                                    : QString();
}

// The same once the window has laid out the text last set (a new text is laid out with the next events).
QString OutcomeCut(const QLabel& Status, const QWidget& Window) {
    ConsoleSession::WaitUntil([&] { return StatusCut(Status, Window).isEmpty(); }, 10000);
    return StatusCut(Status, Window);
}

// Answers the page's dialogs while it lives: every message box with Yes (its text kept in Boxes), the text dialog
// with Text.
class TDialogAnswers {
public:
    QString Text = QStringLiteral("ops desk");
    QStringList Boxes;

    TDialogAnswers() {
        FTimer.setInterval(30);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                return;
            }
            if (modal->objectName() == QLatin1String("GF_MsgDlg")) {
                const auto* text = modal->findChild<QLabel*>(QStringLiteral("La_Msg"));
                Boxes << (text != nullptr ? text->text().trimmed() : QString());
                static_cast<QDialog*>(modal)->done(mrYes);
            } else if (auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("EB_NewValue"))) {
                edit->setText(Text);
                modal->findChild<QPushButton*>(QStringLiteral("BTN_New"))->click();
            }
        });
        FTimer.start();
    }

private:
    QTimer FTimer;
};

// The session's options for switches served by Agent: the communities snmpd takes and its port in the server's INI.
test::ConsoleSessionOptions AgentOptions(const SnmpdFixture& Agent) {
    test::ConsoleSessionOptions o;
    // The switches that register take the root's communities; snmpd reads and writes with this one.
    o.SeededCommunity = QString::fromLatin1(SnmpdFixture::WriteCommunity);
    const QByteArray agentPort = "[SNMP]\nAgentPort=" + QByteArray::number(Agent.Port()) + "\n";
    o.BeforeStart = [agentPort](test::ServerProcess& Server) { Server.AddIni(agentPort); };
    return o;
}

// The second switch's address: its own snmpd there answers on the first switch's port.
const QString kFloorAddress = QStringLiteral("127.0.0.2");

// Starts Floor (made for kFloorAddress) as the second switch, "floor-sw", on Agent's port, and adds it to Options;
// false when its snmpd does not start (Floor's error says why).
bool AddFloorSwitch(const SnmpdFixture& Agent, SnmpdFixture& Floor, test::ConsoleSessionOptions& Options) {
    Floor.SetMib2FromValues(true);
    Floor.SetValues(SwitchValues(QStringLiteral("floor-cfg")));
    if (!Floor.Start(Agent.Port())) {
        return false;
    }
    Options.ExtraAgents.push_back({90,
                                   QStringLiteral("floor-sw"),
                                   test::SessionAgent::State::Running,
                                   QStringLiteral("KQ106"),
                                   {},
                                   kFloorAddress});
    return true;
}

// The console of Session asks switches at Agent's port.
void PointConsoleAt(ConsoleSession& Session, const SnmpdFixture& Agent) {
    TIniFile ini(QDir(Session.Setup().Home).filePath(QStringLiteral("KRO.INI")));
    ini.WriteInteger(QStringLiteral("SNMP"), QStringLiteral("AgentPort"), Agent.Port());
}

// The session's floor-sw once the console knows it as normal; none when it does not come to that.
TKRODevice* FloorSwitch(TKROStart& Start, ConsoleSession& Session) {
    TKRODevice* floor = test::LiveAgentDevice(Start, Session, QStringLiteral("floor-sw"));
    return floor != nullptr && ConsoleSession::WaitUntil([&] { return floor->AgentState() == 1; }) ? floor : nullptr;
}

// Selects the session's switch "core-sw" once the console knows it as normal and connected, and opens its
// configuration page read whole.
TFM_DeviceConfig* OpenCoreSwitch(QWidget* Window, TKROStart& Start, ConsoleSession& Session) {
    auto* main = qobject_cast<TFM_Main*>(Window);
    TKRODevice* sw = test::LiveAgentDevice(Start, Session, QStringLiteral("core-sw"));
    if (main == nullptr || sw == nullptr ||
        !ConsoleSession::WaitUntil([&] { return sw->AgentState() == 1 && sw->LinkState() == 4; },
                                   ConsoleSession::kWaitMs) ||
        !test::SelectInTree(*main, *Start.DataModule()->DeviceList(), sw)) {
        return nullptr;
    }
    return OpenConfiguration(Window, *main, QStringLiteral("edge-cfg"));
}

// core-sw served by Agent and floor-sw by Floor, each by an snmpd of its own on one port, and a session that
// knows both with its console pointed at them.
struct TTwoSwitches {
    SnmpdFixture Agent;
    SnmpdFixture Floor{kFloorAddress};
    std::unique_ptr<ConsoleSession> Session;

    // Starts both switches and readies the session; why that failed, empty when it did not.
    QString Start() {
        Agent.SetMib2FromValues(true);
        Agent.SetValues(SwitchValues());
        if (!Agent.Start()) {
            return Agent.Error();
        }
        test::ConsoleSessionOptions o = AgentOptions(Agent);
        if (!AddFloorSwitch(Agent, Floor, o)) {
            return Floor.Error();
        }
        Session = std::make_unique<ConsoleSession>("sqlite", o);
        if (!Session->Ok()) {
            return Session->Error();
        }
        PointConsoleAt(*Session, Agent);
        return QString();
    }

    // Runs the session: the main window, at 1400x900, shows core-sw's configuration page read whole, and the
    // console knows floor-sw as normal; then Body with both.
    TKROStartEnd
    Run(const std::function<void(QWidget* Window, TKROStart& Start, TFM_DeviceConfig& Page, TKRODevice& Floor)>& Body) {
        return Session->Run([&](QWidget* Window, TKROStart& Start) {
            Window->resize(1400, 900);
            TFM_DeviceConfig* page = OpenCoreSwitch(Window, Start, *Session);
            QVERIFY2(page != nullptr && !page->Reading() && Shown(*page, "System Contact") == "noc",
                     "the configuration page does not show the switch");
            TKRODevice* floor = FloorSwitch(Start, *Session);
            QVERIFY(floor != nullptr);
            Body(Window, Start, *page, *floor);
        });
    }
};

// Edits the item Name with the Edit button and waits until the page is free again.
bool EditItem(TFM_DeviceConfig& Page, const char* Name) {
    TConfigNode* node = Page.Tree().FindNode(QLatin1String(Name), col_Name);
    if (node == nullptr) {
        return false;
    }
    Page.FocusNode(node);
    if (!Page.BTN_Edit->isEnabled()) {
        return false;
    }
    QTest::mouseClick(Page.BTN_Edit, Qt::LeftButton);
    return ConsoleSession::WaitUntil([&] { return !Page.Busy(); }, 60000);
}

class DeviceConfigSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void EditSilentSwitchAndCancel() {
        TTwoSwitches two;
        const QString failed = two.Start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        SnmpdFixture& agent = two.Agent;
        ConsoleSession& session = *two.Session;
        QVERIFY(agent.Port() != 161);

        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr && main->Screen() != nullptr);
            Window->resize(1400, 900);
            TKRODevice* sw = test::LiveAgentDevice(Start, session, QStringLiteral("core-sw"));
            QVERIFY(sw != nullptr);
            // The page reads a switch that the console knows as normal and connected.
            QVERIFY2(
                ConsoleSession::WaitUntil([&] { return sw->AgentState() == 1 && sw->LinkState() == 4; },
                                          ConsoleSession::kWaitMs),
                qPrintable(QStringLiteral("agent state %1, link state %2").arg(sw->AgentState()).arg(sw->LinkState())));
            QVERIFY(test::SelectInTree(*main, *Start.DataModule()->DeviceList(), sw));
            TFM_DeviceConfig* page = OpenConfiguration(Window, *main, QStringLiteral("edge-cfg"));
            QVERIFY2(page != nullptr, "no configuration page");
            QVERIFY2(!page->Reading() && test::ModelShows(*page->TL_List->model(), QStringLiteral("edge-cfg")),
                     qPrintable(QStringLiteral("the page does not show the switch's name read by SNMP: %1 | %2")
                                    .arg(page->LA_Status->text(),
                                         test::ModelTexts(*page->TL_List->model()).join(QLatin1Char('|')).left(400))));
            QVERIFY(test::NotSeen(*page, *Window, QSize(300, 200)).isEmpty());
            // A per-port row names the port as the panel does, with its interface index beside it.
            const TConfigNode* traps = page->Tree().FindNode(QStringLiteral("Port Link Traps"), col_Name);
            QVERIFY(traps != nullptr && traps->Children.size() >= 3);
            QCOMPARE(page->Tree().IndexOf(traps->Children[2].get(), col_Name).data().toString(),
                     QStringLiteral("Port 3 (5003)"));

            // An edit through the page's own dialogs: the contact, typed, confirmed, set on snmpd and read back.
            {
                TDialogAnswers answers;
                QVERIFY(EditItem(*page, "System Contact"));
                QCOMPARE(Shown(*page, "System Contact"), QStringLiteral("ops desk"));
                QCOMPARE(answers.Boxes, QStringList{QStringLiteral("Do you want to System Contact change ?")});
            }
            QVERIFY(agent.SetLog().contains(QStringLiteral("1.3.6.1.2.1.1.4.0 string ops desk")));
            QVERIFY(!page->BTN_FixConfig->isEnabled()); // the shipped catalogue has no Write Config object
            test::SaveWidgetShot(*Window, QStringLiteral("device_config_edited"));

            // The switch falls silent: the window stays free and the read ends with a message.
            page->Reader().AgentTimeout = 3;
            QVERIFY(page->BTN_Refresh->isEnabled());
            agent.Pause();
            const std::chrono::milliseconds silent =
                test::LargestGapOver([&] { QTest::mouseClick(page->BTN_Refresh, Qt::LeftButton); },
                                     [&] { return !page->Reading(); }, std::chrono::seconds(60));
            QVERIFY(!page->Reading());
            qInfo("largest GUI gap, read of a silent switch: %lld ms", static_cast<long long>(silent.count()));
            QVERIFY2(silent < std::chrono::milliseconds(500), qPrintable(QString::number(silent.count())));
            QVERIFY2(page->LA_Status->text().contains(QStringLiteral("did not answer")),
                     qPrintable(page->LA_Status->text()));
            QVERIFY(test::NotSeen(*page->LA_Status, *Window, QSize(100, 10)).isEmpty());
            test::SaveWidgetShot(*Window, QStringLiteral("device_config_silent"));

            // Cancel in the middle of a request to the silent switch frees the page at once.
            page->Reader().AgentTimeout = 20;
            bool cancelled = false;
            const std::chrono::milliseconds cancel = test::LargestGapOver(
                [&] {
                    QTest::mouseClick(page->BTN_Refresh, Qt::LeftButton);
                    QTimer::singleShot(300, page, [&] {
                        if (page->Progress() != nullptr) {
                            auto* button = page->Progress()->findChild<QPushButton*>(QStringLiteral("BTN_Cancel"));
                            if (button != nullptr && button->isEnabled()) {
                                QTest::mouseClick(button, Qt::LeftButton);
                                cancelled = true;
                            }
                        }
                    });
                },
                [&] { return cancelled; }, std::chrono::seconds(10));
            QVERIFY(cancelled);
            QVERIFY(!page->Reading());
            qInfo("largest GUI gap, Cancel of a read: %lld ms", static_cast<long long>(cancel.count()));
            QVERIFY2(cancel < std::chrono::milliseconds(500), qPrintable(QString::number(cancel.count())));
            QVERIFY(page->BTN_Refresh->isEnabled() && page->TL_List->isEnabled());

            // The next switch is read at once, not after the time-out of the request given up.
            TKRODevice* floor = FloorSwitch(Start, session);
            QVERIFY(floor != nullptr);
            QElapsedTimer next;
            next.start();
            QVERIFY(test::SelectInTree(*main, *Start.DataModule()->DeviceList(), floor));
            const bool floorRead = ConsoleSession::WaitUntil(
                [&] {
                    return page->Device() == floor && !page->Reading() &&
                           test::ModelShows(*page->TL_List->model(), QStringLiteral("floor-cfg"));
                },
                30000);
            qInfo("the next switch's values after a Cancel: %lld ms", static_cast<long long>(next.elapsed()));
            QVERIFY2(floorRead && next.elapsed() < 10000,
                     qPrintable(QStringLiteral("%1 ms, %2").arg(next.elapsed()).arg(page->LA_Status->text())));
            test::SaveWidgetShot(*Window, QStringLiteral("device_config_next_switch"));

            // The silent switch chosen again: the page says why its values are not there.
            page->Reader().AgentTimeout = 3;
            QVERIFY(test::SelectInTree(*main, *Start.DataModule()->DeviceList(), sw));
            QVERIFY(ConsoleSession::WaitUntil([&] { return page->Device() == sw && !page->Reading(); }, 30000));
            QVERIFY2(!page->LA_Status->text().trimmed().isEmpty(), "no word on the silent switch");
            QVERIFY(test::NotSeen(*page->LA_Status, *Window, QSize(100, 10)).isEmpty());
            test::SaveWidgetShot(*Window, QStringLiteral("device_config_silent_again"));
            agent.Resume();
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }

    // A write to a silent switch waits on its own: the next switch chosen meanwhile shows its values at once, free
    // to edit, and the write's outcome is told later on the same line, naming the switch it was written to.
    void WriteToSilentSwitchLeavesTheNextSwitchFree() {
        TTwoSwitches two;
        const QString failed = two.Start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        SnmpdFixture& agent = two.Agent;
        SnmpdFixture& floorAgent = two.Floor;

        const TKROStartEnd end = two.Run([&](QWidget* Window, TKROStart& Start, TFM_DeviceConfig& Page,
                                             TKRODevice& Floor) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            TFM_DeviceConfig* page = &Page;
            TKRODevice* floor = &Floor;
            const auto status = [&] { return page->LA_Status->text().trimmed(); };

            // The switch falls silent and its contact is changed: the set waits for its time-out.
            agent.Pause();
            page->Reader().AgentTimeout = 15;
            TDialogAnswers answers;
            answers.Text = QStringLiteral("late desk");
            TConfigNode* contact = page->Tree().FindNode(QStringLiteral("System Contact"), col_Name);
            QVERIFY(contact != nullptr);
            page->FocusNode(contact);
            QVERIFY(page->BTN_Edit->isEnabled());
            QTest::mouseClick(page->BTN_Edit, Qt::LeftButton);
            QVERIFY(ConsoleSession::WaitUntil([&] { return page->Busy(); }, 30000));
            QElapsedTimer written;
            written.start();

            // The next switch: its values come as soon as it is read, with Edit and Refresh free.
            QElapsedTimer next;
            next.start();
            QVERIFY(test::SelectInTree(*main, *Start.DataModule()->DeviceList(), floor));
            const bool floorShown = ConsoleSession::WaitUntil(
                [&] {
                    return page->Device() == floor && !page->Busy() &&
                           test::ModelShows(*page->TL_List->model(), QStringLiteral("floor-cfg"));
                },
                30000);
            const qint64 floorMs = next.elapsed();
            qInfo("the next switch's values while a write to a silent switch waits: %lld ms",
                  static_cast<long long>(floorMs));
            QVERIFY2(floorShown, qPrintable(QStringLiteral("%1 ms, %2").arg(floorMs).arg(status())));
            QVERIFY2(written.elapsed() < 15000, "the next switch came only after the write's time-out");
            QVERIFY(page->BTN_Refresh->isEnabled() && page->TL_List->isEnabled());
            page->FocusNode(page->Tree().FindNode(QStringLiteral("System Contact"), col_Name));
            QVERIFY(page->BTN_Edit->isEnabled());
            QVERIFY2(!status().contains(QStringLiteral("core-sw")), qPrintable(status()));

            // The write's time-out: the line names the silent switch and says that its outcome is not known; the
            // shown switch's values stay.
            QVERIFY2(ConsoleSession::WaitUntil(
                         [&] {
                             return status().contains(
                                 QStringLiteral("core-sw (127.0.0.1): Whether the change was written is not known"));
                         },
                         60000),
                     qPrintable(status()));
            QVERIFY(written.elapsed() >= 14000);
            QCOMPARE(page->Device(), floor);
            QCOMPARE(Shown(*page, "System Name"), QStringLiteral("floor-cfg"));
            QCOMPARE(Shown(*page, "System Contact"), QStringLiteral("noc"));
            QVERIFY(floorAgent.SetLog().isEmpty());
            // Both outcomes are read whole, on the large screen and on a 1024x768 one.
            for (const QSize screen : {QSize(1400, 900), QSize(1024, 768)}) {
                Window->resize(screen);
                QApplication::processEvents();
                const QString cut = OutcomeCut(*page->LA_Status, *Window);
                QVERIFY2(
                    cut.isEmpty(),
                    qPrintable(
                        QStringLiteral("%1x%2: %3 | %4").arg(screen.width()).arg(screen.height()).arg(cut, status())));
            }
            test::SaveWidgetShot(*Window, QStringLiteral("device_config_write_elsewhere_1024"));
            agent.Resume();
            // The stopped switch took the set once it ran on: chosen again, the page shows what it holds.
            QVERIFY(test::SelectInTree(*main, *Start.DataModule()->DeviceList(),
                                       test::LiveAgentDevice(Start, *two.Session, QStringLiteral("core-sw"))));
            QVERIFY(ConsoleSession::WaitUntil(
                [&] { return !page->Busy() && Shown(*page, "System Contact") == "late desk"; }, 60000));
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }

    // The status line follows the writes: a refused write, then good ones, each says its own outcome; a write that
    // gets no answer says that its outcome is not known, and once the switch answers the page reads the object and
    // says what the switch holds, which is what snmpd holds.
    void WriteOutcomesTold() {
        SnmpdFixture agent;
        agent.SetMib2FromValues(true);
        agent.SetValues(SwitchValues());
        QVERIFY2(agent.Start(), qPrintable(agent.Error()));
        ConsoleSession session("sqlite", AgentOptions(agent));
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        PointConsoleAt(session, agent);
        const QString location = QStringLiteral("1.3.6.1.2.1.1.6.0");
        const QString contact = QStringLiteral("1.3.6.1.2.1.1.4.0");

        const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            Window->resize(1400, 900);
            TFM_DeviceConfig* page = OpenCoreSwitch(Window, Start, session);
            QVERIFY2(page != nullptr && !page->Reading() && Shown(*page, "System Location") == "hall",
                     "the configuration page does not show the switch");
            TDialogAnswers answers;
            const auto status = [&] { return page->LA_Status->text().trimmed(); };

            // The switch no longer takes its location: the write is refused, and the line says why.
            std::vector<test::PassValue> fixed;
            for (const test::PassValue& v : SwitchValues()) {
                if (v.Oid != location) {
                    fixed.push_back(v);
                }
            }
            agent.SetValues(fixed);
            answers.Text = QStringLiteral("cellar");
            QVERIFY(EditItem(*page, "System Location"));
            QVERIFY2(status().startsWith(QStringLiteral("The change was not written: ")) &&
                         status().contains(QStringLiteral("notWritable")),
                     qPrintable(status()));
            QCOMPARE(Shown(*page, "System Location"), QStringLiteral("hall"));
            Window->resize(1024, 768);
            QApplication::processEvents();
            const QString refusalCut = OutcomeCut(*page->LA_Status, *Window);
            QVERIFY2(refusalCut.isEmpty(), qPrintable(refusalCut));
            test::SaveWidgetShot(*Window, QStringLiteral("device_config_refused_1024"));

            // Writes that reach the switch: each says so, the first one after the refusal too.
            agent.SetValues(SwitchValues());
            for (const char* text : {"desk one", "desk two", "desk three"}) {
                answers.Text = QLatin1String(text);
                QVERIFY(EditItem(*page, "System Contact"));
                QCOMPARE(status(), QStringLiteral("The change was written."));
                QCOMPARE(Shown(*page, "System Contact"), QLatin1String(text));
            }
            QCOMPARE(agent.SetLog().size(), 3);
            test::SaveWidgetShot(*Window, QStringLiteral("device_config_written"));

            // A switch that takes the set only after the console gave up waiting: the outcome is not known.
            agent.SetValues(SwitchValues(), {SnmpdFixture::Hold(contact)});
            page->Reader().AgentTimeout = 2;
            answers.Text = QStringLiteral("night desk");
            QVERIFY(EditItem(*page, "System Contact"));
            QVERIFY2(status().startsWith(QStringLiteral("Whether the change was written is not known: ")) &&
                         status().contains(QStringLiteral("did not answer")),
                     qPrintable(status()));
            QVERIFY(agent.Held());
            QCOMPARE(Shown(*page, "System Contact"), QStringLiteral("desk three"));
            const QString unknownCut = OutcomeCut(*page->LA_Status, *Window);
            QVERIFY2(unknownCut.isEmpty(), qPrintable(unknownCut));
            test::SaveWidgetShot(*Window, QStringLiteral("device_config_write_unknown"));
            // The switch answers again: the page reads the contact by itself and shows what the switch holds.
            agent.ReleaseHold();
            QVERIFY2(ConsoleSession::WaitUntil(
                         [&] { return status().contains(QStringLiteral("answers again")) && !page->Busy(); }, 60000),
                     qPrintable(status()));
            QCOMPARE(Shown(*page, "System Contact"), QStringLiteral("night desk"));
            QVERIFY2(status().endsWith(QStringLiteral("System Contact holds \"night desk\".")), qPrintable(status()));
            QString held;
            QVERIFY(agent.RunTool(QStringLiteral("snmpget"), {"-v2c", "-c", "public", "-Oqv"}, {contact}, held));
            QCOMPARE(held.trimmed(), QStringLiteral("\"night desk\""));
            const QString heldStatusCut = test::NotSeen(*page->LA_Status, *Window, QSize(100, 10));
            QVERIFY2(heldStatusCut.isEmpty(), qPrintable(heldStatusCut));

            // Refresh reads a write without an answer too: the switch stopped, then resumed before the Refresh.
            agent.Pause();
            answers.Text = QStringLiteral("day desk");
            QVERIFY(EditItem(*page, "System Contact"));
            QVERIFY2(status().startsWith(QStringLiteral("Whether the change was written is not known: ")),
                     qPrintable(status()));
            agent.Resume();
            QTest::mouseClick(page->BTN_Refresh, Qt::LeftButton);
            QVERIFY(ConsoleSession::WaitUntil(
                [&] { return !page->Busy() && Shown(*page, "System Contact") == "day desk"; }, 60000));
            QVERIFY2(status().endsWith(QStringLiteral("System Contact holds \"day desk\".")), qPrintable(status()));
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }

    // Each write's line tells its own outcome, across two switches: a new write says that it is under way, never
    // how an earlier one ended; an outcome that comes while another switch is shown is told there once, not kept
    // there, and kept for its own switch, whose page says it once shown again, or, when it was not known, what was
    // read; two switches' outcomes are kept side by side; Refresh leaves nothing of an earlier write. Up Time shows
    // as the summary shows it.
    void EachWriteTellsItsOwnOutcome() {
        TTwoSwitches two;
        const QString failed = two.Start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString contact = QStringLiteral("1.3.6.1.2.1.1.4.0");

        const TKROStartEnd end = two.Run([&](QWidget* Window, TKROStart& Start, TFM_DeviceConfig& Page,
                                             TKRODevice& Floor) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            TFM_DeviceConfig* page = &Page;
            TKRODevice* floor = &Floor;
            // snmpd's 12345 ticks, as the summary shows sysUpTime: not the raw ticks.
            QVERIFY2(Shown(*page, "Up Time").endsWith(QStringLiteral("(0Days 00 h, 02 m, 03 s ) ")),
                     qPrintable(Shown(*page, "Up Time")));
            TKRODevice* core = page->Device();
            const auto status = [&] { return page->LA_Status->text().trimmed(); };
            // Shows Device and waits until its read ended.
            const auto select = [&](TKRODevice* Device) {
                return test::SelectInTree(*main, *Start.DataModule()->DeviceList(), Device) &&
                       ConsoleSession::WaitUntil([&] { return page->Device() == Device && !page->Reading(); }, 60000);
            };
            // Begins a write of Text to the shown switch's contact and waits until its requests are under way.
            TDialogAnswers answers;
            const auto beginWrite = [&](const char* Text) {
                answers.Text = QLatin1String(Text);
                page->FocusNode(page->Tree().FindNode(QStringLiteral("System Contact"), col_Name));
                if (!page->BTN_Edit->isEnabled()) {
                    return false;
                }
                QTest::mouseClick(page->BTN_Edit, Qt::LeftButton);
                return ConsoleSession::WaitUntil([&] { return page->Busy(); }, 30000);
            };
            // Waits until the line says Text, with the page free when Free.
            const auto comes = [&](const QString& Text, bool Free) {
                return ConsoleSession::WaitUntil([&] { return (!Free || !page->Busy()) && status().contains(Text); },
                                                 60000);
            };
            // Refresh, and what the line then says.
            const auto refresh = [&] {
                QTest::mouseClick(page->BTN_Refresh, Qt::LeftButton);
                return ConsoleSession::WaitUntil([&] { return !page->Busy(); }, 60000) ? status()
                                                                                       : QStringLiteral("busy");
            };
            const QString writing = QStringLiteral("Writing to the switch: its answer is awaited.");
            const QString coreSays = QStringLiteral("core-sw (127.0.0.1):");
            const QString floorSays = QStringLiteral("floor-sw (127.0.0.2):");
            const QString notKnown = QStringLiteral(" Whether the change was written is not known");

            // A slow write to core-sw, written once floor-sw is shown: told on floor-sw's page, and not kept there
            // when floor-sw's own write is done; core-sw's page says it once shown again, then Refresh drops it.
            two.Agent.SetValues(SwitchValues(), {SnmpdFixture::Hold(contact)});
            page->Reader().AgentTimeout = 30;
            QVERIFY(beginWrite("held desk"));
            QCOMPARE(status(), writing);
            QVERIFY(two.Agent.WaitHeld(20000));
            QVERIFY(select(floor));
            QVERIFY2(status().isEmpty(), qPrintable(status()));
            two.Agent.ReleaseHold();
            QVERIFY2(comes(coreSays + QStringLiteral(" The change was written."), false), qPrintable(status()));
            QCOMPARE(status(), coreSays + QStringLiteral(" The change was written."));
            QVERIFY(EditItem(*page, "System Contact"));
            QCOMPARE(status(), QStringLiteral("The change was written."));
            QVERIFY(select(core));
            QCOMPARE(Shown(*page, "System Contact"), QStringLiteral("held desk"));
            QCOMPARE(status(), coreSays + QStringLiteral(" The change was written."));
            QCOMPARE(refresh(), QString());
            two.Agent.SetValues(SwitchValues());

            // Written, then a write to the switch once it is paused: while it waits the line says so, not the
            // earlier outcome.
            answers.Text = QStringLiteral("desk one");
            QVERIFY(EditItem(*page, "System Contact"));
            QCOMPARE(status(), QStringLiteral("The change was written."));
            two.Agent.Pause();
            page->Reader().AgentTimeout = 10;
            QVERIFY(beginWrite("late desk"));
            QCOMPARE(status(), writing);

            // floor-sw shown while it waits says nothing of it; floor-sw, paused, is written too: two outcomes
            // outstanding. core-sw's comes while floor-sw is shown, beside floor-sw's own line.
            QVERIFY(select(floor));
            QVERIFY2(status().isEmpty(), qPrintable(status()));
            two.Floor.Pause();
            QVERIFY(beginWrite("floor desk"));
            QCOMPARE(status(), writing);
            QVERIFY2(comes(coreSays + notKnown, false), qPrintable(status()));
            QVERIFY2(status().startsWith(writing), qPrintable(status()));

            // core-sw shown again, still paused: its page says its own outcome; floor-sw's comes meanwhile and is
            // told there too. Both are kept.
            QVERIFY(test::SelectInTree(*main, *Start.DataModule()->DeviceList(), core));
            QVERIFY(ConsoleSession::WaitUntil([&] { return page->Device() == core; }, 30000));
            QVERIFY2(status().startsWith(coreSays + notKnown), qPrintable(status()));
            QVERIFY2(comes(floorSays + notKnown, false), qPrintable(status()));

            // core-sw runs on: what was read replaces the outcome that was not known, and nothing of floor-sw's
            // stays on its line.
            two.Agent.Resume();
            QVERIFY2(comes(QStringLiteral("The switch answers again: System Contact holds \"late desk\"."), true),
                     qPrintable(status()));
            QVERIFY2(!status().contains(QStringLiteral("floor-sw")) &&
                         !status().contains(QStringLiteral("shown again")),
                     qPrintable(status()));

            // floor-sw runs on and is shown again: its page says what was read, not the promise.
            two.Floor.Resume();
            QVERIFY(select(floor));
            QVERIFY2(comes(QStringLiteral("The switch answers again: System Contact holds \"floor desk\"."), true),
                     qPrintable(status()));
            QVERIFY2(!status().contains(QStringLiteral("core-sw")) && !status().contains(QStringLiteral("shown again")),
                     qPrintable(status()));
            QCOMPARE(refresh(), QString());
            QCOMPARE(Shown(*page, "System Contact"), QStringLiteral("floor desk"));
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(DeviceConfigSessionTest)

} // namespace
} // namespace kro::console

#include "DeviceConfig_session_test.moc"
