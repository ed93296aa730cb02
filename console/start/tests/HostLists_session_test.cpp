// The host windows of the assembled console, reached as an operator reaches them: the IP user list and the
// registered-host list opened from the main window's menu over 2,000 users and hosts of the real server's database,
// under a freeze meter, each showing every row; and the detections page, whose column widths and top-ten height
// outlive restarts of the console, the hidden columns included; a Cancel of a list that leaves the detections page
// alone; and an import of thousands of hosts, the list closed and opened again, under a freeze meter.

#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/ipm/UF_ImportIpUser.h"
#include "console/ipm/UL_IPMgmt.h"
#include "console/ipm/UL_IPUser.h"
#include "console/ipm/U_HostRow.h"
#include "console/ipm/U_IpmContext.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_MainPages.h"
#include "console/mds/UF_MDS.h"
#include "console/mds/U_MdsDetectModel.h"
#include "console/start/U_KROStart.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"
#include "console/services/FM_Prograss.h"
#include "testing/ConsoleSession.h"
#include "testing/DetectionMessages.h"
#include "testing/FakeSwitchAgent.h"
#include "testing/FreezeMeter.h"
#include "testing/TestSupport.h"
#include "testing/WidgetTest.h"
#include "testing/console/MainWindowSteps.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kro::console {
namespace {

using test::ConsoleSession;

constexpr int kRows = 2000;
// What an operator takes for a frozen window.
constexpr std::chrono::milliseconds kLargestGap{500};

// kRows users in Groups groups, each with one registered host, written in one transaction of the server's database.
// The groups are not in the group tree: the IP user list makes each as it places its first user.
bool SeedHosts(TKroDatabase& Db, int Groups) {
    TKroTransaction tx(Db);
    TKroQuery user(Db);
    TKroQuery host(Db);
    bool ok = tx.Active() &&
              user.Prepare(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName) VALUES "
                                          "(:pCode, :pName, :pGroup)")) &&
              host.Prepare(QStringLiteral(
                  "INSERT INTO RegIP_DATA (Mgmt_ID, Device_ID, IP_No, IP_No_V6, Mac_No, IsDHCP, DEVICETYPE, VLAN, "
                  "RX_Port, On_line, UserCode, UserName, IP_Addr, Mac_Addr) VALUES (:pID, 0, :pIP, 0, :pMac, "
                  ":pDHCP, 3, -1, -1, 0, :pUser, :pName, :pIPText, :pMacText)"));
    for (int i = 0; ok && i < kRows; ++i) {
        // Stored in an order the lists have to sort.
        const int n = int((qint64(i) * 7919) % kRows);
        const QString name = QStringLiteral("user %1").arg(n, 5, 10, QLatin1Char('0'));
        const qint64 ip = (10LL << 24) + n + 1;
        ok = user.Bind(QStringLiteral("pCode"), 100000 + i) && user.Bind(QStringLiteral("pName"), name) &&
             user.Bind(QStringLiteral("pGroup"), QStringLiteral("floor %1").arg(i % Groups)) && user.Exec() &&
             host.Bind(QStringLiteral("pID"), 100000 + i) && host.Bind(QStringLiteral("pIP"), ip) &&
             host.Bind(QStringLiteral("pMac"), 0x001A2B000000LL + n) && host.Bind(QStringLiteral("pDHCP"), n % 2) &&
             host.Bind(QStringLiteral("pUser"), 100000 + i) && host.Bind(QStringLiteral("pName"), name) &&
             host.Bind(QStringLiteral("pIPText"), IPv4ToStr(ip, true)) &&
             host.Bind(QStringLiteral("pMacText"), Int64ToMacStr(0x001A2B000000LL + n)) && host.Exec();
    }
    if (!ok) {
        qWarning("seeding the hosts: %s / %s", qPrintable(user.LastError()), qPrintable(host.LastError()));
        return false;
    }
    return tx.Commit();
}

// Opens a menu window as the operator does and measures the GUI thread from the click until Ready holds for the
// modal window of that name; then Inspect looks at it and it is closed. The largest gap, or none when the window never
// became ready.
template <class TWindow>
std::optional<std::chrono::milliseconds> OpenUnderMeter(TFM_Main& Main, const char* Item, const char* Name,
                                                        const std::function<bool(TWindow&)>& Ready,
                                                        const std::function<void(TWindow&)>& Inspect) {
    QAction* action = Main.Screen()->MenuItem(Item);
    if (action == nullptr || !action->isEnabled()) {
        qWarning("%s is not in the menu", Item);
        return std::nullopt;
    }
    test::TFreezeMeter meter;
    std::optional<std::chrono::milliseconds> gap;
    bool ended = false;
    QElapsedTimer since;
    // The window runs its own loop: it is watched from a timer, which that loop serves.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* window = qobject_cast<TWindow*>(modal);
        if (ended || modal == nullptr) {
            return;
        }
        if (window != nullptr && window->objectName() == QLatin1String(Name) && Ready(*window)) {
            gap = meter.Stop();
            Inspect(*window);
        } else if (since.elapsed() < ConsoleSession::kWaitMs) {
            return;
        } else {
            qWarning("%s did not show its rows; the window in front: %s", Name, qPrintable(modal->objectName()));
        }
        ended = true;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    });
    since.start();
    meter.Start();
    watch.start();
    // The click is posted, as a click on the menu is.
    QTimer::singleShot(0, action, [action] { action->trigger(); });
    ConsoleSession::WaitUntil([&] { return ended && QApplication::activeModalWidget() == nullptr; });
    return gap;
}

// What a list's delegate draws in a cell: its text and check box, as the view asks for them.
class TDrawnCell final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::initStyleOption;

    static QStyleOptionViewItem Of(const QAbstractItemView& View, const QModelIndex& Cell) {
        QStyleOptionViewItem option;
        const auto* delegate = qobject_cast<const QStyledItemDelegate*>(View.itemDelegateForIndex(Cell));
        if (delegate != nullptr) {
            (delegate->*(&TDrawnCell::initStyleOption))(&option, Cell);
        }
        return option;
    }
};

// Why the list does not fit its width, empty when it does: it scrolls sideways, or a shown column is narrower
// than its caption.
QString ColumnsCut(const QTableView& View) {
    QStringList cut;
    if (View.horizontalScrollBar()->maximum() > 0) {
        cut << QStringLiteral("scrolls sideways by %1 px").arg(View.horizontalScrollBar()->maximum());
    }
    const QHeaderView& header = *View.horizontalHeader();
    const int margins = 2 * header.style()->pixelMetric(QStyle::PM_HeaderMargin);
    QStringList widths;
    for (int c = 0; c < header.count(); ++c) {
        if (header.isSectionHidden(c)) {
            continue;
        }
        const QString caption = header.model()->headerData(c, Qt::Horizontal).toString().trimmed();
        const int needed = header.fontMetrics().horizontalAdvance(caption) + margins;
        widths << QStringLiteral("%1=%2").arg(c).arg(header.sectionSize(c));
        if (header.sectionSize(c) < needed) {
            cut << QStringLiteral("\"%1\" %2 of %3 px").arg(caption).arg(header.sectionSize(c)).arg(needed);
        }
    }
    if (!cut.isEmpty()) {
        cut << QStringLiteral("(list %1 px: %2)").arg(View.viewport()->width()).arg(widths.join(QLatin1Char(' ')));
    }
    return cut.join(QStringLiteral("; "));
}

TFM_MDS* DetectionsPage(TFM_Main& Main) {
    QWidget* sheet = Main.Screen()->Pages()->Sheet(pgMDS);
    QWidget* form = sheet != nullptr && sheet->layout() != nullptr && sheet->layout()->count() > 0
                        ? sheet->layout()->itemAt(0)->widget()
                        : nullptr;
    return qobject_cast<TFM_MDS*>(form);
}

// Clicks Cancel in each progress window whose caption holds Caption as soon as it shows, as an operator who does
// not want to wait does.
class TCancelOnShow : public QObject {
public:
    explicit TCancelOnShow(QString Caption) : FCaption(std::move(Caption)) { qApp->installEventFilter(this); }
    ~TCancelOnShow() override { qApp->removeEventFilter(this); }
    int Clicks() const { return FClicks; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        auto* form = qobject_cast<TFM_Prograss*>(Watched);
        const auto* caption = form != nullptr ? form->findChild<QLabel*>(QStringLiteral("La_Caption")) : nullptr;
        if (Event->type() == QEvent::Show && caption != nullptr && caption->text().contains(FCaption)) {
            QPointer<TFM_Prograss> guarded(form);
            QTimer::singleShot(0, this, [this, guarded] {
                if (guarded != nullptr) {
                    ++FClicks;
                    guarded->findChild<QPushButton*>(QStringLiteral("BTN_Cancel"))->click();
                }
            });
        }
        return false;
    }

private:
    QString FCaption;
    int FClicks = 0;
};

// The MAC vendor list of a console home, held: the console starts reading it as its main window comes up, and the
// registered-host list waits for that read between its events, so its progress window comes up on any build. The
// list is a pipe that gives nothing until Release, or until a generous bound passes when a list never asks for its
// Cancel; a plain file of the same list then takes its place for later reads.
class THeldVendorList {
public:
    // Beyond the session's start and a list's load on a loaded machine; ends a test whose list never shows its
    // Cancel instead of holding it for good.
    static constexpr std::chrono::minutes kLongestHold{5};

    explicit THeldVendorList(const QString& Home) {
        const QString path = QDir(Home).filePath(QStringLiteral("Report/MAC-COMPANY.TXT"));
        const QByteArray name = QFile::encodeName(path);
        // Open for writing here, the pipe lets its readers open it at once; their reads wait for its end.
        const int fd = QDir(Home).mkpath(QStringLiteral("Report")) && ::mkfifo(name.constData(), 0600) == 0
                           ? ::open(name.constData(), O_RDWR | O_CLOEXEC)
                           : -1;
        if (fd < 0) {
            qWarning("no held vendor list at %s: %s", qPrintable(path), std::strerror(errno));
            return;
        }
        FWriter = std::thread([fd, path, released = FRelease.get_future()] {
            released.wait_for(kLongestHold);
            static constexpr char kList[] = "[MAC-COMPANY]\n";
            // Later reads open the plain file; a read under way gets the list and the end from the pipe.
            QFile plain(path + QStringLiteral(".plain"));
            const bool written = plain.open(QIODevice::WriteOnly) && plain.write(kList) == qint64(std::strlen(kList));
            plain.close();
            if (!written ||
                ::rename(QFile::encodeName(plain.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
                qWarning("the vendor list at %s stays a pipe", qPrintable(path));
            }
            if (::write(fd, kList, std::strlen(kList)) < 0) {
                qWarning("the held vendor list was not written: %s", std::strerror(errno));
            }
            ::close(fd);
        });
    }
    ~THeldVendorList() { Release(); }
    THeldVendorList(const THeldVendorList&) = delete;
    THeldVendorList& operator=(const THeldVendorList&) = delete;

    bool Held() const { return FWriter.joinable(); }
    void Release() {
        if (FWriter.joinable()) {
            FRelease.set_value();
            FWriter.join();
        }
    }

private:
    std::promise<void> FRelease;
    std::thread FWriter;
};

// The switch's 8-byte group field as it sends "영업부" (9 bytes in UTF-8): cut inside its last character.
constexpr char kCutGroupName[] = "\xEC\x98\x81\xEC\x97\x85\xEB\xB6";

// Three ended detections of the device in the day table of Day, as the server stores them.
bool StoreEndedDetections(TKroDatabase& Db, int DeviceID, const QDate& Day) {
    TKroQuery q(Db);
    if (!q.Prepare(QStringLiteral("INSERT INTO [TableName] (DEVICE_ID, DetectTime, SeqNo, DetectDate, SvTime1, "
                                  "SvTime2, Duration, ParentGrp, grp_code, grp_name, ssid, sig_code, sig_name, smac, "
                                  "protocol, sip, dip, sport, dport, port_no, spoofing, drop_sum, PktPerSec, "
                                  "FlowAction, DataType, ActionValue) VALUES (:pID, :pDT, :pSeq, :pDay, 0, 0, 30, 0, "
                                  "1, 'ended', '', 772, 'Flood', 0, 6, 167772161, 167772162, 0, 0, 2, 0, 600, 20, 0, "
                                  "17, 0)"),
                   TableNames::Dated(QStringLiteral("MDS_"), Day))) {
        qWarning("storing detections: %s", qPrintable(q.LastError()));
        return false;
    }
    const qint64 noon = QDateTime(Day, QTime(12, 0)).toSecsSinceEpoch();
    for (int seq = 1; seq <= 3; ++seq) {
        if (!q.Bind(QStringLiteral("pID"), DeviceID) || !q.Bind(QStringLiteral("pDT"), noon + seq) ||
            !q.Bind(QStringLiteral("pSeq"), 900 + seq) ||
            !q.Bind(QStringLiteral("pDay"), static_cast<int>(DateToDayNumber(Day))) || !q.Exec()) {
            qWarning("storing detections: %s", qPrintable(q.LastError()));
            return false;
        }
    }
    return true;
}

// The rows the server holds in Table.
int ServerRows(TKroDatabase& Db, const QString& Table) {
    TKroQuery q(Db);
    return q.Exec(QStringLiteral("SELECT COUNT(*) FROM ") + Table) && q.Next() ? q.Value(0).toInt() : -1;
}

class HostListsSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    void ListsOpenWholeAndColumnsOutliveARestart() {
        ConsoleSession session("sqlite");
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        const int endTimeWidth = 131;
        const int attackerWidth = 117;
        const int topHeight = 170;

        TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr && main->Screen() != nullptr);
            QVERIFY(SeedHosts(Start.DataModule()->Sessions()->Server(), 10));

            const auto users = OpenUnderMeter<TFL_IPUser>(
                *main, "MI_IPUser", "FL_IPUser", [](TFL_IPUser& W) { return W.Loaded(); },
                [](TFL_IPUser& W) {
                    QVERIFY(W.La_Count->text().contains(QStringLiteral("User : ") +
                                                        QLocale(QLocale::English).toString(kRows)));
                    // Ten groups, every user in its group with its host below it.
                    QCOMPARE(W.Model()->rowCount(), 10);
                    QCOMPARE(W.Model()->item(0)->text(), QStringLiteral("floor 0"));
                    QCOMPARE(W.Model()->item(0)->rowCount(), kRows / 10);
                    QCOMPARE(W.Model()->item(0)->child(0)->rowCount(), 1);
                });
            QVERIFY(users.has_value());
            qInfo("IP user list, %d users: largest gap %lld ms", kRows, static_cast<long long>(users->count()));
            QVERIFY2(*users < kLargestGap, qPrintable(QStringLiteral("IP user list: %1 ms").arg(users->count())));

            const auto hosts = OpenUnderMeter<TFL_IPMgmt>(
                *main, "MI_RegIPnMAC", "FL_IPMgmt", [](TFL_IPMgmt& W) { return W.Loaded(); },
                [](TFL_IPMgmt& W) {
                    QCOMPARE(W.La_Count->text(),
                             QStringLiteral("Record Count : ") + QLocale(QLocale::English).toString(kRows));
                    // Sorted as the header marks it: the addresses from the lowest up.
                    const QAbstractItemModel& m = *W.Model();
                    QCOMPARE(m.index(0, c_IP).data().toString(), QStringLiteral("10.0.0.1"));
                    QCOMPARE(m.index(1, c_IP).data().toString(), QStringLiteral("10.0.0.2"));
                    QCOMPARE(m.index(kRows - 1, c_IP).data().toString(), IPv4ToStr((10LL << 24) + kRows, true));
                    // The host type by its name, DHCP as a check box.
                    QCOMPARE(TDrawnCell::Of(*W.Tree(), m.index(0, c_DeviceType)).text, HostTypeName(3));
                    const QStyleOptionViewItem option = TDrawnCell::Of(*W.Tree(), m.index(1, c_DHCP));
                    QVERIFY(option.text.isEmpty());
                    QVERIFY(option.features & QStyleOptionViewItem::HasCheckIndicator);
                    QCOMPARE(option.checkState, Qt::Checked);
                    // The MAC, the user's name and the maker's title whole.
                    const QFontMetrics text(W.Tree()->font());
                    for (const int c : {int(c_Mac), int(c_UserName)}) {
                        QVERIFY2(W.Tree()->columnWidth(c) > text.horizontalAdvance(m.index(0, c).data().toString()),
                                 qPrintable(QString::number(c)));
                    }
                    const QFontMetrics title(W.Tree()->header()->font());
                    QVERIFY(W.Tree()->columnWidth(c_NICCompany) >
                            title.horizontalAdvance(m.headerData(c_NICCompany, Qt::Horizontal).toString()));
                });
            QVERIFY(hosts.has_value());
            qInfo("registered-host list, %d hosts: largest gap %lld ms", kRows, static_cast<long long>(hosts->count()));
            QVERIFY2(*hosts < kLargestGap,
                     qPrintable(QStringLiteral("registered-host list: %1 ms").arg(hosts->count())));

            // The detections page: widths set while the columns are shown, the page left with them hidden.
            QVERIFY(test::OpenMainPage(*main, pgMDS));
            TFM_MDS* page = DetectionsPage(*main);
            QVERIFY(page != nullptr);
            page->RA_HistoClick();
            page->cb_ShowAttackerMac->setChecked(true);
            page->cxGrid1->setColumnWidth(mcEndTime, endTimeWidth);
            page->cxGrid1->setColumnWidth(mcSrcMac, attackerWidth);
            page->cb_ShowAttackerMac->setChecked(false);
            page->Ra_DetectClick();
            QVERIFY(page->cxGrid1->isColumnHidden(mcEndTime));
            // The top ten dragged to its height.
            QVERIFY(ConsoleSession::WaitUntil([&] { return page->Splitter1->height() > 2 * topHeight; }));
            const int room = page->Splitter1->height() - page->Splitter1->handleWidth();
            page->Splitter1->setSizes({room - topHeight, topHeight});
            page->Splitter1Moved();
        });
        QCOMPARE(end, TKROStartEnd::Closed);

        // The console again: History shows its End Time, the attacker's MAC comes back, Duration is there.
        end = session.Run([&](QWidget* Window, TKROStart&) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr && test::OpenMainPage(*main, pgMDS));
            TFM_MDS* page = DetectionsPage(*main);
            QVERIFY(page != nullptr);
            for (int c = 0; c < mcColumnCount; ++c) {
                QVERIFY2(page->KeptColumnWidth(c) > 0, qPrintable(QString::number(c)));
            }
            QVERIFY(page->cxGrid1->columnWidth(mcDuration) > 0);
            page->RA_HistoClick();
            QCOMPARE(page->cxGrid1->columnWidth(mcEndTime), endTimeWidth);
            page->cb_ShowAttackerMac->setChecked(true);
            QCOMPARE(page->cxGrid1->columnWidth(mcSrcMac), attackerWidth);
        });
        QCOMPARE(end, TKROStartEnd::Closed);

        // The top ten as it was left, at each start.
        for (int start = 0; start < 2; ++start) {
            end = session.Run([&](QWidget* Window, TKROStart&) {
                auto* main = qobject_cast<TFM_Main*>(Window);
                QVERIFY(main != nullptr && test::OpenMainPage(*main, pgMDS));
                TFM_MDS* page = DetectionsPage(*main);
                QVERIFY(page != nullptr);
                QCOMPARE(page->KeptTopHeight(), topHeight);
                QVERIFY(ConsoleSession::WaitUntil([&] { return page->PN_TopN->height() == topHeight; }));
                QVERIFY(page->cxGrid1->height() > 0);
            });
            QCOMPARE(end, TKROStartEnd::Closed);
        }
    }

    // The detections page at 1600 x 1000 fits its columns to its width, without a sideways scroll bar and none
    // narrower than its caption, in History and in Detecting..., also with the widths that the console kept from a
    // run on a wider screen where the operator widened the device and filter names.
    void DetectionsPageFitsTheWindow() {
        ConsoleSession session("sqlite");
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        for (int run = 0; run < 2; ++run) {
            const TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart&) {
                auto* main = qobject_cast<TFM_Main*>(Window);
                QVERIFY(main != nullptr);
                Window->resize(1600, 1000);
                QVERIFY(test::OpenMainPage(*main, pgMDS));
                TFM_MDS* page = DetectionsPage(*main);
                QVERIFY(page != nullptr);
                for (const bool history : {false, true, false, true}) {
                    // As the operator switches: a click on the mode's button.
                    QTest::mouseClick(history ? page->RA_Histo : page->Ra_Detect, Qt::LeftButton);
                    QVERIFY(page->HistoryMode() == history);
                    QVERIFY(ConsoleSession::WaitUntil([&] { return !page->Reading(); }));
                    QString cut;
                    const bool fits = ConsoleSession::WaitUntil([&] {
                        cut = ColumnsCut(*page->cxGrid1);
                        return cut.isEmpty();
                    });
                    QVERIFY2(fits,
                             qPrintable(QStringLiteral("run %1, %2 at %3 px: %4")
                                            .arg(run)
                                            .arg(history ? QStringLiteral("History") : QStringLiteral("Detecting"))
                                            .arg(Window->width())
                                            .arg(cut)));
                }
                if (run == 0) {
                    Window->resize(2400, 1000);
                    QVERIFY(ConsoleSession::WaitUntil([&] { return page->cxGrid1->viewport()->width() > 2000; }));
                    page->cxGrid1->setColumnWidth(mcDeviceName, 300);
                    page->cxGrid1->setColumnWidth(mcSigName, 300);
                }
            });
            QCOMPARE(end, TKROStartEnd::Closed);
        }
    }

    // A Cancel of a host list's loading window stops that list alone, which says so: afterwards the
    // detections page lists the switch's running detections and the day's ended ones, for the day and for two days.
    // The switch's group name, cut inside a character, is shown up to that character.
    // Each list takes its time on any build, so that its progress window comes up: the registered-host list waits
    // for the vendor list, held until its Cancel was clicked, and each user of the IP user list is in a group of
    // its own that the list makes as it places the user, a group code asked of the real server and a row written.
    void CancelledListLeavesTheDetectionsAlone() {
        ConsoleSession session("sqlite");
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        THeldVendorList vendors(session.Server().Home());
        QVERIFY(vendors.Held());
        test::FakeSwitchAgent* agent = session.Agent(QStringLiteral("core-sw"));
        QVERIFY(agent != nullptr);
        const std::int32_t now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
        std::vector<QByteArray> detections;
        for (int seq = 1; seq <= 3; ++seq) {
            TMDSDetectionRec r = test::Detection(seq, now + seq);
            std::memset(r.GrpName, 0, sizeof(r.GrpName));
            std::memcpy(r.GrpName, kCutGroupName, sizeof(r.GrpName));
            detections.push_back(test::Message(17, r, {0, 1, 0}));
        }
        QVERIFY(agent->SendMessages(detections));

        TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart& Start) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr && main->Screen() != nullptr);
            TKroDatabase& db = Start.DataModule()->Sessions()->Server();
            QVERIFY(SeedHosts(db, kRows));
            QVERIFY(ConsoleSession::WaitUntil([&] { return ServerRows(db, QStringLiteral("MDS_Tmp")) == 3; }));
            const QDate today = QDate::currentDate();
            QVERIFY(StoreEndedDetections(db, session.AgentDeviceID(QStringLiteral("core-sw")), today));

            TCancelOnShow cancel(QStringLiteral("Registered IP/MAC List"));
            QString count;
            const auto hosts = OpenUnderMeter<TFL_IPMgmt>(
                *main, "MI_RegIPnMAC", "FL_IPMgmt", [](TFL_IPMgmt& W) { return W.Loaded(); },
                [&](TFL_IPMgmt& W) { count = W.La_Count->text(); });
            vendors.Release();
            QVERIFY(hosts.has_value());
            QCOMPARE(cancel.Clicks(), 1);
            QVERIFY2(count.endsWith(QStringLiteral(" of 2,000 rows; cancelled")), qPrintable(count));
            qInfo("registered-host list cancelled: %s", qPrintable(count));
            TCancelOnShow cancelUsers(QStringLiteral("IP User list"));
            const auto users = OpenUnderMeter<TFL_IPUser>(
                *main, "MI_IPUser", "FL_IPUser", [](TFL_IPUser& W) { return W.Loaded(); },
                [&](TFL_IPUser& W) { count = W.La_Count->text(); });
            QVERIFY(users.has_value());
            QCOMPARE(cancelUsers.Clicks(), 1);
            QVERIFY2(count.endsWith(QStringLiteral(" of 2,000 rows; cancelled")), qPrintable(count));
            qInfo("IP user list cancelled: %s", qPrintable(count));

            QVERIFY(test::OpenMainPage(*main, pgMDS));
            TFM_MDS* page = DetectionsPage(*main);
            QVERIFY(page != nullptr);
            page->Ra_DetectClick();
            QVERIFY(ConsoleSession::WaitUntil([&] { return !page->Reading(); }));
            QCOMPARE(page->La_Count->text(), QStringLiteral("Count : 3"));
            QCOMPARE(page->Model().Row(0).grp_Name, QStringLiteral("영업"));
            const QFontMetrics text(page->cxGrid1->font());
            for (const int c : {int(mcDestIP), int(mcDetectTime)}) {
                const QString shown = page->cxGrid1->model()->index(0, c).data().toString();
                QVERIFY2(page->cxGrid1->columnWidth(c) > text.horizontalAdvance(shown), qPrintable(shown));
            }
            page->DE_Date1->setDate(today);
            page->DE_Date2->setDate(today);
            page->RA_HistoClick();
            QVERIFY(ConsoleSession::WaitUntil([&] { return !page->Reading(); }));
            QCOMPARE(page->La_Count->text(), QStringLiteral("Count : 3"));
            page->DE_Date1->setDate(today.addDays(-1));
            page->Btn_RefreshClick();
            QVERIFY(ConsoleSession::WaitUntil([&] { return !page->Reading(); }));
            QCOMPARE(page->La_Count->text(), QStringLiteral("Count : 3"));
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(HostListsSessionTest)

// An import through the registered-host list, apart from the other host cases: its thousands of lines take a test's
// time of their own.
class HostImportSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::SharedTestHome(); }

    // An import of thousands of lines from the registered-host list, the list closed and opened again from the menu:
    // the window answers throughout, and the list shows the imported hosts.
    void ImportCloseAndReopenKeepTheWindowAnswering() {
        constexpr int kLines = 5000;
        ConsoleSession session("sqlite");
        QVERIFY2(session.Ok(), qPrintable(session.Error()));
        QStringList lines;
        for (int i = 0; i < kLines; ++i) {
            lines << QStringLiteral("홍길동%1,10.2.%2.%3,00-AA-BB-00-%4-%5,1,영업부,,,")
                         .arg(i)
                         .arg(i / 250)
                         .arg(i % 250 + 1)
                         .arg(i / 256, 2, 16, QLatin1Char('0'))
                         .arg(i % 256, 2, 16, QLatin1Char('0'));
        }
        const QByteArray file = lines.join(QStringLiteral("\r\n")).toUtf8();

        TKROStartEnd end = session.Run([&](QWidget* Window, TKROStart&) {
            auto* main = qobject_cast<TFM_Main*>(Window);
            QVERIFY(main != nullptr && main->Screen() != nullptr);
            test::TFreezeMeter meter;
            meter.Start();
            bool imported = false;
            const auto first = OpenUnderMeter<TFL_IPMgmt>(
                *main, "MI_RegIPnMAC", "FL_IPMgmt", [](TFL_IPMgmt& W) { return W.Loaded(); },
                [&](TFL_IPMgmt& W) {
                    W.ImportDialog = [&W, &file, &imported] {
                        TIpmContext context;
                        context.ShowInfo = [](const QString&, const QString&) {};
                        context.ShowError = [](const QString&, const QString& Text) {
                            qWarning("%s", qPrintable(Text));
                        };
                        TFM_ImportIpUser form(&W, *context.Usable(), true, &W.Vendors(), QString());
                        form.BeforeImoprt(QStringLiteral("hosts.csv"), file);
                        imported = form.ImportRows();
                        return imported;
                    };
                    W.Import();
                });
            QVERIFY(first.has_value() && imported);
            QString count;
            const auto again = OpenUnderMeter<TFL_IPMgmt>(
                *main, "MI_RegIPnMAC", "FL_IPMgmt", [](TFL_IPMgmt& W) { return W.Loaded(); },
                [&](TFL_IPMgmt& W) { count = W.La_Count->text(); });
            const std::chrono::milliseconds gap = meter.Stop();
            QVERIFY(again.has_value());
            QCOMPARE(count, QStringLiteral("Record Count : 5,000"));
            qInfo("import of %d lines, list closed and opened again: largest gap %lld ms, reopening %lld ms", kLines,
                  static_cast<long long>(gap.count()), static_cast<long long>(again->count()));
            QVERIFY2(gap < kLargestGap, qPrintable(QStringLiteral("import, close, reopen: %1 ms").arg(gap.count())));
            QVERIFY2(*again < kLargestGap, qPrintable(QStringLiteral("reopened list: %1 ms").arg(again->count())));
        });
        QCOMPARE(end, TKROStartEnd::Closed);
    }
};

KRO_WIDGET_TEST(HostImportSessionTest)

} // namespace
} // namespace kro::console

#include "HostLists_session_test.moc"
