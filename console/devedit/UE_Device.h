#pragma once
// TFE_Device: registers and edits a device of any kind other than the maker's own switches (a router, another
// make's switch, a firewall), with or without SNMP, and its gathering options.

#include "console/devedit/UE_SetSNMPOid.h"
#include "console/devedit/U_DeviceEditorBase.h"
#include "console/services/U_ConsoleServices.h"

#include <functional>
#include <memory>

namespace Ui {
class FE_Device;
}

namespace kro::console {

class TKRODevice;

class TFE_Device : public TDeviceEditorBase {
    Q_OBJECT
public:
    TFE_Device(QWidget* Owner, TDeviceEditorContext Context);
    ~TFE_Device() override;

    std::unique_ptr<Ui::FE_Device> ui;

    // Edit: Focused is the device; new: it goes below Focused's object (none: below the root).
    void Load(TEditMode Mode, TManageObj* Focused);
    const TGatheringRecord& Gathering() const { return FRecord; }

    void CB_SNMPSupportClick();
    void BTN_SystemMibClick();
    // The checks' last finding; empty when the input may be saved.
    QString CheckInput();
    void BTN_NewClick();
    void BTN_SetOidClick();
    // Writes the row with TotalMemory; the device id, or -1 when it could not be written.
    int SaveData(int TotalMemory);
    // A save waits for the device's total memory.
    bool Saving() const { return FSaving; }

    static TOperationResult Execute(QWidget* Owner, TEditMode Mode, TManageObj* Focused,
                                    const TDeviceEditorContext& Context);

Q_SIGNALS:
    // A save ended (written or not).
    void SaveDone();

private:
    void ApplySaveRule();
    void ShowGatheringFlags();
    void ReadTotalMemory(std::function<void(int)> Done);
    void SetSaving(bool Saving);
    std::optional<int> RegisteredPortCount() const;
    int RegisteredModel() const;

    TGatheringRecord FRecord;
    bool FSaving = false;
};

} // namespace kro::console
