/*
 * Puts the device, own-switch, chassis, group and SNMPv3 profile editors behind one operations
 * object, so that callers reach them through the console's registry. Each call builds a fresh
 * context from the data module and passes it on with the caller's arguments; the object adds no
 * state of its own. Registering hands the registry a shared pointer to that object.
 */
#include "console/devedit/U_DeviceEditors.h"

#include "console/devedit/UE_Backbone.h"
#include "console/devedit/UE_DevGroup3.h"
#include "console/devedit/UE_Device.h"
#include "console/devedit/UE_SNMPV3UserProfile.h"
#include "console/devedit/UE_TVE_Device.h"
#include "console/devedit/U_DeviceEditorCommon.h"
#include "console/services/U_ConsoleServices.h"

#include <memory>

namespace kro::console {

namespace {

// The editors' group: the device, own-switch, chassis, group and SNMPv3 profile editors.
class TDeviceEditorOperations final : public IDeviceEditorOperations {
public:
    TOperationResult EditGroup(QWidget* Owner, TEditMode Mode, TManageObj* Focused) override {
        return TFE_DevGroupData::Execute(Owner, Mode, Focused, TDeviceEditorContext::FromDataModule());
    }
    TOperationResult EditDevice(QWidget* Owner, TEditMode Mode, TManageObj* Focused) override {
        return TFE_Device::Execute(Owner, Mode, Focused, TDeviceEditorContext::FromDataModule());
    }
    TOperationResult EditOwnSwitch(QWidget* Owner, TKRODevice* Device) override {
        return TFE_TVE_Device::Execute(Owner, Device, TDeviceEditorContext::FromDataModule());
    }
    // The chassis editor takes the focused object before the mode, the other way round from the
    // group and device editors.
    TOperationResult EditBackbone(QWidget* Owner, TEditMode Mode, TManageObj* Focused) override {
        return TFE_Backbone::ShowBackboneEditor(Owner, Focused, Mode, TDeviceEditorContext::FromDataModule());
    }
    // The call needs its namespace: the bare name would find this one-argument member instead of
    // the free function.
    int NewSNMPV3UserProfile(QWidget* ListForm) override {
        return kro::console::NewSNMPV3UserProfile(ListForm, TDeviceEditorContext::FromDataModule());
    }
    bool EditSNMPV3UserProfile(QWidget* ListForm, int Index) override {
        return kro::console::EditSNMPV3UserProfile(ListForm, Index, TDeviceEditorContext::FromDataModule());
    }
};

} // namespace

void RegisterDeviceEditors() {
    // The operation groups must exist before this runs, since the pointer is dereferenced here.
    TOperationsForwarder& groups = *ConsoleServices().OperationGroups;
    groups.SetEditors(std::make_shared<TDeviceEditorOperations>());
}

} // namespace kro::console
