#pragma once
// The multi-line value editor of a configuration item (banners), at most 255 characters.

#include "console/snmpconfig/U_ValueDialog.h"

#include <QPlainTextEdit>

#include <memory>
#include <optional>

namespace Ui {
class TFE_MemoNode;
}

namespace kro::console {

// A memo in which Ctrl+C clears the text, as in the value dialogs of the configuration page.
class TNodeMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
    int MaxLength = 0; // 0: no limit

protected:
    void keyPressEvent(QKeyEvent* Event) override;
};

class TFE_MemoNode : public TValueDialog {
    Q_OBJECT
public:
    TFE_MemoNode(QWidget* Owner, const QString& Caption, const QString& Current, const QString& Label);

    // The trimmed new text (it may be empty), or none ("NoEdit") when cancelled.
    static std::optional<QString> Execute(QWidget* Owner, const QString& Caption, const QString& Current,
                                          const QString& Label);

    ~TFE_MemoNode() override;

    std::unique_ptr<Ui::TFE_MemoNode> ui;
    TNodeMemo* EB_NewMsg;

    std::optional<QString> Result() const;
    void EB_NewMsgChange();

private:
    QString FOld;
};

} // namespace kro::console
