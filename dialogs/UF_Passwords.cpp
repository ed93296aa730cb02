#include "dialogs/UF_Passwords.h"

#include "common/ui/CU_MsgDlg.h"
#include "common/ui/LumaGradient.h"
#include "dialogs/DlgCommon.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kro::dialogs {
namespace {

// A white header with the title over a thin gradient line.
QWidget* MakeHeader(QDialog* Form, int Height, TColor LineColor, QLabel*& Title, TLumaGradient*& Line,
                    const QString& Text) {
    auto* header = new QWidget(Form);
    header->setObjectName(QStringLiteral("Panel2"));
    header->setAutoFillBackground(true);
    QPalette pal = header->palette();
    pal.setColor(QPalette::Window, Qt::white);
    header->setPalette(pal);
    header->setFixedHeight(Height);
    auto* box = new QVBoxLayout(header);
    box->setContentsMargins(12, 4, 0, 0);
    Title = new QLabel(Text, header);
    Title->setObjectName(QStringLiteral("La_Title"));
    QFont bold = Title->font();
    bold.setBold(true);
    Title->setFont(bold);
    box->addWidget(Title);
    Line = new TLumaGradient(header);
    Line->setObjectName(QStringLiteral("LumaGradient1"));
    Line->SetStyle(TLumaGradient::grHorizontal);
    Line->SetStartColor(LineColor);
    Line->SetSteps(200);
    Line->setFixedHeight(3);
    box->addStretch();
    box->setContentsMargins(0, 4, 0, 0);
    box->addWidget(Line);
    return header;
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
                w->nextInFocusChain()->setFocus(Qt::TabFocusReason);
            }
        }
        return true;
    }
    return false;
}

void Refuse(QLineEdit* Focus, const QString& Text) {
    QApplication::beep();
    GF_ShowInfo(QStringLiteral(" Passwrd Change."), Text);
    if (Focus != nullptr) {
        Focus->setFocus();
    }
}

} // namespace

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
    if (Password != Confirm) {
        return {QStringLiteral("Confirmed password is not correct"), 1};
    }
    return {};
}

TFM_NewPW::TFM_NewPW(QWidget* Owner, bool OkCancel) : QDialog(Owner) {
    setObjectName(QStringLiteral("FM_NewPW"));
    resize(322, 128);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 8);
    outer->addWidget(MakeHeader(this, 37, 10052864, La_Title, LumaGradient1, QStringLiteral("Input new password.")));
    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 4, 12, 0);
    EB_Password = NewPasswordEdit(this, QStringLiteral("EB_Password"));
    EB_Password2 = NewPasswordEdit(this, QStringLiteral("EB_Password2"));
    grid->addWidget(new QLabel(QStringLiteral("Password"), this), 0, 0);
    grid->addWidget(EB_Password, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Confirm Password"), this), 1, 0);
    grid->addWidget(EB_Password2, 1, 1);
    BTN_OK = new QPushButton(OkCancel ? QStringLiteral("&Ok") : QStringLiteral("&Change"), this);
    BTN_OK->setObjectName(QStringLiteral("BTN_OK"));
    BTN_Cancel = new QPushButton(OkCancel ? QStringLiteral("&Cancel") : QStringLiteral("&Later"), this);
    BTN_Cancel->setObjectName(QStringLiteral("BTN_Cancel"));
    grid->addWidget(BTN_OK, 0, 2);
    grid->addWidget(BTN_Cancel, 1, 2);
    outer->addLayout(grid);
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    EB_Password->installEventFilter(this);
    EB_Password2->installEventFilter(this);
    EB_Password->setFocus();
}

QString TFM_NewPW::NewPassword() const {
    return EB_Password->text().trimmed();
}

void TFM_NewPW::showEvent(QShowEvent* Event) {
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
    setObjectName(QStringLiteral("FM_ChangePW"));
    resize(322, 155);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 8);
    outer->addWidget(MakeHeader(this, 34, 0x0000FF, La_Title, LumaGradient1, QStringLiteral("Input New Password.")));
    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 4, 12, 0);
    EB_CurrPW = NewPasswordEdit(this, QStringLiteral("EB_CurrPW"));
    EB_Password = NewPasswordEdit(this, QStringLiteral("EB_Password"));
    EB_Password2 = NewPasswordEdit(this, QStringLiteral("EB_Password2"));
    grid->addWidget(new QLabel(QStringLiteral("Current Password"), this), 0, 0);
    grid->addWidget(EB_CurrPW, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("New Password"), this), 1, 0);
    grid->addWidget(EB_Password, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Confirm Password"), this), 2, 0);
    grid->addWidget(EB_Password2, 2, 1);
    BTN_OK = new QPushButton(QStringLiteral("OK"), this);
    BTN_OK->setObjectName(QStringLiteral("BTN_OK"));
    BTN_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    BTN_Cancel->setObjectName(QStringLiteral("BTN_Cancel"));
    grid->addWidget(BTN_OK, 0, 2);
    grid->addWidget(BTN_Cancel, 1, 2);
    outer->addLayout(grid);
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QLineEdit* edit : {EB_CurrPW, EB_Password, EB_Password2}) {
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
            QLineEdit* focus = check.Focus == 0 ? EB_CurrPW : check.Focus == 2 ? EB_Password2 : EB_Password;
            Refuse(focus, check.Message);
            return;
        }
    }
    QDialog::done(Result);
}

} // namespace kro::dialogs
