#pragma once
// The text window of the configuration page: a saved configuration to read (and copy), or a text to edit.

#include "console/snmpconfig/FE_MemoNode.h"

#include <memory>
#include <optional>

namespace Ui {
class TFE_TextNode;
}

namespace kro::console {

class TFE_TextNode : public TValueDialog {
    Q_OBJECT
public:
    TFE_TextNode(QWidget* Owner, bool ReadOnly, const QString& Text, const QString& Label, const QString& Caption);

    // The trimmed text after OK, or none ("NoEdit") when cancelled.
    static std::optional<QString> Execute(QWidget* Owner, bool ReadOnly, const QString& Text, const QString& Label,
                                          const QString& Caption);

    ~TFE_TextNode() override;

    std::unique_ptr<Ui::TFE_TextNode> ui;
    TNodeMemo* EB_TextMsg;
    QPushButton* Btn_Copy;

    std::optional<QString> Result() const;
    void Btn_CopyClick();

private:
    QString FText;
};

} // namespace kro::console
