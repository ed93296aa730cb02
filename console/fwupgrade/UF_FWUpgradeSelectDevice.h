#pragma once
// The first step of a new or retried firmware task: one switch model and the devices of that model to upgrade.
// Only the maker's own switches are offered, never the chassis switches.

#include "common/FirmwareRecords.h"
#include "common/ui/CU_BaseWin.h"

#include <QString>

#include <cstdint>
#include <vector>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kro::console {

class TDeviceList;

class TFM_FWUpgradeSelectDevice : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    enum TModelColumn { col_No1 = 0, col_ModelNo, col_Model, col_Count };
    enum TDeviceColumn { col_No = 0, Col_ID, Col_Name, Col_Group, col_Ver, col_State, col_Select };

    // True when the operator pressed Next; Task then holds the model and count, Devices the ticked identifiers
    // in list order.
    static bool Execute(QWidget* Owner, TDeviceList* List, TFirmwareTaskRec& Task, std::vector<std::int32_t>& Devices);

    // A retry (TaskID not 0) keeps its model and starts with its devices ticked.
    TFM_FWUpgradeSelectDevice(QWidget* Owner, TDeviceList* List, const TFirmwareTaskRec& Task,
                              const std::vector<std::int32_t>& Devices);

    // Lists the devices of a model (nothing when it is the chosen one already).
    void ChooseModel(int ModelCode);
    // A click on the tick header or on a row's tick; the space key on the focused row.
    void HeaderClick();
    void ToggleRow(QTreeWidgetItem* Row);
    // The ticked identifiers from top to bottom.
    std::vector<std::int32_t> Ticked() const;
    const TFirmwareTaskRec& Task() const { return FTask; }

    QTreeWidget* TL_ModelList = nullptr;
    QTreeWidget* TL_DeviceList = nullptr;
    QPushButton* BTN_Next = nullptr;
    QPushButton* BTN_Cancel = nullptr;

protected:
    // The space key on the device list ticks the focused row.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FillModels();
    void UpdateCount();

    TDeviceList* FList;
    TFirmwareTaskRec FTask;
    bool FRetry;
};

} // namespace kro::console
