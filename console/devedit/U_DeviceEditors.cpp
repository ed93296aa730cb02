#include "console/devedit/U_DeviceEditors.h"

#include "console/devedit/UE_DevGroup3.h"
#include "console/devedit/UE_SNMPV3UserProfile.h"
#include "console/devedit/U_DeviceEditorCommon.h"
#include "console/services/U_ConsoleServices.h"

#include <memory>
#include <utility>

namespace kro::console {

namespace {

// The editors' group: the group and SNMPv3 profile editors, and the device editors handed on to the stand-in until they
// are in this library.
class TDeviceEditorOperations final : public IDeviceEditorOperations {
public:
    explicit TDeviceEditorOperations(std::shared_ptr<IDeviceEditorOperations> Rest) : FRest(std::move(Rest)) {}

    TOperationResult EditGroup(QWidget* Owner, TEditMode Mode, TManageObj* Focused) override {
        return TFE_DevGroupData::Execute(Owner, Mode, Focused, TDeviceEditorContext::FromDataModule());
    }
    TOperationResult EditDevice(QWidget* Owner, TEditMode Mode, TManageObj* Focused) override {
        return FRest->EditDevice(Owner, Mode, Focused);
    }
    TOperationResult EditOwnSwitch(QWidget* Owner, TKRODevice* Device) override {
        return FRest->EditOwnSwitch(Owner, Device);
    }
    TOperationResult EditBackbone(QWidget* Owner, TEditMode Mode, TManageObj* Focused) override {
        return FRest->EditBackbone(Owner, Mode, Focused);
    }
    int NewSNMPV3UserProfile(QWidget* ListForm) override {
        return kro::console::NewSNMPV3UserProfile(ListForm, TDeviceEditorContext::FromDataModule());
    }
    bool EditSNMPV3UserProfile(QWidget* ListForm, int Index) override {
        return kro::console::EditSNMPV3UserProfile(ListForm, Index, TDeviceEditorContext::FromDataModule());
    }

private:
    std::shared_ptr<IDeviceEditorOperations> FRest;
};

} // namespace

void RegisterDeviceEditors() {
    TOperationsForwarder& groups = *ConsoleServices().OperationGroups;
    groups.SetEditors(std::make_shared<TDeviceEditorOperations>(groups.StandIn()));
}

} // namespace kro::console
