#pragma once
// The editor of one permit or deny rule of a permit group. It writes the rule into PermitRule when it closes
// with OK and mirrors it into a row of the group editor's rule grid, from which the group save builds the
// assignments.

#include "console/mds/U_PermitContext.h"
#include "console/mds/U_PermitStore.h"

#include <QDialog>
#include <QStyledItemDelegate>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStandardItemModel;

namespace kro::console {

// Columns of a rule grid (the group editor's); cells hold the stored values, the delegate shows them.
enum TRuleGridColumn : int {
    rgNo, // the rule id, shown as the row number
    rgName,
    rgComment,
    rgType,
    rgProtocol,
    rgSMac,
    rgSMacWild,
    rgSIP,
    rgSPort,
    rgDMac,
    rgDMacWild,
    rgDIP,
    rgDPort,
    rgProtocolNo,
    rgCount
};

// A grid row as a rule (addresses normalised as stored) and a rule into a grid row.
TPermitRule RuleOfGridRow(const QStandardItemModel& Grid, int Row);
void WriteGridRow(QStandardItemModel& Grid, int Row, const TPermitRule& Rule);

// Shows "No" as the row number, the type as "Deny"/"Permit" and ports of -1 as "any".
class TRuleGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override;
};

class TFM_MDSPermitRuleEdit : public QDialog {
    Q_OBJECT
public:
    // Row -1: a new rule, appended to Grid when saved; else the rule of that grid row.
    TFM_MDSPermitRuleEdit(QWidget* Owner, TPermitContext Context, QStandardItemModel& Grid, int Row, int GroupCode);

    // Shows the editor modally; the rule id after OK, -1 after Cancel.
    static int Execute(QWidget* Owner, const TPermitContext& Context, QStandardItemModel& Grid, int Row, int GroupCode);

    // Checks the fields, names the first problem in La_Msg and enables OK when they pass.
    bool Validate();
    // OK: writes the rule and the grid row; false (shown in La_Msg, the dialog stays open) when it failed.
    bool Save();
    int RuleID() const { return FRuleID; }
    // The rule as the fields give it.
    TPermitRule FieldRule() const;

    QLineEdit* EB_RuleName = nullptr;
    QComboBox* cb_ApplyCase = nullptr;
    QRadioButton* Ra_ProtocolTCP = nullptr;
    QRadioButton* Ra_ProtocolUDP = nullptr;
    QRadioButton* Ra_ProtocolICMP = nullptr;
    QRadioButton* Ra_ProtocolOther = nullptr;
    QComboBox* cb_Protocol = nullptr;
    QLineEdit* EB_SIP = nullptr;
    QLineEdit* EB_SMac = nullptr;
    QSpinBox* EB_SPort = nullptr;
    QCheckBox* CB_SMacWild = nullptr;
    QLineEdit* TE_SMacWild = nullptr;
    QLineEdit* EB_DIP = nullptr;
    QLineEdit* EB_DMAC = nullptr;
    QSpinBox* EB_DPort = nullptr;
    QCheckBox* CB_DMacWild = nullptr;
    QLineEdit* TE_DMacWild = nullptr;
    QLabel* La_Msg = nullptr;
    QPushButton* BTN_New = nullptr;
    QPushButton* btn_Cancel = nullptr;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Build();
    void LoadRow();
    void ProtocolClicked();
    int ProtocolNumber() const;

    TPermitContext FContext;
    QStandardItemModel& FGrid;
    int FRow;
    int FGroupCode;
    int FRuleID = -1;
};

} // namespace kro::console
