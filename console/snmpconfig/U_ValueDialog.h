#pragma once
// The frame that the value dialogs of the configuration page share: the item's name, a bevel, OK and Cancel
// (Escape) with their pictures, and the key throttle of the main screen switched off while the dialog exists.

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace kro::console {

// The text result of a dialog when nothing is to be written.
inline constexpr const char* kNoEdit = "NoEdit";

// A current value "Null" counts as empty.
QString NullAsEmpty(const QString& Value);

class TValueDialog : public QDialog {
    Q_OBJECT
public:
    // The editing controls go into Body, between the name and the bevel.
    explicit TValueDialog(QWidget* Owner);
    ~TValueDialog() override;

    QLabel* La_NodeName;
    QVBoxLayout* Body;
    QFrame* Bevel;
    QPushButton* BTN_New;
    QPushButton* BTN_Cancel;

    // The beep of a refused key; tests replace it.
    static std::function<void()>& Beep();

protected:
    void showEvent(QShowEvent* Event) override;
};

} // namespace kro::console
