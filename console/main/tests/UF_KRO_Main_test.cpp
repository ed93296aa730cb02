// The main form over a real data module (the server's own listener and an SQLite site database), with the
// stand-ins of the windows other libraries provide: every message of the console bus, the state line, the
// status bar's modes, the password age, the window's place and the port-information host.

#include "console/main/UF_KRO_Main.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_MainPages.h"
#include "console/services/FM_DisconnecrMsg.h"
#include "server/U_UserAccount.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/DataModuleFixture.h"
#include "testing/console/RecordingHostPage.h"
#include "testing/console/RecordingPortMonitor.h"
#include "testing/console/RecordingStandIns.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/U_KROCommProtocols.h"
#include "common/U_MgmtCommands.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include "ui_UF_KRO_Main.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimeZone>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace kro::console {
namespace {

using test::TConsoleSide;
using test::TServerDatabase;
using test::TServerPeer;

const QDate kToday(2026, 6, 15);

// Failures of a table's cases, named by case, reported together at the end.
class Expectations {
public:
    // Notes a failure and goes on, unlike QVERIFY, which would leave the function at the first
    // one. The caller has to look at Ok() at the end, or the failures are lost.
    void Check(bool Ok, const QString& Case, const QString& What) {
        if (!Ok) {
            FFailures << Case + QStringLiteral(": ") + What;
        }
    }
    // Both values must have the same type T for the call to compile, which is why callers write
    // qint64(1500), qsizetype(1) or int(asDisconnect). The values are printed through temporary
    // QDebug objects, which have written their text into a and e by the end of each statement.
    template <typename T> void Equal(const T& Actual, const T& Expected, const QString& Case, const QString& What) {
        if (!(Actual == Expected)) {
            QString a;
            QString e;
            QDebug(&a) << Actual;
            QDebug(&e) << Expected;
            FFailures << Case + QStringLiteral(": ") + What + QStringLiteral(" is ") + a + QStringLiteral(", not ") + e;
        }
    }
    QString Report() const { return FFailures.join(QLatin1Char('\n')); }
    bool Ok() const { return FFailures.isEmpty(); }

private:
    QStringList FFailures;
};

// A live-state block with the figures of the state line.
struct LiveFigures {
    std::int32_t CPU = 0;
    // Memory and disk sizes are in bytes. The block carries what is free, while the state line
    // shows memory as used: 3 of 4 GiB available reads as 25 %.
    std::int64_t AvailMemory = 0;
    std::int64_t TotalMemory = 0;
    std::int64_t DiskFree = 0;
    std::int64_t DiskTotal = 0;
    // Two pairs in the order of the state line: the event spooler's two counts, then the IPM
    // spooler's two.
    std::uint32_t Spoolers[4] = {0, 0, 0, 0};
    // A value of 1 puts the over-size mark at the end of the line in mode 3; 0 leaves it out.
    std::int32_t SizeOver = 0;
};

// Packs the figures at fixed byte offsets, little-endian on any host. The CPU takes bytes 0 to 3
// and the four sizes bytes 4 to 35; everything not written stays zero. The last field ends at byte
// 100, so kLiveStateSize has to be at least 101.
QByteArray LiveBlock(const LiveFigures& F) {
    QByteArray block(kLiveStateSize, '\0');
    char* b = block.data();
    qToLittleEndian<std::int32_t>(F.CPU, b + 0);
    qToLittleEndian<std::int64_t>(F.AvailMemory, b + 4);
    qToLittleEndian<std::int64_t>(F.TotalMemory, b + 12);
    qToLittleEndian<std::int64_t>(F.DiskFree, b + 20);
    qToLittleEndian<std::int64_t>(F.DiskTotal, b + 28);
    for (int i = 0; i < 4; ++i) {
        // Four bytes each from offset 44: the counts start at 44, 48, 52 and 56.
        qToLittleEndian<std::uint32_t>(F.Spoolers[i], b + 44 + 4 * i);
    }
    qToLittleEndian<std::int32_t>(F.SizeOver, b + 97);
    return block;
}

// 1,073,741,824 bytes. The 64-bit type matters for the multiples: 200 * kGiB is far beyond a
// 32-bit integer.
constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

// The form at Size receives a live state: CPU 12 %, 2 of 8 GiB of memory used, 25 of 100 GiB of disk free.
template <typename Rig> void ShowStateIn(Rig& R, QSize Size) {
    // A template because MainFormRig is declared further down; the members of R are looked up only
    // when a case calls this function.
    LiveFigures f;
    f.CPU = 12;
    f.TotalMemory = 8 * kGiB;
    f.AvailMemory = 6 * kGiB;
    f.DiskTotal = 100 * kGiB;
    f.DiskFree = 25 * kGiB;
    // The size comes before the state, since the width decides whether the line is shown whole or
    // shortened. Handling the pending events lets the layout and the update reach the label before
    // the case reads it.
    R.Form->resize(Size);
    R.Side.State().Update(LiveBlock(f));
    QCoreApplication::processEvents();
}

// The main form over a started data module, with a logged-in administrator, an own switch, a router of another
// maker, an inactive switch and a group in the device list.
class MainFormRig {
public:
    // Members are constructed in the order of their declaration, not of this list: Server first,
    // because Side needs its port, then Side, because the database needs its options. Keep that
    // order when adding members.
    MainFormRig() : Side(Server.Port()), Database("sqlite", Side.Options()) {}
    // Taken down from the top: the form works on *DM, and DM on the options, state and bus of
    // Side, so each goes while what it uses still exists.
    ~MainFormRig() {
        Form.reset();
        DM.reset();
    }

    // Brings everything up in order and returns an empty string, or the reason for the first step
    // that failed. The steps build on each other: database, data module, operator, login at the
    // server, form, devices.
    QString Start() {
        if (!Database.Ok()) {
            return Database.Error();
        }
        TDMStartHooks hooks;
        hooks.NewIPAddress = [](const QString&) { return TDialogAnswer{TDialogStatus::Cancelled, QString()}; };
        hooks.StopBox = [this](const QString& Caption, const QString& Text) { Boxes << Caption + "|" + Text; };
        // Does nothing, so a start that asks to end the program returns here with its result and
        // the test can report the reason.
        hooks.Terminate = [] {};
        hooks.Arguments = QStringList();
        hooks.Today = [] { return kToday; };
        DM = std::make_unique<TeDM>(Side.Options(), Side.State(), &Side.Bus(), hooks);
        if (DM->DataModuleCreate() != TDMStartResult::Ready) {
            return QStringLiteral("data module: ") + DM->LastError() + Boxes.join(QLatin1Char('\n'));
        }
        TUser_List& users = *DM->UserList();
        if (users.GetCount() == 0) {
            return QStringLiteral("no operator in the site database");
        }
        Operator = users.GetItem(0);
        // A password changed today has an age of 0 days, below every term above 0, so showing the
        // form asks for no new password. The password test sets an older date itself.
        Operator->PWChangeDate = static_cast<int>(DateToDayNumber(kToday));
        users.SetLogInUser(Operator, QStringLiteral("first pass"));
        // The server's account of the operator, logged in over the link: a password change goes to it.
        Account = Server.AddAccount(static_cast<std::uint32_t>(Operator->UserKey), Operator->UserID,
                                    QStringLiteral("first pass"), Operator->Level);
        // Needs the account added just before: the link logs in as the operator set above, with
        // the same password.
        if (!DM->ManageSocket()->Connect(false)) {
            return QStringLiteral("the operator did not log in to the server");
        }
        // The form exists before the devices do, so they reach its tree as additions to a list
        // already in use.
        MakeForm();

        TDeviceList& list = *DM->DeviceList();
        Group = Add(std::make_unique<TManageGroup>(0, 0, 0, 5, QStringLiteral("floor")));
        OwnSwitch = AddDevice(1001, QStringLiteral("core-sw"), kDeviceTypeOwnSwitch, true);
        Router = AddDevice(1002, QStringLiteral("router"), 3, true);
        Inactive = AddDevice(1003, QStringLiteral("spare-sw"), kDeviceTypeOwnSwitch, false);
        // Loaded devices that answer SNMP: their status page can be entered.
        OwnSwitch->SupportSNMP = true;
        Router->SupportSNMP = true;
        OwnSwitch->SetIP(QStringLiteral("10.0.0.1"));
        Router->SetIP(QStringLiteral("10.0.0.2"));
        // Looks the switch up by its identifier, so a list that did not take it in is noticed here
        // and not in some later test.
        if (list.GetObjectByID(1001) != OwnSwitch) {
            return QStringLiteral("the devices were not listed");
        }
        return {};
    }

    // A new main form with the test's clock and dialogs.
    void MakeForm() {
        // The old form goes before the new one is built, so there are never two forms on the same
        // data module and bus.
        Form.reset();
        Form = std::make_unique<TFM_Main>(*DM);
        Form->Today = [] { return kToday; };
        Form->Now = [this] { return Clock; };
        // Both password dialogs take their answers from the same list but count in separate
        // counters, so a test can tell which of them was opened.
        Form->NewPassword = [this](TUser_List& Users) { return Answer(Users, NewPasswordAsks); };
        Form->ChangePW = [this](TUser_List& Users) { return Answer(Users, ChangePWAsks); };
        Form->InfoBox = [this](const QString& Caption, const QString& Text) { Boxes << Caption + "|" + Text; };
        // Pauses are noted in milliseconds instead of being waited for, which keeps the tests
        // quick and lets them check the length.
        Form->Screen()->Wait = [this](int Ms) { Waits << Ms; };
        // Starts the interval measurement again from the test's clock. The form was constructed
        // before Now was replaced, and a starting point from the real clock would make the first
        // interval meaningless.
        Form->RestartTick();
    }

    // Hands the object to the device list and returns a plain pointer to it. The pointer is read
    // before the move, which empties Object, and is given out only if the list accepted the
    // object; otherwise the result is null.
    template <typename T> T* Add(std::unique_ptr<T> Object) {
        T* made = Object.get();
        return DM->DeviceList()->AddObject(std::move(Object)) > 0 ? made : nullptr;
    }
    // Makes a device with the group's number 5 in its first three arguments. The type is set
    // before the device is listed and the active flag after it; a refused device gives null and is
    // left alone.
    TKRODevice* AddDevice(int ID, const QString& Name, std::uint8_t Type, bool Active) {
        auto device = std::make_unique<TKRODevice>(5, 5, 5, ID, Name);
        device->SetDeviceType(Type);
        TKRODevice* made = Add(std::move(device));
        if (made != nullptr) {
            made->SetActive(Active);
        }
        return made;
    }

    // The dialog's answer: the next of Passwords (empty: cancelled).
    bool Answer(TUser_List& Users, int& Asks) {
        // Counted before the answer is known, so a cancelled dialog is an ask as well. Running out
        // of prepared answers has the same effect as cancelling.
        ++Asks;
        const QString next = Passwords.isEmpty() ? QString() : Passwords.takeFirst();
        if (next.isEmpty()) {
            return false;
        }
        // Does what the real dialog does to the user: the current password is saved as the old one
        // first, because SetPW replaces it.
        TUserObj* user = Users.LogInUser();
        user->OldPW = user->PW();
        user->SetPW(next);
        return true;
    }

    // The requests the form queued for the server.
    QList<int> QueuedCodes() {
        // Takes the waiting messages out of the spool, so a second call returns only what was
        // queued since. Some tests call it just to start from an empty spool. The texts are
        // collected in QueuedTexts on the way.
        QList<int> codes;
        for (const TSpoolMsg& m : DM->ManageSocket()->Spool().TakeAll()) {
            codes << m.Code;
            QueuedTexts << m.Text;
        }
        return codes;
    }

    QLabel* StateLine() const { return Form->Form()->La_ServerState; }
    QLabel* Version() const { return Form->Form()->La_Version; }
    TConsoleBus& Bus() { return Side.Bus(); }

    TServerPeer Server;
    TConsoleSide Side;
    TServerDatabase Database;
    std::unique_ptr<TeDM> DM;
    std::unique_ptr<TFM_Main> Form;
    // This and the object pointers below point into lists of the data module and are not owned
    // here; they are valid only as long as DM is.
    TUserObj* Operator = nullptr;
    std::shared_ptr<TUserAccount> Account; // the operator's at the server
    TManageGroup* Group = nullptr;
    TKRODevice* OwnSwitch = nullptr;
    TKRODevice* Router = nullptr;
    TKRODevice* Inactive = nullptr;
    // Filled by a case just before it emits, and compared in its check, so the case does not
    // depend on what is selected at the start.
    TManageObj* SelectionBefore = nullptr;
    // Stands still unless a test moves it, so every interval the form measures is exactly the step
    // the test added.
    QDateTime Clock = QDateTime(kToday, QTime(10, 0));
    // Answers for the password dialogs, used up from the front; an empty string means the user
    // cancelled.
    QStringList Passwords;
    QStringList Boxes;
    QStringList QueuedTexts;
    QList<int> Waits;
    int NewPasswordAsks = 0;
    int ChangePWAsks = 0;
};

class UF_KRO_MainTest : public QObject {
    Q_OBJECT
    std::unique_ptr<MainFormRig> Rig;

private Q_SLOTS:
    // Gives every test a new rig. The table tests also call cleanup() and init() themselves
    // between cases, so both must work when repeated within one test function.
    void init() {
        kro::test::ResetServicesWithRecordingMonitor();
        test::InstallRecordingHostPage();
        // Cleared before the rig is built, so calls made while the form is being constructed stay
        // in the list. Tests that compare the whole list clear it again themselves.
        ClearStubCalls();
        Rig = std::make_unique<MainFormRig>();
        const QString error = Rig->Start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanup() {
        Rig.reset();
        kro::test::ResetServicesWithRecordingMonitor();
    }

    // Each message of the console bus as it reaches the shown form: what the form changes, and what it leaves.
    void BusMessagesReachTheForm() {
        struct Case {
            const char* Name;
            std::function<void(MainFormRig&)> Prepare;
            std::function<void(MainFormRig&)> Emit;
            std::function<void(MainFormRig&, Expectations&, const QString&)> Check;
        };
        const auto none = [](MainFormRig&) {};
        // Makes a preparation step that moves the form on to the given mode. The mode runs 0, 1,
        // 2, 3 and back to 0, so any start works, but a number outside that range would loop
        // forever.
        const auto tag = [](int Tag) {
            return [Tag](MainFormRig& R) {
                while (R.Form->StateTag() != Tag) {
                    R.Form->StepStateTag();
                }
            };
        };
        const std::vector<Case> cases = {
            {"3050 tick in mode 1 shows the interval and the longest one", tag(1),
             [](MainFormRig& R) {
                 // The first interval is 1500 ms since the tick was restarted, the second 700 ms.
                 // The line shows the last one, then the longest: "00:00:700 / 00:01:500", as
                 // minutes, seconds and milliseconds.
                 R.Clock = R.Clock.addMSecs(1500);
                 Q_EMIT R.Bus().StateBlockRead();
                 R.Clock = R.Clock.addMSecs(700);
                 Q_EMIT R.Bus().StateBlockRead();
             },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Equal(R.StateLine()->text(), QStringLiteral("00:00:700 / 00:01:500"), C, "state line");
                 E.Equal(R.Form->LongestIntervalMs(), qint64(1500), C, "longest interval");
             }},
            {"3050 tick in mode 0 keeps the line but tracks the interval",
             [](MainFormRig& R) { R.StateLine()->setText(QStringLiteral("kept")); },
             [](MainFormRig& R) {
                 // 4 s become a longest interval of 4000 ms although the line is not touched, so
                 // the figure is already right when the user switches to mode 1.
                 R.Clock = R.Clock.addSecs(4);
                 Q_EMIT R.Bus().StateBlockRead();
             },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Equal(R.StateLine()->text(), QStringLiteral("kept"), C, "state line");
                 E.Equal(R.Form->LongestIntervalMs(), qint64(4000), C, "longest interval");
             }},
            {"3050 node repaint of an unknown object changes nothing", none,
             [](MainFormRig& R) { Q_EMIT R.Bus().TreeNodeRepaint(4242); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Equal(StubCalls(), QStringList(), C, "stand-in calls");
                 E.Check(R.Form->isEnabled(), C, "form enabled");
             }},
            {"3051 in mode 1 shows the alert load", tag(1), [](MainFormRig& R) { Q_EMIT R.Bus().AlertLogLoad(false); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Equal(R.StateLine()->text(), QStringLiteral("Alert Loading..."), C, "while loading");
                 Q_EMIT R.Bus().AlertLogLoad(true);
                 E.Equal(R.StateLine()->text(), QStringLiteral("Alert Loaded"), C, "when loaded");
             }},
            {"3051 in mode 2 leaves the line", tag(2),
             [](MainFormRig& R) {
                 R.StateLine()->setText(QStringLiteral("kept"));
                 Q_EMIT R.Bus().AlertLogLoad(true);
             },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Equal(R.StateLine()->text(), QStringLiteral("kept"), C, "state line");
             }},
            {"3084 with a group's identifier 1000 does nothing", none,
             [](MainFormRig& R) {
                 R.SelectionBefore = R.DM->DeviceList()->Selection();
                 Q_EMIT R.Bus().MapSelectDevice(1000);
             },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Check(R.DM->DeviceList()->Selection() == R.SelectionBefore, C, "selection unchanged");
                 E.Check(!StubCalls().contains(QStringLiteral("Summary.ShowFirstTab")), C, "no summary tab");
             }},
            {"3084 with an unknown or inactive device does nothing", none,
             [](MainFormRig& R) {
                 R.SelectionBefore = R.DM->DeviceList()->Selection();
                 // Two signals in one case: 1999 is not in the list, 1003 is listed but inactive.
                 // Neither may move the selection or open the status page.
                 Q_EMIT R.Bus().MapSelectDevice(1999);
                 Q_EMIT R.Bus().MapSelectDevice(1003);
             },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Check(R.DM->DeviceList()->Selection() == R.SelectionBefore, C, "selection unchanged");
                 E.Check(R.Form->Screen()->Pages()->ActivePageIdx() != pgDeviceStatus, C, "page left");
             }},
            {"3084 with an active device selects it on the status page", none,
             [](MainFormRig& R) { Q_EMIT R.Bus().MapSelectDevice(1002); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Check(R.DM->DeviceList()->Selection() == R.Router, C, "router selected");
                 E.Equal(R.Form->Screen()->Pages()->ActivePageIdx(), int(pgDeviceStatus), C, "page");
                 E.Check(StubCalls().contains(QStringLiteral("Summary.ShowFirstTab")), C,
                         "summary's first tab: " + StubCalls().join(','));
                 E.Check(R.Form->Screen()->Tree()->FocusedObject() == R.Router, C, "node focused");
             }},
            {"3325 on the status page refreshes the summary",
             [](MainFormRig& R) {
                 // Selecting an active device opens the status page, which is the condition for
                 // the refresh.
                 Q_EMIT R.Bus().MapSelectDevice(1001);
                 ClearStubCalls();
             },
             [](MainFormRig& R) { Q_EMIT R.Bus().SelectedDeviceStateChanged(1001, 4); },
             [](MainFormRig&, Expectations& E, const QString& C) {
                 // Counts the calls instead of only looking for one, so a double refresh would
                 // fail too.
                 E.Equal(StubCalls().filter(QStringLiteral("Summary.RefreshActivePage")).size(), qsizetype(1), C,
                         "refreshes");
             }},
            {"3325 on another page does nothing", none,
             [](MainFormRig& R) { Q_EMIT R.Bus().SelectedDeviceStateChanged(1001, 4); },
             [](MainFormRig&, Expectations& E, const QString& C) {
                 E.Check(!StubCalls().contains(QStringLiteral("Summary.RefreshActivePage")), C, "no refresh");
             }},
            {"4025 down: notice, devices cut off, tree and working area disabled, refresh timer kept",
             [](MainFormRig& R) { R.DM->DeviceList()->EventTimer().SetEnabled(true); },
             [](MainFormRig& R) { Q_EMIT R.Bus().LinkStateChanged(false); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Check(R.Form->DisconnectNotice() != nullptr && R.Form->DisconnectNotice()->isVisible(), C,
                         "notice shown");
                 // The lost link is marked differently by kind: own switches, even an inactive
                 // one, get a disconnected link state, while the other maker's router gets a dead
                 // SNMP agent state.
                 E.Equal(int(R.OwnSwitch->LinkState()), int(asDisconnect), C, "own switch's link state");
                 E.Equal(int(R.Inactive->LinkState()), int(asDisconnect), C, "inactive switch's link state");
                 E.Equal(int(R.Router->AgentState()), int(kSNMPStateDead), C, "router's device state");
                 E.Check(!R.Form->Screen()->DeviceTreePanel()->isEnabled(), C, "tree disabled");
                 E.Check(!R.Form->Screen()->WorkingArea()->isEnabled(), C, "working area disabled");
                 E.Check(R.DM->DeviceList()->EventTimer().Enabled(), C, "refresh timer kept");
                 // A second report of the lost link must keep the notice already open; comparing
                 // the pointers shows that no new one replaced it.
                 TFM_DisconnecrMsg* first = R.Form->DisconnectNotice();
                 Q_EMIT R.Bus().LinkStateChanged(false);
                 E.Check(R.Form->DisconnectNotice() == first, C, "one notice only");
             }},
            {"4025 up after down: notice gone, refresh timer on, tree and working area enabled",
             [](MainFormRig& R) {
                 // Losing the link leaves the refresh timer running, so it is switched off by hand
                 // here. Otherwise the check could not show that the returning link switches it
                 // on.
                 Q_EMIT R.Bus().LinkStateChanged(false);
                 R.DM->DeviceList()->EventTimer().SetEnabled(false);
             },
             [](MainFormRig& R) { Q_EMIT R.Bus().LinkStateChanged(true); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Check(R.Form->DisconnectNotice() == nullptr, C, "notice freed");
                 E.Check(R.DM->DeviceList()->EventTimer().Enabled(), C, "refresh timer on");
                 E.Check(R.Form->Screen()->DeviceTreePanel()->isEnabled(), C, "tree enabled");
                 E.Check(R.Form->Screen()->WorkingArea()->isEnabled(), C, "working area enabled");
             }},
            {"5027 disables the form while the progress window is open", none,
             [](MainFormRig& R) { Q_EMIT R.Bus().ProgressWindow(true); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Check(!R.Form->isEnabled(), C, "disabled while open");
                 Q_EMIT R.Bus().ProgressWindow(false);
                 E.Check(R.Form->isEnabled(), C, "enabled when closed");
             }},
            {"5034 goes on to the detected-host page",
             [](MainFormRig& R) {
                 R.Form->Screen()->Pages()->SetActivePageIdx(pgIPMgmt);
                 ClearStubCalls();
             },
             [](MainFormRig& R) { Q_EMIT R.Bus().ShowPhoneNoChanged(true); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 // The call is expected exactly when the pages have a host page; without one,
                 // nothing may be recorded.
                 const bool page = R.Form->Screen()->Pages()->HostPage() != nullptr;
                 E.Equal(StubCalls().contains(QStringLiteral("HostPage.setShowPhoneNo(1)")), page, C,
                         "host page told: " + StubCalls().join(','));
             }},
            {"6025 shows the server's state", none, [](MainFormRig& R) { ShowStateIn(R, QSize(1600, 900)); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 const QString line = R.StateLine()->text();
                 E.Check(line.startsWith(QStringLiteral("Server State [ Uptime : ")), C, line);
                 E.Check(line.contains(QStringLiteral("[ CPU : 12 % ]  [ Memory : 25 % ( 2048 / 8192 ) ]  ")), C, line);
                 // The percentage is the free share, but the parentheses show the used space: 25
                 // of 100 GiB free gives 25.0% and 75.00 of 100.00.
                 E.Check(line.contains(QStringLiteral("[ Free Disk Space : 25.0% (75.00 G  / 100.00 G  ) ]  ")), C,
                         line);
                 E.Check(!line.contains(QStringLiteral("Spooler")), C, "no spooler counts in mode 0");
                 E.Check(R.StateLine()->toolTip().isEmpty(), C, "no tooltip for a whole line");
             }},
            {"6025 in a narrow window leaves the figures in parentheses out, the whole line its tooltip", none,
             [](MainFormRig& R) { ShowStateIn(R, QSize(1024, 768)); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 const QLabel& label = *R.StateLine();
                 const QString line = label.text();
                 E.Check(
                     line.endsWith(QStringLiteral("[ CPU : 12 % ]  [ Memory : 25 % ]  [ Free Disk Space : 25.0% ]  ")),
                     C, line);
                 // Measures the text with the label's own font, so the check holds for whatever
                 // font the test machine has.
                 E.Check(label.fontMetrics().horizontalAdvance(line) <= label.contentsRect().width(), C,
                         "the line fits its label");
                 E.Check(
                     label.toolTip().contains(QStringLiteral("[ Free Disk Space : 25.0% (75.00 G  / 100.00 G  ) ]")), C,
                     label.toolTip());
                 // Wide again: the whole line.
                 R.Form->resize(1600, 900);
                 // No new block arrives here: the resize alone has to bring the full line back
                 // from the state the form already has.
                 QCoreApplication::processEvents();
                 E.Check(label.text().contains(QStringLiteral("( 2048 / 8192 )")), C, label.text());
             }},
            {"6025 in mode 3 adds the spooler counts, then the over-size mark", tag(3),
             [](MainFormRig& R) {
                 // Four different counts, so swapped positions would show up in the line.
                 LiveFigures f;
                 f.Spoolers[0] = 5;
                 f.Spoolers[1] = 6;
                 f.Spoolers[2] = 7;
                 f.Spoolers[3] = 8;
                 f.SizeOver = 1;
                 R.Side.State().Update(LiveBlock(f));
                 QCoreApplication::processEvents();
             },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 const QString line = R.StateLine()->text();
                 E.Check(line.startsWith(QStringLiteral("Server State [ Uptime : ")), C, line);
                 E.Check(line.endsWith(QStringLiteral("[ Event Spooler : 5 / 6 ]  [ IPM Spooler : 7 / 8 ] KRO Size "
                                                      "Over !!!!!!!!!!!!!!!")),
                         C, line);
                 E.Check(R.Version()->isHidden(), C, "version hidden in mode 3");
             }},
            {"6026 kinds 1 to 3 reach the screen's counters", none,
             [](MainFormRig& R) {
                 // Kinds 1, 2 and 3 belong to the total, error and warning labels, in the order
                 // CounterTexts reads them. The number 1234 also checks the thousands separator.
                 Q_EMIT R.Bus().DeviceCounter(1, 1234);
                 Q_EMIT R.Bus().DeviceCounter(2, 7);
                 Q_EMIT R.Bus().DeviceCounter(3, 12);
             },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Equal(CounterTexts(R), QStringList({"1,234", "7", "12"}), C, "counters");
             }},
            {"6026 kind 4 changes no counter",
             [](MainFormRig& R) {
                 // Known, different values in all three labels, so that a change to any of them by
                 // kind 4 would be seen.
                 Q_EMIT R.Bus().DeviceCounter(1, 3);
                 Q_EMIT R.Bus().DeviceCounter(2, 2);
                 Q_EMIT R.Bus().DeviceCounter(3, 1);
             },
             [](MainFormRig& R) { Q_EMIT R.Bus().DeviceCounter(4, 99); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Equal(CounterTexts(R), QStringList({"3", "2", "1"}), C, "counters");
             }},
            {"6030 around SNMP work disables the form and stops the port monitor", none,
             [](MainFormRig& R) { Q_EMIT R.Bus().SNMPWork(1, false); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Check(!R.Form->isEnabled(), C, "disabled during the work");
                 E.Equal(StubCalls(), QStringList({"PortMonitor.SetTimerEnabled(0)"}), C, "monitor");
                 // The work was begun by source 1 and is ended by source 2: either of the two can
                 // enable the form and start the monitor again.
                 Q_EMIT R.Bus().SNMPWork(2, true);
                 E.Check(R.Form->isEnabled(), C, "enabled after it");
                 E.Equal(StubCalls().last(), QStringLiteral("PortMonitor.SetTimerEnabled(1)"), C, "monitor");
             }},
            {"6030 (1, 1) while a command window is open leaves the form disabled; the monitor runs",
             [](MainFormRig& R) {
                 // The form is disabled for two reasons, the SNMP work and the open command
                 // window. Ending the work removes just one of them, so the form stays disabled
                 // while the monitor goes on.
                 Q_EMIT R.Bus().SNMPWork(1, false);
                 R.Form->Screen()->SetBusy(true);
                 ClearStubCalls();
             },
             [](MainFormRig& R) { Q_EMIT R.Bus().SNMPWork(1, true); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Check(!R.Form->isEnabled(), C, "still disabled");
                 E.Equal(StubCalls(), QStringList({"PortMonitor.SetTimerEnabled(1)"}), C, "monitor");
                 R.Form->Screen()->SetBusy(false);
             }},
            {"6030 from another source, or with the busy notice off, is ignored", none,
             [](MainFormRig& R) {
                 // Two signals that must both be ignored: source 3 is neither 1 nor 2, and source
                 // 1 comes while the busy notice is off.
                 Q_EMIT R.Bus().SNMPWork(3, false);
                 R.Side.Options().BusyNoticeOff = true;
                 Q_EMIT R.Bus().SNMPWork(1, false);
                 R.Side.Options().BusyNoticeOff = false;
             },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Check(R.Form->isEnabled(), C, "enabled");
                 E.Equal(StubCalls(), QStringList(), C, "stand-in calls");
             }},
            {"6125 alerts changed refresh the alert view", none,
             [](MainFormRig& R) { Q_EMIT R.Bus().RefreshPage(int(RefreshPageKind::Alerts), 3); },
             [](MainFormRig&, Expectations& E, const QString& C) {
                 E.Check(StubCalls().contains(QStringLiteral("AlertView.Refresh")), C,
                         "alert view: " + StubCalls().join(','));
             }},
            {"7034 says which address took over and closes", none,
             [](MainFormRig& R) { Q_EMIT R.Bus().NewerLogin(0x0A01A8C0u); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 // The address arrives with its first part in the lowest byte: 0x0A01A8C0 read
                 // from the low end is C0, A8, 01, 0A, that is 192.168.1.10.
                 E.Equal(R.Boxes, QStringList{R.Side.Options().GetCaption() + "|Another User login : 192.168.1.10"}, C,
                         "box");
                 E.Check(R.Side.Options().IsClosing(), C, "closing");
                 E.Check(!R.Form->isVisible(), C, "closed");
             }},
            {"7044 changes nothing", [](MainFormRig& R) { R.StateLine()->setText(QStringLiteral("kept")); },
             [](MainFormRig& R) { Q_EMIT R.Bus().ServerBusy(); },
             [](MainFormRig& R, Expectations& E, const QString& C) {
                 E.Equal(R.StateLine()->text(), QStringLiteral("kept"), C, "state line");
                 E.Check(R.Form->isEnabled() && R.Form->isVisible(), C, "form as it was");
                 E.Equal(StubCalls(), QStringList(), C, "stand-in calls");
             }},
        };
        Expectations expect;
        for (const Case& c : cases) {
            // Each case gets a new form, because the mode, the longest interval, the page and the
            // notice would otherwise carry over into the next. The rig made by the framework for
            // this test is dropped unused.
            cleanup();
            init();
            MainFormRig& r = *Rig;
            r.Form->resize(1024, 700);
            r.Form->show();
            QVERIFY(QTest::qWaitForWindowExposed(r.Form.get()));
            c.Prepare(r);
            // Drops what showing and preparing recorded; several cases compare the whole list and
            // expect it to be empty or to hold a single call.
            ClearStubCalls();
            c.Emit(r);
            c.Check(r, expect, QString::fromLatin1(c.Name));
        }
        QVERIFY2(expect.Ok(), qPrintable(expect.Report()));
    }

    // The state line from a live-state block: the figures, the spooler counts in mode 3, the over-size mark at
    // the very end, and the clock difference only when it is above 2 s either way.
    void ServerStateLineFromTheBlock() {
        struct Case {
            const char* Name;
            LiveFigures Figures;
            // Server time minus PC time in seconds. The line states it from the PC's side, so the
            // sign turns round: 3 becomes "PC -3 s".
            std::int64_t Skew;
            bool Spoolers;
            // The text after the common part of the line; empty when nothing is added.
            const char* Expected;
        };
        LiveFigures plain;
        // 3 of 4 GiB available leaves 1 GiB used: 25 %, shown as 1024 / 4096 in MiB. 50 of 200 GiB
        // of disk free gives 25.0% with 150 GiB used.
        plain.CPU = 37;
        plain.TotalMemory = 4 * kGiB;
        plain.AvailMemory = 3 * kGiB;
        plain.DiskTotal = 200 * kGiB;
        plain.DiskFree = 50 * kGiB;
        // The same sizes with figures at the edges: a CPU load below zero, and a last count of
        // 4000000000, which would come out negative as a signed 32-bit number.
        LiveFigures busy = plain;
        busy.CPU = -1;
        busy.Spoolers[0] = 3;
        busy.Spoolers[1] = 9;
        busy.Spoolers[2] = 0;
        busy.Spoolers[3] = 4000000000u;
        busy.SizeOver = 1;
        LiveFigures empty;
        const QString base = QStringLiteral("Server State [ Uptime : 2026.06.15  09:00:00 ]  [ CPU : 37 % ]  "
                                            "[ Memory : 25 % ( 1024 / 4096 ) ]  "
                                            "[ Free Disk Space : 25.0% (150.00 G  / 200.00 G  ) ]  ");
        // The limit is tested from both sides: 2 and -2 add nothing, 3 does, and -75 gives "+75"
        // with an explicit plus sign.
        const std::vector<Case> cases = {
            {"plain", plain, 0, false, ""},
            {"skew of 2 s is not shown", plain, 2, false, ""},
            {"skew of -2 s is not shown", plain, -2, false, ""},
            {"server 3 s ahead", plain, 3, false, "[ Clock : PC -3 s ]  "},
            {"server 75 s behind", plain, -75, false, "[ Clock : PC +75 s ]  "},
            {"spoolers", plain, 0, true, "[ Event Spooler : 0 / 0 ]  [ IPM Spooler : 0 / 0 ]"},
        };
        for (const Case& c : cases) {
            TServerStateView view{LiveBlock(c.Figures), QStringLiteral("2026.06.15  09:00:00"), c.Skew, c.Spoolers};
            // Compares the whole line, so the order of the parts and the spaces after each bracket
            // count as well.
            QCOMPARE(ServerStateText(view), base + QString::fromLatin1(c.Expected));
        }
        // Mode 3 with the over-size flag: the mark follows the spooler counts (unsigned); a negative CPU is 0.
        const QString line = ServerStateText({LiveBlock(busy), QString(), 0, true});
        QVERIFY2(line.contains(QStringLiteral("[ CPU : 0 % ]")), qPrintable(line));
        QVERIFY2(line.endsWith(QStringLiteral("[ Event Spooler : 3 / 9 ]  [ IPM Spooler : 0 / 4000000000 ] KRO Size "
                                              "Over !!!!!!!!!!!!!!!")),
                 qPrintable(line));
        // Without the flag nothing is appended; an all-zero block (no sample yet) gives zeros and a dash for the
        // disk, never a division by zero.
        QVERIFY(!ServerStateText({LiveBlock(plain), QString(), 0, true}).contains(QStringLiteral("Size Over")));
        QCOMPARE(ServerStateText({LiveBlock(empty), QString(), 0, false}),
                 QStringLiteral("Server State [ Uptime :  ]  [ CPU : 0 % ]  [ Memory : 0 % ( 0 / 0 ) ]  "
                                "[ Free Disk Space : \u2013 ]  "));
    }

    // The shown form's state line carries the clock difference that the connect reply showed.
    void ClockSkewOfTheConnectIsShown() {
        // The server's times are day numbers with a fraction, counted from this origin. It is in
        // UTC, as is the time it is compared with, so the zone of the test machine does not
        // matter.
        const QDateTime origin(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc());
        TConnectReply reply;
        reply.ServerTime = ToDateValue(QDateTime(kToday, QTime(9, 0)));
        // Milliseconds since the origin divided by the 86,400,000 of a day. The server is put 30 s
        // behind, so the line must say that the PC is 30 s ahead. This test uses the real clock,
        // not the rig's.
        reply.ServerUtc = origin.msecsTo(QDateTime::currentDateTimeUtc().addSecs(-30)) / 86400000.0;
        Rig->Side.State().SetConnectInfo(reply);
        Rig->Form->show();
        Rig->Form->ShowServerState();
        const QString line = Rig->StateLine()->text();
        QVERIFY2(line.startsWith(QStringLiteral("Server State [ Uptime : 2026.06.15  09:00:00 ]")), qPrintable(line));
        // Accepts one second either way, since real time passes and seconds are rounded between
        // making the reply and reading the line. The end anchor makes the clock part the last one.
        QVERIFY2(line.contains(QRegularExpression(QStringLiteral("\\[ Clock : PC \\+(29|30|31) s \\]  $"))),
                 qPrintable(line));
    }

    // The status bar: the version yields to a narrow window (870 pixels and less) and to mode 3; Ctrl + left
    // click on the bar or the state line steps the mode 0..3 and back, any other click does nothing.
    void StatusBarModesAndVersion() {
        MainFormRig& r = *Rig;
        r.Form->resize(800, 500);
        r.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(r.Form.get()));
        QCOMPARE(r.Version()->text(), QStringLiteral("Ver ") + r.Side.Options().Version + QStringLiteral(" "));
        // 870 and 871 are the two sides of the limit. The loop ends at 871, where the width no
        // longer hides the version, so the clicks below show the effect of the mode alone.
        for (const auto& [width, hidden] : std::vector<std::pair<int, bool>>{{800, true}, {870, true}, {871, false}}) {
            r.Form->resize(width, 500);
            QTRY_COMPARE(r.Form->width(), width);
            QCOMPARE(r.Version()->isHidden(), hidden);
        }
        // The version sits 20 pixels from the window's right edge.
        QTRY_COMPARE(r.Form->width() - r.Version()->mapTo(r.Form.get(), QPoint(r.Version()->width(), 0)).x(), 20);
        const QPoint at(5, 5);
        // One click lacks the Ctrl key, the other uses the wrong button; after both the mode must
        // still be 0.
        QTest::mouseClick(r.StateLine(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseClick(r.StateLine(), Qt::RightButton, Qt::ControlModifier, at);
        QCOMPARE(r.Form->StateTag(), 0);
        for (const int expected : {1, 2, 3, 0, 1}) {
            // Alternates between the two targets: the state line for 1 and 3, the bar for 2 and 0.
            // The round through 3 back to 0 and on to 1 shows that the mode wraps.
            QTest::mouseClick(expected % 2 == 0 ? static_cast<QWidget*>(r.Form->Form()->sPanel1) : r.StateLine(),
                              Qt::LeftButton, Qt::ControlModifier, at);
            QCOMPARE(r.Form->StateTag(), expected);
            QCOMPARE(r.Version()->isHidden(), expected == 3);
        }
    }

    // Password age at the show: asked only with a term above 0 once the term has run out; a new password is
    // stored by the server (1041) and the operator's change date is today. The button asks for a change at any
    // time.
    void PasswordAgeAndChange() {
        struct Case {
            const char* Name;
            // Days a password may be used; 0 switches the check off.
            int Term;
            int DaysSinceChange;
            QStringList Answers;
            int Asks;
            // Whether the server's account accepts the new password afterwards, which is more than
            // the dialog having been answered.
            bool Stored;
        };
        // The term counts as run out when the age reaches it: 29 of 30 days does not ask, 30 does.
        // A list with one empty string is a dialog that opens and is cancelled, unlike a case in
        // which it never opens.
        const std::vector<Case> cases = {
            {"term 0 never asks", 0, 5000, {QStringLiteral("new one")}, 0, false},
            {"term not run out", 30, 29, {QStringLiteral("new one")}, 0, false},
            {"term run out", 30, 30, {QStringLiteral("new one")}, 1, true},
            {"term run out, cancelled", 30, 45, {QString()}, 1, false},
        };
        const int today = static_cast<int>(DateToDayNumber(kToday));
        for (const Case& c : cases) {
            cleanup();
            init();
            // Taken again for every case, since init() has replaced the rig and a reference to the
            // earlier one would be dangling.
            MainFormRig& r = *Rig;
            r.Operator->PWChangeTerm = c.Term;
            // Set after init(), because starting the rig sets the change date to today. The age is
            // checked when the form is shown, so both values must be in place before that.
            r.Operator->PWChangeDate = today - c.DaysSinceChange;
            r.Passwords = c.Answers;
            r.QueuedCodes();
            r.Form->show();
            QVERIFY(QTest::qWaitForWindowExposed(r.Form.get()));
            QVERIFY2(r.NewPasswordAsks == c.Asks, c.Name);
            QVERIFY2(r.Form->Form()->La_LoginUser->text() == " Login : " + r.Operator->UserID + " ", c.Name);
            QCOMPARE(r.Form->windowTitle(), r.Side.Options().GetCaption());
            QVERIFY2(r.Account->VerifyPassword(QStringLiteral("new one")) == c.Stored, c.Name);
            // The change date moves to today only with a stored password. After a cancelled dialog
            // it stays old, so the next show will ask again.
            QVERIFY2((r.Operator->PWChangeDate == today) == (c.Stored || c.DaysSinceChange == 0), c.Name);
        }
        // Goes on with the rig of the last table case, which was cancelled, so the server still
        // has "first pass".
        MainFormRig& r = *Rig;
        r.QueuedCodes();
        // The first click gets the empty answer and is cancelled; the second gets the new
        // password.
        r.Passwords = {QString(), QStringLiteral("changed")};
        r.Form->Form()->BTN_ChangePW->click();
        QCOMPARE(r.ChangePWAsks, 1);
        QVERIFY(r.Account->VerifyPassword(QStringLiteral("first pass")));
        r.Form->Form()->BTN_ChangePW->click();
        QCOMPARE(r.ChangePWAsks, 2);
        // The server and the local user must agree after the change, so both are asked.
        QVERIFY(r.Account->VerifyPassword(QStringLiteral("changed")));
        QCOMPARE(r.Operator->PW(), QStringLiteral("changed"));
    }

    // The window's place: none stored covers the screen's available area; the bounds are stored at the close,
    // an empty rectangle when maximised; the show publishes the window in the options' block. A place that fits
    // the screen comes back as it was.
    void WindowPlaceIsKept() {
        MainFormRig& r = *Rig;
        TAppOptions& options = r.Side.Options();
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        // Checked before the show: the place is already set when the form is constructed.
        QCOMPARE(r.Form->geometry(), room);
        r.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(r.Form.get()));
        QVERIFY(options.GetMainFormHandle() != 0);
        // Inside the screen with its frame: the form's least width nearly fills the offscreen screen.
        r.Form->setGeometry(room.left() + 4, room.top() + 50, room.width() - 8, room.height() - 120);
        // Read back instead of reusing the numbers above, so the comparison still holds if the
        // form's least size changed what was asked for.
        const QRect placed = r.Form->geometry();
        r.Form->close();
        QCOMPARE(options.LoadMainWinRect(), placed);

        // A new form on the same options, as at the next start of the program, picks up the stored
        // place.
        r.MakeForm();
        QCOMPARE(r.Form->geometry(), placed);
        r.Form->showMaximized();
        QTRY_VERIFY(r.Form->isMaximized());
        r.Form->close();
        // A maximised window is kept as an empty rectangle with a flag beside it. The rectangle
        // alone would look the same as no place stored, so both are checked.
        QVERIFY(options.LoadMainWinRect().isEmpty());
        QVERIFY(options.MainWinMaximized());
        // Closed maximised, it opens maximised.
        r.MakeForm();
        r.Form->show();
        QTRY_VERIFY(r.Form->isMaximized());
        // Closing as a normal window has to clear the flag again, or every later start would open
        // maximised.
        r.Form->showNormal();
        r.Form->close();
        QVERIFY(!options.MainWinMaximized());
    }

    // A place stored on a larger screen (1600x1000 on this one) or on a monitor since removed: the window opens
    // whole on this screen, frame and all, the status bar with it; a size that fits is kept.
    void StoredPlaceOffTheScreenIsFitted() {
        MainFormRig& r = *Rig;
        TAppOptions& options = r.Side.Options();
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        struct Case {
            const char* Name;
            QRect Stored;
            QSize Size; // empty: at most the screen's
        };
        // Above the form's least size (its status bar nearly fills the offscreen screen's width) and inside the
        // screen with the frame.
        const QSize small(room.width() - 8, std::max(400, room.height() / 2));
        // Checks the test's own ground: the small size has to fit this screen, or the cases that
        // expect it to be kept could not hold.
        QVERIFY(small.width() < room.width() && small.height() < room.height());
        // The first width is at least twice the screen's, so it is too large on any screen. The
        // second place starts 2000 pixels past the right edge, and the third leaves only about 100
        // pixels of the window visible in the corner.
        const std::vector<Case> cases{
            {"1600x1000 from a larger screen", QRect(0, 0, std::max(1600, room.width() * 2), 1000), QSize()},
            {"on a monitor since removed", QRect(QPoint(room.right() + 2000, room.top() + 40), small), small},
            {"hanging past the bottom right", QRect(QPoint(room.right() - 100, room.bottom() - 100), small), small},
        };
        for (const Case& c : cases) {
            options.SaveMainWinRect(c.Stored);
            r.MakeForm();
            r.Form->show();
            QVERIFY(QTest::qWaitForWindowExposed(r.Form.get()));
            QCoreApplication::processEvents();
            // The outer rectangle with title bar and borders. It is read after the show and the
            // pending events, because the size of the frame is known only once the window exists
            // on the screen.
            const QRect frame = r.Form->frameGeometry();
            QVERIFY2(room.contains(frame), qPrintable(QStringLiteral("%1: %2,%3 %4x%5")
                                                          .arg(QLatin1String(c.Name))
                                                          .arg(frame.x())
                                                          .arg(frame.y())
                                                          .arg(frame.width())
                                                          .arg(frame.height())));
            // Only the cases that fit have an exact size to keep; the oversized one just has to
            // end up inside the screen.
            if (!c.Size.isEmpty()) {
                QCOMPARE(r.Form->size(), c.Size);
            }
            const QWidget* status = r.Form->Form()->sPanel1;
            // The status bar is at the window's lower edge, so it would be the first thing lost if
            // the window were too tall. Its position is turned into screen coordinates for the
            // comparison.
            QVERIFY2(room.contains(QRect(status->mapToGlobal(QPoint(0, 0)), status->size())), c.Name);
            r.Form->close();
        }
    }

    // The port-information host: the traffic window's title by model and number, the port control taken from the
    // shown panel when none is given, the summary refreshed; the chassis slot captions the traffic tab.
    void PortInfoOpensTheTrafficWindow() {
        MainFormRig& r = *Rig;
        r.Form->show();
        // The window's opening, recorded in place of the registered window (restored at the end).
        QStringList opened;
        const auto registered = ConsoleServices().Factories.TrafficWindow;
        // A scope guard: the pointer is never used as data, but it must not be null, or the
        // deleter would not run. A failed QCOMPARE returns from the function at once, and this
        // still puts the real window back before "opened" is destroyed.
        const std::unique_ptr<void, std::function<void(void*)>> restore(
            &opened, [registered](void*) { ConsoleServices().Factories.TrafficWindow = registered; });
        ConsoleServices().Factories.TrafficWindow = [&opened](const TTrafficWindowRequest& Request) {
            opened << QStringLiteral("%1,%2,%3").arg(Request.Title).arg(Request.Port).arg(Request.Slot);
        };
        TKRODevice* wireless = r.AddDevice(1004, QStringLiteral("ap"), kDeviceTypeOwnSwitch, true);
        // With this model code the ports are titled by role and not by number, as the cases below
        // show.
        wireless->SetModelCode(101);
        wireless->SetIP(QStringLiteral("10.0.0.4"));
        QWidget control;
        struct Case {
            TKRODevice* Device;
            QWidget* Control;
            int Number;
            QString Title;
        };
        // Ports 1, 11, 12 and 13 of the wireless model have titles of their own; port 2 has none,
        // and the window still opens with an empty title. An ordinary switch gives name, address
        // and "# 7".
        const std::vector<Case> cases = {
            {r.OwnSwitch, &control, 7, QStringLiteral("core-sw(10.0.0.1) : # 7")},
            {wireless, &control, 1, QStringLiteral("ap(10.0.0.4) : WAN")},
            {wireless, &control, 11, QStringLiteral("ap(10.0.0.4) : 2.4 GHz")},
            {wireless, &control, 12, QStringLiteral("ap(10.0.0.4) : 5 GHz")},
            {wireless, &control, 13, QStringLiteral("ap(10.0.0.4) : 5 GHz #2 - Traffic Trend")},
            {wireless, &control, 2, QString()},
        };
        for (const Case& c : cases) {
            ClearStubCalls();
            r.Form->ShowPortInfo({c.Device, c.Control, c.Number});
            // The -1 is the slot of a port that belongs to no line card. Taking the entry out
            // leaves the list empty for the next case.
            QCOMPARE(opened.takeFirst(), QStringLiteral("%1,%2,-1").arg(c.Title).arg(c.Number));
        }
        // A chassis port's line card goes on to the window.
        TPortInfoRecord card{r.OwnSwitch, &control, 5};
        card.Slot = 3;
        r.Form->ShowPortInfo(card);
        QCOMPARE(opened.takeFirst(), QStringLiteral("core-sw(10.0.0.1) : # 5,5,3"));
        // Without a port control the title comes from the selected device; a wireless model's port 1 has none.
        r.DM->DeviceList()->SetSelected(wireless);
        // The same model gives different titles depending on the control: port 1 is "WAN" with one
        // and has no title without, while port 12 reads the same both ways.
        for (const auto& [number, title] :
             std::vector<std::pair<int, QString>>{{1, QString()}, {12, QStringLiteral("ap(10.0.0.4) : 5 GHz")}}) {
            ClearStubCalls();
            r.Form->ShowPortInfo({wireless, nullptr, number});
            QCOMPARE(opened.takeFirst(), QStringLiteral("%1,%2,-1").arg(title).arg(number));
        }

        // The chassis: the summary of the status page follows the chosen slot.
        TKRODevice* chassis = r.AddDevice(1005, QStringLiteral("chassis"), kDeviceTypeOwnSwitch, true);
        chassis->SetModelCode(133);
        chassis->SupportSNMP = true;
        // The block must have its full size before a single byte is written into it; all other
        // bytes stay 0.
        chassis->ChassisBlock.assign(kChassisBlockSize, 0);
        // Index 166 + 222 + 30 = 418. The 2 is the slot asked for below, and the value 9 is what
        // becomes the unit name in the expected caption.
        chassis->ChassisBlock[166 + 111 * 2 + 30] = 9;
        // Opens the status page with the chassis selected; the summary that receives the tab's
        // calls has to exist first.
        Q_EMIT r.Bus().MapSelectDevice(1005);
        QVERIFY(r.Form->Screen()->Pages()->SNMPSummary() != nullptr);
        ClearStubCalls();
        r.Form->ShowBackboneUnitInfo({chassis, nullptr, 2});
        // Compares only the calls about the traffic tab, since the summary is told other things
        // too. The tab is enabled twice, and the caption with slot and unit name comes last.
        QCOMPARE(StubCalls().filter(QStringLiteral("TrafficTab")),
                 QStringList({"Summary.SetTrafficTabEnabled(1)", "Summary.SetTrafficTabEnabled(1)",
                              "Summary.SetTrafficTabCaption( Slot #2 [KQ198 48F-E]  Traffic Trend   )"}));
        ClearStubCalls();
        // Slot -1 means that no slot is chosen: the tab is enabled and then disabled again, and
        // the caption loses its slot part.
        r.Form->ShowBackboneUnitInfo({chassis, nullptr, -1});
        QCOMPARE(StubCalls().filter(QStringLiteral("TrafficTab")),
                 QStringList({"Summary.SetTrafficTabEnabled(1)", "Summary.SetTrafficTabEnabled(0)",
                              "Summary.SetTrafficTabCaption(  Traffic Trend   )"}));
        ClearStubCalls();
        // Without a device the tab is only disabled, and no caption is set; here the complete list
        // is compared.
        r.Form->ShowBackboneUnitInfo({nullptr, nullptr, -1});
        QCOMPARE(StubCalls(), QStringList({"Summary.SetTrafficTabEnabled(0)"}));
        // An unknown kind gives an empty name, while kind 0 has a name of its own for a slot with
        // nothing in it.
        QCOMPARE(BackboneUnitKindName(27), QString());
        QCOMPARE(BackboneUnitKindName(0), QStringLiteral("Blank Slot"));
    }

    // The end: the screen logs out (after its pause) when the form goes.
    void DestroyClosesTheScreen() {
        MainFormRig& r = *Rig;
        r.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(r.Form.get()));
        kro::test::SaveWidgetShot(*r.Form, QStringLiteral("FM_Main"));
        r.Form->close();
        // Destroys the form explicitly, because the pause at the logout belongs to its end. The
        // rig's own teardown copes with the empty pointer afterwards.
        r.Form.reset();
        // The 300 ms are found in the recorded pauses, so the test does not wait for them. Other
        // pauses may be in the list as well, and a failure prints how many there were.
        QVERIFY2(r.Waits.contains(300), qPrintable(QString::number(r.Waits.size())));
    }

private:
    // Reads the three counters by object name, in the order of kinds 1 to 3. A label that is not
    // found gives a text such as "(no sLa_Total)", so the comparison fails with a clear message
    // instead of a crash.
    static QStringList CounterTexts(MainFormRig& R) {
        QStringList texts;
        for (const char* name : {"sLa_Total", "sLa_ErrCount", "sLa_WarCount"}) {
            auto* label = R.Form->Screen()->findChild<QLabel*>(QString::fromLatin1(name));
            texts << (label != nullptr ? label->text() : QStringLiteral("(no %1)").arg(QString::fromLatin1(name)));
        }
        return texts;
    }
};

KRO_WIDGET_TEST(UF_KRO_MainTest)

} // namespace
} // namespace kro::console

#include "UF_KRO_Main_test.moc"
