// The main screen's pages over a real data module (the server's own listener and database as its peer) with the
// recording stand-ins of the other console libraries: the page switch and its lock, the reaction to a new
// selection, the device panels and the refreshes on the server's notices.

#include "console/main/U_MainPages.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageRequests.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/main/U_PanelClassTable.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/DataModuleFixture.h"
#include "testing/console/RecordingHostPage.h"
#include "testing/console/RecordingMapViewer.h"
#include "testing/console/RecordingPortMonitor.h"
#include "testing/console/RecordingStandIns.h"

#include "server/U_AutoCFG_Spooler.h"
#include "server/U_KROServer.h"

#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "testing/WidgetTest.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QtEndian>

#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

namespace kro::console {
namespace {

// ---- the session: data module, device list with seeded objects, the screen's controls and the pages ----------

constexpr int kOffice = 1;       // group holding the switches
constexpr int kEmptyGroup = 2;   // group without children
constexpr int kKQ104 = 1001;     // active own switch, faceplate TVFM_KQ104
constexpr int kInactive = 1002;  // own switch switched off
constexpr int kModel56 = 1003;   // own switch of a model without faceplate
constexpr int kChassis = 1004;   // chassis switch, code 133
constexpr int kOtherSNMP = 1005; // another maker's SNMP device with a picture
constexpr int kNoSNMP = 1006;    // another maker's device without SNMP
constexpr int kWireless = 1007;  // wireless own switch
constexpr int kChassis2 = 1008;  // chassis switch, code 134

struct TDeviceSeed {
    int ID;
    const char* Name;
    bool OwnSwitch;
    int Model;
    bool Active;
    bool SNMP;
    bool Picture;
    bool IPM;
};

constexpr TDeviceSeed kSeeds[] = {
    {kKQ104, "Edge-104", true, 17, true, true, true, true},
    {kInactive, "Spare", true, 17, false, true, true, false},
    {kModel56, "Plain-56", true, 56, true, true, true, false},
    {kChassis, "Core", true, 133, true, true, true, false},
    {kOtherSNMP, "Router", false, 17, true, true, true, false},
    {kNoSNMP, "Hub", false, 138, true, false, false, false},
    {kWireless, "Air", true, 101, true, true, true, false},
    {kChassis2, "Core2", true, 134, true, true, true, false},
};

class TPagesSession {
public:
    TPagesSession() : Side(Server.Port()) {}

    // False (with the reason in Error) when the data module could not start.
    bool Start() {
        Database = std::make_unique<test::TServerDatabase>("sqlite", Side.Options());
        if (!Database->Ok()) {
            Error = Database->Error();
            return false;
        }
        TDMStartHooks hooks;
        hooks.NewIPAddress = [](const QString&) {
            return TDialogAnswer{TDialogStatus::Cancelled, QStringLiteral("CANCEL")};
        };
        hooks.StopBox = [this](const QString& Caption, const QString& Text) { Error = Caption + ": " + Text; };
        hooks.Terminate = [] {};
        hooks.Arguments = QStringList{QStringLiteral("KRO")};
        Dm = std::make_unique<TeDM>(Side.Options(), Side.State(), &Side.Bus(), hooks);
        if (Dm->DataModuleCreate() != TDMStartResult::Ready) {
            Error += Dm->LastError();
            return false;
        }
        Side.Options().IPMEnabled = true;
        Seed();
        // An administrator logged in at the server: the lists the pages ask for need a login.
        Server.AddAccount(kOperatorKey, QStringLiteral("pages"), QStringLiteral("pages pw"), kAdminLevel);
        LogIn(kAdminLevel, kOperatorKey, QStringLiteral("pages pw"));
        Operator = Dm->UserList()->LogInUser();
        if (!Dm->ManageSocket()->Connect(false)) {
            Error = QStringLiteral("the operator's login failed");
            return false;
        }
        return true;
    }

    // Fresh pages on a fresh screen, with the seeded objects as seeded, the administrator logged in and nothing
    // selected yet.
    void NewPages() {
        Pages.reset();
        Screen = std::make_unique<QWidget>();
        kro::test::ResetServicesWithRecordingMonitor();
        test::InstallRecordingMapViewer();
        test::InstallRecordingHostPage();
        Reseed();
        Dm->UserList()->SetLogInUser(Operator, QStringLiteral("pages pw"));
        Side.Options().MainPageKind = 1;
        Dm->EnableIPLoader = false;

        BTN_New = new QPushButton(QStringLiteral("New"), Screen.get());
        BTN_Report = new QPushButton(QStringLiteral("Report"), Screen.get());
        MN_ActiveDevice = new QAction(QStringLiteral("Active Device"), Screen.get());
        MN_ActiveDevice->setCheckable(true);
        MN_APWebConsole = new QAction(QStringLiteral("Web Login"), Screen.get());
        PN_MAIN = new QWidget(Screen.get());
        LabelUpdates = 0;

        TMainPagesHost host;
        host.Screen = Screen.get();
        host.BTN_New = BTN_New;
        host.BTN_Report = BTN_Report;
        host.MN_ActiveDevice = MN_ActiveDevice;
        host.MN_APWebConsole = MN_APWebConsole;
        host.PN_MAIN = PN_MAIN;
        host.SetRepaintTimer = [this](bool Running) { TimerSwitches << Running; };
        host.UpdateSelectedLabel = [this] { ++LabelUpdates; };
        Pages = std::make_unique<TMainPages>(*Dm, host);
        Pages->SetUp(true, List().RootNode() != nullptr ? List().RootNode()->Object : nullptr);
        ClearStubCalls();
        TimerSwitches.clear();
    }

    ~TPagesSession() {
        Pages.reset();
        Screen.reset();
        Dm.reset();
        kro::test::ResetServicesWithRecordingMonitor();
    }

    TDeviceList& List() { return *Dm->DeviceList(); }
    TManageObj* Object(int ID) { return List().GetObjectByID(ID); }
    TKRODevice* Device(int ID) { return static_cast<TKRODevice*>(Object(ID)); }

    static constexpr int kOperatorKey = 7;

    // The logged-in operator of a level (in the console's list only, unless the server has the account).
    void LogIn(int Level, int Key = 0, const QString& Password = QString()) {
        TUser_List& users = *Dm->UserList();
        auto account = std::make_unique<TUserObj>();
        account->UserKey = Key > 0 ? Key : users.MaxKey() + 1;
        account->UserID =
            Key == kOperatorKey ? QStringLiteral("pages") : QStringLiteral("oper%1").arg(account->UserKey);
        account->Level = Level;
        users.SetLogInUser(users.Add(std::move(account)), Password);
    }

    // Selects the object and switches to the page (selection first, so the page opens on it).
    void ShowOn(int ID, int Page) {
        Pages->SelectionChanged(Object(ID));
        Pages->SetActivePageIdx(Page);
        ClearStubCalls();
    }

    test::TServerPeer Server;
    test::TConsoleSide Side;
    std::unique_ptr<test::TServerDatabase> Database;
    std::unique_ptr<TeDM> Dm;
    TUserObj* Operator = nullptr;
    std::unique_ptr<QWidget> Screen;
    QPushButton* BTN_New = nullptr;
    QPushButton* BTN_Report = nullptr;
    QAction* MN_ActiveDevice = nullptr;
    QAction* MN_APWebConsole = nullptr;
    QWidget* PN_MAIN = nullptr;
    QList<bool> TimerSwitches;
    int LabelUpdates = 0;
    std::unique_ptr<TMainPages> Pages;
    QString Error;

private:
    void Seed() {
        auto root = std::make_unique<TManageGroup>(0, 0, 0, 0, QStringLiteral("Root"));
        root->IsRoot = true;
        List().AddObject(std::move(root));
        List().AddObject(std::make_unique<TManageGroup>(0, 0, 0, kOffice, QStringLiteral("Office")));
        List().AddObject(std::make_unique<TManageGroup>(0, 0, 0, kEmptyGroup, QStringLiteral("Empty")));
        for (const TDeviceSeed& seed : kSeeds) {
            auto device =
                std::make_unique<TKRODevice>(kOffice, kOffice, kOffice, seed.ID, QString::fromLatin1(seed.Name));
            device->SetDeviceType(seed.OwnSwitch ? kDeviceTypeOwnSwitch : 3);
            device->SetModelCode(static_cast<std::uint8_t>(seed.Model));
            List().AddObject(std::move(device));
        }
    }

    void Reseed() {
        List().SetSelected(nullptr);
        for (const TDeviceSeed& seed : kSeeds) {
            TKRODevice* device = Device(seed.ID);
            device->SupportSNMP = seed.SNMP;
            device->SupportVisualForm = seed.Picture;
            device->SetActive(seed.Active);
            device->SetIPMgmtMode(seed.IPM);
        }
    }
};

bool Contains(const QStringList& Calls, const QString& Call) {
    return Calls.contains(Call);
}

// The position of a call in the record, -1 when it is missing.
int IndexOf(const QString& Call) {
    return StubCalls().indexOf(Call);
}

QString DailyLogText() {
    FlushExceptionLog();
    QFile log(ExceptionLogFileName());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// A front panel whose unbinding fails.
class TFailingPanel final : public IFrontPanel {
public:
    explicit TFailingPanel(QWidget* Parent) : FWidget(new QWidget(Parent)) {}
    ~TFailingPanel() override {
        RecordStubCall(QStringLiteral("FailingPanel.Destroy"));
        delete FWidget.data();
    }
    QWidget* Widget() override { return FWidget.data(); }
    void SetIsActive(bool Active) override {
        if (!Active) {
            throw std::runtime_error("panel refused to stop");
        }
    }
    void Set_Switch(TKRODevice*) override {}
    TKRODevice* Device() const override { return nullptr; }
    QWidget* GetPort(int) override { return nullptr; }
    void RefreshTick() override {}
    bool IsBackbone() const override { return false; }

private:
    QPointer<QWidget> FWidget;
};

class U_MainPagesTest : public QObject {
    Q_OBJECT
    kro::test::TempHome LogHome;
    std::unique_ptr<TPagesSession> S;

private Q_SLOTS:
    // One data module for all cases (its start and login are the slow part); fresh pages for each.
    void initTestCase() {
        SetExceptionLogFolder(LogHome.FilePath(QStringLiteral("Log")));
        S = std::make_unique<TPagesSession>();
        QVERIFY2(S->Start(), qPrintable(S->Error));
    }
    void cleanupTestCase() { S.reset(); }
    void init() {
        QVERIFY(S != nullptr);
        S->NewPages();
    }

    // ---- the panel class table ----

    void PanelClassOfEachFamily() {
        struct TCase {
            int Code;
            const char* Class;
        };
        const TCase cases[] = {
            {0, "TVFM_iKQ202"},  {1, "TVFM_iKQ205"},  {7, "TVFM_iKQ210"},   {15, "TVFM_iKQ216"},  {16, "TVFM_KQ103"},
            {17, "TVFM_KQ104"},  {18, "TVFM_KQ106"},  {27, "TVFM_KQ119"},   {36, "TVFM_KQ125"},   {53, "TVFM_KQ143"},
            {55, "TVFM_KQ142"},  {62, "TVFM_KQ144"},  {64, "TVFM_KQ146"},   {65, "TVFM_KQ146"},   {66, "TVFM_KQ147"},
            {86, "TVFM_KQ168"},  {87, "TVFM_KQ167"},  {88, "TVFM_PX401"},   {92, "TVFM_PX401"},   {96, "TVFM_PX403"},
            {99, "TVFM_PX408"},  {100, "TVFM_KQ101"}, {101, "TVFM_RKQ301"}, {102, "TVFM_RKQ302"}, {103, "TVFM_KQ106"},
            {111, "TVFM_KQ114"}, {112, "TVFM_KQ119"}, {120, "TVFM_KQ128"},  {125, "TVFM_KQ127"},  {128, "TVFM_KQ142"},
            {129, "TVFM_KQ106"}, {132, "TVFM_KQ111"}, {135, "TVFM_DV501"},
        };
        const TPanelClassTable table = BuildPanelClassTable();
        for (const TCase& c : cases) {
            QCOMPARE(PanelClassOf(c.Code), QString::fromLatin1(c.Class));
            QCOMPARE(PanelClassOf(table, c.Code), QString::fromLatin1(c.Class));
        }
        // Codes without a faceplate, the chassis models among them, and codes outside the table.
        for (const int code : {56, 57, 58, 59, 60, 61, 133, 134, 136, 137, 138, 139, 140, 255, -1, -140}) {
            QVERIFY2(PanelClassOf(code).isEmpty(), qPrintable(QString::number(code)));
        }
        // Every code in range has a class but those; 93 classes in all.
        std::set<QString> distinct;
        int withClass = 0;
        for (int code = 0; code < kPanelClassCount; ++code) {
            if (!table[static_cast<std::size_t>(code)].isEmpty()) {
                ++withClass;
                distinct.insert(table[static_cast<std::size_t>(code)]);
            }
        }
        QCOMPARE(withClass, kPanelClassCount - 12);
        QCOMPARE(static_cast<int>(distinct.size()), 93);
        QCOMPARE(S->Pages->PanelClasses(), table);
    }

    // ---- the page control ----

    void SheetsCaptionsAndSetUp() {
        QTabWidget* tabs = S->Pages->PC_Main();
        QCOMPARE(tabs->objectName(), QStringLiteral("PC_Main"));
        const QStringList names{"TS_Map", "TS_State", "TS_MDS", "Ts_AlretLog", "Ts_IPMgmt", "TS_Syslog"};
        const QStringList captions{"  Map  ",       " Device Status   ",     "  MDS Event  ",
                                   "Alert Event  ", "  Detecting IP List  ", " Syslog  "};
        QCOMPARE(tabs->count(), 6);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(tabs->widget(i), S->Pages->Sheet(i));
            QCOMPARE(tabs->widget(i)->objectName(), names[i]);
            QCOMPARE(tabs->tabText(i), captions[i]);
        }
        QCOMPARE(S->Pages->Sheet(6), nullptr);
        QCOMPARE(S->Pages->Sheet(-1), nullptr);
        auto* scroll = S->Pages->Sheet(pgDeviceStatus)->findChild<QScrollArea*>(QStringLiteral("ScrollBox1"));
        QVERIFY(scroll != nullptr);
        QVERIFY(scroll->isAncestorOf(S->Pages->PN_Visual()));
        QVERIFY(scroll->isAncestorOf(S->Pages->PN_Status()));
        QCOMPARE(S->Pages->PN_Visual()->objectName(), QStringLiteral("PN_Visual"));
        QCOMPARE(S->Pages->PN_Status()->objectName(), QStringLiteral("PN_Status"));

        // The set-up made the two pages of the whole login, in their sheets, and the map is active.
        QVERIFY(S->Pages->MapViewer() != nullptr);
        QVERIFY(S->Pages->AlertView() != nullptr);
        QVERIFY(S->Pages->Sheet(pgMap)->isAncestorOf(S->Pages->MapViewer()->Widget()));
        QVERIFY(S->Pages->Sheet(pgAlertLog)->isAncestorOf(S->Pages->AlertView()->Widget()));
        QCOMPARE(S->Pages->ActivePageIdx(), static_cast<int>(pgMap));
        QCOMPARE(S->Side.Options().MainPageKind, 0);
        QVERIFY(tabs->isTabVisible(pgIPMgmt));
        S->Pages->HideSyslogTab();
        QVERIFY(!tabs->isTabVisible(pgSyslog));

        // Without IP management the detected-host tab is hidden; the set-up's calls in order.
        ClearStubCalls();
        TMainPagesHost host;
        TMainPages plain(*S->Dm, host);
        plain.SetUp(false, S->Object(0));
        QCOMPARE(StubCalls(), QStringList({"MapViewer.Create", "AlertView.Create(0)", "MapViewer.SetIsActive(1)"}));
        QVERIFY(!plain.PC_Main()->isTabVisible(pgIPMgmt));
    }

    // What each page switch leaves and enters, in order; the timer is stopped and run again, the working area is
    // enabled and the options unlocked at the end.
    void PageSwitchLeavesAndEnters_data() {
        QTest::addColumn<int>("From");
        QTest::addColumn<int>("To");
        QTest::addColumn<QStringList>("Calls");
        QTest::newRow("map to status") << 0 << 1
                                       << QStringList{"MapViewer.SetIsActive(0)",  "Summary.Create",
                                                      "Summary.SetDevice(1001)",   "FrontPanel.Create(TVFM_KQ104)",
                                                      "FrontPanel.AdminEnable(1)", "FrontPanel.Set_Switch(1001)"};
        // The summary and the panel are gone before the detection page is made.
        QTest::newRow("status to MDS") << 1 << 2 << QStringList{"FrontPanel.SetIsActive(0)",
                                                                "FrontPanel.Set_Switch(null)",
                                                                "FrontPanel.Destroy(TVFM_KQ104)",
                                                                "Summary.Destroy",
                                                                "Detection.Create",
                                                                "Detection.RefreshDetections(1)",
                                                                "Detection.SetActiveItem(1001)"};
        QTest::newRow("MDS to alerts") << 2 << 3 << QStringList{"Detection.Destroy", "AlertView.SetDateToToday"};
        QTest::newRow("alerts to hosts") << 3 << 4 << QStringList{"HostPage.Create", "HostPage.LoadHostList(0,)"};
        QTest::newRow("hosts to map") << 4 << 0
                                      << QStringList{"HostPage.Destroy", "MapViewer.SetIsActive(1)",
                                                     "MapViewer.SetActiveMapItem(1001)"};
        QTest::newRow("same page") << 3 << 3 << QStringList{};
    }
    void PageSwitchLeavesAndEnters() {
        QFETCH(int, From);
        QFETCH(int, To);
        QFETCH(QStringList, Calls);
        S->ShowOn(kKQ104, From);
        S->TimerSwitches.clear();
        S->Pages->SetActivePageIdx(To);
        QCOMPARE(StubCalls(), Calls);
        QCOMPARE(S->Pages->ActivePageIdx(), To);
        QCOMPARE(S->Pages->PC_Main()->currentIndex(), To);
        QCOMPARE(S->Side.Options().MainPageKind, To);
        QCOMPARE(S->Dm->EnableIPLoader, To == pgIPMgmt);
        QCOMPARE(S->TimerSwitches, From == To ? QList<bool>{} : QList<bool>({false, true}));
        QVERIFY(S->PN_MAIN->isEnabled());
        QVERIFY(!S->Side.Options().IsLocked());
        // The forms of pages that are not shown are gone.
        QCOMPARE(S->Pages->SNMPSummary() != nullptr, To == pgDeviceStatus);
        QCOMPARE(S->Pages->CurrentPanel() != nullptr, To == pgDeviceStatus);
        QCOMPARE(S->Pages->DetectionPage() != nullptr, To == pgMDS);
        QCOMPARE(S->Pages->HostPage() != nullptr, To == pgIPMgmt);
    }

    // The switch runs under the options' lock with the working area disabled; the timer stays off while closing.
    void PageSwitchHoldsTheLock() {
        TAppOptions& options = S->Side.Options();
        bool lockedInside = false;
        bool areaEnabledInside = true;
        auto summary = ConsoleServices().Factories.SNMPSummary;
        ConsoleServices().Factories.SNMPSummary = [&](QWidget* Screen, QWidget* Panel, const QImage& Bitmap) {
            lockedInside = options.IsLocked();
            areaEnabledInside = S->PN_MAIN->isEnabled();
            return summary(Screen, Panel, Bitmap);
        };
        S->Pages->SetActivePageIdx(pgDeviceStatus);
        QVERIFY(lockedInside);
        QVERIFY(!areaEnabledInside);
        QVERIFY(!options.IsLocked());

        options.SetClosing(true);
        S->TimerSwitches.clear();
        S->Pages->SetActivePageIdx(pgAlertLog);
        QCOMPARE(S->TimerSwitches, QList<bool>({false}));
        options.SetClosing(false);
    }

    // While the options are locked a tab change is refused and the tab goes back to the active page; the next
    // change switches normally. A page index outside the control changes nothing.
    void LockedSwitchIsRefusedAndTheTabReverted() {
        TAppOptions& options = S->Side.Options();
        QTabWidget* tabs = S->Pages->PC_Main();
        options.Lock();
        tabs->setCurrentIndex(pgAlertLog);
        options.Unlock();
        QCOMPARE(tabs->currentIndex(), static_cast<int>(pgMap));
        QCOMPARE(S->Pages->ActivePageIdx(), static_cast<int>(pgMap));
        QCOMPARE(options.MainPageKind, 0);
        QVERIFY(StubCalls().isEmpty());
        QVERIFY(S->PN_MAIN->isEnabled());

        tabs->setCurrentIndex(pgAlertLog);
        QCOMPARE(S->Pages->ActivePageIdx(), static_cast<int>(pgAlertLog));
        QCOMPARE(StubCalls(), QStringList({"MapViewer.SetIsActive(0)", "AlertView.SetDateToToday"}));

        ClearStubCalls();
        for (const int bad : {-1, 6, 99}) {
            S->Pages->SetActivePageIdx(bad);
            QCOMPARE(S->Pages->ActivePageIdx(), static_cast<int>(pgAlertLog));
            QCOMPARE(tabs->currentIndex(), static_cast<int>(pgAlertLog));
        }
        QVERIFY(StubCalls().isEmpty());
        QVERIFY(!options.IsLocked());
    }

    // A failure while the Device Status page is made is logged; the page stays without summary and the switch
    // ends as usual.
    void FailingSummaryIsLoggedAndThePageStaysEmpty() {
        ConsoleServices().Factories.SNMPSummary = [](QWidget*, QWidget*,
                                                     const QImage&) -> std::unique_ptr<ISNMPSummary> {
            throw std::runtime_error("no summary today");
        };
        S->Pages->SelectionChanged(S->Object(kKQ104));
        S->Pages->SetActivePageIdx(pgDeviceStatus);
        QCOMPARE(S->Pages->ActivePageIdx(), static_cast<int>(pgDeviceStatus));
        QCOMPARE(S->Pages->SNMPSummary(), nullptr);
        QVERIFY(S->PN_MAIN->isEnabled());
        QVERIFY(!S->Side.Options().IsLocked());
        QCOMPARE(S->TimerSwitches.last(), true);
        const QString log = DailyLogText();
        QVERIFY2(log.contains(QStringLiteral("SetActivePageIdx - 4")), qPrintable(log));
    }

    // ---- the selection ----

    // Which pages and commands a selection enables, on the map page.
    void TabEnablingFollowsTheSelection_data() {
        QTest::addColumn<int>("ID");
        QTest::addColumn<bool>("Status");
        QTest::addColumn<bool>("MDS");
        QTest::addColumn<bool>("Hosts");
        QTest::addColumn<bool>("WebLogin");
        QTest::addColumn<bool>("ActiveItemEnabled");
        QTest::addColumn<bool>("ActiveItemChecked");
        QTest::addColumn<bool>("Report");
        // ID, Status, MDS, Hosts, WebLogin, MN_ActiveDevice enabled / checked, BTN_Report
        QTest::newRow("group with children") << kOffice << false << true << true << false << false << false << true;
        QTest::newRow("group without children")
            << kEmptyGroup << false << false << false << false << false << false << false;
        QTest::newRow("own switch, IP management on")
            << kKQ104 << true << true << true << false << true << true << true;
        QTest::newRow("own switch, IP management off")
            << kModel56 << true << true << false << false << true << true << true;
        QTest::newRow("inactive own switch") << kInactive << false << false << false << false << true << false << true;
        QTest::newRow("wireless own switch") << kWireless << true << true << false << true << true << true << true;
        QTest::newRow("other SNMP device") << kOtherSNMP << true << false << false << false << true << true << false;
        QTest::newRow("device without SNMP") << kNoSNMP << false << false << false << false << true << true << false;
    }
    void TabEnablingFollowsTheSelection() {
        QFETCH(int, ID);
        QFETCH(bool, Status);
        QFETCH(bool, MDS);
        QFETCH(bool, Hosts);
        QFETCH(bool, WebLogin);
        QFETCH(bool, ActiveItemEnabled);
        QFETCH(bool, ActiveItemChecked);
        QFETCH(bool, Report);
        QTabWidget* tabs = S->Pages->PC_Main();
        // Start from the opposite state so that every rule has to set its control.
        S->Pages->SelectionChanged(S->Object(ID == kWireless ? kNoSNMP : kWireless));
        S->MN_APWebConsole->setEnabled(!WebLogin);
        S->Pages->SelectionChanged(S->Object(ID));
        QCOMPARE(tabs->isTabEnabled(pgDeviceStatus), Status);
        QCOMPARE(tabs->isTabEnabled(pgMDS), MDS);
        QCOMPARE(tabs->isTabEnabled(pgIPMgmt), Hosts);
        QVERIFY(tabs->isTabEnabled(pgMap));
        QVERIFY(tabs->isTabEnabled(pgAlertLog));
        if (S->Object(ID)->IsDevice && !static_cast<TKRODevice*>(S->Object(ID))->IsTVEDevice()) {
            QCOMPARE(S->MN_APWebConsole->isEnabled(), !WebLogin); // left as it was
        } else if (ID != kInactive && S->Object(ID)->IsDevice) {
            QCOMPARE(S->MN_APWebConsole->isEnabled(), WebLogin);
        }
        QCOMPARE(S->MN_ActiveDevice->isEnabled(), ActiveItemEnabled);
        QCOMPARE(S->MN_ActiveDevice->isChecked(), ActiveItemChecked);
        QCOMPARE(S->BTN_Report->isEnabled(), Report);
        QCOMPARE(S->List().Selection(), S->Object(ID));
        QCOMPARE(S->LabelUpdates, 2);
    }

    // Without the right to add (BTN_New disabled) the active-flag item keeps its enabled state.
    void ActiveFlagItemStaysDisabledWithoutTheRightToAdd() {
        S->BTN_New->setEnabled(false);
        S->MN_ActiveDevice->setEnabled(false);
        S->Pages->SelectionChanged(S->Object(kKQ104));
        QVERIFY(!S->MN_ActiveDevice->isEnabled());
        QVERIFY(S->MN_ActiveDevice->isChecked());
        S->MN_ActiveDevice->setEnabled(true);
        S->Pages->SelectionChanged(S->Object(kOffice));
        QVERIFY(S->MN_ActiveDevice->isEnabled());
        QVERIFY(!S->MN_ActiveDevice->isChecked());
    }

    // The port admin-state monitor is paused for the whole change and gets the device (none for a group); each
    // page follows the selection.
    void PagesFollowTheSelection_data() {
        QTest::addColumn<int>("Page");
        QTest::addColumn<int>("ID");
        QTest::addColumn<QStringList>("Calls");
        const QString off = QStringLiteral("PortMonitor.SetTimerEnabled(0)");
        const QString on = QStringLiteral("PortMonitor.SetTimerEnabled(1)");
        QTest::newRow("map, group") << 0 << kOffice
                                    << QStringList{off, "PortMonitor.SetDevice(null)", "MapViewer.SetActiveMapItem(1)",
                                                   on};
        QTest::newRow("MDS, switch") << 2 << kModel56
                                     << QStringList{off, "PortMonitor.SetDevice(1003)", "Detection.SetActiveItem(1003)",
                                                    on};
        QTest::newRow("hosts, switch") << 4 << kOffice
                                       << QStringList{off, "PortMonitor.SetDevice(null)", "HostPage.ClearHostTree",
                                                      "HostPage.LoadHostList(0,)", on};
        QTest::newRow("alerts, switch") << 3 << kModel56 << QStringList{off, "PortMonitor.SetDevice(1003)", on};
        QTest::newRow("status, another switch") << 1 << kModel56
                                                << QStringList{off,
                                                               "PortMonitor.SetDevice(1003)",
                                                               "Summary.SetAllPortTrafficEnabled(0)",
                                                               "FrontPanel.SetIsActive(0)",
                                                               "FrontPanel.Set_Switch(null)",
                                                               "FrontPanel.Destroy(TVFM_KQ104)",
                                                               "Summary.SetDevice(1003)",
                                                               "Summary.SetAllPortTrafficEnabled(1)",
                                                               on};
    }
    void PagesFollowTheSelection() {
        QFETCH(int, Page);
        QFETCH(int, ID);
        QFETCH(QStringList, Calls);
        S->ShowOn(kKQ104, Page);
        S->Pages->SelectionChanged(S->Object(ID));
        QCOMPARE(StubCalls(), Calls);
        QCOMPARE(S->Pages->ActivePageIdx(), Page);
    }

    // No selection on page 1: the panel goes and the summary shows no device.
    void NoSelectionClearsThePanel() {
        S->ShowOn(kKQ104, pgDeviceStatus);
        S->Pages->SelectionChanged(nullptr);
        QCOMPARE(StubCalls(), QStringList({"PortMonitor.SetTimerEnabled(0)", "FrontPanel.SetIsActive(0)",
                                           "FrontPanel.Set_Switch(null)", "FrontPanel.Destroy(TVFM_KQ104)",
                                           "Summary.SetDevice(null)", "PortMonitor.SetTimerEnabled(1)"}));
        QCOMPARE(S->Pages->CurrentPanel(), nullptr);
        QVERIFY(S->Pages->SNMPSummary() != nullptr);
        QCOMPARE(S->List().Selection(), S->Object(kKQ104));
    }

    // An inactive device selected on page 1 disables Device Status and opens the map page: summary and panel are
    // freed.
    void InactiveDeviceOnStatusPageOpensTheMap() {
        S->ShowOn(kKQ104, pgDeviceStatus);
        QVERIFY(S->Pages->SNMPSummary() != nullptr);
        QVERIFY(S->Pages->CurrentPanel() != nullptr);
        S->Pages->SelectionChanged(S->Object(kInactive));
        QVERIFY(!S->Pages->PC_Main()->isTabEnabled(pgDeviceStatus));
        QCOMPARE(S->Pages->ActivePageIdx(), static_cast<int>(pgMap));
        QCOMPARE(S->Pages->PC_Main()->currentIndex(), static_cast<int>(pgMap));
        QCOMPARE(S->Pages->SNMPSummary(), nullptr);
        QCOMPARE(S->Pages->CurrentPanel(), nullptr);
        QVERIFY(IndexOf("FrontPanel.Destroy(TVFM_KQ104)") >= 0);
        QVERIFY(IndexOf("Summary.Destroy") > IndexOf("FrontPanel.Destroy(TVFM_KQ104)"));
        QVERIFY(IndexOf("MapViewer.SetIsActive(1)") > IndexOf("Summary.Destroy"));
        QCOMPARE(StubCalls().last(), QStringLiteral("PortMonitor.SetTimerEnabled(1)"));
        QCOMPARE(S->Side.Options().MainPageKind, 0);
    }

    // ---- the device panel ----

    // Model 56 has no faceplate: the panel area is hidden and the summary shows alone (also after a switch that
    // had one).
    void ModelWithoutFaceplateShowsTheSummaryOnly() {
        S->Screen->show();
        S->ShowOn(kKQ104, pgDeviceStatus);
        QVERIFY(S->Pages->PN_Visual()->isVisible());
        S->Pages->SelectionChanged(S->Object(kModel56));
        QVERIFY(!S->Pages->PN_Visual()->isVisible());
        QCOMPARE(S->Pages->CurrentPanel(), nullptr);
        QVERIFY(S->Pages->SNMPSummary() != nullptr);
        QCOMPARE(S->Pages->SNMPSummary()->Device(), S->Device(kModel56));
        QVERIFY(!StubCalls().filter(QStringLiteral("FrontPanel.Create")).size());
    }

    // A chassis switch: the summary's front-panel tab names the model, the chassis view is made in the summary's
    // panel; a group selected then frees it.
    void ChassisPanelIsNamedAndFreedForAGroup_data() {
        QTest::addColumn<int>("ID");
        QTest::addColumn<QString>("Caption");
        QTest::newRow("133") << kChassis << QStringLiteral("Core / KQ169");
        QTest::newRow("134") << kChassis2 << QStringLiteral("Core2 / KQ170");
    }
    void ChassisPanelIsNamedAndFreedForAGroup() {
        QFETCH(int, ID);
        QFETCH(QString, Caption);
        S->Screen->show();
        S->ShowOn(kKQ104, pgDeviceStatus);
        S->Pages->SelectionChanged(S->Object(ID));
        QVERIFY(Contains(StubCalls(), QStringLiteral("Summary.SetFrontPanelTabCaption(%1)").arg(Caption)));
        // The chassis view is made, then replaces the front panel.
        QVERIFY(IndexOf(QStringLiteral("BackboneView.Create(%1)").arg(ID)) >= 0);
        QVERIFY(IndexOf(QStringLiteral("BackboneView.Create(%1)").arg(ID)) < IndexOf("FrontPanel.Destroy(TVFM_KQ104)"));
        QVERIFY(Contains(StubCalls(), QStringLiteral("BackboneView.AdminEnable(1)")));
        QVERIFY(!S->Pages->PN_Visual()->isVisible());
        IFrontPanel* chassis = S->Pages->CurrentPanel();
        QVERIFY(chassis != nullptr);
        QVERIFY(chassis->IsBackbone());
        QVERIFY(S->Pages->SNMPSummary()->BackbonePanel()->isAncestorOf(chassis->Widget()));

        ClearStubCalls();
        S->Pages->SelectionChanged(S->Object(kOffice));
        QCOMPARE(S->Pages->CurrentPanel(), nullptr);
        QVERIFY(Contains(StubCalls(), QStringLiteral("FrontPanel.Destroy(Chassis)")));
        QCOMPARE(S->Pages->ActivePageIdx(), static_cast<int>(pgMap));
    }

    // Which panel a device gets on page 1, and whether the panel area shows.
    void DevicePanelByKind_data() {
        QTest::addColumn<int>("ID");
        QTest::addColumn<bool>("Picture");
        QTest::addColumn<bool>("AreaShown");
        QTest::addColumn<QString>("PanelClass");
        QTest::newRow("own switch") << kKQ104 << true << true << QStringLiteral("TVFM_KQ104");
        QTest::newRow("wireless") << kWireless << true << true << QStringLiteral("TVFM_RKQ301");
        QTest::newRow("other device with picture") << kOtherSNMP << true << true << QStringLiteral("TVFM_KQ104");
        QTest::newRow("other device without picture") << kOtherSNMP << false << false << QStringLiteral("TVFM_KQ104");
        QTest::newRow("other device of unknown model") << kNoSNMP << true << false << QString();
        QTest::newRow("own switch of model 56") << kModel56 << true << false << QString();
    }
    void DevicePanelByKind() {
        QFETCH(int, ID);
        QFETCH(bool, Picture);
        QFETCH(bool, AreaShown);
        QFETCH(QString, PanelClass);
        S->Screen->show();
        S->Device(ID)->SupportVisualForm = Picture;
        S->ShowOn(kKQ104, pgDeviceStatus);
        S->Pages->ShowDevicePanel(S->Object(ID));
        QCOMPARE(S->Pages->PN_Visual()->isVisible(), AreaShown);
        // The previous panel is unbound and freed as the new one (made first) takes its place, and only then is
        // the new one bound.
        const QStringList replaced{"FrontPanel.SetIsActive(0)", "FrontPanel.Set_Switch(null)",
                                   "FrontPanel.Destroy(TVFM_KQ104)"};
        if (PanelClass.isEmpty()) {
            QCOMPARE(S->Pages->CurrentPanel(), nullptr);
            QCOMPARE(StubCalls(), replaced);
        } else {
            QVERIFY(S->Pages->CurrentPanel() != nullptr);
            QCOMPARE(S->Pages->CurrentPanel()->Device(), S->Device(ID));
            QVERIFY(S->Pages->PN_Visual()->isAncestorOf(S->Pages->CurrentPanel()->Widget()));
            QStringList expected{QStringLiteral("FrontPanel.Create(%1)").arg(PanelClass),
                                 QStringLiteral("FrontPanel.AdminEnable(1)")};
            expected << replaced << QStringLiteral("FrontPanel.Set_Switch(%1)").arg(ID);
            if (!Picture) {
                // Without a picture the old panel goes before the class lookup.
                expected = replaced + expected.mid(0, 2) << QStringLiteral("FrontPanel.Set_Switch(%1)").arg(ID);
            }
            QCOMPARE(StubCalls(), expected);
        }
    }

    // Panels may change the device only for an administrator (level 1).
    void PanelAdminFlagFollowsTheOperatorLevel() {
        for (const int level : {1, 2, 3}) {
            S->LogIn(level);
            ClearStubCalls();
            S->Pages->ShowDevicePanel(S->Object(kKQ104));
            QVERIFY(Contains(StubCalls(), QStringLiteral("FrontPanel.AdminEnable(%1)").arg(level == 1 ? 1 : 0)));
        }
        S->Pages->SetActiveVisualForm(nullptr);
    }

    // A group on the panel area: hidden, the panel unbound and freed.
    void GroupHidesThePanelArea() {
        S->Screen->show();
        S->ShowOn(kKQ104, pgDeviceStatus);
        S->Pages->ShowDevicePanel(S->Object(kOffice));
        QVERIFY(!S->Pages->PN_Visual()->isVisible());
        QCOMPARE(S->Pages->CurrentPanel(), nullptr);
        QCOMPARE(StubCalls(), QStringList({"FrontPanel.Set_Switch(null)", "FrontPanel.SetIsActive(0)",
                                           "FrontPanel.Set_Switch(null)", "FrontPanel.Destroy(TVFM_KQ104)"}));
    }

    // A panel that fails while it is unbound is still freed, and the failure reported through the assertion log.
    void FailingPanelIsFreedAndReported() {
        S->Pages->SetActiveVisualForm(std::make_unique<TFailingPanel>(S->Pages->PN_Visual()));
        S->Pages->SetActiveVisualForm(nullptr);
        QCOMPARE(StubCalls(), QStringList({"FailingPanel.Destroy"}));
        QCOMPARE(S->Pages->CurrentPanel(), nullptr);
        const QString log = DailyLogText();
        QVERIFY2(log.contains(QStringLiteral("FM_MainScreen.SetActiveVisualForm : panel refused to stop")),
                 qPrintable(log));
    }

    // ---- refreshes on the server's notices ----

    // Detections refresh only with the page shown and at least 3 s after its last refresh; the flag picks a full
    // reload. Alerts refresh the alert view; other kinds do nothing.
    void RefreshOfDetectionsAndAlerts() {
        struct TCase {
            int Page;
            bool RefreshOK;
            int Kind;
            int Flag;
            QStringList Calls;
        };
        const TCase cases[] = {
            {2, true, 2, 1, {"Detection.RefreshDetections(1)"}},
            {2, true, 2, 0, {"Detection.RefreshDetections(0)"}},
            {2, true, 2, 3, {"Detection.RefreshDetections(0)"}},
            {2, false, 2, 1, {}},
            {0, true, 2, 1, {}},
            {0, true, 3, 3, {"AlertView.Refresh"}},
            {2, true, 3, 3, {"AlertView.Refresh"}},
            {0, true, 0, 1, {}},
            {0, true, 5, 1, {}},
            {0, true, -1, 1, {}},
        };
        for (const TCase& c : cases) {
            S->ShowOn(kKQ104, c.Page);
            SetStubDetectionRefreshOK(c.RefreshOK);
            S->Pages->RefreshByKind(c.Kind, c.Flag);
            QVERIFY2(StubCalls() == c.Calls, qPrintable(QStringLiteral("kind %1 flag %2 page %3: %4")
                                                            .arg(c.Kind)
                                                            .arg(c.Flag)
                                                            .arg(c.Page)
                                                            .arg(StubCalls().join(QLatin1Char(' ')))));
        }
    }

    // Kind 1: the objects new in table Device join the list, and the alert view refreshes only when one did.
    void DeviceListChangeAddsNewObjects() {
        TKroQuery q(S->Database->Db());
        QVERIFY(q.Prepare(
            QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, "
                           "PID_Department, DeviceType, IP, IPMGMTMODE, Is_PoE, DELETED) VALUES (1010, 'Late', 1, 1, "
                           "1, 1, '10.0.0.10', 0, 0, 0)")));
        QVERIFY2(q.Exec(), qPrintable(q.LastError()));
        S->Pages->RefreshByKind(1, 1);
        QVERIFY(S->Object(1010) != nullptr);
        QCOMPARE(S->Object(1010)->Manage_Name, QStringLiteral("Late"));
        QCOMPARE(StubCalls(), QStringList({"AlertView.Refresh"}));
        ClearStubCalls();
        S->Pages->RefreshByKind(1, 1);
        QVERIFY(StubCalls().isEmpty());
    }

    // Kind 4: with configurations waiting at the server its list is asked for in the background (and replaces
    // the spool's when it came); without, the spool is emptied.
    void AutomaticConfigurationListFollowsTheWaitingCount() {
        // The server's list: one request of a switch waiting.
        auto* serverSpool = dynamic_cast<kro::TConfigSpooler*>(S->Server.Server().ConfigSpool());
        QVERIFY(serverSpool != nullptr);
        QByteArray request(kro::kConfigRequestSize, '\0');
        request[0] = static_cast<char>(kro::kConfigRequestKind);
        const char mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(request.data() + 1, mac, 6);
        QVERIFY(serverSpool->Add(request, 1001).has_value());

        TConfigSpooler spool;
        S->Dm->ManageSocket()->SetConfigSpooler(&spool);
        for (const int waiting : {2, 0}) {
            QByteArray local(kConfigRecordSize, '\0');
            local[82] = 9;
            QCOMPARE(spool.Update(local, 1), 1);
            QByteArray block(kLiveStateSize, '\0');
            qToLittleEndian<std::int32_t>(waiting, block.data() + kLiveConfigWaiting);
            S->Side.State().Update(block);
            QCOMPARE(S->Side.State().GetConfigWaitingCount(), waiting);
            S->Pages->RefreshByKind(4, 4);
            // The tick's request never waits for the reply: the list is taken when it arrives.
            QTRY_VERIFY(!S->Dm->ManageSocket()->Outstanding());
            if (waiting > 0) {
                QCOMPARE(spool.GetCount(), 1);
                QCOMPARE(spool.Item(0)->MACValue, Q_UINT64_C(0x001122334455));
            } else {
                QCOMPARE(spool.GetCount(), 0);
            }
        }
        S->Dm->ManageSocket()->SetConfigSpooler(nullptr);
    }

    // The timer's repaint: the map (unless in design mode) or the alert view, other pages nothing.
    void RepaintOfTheActivePage() {
        const std::pair<int, QStringList> cases[] = {
            {0, {"MapViewer.RepaintMap"}}, {1, {}}, {2, {}}, {3, {"AlertView.RepaintView"}}, {4, {}},
        };
        for (const auto& [page, calls] : cases) {
            S->ShowOn(kKQ104, page);
            S->Pages->RepaintActivePage();
            QCOMPARE(StubCalls(), calls);
        }
        S->ShowOn(kKQ104, pgDeviceStatus);
        S->Pages->StopSummaryTimer();
        QCOMPARE(StubCalls(), QStringList({"Summary.StopTimer"}));
        ClearStubCalls();
        S->Pages->FreeMapViewer();
        QCOMPARE(S->Pages->MapViewer(), nullptr);
        QCOMPARE(StubCalls(), QStringList({"MapViewer.Destroy"}));
        S->Pages->SetActivePageIdx(pgMap);
        S->Pages->RepaintActivePage();
    }
};

KRO_WIDGET_TEST(U_MainPagesTest)

// ---- the recording stand-ins of these tests ----

class RecordingStandInsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        kro::test::ResetServicesWithRecordingMonitor();
        ClearStubCalls();
    }

    // Every slot of the registry holds a stand-in; each records its calls, and its widget names what will stand
    // there.
    void EverySlotRecords() {
        TConsoleServices& services = ConsoleServices();
        TConsoleFactories& f = services.Factories;
        QWidget sheet;
        // The map viewer, the host lists and pages and the port traffic window have no stand-in: their slots are
        // empty until their libraries register (the summary's slot holds the tests' recording summary).
        QVERIFY(!f.MapViewer);
        QVERIFY(!f.IPUserList);
        QVERIFY(!f.IPMgmtList);
        QVERIFY(!f.HostPage);
        QVERIFY(!f.HostViewForDevice);
        QVERIFY(!f.TrafficWindow);
        auto alerts = f.AlertView(nullptr, &sheet, QImage(), nullptr);
        auto detections = f.DetectionPage(nullptr, &sheet, QImage());
        auto panel = f.FrontPanel(QStringLiteral("TVFM_KQ104"), nullptr, false, nullptr, &sheet);
        auto chassis = f.BackboneView(nullptr, &sheet, nullptr, true, nullptr);
        auto alarms = f.AlertManager(nullptr);
        QCOMPARE(StubCalls(),
                 QStringList({"AlertView.Create(null)", "Detection.Create", "FrontPanel.Create(TVFM_KQ104)",
                              "FrontPanel.AdminEnable(0)", "BackboneView.Create(null)", "BackboneView.AdminEnable(1)",
                              "AlertManager.Create"}));
        QVERIFY(alarms != nullptr);
        QVERIFY(chassis->IsBackbone());
        QVERIFY(!panel->IsBackbone());
        auto* label = detections->Widget()->findChild<QLabel*>();
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), QStringLiteral("This view is not available in this version of the console yet."));
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QCOMPARE(detections->Widget()->parentWidget(), &sheet);

        ClearStubCalls();
        services.PortMonitor->SetTimerEnabled(false);
        services.PortMonitor->SetDevice(nullptr);
        QCOMPARE(services.Operations->EditGroup(nullptr, TEditMode::New, nullptr), TOperationResult::Ok);
        QCOMPARE(services.Operations->EditBackbone(nullptr, TEditMode::Edit, nullptr), TOperationResult::Ok);
        QCOMPARE(services.Operations->NewSNMPV3UserProfile(nullptr), 0);
        QCOMPARE(StubCalls(), QStringList({"PortMonitor.SetTimerEnabled(0)", "PortMonitor.SetDevice(null)",
                                           "Operations.EditGroup(New)", "Operations.EditBackbone(Edit)",
                                           "Operations.NewSNMPV3UserProfile"}));
    }

    // A test sets what the operations answer; the reset puts Ok back.
    void OperationResultIsSettable() {
        SetStubOperationResult(TOperationResult::OpenSetupTelephony);
        QCOMPARE(ConsoleServices().Operations->ShowSchedulingList(nullptr, TScheduleTask::IPTableUpdate),
                 TOperationResult::OpenSetupTelephony);
        QCOMPARE(ConsoleServices().Operations->FirmwareUpgrade(nullptr), TOperationResult::OpenSetupTelephony);
        kro::test::ResetServicesWithRecordingMonitor();
        QCOMPARE(ConsoleServices().Operations->FirmwareUpgrade(nullptr), TOperationResult::Ok);
    }

    // A panel gives one port control per port number, the same one when asked again; none for a negative number.
    // Its widget may go with its parent first.
    void PanelPortsAndCalls() {
        auto sheet = std::make_unique<QWidget>();
        auto panel =
            ConsoleServices().Factories.FrontPanel(QStringLiteral("TVFM_KQ104"), nullptr, true, nullptr, sheet.get());
        QWidget* port3 = panel->GetPort(3);
        QVERIFY(port3 != nullptr);
        QCOMPARE(panel->GetPort(3), port3);
        QVERIFY(panel->GetPort(4) != port3);
        QCOMPARE(panel->GetPort(-1), nullptr);
        QVERIFY(panel->Widget()->isAncestorOf(port3));
        ClearStubCalls();
        panel->SetIsActive(false);
        panel->Set_Switch(nullptr);
        panel->RefreshTick();
        QCOMPARE(StubCalls(),
                 QStringList({"FrontPanel.SetIsActive(0)", "FrontPanel.Set_Switch(null)", "FrontPanel.RefreshTick"}));
        sheet.reset();
        QCOMPARE(panel->Widget(), nullptr);
        QCOMPARE(panel->GetPort(3), nullptr);
        panel.reset();
        QCOMPARE(StubCalls().last(), QStringLiteral("FrontPanel.Destroy(TVFM_KQ104)"));
    }
};

KRO_WIDGET_TEST(RecordingStandInsTest)

} // namespace
} // namespace kro::console

#include "U_MainPages_test.moc"
