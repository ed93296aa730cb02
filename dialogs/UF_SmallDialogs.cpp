/*
 * Implements four small forms, each asking the operator for one thing. The constructors take the
 * widgets from the generated layout and wire the buttons to accept() and reject(); the caller
 * fills the boxes, runs the form and reads the boxes or getters afterwards. TFM_InputStrDlg wraps
 * these steps in Execute. TFM_InputMaxCount needs SetCounts before it is shown, since that sets
 * the range and the start value; from then on SetNewCount follows each change of the spin box.
 */
#include "dialogs/UF_SmallDialogs.h"

#include "common/ui/LumaGradient.h"
#include "dialogs/DlgCommon.h"
#include "ui_UF_SmallDialogs_InputMaxCount.h"
#include "ui_UF_SmallDialogs_InputStrDlg.h"
#include "ui_UF_SmallDialogs_RenameDlg.h"
#include "ui_UF_SmallDialogs_SetServerIP.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTranslator>

namespace kro::dialogs {
TFM_SetServerIP::TFM_SetServerIP(QWidget* Owner) : QDialog(Owner) {
    Ui::TFM_SetServerIP ui;
    ui.setupUi(this);
    La_Title = ui.La_Title;
    La_Comment = ui.La_Comment;
    EB_Address = ui.EB_Address;
    BTN_OK = ui.BTN_OK;
    BTN_Cancel = ui.BTN_Cancel;
    ui.LumaGradient1->SetStyle(TLumaGradient::grHorizontal);
    ui.LumaGradient1->SetStartColor(0x0000FF);
    // Applies to typed text and to text set by code: a longer one is cut to 45 characters.
    EB_Address->setMaxLength(kServerAddressMaxLength);
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    EB_Address->setFocus();
}

void TFM_SetServerIP::showEvent(QShowEvent* Event) {
    const QString prefix = IsCustomerEdition() ? QStringLiteral("Zandor IBW Kroleth V") : QStringLiteral("Kroleth V");
    setWindowTitle(prefix + ProgramVersion(2));
    QDialog::showEvent(Event);
}

void TFM_SetServerIP::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TFM_SetServerIP::done(int Result) {
    // Sounds on OK and on cancel alike, since both pass through done().
    QApplication::beep();
    QDialog::done(Result);
}

TFM_RenameDlg::TFM_RenameDlg(QWidget* Owner) : QDialog(Owner) {
    Ui::TFM_RenameDlg ui;
    ui.setupUi(this);
    EB_OldName = ui.EB_OldName;
    EB_NewName = ui.EB_NewName;
    BTN_OK = ui.BTN_OK;
    BTN_Cancel = ui.BTN_Cancel;
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    EB_NewName->setFocus();
}

void TFM_RenameDlg::SetKind(std::int32_t Kind) {
    FKind = Kind;
    switch (Kind) {
    case 1:
        setWindowTitle(QStringLiteral("Input new device name.."));
        break;
    case 2:
        setWindowTitle(QStringLiteral("Input new ip user group name.."));
        break;
    case 3:
        setWindowTitle(QStringLiteral("Input new ip user name.."));
        break;
    // An unknown kind is stored in FKind, but the form keeps the title it had.
    default:
        break;
    }
}

TFM_InputStrDlg::TFM_InputStrDlg(QWidget* Owner) : QDialog(Owner) {
    Ui::TFM_InputStrDlg ui;
    ui.setupUi(this);
    Label1 = ui.Label1;
    EB_InputStr = ui.EB_InputStr;
    BTN_OK = ui.BTN_OK;
    BTN_Cancel = ui.BTN_Cancel;
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    EB_InputStr->setFocus();
}

QString TFM_InputStrDlg::Execute(const QString& Caption, const QString& Prompt, bool* Accepted) {
    setWindowTitle(Caption);
    Label1->setText(Prompt);
    const bool ok = exec() == QDialog::Accepted;
    // The flag tells an OK with an empty box from a cancel; the returned text is empty in both
    // cases.
    if (Accepted != nullptr) {
        *Accepted = ok;
    }
    return ok ? EB_InputStr->text().trimmed() : QString();
}

TFM_InputMaxCount::TFM_InputMaxCount(QWidget* Owner) : QDialog(Owner) {
    Ui::TFM_InputMaxCount ui;
    ui.setupUi(this);
    La_Msg = ui.La_Msg;
    La_Current = ui.La_Current;
    se_MaxCount = ui.se_MaxCount;
    La_New = ui.La_New;
    se_NewCount = ui.se_NewCount;
    CB_Rebooting = ui.CB_Rebooting;
    BTN_OK = ui.BTN_OK;
    BTN_Cancel = ui.BTN_Cancel;

    // The form holds the English texts; the translation file of the user's locale replaces them. The file's
    // context is the form's class, as for any text of its layout.
    QTranslator tr;
    FKorean = QLocale().language() == QLocale::Korean &&
              tr.load(QLocale(), QStringLiteral("KRO01"), QStringLiteral("_"), QStringLiteral(":/kro01/i18n"));
    if (FKorean) {
        const auto translate = [&tr](auto* Widget) {
            // The English text is the key of the lookup. Without a match the result is empty and
            // the widget keeps its English text. tr is not installed in the application, so it can
            // go away with the constructor.
            const QString t = tr.translate("TFM_InputMaxCount", Widget->text().toUtf8().constData());
            if (!t.isEmpty()) {
                Widget->setText(t);
            }
        };
        translate(La_Msg);
        translate(La_Current);
        translate(La_New);
        translate(CB_Rebooting);
        translate(BTN_OK);
        translate(BTN_Cancel);
        resize(387, height());
    }

    connect(se_NewCount, &QSpinBox::valueChanged, this, [this](int Value) { SetNewCount(Value); });
    connect(CB_Rebooting, &QCheckBox::toggled, this, [this](bool On) { FReboot = On; });
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFM_InputMaxCount::SetCounts(std::int32_t Ceiling, std::int32_t Current) {
    FCurrentCount = Current;
    se_MaxCount->setValue(Current);
    const QSignalBlocker quiet(se_NewCount);
    // The range must come before the value, which is clamped to it: ceiling 500 and current 300
    // give 300..500 and 330; current 480 asks for 528 and gets 500. A ceiling below the current
    // count shrinks the range to that count.
    se_NewCount->setRange(Current, std::max(Current, Ceiling));
    se_NewCount->setValue(Current + Current / 10);
    // The blocker above held back valueChanged, so the state is set by hand, with the value left
    // after clamping.
    SetNewCount(se_NewCount->value());
}

void TFM_InputMaxCount::SetNewCount(std::int32_t Count) {
    FChosenCount = Count;
    const bool changed = Count != FCurrentCount;
    BTN_OK->setEnabled(changed);
    CB_Rebooting->setEnabled(changed);
    // The toggled signal copies the tick into FReboot. Each new count that differs from the
    // current one ticks the box again, even if the operator had cleared it.
    CB_Rebooting->setChecked(changed);
}

} // namespace kro::dialogs
