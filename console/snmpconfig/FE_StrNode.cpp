/*
 * Edits a single line in a modal dialog, with checks chosen by the item's label. The constructor
 * filters the current value into FOld, which then serves as the base for every "changed" test.
 * EB_NewValueChange enables the button and sets the message on each edit, and Result compares with
 * FOld once more after the dialog closes.
 */
#include "console/snmpconfig/FE_StrNode.h"

#include "ui_FE_StrNode.h"

namespace kro::console {

namespace {
const QString kBlank = QStringLiteral(" Blank is invalid value.");
const QString kAlphabet = QStringLiteral(" Please specify string starting with alphabet.");
} // namespace

TFE_StrNode::TFE_StrNode(QWidget* Owner, const QString& Caption, const QString& Current, const QString& Label)
    : TValueDialog(Owner), ui(std::make_unique<Ui::TFE_StrNode>()), FLabel(Label) {
    SetUpForm(*ui);
    EB_NewValue = ui->EB_NewValue;
    La_Msg = ui->La_Msg;
    setWindowTitle(QStringLiteral("  ") + Caption);
    La_NodeName->setText(Label);
    for (const QChar c : NullAsEmpty(Current)) {
        // Keeps printable ASCII alone: "ab", a tab and "c" become "abc". As FOld is the filtered
        // text, characters dropped here do not count as an edit.
        if (c.unicode() >= 32 && c.unicode() <= 126) {
            FOld += c;
        }
    }
    EB_NewValue->setText(FOld);
    La_Msg->hide();
    BTN_New->setEnabled(false);
    if (Label == QLatin1String("System Description") || Label == QLatin1String("Host Name")) {
        La_Msg->show();
        resize(Label == QLatin1String("System Description") ? 450 : width(), 155);
    }
    connect(EB_NewValue, &QLineEdit::textChanged, this, &TFE_StrNode::EB_NewValueChange);
    connect(EB_NewValue, &QLineEdit::returnPressed, this, [this] {
        // Enter follows the button's state, so a refused text cannot be accepted from the
        // keyboard.
        if (BTN_New->isEnabled()) {
            BTN_New->click();
        }
    });
}

TFE_StrNode::~TFE_StrNode() = default;

void TFE_StrNode::EB_NewValueChange() {
    const QString text = EB_NewValue->text();
    if (FLabel == QLatin1String("System Description")) {
        const QString t = text.trimmed();
        BTN_New->setEnabled(t != FOld && !t.isEmpty());
        La_Msg->setText(t.isEmpty() ? kBlank : QString());
    } else if (FLabel == QLatin1String("Host Name")) {
        // Any space is refused too, and gets the same message as an empty text. The empty case
        // must be tested first, because front() below needs at least one character.
        if (text.isEmpty() || text.contains(QLatin1Char(' '))) {
            La_Msg->setText(kBlank);
        } else if (text.startsWith(QLatin1Char('.')) || text.front().isDigit()) {
            La_Msg->setText(kAlphabet);
        } else {
            La_Msg->setText(QString());
        }
        // The message doubles as the verdict. An unchanged host name passes here, and Result turns
        // it into none.
        BTN_New->setEnabled(La_Msg->text().isEmpty());
    } else {
        BTN_New->setEnabled(text.trimmed() != FOld);
    }
}

std::optional<QString> TFE_StrNode::Result() const {
    if (result() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QString t = EB_NewValue->text().trimmed();
    return t != FOld ? std::optional<QString>(t) : std::nullopt;
}

std::optional<QString> TFE_StrNode::Execute(QWidget* Owner, const QString& Caption, const QString& Current,
                                            const QString& Label) {
    TFE_StrNode dialog(Owner, Caption, Current, Label);
    dialog.exec();
    return dialog.Result();
}

} // namespace kro::console
