#pragma once
// The password forms: TFM_NewPW asks for a new password twice, TFM_ChangePW for the current one and a new one
// twice. Neither stores anything; the caller gets the new password, trimmed.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kro {
class TLumaGradient;
}

namespace kro::dialogs {

// The check of an OK: the message to show (empty when accepted) and the box that gets the focus (0 current,
// 1 new, 2 confirmation). Current is null for a new password.
struct TPasswordCheck {
    QString Message;
    int Focus = -1;
};
TPasswordCheck CheckNewPassword(const QString* CurrentTyped, const QString* CurrentStored, const QString& Password,
                                const QString& Confirm);

class TFM_NewPW : public QDialog {
    Q_OBJECT
public:
    // OkCancel: the buttons read "&Ok" and "&Cancel" instead of "&Change" and "&Later".
    TFM_NewPW(QWidget* Owner, bool OkCancel);

    QString FCaptionText;
    QLabel* La_Title = nullptr;
    TLumaGradient* LumaGradient1 = nullptr;
    QLineEdit* EB_Password = nullptr;
    QLineEdit* EB_Password2 = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    QString NewPassword() const;
    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};

class TFM_ChangePW : public QDialog {
    Q_OBJECT
public:
    explicit TFM_ChangePW(QWidget* Owner);

    QString FCurrPW;
    QLabel* La_Title = nullptr;
    TLumaGradient* LumaGradient1 = nullptr;
    QLineEdit* EB_CurrPW = nullptr;
    QLineEdit* EB_Password = nullptr;
    QLineEdit* EB_Password2 = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    QString NewPassword() const;
    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};

} // namespace kro::dialogs
