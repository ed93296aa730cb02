#pragma once
// What the value dialogs of the configuration page share: the item's name, a bevel, OK and Cancel (Escape) with
// their pictures, and the key throttle of the main screen switched off while the dialog exists. Each dialog's
// layout, these controls included, is its own Designer form.

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <functional>

namespace kro::console {

// The text result of a dialog when nothing is to be written.
inline constexpr const char* kNoEdit = "NoEdit";

// A current value "Null" counts as empty.
QString NullAsEmpty(const QString& Value);

class TValueDialog : public QDialog {
    Q_OBJECT
public:
    explicit TValueDialog(QWidget* Owner);
    ~TValueDialog() override;

    // The shared controls of the dialog's form, set by BindFrame.
    QLabel* La_NodeName = nullptr;
    QFrame* Bevel = nullptr;
    QPushButton* BTN_New = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    // The beep of a refused key; tests replace it.
    static std::function<void()>& Beep();

protected:
    // Takes the shared controls of the form once it is set up: OK accepts, Cancel rejects.
    void BindFrame(QLabel* NodeName, QFrame* FormBevel, QPushButton* Ok, QPushButton* Cancel);
    // Sets the dialog's Designer form up on it and takes the shared controls.
    template <class TForm> void SetUpForm(TForm& Form) {
        Form.setupUi(this);
        BindFrame(Form.La_NodeName, Form.Bevel, Form.BTN_New, Form.BTN_Cancel);
    }
    void showEvent(QShowEvent* Event) override;
};

} // namespace kro::console
