/*
 * Declares forms whose widgets are public: the caller fills the boxes before showing a form and
 * reads them, or the getters, after it closes. The pointers are set in the constructor from the
 * layout and belong to the form, so they end with it.
 */
#pragma once
// The one-question forms: server address, rename, one line of text and the server's maximum device count.

#include <QDialog>
#include <QString>

#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kro::dialogs {

// The longest server address: an IPv6 text.
inline constexpr int kServerAddressMaxLength = 45;

class TFM_SetServerIP : public QDialog {
    Q_OBJECT
public:
    explicit TFM_SetServerIP(QWidget* Owner);
    QLabel* La_Title = nullptr;
    QLabel* La_Comment = nullptr;
    QLineEdit* EB_Address = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Cancel = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void done(int Result) override;
};

class TFM_RenameDlg : public QDialog {
    Q_OBJECT
public:
    explicit TFM_RenameDlg(QWidget* Owner);
    // Picks the title: 1 device, 2 IP user group, 3 IP user. Other numbers are stored without
    // changing it.
    void SetKind(std::int32_t Kind);
    std::int32_t Kind() const { return FKind; }
    QLineEdit* EB_OldName = nullptr;
    QLineEdit* EB_NewName = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Cancel = nullptr;

private:
    std::int32_t FKind = 0;
};

class TFM_InputStrDlg : public QDialog {
    Q_OBJECT
public:
    explicit TFM_InputStrDlg(QWidget* Owner);
    // Shows the form modally; the typed text, trimmed, on OK, else an empty text.
    QString Execute(const QString& Caption, const QString& Prompt, bool* Accepted = nullptr);
    QLabel* Label1 = nullptr;
    QLineEdit* EB_InputStr = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Cancel = nullptr;
};

class TFM_InputMaxCount : public QDialog {
    Q_OBJECT
public:
    explicit TFM_InputMaxCount(QWidget* Owner);
    // Call before showing: sets the range, the proposed count and, through SetNewCount, the state
    // of OK and the reboot box.
    void SetCounts(std::int32_t Ceiling, std::int32_t Current);
    void SetNewCount(std::int32_t Count);
    std::int32_t ChosenCount() const { return FChosenCount; }
    bool Reboot() const { return FReboot; }
    bool Korean() const { return FKorean; }

    QLabel* La_Msg = nullptr;
    QLabel* La_Current = nullptr;
    QSpinBox* se_MaxCount = nullptr;
    QLabel* La_New = nullptr;
    QSpinBox* se_NewCount = nullptr;
    QCheckBox* CB_Rebooting = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Cancel = nullptr;

private:
    std::int32_t FCurrentCount = 0;
    std::int32_t FChosenCount = 0;
    // Follows CB_Rebooting through its toggled signal, so it is false while the count is
    // unchanged.
    bool FReboot = false;
    bool FKorean = false;
};

} // namespace kro::dialogs
