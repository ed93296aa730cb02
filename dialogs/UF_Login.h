#pragma once
// The login form: the operator picks his ID and types his password; the server checks it. The standard edition
// shows a borderless form dragged by any point but its buttons; the customer edition a titled one. The last
// operator who logged in is remembered in the options file of the edition.

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kro::dialogs {

struct TLoginOperator {
    QString UserID;
    int Level = 0;
};

// Reads "ID//level" lines (separated by '\n'; empty lines are skipped). A line without "//", with an empty ID or
// with a level that is not a number gives nothing and the reason in Error.
std::optional<QList<TLoginOperator>> ParseOperatorList(const QString& Text, QString& Error);

class TFM_Login : public QDialog {
    Q_OBJECT
public:
    TFM_Login(QWidget* Owner, bool Customer, QList<TLoginOperator> Operators, const QString& ServerAddress);

    // The options file of the edition ("KRO.INI" or "iBWKR.INI" in the home folder).
    static QString OptionsFile(bool Customer);

    int ChosenIndex() const { return FChosenIndex; }
    QString Password() const { return FPassword; }

    QLabel* La_Ver = nullptr;
    QLabel* La_ServerAddr = nullptr;
    QComboBox* CB_User = nullptr;
    QLineEdit* EB_PW = nullptr;
    QPushButton* BTN_Login = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    void CheckLogin();

protected:
    // A character typed in CB_User moves the focus on (the list is chosen from, never searched by typing).
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    void CB_UserPropertiesChange(int Index);

    bool FCustomer = false;
    QList<TLoginOperator> FOperators;
    int FChosenIndex = -1;
    QString FPassword;
    std::optional<QPoint> FDragOffset;
};

} // namespace kro::dialogs
