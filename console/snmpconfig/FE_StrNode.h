#pragma once
// The one-line value editor of a configuration item; the system description and the host name get their own
// checks.

#include "console/snmpconfig/U_ValueDialog.h"

#include <QLineEdit>

#include <memory>
#include <optional>

namespace Ui {
class TFE_StrNode;
}

namespace kro::console {

class TFE_StrNode : public TValueDialog {
    Q_OBJECT
public:
    TFE_StrNode(QWidget* Owner, const QString& Caption, const QString& Current, const QString& Label);

    // The new text, or none ("NoEdit") when cancelled or left unchanged.
    static std::optional<QString> Execute(QWidget* Owner, const QString& Caption, const QString& Current,
                                          const QString& Label);

    ~TFE_StrNode() override;

    std::unique_ptr<Ui::TFE_StrNode> ui;
    QLineEdit* EB_NewValue;
    QLabel* La_Msg;

    // The current value as shown: bytes outside 32 to 126 removed, "Null" as empty.
    const QString& OldValue() const { return FOld; }
    // After OK: the trimmed text when it differs from the old value.
    std::optional<QString> Result() const;

    void EB_NewValueChange();

private:
    QString FOld;
    QString FLabel;
};

} // namespace kro::console
