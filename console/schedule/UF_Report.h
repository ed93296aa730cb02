#pragma once
// TFM_Report: the on-screen attack and traffic report of the node focused in the device tree. The operator
// picks the term's dates, the title, the top-10 sections, the detail lists, the sort order and, for an own
// switch, the ports of the traffic trend; "&Preview" fills the in-memory report tables and shows the report that
// the report generator would mail, drawn by the same build, in a print preview.

#include "console/schedule/UF_ReportPreview.h"
#include "console/services/U_ConsoleServices.h"

#include "reporter/U_ReportBuild.h"

#include <QDate>
#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kro::console {

class TDeviceList;
class TDMQueries;
class TDMSessions;
class TKRODevice;
class TKeyThrottleOff;
class TManageObj;

struct TReportWindowContext {
    TDMSessions* Sessions = nullptr;
    TDMQueries* Queries = nullptr;
    TDeviceList* Devices = nullptr;
    QString MDSTitle = QStringLiteral("MDS");
    std::function<QDate()> Today;
    // Shows a dialog modally (the window itself, and the preview holding the report).
    std::function<int(QDialog& Dialog)> Exec;
    std::function<void(const QString& Caption, const QString& Text)> ShowStop;
    // The preview's file choice, print dialog and result box.
    TReportPreviewHooks Preview;

    // The running console's: the parts of eDM() with the common boxes.
    static TReportWindowContext FromDataModule();
    void CompleteDefaults();
};

class TFM_Report : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPortItems = 52;

    // Node is the device list's selection (none: the root).
    TFM_Report(QWidget* Owner, TManageObj* Node, TReportTerm Term, TReportWindowContext Context);
    ~TFM_Report() override;

    // Opens the window for Node (none: the root) modally.
    static TOperationResult Execute(QWidget* Owner, TManageObj* Node, TReportTerm Term, TReportWindowContext Context);

    TReportTerm Term() const { return FTerm; }
    void SetTerm(TReportTerm Term);
    // True when the console's selection list is empty: the root.
    bool IsAll() const;
    bool EnableTrafficRep() const { return FEnableTrafficRep; }
    bool EnableAttackRep() const { return FEnableAttackRep; }

    void CB_QryALLClick();
    void CB_PortALLClick();
    void BTN_OKClick();

    // The devices the report covers: every undeleted own switch for the root, else those whose parent in the
    // current group view is a node of the selection list (and the first node itself). Nothing on a query error.
    std::optional<qint64> AllDevCnt(QString* Error) const;
    // The ports whose items are enabled and checked (numbers from 1).
    std::vector<int> CheckedPorts() const;
    // What the build of the last "&Preview" was given.
    const reporter::TReportInput& LastInput() const { return FInput; }

    QLabel* PN_NodeName = nullptr;
    QDateEdit* DE_Date1 = nullptr;
    QDateEdit* DE_Date2 = nullptr;
    QLabel* LB_DateTo = nullptr;
    QLineEdit* EB_Title = nullptr;
    QCheckBox* cb_Device = nullptr;
    QCheckBox* cb_MDSFilter = nullptr;
    QCheckBox* cb_SourceIP = nullptr;
    QCheckBox* cb_DestIP = nullptr;
    QCheckBox* cb_DestPort = nullptr;
    QCheckBox* CB_Det_Device = nullptr;
    QCheckBox* cb_Det_Mds = nullptr;
    QCheckBox* cb_Det_SIP = nullptr;
    QCheckBox* cb_Det_DIP = nullptr;
    QCheckBox* cb_Det_DPort = nullptr;
    QCheckBox* CB_QryALL = nullptr;
    QButtonGroup* RG_2ndMethod = nullptr;
    QListWidget* CLB_Port = nullptr;
    QCheckBox* CB_PortALL = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Exit = nullptr;

private:
    std::array<QCheckBox*, reporter::kReportKinds> QueryBoxes() const;
    std::array<QCheckBox*, reporter::kReportKinds> DetailBoxes() const;
    // Builds the tables and the report input; false when there is nothing to show, or with Error set when a
    // query failed.
    bool Prepare(QString* Error);
    void ShowPreview();
    QString PortTitle(int Port) const;

    TReportWindowContext FContext;
    std::unique_ptr<TKeyThrottleOff> FThrottle;
    TManageObj* FNode;
    TKRODevice* FDevice = nullptr; // the node when it is a device
    bool FOwnSwitch = false;
    TReportTerm FTerm = TReportTerm::Day;
    bool FEnableTrafficRep = false;
    bool FEnableAttackRep = false;
    reporter::TReportInput FInput;
};

// The Phy cell of a detection: its ssid when it has one; for a wireless model the radio or wired port's name;
// otherwise the port number.
QString ReportPhyText(int ModelCode, int PortNo, const QString& Ssid);

} // namespace kro::console
