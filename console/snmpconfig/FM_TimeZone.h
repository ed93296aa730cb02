#pragma once
// The one-of-a-list picker of a configuration item (time zone and other choices).

#include "console/snmpconfig/U_ValueDialog.h"

#include <QComboBox>

#include <memory>
#include <optional>

namespace Ui {
class TFM_TimeZone;
}

namespace kro::console {

class TFM_TimeZone : public TValueDialog {
    Q_OBJECT
public:
    // Choices: a comma list.
    TFM_TimeZone(QWidget* Owner, const QString& Caption, const QString& Label, const QString& Choices,
                 const QString& Current);

    // The chosen text, or none ("NoEdit") when cancelled.
    static std::optional<QString> Execute(QWidget* Owner, const QString& Caption, const QString& Label,
                                          const QString& Choices, const QString& Current);

    ~TFM_TimeZone() override;

    std::unique_ptr<Ui::TFM_TimeZone> ui;
    QComboBox* cb_TimeZone;

    std::optional<QString> Result() const;

private:
    QString FCurrent;
};

} // namespace kro::console
