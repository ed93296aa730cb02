#pragma once
// TFE_DevGroupData: the editor of a management group of the device tree (a Device row of type 0): name,
// description, managers and the default SNMP settings that new objects below it take over. Editing the root
// group also gives the server its defaults. The object takes the new values only once its row is written.

#include "common/ui/CU_BaseWin.h"

#include "console/devedit/U_DeviceEditorCommon.h"
#include "console/services/U_ConsoleServices.h"

#include <QString>

#include <memory>

namespace Ui {
class FE_DevGroupData;
}

namespace kro::console {

class TManageObj;

class TFE_DevGroupData : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    TFE_DevGroupData(QWidget* Owner, TDeviceEditorContext Context);
    ~TFE_DevGroupData() override;

    std::unique_ptr<Ui::FE_DevGroupData> ui;

    // Edit: Focused is the group; new: the group goes below Focused's object (none: below the root).
    void Load(TEditMode Mode, TManageObj* Focused);
    TEditMode Mode() const { return FMode; }
    // The new group's id after a successful save.
    int GroupID() const { return FGroupID; }

    void cb_SNMPVersionChange();
    void BTN_UserProfileClick();
    // The checks' last finding; empty when the input may be saved.
    QString CheckInput();
    void BTN_NewClick();

    static TOperationResult Execute(QWidget* Owner, TEditMode Mode, TManageObj* Focused,
                                    const TDeviceEditorContext& Context);

private:
    struct TValues;
    TValues Collect() const;
    bool WriteRow(const TValues& Values, int ID, bool Insert, QString& Error);
    void ApplyToGroup(const TValues& Values);
    void SendRootDefaults(const TValues& Values);

    TDeviceEditorContext FContext;
    TKeyThrottleOff FThrottle;
    TEditMode FMode = TEditMode::New;
    TManageObj* FGroup = nullptr;  // edit
    TManageObj* FParent = nullptr; // new: the group above
    int FGroupID = 0;
};

} // namespace kro::console
