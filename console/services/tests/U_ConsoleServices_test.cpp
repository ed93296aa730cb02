// The console's registry of windows that other libraries provide.

#include "console/services/U_ConsoleServices.h"

#include "testing/WidgetTest.h"

#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

namespace kro::console {
namespace {

// A provider of every group that names itself in a shared list of who answered.
class TRecordingGroups final : public IDeviceOperations {
public:
    TRecordingGroups(QString Name, QStringList& Answered) : FName(std::move(Name)), FAnswered(Answered) {}
    TOperationResult EditGroup(QWidget*, TEditMode, TManageObj*) override { return Say(); }
    TOperationResult EditDevice(QWidget*, TEditMode, TManageObj*) override { return Say(); }
    TOperationResult EditOwnSwitch(QWidget*, TKRODevice*) override { return Say(); }
    TOperationResult EditBackbone(QWidget*, TEditMode, TManageObj*) override { return Say(); }
    int NewSNMPV3UserProfile(QWidget*) override {
        Say();
        return 7;
    }
    bool EditSNMPV3UserProfile(QWidget*, int) override {
        Say();
        return true;
    }
    std::unique_ptr<IDeviceConfigView> CreateDeviceConfig(QWidget*, QWidget*, TKRODevice*) override {
        Say();
        return nullptr;
    }
    TOperationResult Report(QWidget*, TManageObj*, TReportTerm) override { return Say(); }
    TOperationResult ShowSchedulingList(QWidget*, TScheduleTask) override { return Say(); }
    TOperationResult Backup(QWidget*) override { return Say(); }
    TOperationResult FirmwareUpgrade(QWidget*) override { return Say(); }

private:
    TOperationResult Say() {
        FAnswered.append(FName);
        return TOperationResult::Ok;
    }
    QString FName;
    QStringList& FAnswered;
};

// Every operation once, in a fixed order; how many answered Ok (or gave a profile, an edit or a view).
int CallEveryOperation(IDeviceOperations& Ops) {
    QWidget sheet;
    int done = 0;
    done += Ops.EditGroup(nullptr, TEditMode::New, nullptr) == TOperationResult::Ok ? 1 : 0;
    done += Ops.EditDevice(nullptr, TEditMode::Edit, nullptr) == TOperationResult::Ok ? 1 : 0;
    done += Ops.EditOwnSwitch(nullptr, nullptr) == TOperationResult::Ok ? 1 : 0;
    done += Ops.EditBackbone(nullptr, TEditMode::New, nullptr) == TOperationResult::Ok ? 1 : 0;
    done += Ops.NewSNMPV3UserProfile(nullptr) != 0 ? 1 : 0;
    done += Ops.EditSNMPV3UserProfile(nullptr, 3) ? 1 : 0;
    done += Ops.CreateDeviceConfig(nullptr, &sheet, nullptr) != nullptr ? 1 : 0;
    done += Ops.Report(nullptr, nullptr, TReportTerm::Week) == TOperationResult::Ok ? 1 : 0;
    done += Ops.ShowSchedulingList(nullptr, TScheduleTask::Report) == TOperationResult::Ok ? 1 : 0;
    done += Ops.Backup(nullptr) == TOperationResult::Ok ? 1 : 0;
    done += Ops.FirmwareUpgrade(nullptr) == TOperationResult::Ok ? 1 : 0;
    return done;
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
        views.emplace_back(f.AlertView(nullptr, &sheet, QImage(), nullptr));
        views.emplace_back(f.DetectionPage(nullptr, &sheet, QImage()));
        const QList<QLabel*> labels = sheet.findChildren<QLabel*>();
        QCOMPARE(labels.size(), 2);
        for (const QLabel* label : labels) {
            QCOMPARE(label->text(), QStringLiteral("This view is not available in this version of the console yet."));
        }
        ResetConsoleServices();
    }

    // Each group of device operations goes to the library that registered it and to the stand-in until one did;
    // registering none gives the group back to the stand-in.
    void OperationGroupsForwardToTheirProvider() {
        QStringList who;
        TOperationsForwarder groups(std::make_shared<TRecordingGroups>(QStringLiteral("StandIn"), who));
        const auto calls = [&] {
            who.clear();
            CallEveryOperation(groups);
            return who;
        };
        const QStringList standIn(11, QStringLiteral("StandIn"));
        QCOMPARE(calls(), standIn);

        auto editors = std::make_shared<TRecordingGroups>(QStringLiteral("Editors"), who);
        groups.SetEditors(editors);
        const QStringList editorsOnly{"Editors", "Editors", "Editors", "Editors", "Editors", "Editors",
                                      "StandIn", "StandIn", "StandIn", "StandIn", "StandIn"};
        QCOMPARE(calls(), editorsOnly);
        QCOMPARE(groups.NewSNMPV3UserProfile(nullptr), 7);

        groups.SetConfigView(std::make_shared<TRecordingGroups>(QStringLiteral("Config"), who));
        groups.SetReports(std::make_shared<TRecordingGroups>(QStringLiteral("Reports"), who));
        groups.SetFirmware(std::make_shared<TRecordingGroups>(QStringLiteral("Firmware"), who));
        const QStringList all{"Editors", "Editors", "Editors", "Editors", "Editors", "Editors",
                              "Config",  "Reports", "Reports", "Reports", "Firmware"};
        QCOMPARE(calls(), all);

        groups.SetReports(nullptr);
        const QStringList reportsBack{"Editors", "Editors", "Editors", "Editors", "Editors", "Editors",
                                      "Config",  "StandIn", "StandIn", "StandIn", "Firmware"};
        QCOMPARE(calls(), reportsBack);
    }

    // The console's own stand-in operations open nothing and change nothing; a reset of the registry lets go of
    // what the libraries registered and gives every group back to the stand-in.
    void StandInOperationsDoNothingAndComeBackWithTheReset() {
        ResetConsoleServices();
        QVERIFY(ConsoleServices().Operations.get() ==
                static_cast<IDeviceOperations*>(ConsoleServices().OperationGroups.get()));
        QCOMPARE(CallEveryOperation(*ConsoleServices().Operations), 0);

        QStringList who;
        auto editors = std::make_shared<TRecordingGroups>(QStringLiteral("Editors"), who);
        ConsoleServices().OperationGroups->SetEditors(editors);
        QCOMPARE(CallEveryOperation(*ConsoleServices().Operations), 6);
        ResetConsoleServices();
        who.clear();
        QCOMPARE(CallEveryOperation(*ConsoleServices().Operations), 0);
        QVERIFY(who.isEmpty());
        QCOMPARE(editors.use_count(), 1);
    }
};

KRO_WIDGET_TEST(U_ConsoleServicesTest)

} // namespace
} // namespace kro::console

#include "U_ConsoleServices_test.moc"
