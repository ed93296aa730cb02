/*
 * Edits a longer text in a modal dialog whose memo holds at most 255 characters. Execute builds
 * the dialog, runs it and reads Result. While it is open, textChanged drives EB_NewMsgChange,
 * which cuts the text and then decides whether the button may be pressed by comparing with FOld,
 * the text the dialog was opened with.
 */
#include "console/snmpconfig/FE_MemoNode.h"

#include "ui_FE_MemoNode.h"

#include <QKeyEvent>

namespace kro::console {

void TNodeMemo::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_C && Event->modifiers() == Qt::ControlModifier) {
        clear();
        Event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(Event);
}

TFE_MemoNode::TFE_MemoNode(QWidget* Owner, const QString& Caption, const QString& Current, const QString& Label)
    : TValueDialog(Owner), ui(std::make_unique<Ui::TFE_MemoNode>()), FOld(NullAsEmpty(Current)) {
    SetUpForm(*ui);
    EB_NewMsg = ui->EB_NewMsg;
    setWindowTitle(QStringLiteral("  ") + Caption);
    La_NodeName->setText(Label);
    EB_NewMsg->MaxLength = 255;
    // Filled before the signal is connected, so this first text does not run the handler.
    EB_NewMsg->setPlainText(FOld.left(255));
    BTN_New->setEnabled(false);
    connect(EB_NewMsg, &QPlainTextEdit::textChanged, this, &TFE_MemoNode::EB_NewMsgChange);
}

TFE_MemoNode::~TFE_MemoNode() = default;

void TFE_MemoNode::EB_NewMsgChange() {
    const QString text = EB_NewMsg->toPlainText();
    if (text.size() > EB_NewMsg->MaxLength) {
        // Longer than the item holds: cut back, keeping the cursor at the end.
        const QSignalBlocker block(EB_NewMsg);
        // With signals blocked, this call does not enter the handler again. A pasted text of 300
        // characters ends as its first 255.
        EB_NewMsg->setPlainText(text.left(EB_NewMsg->MaxLength));
        EB_NewMsg->moveCursor(QTextCursor::End);
    }
    BTN_New->setEnabled(EB_NewMsg->toPlainText().trimmed() != FOld);
}

std::optional<QString> TFE_MemoNode::Result() const {
    if (result() != QDialog::Accepted) {
        return std::nullopt;
    }
    return EB_NewMsg->toPlainText().trimmed();
}

std::optional<QString> TFE_MemoNode::Execute(QWidget* Owner, const QString& Caption, const QString& Current,
                                             const QString& Label) {
    TFE_MemoNode dialog(Owner, Caption, Current, Label);
    dialog.exec();
    return dialog.Result();
}

} // namespace kro::console
