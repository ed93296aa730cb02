#pragma once
// TFM_ReportOptions: the options of a scheduled report (title, output, detection breakdowns and details, sort
// order, the ports of the traffic trend) for the node focused in the device tree. It edits a copy of the block,
// which goes back to the caller only on OK.

#include "common/ui/CU_BaseWin.h"

#include "common/ScheduleRecords.h"

#include <QString>

#include <array>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kro::console {

class TDeviceList;
class TManageObj;

class TFM_ReportOptions : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    static constexpr int kPortItems = 50;
    using TExec = std::function<int(QDialog& Dialog)>;

    TFM_ReportOptions(QWidget* Owner, bool IsNew, const TReportOptionData& Block, TManageObj* Focused,
                      const TDeviceList* Devices, const QString& MDSTitle);

    // Shows the dialog through Exec; true when confirmed: Block then holds the options.
    static bool Execute(QWidget* Owner, bool IsNew, TReportOptionData& Block, TManageObj* Focused,
                        const TDeviceList* Devices, const QString& MDSTitle, const TExec& Exec);

    const TReportOptionData& Block() const { return FBlock; }
    void LoadOptions();
    bool StoreOptions();
    void ReCheck();
    void CB_QryALLClick();
    void CB_PortALLClick();
    void BTN_OKClick();

    QLineEdit* EB_Title = nullptr;
    QCheckBox* cb_CSVFormat = nullptr;
    // Detect device, MDS filter, source IP, destination IP, destination port; and their "Detail" boxes.
    std::array<QCheckBox*, 5> QueryBoxes{};
    std::array<QCheckBox*, 5> DetailBoxes{};
    QCheckBox* CB_QryALL = nullptr;
    QButtonGroup* RG_2ndMethod = nullptr;
    QListWidget* CLB_Port = nullptr;
    QCheckBox* CB_PortALL = nullptr;
    QLabel* PN_NodeName = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Exit = nullptr;

private:
    std::int32_t FocusedID() const;
    QString FocusedName() const;

    TReportOptionData FBlock;
    TManageObj* FFocused;
};

} // namespace kro::console
