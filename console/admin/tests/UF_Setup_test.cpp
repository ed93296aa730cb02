// The setup dialog: what an operator who is not an administrator, or a console away from the server's host,
// may change; the requests a save queues on the server link; the FTP block's limits and its password; the
// reply of 1611 and the alert sound.

#include "console/admin/UF_Setup.h"
#include "console/core/U_KRO_OBJ.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ManageRequests.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_MsgSpooler.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"

#include "common/U_FolderRequest.h"
#include "common/U_MgmtCommands.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <map>
#include <memory>

#include "ui_UF_Setup.h"

namespace kro::console {
namespace {

constexpr std::int64_t kNow = 3'976'000'000; // seconds since 1899-12-30, a day in 2025

// The alert manager's sound settings as the dialog sees them.
class SoundSettings : public IAlertSoundSettings {
public:
    bool On = true;
    std::map<int, QString> Files;
    std::map<int, bool> Enabled;
    int Reloads = 0;
    bool SoundOn() const override { return On; }
    void SetSoundOn(bool Value) override { On = Value; }
    QString SoundFile(int Level) const override { return Files.count(Level) ? Files.at(Level) : QString(); }
    void SetSoundFile(int Level, const QString& File) override { Files[Level] = File; }
    bool LevelEnabled(int Level) const override { return Enabled.count(Level) && Enabled.at(Level); }
    void SetLevelEnabled(int Level, bool Value) override { Enabled[Level] = Value; }
    void ReloadLevelSound() override { ++Reloads; }
};

QString Describe(const TSpoolMsg& M) {
    return QStringLiteral("%1 %2/%3/%4 %5").arg(M.Code).arg(M.Value8).arg(M.Value12).arg(M.Value16).arg(M.Text);
}

class UF_SetupTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestOptions> Fixture;
    std::unique_ptr<TServerState> State;
    std::unique_ptr<TManageSocket> Link;
    SoundSettings Sounds;
    TUserObj Admin;
    TUserObj User;
    QStringList Boxes;
    int SiteSaves = 0;

    TAppOptions& Options() { return Fixture->Options(); }

    void Make(const QByteArray& Host) {
        Link.reset();
        State = std::make_unique<TServerState>();
        Fixture = std::make_unique<test::TestOptions>("[Init]\nHost=" + Host + "\n[Port]\nMgmtPort=7215\n");
        Options().AlertMailInterval = 600;
        Options().SiteName = QStringLiteral("Plant");
        Options().DataDay = 90;
        Options().BackupPath = QStringLiteral("/srv/kro/backup");
        Options().ReportPath = QStringLiteral("/srv/kro/report/");
        Options().FWU = true;
        Link = std::make_unique<TManageSocket>(Options(), *State, nullptr, nullptr);
    }

    TSetupContext Context(const TUserObj* Operator) {
        TSetupContext c;
        c.Options = &Options();
        c.State = State.get();
        c.Link = Link.get();
        c.Operator = Operator;
        c.Sounds = &Sounds;
        c.Hooks.ShowStop = [this](const QString& Caption, const QString& Text) { Boxes << Caption + "|" + Text; };
        c.Hooks.ShowError = [this](const QString& Text) { Boxes << "error|" + Text; };
        c.Hooks.ShowInfo = [this](const QString& Caption, const QString& Text) { Boxes << Caption + "|" + Text; };
        c.Hooks.NowSeconds = [] { return kNow; };
        c.Hooks.SaveSiteInfo = [this](QString*) {
            ++SiteSaves;
            return true;
        };
        return c;
    }

    // The queued requests but the 1611 of the dialog's creation.
    QStringList Sent() {
        QStringList out;
        for (const TSpoolMsg& m : Link->Spool().TakeAll()) {
            if (m.Code != cmdGetIPTListDownloadURL) {
                out << Describe(m);
            }
        }
        return out;
    }

private Q_SLOTS:
    void init() {
        Admin.Level = kAdminLevel;
        Admin.UserID = QStringLiteral("admin");
        User.Level = 0;
        User.UserID = QStringLiteral("viewer");
        Sounds = SoundSettings();
        Boxes.clear();
        SiteSaves = 0;
        Make("127.0.0.1");
    }
    void cleanup() {
        Link.reset();
        State.reset();
        Fixture.reset();
    }

    // An operator who is not an administrator (or no operator) finds every control that changes the server
    // disabled, and a save queues nothing for the server and writes no site row, whatever the boxes hold.
    void Level0ChangesNothingOnTheServer() {
        for (const TUserObj* op : {static_cast<const TUserObj*>(&User), static_cast<const TUserObj*>(nullptr)}) {
            TFM_Setup form(Context(op));
            form.PrepareShow(true, -1);
            const QList<QWidget*> server = {
                form.ui->EB_CompanyName, form.ui->EB_PWChangeTerm,  form.ui->EB_AlertMailSnadInterval,
                form.ui->GB_IPMServer,   form.ui->CB_RestartEnable, form.ui->te_Time,
                form.ui->BTN_DataManage, form.ui->SE_DeleteData,    form.ui->SE_Over,
                form.ui->CB_Folder_Size, form.ui->TE_Backup,        form.ui->BTN_Backup,
                form.ui->TE_Data,        form.ui->TE_LOG,           form.ui->TE_CFG,
                form.ui->TE_Report,      form.ui->EB_FTRServerIP,   form.ui->EB_FTPUserID,
                form.ui->EB_FTPUserPW,   form.ui->EB_UpdateTime1,   form.ui->EB_UpdateTime2};
            for (QWidget* w : server) {
                QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
            }
            // The console's own settings stay open to him.
            QVERIFY(form.ui->EB_Whois->isEnabled());
            QVERIFY(form.ui->cb_UseTelnet->isEnabled());
            QVERIFY(form.ui->TS_Sound->isEnabled());
            QVERIFY(!MayChange(form));
            form.ui->EB_CompanyName->setText(QStringLiteral("Hijacked"));
            form.ui->EB_AlertMailSnadInterval->setValue(3);
            form.ui->CB_RestartEnable->setChecked(true);
            form.ui->TE_Backup->setText(QStringLiteral("/tmp/elsewhere"));
            form.ui->SE_Over->setValue(5);
            form.ui->EB_FTRServerIP->setText(QStringLiteral("10.0.0.1"));
            form.ui->EB_FTPUserID->setText(QStringLiteral("ftp"));
            form.ui->EB_FTPUserPW->setText(QStringLiteral("pw"));
            form.ui->EB_QELMServer->setText(QStringLiteral("10.9.9.9"));
            form.ui->EB_Whois->setText(QStringLiteral("whois.example"));
            form.BTN_DataManageClick();
            form.BTN_SaveClick();
            QCOMPARE(form.result(), int(QDialog::Accepted));
            QCOMPARE(Sent(), QStringList());
            QCOMPARE(SiteSaves, 0);
            QCOMPARE(Options().SiteName, QStringLiteral("Plant"));
            QCOMPARE(Options().AlertMailInterval, 600);
            QCOMPARE(Options().BackupPath, QStringLiteral("/srv/kro/backup"));
            QVERIFY(Options().FTPServerIP.isEmpty());
            QCOMPARE(Options().WhoIS, QStringLiteral("whois.example"));
        }
        // The same dialog for an administrator on the server's host: open.
        TFM_Setup form(Context(&Admin));
        form.PrepareShow(true, -1);
        for (QWidget* w : QList<QWidget*>{form.ui->EB_CompanyName, form.ui->EB_AlertMailSnadInterval,
                                          form.ui->GB_IPMServer, form.ui->CB_RestartEnable, form.ui->BTN_DataManage,
                                          form.ui->TE_Backup, form.ui->EB_FTRServerIP, form.ui->EB_FTPUserPW}) {
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        }
        form.BTN_DataManageClick();
        QCOMPARE(Sent(), QStringList{QStringLiteral("1904 0/0/0 Start")});
    }

    // Folders change only from a console on the server's host, only to absolute paths that the request's code-page
    // text carries whole; the report, log and configuration folders end with a separator.
    void FoldersOnlyFromTheServerHost() {
        struct Case {
            QByteArray Host;
            QString Backup;
            QString Report;
            bool Enabled;
            QString Error; // the error box of a refused save; empty: saved
            QStringList Requests;
        };
        const QString notCarried = QStringLiteral("error|The folder \"%1\" cannot be sent to the server: %2.");
        // The longest report folder the request carries once its separator is added, and one letter more.
        const QString longest = QStringLiteral("/%1").arg(QString(MaxFolderRequestBytes() - 2, QLatin1Char('r')));
        const QString tooLong = longest + QLatin1Char('r');
        const Case cases[] = {
            {"127.0.0.1",
             QStringLiteral("/data/backup"),
             QStringLiteral("/data/report"),
             true,
             {},
             {QStringLiteral("19004 0/0/0 /data/report/"), QStringLiteral("1901 0/0/0 /data/backup")}},
            {"LocalHost",
             QStringLiteral("/data/backup"),
             QStringLiteral("/srv/kro/report/"),
             true,
             {},
             {QStringLiteral("1901 0/0/0 /data/backup")}},
            // A remote console, even an administrator's: the boxes are closed and nothing is sent.
            {"198.51.100.20", QStringLiteral("/data/backup"), QStringLiteral("/data/report"), false, {}, {}},
            // A relative folder would land wherever the server runs: refused, nothing sent.
            {"127.0.0.1",
             QStringLiteral("backup"),
             QStringLiteral("/data/report"),
             true,
             QStringLiteral("error|The folder \"backup\" is not an absolute path."),
             {}},
            // Hangul travels in the request's code page; a letter outside it would arrive as "?": refused, nothing
            // sent, the other folder of the same save neither.
            {"127.0.0.1",
             QStringLiteral("/data/백업"),
             QStringLiteral("/data/보고서"),
             true,
             {},
             {QStringLiteral("19004 0/0/0 /data/보고서/"), QStringLiteral("1901 0/0/0 /data/백업")}},
            {"127.0.0.1",
             QStringLiteral("/data/Data_backup \u00FC"),
             QStringLiteral("/data/report"),
             true,
             notCarried.arg(QStringLiteral("/data/Data_backup \u00FC"),
                            QStringLiteral("\"\u00FC\" is not in code page 949, in which the request carries it")),
             {}},
            {"127.0.0.1",
             QStringLiteral("/data/backup"),
             QStringLiteral("/data/why?"),
             true,
             notCarried.arg(QStringLiteral("/data/why?"),
                            QStringLiteral("the server refuses \"?\", which a console puts where the request cannot "
                                           "carry a letter")),
             {}},
            // The separator the report folder is sent with counts: one byte short of the longest is the longest.
            {"127.0.0.1",
             QStringLiteral("/data/backup"),
             longest,
             true,
             {},
             {QStringLiteral("19004 0/0/0 %1/").arg(longest), QStringLiteral("1901 0/0/0 /data/backup")}},
            {"127.0.0.1",
             QStringLiteral("/data/backup"),
             tooLong,
             true,
             notCarried.arg(tooLong,
                            QStringLiteral("it takes %1 bytes in code page 949, and the request carries at most %2")
                                .arg(MaxFolderRequestBytes() + 1)
                                .arg(MaxFolderRequestBytes())),
             {}},
        };
        for (const Case& c : cases) {
            Make(c.Host);
            Boxes.clear();
            TFM_Setup form(Context(&Admin));
            form.PrepareShow(true, TFM_Setup::pgData);
            QCOMPARE(form.MayChangeFolders(), c.Enabled);
            QCOMPARE(form.ui->TE_Backup->isEnabled(), c.Enabled);
            QCOMPARE(form.ui->BTN_Report->isEnabled(), c.Enabled);
            form.ui->TE_Backup->setText(c.Backup);
            form.ui->TE_Report->setText(c.Report);
            form.BTN_SaveClick();
            QCOMPARE(form.result() == QDialog::Accepted, c.Error.isEmpty());
            QCOMPARE(Sent(), c.Requests);
            if (!c.Error.isEmpty()) {
                QCOMPARE(Boxes, QStringList{c.Error});
                QCOMPARE(form.ui->cxPageControl1->currentIndex(), int(TFM_Setup::pgData));
                QCOMPARE(Options().BackupPath, QStringLiteral("/srv/kro/backup"));
                QCOMPARE(Options().ReportPath, QStringLiteral("/srv/kro/report/"));
            }
        }
    }

    // The restart request: ticked with 0 and nothing pending restarts at once; unticking a pending restart
    // turns it off; an unchanged setting sends nothing.
    void RestartRequests() {
        struct Case {
            const char* Name;
            int PendingSeconds; // -1: none pending
            bool Tick;
            QTime Time;
            QStringList Requests;
        };
        const Case cases[] = {
            {"at once", -1, true, QTime(0, 0), {QStringLiteral("15002 0/1/0 0")}},
            {"in ten minutes", -1, true, QTime(0, 10), {QStringLiteral("15002 0/1/600 0")}},
            {"nothing", -1, false, QTime(0, 0), {}},
            {"untick pending", 600, false, QTime(0, 0), {QStringLiteral("15002 0/0/0 0")}},
            {"pending kept", 600, true, QTime(0, 10), {}},
            {"pending moved", 600, true, QTime(1, 0), {QStringLiteral("15002 0/1/3600 0")}},
        };
        for (const Case& c : cases) {
            Make("127.0.0.1");
            if (c.PendingSeconds >= 0) {
                State->SetRestart(1, static_cast<std::uint32_t>(kNow + c.PendingSeconds));
            }
            TFM_Setup form(Context(&Admin));
            if (c.PendingSeconds >= 0) {
                QVERIFY(form.ui->CB_RestartEnable->isChecked());
                QCOMPARE(form.ui->te_Time->time(), QTime(0, 0).addSecs(c.PendingSeconds));
                QVERIFY(form.ui->La_ServerRestart->text().startsWith(QStringLiteral("KRO Server Restart at 20")));
            }
            form.ui->CB_RestartEnable->setChecked(c.Tick);
            form.ui->te_Time->setTime(c.Time);
            form.BTN_SaveClick();
            QVERIFY2(Sent() == c.Requests, c.Name);
        }
        // What the link makes of the queued entry: mode at 36, delay at 40, "0" at 48.
        Make("127.0.0.1");
        TFM_Setup form(Context(&Admin));
        form.ui->CB_RestartEnable->setChecked(true);
        form.BTN_SaveClick();
        const std::vector<TSpoolMsg> queued = Link->Spool().TakeAll();
        const auto restart = std::find_if(queued.begin(), queued.end(),
                                          [](const TSpoolMsg& m) { return m.Code == cmdSetServerRestart; });
        QVERIFY(restart != queued.end());
        const TMgmtPacket frame =
            MakeStandardRequest(restart->Code, restart->Value8, restart->Value12, restart->Value16, restart->Text);
        QCOMPARE(frame.I32(36), 1);
        QCOMPARE(frame.I32(40), 0);
        QCOMPARE(frame.Text(48, 16), QStringLiteral("0"));
    }

    // The alert-mail interval goes to the server in seconds; a typed value out of bounds is refused with the
    // stop box and the box returns to the interval in force.
    void AlertMailInterval() {
        TFM_Setup form(Context(&Admin));
        QCOMPARE(form.ui->EB_AlertMailSnadInterval->value(), 10);
        form.ui->EB_AlertMailSnadInterval->setValue(2000);
        form.EB_AlertMailSnadIntervalPropertiesValidate();
        QCOMPARE(Boxes, QStringList{QStringLiteral(" Confirm|Alert mail send interval is out of bound.")});
        QCOMPARE(form.ui->EB_AlertMailSnadInterval->value(), 10);
        form.ui->EB_AlertMailSnadInterval->setValue(3);
        form.BTN_SaveClick();
        QCOMPARE(Sent(), QStringList{QStringLiteral("1007 180/0/0 ")});
        QCOMPARE(Options().AlertMailInterval, 180);
        QCOMPARE(form.result(), int(QDialog::Accepted));
    }

    // The firmware FTP server: all three empty saves nothing, a partial set-up is refused after the earlier
    // steps were queued, a full one is stored and announced; a text longer than its 50-byte field is refused
    // before anything is queued.
    void FirmwareServer() {
        struct Case {
            const char* Name;
            QString Address;
            QString User;
            QString Password;
            bool Accepted;
            QStringList Requests;
            QStringList Boxes;
        };
        const QString fits(49, QLatin1Char('a'));
        const QString tooLong(50, QLatin1Char('a'));
        // Korean text takes two bytes a character in the field.
        const QString koreanTooLong(25, QChar(0xD55C));
        const Case cases[] = {
            {"all empty", {}, {}, {}, true, {QStringLiteral("1009 0/0/0 North")}, {}},
            {"two set",
             QStringLiteral("10.0.0.1"),
             QStringLiteral("ftp"),
             {},
             false,
             {QStringLiteral("1009 0/0/0 North")},
             {QStringLiteral("error|Please set correctly the properties of Upgrade FTP servers."),
              QStringLiteral("KRO Setup|Setup Not OK")}},
            {"all set",
             QStringLiteral("10.0.0.1"),
             QStringLiteral("ftp"),
             QStringLiteral("pw"),
             true,
             {QStringLiteral("1009 0/0/0 North"), QStringLiteral("1008 0/0/0 ")},
             {}},
            {"49 bytes",
             QStringLiteral("10.0.0.1"),
             fits,
             QStringLiteral("pw"),
             true,
             {QStringLiteral("1009 0/0/0 North"), QStringLiteral("1008 0/0/0 ")},
             {}},
            {"user too long",
             QStringLiteral("10.0.0.1"),
             tooLong,
             QStringLiteral("pw"),
             false,
             {},
             {QStringLiteral("error|FTP User ID is too long: at most 49 bytes fit.")}},
            {"password too long",
             QStringLiteral("10.0.0.1"),
             QStringLiteral("ftp"),
             koreanTooLong,
             false,
             {},
             {QStringLiteral("error|FTP User Password is too long: at most 49 bytes fit.")}},
        };
        for (const Case& c : cases) {
            Make("127.0.0.1");
            Boxes.clear();
            SiteSaves = 0;
            TFM_Setup form(Context(&Admin));
            form.ui->EB_CompanyName->setText(QStringLiteral("North"));
            form.ui->EB_FTRServerIP->setText(c.Address);
            form.ui->EB_FTPUserID->setText(c.User);
            form.ui->EB_FTPUserPW->setText(c.Password);
            form.BTN_SaveClick();
            const QByteArray name(c.Name);
            QVERIFY2((form.result() == QDialog::Accepted) == c.Accepted, name);
            QVERIFY2(Sent() == c.Requests, name);
            QVERIFY2(Boxes == c.Boxes, name);
            if (!c.Accepted) {
                QCOMPARE(form.ui->cxPageControl1->currentIndex(), int(TFM_Setup::pgFirmware));
                QVERIFY2(Options().FTPServerIP.isEmpty(), name);
                QCOMPARE(SiteSaves, 0);
            } else {
                QCOMPARE(SiteSaves, 1);
                QCOMPARE(Options().FTPUserID, c.User);
                QCOMPARE(Options().FTPUserPW, c.Password);
            }
        }
    }

    // The FTP password is a secret: never shown back; an empty box keeps the stored one.
    void FTPPasswordIsNeverShownBack() {
        Options().FTPServerIP = QStringLiteral("10.0.0.1");
        Options().FTPServerPort = 21;
        Options().FTPUserID = QStringLiteral("ftp");
        Options().FTPUserPW = QStringLiteral("stored-secret");
        Options().FWUpdateTime1 = 3600;
        Options().FWUpdateTime2 = 7200;
        {
            TFM_Setup form(Context(&Admin));
            QVERIFY(form.ui->EB_FTPUserPW->text().isEmpty());
            QCOMPARE(form.ui->EB_FTPUserPW->echoMode(), QLineEdit::Password);
            QCOMPARE(form.ui->EB_UpdateTime1->time(), QTime(1, 0));
            form.BTN_SaveClick();
            QCOMPARE(form.result(), int(QDialog::Accepted));
            QCOMPARE(Sent(), QStringList());
            QCOMPARE(Options().FTPUserPW, QStringLiteral("stored-secret"));
        }
        TFM_Setup form(Context(&Admin));
        form.ui->EB_FTPUserPW->setText(QStringLiteral("new-secret"));
        form.BTN_SaveClick();
        QCOMPARE(Sent(), QStringList{QStringLiteral("1008 0/0/0 ")});
        QCOMPARE(Options().FTPUserPW, QStringLiteral("new-secret"));
    }

    // The FTP port box shows the stored port and takes another: saving the other settings keeps a port that is
    // not 21, and a port typed in is stored and sent.
    void FTPPortIsKeptAndEdited() {
        Options().FTPServerIP = QStringLiteral("10.0.0.1");
        Options().FTPServerPort = 2121;
        Options().FTPUserID = QStringLiteral("ftp");
        Options().FTPUserPW = QStringLiteral("stored-secret");
        Options().FWUpdateTime1 = 3600;
        Options().FWUpdateTime2 = 7200;
        {
            TFM_Setup form(Context(&Admin));
            QCOMPARE(form.ui->EB_FTRServerPort->value(), 2121);
            QVERIFY(form.ui->EB_FTRServerPort->isEnabled());
            form.BTN_SaveClick();
            QCOMPARE(form.result(), int(QDialog::Accepted));
            QCOMPARE(Options().FTPServerPort, 2121);
            QCOMPARE(Sent(), QStringList());
        }
        TFM_Setup form(Context(&Admin));
        form.ui->EB_FTRServerPort->setValue(2200);
        form.BTN_SaveClick();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(Options().FTPServerPort, 2200);
        QCOMPARE(Sent(), QStringList{QStringLiteral("1008 0/0/0 ")});
    }

    // 1611 is queued at creation without any window in the frame; its completion fills the phone-list page,
    // and is harmless once the dialog is gone.
    void IPTReplyByCompletion() {
        std::vector<TSpoolMsg> queued;
        {
            TFM_Setup form(Context(&User));
            queued = Link->Spool().TakeAll();
            QCOMPARE(queued.size(), std::size_t{1});
            QCOMPARE(queued[0].Code, cmdGetIPTListDownloadURL);
            QCOMPARE(queued[0].Value12, 0);
            QCOMPARE(queued[0].Value16, 0);
            QVERIFY(queued[0].Done);
            QVERIFY(form.ui->cxPageControl1->isTabVisible(TFM_Setup::pgIPT));
            Options().SetIPTVendor(3);
            Options().SetIPTURL(QStringLiteral("10.5.5.5"));
            Options().SetIPTText2(QStringLiteral("phone"));
            Options().SetIPTText3(QStringLiteral("phone-secret"));
            queued[0].Done(0);
            QCOMPARE(form.ui->CB_IPTServerType->currentIndex(), 2);
            QCOMPARE(form.ui->EB_IPTServerIP->text(), QStringLiteral("10.5.5.5"));
            QCOMPARE(form.ui->EB_IPTUserID->text(), QStringLiteral("phone"));
            QVERIFY(form.ui->EB_IPTUserPW->text().isEmpty());
        }
        queued[0].Done(0);
    }

    // An administrator's phone-list settings go to the server (1612: the kind at 36, three texts split by tabs)
    // and into the site row; the password box, never filled, keeps the known password while empty. A level-0
    // operator finds the page closed and sends nothing.
    void IPTSettingsGoToTheServer() {
        Options().SetIPTVendor(2);
        Options().SetIPTURL(QStringLiteral("10.5.5.5"));
        Options().SetIPTText2(QStringLiteral("phone"));
        Options().SetIPTText3(QStringLiteral("phone-secret"));
        {
            TFM_Setup form(Context(&User));
            form.PrepareShow(true, -1);
            for (QWidget* w : QList<QWidget*>{form.ui->CB_IPTServerType, form.ui->EB_IPTServerIP, form.ui->EB_IPTUserID,
                                              form.ui->EB_IPTUserPW}) {
                QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
            }
            form.ui->EB_IPTServerIP->setText(QStringLiteral("10.6.6.6"));
            form.BTN_SaveClick();
            QCOMPARE(Sent(), QStringList());
            QCOMPARE(Options().IPTURL, QStringLiteral("10.5.5.5"));
        }
        struct Case {
            const char* Name;
            int Box;
            const char* Address;
            const char* Password;
            QStringList Requests;
            int Saves;
            std::uint8_t Vendor;
        };
        const Case cases[] = {
            {"unchanged", 1, "10.5.5.5", "", {}, 0, 2},
            {"new address, password kept",
             1,
             "10.6.6.6",
             "",
             {QStringLiteral("1612 0/2/0 10.6.6.6\tphone\tphone-secret")},
             1,
             2},
            {"other kind, new password",
             2,
             "10.6.6.6",
             "n3w",
             {QStringLiteral("1612 0/3/0 10.6.6.6\tphone\tn3w")},
             1,
             3},
            {"none", 0, "10.6.6.6", "", {QStringLiteral("1612 0/0/0 10.6.6.6\tphone\tn3w")}, 1, 0},
            {"a tab in a text", 1, "10.6.6.6\t1", "", {}, 0, 0},
        };
        for (const Case& c : cases) {
            SiteSaves = 0;
            Boxes.clear();
            TFM_Setup form(Context(&Admin));
            form.PrepareShow(true, -1);
            QVERIFY2(form.ui->EB_IPTServerIP->isEnabled(), c.Name);
            QVERIFY2(form.ui->EB_IPTUserPW->text().isEmpty(), c.Name);
            form.ui->CB_IPTServerType->setCurrentIndex(c.Box);
            form.ui->EB_IPTServerIP->setText(QString::fromLatin1(c.Address));
            form.ui->EB_IPTUserPW->setText(QString::fromLatin1(c.Password));
            form.BTN_SaveClick();
            QCOMPARE(Sent(), c.Requests);
            QVERIFY2(SiteSaves == c.Saves, c.Name);
            QVERIFY2(Options().IPTVendor == c.Vendor, c.Name);
        }
    }

    // The alert sound is off while the dialog is open; cancel puts it back, save stores the switch.
    void AlertSoundWhileOpen() {
        Sounds.On = true;
        {
            TFM_Setup form(Context(&User));
            QVERIFY(!Sounds.On);
            QCOMPARE(form.ui->BTN_SoundOn->text(), QStringLiteral(" Alert Sound On"));
            QVERIFY(!Options().KeyThrottle);
            form.BTN_CancelClick();
            QVERIFY(Sounds.On);
        }
        QVERIFY(Options().KeyThrottle);
        QCOMPARE(Sounds.Reloads, 1);
        Sounds.Reloads = 0;
        TFM_Setup form(Context(&User));
        form.BTN_SoundOnClick();
        form.ui->CB_EnSnd_2->setChecked(true);
        form.BTN_SaveClick();
        QVERIFY(!Sounds.On);
        QCOMPARE(Sounds.Reloads, 1);
        QVERIFY(Sounds.LevelEnabled(2));
        QCOMPARE(Options().IniFile().ReadBool(QStringLiteral("Alert"), QStringLiteral("SoundON"), true), false);
    }

    // Opening the dialog offers the device list's default terminal and writes nothing; Cancel leaves the
    // options file as it was.
    void OpenAndCancelWriteNothing() {
        const QString file = Options().IniFile().FileName();
        const auto bytes = [&file] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = bytes();
        TFM_Setup form(Context(&Admin));
        form.PrepareShow(true, TFM_Setup::pgServer);
        QCOMPARE(form.ui->EB_Telnet->text(), kDefaultTerminal);
        QCOMPARE(form.ui->eb_Params->text(), kDefaultTerminalParams);
        form.BTN_CancelClick();
        QCOMPARE(bytes(), before);
    }

    void Screenshot() {
        TFM_Setup form(Context(&Admin));
        form.PrepareShow(true, TFM_Setup::pgServer);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("  KRO Setup"));
        QCOMPARE(form.La_Title->text(), QStringLiteral(" Server Configuration "));
        QVERIFY(!kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FM_Setup")).isEmpty());
        form.ui->cxPageControl1->setCurrentIndex(TFM_Setup::pgData);
        QVERIFY(!kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FM_Setup_Data")).isEmpty());
        form.BTN_CancelClick();
    }

private:
    static bool MayChange(const TFM_Setup& Form) { return Form.MayChangeServer() || Form.MayChangeFolders(); }
};

KRO_WIDGET_TEST(UF_SetupTest)

} // namespace
} // namespace kro::console

#include "UF_Setup_test.moc"
