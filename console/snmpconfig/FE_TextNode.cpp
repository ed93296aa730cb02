#include "console/snmpconfig/FE_TextNode.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>

namespace kro::console {

TFE_TextNode::TFE_TextNode(QWidget* Owner, bool ReadOnly, const QString& Text, const QString& Label,
                           const QString& Caption)
    : TValueDialog(Owner), FText(NullAsEmpty(Text)) {
    setWindowTitle(QStringLiteral("  ") + Caption);
    La_NodeName->setText(Label);
    EB_TextMsg = new TNodeMemo(this);
    EB_TextMsg->setObjectName(QStringLiteral("EB_TextMsg"));
    EB_TextMsg->setLineWrapMode(QPlainTextEdit::NoWrap);
    EB_TextMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    EB_TextMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    EB_TextMsg->setPlainText(FText);
    Body->addWidget(EB_TextMsg);
    Btn_Copy = new QPushButton(QStringLiteral("Co&py All"), this);
    Btn_Copy->setObjectName(QStringLiteral("Btn_Copy"));
    Btn_Copy->setAutoDefault(false);
    Body->addWidget(Btn_Copy, 0, Qt::AlignLeft);
    connect(Btn_Copy, &QPushButton::clicked, this, &TFE_TextNode::Btn_CopyClick);
    if (ReadOnly) {
        EB_TextMsg->setReadOnly(true);
        // Light grey (16250871) also while focused.
        QPalette palette = EB_TextMsg->palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Base, QColor(0xF7, 0xF7, 0xF7));
        }
        EB_TextMsg->setPalette(palette);
        BTN_New->setEnabled(true);
        BTN_Cancel->hide();
    } else {
        BTN_New->setEnabled(false);
        connect(EB_TextMsg, &QPlainTextEdit::textChanged, this,
                [this] { BTN_New->setEnabled(EB_TextMsg->toPlainText().trimmed() != FText); });
    }
    resize(600, 450);
}

void TFE_TextNode::Btn_CopyClick() {
    EB_TextMsg->selectAll();
    QApplication::clipboard()->setText(EB_TextMsg->toPlainText());
}

std::optional<QString> TFE_TextNode::Result() const {
    if (result() != QDialog::Accepted) {
        return std::nullopt;
    }
    return EB_TextMsg->toPlainText().trimmed();
}

std::optional<QString> TFE_TextNode::Execute(QWidget* Owner, bool ReadOnly, const QString& Text, const QString& Label,
                                             const QString& Caption) {
    TFE_TextNode dialog(Owner, ReadOnly, Text, Label, Caption);
    dialog.exec();
    return dialog.Result();
}

} // namespace kro::console
