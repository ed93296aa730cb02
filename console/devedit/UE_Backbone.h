#pragma once
// TFE_Backbone: registers and edits a chassis switch of the maker's own kind. A chassis does not register
// itself, so the operator creates it here; its model is recognised over SNMP from the chassis unit table.

#include "console/devedit/U_DeviceEditorBase.h"
#include "console/services/U_ConsoleServices.h"

#include <memory>

namespace Ui {
class FE_Backbone;
}

namespace kro::console {

class TKRODevice;

class TFE_Backbone : public TDeviceEditorBase {
    Q_OBJECT
public:
    TFE_Backbone(QWidget* Owner, TDeviceEditorContext Context);
    ~TFE_Backbone() override;

    std::unique_ptr<Ui::FE_Backbone> ui;

    // Edit: Focused is the chassis; new: it goes below Focused's object (none: below the root).
    void Load(TEditMode Mode, TManageObj* Focused);
    void BTN_SystemMibClick();
    QString CheckInput();
    void BTN_NewClick();
    // The new or edited id; -1 when the row could not be written.
    int SaveData();

    static TOperationResult ShowBackboneEditor(QWidget* Owner, TManageObj* Focused, TEditMode Mode,
                                               const TDeviceEditorContext& Context);

private:
    void ApplySaveRule();
    void RunQuery(std::function<void()> Then);
    void CheckAndSave();
    int ChosenModel() const;
};

} // namespace kro::console
