#pragma once
// The date and time picker of the switch's clock: it follows the PC clock each second while "Sync" is ticked.

#include "console/snmpconfig/U_ValueDialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QTimeEdit>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class TFM_TimeSync;
}

namespace kro::console {

class TFM_TimeSync : public TValueDialog {
    Q_OBJECT
public:
    using TClock = std::function<QDateTime()>;

    // Clock: local wall time; the system clock when not given.
    explicit TFM_TimeSync(QWidget* Owner, TClock Clock = {});

    // "HH:NN:SS d m yyyy" of the chosen moment, or none ("NoEdit") when cancelled.
    static std::optional<QString> Execute(QWidget* Owner, TClock Clock = {});

    ~TFM_TimeSync() override;

    std::unique_ptr<Ui::TFM_TimeSync> ui;
    QDateEdit* DE_Date;
    QTimeEdit* TE_Time;
    QCheckBox* cb_Sync;
    QTimer Timer1;

    std::optional<QString> Result() const;
    // The second's step: while "Sync" is ticked, the boxes take the clock's date and time.
    void Timer1Timer();

private:
    QDateTime Now() const;
    TClock FClock;
};

} // namespace kro::console
