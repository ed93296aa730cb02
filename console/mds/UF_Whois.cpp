/*
 * Shows a dialog that asks a whois server about one host and displays the answer as plain text.
 * RunQuery cleans and checks the input, then starts an exchange whose callback, QueryEnded,
 * restores the controls, shows the reply or the error, and saves a good answer to disk. A server
 * that has answered is remembered in the options, from which FillServers builds the list the next
 * time. While the window is open it holds the options' KeyThrottle off, so the options must
 * outlive it.
 */
#include "console/mds/UF_Whois.h"

#include "console/mds/U_WhoisExchange.h"

#include "console/core/U_AppOptions.h"

#include "common/CU_IniFile.h"
#include "common/U_ExceptionLog.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>

namespace kro::console {

namespace {

const QString kSection = QStringLiteral("WhoIs");
const QString kCaption = QStringLiteral("Who is ?");

// Tab and line breaks count as control characters here, so a caller that wants to keep them has to
// exempt them itself.
bool IsControl(QChar C) {
    return C.unicode() < 0x20 || C.unicode() == 0x7F || C.category() == QChar::Other_Control;
}

void LogQuery(const QString& Text) {
    WriteExceptionLog(LogDebug, QStringLiteral("FM_Whois.RunQuery"), Text);
}

} // namespace

// Dropping control characters, CR and LF included, keeps the result on one line: "a=b\r\n" becomes
// "ab". Input made only of such characters gives an empty string, which RunQuery takes as nothing
// to ask.
QString WhoisQueryText(const QString& Host) {
    QString out;
    for (const QChar c : Host) {
        if (c != QLatin1Char('=') && !IsControl(c)) {
            out.append(c);
        }
    }
    return out.trimmed();
}

QString WhoisDisplayText(const QByteArray& Answer) {
    // Terminal escape sequences some servers colour their answers with (ECMA-48: CSI, OSC up to its end, those with
    // intermediate bytes, and the two-character ones): dropped whole, so none of their printable bytes is left.
    static const QRegularExpression kEscapes(
        QStringLiteral("(?:\\x1B\\[|\\x{9B})[0-?]*[ -/]*[@-~]|\\x1B\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)?|\\x1B[ "
                       "-/]+[0-~]|\\x1B[0-~]"));
    // Sequences must go before the control filter below: from "\x1B[31mred" that filter alone
    // would drop only the escape character and leave "[31mred".
    const QString text = QString::fromUtf8(Answer).remove(kEscapes);
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // CR is not exempted, so CRLF line ends become plain LF.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t') || !IsControl(c)) {
            out.append(c);
        }
    }
    return out;
}

// Checks length and characters only, not whether the name resolves. The ASCII test is needed
// because isLetterOrNumber also accepts letters of other scripts. With "=", brackets and spaces
// excluded, an accepted name can serve as an ini key in RememberServer.
bool IsWhoisServerName(const QString& Server) {
    if (Server.isEmpty() || Server.size() > 253) {
        return false;
    }
    return std::all_of(Server.begin(), Server.end(), [](QChar c) {
        return (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('-') || c == QLatin1Char('.');
    });
}

TFM_Whois::TFM_Whois(QWidget* Owner, TWhoisHooks Hooks) : QDialog(Owner), FHooks(std::move(Hooks)) {
    setObjectName(QStringLiteral("FM_Whois"));
    setWindowTitle(kCaption);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Host"), this));
    EB_Host = new QLineEdit(this);
    EB_Host->setObjectName(QStringLiteral("EB_Host"));
    top->addWidget(EB_Host, 1);
    top->addWidget(new QLabel(QStringLiteral("Search Site"), this));
    CB_WhoIsDomain = new QComboBox(this);
    CB_WhoIsDomain->setObjectName(QStringLiteral("CB_WhoIsDomain"));
    // Must come before the event filter is installed below, as lineEdit() is null for a combo box
    // that is not editable.
    CB_WhoIsDomain->setEditable(true);
    // Typed text does not enter the list on Enter; RememberServer adds a name once that server has
    // answered.
    CB_WhoIsDomain->setInsertPolicy(QComboBox::NoInsert);
    CB_WhoIsDomain->setMinimumWidth(180);
    top->addWidget(CB_WhoIsDomain);
    BTN_WhoIS = new QPushButton(QStringLiteral("Who is?"), this);
    BTN_WhoIS->setObjectName(QStringLiteral("BTN_WhoIS"));
    BTN_WhoIS->setAutoDefault(false);
    top->addWidget(BTN_WhoIS);
    layout->addLayout(top);
    // Outside text: shown as plain text, never rendered.
    Answer = new QPlainTextEdit(this);
    Answer->setObjectName(QStringLiteral("Answer"));
    Answer->setReadOnly(true);
    layout->addWidget(Answer, 1);
    resize(640, 480);
    connect(BTN_WhoIS, &QPushButton::clicked, this, &TFM_Whois::RunQuery);
    // The edits take Enter before the dialog sees it.
    EB_Host->installEventFilter(this);
    CB_WhoIsDomain->lineEdit()->installEventFilter(this);
    FillServers();
    if (FHooks.Options != nullptr) {
        // The main screen drops fast repeated navigation keys; not while this window is open.
        FHooks.Options->KeyThrottle = false;
    }
}

// Also covers a window destroyed without a close event. The throttle is set on outright, not put
// back to an earlier value.
TFM_Whois::~TFM_Whois() {
    if (FHooks.Options != nullptr) {
        FHooks.Options->KeyThrottle = true;
    }
}

// Blocks until the window is closed. The query is started before exec(), whose event loop then
// serves it; an empty host just opens the window.
void TFM_Whois::Execute(QWidget* Owner, const QString& Host, TWhoisHooks Hooks) {
    TFM_Whois form(Owner, std::move(Hooks));
    form.SetHost(Host);
    form.RunQuery();
    form.exec();
}

void TFM_Whois::FillServers() {
    CB_WhoIsDomain->clear();
    QString current;
    bool japanese = false;
    if (FHooks.Options != nullptr) {
        // The section's keys, not their values, are the server names.
        for (const QString& key : FHooks.Options->IniFile().ReadSection(kSection)) {
            if (IsWhoisServerName(key)) {
                CB_WhoIsDomain->addItem(key);
            }
        }
        current = FHooks.Options->WhoIS;
        japanese = FHooks.Options->Language == kLangJapanese || FHooks.Options->MapMode == 2;
    }
    if (current.isEmpty()) {
        current = QString::fromLatin1(japanese ? kWhoisServerJapan : kWhoisServerKorea);
    }
    // Set last, since adding the first item to an empty combo box also changes its text. The
    // current server need not be in the list.
    CB_WhoIsDomain->setEditText(current);
}

void TFM_Whois::SetHost(const QString& Host) {
    QString host = Host;
    EB_Host->setText(host.remove(QLatin1Char('=')));
}

// The DataPath hook wins over the options' path; with neither, the file lands in the current
// directory. The name is fixed, so one answer is kept at a time.
QString TFM_Whois::AnswerFile() const {
    QString folder = FHooks.DataPath;
    if (folder.isEmpty() && FHooks.Options != nullptr) {
        folder = FHooks.Options->GetDataPath();
    }
    return QDir(folder).filePath(QStringLiteral("Whois.Txt"));
}

// Does nothing while a query runs or when the cleaned host is empty. Those returns, and the one
// for a refused server name, do not emit QueryDone.
void TFM_Whois::RunQuery() {
    if (QueryRunning()) {
        return;
    }
    const QString host = WhoisQueryText(EB_Host->text());
    if (host.isEmpty()) {
        return;
    }
    setWindowTitle(kCaption + QStringLiteral(" - ") + host);
    // Kept apart from the edit, whose text may change before the answer comes.
    FAskedHost = host;
    const QString server = CB_WhoIsDomain->currentText().trimmed();
    if (!IsWhoisServerName(server)) {
        // The refused name is cleaned too, as it goes into the log and the answer box.
        const QString why = QStringLiteral("not a server name: %1").arg(WhoisQueryText(server));
        LogQuery(why);
        // Both values go into one arg() call, so a host containing "%2" is not taken for a
        // placeholder.
        Answer->setPlainText(QStringLiteral("No answer for %1: %2").arg(host, why));
        return;
    }
    BTN_WhoIS->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // FExchange is assigned before Start(), because QueryEnded uses it. The server is captured by
    // value, so the name remembered later is the one asked, even if the box was edited meanwhile.
    FExchange = new TWhoisExchange(
        server, FHooks.Port, host,
        [this, server](const std::optional<QByteArray>& Reply, const QString& Error) {
            QueryEnded(server, Reply, Error);
        },
        this);
    FExchange->Start();
}

void TFM_Whois::QueryEnded(const QString& Server, const std::optional<QByteArray>& Reply, const QString& Error) {
    // The exchange ends inside one of its socket's signals: it goes once that signal is over.
    FExchange->deleteLater();
    FExchange = nullptr;
    BTN_WhoIS->setEnabled(true);
    unsetCursor();
    if (!Reply) {
        LogQuery(Error);
        // The caption already names the new host: an old answer under it would be taken for this host's.
        Answer->setPlainText(QStringLiteral("No answer for %1 from %2:\n%3").arg(FAskedHost, Server, Error));
        Q_EMIT QueryDone();
        return;
    }
    // The saved answer is replaced only by a good one.
    const QString file = AnswerFile();
    const QString text = WhoisDisplayText(*Reply);
    // QSaveFile writes to a temporary file and replaces the old one in commit(), so a failed write
    // leaves the previous answer intact. Failure is only logged; the answer is still shown.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit()) {
        LogQuery(QStringLiteral("cannot write %1: %2").arg(file, out.errorString()));
    }
    Answer->setPlainText(text);
    RememberServer(Server);
    // Emitted last, when the controls, the text and the server list are already up to date.
    Q_EMIT QueryDone();
}

void TFM_Whois::RememberServer(const QString& Server) {
    if (!IsWhoisServerName(Server)) {
        return;
    }
    // MatchFixedString ignores case, so "KR" is not added beside "kr".
    if (CB_WhoIsDomain->findText(Server, Qt::MatchFixedString) < 0) {
        CB_WhoIsDomain->addItem(Server);
        if (FHooks.Options != nullptr) {
            // The name is written as key and value; FillServers reads back the key.
            FHooks.Options->IniFile().WriteString(kSection, Server, Server);
        }
    }
    if (FHooks.Options != nullptr) {
        // Done for a server already listed as well, so the last one that answered is preselected
        // next time.
        FHooks.Options->SetWhoIS(Server);
    }
}

// Repeats the constructor's step because closeEvent turns the throttle on again, and a closed
// window can be shown once more.
void TFM_Whois::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (FHooks.Options != nullptr) {
        FHooks.Options->KeyThrottle = false;
    }
}

void TFM_Whois::closeEvent(QCloseEvent* Event) {
    if (FHooks.Options != nullptr) {
        FHooks.Options->KeyThrottle = true;
    }
    QDialog::closeEvent(Event);
}

namespace {
// Return is the main key and Enter the one on the keypad. Other event types are refused before the
// cast to QKeyEvent.
bool IsEnter(const QEvent* Event) {
    if (Event->type() != QEvent::KeyPress) {
        return false;
    }
    const int key = static_cast<const QKeyEvent*>(Event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}
} // namespace

bool TFM_Whois::eventFilter(QObject* Watched, QEvent* Event) {
    if (IsEnter(Event)) {
        // Enter in the server box only moves on, so a half-typed server name is never asked.
        if (Watched == CB_WhoIsDomain->lineEdit()) {
            focusNextChild();
        } else {
            RunQuery();
        }
        // Consumes the key; passed on, it could reach keyPressEvent and start a query from the
        // server box as well.
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

// Takes Enter when it reaches the dialog itself, in place of QDialog's default button handling.
// Other keys, such as Escape, keep their usual effect.
void TFM_Whois::keyPressEvent(QKeyEvent* Event) {
    if (IsEnter(Event)) {
        RunQuery();
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

} // namespace kro::console
