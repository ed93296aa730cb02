/*
 * Runs two password forms that share one check and one key filter. Buttons and Enter both end in
 * accept(), which calls done(); the overridden done() passes the typed texts to CheckNewPassword
 * and, on a refusal, shows the message through Refuse and returns without closing. Escape and the
 * cancel button reach done() with another result and skip the check. After an accepted close the
 * caller reads NewPassword(). For TFM_ChangePW the caller must put the current password into
 * FCurrPW before the user confirms.
 */
#include "dialogs/UF_Passwords.h"

#include "common/ui/CU_MsgDlg.h"
#include "common/ui/LumaGradient.h"
#include "dialogs/DlgCommon.h"
#include "ui_UF_Passwords_ChangePW.h"
#include "ui_UF_Passwords_NewPW.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kro::dialogs {
namespace {

// The thin line under the header's title fades from the form's colour.
void SetupHeaderLine(TLumaGradient* Line, TColor Color) {
    Line->SetStyle(TLumaGradient::grHorizontal);
    Line->SetStartColor(Color);
    Line->SetSteps(200);
}

// Enter in a first box moves on; Enter in the confirmation accepts; Escape cancels.
bool PasswordKey(QDialog* Form, QObject* Watched, QEvent* Event, QLineEdit* Confirm) {
    if (Event->type() != QEvent::KeyPress) {
        return false;
    }
    const int key = static_cast<QKeyEvent*>(Event)->key();
    if (key == Qt::Key_Escape) {
        Form->reject();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (Watched == Confirm) {
            Form->accept();
        } else {
            if (auto* w = qobject_cast<QWidget*>(Watched)) {
                // The next widget in the tab order gets the focus. Reporting the key as handled
                // below keeps it from also pressing the dialog's default button.
                w->nextInFocusChain()->setFocus(Qt::TabFocusReason);
            }
        }
        return true;
    }
    return false;
}

void Refuse(QLineEdit* Focus, const QString& Text) {
    QApplication::beep();
    // The message comes first and the focus after it, so the cursor stands in the refused box once
    // the message is closed.
    GF_ShowInfo(QStringLiteral(" Passwrd Change."), Text);
    if (Focus != nullptr) {
        Focus->setFocus();
    }
}

} // namespace

// Tests run from the current password to the comparison and the first failure is returned, so "  "
// with "x" asks for a password rather than reporting a mismatch. Null pointers skip the first
// test.
TPasswordCheck CheckNewPassword(const QString* CurrentTyped, const QString* CurrentStored, const QString& Password,
                                const QString& Confirm) {
    if (CurrentTyped != nullptr && CurrentStored != nullptr && *CurrentTyped != *CurrentStored) {
        return {QStringLiteral("Current password is not correct."), 0};
    }
    if (Password.trimmed().isEmpty()) {
        return {QStringLiteral("Input password"), 1};
    }
    if (Confirm.trimmed().isEmpty()) {
        return {QStringLiteral("Input password"), 2};
    }
    // Both texts are compared untrimmed: "abc" and "abc " do not match, while " abc " typed twice
    // passes and NewPassword() returns "abc".
    if (Password != Confirm) {
        return {QStringLiteral("Confirmed password is not correct"), 1};
    }
    return {};
}

TFM_NewPW::TFM_NewPW(QWidget* Owner, bool OkCancel) : QDialog(Owner) {
    Ui::TFM_NewPW ui;
    ui.setupUi(this);
    La_Title = ui.La_Title;
    LumaGradient1 = ui.LumaGradient1;
    EB_Password = ui.EB_Password;
    EB_Password2 = ui.EB_Password2;
    BTN_OK = ui.BTN_OK;
    BTN_Cancel = ui.BTN_Cancel;
    SetupHeaderLine(LumaGradient1, 10052864);
    if (OkCancel) {
        BTN_OK->setText(QStringLiteral("&Ok"));
        BTN_Cancel->setText(QStringLiteral("&Cancel"));
    }
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QLineEdit* edit : {EB_Password, EB_Password2}) {
        SetupPasswordEdit(edit);
        // The filter sees the keys before the line edit does; PasswordKey handles Enter and Escape
        // and leaves the others to the box.
        edit->installEventFilter(this);
    }
    EB_Password->setFocus();
}

QString TFM_NewPW::NewPassword() const {
    return EB_Password->text().trimmed();
}

void TFM_NewPW::showEvent(QShowEvent* Event) {
    // Set at show time, so a caller can still fill FCaptionText after construction.
    setWindowTitle(FCaptionText.isEmpty() ? EditionPasswordCaption() : FCaptionText);
    QDialog::showEvent(Event);
}

bool TFM_NewPW::eventFilter(QObject* Watched, QEvent* Event) {
    return PasswordKey(this, Watched, Event, EB_Password2) || QDialog::eventFilter(Watched, Event);
}

void TFM_NewPW::done(int Result) {
    if (Result == QDialog::Accepted) {
        const TPasswordCheck check = CheckNewPassword(nullptr, nullptr, EB_Password->text(), EB_Password2->text());
        if (!check.Message.isEmpty()) {
            Refuse(check.Focus == 2 ? EB_Password2 : EB_Password, check.Message);
            return;
        }
    }
    QDialog::done(Result);
}

TFM_ChangePW::TFM_ChangePW(QWidget* Owner) : QDialog(Owner) {
    Ui::TFM_ChangePW ui;
    ui.setupUi(this);
    La_Title = ui.La_Title;
    LumaGradient1 = ui.LumaGradient1;
    EB_CurrPW = ui.EB_CurrPW;
    EB_Password = ui.EB_Password;
    EB_Password2 = ui.EB_Password2;
    BTN_OK = ui.BTN_OK;
    BTN_Cancel = ui.BTN_Cancel;
    SetupHeaderLine(LumaGradient1, 0x0000FF);
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QLineEdit* edit : {EB_CurrPW, EB_Password, EB_Password2}) {
        SetupPasswordEdit(edit);
        edit->installEventFilter(this);
    }
    EB_CurrPW->setFocus();
}

QString TFM_ChangePW::NewPassword() const {
    return EB_Password->text().trimmed();
}

void TFM_ChangePW::showEvent(QShowEvent* Event) {
    setWindowTitle(EditionPasswordCaption());
    QDialog::showEvent(Event);
}

bool TFM_ChangePW::eventFilter(QObject* Watched, QEvent* Event) {
    return PasswordKey(this, Watched, Event, EB_Password2) || QDialog::eventFilter(Watched, Event);
}

void TFM_ChangePW::done(int Result) {
    if (Result == QDialog::Accepted) {
        const QString typed = EB_CurrPW->text();
        const TPasswordCheck check = CheckNewPassword(&typed, &FCurrPW, EB_Password->text(), EB_Password2->text());
        if (!check.Message.isEmpty()) {
            // Focus 0 means the current password box, which this form has; 1 falls through to the
            // last branch, EB_Password.
            QLineEdit* focus = check.Focus == 0 ? EB_CurrPW : check.Focus == 2 ? EB_Password2 : EB_Password;
            Refuse(focus, check.Message);
            return;
        }
    }
    QDialog::done(Result);
}

} // namespace kro::dialogs
