// The whois window against a whois server on 127.0.0.1 that answers, stays silent or never stops: what is shown
// and saved, what is remembered in KRO.INI, what reaches the server, and what a failing query leaves alone.

#include "console/mds/UF_Whois.h"

#include "console/core/U_AppOptions.h"
#include "testing/ScriptFixture.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"

#include "common/CU_IniFile.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace kro::console {
namespace {

class UF_WhoisTest : public QObject {
    Q_OBJECT
    QTemporaryDir Dir;
    std::unique_ptr<kro::test::ChildProcess> Server;
    int Port = 0;
    std::unique_ptr<test::TestOptions> Fixture;

    TAppOptions& Options() { return Fixture->Options(); }

    std::unique_ptr<TFM_Whois> MakeWindow() {
        TWhoisHooks hooks;
        hooks.Options = &Options();
        hooks.Port = Port;
        hooks.DataPath = Dir.path();
        return std::make_unique<TFM_Whois>(nullptr, hooks);
    }
    QString AnswerFile() const { return Dir.filePath(QStringLiteral("Whois.Txt")); }
    // The queries the server received, as raw bytes.
    QList<QByteArray> Queries() const {
        QFile f(Dir.filePath(QStringLiteral("queries.txt")));
        QList<QByteArray> out;
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    out << QByteArray::fromHex(line);
                }
            }
        }
        return out;
    }
    QString ReadAnswerFile() const {
        QFile f(AnswerFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(Dir.isValid());
        QString error;
        Server = kro::test::StartScriptFixture(
            kro::test::TestingScript(QStringLiteral("whois_server.py")),
            {QStringLiteral("--dir"), Dir.path(), QStringLiteral("--port-file"), Dir.filePath(QStringLiteral("port"))},
            Dir.filePath(QStringLiteral("port")), Dir.filePath(QStringLiteral("log")), QStringLiteral("whois server"),
            Port, error);
        QVERIFY2(Server, qPrintable(error));
    }
    void cleanupTestCase() { kro::test::StopScriptFixture(Server); }
    void init() {
        QFile::remove(Dir.filePath(QStringLiteral("queries.txt")));
        QFile::remove(AnswerFile());
        Fixture = std::make_unique<test::TestOptions>(
            QByteArray("[ETC]\nWhoIS=whois.example\n[WhoIs]\nwhois.example=whois.example\n"));
    }
    void cleanup() { Fixture.reset(); }

    void TextsAreCleaned() {
        QCOMPARE(WhoisQueryText(QStringLiteral(" =10.0.0.1\r\nDROP\t ")), QStringLiteral("10.0.0.1DROP"));
        // Controls go; a terminal escape sequence goes whole, none of its printable bytes left behind.
        const struct {
            QByteArray Answer;
            QString Shown;
        } answers[] = {
            {"a\r\nb\tc\x07\x1b[31m\n", QStringLiteral("a\nb\tc\n")},
            {"\x1b[1;31mnetname:\x1b[0m KR-NET\n", QStringLiteral("netname: KR-NET\n")},
            {"\x1b]0;whois\x07title\x1b]2;x\x1b\\ok", QStringLiteral("titleok")}, // OSC ended by BEL or ST
            {"\x1b(Bplain\x1b"
             "7\x1b"
             "8",
             QStringLiteral("plain")}, // charset, save and restore cursor
            {"\xc2\x9b"
             "2Jcleared",
             QStringLiteral("cleared")},                      // the one-character CSI
            {"[31m is text", QStringLiteral("[31m is text")}, // no escape: kept as sent
            {"cut \x1b[", QStringLiteral("cut ")},            // an unfinished one goes too
        };
        for (const auto& a : answers) {
            QCOMPARE(WhoisDisplayText(a.Answer), a.Shown);
        }
        QVERIFY(IsWhoisServerName(QStringLiteral("whois.kisa.or.kr")));
        for (const char* bad : {"", "a b", "x=y", "host]\n[Etc", "h\xc3\xa9.kr"}) {
            QVERIFY2(!IsWhoisServerName(QString::fromUtf8(bad)), bad);
        }
    }

    // Starts the window's query and waits for its end, which comes as a completion on this thread.
    static void Ask(TFM_Whois& W) {
        QSignalSpy done(&W, &TFM_Whois::QueryDone);
        W.RunQuery();
        QVERIFY(W.QueryRunning());
        QVERIFY(done.wait(60000));
        QVERIFY(!W.QueryRunning());
    }

    void AnswerIsShownSavedAndTheServerRemembered() {
        auto w = MakeWindow();
        w->show();
        QCOMPARE(w->CB_WhoIsDomain->currentText(), QStringLiteral("whois.example"));
        // 127.0.0.1 is new to the list: remembered only after its answer.
        w->CB_WhoIsDomain->setEditText(QStringLiteral("127.0.0.1"));
        w->SetHost(QStringLiteral("=10.1.2.3"));
        Ask(*w);
        QCOMPARE(Queries(), QList<QByteArray>{QByteArray("10.1.2.3\r\n")});
        const QString shown = w->Answer->toPlainText();
        QVERIFY2(shown.startsWith(QStringLiteral("Domain: 10.1.2.3\nOwner:\tTest Registry\n")), qPrintable(shown));
        QCOMPARE(ReadAnswerFile(), shown);
        QCOMPARE(w->windowTitle(), QStringLiteral("Who is ? - 10.1.2.3"));
        QVERIFY(w->CB_WhoIsDomain->findText(QStringLiteral("127.0.0.1")) >= 0);
        QCOMPARE(Options().WhoIS, QStringLiteral("127.0.0.1"));
        QCOMPARE(Options().IniFile().ReadString(QStringLiteral("WhoIs"), QStringLiteral("127.0.0.1"), QString()),
                 QStringLiteral("127.0.0.1"));
        QCOMPARE(Options().IniFile().ReadString(QStringLiteral("ETC"), QStringLiteral("WhoIS"), QString()),
                 QStringLiteral("127.0.0.1"));
        kro::test::SaveWidgetShot(*w, QStringLiteral("whois"));
    }

    // A server that accepts and never answers: after the read time-out the window says so in place of the previous
    // host's answer; the saved answer and the settings are as they were.
    void SilentServerChangesNothing() {
        QFile previous(AnswerFile());
        QVERIFY(previous.open(QIODevice::WriteOnly) && previous.write("previous answer") > 0);
        previous.close();
        auto w = MakeWindow();
        w->Answer->setPlainText(QStringLiteral("previous answer"));
        w->SetHost(QStringLiteral("silent.test"));
        w->CB_WhoIsDomain->setEditText(QStringLiteral("127.0.0.1"));
        // The window waits for nobody: the silent server's query is still running when the call returns, and
        // a second ask meanwhile starts nothing.
        QSignalSpy done(w.get(), &TFM_Whois::QueryDone);
        w->RunQuery();
        QVERIFY(w->QueryRunning());
        QVERIFY(!w->BTN_WhoIS->isEnabled());
        w->RunQuery();
        QVERIFY(done.wait(60000));
        QCOMPARE(done.count(), 1);
        QVERIFY(w->BTN_WhoIS->isEnabled());
        QCOMPARE(Queries(), QList<QByteArray>{QByteArray("silent.test\r\n")});
        const QString shown = w->Answer->toPlainText();
        QVERIFY2(shown.startsWith(QStringLiteral("No answer for silent.test from 127.0.0.1:")), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("previous answer")), qPrintable(shown));
        QCOMPARE(ReadAnswerFile(), QStringLiteral("previous answer"));
        QCOMPARE(w->CB_WhoIsDomain->findText(QStringLiteral("127.0.0.1")), -1);
        QCOMPARE(Options().WhoIS, QStringLiteral("whois.example"));
        QVERIFY(
            Options().IniFile().ReadString(QStringLiteral("WhoIs"), QStringLiteral("127.0.0.1"), QString()).isEmpty());
    }

    void EndlessAnswerStopsAtTheCap() {
        auto w = MakeWindow();
        w->CB_WhoIsDomain->setEditText(QStringLiteral("127.0.0.1"));
        w->SetHost(QStringLiteral("endless.test"));
        Ask(*w);
        const QString saved = ReadAnswerFile();
        QVERIFY(!saved.isEmpty());
        // The CR of each line is dropped from the capped bytes.
        QVERIFY(saved.size() <= kWhoisAnswerCap);
        QVERIFY(saved.size() > kWhoisAnswerCap * 9 / 10);
    }

    void EnterInTheServerBoxRunsNoQuery() {
        auto w = MakeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->CB_WhoIsDomain->setEditText(QStringLiteral("127.0.0.1"));
        w->SetHost(QStringLiteral("10.4.4.4"));
        w->CB_WhoIsDomain->lineEdit()->setFocus();
        QTest::keyClick(w->CB_WhoIsDomain->lineEdit(), Qt::Key_Return);
        QVERIFY(!w->CB_WhoIsDomain->lineEdit()->hasFocus());
        // Enter in the host box asks; the server has seen exactly that one query.
        QSignalSpy done(w.get(), &TFM_Whois::QueryDone);
        QTest::keyClick(w->EB_Host, Qt::Key_Return);
        QVERIFY(done.wait(60000));
        QCOMPARE(Queries(), QList<QByteArray>{QByteArray("10.4.4.4\r\n")});
    }

    // Line ends typed or pasted into the host never reach the server as a second command.
    void LineEndsInTheHostNeverReachTheServer() {
        auto w = MakeWindow();
        w->CB_WhoIsDomain->setEditText(QStringLiteral("127.0.0.1"));
        w->EB_Host->setText(QStringLiteral("10.5.5.5\r\nhelp"));
        Ask(*w);
        QCOMPARE(Queries(), QList<QByteArray>{QByteArray("10.5.5.5help\r\n")});
    }

    void EmptyHostAndBadServerAskNothing() {
        auto w = MakeWindow();
        w->SetHost(QStringLiteral(" = "));
        w->RunQuery();
        w->SetHost(QStringLiteral("10.6.6.6"));
        w->CB_WhoIsDomain->setEditText(QStringLiteral("127.0.0.1\n[Etc]"));
        w->RunQuery();
        QVERIFY(!w->QueryRunning());
        QVERIFY2(w->Answer->toPlainText().startsWith(QStringLiteral("No answer for 10.6.6.6: not a server name")),
                 qPrintable(w->Answer->toPlainText()));
        // A good query afterwards is the first the server sees.
        w->CB_WhoIsDomain->setEditText(QStringLiteral("127.0.0.1"));
        Ask(*w);
        QCOMPARE(Queries(), QList<QByteArray>{QByteArray("10.6.6.6\r\n")});
    }

    void DefaultServerByLanguage() {
        struct TCase {
            int Language;
            int MapMode;
            const char* Server;
        };
        const TCase cases[] = {{kLangKorean, 0, kWhoisServerKorea},
                               {kLangJapanese, 0, kWhoisServerJapan},
                               {kLangKorean, 2, kWhoisServerJapan}};
        for (const TCase& c : cases) {
            Options().WhoIS.clear();
            Options().Language = c.Language;
            Options().MapMode = static_cast<std::uint8_t>(c.MapMode);
            auto w = MakeWindow();
            QCOMPARE(w->CB_WhoIsDomain->currentText(), QString::fromLatin1(c.Server));
        }
    }

    void KeyThrottleIsOffWhileOpen() {
        {
            auto w = MakeWindow();
            QVERIFY(!Options().KeyThrottle);
        }
        QVERIFY(Options().KeyThrottle);
    }
};

KRO_WIDGET_TEST(UF_WhoisTest)

} // namespace
} // namespace kro::console

#include "UF_Whois_test.moc"
