#include "console/snmpconfig/U_ValueDialog.h"

#include "console/core/U_AppOptions.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMImages.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>

namespace kro::console {

QString NullAsEmpty(const QString& Value) {
    return Value == QLatin1String("Null") ? QString() : Value;
}

std::function<void()>& TValueDialog::Beep() {
    static std::function<void()> beep = [] { QApplication::beep(); };
    return beep;
}

TValueDialog::TValueDialog(QWidget* Owner) : QDialog(Owner) {
    // The main screen's arrow and page keys go to the dialog unthrottled while it exists.
    if (TAppOptions* options = AppOptions()) {
        options->KeyThrottle = false;
    }
    auto* layout = new QVBoxLayout(this);
    La_NodeName = new QLabel(this);
    La_NodeName->setObjectName(QStringLiteral("La_NodeName"));
    layout->addWidget(La_NodeName);
    Body = new QVBoxLayout;
    layout->addLayout(Body);
    Bevel = new QFrame(this);
    Bevel->setFrameShape(QFrame::HLine);
    Bevel->setFrameShadow(QFrame::Sunken);
    layout->addWidget(Bevel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BTN_New = new QPushButton(QStringLiteral("&Ok"), this);
    BTN_New->setObjectName(QStringLiteral("BTN_New"));
    BTN_Cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    BTN_Cancel->setObjectName(QStringLiteral("BTN_Cancel"));
    // Enter is handled by each dialog: it acts as OK only while OK is enabled.
    BTN_New->setAutoDefault(false);
    BTN_Cancel->setAutoDefault(false);
    buttons->addWidget(BTN_New);
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);
    connect(BTN_New, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TValueDialog::~TValueDialog() {
    if (TAppOptions* options = AppOptions()) {
        options->KeyThrottle = true;
    }
}

void TValueDialog::showEvent(QShowEvent* Event) {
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
