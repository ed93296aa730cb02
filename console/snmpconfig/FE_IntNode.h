#pragma once
// The integer value editor of a configuration item, with an optional check box that stands for the default.

#include "console/snmpconfig/U_ValueDialog.h"

#include <QCheckBox>
#include <QSpinBox>

#include <memory>
#include <optional>

namespace Ui {
class TFE_IntNode;
}

namespace kro::console {

class TFE_IntNode : public TValueDialog {
    Q_OBJECT
public:
    TFE_IntNode(QWidget* Owner, const QString& Caption, const QString& Label, const QString& CheckCaption, int Default,
                int Minimum, int Maximum, int Current, bool CheckShown);

    // The new number, or none (-2) when cancelled or left unchanged.
    static std::optional<int> Execute(QWidget* Owner, const QString& Caption, const QString& Label,
                                      const QString& CheckCaption, int Default, int Minimum, int Maximum, int Current,
                                      bool CheckShown);

    ~TFE_IntNode() override;

    std::unique_ptr<Ui::TFE_IntNode> ui;
    QSpinBox* SE_NewValue;
    QCheckBox* cb_Default;

    std::optional<int> Result() const;

    void SE_NewValueChange();
    void cb_DefaultClick();

private:
    int FDefault;
    int FMaximum;
    int FCurrent;
    int FLastGood; // the last value within the maximum
};

} // namespace kro::console
