/*
 * Fills the registry with placeholder pages and with operations that do nothing. StandInServices
 * sets the factories for the alert view, the detection page and the alert manager, and wraps one
 * operations object in a forwarder. The other factories stay empty, and calling an empty
 * std::function throws, so callers test a slot first. The registry is built from this set at first
 * use; a reset assigns a new set to the same object, so references to the registry stay valid.
 */
#include "console/services/U_ConsoleServices.h"

#include "console/core/U_KRO_OBJ.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace kro::console {
namespace {

// A plain widget, named after the view it stands for, that tells the operator in plain words that the view is not
// there yet; freed with its stand-in unless its parent freed it first.
class TStandInPage {
public:
    // The widget has two possible owners, its Qt parent and this object, and either may be
    // destroyed first.
    TStandInPage(QWidget* Parent, const QString& Name) : FWidget(new QWidget(Parent)) {
        FWidget->setObjectName(Name);
        auto* layout = new QVBoxLayout(FWidget);
        auto* label =
            new QLabel(QStringLiteral("This view is not available in this version of the console yet."), FWidget);
        label->setObjectName(QStringLiteral("La_NotAvailable"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    // The QPointer turns null when the parent has deleted the widget, and deleting null does
    // nothing. When this object goes first, the widget's destructor takes it out of the parent's
    // child list.
    ~TStandInPage() { delete FWidget.data(); }
    TStandInPage(const TStandInPage&) = delete;
    TStandInPage& operator=(const TStandInPage&) = delete;

    // Null once the parent has deleted the widget, even though the page object still exists.
    QWidget* Get() const { return FWidget.data(); }

private:
    QPointer<QWidget> FWidget;
};

class TStandInAlertView final : public IAlertView {
public:
    explicit TStandInAlertView(QWidget* Sheet) : FPage(Sheet, QStringLiteral("Alert log")) {}
    QWidget* Widget() override { return FPage.Get(); }
    void Refresh() override {}
    void SetDateToToday() override {}
    void RepaintView() override {}
    void ShowSoundState() override {}

private:
    TStandInPage FPage;
};

class TStandInDetectionPage final : public IDetectionPage {
public:
    explicit TStandInDetectionPage(QWidget* Sheet) : FPage(Sheet, QStringLiteral("Attack detection")) {}
    QWidget* Widget() override { return FPage.Get(); }
    void SetActiveItem(TManageObj*) override {}
    // Nothing to load, so the screen never waits for it.
    bool RefreshOK() const override { return true; }
    void RefreshDetections(bool) override {}

private:
    TStandInPage FPage;
};

class TStandInAlertManager final : public IAlertManager {
public:
    int DisconnectCount() const override { return 0; }
    int WarningCount() const override { return 0; }
};

// Operations whose library has not registered: nothing opens and nothing changes.
class TStandInOperations final : public IDeviceOperations {
public:
    // Cancel tells the caller that nothing was edited; Ok would let it go on as if an editor had
    // finished.
    TOperationResult EditGroup(QWidget*, TEditMode, TManageObj*) override { return TOperationResult::Cancel; }
    TOperationResult EditDevice(QWidget*, TEditMode, TManageObj*) override { return TOperationResult::Cancel; }
    TOperationResult EditOwnSwitch(QWidget*, TKRODevice*) override { return TOperationResult::Cancel; }
    TOperationResult EditBackbone(QWidget*, TEditMode, TManageObj*) override { return TOperationResult::Cancel; }
    TOperationResult Report(QWidget*, TManageObj*, TReportTerm) override { return TOperationResult::Cancel; }
    TOperationResult ShowSchedulingList(QWidget*, TScheduleTask) override { return TOperationResult::Cancel; }
    TOperationResult FirmwareUpgrade(QWidget*) override { return TOperationResult::Cancel; }
    TOperationResult Backup(QWidget*) override { return TOperationResult::Cancel; }
    // 0 is the answer for a cancelled editor, as real profile indexes start above 0.
    int NewSNMPV3UserProfile(QWidget*) override { return 0; }
    bool EditSNMPV3UserProfile(QWidget*, int) override { return false; }
    // Callers have to check for null before they use the view.
    std::unique_ptr<IDeviceConfigView> CreateDeviceConfig(QWidget*, QWidget*, TKRODevice*) override { return nullptr; }
};

} // namespace

TConsoleServices StandInServices() {
    TConsoleServices services;
    TConsoleFactories& f = services.Factories;
    f.AlertView = [](QWidget*, QWidget* Sheet, const QImage&, TManageObj*) -> std::unique_ptr<IAlertView> {
        return std::make_unique<TStandInAlertView>(Sheet);
    };
    f.DetectionPage = [](QWidget*, QWidget* Sheet, const QImage&) -> std::unique_ptr<IDetectionPage> {
        return std::make_unique<TStandInDetectionPage>(Sheet);
    };
    f.AlertManager = [](QWidget*) -> std::unique_ptr<IAlertManager> {
        return std::make_unique<TStandInAlertManager>();
    };
    // Both fields share one forwarder, so a provider registered through OperationGroups is at once
    // what Operations calls. Assigning another object to Operations breaks that link and leaves
    // the groups untouched.
    services.OperationGroups = std::make_shared<TOperationsForwarder>(std::make_shared<TStandInOperations>());
    services.Operations = services.OperationGroups;
    return services;
}

// ---- The registry ---------------------------------------------------------------------------------------------

// The registry starts with the stand-ins, so it lives beside them.
TConsoleServices& ConsoleServices() {
    static TConsoleServices services = StandInServices();
    return services;
}

void ResetConsoleServices() {
    // The assignment also drops the providers, factories and port monitor registered since the
    // start, so they have to be registered again afterwards.
    ConsoleServices() = StandInServices();
}

} // namespace kro::console
