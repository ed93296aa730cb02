#pragma once
// TFE_TVE_Device: the editor of a registered switch of the maker's own kind that is not a chassis: name, address,
// description, managers, IP gathering and the SNMP settings by which the server and the console reach it.

#include "console/devedit/U_DeviceEditorBase.h"
#include "console/services/U_ConsoleServices.h"

#include <memory>

namespace Ui {
class FE_TVE_Device;
}

namespace kro::console {

class TKRODevice;

class TFE_TVE_Device : public TDeviceEditorBase {
    Q_OBJECT
public:
    TFE_TVE_Device(QWidget* Owner, TDeviceEditorContext Context);
    ~TFE_TVE_Device() override;

    std::unique_ptr<Ui::FE_TVE_Device> ui;

    void Load(TKRODevice* Device);
    void BTN_SystemMibClick();
    // The checks' last finding; empty when the input may be saved.
    QString CheckInput();
    void BTN_NewClick();

    static TOperationResult Execute(QWidget* Owner, TKRODevice* Device, const TDeviceEditorContext& Context);

private:
    void SetButtons(bool Enabled);
    void ApplySaveRule();
};

// "%d.%d.%d" of a firmware version record: the number at byte 6, the one at byte 4 and the build at byte 0.
QString FirmwareVersionText(const std::array<std::uint8_t, 8>& Version);

} // namespace kro::console
