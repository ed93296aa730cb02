/*
 * Shows a longer text in a modal window, either to read and copy or to edit. The ReadOnly flag
 * picks the mode once, in the constructor, and Execute returns what Result finds after the window
 * closes. FText keeps the opening text, and in edit mode the button is enabled while the trimmed
 * text differs from it.
 */
#include "console/snmpconfig/FE_TextNode.h"

#include "ui_FE_TextNode.h"

#include <QApplication>
#include <QClipboard>

namespace kro::console {

TFE_TextNode::TFE_TextNode(QWidget* Owner, bool ReadOnly, const QString& Text, const QString& Label,
                           const QString& Caption)
    : TValueDialog(Owner), ui(std::make_unique<Ui::TFE_TextNode>()), FText(NullAsEmpty(Text)) {
    SetUpForm(*ui);
    EB_TextMsg = ui->EB_TextMsg;
    Btn_Copy = ui->Btn_Copy;
    setWindowTitle(QStringLiteral("  ") + Caption);
    La_NodeName->setText(Label);
    EB_TextMsg->setPlainText(FText);
    connect(Btn_Copy, &QPushButton::clicked, this, &TFE_TextNode::Btn_CopyClick);
    if (ReadOnly) {
        EB_TextMsg->setReadOnly(true);
        // Light grey (16250871) also while focused.
        QPalette palette = EB_TextMsg->palette();
        // A palette holds its colours per group, so each group is set; otherwise the background
        // would change when the window loses focus.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Base, QColor(0xF7, 0xF7, 0xF7));
        }
        EB_TextMsg->setPalette(palette);
        // There is nothing to change here, so the button is enabled at once and serves to close
        // the window.
        BTN_New->setEnabled(true);
        BTN_Cancel->hide();
    } else {
        BTN_New->setEnabled(false);
        connect(EB_TextMsg, &QPlainTextEdit::textChanged, this,
                [this] { BTN_New->setEnabled(EB_TextMsg->toPlainText().trimmed() != FText); });
    }
}

TFE_TextNode::~TFE_TextNode() = default;

void TFE_TextNode::Btn_CopyClick() {
    EB_TextMsg->selectAll();
    QApplication::clipboard()->setText(EB_TextMsg->toPlainText());
}

std::optional<QString> TFE_TextNode::Result() const {
    if (result() != QDialog::Accepted) {
        return std::nullopt;
    }
    // Unchanged text is returned as well; the caller gets none when the dialog was not accepted.
    return EB_TextMsg->toPlainText().trimmed();
}

std::optional<QString> TFE_TextNode::Execute(QWidget* Owner, bool ReadOnly, const QString& Text, const QString& Label,
                                             const QString& Caption) {
    TFE_TextNode dialog(Owner, ReadOnly, Text, Label, Caption);
    dialog.exec();
    return dialog.Result();
}

} // namespace kro::console
