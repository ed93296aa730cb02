#pragma once
// The test-mail form: shows an operator's alert-mail settings with the password masked and sends one test message
// with them, through the system's mail sender on a worker thread behind a modal progress box.

#include "common/CU_MailSender.h"
#include "common/CU_MailTestSettings.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>

class QPlainTextEdit;
class QPushButton;

namespace kro::dialogs {

// The mail settings and message of a test; nothing when the port is not a number (Error tells why).
// CAFile and AllowPlainLogin come from the [Mail] section of the console's options file.
struct TMailTestPlan {
    TMailSettings Settings;
    TMailMessage Message;
};
std::optional<TMailTestPlan> PlanTestMail(const TMailTestSettings& Settings, const QString& UserText,
                                          const QString& CAFile, bool AllowPlainLogin, QString& Error);
// The error box text of a failed send: a connection failure names the host on a last line "    [ host ]".
QString MailFailureText(const TMailResult& Result, const QString& Host);

class TFM_SendMailTest : public QDialog {
    Q_OBJECT
public:
    explicit TFM_SendMailTest(QWidget* Owner);
    void SetSettings(const QString& Text);

    QPlainTextEdit* Memo1 = nullptr;
    QPlainTextEdit* MM_TestUserMsg = nullptr;
    QPushButton* cxButton1 = nullptr; // Send
    QPushButton* cxButton2 = nullptr; // Close

    void cxButton1Click();

private:
    // Sends on a worker thread while a modal progress box runs; false when the settings were refused.
    bool SendTestMail();
    std::optional<TMailTestSettings> FSettings;
};

} // namespace kro::dialogs
