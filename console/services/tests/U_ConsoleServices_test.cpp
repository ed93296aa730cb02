// The console's registry of windows that other libraries provide.

#include "console/services/U_ConsoleServices.h"
#include "console/services/U_ConsoleStubs.h"

#include "testing/WidgetTest.h"

#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

namespace kro::console {
namespace {

// A group provider that names itself in the stand-ins' call list.
class TRecordingGroups final : public IDeviceEditorOperations,
                               public IDeviceConfigOperations,
                               public IReportOperations,
                               public IFirmwareOperations {
public:
    explicit TRecordingGroups(QString Name) : FName(std::move(Name)) {}
    TOperationResult EditGroup(QWidget*, TEditMode, TManageObj*) override { return Say("EditGroup"); }
    TOperationResult EditDevice(QWidget*, TEditMode, TManageObj*) override { return Say("EditDevice"); }
    TOperationResult EditOwnSwitch(QWidget*, TKRODevice*) override { return Say("EditOwnSwitch"); }
    TOperationResult EditBackbone(QWidget*, TEditMode, TManageObj*) override { return Say("EditBackbone"); }
    int NewSNMPV3UserProfile(QWidget*) override {
        Say("NewSNMPV3UserProfile");
        return 7;
    }
    bool EditSNMPV3UserProfile(QWidget*, int) override {
        Say("EditSNMPV3UserProfile");
        return true;
    }
    std::unique_ptr<IDeviceConfigView> CreateDeviceConfig(QWidget*, QWidget*, TKRODevice*) override {
        Say("CreateDeviceConfig");
        return nullptr;
    }
    TOperationResult Report(QWidget*, TManageObj*, TReportTerm) override { return Say("Report"); }
    TOperationResult ShowSchedulingList(QWidget*, TScheduleTask) override { return Say("ShowSchedulingList"); }
    TOperationResult Backup(QWidget*) override { return Say("Backup"); }
    TOperationResult FirmwareUpgrade(QWidget*) override { return Say("FirmwareUpgrade"); }

private:
    TOperationResult Say(const char* Call) {
        RecordStubCall(FName + QLatin1Char('.') + QLatin1String(Call));
        return TOperationResult::Cancel;
    }
    QString FName;
};

// Every operation once, in a fixed order; the list of who answered.
QStringList CallEveryOperation() {
    ClearStubCalls();
    IDeviceOperations& ops = *ConsoleServices().Operations;
    QWidget sheet;
    ops.EditGroup(nullptr, TEditMode::New, nullptr);
    ops.EditDevice(nullptr, TEditMode::Edit, nullptr);
    ops.EditOwnSwitch(nullptr, nullptr);
    ops.EditBackbone(nullptr, TEditMode::New, nullptr);
    ops.NewSNMPV3UserProfile(nullptr);
    ops.EditSNMPV3UserProfile(nullptr, 3);
    ops.CreateDeviceConfig(nullptr, &sheet, nullptr);
    ops.Report(nullptr, nullptr, TReportTerm::Week);
    ops.ShowSchedulingList(nullptr, TScheduleTask::Report);
    ops.Backup(nullptr);
    ops.FirmwareUpgrade(nullptr);
    QStringList who;
    for (const QString& call : StubCalls()) {
        who.append(call.section(QLatin1Char('.'), 0, 0));
    }
    return who;
}

class U_ConsoleServicesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A replaced factory stays until the registry is reset.
    void ResetPutsTheDefaultsBack() {
        ResetConsoleServices();
        bool called = false;
        ConsoleServices().Factories.IPUserList = [&](QWidget*) { called = true; };
        ConsoleServices().Factories.IPUserList(nullptr);
        QVERIFY(called);
        ResetConsoleServices();
        // The list has no stand-in: its slot is empty again; so is the front panel's (the device views
        // register the faceplates).
        QVERIFY(!ConsoleServices().Factories.IPUserList);
        QVERIFY(!ConsoleServices().Factories.FrontPanel);
    }

    // Until the real views replace them, the stand-in pages say in plain words that the view is not there yet,
    // and show none of the internal names they are registered under.
    void StandInPagesSayTheViewIsNotAvailable() {
        ResetConsoleServices();
        TConsoleFactories& f = ConsoleServices().Factories;
        QWidget sheet;
        std::vector<std::shared_ptr<void>> views;
        views.emplace_back(f.DetectionPage(nullptr, &sheet, QImage()));
        const QList<QLabel*> labels = sheet.findChildren<QLabel*>();
        QVERIFY(!labels.isEmpty());
        for (const QLabel* label : labels) {
            QCOMPARE(label->text(), QStringLiteral("This view is not available in this version of the console yet."));
        }
        ResetConsoleServices();
    }

    // Each group of device operations goes to the library that registered it and to the stand-in until one did;
    // registering none, or resetting the registry, gives the group back to the stand-in.
    void OperationGroupsForwardToTheirProvider() {
        ResetConsoleServices();
        const QStringList stub(11, QStringLiteral("Operations"));
        QCOMPARE(CallEveryOperation(), stub);

        auto editors = std::make_shared<TRecordingGroups>(QStringLiteral("Editors"));
        auto config = std::make_shared<TRecordingGroups>(QStringLiteral("Config"));
        auto reports = std::make_shared<TRecordingGroups>(QStringLiteral("Reports"));
        auto firmware = std::make_shared<TRecordingGroups>(QStringLiteral("Firmware"));
        TOperationsForwarder& groups = *ConsoleServices().OperationGroups;
        groups.SetEditors(editors);
        const QStringList editorsOnly{"Editors",    "Editors",    "Editors",    "Editors",    "Editors",   "Editors",
                                      "Operations", "Operations", "Operations", "Operations", "Operations"};
        QCOMPARE(CallEveryOperation(), editorsOnly);
        QCOMPARE(ConsoleServices().Operations->NewSNMPV3UserProfile(nullptr), 7);

        groups.SetConfigView(config);
        groups.SetReports(reports);
        groups.SetFirmware(firmware);
        const QStringList all{"Editors", "Editors", "Editors", "Editors", "Editors", "Editors",
                              "Config",  "Reports", "Reports", "Reports", "Firmware"};
        QCOMPARE(CallEveryOperation(), all);

        groups.SetReports(nullptr);
        const QStringList reportsBack{"Editors", "Editors",    "Editors",    "Editors",    "Editors", "Editors",
                                      "Config",  "Operations", "Operations", "Operations", "Firmware"};
        QCOMPARE(CallEveryOperation(), reportsBack);

        ResetConsoleServices();
        QCOMPARE(CallEveryOperation(), stub);
        QCOMPARE(editors.use_count(), 1);
    }
};

KRO_WIDGET_TEST(U_ConsoleServicesTest)

} // namespace
} // namespace kro::console

#include "U_ConsoleServices_test.moc"
