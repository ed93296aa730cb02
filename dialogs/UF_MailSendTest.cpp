/*
 * Turns an operator's mail settings into one test message and sends it. SetSettings keeps the
 * parsed settings in FSettings; a click on cxButton1 goes through SendTestMail, which adds the
 * site options from KRO.INI, lets PlanTestMail check and arrange everything, and hands a copy of
 * the plan to a worker thread. PlanTestMail and MailFailureText touch no widget, so they work
 * without the dialog. The GUI thread waits in the progress box, joins the worker and then reports
 * the result.
 */
#include "dialogs/UF_MailSendTest.h"

#include "common/CU_AppHome.h"
#include "common/CU_IniFile.h"
#include "common/ui/CU_MsgDlg.h"
#include "ui_UF_MailSendTest.h"

#include <QDate>
#include <QDir>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>

#include <memory>
#include <thread>

namespace kro::dialogs {

std::optional<TMailTestPlan> PlanTestMail(const TMailTestSettings& Settings, const QString& UserText,
                                          const QString& CAFile, bool AllowPlainLogin, QString& Error) {
    bool ok = false;
    const QString portText = Settings.Value(QStringLiteral("Port")).trimmed();
    const int port = portText.toInt(&ok);
    // Words fail in toInt, 0 and 65536 in the range check; " 465 " passes as 465 because it was
    // trimmed.
    if (!ok || port <= 0 || port > 65535) {
        Error = QStringLiteral("'%1' is not a valid port number").arg(portText);
        return std::nullopt;
    }
    TMailTestPlan plan;
    TMailSettings& s = plan.Settings;
    s.Host = Settings.Value(QStringLiteral("Server")).trimmed();
    s.Port = port;
    s.CAFile = CAFile;
    s.AllowPlainLogin = AllowPlainLogin;
    const QString auth = Settings.Value(QStringLiteral("Authentication")).trimmed().toUpper();
    // The port picks the kind of TLS: "Secure Login" on 587 gives StartTls with LoginMechanism set
    // and time-outs of 10000 ms, on 465 ImplicitTls and 3000 ms. Other texts give Plain.
    if (auth == QLatin1String("SECURE LOGIN")) {
        s.Security = (port == 587 || port == 25) ? TMailSecurity::StartTls : TMailSecurity::ImplicitTls;
        s.LoginMechanism = s.Security == TMailSecurity::StartTls;
    } else {
        s.Security = TMailSecurity::Plain;
    }
    s.Authenticate = auth != QLatin1String("NONE");
    if (s.Authenticate) {
        s.User = Settings.Value(QStringLiteral("Account"));
        s.StoredPassword = Settings.Password();
    }
    const int timeout = s.Security == TMailSecurity::StartTls ? 10000 : 3000;
    s.ConnectTimeoutMs = timeout;
    s.ReadTimeoutMs = timeout;

    TMailMessage& m = plan.Message;
    m.From = Settings.Value(QStringLiteral("FROM"));
    m.To = QStringList{Settings.Value(QStringLiteral("TO"))};
    m.ReplyTo = Settings.Value(QStringLiteral("TO"));
    m.Subject = QStringLiteral(" Alert Test Message : ") + QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd"));
    // A user text of blanks counts as none. The message then carries the masked lines that Memo1
    // shows, not the settings as they were typed.
    m.Body = UserText.trimmed().isEmpty() ? Settings.MaskedLines().join(QStringLiteral("\r\n")) : UserText;
    return plan;
}

QString MailFailureText(const TMailResult& Result, const QString& Host) {
    if (Result.FailedAt == TMailResult::Stage::Connect) {
        return Result.Error.trimmed() + QStringLiteral("\r\n    [ ") + Host + QStringLiteral(" ]");
    }
    return Result.Error.trimmed();
}

TFM_SendMailTest::TFM_SendMailTest(QWidget* Owner) : QDialog(Owner) {
    // ui may go out of scope: setupUi made the widgets children of this dialog, which keeps and
    // deletes them.
    Ui::TFM_SendMailTest ui;
    ui.setupUi(this);
    Memo1 = ui.Memo1;
    MM_TestUserMsg = ui.MM_TestUserMsg;
    cxButton1 = ui.cxButton1;
    cxButton2 = ui.cxButton2;
    connect(cxButton1, &QPushButton::clicked, this, &TFM_SendMailTest::cxButton1Click);
    connect(cxButton2, &QPushButton::clicked, this, &QDialog::reject);
}

void TFM_SendMailTest::SetSettings(const QString& Text) {
    FSettings.emplace(Text);
    Memo1->setPlainText(FSettings->MaskedLines().join(QLatin1Char('\n')));
}

void TFM_SendMailTest::cxButton1Click() {
    // The send runs an event loop inside this call, so a button left enabled could start a second
    // send.
    cxButton1->setEnabled(false);
    const bool sent = SendTestMail();
    cxButton1->setEnabled(true);
    if (sent) {
        accept();
    }
}

bool TFM_SendMailTest::SendTestMail() {
    const TMailTestSettings settings = FSettings.value_or(TMailTestSettings(QString()));
    const TSiteMailOptions site =
        TSiteMailOptions::FromIni(TIniFile(AppHome::FilePath(QStringLiteral("KRO.INI"))), AppHome::Path());
    QString error;
    const auto plan = PlanTestMail(settings, MM_TestUserMsg->toPlainText(), site.CAFile, site.AllowPlainLogin, error);
    if (!plan) {
        GF_ShowError(windowTitle(), error);
        return false;
    }

    // The send blocks for up to its time-outs; the GUI thread keeps painting behind the progress box.
    TMailResult result;
    QProgressDialog progress(QStringLiteral("Sending test mail to %1 ...").arg(plan->Settings.Host), QString(), 0, 0,
                             this);
    progress.setObjectName(QStringLiteral("PD_Sending"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    // A plain thread, joined before the result is read: the join orders the worker's writes before the reads.
    std::thread worker([&result, &progress, p = *plan] {
        result = TMailSender().Send(p.Settings, p.Message);
        // Widgets belong to the GUI thread, so the close is queued there. If the send ends before
        // exec() starts, the event waits for that loop.
        QMetaObject::invokeMethod(&progress, &QProgressDialog::accept, Qt::QueuedConnection);
    });
    progress.exec();
    worker.join();

    if (result.Ok) {
        GF_ShowInfo(windowTitle(), QStringLiteral(" Mail test successful!"));
    } else {
        GF_ShowError(windowTitle(), MailFailureText(result, plan->Settings.Host));
    }
    // A failed send also returns true: its error was shown and cxButton1Click closes the dialog.
    // Refused settings leave it open.
    return true;
}

} // namespace kro::dialogs
