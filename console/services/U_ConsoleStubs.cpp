#include "console/services/U_ConsoleStubs.h"

#include "console/core/U_KRO_OBJ.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace kro::console {
namespace {

// A function-local static exists from the first call on, so recording works even while other
// static objects are still being set up.
QStringList& Calls() {
    static QStringList calls;
    return calls;
}

struct TStubSettings {
    // With Ok as the default, callers follow the path of a completed operation unless another
    // result was set.
    TOperationResult OperationResult = TOperationResult::Ok;
    bool DetectionRefreshOK = true;
};

TStubSettings& Settings() {
    static TStubSettings settings;
    return settings;
}

// The device number makes a recorded text the same from run to run, which an address would not be:
// device 12 gives "12", no object gives "null". Passing a TKRODevice here needs its full class
// definition for the conversion to the base class.
QString ObjectText(const TManageObj* Object) {
    return Object == nullptr ? QStringLiteral("null") : QString::number(Object->DEVICE_ID);
}

QString Flag(bool Value) {
    return Value ? QStringLiteral("1") : QStringLiteral("0");
}

QString ModeText(TEditMode Mode) {
    return Mode == TEditMode::New ? QStringLiteral("New") : QStringLiteral("Edit");
}

// A plain widget named after the view it stands for, telling the operator in plain words that the view is not
// there yet; freed with its stand-in unless its parent freed it first.
class TStubWidget {
public:
    TStubWidget(QWidget* Parent, const QString& Name) : FWidget(new QWidget(Parent)) {
        FWidget->setObjectName(Name);
        auto* layout = new QVBoxLayout(FWidget);
        auto* label =
            new QLabel(QStringLiteral("This view is not available in this version of the console yet."), FWidget);
        label->setObjectName(QStringLiteral("La_NotAvailable"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    // The QPointer is already null if the parent deleted the widget, which prevents a second
    // delete.
    ~TStubWidget() { delete FWidget.data(); }
    TStubWidget(const TStubWidget&) = delete;
    TStubWidget& operator=(const TStubWidget&) = delete;

    QWidget* Get() const { return FWidget.data(); }

private:
    QPointer<QWidget> FWidget;
};

class TStubAlertView final : public IAlertView {
public:
    explicit TStubAlertView(QWidget* Sheet) : FWidget(Sheet, QStringLiteral("Alert log")) {}
    // A destructor's body runs before the members are destroyed, so the entry is written before
    // FWidget releases the widget.
    ~TStubAlertView() override { RecordStubCall(QStringLiteral("AlertView.Destroy")); }
    QWidget* Widget() override { return FWidget.Get(); }
    void Refresh() override { RecordStubCall(QStringLiteral("AlertView.Refresh")); }
    void SetDateToToday() override { RecordStubCall(QStringLiteral("AlertView.SetDateToToday")); }
    void RepaintView() override { RecordStubCall(QStringLiteral("AlertView.RepaintView")); }
    void ShowSoundState() override { RecordStubCall(QStringLiteral("AlertView.ShowSoundState")); }

private:
    TStubWidget FWidget;
};

class TStubDetectionPage final : public IDetectionPage {
public:
    explicit TStubDetectionPage(QWidget* Sheet) : FWidget(Sheet, QStringLiteral("Attack detection")) {}
    ~TStubDetectionPage() override { RecordStubCall(QStringLiteral("Detection.Destroy")); }
    QWidget* Widget() override { return FWidget.Get(); }
    void SetActiveItem(TManageObj* Object) override {
        RecordStubCall(QStringLiteral("Detection.SetActiveItem(%1)").arg(ObjectText(Object)));
    }
    // Read from the settings at each call, so a changed answer also reaches pages made earlier.
    // The question itself leaves no entry in the list.
    bool RefreshOK() const override { return Settings().DetectionRefreshOK; }
    void RefreshDetections(bool FullReload) override {
        RecordStubCall(QStringLiteral("Detection.RefreshDetections(%1)").arg(Flag(FullReload)));
    }

private:
    TStubWidget FWidget;
};

class TStubAlertManager final : public IAlertManager {
public:
    // The counts are fixed and asking for them is not recorded; only the manager's creation is.
    int DisconnectCount() const override { return 0; }
    int WarningCount() const override { return 0; }
};

class TStubOperations final : public IDeviceOperations {
public:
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
        // The first arg fills %1 and the second %2: a weekly report on device 12 is recorded as
        // "Operations.Report(12,1)".
        return Answer(QStringLiteral("Operations.Report(%1,%2)").arg(ObjectText(Object)).arg(static_cast<int>(Term)));
    }
    TOperationResult ShowSchedulingList(QWidget*, TScheduleTask Task) override {
        // The task is written as its enum number, so an IP-table update gives
        // "Operations.ShowSchedulingList(3)".
        return Answer(QStringLiteral("Operations.ShowSchedulingList(%1)").arg(static_cast<int>(Task)));
    }
    TOperationResult FirmwareUpgrade(QWidget*) override { return Answer(QStringLiteral("Operations.FirmwareUpgrade")); }
    TOperationResult Backup(QWidget*) override { return Answer(QStringLiteral("Operations.Backup")); }
    int NewSNMPV3UserProfile(QWidget*) override {
        RecordStubCall(QStringLiteral("Operations.NewSNMPV3UserProfile"));
        // The profile calls bypass Answer because they return a number and a bool: they report a
        // cancelled editor whatever operation result is set.
        return 0;
    }
    bool EditSNMPV3UserProfile(QWidget*, int Index) override {
        RecordStubCall(QStringLiteral("Operations.EditSNMPV3UserProfile(%1)").arg(Index));
        return false;
    }
    std::unique_ptr<IDeviceConfigView> CreateDeviceConfig(QWidget*, QWidget*, TKRODevice* Device) override {
        // No view until the configuration page is registered.
        RecordStubCall(QStringLiteral("Operations.CreateDeviceConfig(%1)").arg(ObjectText(Device)));
        return nullptr;
    }

private:
    // Records the call before reading the result, so the entry is there whichever answer is set.
    // One result serves all operations that return a TOperationResult.
    static TOperationResult Answer(const QString& Call) {
        RecordStubCall(Call);
        return Settings().OperationResult;
    }
};

} // namespace

// The reference is to the live list: later calls show up in it and ClearStubCalls empties it, so
// take a copy to keep a state.
const QStringList& StubCalls() {
    return Calls();
}

void ClearStubCalls() {
    Calls().clear();
}

// The list has no lock, so recording belongs on one thread, in line with the registry's
// main-thread rule.
void RecordStubCall(const QString& Call) {
    Calls().append(Call);
}

void SetStubOperationResult(TOperationResult Result) {
    Settings().OperationResult = Result;
}

void SetStubDetectionRefreshOK(bool Ok) {
    Settings().DetectionRefreshOK = Ok;
}

TConsoleServices MakeStubServices() {
    // Answers set for an earlier registry would otherwise carry over into the new one.
    Settings() = TStubSettings();
    TConsoleServices services;
    TConsoleFactories& f = services.Factories;
    // Creation is recorded before the page is built, so a page's entries run from
    // "AlertView.Create(12)", with the top object's number, to "AlertView.Destroy".
    f.AlertView = [](QWidget*, QWidget* Sheet, const QImage&, TManageObj* Top) -> std::unique_ptr<IAlertView> {
        RecordStubCall(QStringLiteral("AlertView.Create(%1)").arg(ObjectText(Top)));
        return std::make_unique<TStubAlertView>(Sheet);
    };
    f.DetectionPage = [](QWidget*, QWidget* Sheet, const QImage&) -> std::unique_ptr<IDetectionPage> {
        RecordStubCall(QStringLiteral("Detection.Create"));
        return std::make_unique<TStubDetectionPage>(Sheet);
    };
    f.AlertManager = [](QWidget*) -> std::unique_ptr<IAlertManager> {
        RecordStubCall(QStringLiteral("AlertManager.Create"));
        return std::make_unique<TStubAlertManager>();
    };
    services.OperationGroups = std::make_shared<TOperationsForwarder>(std::make_shared<TStubOperations>());
    // The same forwarder in both fields lets a provider registered for one group take over its
    // calls while the other groups still reach the recording stub.
    services.Operations = services.OperationGroups;
    return services;
}

// ---- The registry ---------------------------------------------------------------------------------------------

// The registry starts with the stand-ins, so it lives beside them.
TConsoleServices& ConsoleServices() {
    // The first call runs MakeStubServices and so resets the answers; one set before that call is
    // lost.
    static TConsoleServices services = MakeStubServices();
    return services;
}

void ResetConsoleServices() {
    // The new set is built before the old one is released. Pages already handed out belong to
    // their holders and live on, and the recorded calls stay in the list.
    ConsoleServices() = MakeStubServices();
}

} // namespace kro::console
