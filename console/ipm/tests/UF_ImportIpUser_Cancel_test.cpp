// The import's progress windows and their cancel button: an import cancelled half-way through its writing leaves
// every table as it was (rows already written in its transaction are undone) and tells the server nothing; the
// next Apply imports the whole list; a load cancelled half-way adds none of the file's rows.

#include "console/ipm/UF_ImportIpUser.h"

#include "console/ipm/tests/IpmFixture.h"

#include "console/core/U_AppOptions.h"
#include "console/services/FM_Prograss.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <functional>
#include <memory>

namespace kro::console {
namespace {

// Clicks Cancel in the progress window captioned Caption when its bar first reaches At, and runs Seen then (while
// the loop the window watches is still inside its step).
class TCancelAt : public QObject {
public:
    TCancelAt(QString Caption, int At, std::function<void()> Seen)
        : FCaption(std::move(Caption)), FAt(At), FSeen(std::move(Seen)) {
        qApp->installEventFilter(this);
    }
    ~TCancelAt() override { qApp->removeEventFilter(this); }
    bool Clicked() const { return FClicked; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        auto* form = qobject_cast<TFM_Prograss*>(Watched);
        if (Event->type() != QEvent::Show || form == nullptr) {
            return false;
        }
        const auto* caption = form->findChild<QLabel*>(QStringLiteral("La_Caption"));
        if (caption == nullptr || caption->text() != FCaption) {
            return false;
        }
        auto* bar = form->findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
        QPointer<TFM_Prograss> guarded(form);
        connect(bar, &QProgressBar::valueChanged, this, [this, guarded](int Value) {
            if (FClicked || Value < FAt || guarded == nullptr) {
                return;
            }
            FClicked = true;
            FSeen();
            guarded->findChild<QPushButton*>(QStringLiteral("BTN_Cancel"))->click();
        });
        return false;
    }

private:
    QString FCaption;
    int FAt;
    std::function<void()> FSeen;
    bool FClicked = false;
};

QByteArray LargeFile(int Lines) {
    QStringList lines;
    // Lines that change rows already stored: a user's phone, a registered host, a detected host's mark.
    lines << QStringLiteral("Old,,,,Office,999,,changed")
          << QStringLiteral("Old,10.0.0.1,00-1A-2B-00-00-01,3,Office,,,");
    for (int i = 0; i < Lines; ++i) {
        lines << QStringLiteral("User%1,10.1.%2.%3,00-AA-00-00-%4-%5,1,Office,,,")
                     .arg(i)
                     .arg(i / 256)
                     .arg(i % 256)
                     .arg(i / 256, 2, 16, QLatin1Char('0'))
                     .arg(i % 256, 2, 16, QLatin1Char('0'));
    }
    return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

class UF_ImportIpUserCancelTest : public QObject {
    Q_OBJECT
    test::TIpmDatabase D;
    std::unique_ptr<test::TestOptions> Options;
    TSortedList Vendors;

    // The rows an import may change, as one list.
    QStringList Tables() {
        QStringList rows;
        rows << D.Rows(QStringLiteral("SELECT IPUserCode, IPUserName, PHONE, Descript FROM IP_Users ORDER BY 1"));
        rows << D.Rows(QStringLiteral("SELECT Mgmt_ID, DeviceType, Changed FROM RegIP_DATA ORDER BY 1"));
        rows << D.Rows(QStringLiteral("SELECT Mgmt_ID, Registerd, Changed FROM IPM_DATA ORDER BY 1"));
        return rows;
    }

private Q_SLOTS:
    void init() { Options = std::make_unique<test::TestOptions>("[Init]\nHost=127.0.0.1\n"); }
    void cleanup() { Options.reset(); }

    void CancelledHalfWayStoresNothing_data() { test::EngineRows(); }
    void CancelledHalfWayStoresNothing() {
        QFETCH(QString, Engine);
        D.Notices.clear();
        D.Boxes.clear();
        D.NextKeys.clear();
        if (!D.Open(Engine.toStdString())) {
            QSKIP("engine not available");
        }
        const std::uint32_t ip = 0x0A000001;
        const std::int64_t mac = 0x001A2B000001;
        QVERIFY(
            D.Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName, PHONE, EMAIL, Descript) "
                                  "VALUES (7, 'Old', 'Office', '1', '', 'kept')")));
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, IP_No_v6, Mac_No, Registerd, Changed, "
                                      "DeviceType) VALUES (8, %1, 0, %2, 1, 0, 1)")
                           .arg(ip)
                           .arg(mac)));
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO IPM_DATA (Mgmt_ID, IP_No, IP_No_v6, Mac_No, Registerd, Changed) "
                                      "VALUES (9, %1, 0, %2, 0, 0)")
                           .arg(ip)
                           .arg(mac)));
        const QStringList before = Tables();

        constexpr int kLines = 600;
        TFM_ImportIpUser form(nullptr, D.Context(), false, &Vendors, QString());
        int picked = 0;
        form.PickFile = [&picked](QWidget*) {
            ++picked;
            return QString();
        };
        form.BeforeImoprt(QStringLiteral("large.csv"), LargeFile(kLines));
        QCOMPARE(form.cxDataList->rowCount(), kLines + 2);

        // Each new line takes two keys (a user and a host) before the writing starts: the writing is the last
        // third of the bar. Cancel in the middle of it, once the transaction holds rows of the lines written.
        const int total = 2 * kLines + kLines + 2;
        QString usersWhenCancelled;
        bool reentered = true;
        {
            TCancelAt cancel(QStringLiteral(" Wait... Import IP Users...."), total - kLines / 2, [&] {
                usersWhenCancelled = D.Rows(QStringLiteral("SELECT COUNT(*) FROM IP_Users")).join(QString());
                // Apply and Open while the import runs do nothing.
                reentered = form.ImportRows() || form.OpenFile();
            });
            QVERIFY(!form.ImportRows());
            QVERIFY(cancel.Clicked());
        }
        QVERIFY(!reentered);
        QCOMPARE(picked, 0);
        QVERIFY2(usersWhenCancelled.toInt() > kLines / 3, qPrintable(usersWhenCancelled));
        QVERIFY2(usersWhenCancelled.toInt() < kLines, qPrintable(usersWhenCancelled));
        QCOMPARE(D.Boxes,
                 QStringList{QStringLiteral("Import IP & User list: The import was stopped: nothing was imported.")});
        QVERIFY(D.Notices.empty());
        QCOMPARE(Tables(), before);
        QVERIFY(form.result() != QDialog::Accepted); // the window stays for another try

        // Apply again: a new progress window clears the flag and the whole list is stored.
        D.Boxes.clear();
        QVERIFY(form.ImportRows());
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM IP_Users")), QStringList{QString::number(kLines + 1)});
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM RegIP_DATA")), QStringList{QString::number(kLines + 1)});
        QCOMPARE(D.Rows(QStringLiteral("SELECT PHONE, Descript FROM IP_Users WHERE IPUserCode = 7")),
                 QStringList{QStringLiteral("999|changed")});
        QCOMPARE(D.Rows(QStringLiteral("SELECT Registerd, Changed FROM IPM_DATA")),
                 QStringList{QStringLiteral("1|1231")});
        QCOMPARE(D.Notices, std::vector<std::int32_t>{kDetectedRegistered});
    }

    // Cancelled while the server is asked for keys: no transaction was open, nothing is stored.
    void CancelledWhileTakingKeys() {
        QVERIFY(D.Open("sqlite"));
        D.Boxes.clear();
        D.Notices.clear();
        D.NextKeys.clear();
        TFM_ImportIpUser form(nullptr, D.Context(), false, &Vendors, QString());
        form.BeforeImoprt(QStringLiteral("large.csv"), LargeFile(50));
        TCancelAt cancel(QStringLiteral(" Wait... Import IP Users...."), 10, [] {});
        QVERIFY(!form.ImportRows());
        QVERIFY(cancel.Clicked());
        QVERIFY(D.NextKeys[kIpUserKeyKind] + D.NextKeys[kRegisteredHostKeyKind] < 100);
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM IP_Users")), QStringList{QStringLiteral("0")});
        QVERIFY(D.Notices.empty());
    }

    // A load cancelled half-way adds none of its rows; rows of a file loaded before stay.
    void LoadCancelledHalfWayAddsNothing() {
        QVERIFY(D.Open("sqlite"));
        TFM_ImportIpUser form(nullptr, D.Context(), false, &Vendors, QString());
        form.BeforeImoprt(QStringLiteral("first.csv"), LargeFile(3));
        QCOMPARE(form.cxDataList->rowCount(), 5);
        {
            TCancelAt cancel(QStringLiteral("  Loading... Import data "), 100, [] {});
            form.BeforeImoprt(QStringLiteral("second.csv"), LargeFile(400));
            QVERIFY(cancel.Clicked());
        }
        QCOMPARE(form.cxDataList->rowCount(), 5);
        QCOMPARE(form.La_RecCount->text(), QStringLiteral(" - Record Count : 5"));
        // The next load is not stopped by the flag the cancelled one left.
        form.BeforeImoprt(QStringLiteral("third.csv"), LargeFile(1));
        QCOMPARE(form.cxDataList->rowCount(), 8);
    }
};

KRO_WIDGET_TEST(UF_ImportIpUserCancelTest)

} // namespace
} // namespace kro::console

#include "UF_ImportIpUser_Cancel_test.moc"
