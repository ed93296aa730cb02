/*
 * Common base of value dialogs, which supplies the button wiring, the button icons and the
 * switching of the key throttle. A derived dialog creates its own widgets and must hand them over
 * through BindFrame before it is shown, because showEvent uses both buttons without a null check.
 * The throttle goes off in the constructor and on again in the destructor.
 */
#include "console/snmpconfig/U_ValueDialog.h"

#include "console/core/U_AppOptions.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMImages.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

namespace kro::console {

// The match is exact and case-sensitive, so "null" is returned unchanged.
QString NullAsEmpty(const QString& Value) {
    return Value == QLatin1String("Null") ? QString() : Value;
}

// Returned by reference so that a caller can replace the sound for all dialogs.
std::function<void()>& TValueDialog::Beep() {
    static std::function<void()> beep = [] { QApplication::beep(); };
    return beep;
}

TValueDialog::TValueDialog(QWidget* Owner) : QDialog(Owner) {
    // The main screen's arrow and page keys go to the dialog unthrottled while it exists.
    if (TAppOptions* options = AppOptions()) {
        options->KeyThrottle = false;
    }
}

void TValueDialog::BindFrame(QLabel* NodeName, QFrame* FormBevel, QPushButton* Ok, QPushButton* Cancel) {
    La_NodeName = NodeName;
    Bevel = FormBevel;
    BTN_New = Ok;
    BTN_Cancel = Cancel;
    // Enter is handled by each dialog: it acts as OK only while OK is enabled.
    BTN_New->setAutoDefault(false);
    BTN_Cancel->setAutoDefault(false);
    connect(BTN_New, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TValueDialog::~TValueDialog() {
    if (TAppOptions* options = AppOptions()) {
        options->KeyThrottle = true;
    }
}

void TValueDialog::showEvent(QShowEvent* Event) {
    // Without the data module or its images the buttons simply keep no icon.
    if (TeDM* dm = eDM(); dm != nullptr && dm->Images() != nullptr) {
        QImage ok;
        QImage cancel;
        if (dm->Images()->GetOkCancelImage(ok, 0)) {
            BTN_New->setIcon(QIcon(QPixmap::fromImage(ok)));
        }
        if (dm->Images()->GetOkCancelImage(cancel, 2)) {
            BTN_Cancel->setIcon(QIcon(QPixmap::fromImage(cancel)));
        }
    }
    QDialog::showEvent(Event);
}

} // namespace kro::console
