#include "console/services/U_ConsoleServices.h"

#include <utility>

namespace kro::console {

// The groups copy FStandIn, not the parameter, which is empty after the move; FStandIn must
// therefore be declared before them in the class. StandIn must not be null, as the operations call
// through the groups unchecked.
TOperationsForwarder::TOperationsForwarder(std::shared_ptr<IDeviceOperations> StandIn)
    : FStandIn(std::move(StandIn)), FEditors(FStandIn), FConfigView(FStandIn), FReports(FStandIn), FFirmware(FStandIn) {
}

void TOperationsForwarder::SetEditors(std::shared_ptr<IDeviceEditorOperations> Editors) {
    FEditors = Editors ? std::move(Editors) : std::shared_ptr<IDeviceEditorOperations>(FStandIn);
}

void TOperationsForwarder::SetConfigView(std::shared_ptr<IDeviceConfigOperations> ConfigView) {
    FConfigView = ConfigView ? std::move(ConfigView) : std::shared_ptr<IDeviceConfigOperations>(FStandIn);
}

void TOperationsForwarder::SetReports(std::shared_ptr<IReportOperations> Reports) {
    FReports = Reports ? std::move(Reports) : std::shared_ptr<IReportOperations>(FStandIn);
}

void TOperationsForwarder::SetFirmware(std::shared_ptr<IFirmwareOperations> Firmware) {
    FFirmware = Firmware ? std::move(Firmware) : std::shared_ptr<IFirmwareOperations>(FStandIn);
}

TOperationResult TOperationsForwarder::EditGroup(QWidget* Owner, TEditMode Mode, TManageObj* Focused) {
    return FEditors->EditGroup(Owner, Mode, Focused);
}

TOperationResult TOperationsForwarder::EditDevice(QWidget* Owner, TEditMode Mode, TManageObj* Focused) {
    return FEditors->EditDevice(Owner, Mode, Focused);
}

TOperationResult TOperationsForwarder::EditOwnSwitch(QWidget* Owner, TKRODevice* Device) {
    return FEditors->EditOwnSwitch(Owner, Device);
}

TOperationResult TOperationsForwarder::EditBackbone(QWidget* Owner, TEditMode Mode, TManageObj* Focused) {
    return FEditors->EditBackbone(Owner, Mode, Focused);
}

int TOperationsForwarder::NewSNMPV3UserProfile(QWidget* ListForm) {
    return FEditors->NewSNMPV3UserProfile(ListForm);
}

bool TOperationsForwarder::EditSNMPV3UserProfile(QWidget* ListForm, int Index) {
    return FEditors->EditSNMPV3UserProfile(ListForm, Index);
}

std::unique_ptr<IDeviceConfigView> TOperationsForwarder::CreateDeviceConfig(QWidget* Owner, QWidget* Sheet,
                                                                            TKRODevice* Device) {
    // The caller owns the view that comes back.
    return FConfigView->CreateDeviceConfig(Owner, Sheet, Device);
}

TOperationResult TOperationsForwarder::Report(QWidget* Owner, TManageObj* Object, TReportTerm Term) {
    return FReports->Report(Owner, Object, Term);
}

TOperationResult TOperationsForwarder::ShowSchedulingList(QWidget* Owner, TScheduleTask Task) {
    return FReports->ShowSchedulingList(Owner, Task);
}

TOperationResult TOperationsForwarder::Backup(QWidget* Owner) {
    return FReports->Backup(Owner);
}

TOperationResult TOperationsForwarder::FirmwareUpgrade(QWidget* Owner) {
    return FFirmware->FirmwareUpgrade(Owner);
}

} // namespace kro::console
