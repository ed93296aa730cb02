/*
 * Turns the caller's operator text into a list, shows it in the login form and hands back the
 * chosen index and the typed password. The parsed list fills CB_User in the same order, so a row
 * number serves as an index into FOperators. The constructor adapts the form to the edition and
 * preselects the remembered operator. CheckLogin sets the result and accepts, so read ChosenIndex
 * and Password after exec returns.
 */
#include "dialogs/UF_Login.h"

#include "common/CU_AppHome.h"
#include "common/CU_IniFile.h"
#include "common/ui/CU_MsgDlg.h"
#include "dialogs/DlgCommon.h"
#include "ui_UF_Login.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

namespace kro::dialogs {

std::optional<QList<TLoginOperator>> ParseOperatorList(const QString& Text, QString& Error) {
    QList<TLoginOperator> result;
    const QStringList lines = Text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty()) {
            // Skipped lines take no index: with "A//1", an empty line and "B//2", operator B gets
            // index 1.
            continue;
        }
        // Splitting at the last "//" lets an ID contain one: "a//b//2" gives ID "a//b" and level
        // 2. A sep of 0 means an empty ID, and -1 no separator.
        const qsizetype sep = line.lastIndexOf(QLatin1String("//"));
        bool ok = false;
        const int level = sep > 0 ? line.mid(sep + 2).toInt(&ok) : 0;
        if (sep <= 0 || !ok) {
            Error = QStringLiteral("Operator list line %1 is not \"ID//level\": \"%2\"").arg(i + 1).arg(line);
            return std::nullopt;
        }
        result.append({line.left(sep), level});
    }
    return result;
}

QString TFM_Login::OptionsFile(bool Customer) {
    return AppHome::FilePath(Customer ? QStringLiteral("iBWKR.INI") : QStringLiteral("KRO.INI"));
}

TFM_Login::TFM_Login(QWidget* Owner, bool Customer, QList<TLoginOperator> Operators, const QString& ServerAddress)
    : QDialog(Owner), FCustomer(Customer), FOperators(std::move(Operators)) {
    // The customer edition names its form apart; setupUi keeps a name already given.
    if (Customer) {
        setObjectName(QStringLiteral("FM_LoginZandor"));
    }
    Ui::TFM_Login ui;
    ui.setupUi(this);
    La_Ver = ui.La_Ver;
    La_ServerAddr = ui.La_ServerAddr;
    CB_User = ui.CB_User;
    EB_PW = ui.EB_PW;
    BTN_Login = ui.BTN_Login;
    BTN_Cancel = ui.BTN_Cancel;
    if (Customer) {
        setWindowTitle(QStringLiteral("Zandor iBW Kroleth Login..."));
        resize(512, 354);
        BTN_Login->setText(QStringLiteral("Login"));
        BTN_Cancel->setText(QStringLiteral("Cancel"));
    } else {
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    }
    const QString version = ProgramVersion(1);
    La_Ver->setText(version.isEmpty() ? QString() : QStringLiteral("Ver ") + version);
    La_ServerAddr->setText(QStringLiteral("Server Address : ") + ServerAddress);
    CB_User->installEventFilter(this);
    SetupPasswordEdit(EB_PW);

    for (const TLoginOperator& op : FOperators) {
        CB_User->addItem(op.UserID);
    }
    const QString last =
        TIniFile(OptionsFile(FCustomer)).ReadString(QStringLiteral("LastUser"), QStringLiteral("ID"), {});
    // An ID no longer in the list, or written in another case, gives -1, and the first operator is
    // chosen instead.
    const int remembered = CB_User->findText(last, Qt::MatchExactly | Qt::MatchCaseSensitive);
    connect(CB_User, &QComboBox::currentIndexChanged, this, [this](int Index) { CB_UserPropertiesChange(Index); });
    CB_User->setCurrentIndex(remembered >= 0 ? remembered : (FOperators.isEmpty() ? -1 : 0));
    // The first item added to an empty box normally becomes current at once, before the connect
    // above; selecting row 0 again then sends no signal, so the font is set by this direct call.
    CB_UserPropertiesChange(CB_User->currentIndex());
    connect(BTN_Login, &QPushButton::clicked, this, &TFM_Login::CheckLogin);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    EB_PW->setFocus();
}

void TFM_Login::CB_UserPropertiesChange(int Index) {
    QFont font = CB_User->font();
    // Level 1 shows in bold; the range test covers the -1 of an empty list.
    font.setBold(Index >= 0 && Index < FOperators.size() && FOperators[Index].Level == 1);
    CB_User->setFont(font);
}

void TFM_Login::CheckLogin() {
    const int index = CB_User->currentIndex();
    if (index < 0 || index >= FOperators.size()) {
        GF_ShowInfo(QStringLiteral("Login"), QStringLiteral("Select Id."));
        return;
    }
    const QString password = EB_PW->text().trimmed();
    if (password.isEmpty()) {
        // The server refuses an empty password; ask for one rather than send a login that cannot succeed.
        GF_ShowInfo(QStringLiteral("Login"), QStringLiteral("Input password."));
        EB_PW->setFocus();
        return;
    }
    FChosenIndex = index;
    FPassword = password;
    // [LastUser] is written by the console once the server has accepted the login, never for a refused one.
    accept();
}

bool TFM_Login::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == CB_User && Event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        const QString text = key->text();
        // Arrows carry no text, and Tab, Enter and Escape carry control characters, so those keys
        // keep their usual work, as do Ctrl, Alt and Meta shortcuts. Returning true swallows the
        // typed character; it does not reach the next control.
        if (!text.isEmpty() && text.at(0).isPrint() &&
            (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0) {
            focusNextChild();
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}

void TFM_Login::keyPressEvent(QKeyEvent* Event) {
    switch (Event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter steps on from the operator list and logs in from elsewhere; returning without the
        // base class keeps QDialog from also pressing its default button.
        if (CB_User->hasFocus()) {
            focusNextChild();
        } else {
            CheckLogin();
        }
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        focusNextChild();
        return;
    default:
        QDialog::keyPressEvent(Event);
    }
}

// The borderless form moves with the mouse from any point that is not a control.
void TFM_Login::mousePressEvent(QMouseEvent* Event) {
    if (!FCustomer && Event->button() == Qt::LeftButton) {
        // Keeps the distance from the form's corner to the cursor: a press at (130, 90) on a form
        // at (100, 50) stores (30, 40), and dragging to (200, 200) then moves the form to (170,
        // 160).
        FDragOffset = Event->globalPosition().toPoint() - frameGeometry().topLeft();
        Event->accept();
        return;
    }
    QDialog::mousePressEvent(Event);
}

void TFM_Login::mouseMoveEvent(QMouseEvent* Event) {
    if (FDragOffset && (Event->buttons() & Qt::LeftButton)) {
        move(Event->globalPosition().toPoint() - *FDragOffset);
        Event->accept();
        return;
    }
    QDialog::mouseMoveEvent(Event);
}

void TFM_Login::mouseReleaseEvent(QMouseEvent* Event) {
    // An empty offset means no drag is running, so later moves fall through to QDialog.
    FDragOffset.reset();
    QDialog::mouseReleaseEvent(Event);
}

} // namespace kro::dialogs
