#include "testing/console/RecordingStandIns.h"

#include "console/core/U_KRO_OBJ.h"

#include <QWidget>

#include <utility>

namespace kro::console {
namespace {

QStringList& Calls() {
    static QStringList calls;
    return calls;
}

// Read at the moment of each call, so a change also reaches pages and operations that were created
// earlier.
struct TRecordingSettings {
    TOperationResult OperationResult = TOperationResult::Ok;
    std::function<void()> OperationAction;
    bool DetectionRefreshOK = true;
};

TRecordingSettings& Settings() {
    static TRecordingSettings settings;
    return settings;
}

QString ObjectText(const TManageObj* Object) {
    return Object == nullptr ? QStringLiteral("null") : QString::number(Object->DEVICE_ID);
}

QString Flag(bool Value) {
    return Value ? QStringLiteral("1") : QStringLiteral("0");
}

// Any mode other than New is written as Edit.
QString ModeText(TEditMode Mode) {
    return Mode == TEditMode::New ? QStringLiteral("New") : QStringLiteral("Edit");
}

// Each recording page wraps the console's own stand-in, which draws the page.
class TRecordingAlertView final : public IAlertView {
public:
    explicit TRecordingAlertView(std::unique_ptr<IAlertView> StandIn) : FStandIn(std::move(StandIn)) {}
    // The destructor body runs before FStandIn is released, so the entry is in the list before the
    // wrapped page goes.
    ~TRecordingAlertView() override { RecordStubCall(QStringLiteral("AlertView.Destroy")); }
    QWidget* Widget() override { return FStandIn->Widget(); }
    // Recorded and not passed on: the wrapped page only supplies its widget.
    void Refresh() override { RecordStubCall(QStringLiteral("AlertView.Refresh")); }
    void SetDateToToday() override { RecordStubCall(QStringLiteral("AlertView.SetDateToToday")); }
    void RepaintView() override { RecordStubCall(QStringLiteral("AlertView.RepaintView")); }
    void ShowSoundState() override { RecordStubCall(QStringLiteral("AlertView.ShowSoundState")); }

private:
    std::unique_ptr<IAlertView> FStandIn;
};

class TRecordingDetectionPage final : public IDetectionPage {
public:
    explicit TRecordingDetectionPage(std::unique_ptr<IDetectionPage> StandIn) : FStandIn(std::move(StandIn)) {}
    ~TRecordingDetectionPage() override { RecordStubCall(QStringLiteral("Detection.Destroy")); }
    QWidget* Widget() override { return FStandIn->Widget(); }
    void SetActiveItem(TManageObj* Object) override {
        RecordStubCall(QStringLiteral("Detection.SetActiveItem(%1)").arg(ObjectText(Object)));
    }
    // Leaves no entry in the list, so a test sees the refresh that follows from this answer but
    // not the question.
    bool RefreshOK() const override { return Settings().DetectionRefreshOK; }
    void RefreshDetections(bool FullReload) override {
        RecordStubCall(QStringLiteral("Detection.RefreshDetections(%1)").arg(Flag(FullReload)));
    }

private:
    std::unique_ptr<IDetectionPage> FStandIn;
};

class TRecordingOperations final : public IDeviceOperations {
public:
    // The text carries the mode alone; the object passed in is not recorded.
    TOperationResult EditGroup(QWidget*, TEditMode Mode, TManageObj*) override {
        return Answer(QStringLiteral("Operations.EditGroup(%1)").arg(ModeText(Mode)));
    }
    TOperationResult EditDevice(QWidget*, TEditMode Mode, TManageObj*) override {
        return Answer(QStringLiteral("Operations.EditDevice(%1)").arg(ModeText(Mode)));
    }
    TOperationResult EditOwnSwitch(QWidget*, TKRODevice* Device) override {
        return Answer(QStringLiteral("Operations.EditOwnSwitch(%1)").arg(ObjectText(Device)));
    }
    TOperationResult EditBackbone(QWidget*, TEditMode Mode, TManageObj*) override {
        return Answer(QStringLiteral("Operations.EditBackbone(%1)").arg(ModeText(Mode)));
    }
    TOperationResult Report(QWidget*, TManageObj* Object, TReportTerm Term) override {
        // The term is written as its enumerator's number, after the object's DEVICE_ID or "null".
        return Answer(QStringLiteral("Operations.Report(%1,%2)").arg(ObjectText(Object)).arg(static_cast<int>(Term)));
    }
    TOperationResult ShowSchedulingList(QWidget*, TScheduleTask Task) override {
        return Answer(QStringLiteral("Operations.ShowSchedulingList(%1)").arg(static_cast<int>(Task)));
    }
    TOperationResult FirmwareUpgrade(QWidget*) override { return Answer(QStringLiteral("Operations.FirmwareUpgrade")); }
    TOperationResult Backup(QWidget*) override { return Answer(QStringLiteral("Operations.Backup")); }
    // Does not go through Answer, so the result and the action set by a test have no effect here;
    // the same holds for the next two methods.
    int NewSNMPV3UserProfile(QWidget*) override {
        RecordStubCall(QStringLiteral("Operations.NewSNMPV3UserProfile"));
        return 0;
    }
    bool EditSNMPV3UserProfile(QWidget*, int Index) override {
        RecordStubCall(QStringLiteral("Operations.EditSNMPV3UserProfile(%1)").arg(Index));
        return false;
    }
    std::unique_ptr<IDeviceConfigView> CreateDeviceConfig(QWidget*, QWidget*, TKRODevice* Device) override {
        RecordStubCall(QStringLiteral("Operations.CreateDeviceConfig(%1)").arg(ObjectText(Device)));
        return nullptr;
    }

private:
    // The call is recorded first, so entries made by the action come after it. The result is read
    // last, which lets the action change it through SetStubOperationResult. The action stays set
    // and runs for every operation that answers here; an empty one is skipped, since calling it
    // would throw.
    static TOperationResult Answer(const QString& Call) {
        RecordStubCall(Call);
        if (Settings().OperationAction) {
            Settings().OperationAction();
        }
        return Settings().OperationResult;
    }
};

} // namespace

// Gives the live list, not a snapshot: later calls show up in it, and a test that wants to compare
// before and after has to copy it.
const QStringList& StubCalls() {
    return Calls();
}

void ClearStubCalls() {
    Calls().clear();
}

void RecordStubCall(const QString& Call) {
    Calls().append(Call);
}

void SetStubOperationResult(TOperationResult Result) {
    Settings().OperationResult = Result;
}

// An empty function switches the action off again.
void SetStubOperationAction(std::function<void()> Action) {
    Settings().OperationAction = std::move(Action);
}

void SetStubDetectionRefreshOK(bool Ok) {
    Settings().DetectionRefreshOK = Ok;
}

TConsoleServices MakeRecordingServices() {
    // Takes effect on the shared settings at once, even if the caller never installs the registry
    // returned here.
    Settings() = TRecordingSettings();
    TConsoleServices services = StandInServices();
    TConsoleFactories& f = services.Factories;
    // The capture copies the console's factory before the slot is overwritten; reading the slot
    // inside the lambda would not reach the original. Create is recorded before the page is built,
    // so it precedes anything recorded during construction.
    f.AlertView = [standIn = f.AlertView](QWidget* Screen, QWidget* Sheet, const QImage& Bitmap,
                                          TManageObj* Top) -> std::unique_ptr<IAlertView> {
        RecordStubCall(QStringLiteral("AlertView.Create(%1)").arg(ObjectText(Top)));
        return std::make_unique<TRecordingAlertView>(standIn(Screen, Sheet, Bitmap, Top));
    };
    f.DetectionPage = [standIn = f.DetectionPage](QWidget* Screen, QWidget* Sheet,
                                                  const QImage& Bitmap) -> std::unique_ptr<IDetectionPage> {
        RecordStubCall(QStringLiteral("Detection.Create"));
        return std::make_unique<TRecordingDetectionPage>(standIn(Screen, Sheet, Bitmap));
    };
    f.AlertManager = [standIn = f.AlertManager](QWidget* Screen) -> std::unique_ptr<IAlertManager> {
        RecordStubCall(QStringLiteral("AlertManager.Create"));
        return standIn(Screen);
    };
    // Both slots share one forwarder, so a call through either ends up in the same recording
    // operations.
    services.OperationGroups = std::make_shared<TOperationsForwarder>(std::make_shared<TRecordingOperations>());
    services.Operations = services.OperationGroups;
    return services;
}

void ResetRecordingServices() {
    // Replaces the whole registry, so anything a test put into a slot earlier is dropped.
    // ResetServicesWithRecordingMonitor therefore installs its monitor, summary and panels after
    // this call.
    ConsoleServices() = MakeRecordingServices();
}

} // namespace kro::console
