// The detected-host page over a host table handed in (no server) and the server database on each engine: the
// load (order, header, the link down, a retry, a second load while one runs), its settings file, the filter
// boxes and the find dialog; then the operations on the rows: registration and edit notices, unregistration and
// delete in one transaction each (a failure changes nothing and tells nobody), the rights, ping and label lists.

#include "console/ipm/UF_IPDetectList.h"

#include "console/ipm/UF_IPPopup.h"
#include "console/ipm/U_HostRow.h"

#include "console/ipm/tests/IpmFixture.h"

#include "testing/HostTableRecords.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include "common/CU_AppHome.h"
#include "common/CU_IniFile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace kro::console {
namespace {

using kro::test::HostTableRecord;

constexpr std::int64_t kMacA = 0x001A2B3C4D5E;
constexpr std::int64_t kMacE = 0x0050560000E0;

std::int64_t IPv4(int A, int B, int C, int D) {
    return (std::int64_t(A) << 24) | (B << 16) | (C << 8) | D;
}

HostTableRecord Rec(std::int64_t Slot, std::int64_t IP, std::int64_t Mac, int State, std::int32_t Device = 1001) {
    HostTableRecord r;
    r.Slot = Slot;
    r.DeviceID = Device;
    r.IPv4 = IP;
    r.Mac = Mac;
    r.State = static_cast<std::uint8_t>(State);
    r.Port = static_cast<std::uint8_t>(Slot);
    return r;
}

// The hosts of the page: 1 Kim's (fixed registration), 2 an offline stranger, 5 and 6 two addresses of a MAC
// registered by DHCP (6 offline), 7 in another class, 8 on the second switch, 3 in a third class.
std::vector<HostTableRecord> Table() {
    return {Rec(7, IPv4(192, 168, 1, 20), 0x005056000007, 1),
            Rec(1, IPv4(10, 0, 0, 5), kMacA, 1),
            Rec(2, IPv4(10, 0, 0, 6), 0x0050560000B0, 2),
            Rec(5, IPv4(10, 0, 2, 1), kMacE, 1),
            Rec(6, IPv4(10, 0, 2, 2), kMacE, 2),
            Rec(8, IPv4(10, 0, 0, 2), 0x005056000008, 1, 1002),
            Rec(3, IPv4(10, 0, 1, 3), 0x005056000003, 1)};
}

// A page over a table handed in, with what it asks of the console recorded.
class TPageRig {
public:
    explicit TPageRig(test::TIpmDatabase& Database) : D(Database) {}

    std::unique_ptr<TFM_IPMgmt2> Make(int ViewMode = 0, bool MayChange = true) {
        THostPageSource s;
        s.Connected = [this] { return Connected; };
        s.RequestHosts = [this](QByteArray& Buffer) {
            ++Requests;
            if (DuringRequest) {
                DuringRequest();
            }
            if (Failures > 0) {
                --Failures;
                return -1;
            }
            Buffer = kro::test::HostTable(Records);
            return static_cast<int>(Records.size());
        };
        s.Devices = [] {
            return TFillDevices{{1001, {QStringLiteral("sw1"), 1, false}}, {1002, {QStringLiteral("sw2"), 1, false}}};
        };
        s.Selection = [] { return TFillSelection{}; };
        s.SelectedName = [] { return QStringLiteral("Root"); };
        s.Flags = [this] { return Flags; };
        s.SaveFlags = [this](std::uint8_t Value) { SavedFlags = Value; };
        s.ShowPhoneNo = [] { return true; };
        s.SaveShowPhoneNo = [](bool) {};
        s.SiteName = [] { return QStringLiteral("Head Office"); };
        s.Start = [this](const QString& Program, const QStringList& Arguments) {
            Started << Program + QLatin1Char(' ') + Arguments.join(QLatin1Char(' '));
            return true;
        };
        s.PingCommand = [](const QString& Address) {
            TLaunchCommand c = PingAddressCommand(Address);
            if (c.Error.isEmpty() || c.Error.startsWith(QLatin1String("Error ! Cannot find"))) {
                c.Program = QStringLiteral("terminal");
                c.Error.clear();
            }
            return c;
        };
        s.Notify = [this](std::int32_t Code, std::int32_t Value) { Notices.emplace_back(Code, Value); };
        s.SettingsFile = SettingsFile;
        auto page = std::make_unique<TFM_IPMgmt2>(nullptr, ViewMode, s, D.Context(MayChange));
        page->resize(1000, 420);
        return page;
    }

    test::TIpmDatabase& D;
    std::vector<HostTableRecord> Records = Table();
    bool Connected = true;
    int Requests = 0;
    int Failures = 0;
    std::function<void()> DuringRequest;
    std::uint8_t Flags = 15;
    int SavedFlags = -1;
    QStringList Started;
    std::vector<std::pair<std::int32_t, std::int32_t>> Notices;
    QString SettingsFile;
};

// Kim's fixed registration of host 1 and the DHCP registration of MAC E; the detected rows of every host.
bool Seed(test::TIpmDatabase& D) {
    return D.Exec(
               QStringLiteral(
                   "INSERT INTO RegIP_DATA (Mgmt_ID, Device_ID, IP_No, IP_No_V6, Mac_No, IsDHCP, DEVICETYPE, VLAN, "
                   "RX_Port, On_line, UserCode, UserName, HOSTNAME, WORKGROUP, MacCompany, Descript, PhoneNo, IP_Addr, "
                   "Mac_Addr) VALUES "
                   "(41, 1001, %1, 0, %2, 0, 3, 1, 1, 1, 7, 'Kim', 'pc1', 'wg', 'Vendor', '', '0101', '10.0.0.5', "
                   "'00-1A-2B-3C-4D-5E'), "
                   "(42, 0, 0, 0, %3, 1, 1, -1, -1, 0, 8, 'Park', '', '', '', '', '', '0.0.0.0', '00-50-56-00-00-E0')")
                   .arg(IPv4(10, 0, 0, 5))
                   .arg(kMacA)
                   .arg(kMacE)) &&
           D.Exec(QStringLiteral("INSERT INTO IPM_DATA (Mgmt_ID, IP_No, IP_No_V6, Mac_No, IsDHCP, Registerd, Changed) "
                                 "VALUES (1, 0, 0, 1, 0, 1, 0), (2, 0, 0, 2, 0, 0, 0), (3, 0, 0, 3, 0, 0, 0), "
                                 "(5, 0, 0, 5, 1, 1, 0), (6, 0, 0, 6, 1, 1, 0), (7, 0, 0, 7, 0, 0, 0), "
                                 "(8, 0, 0, 8, 0, 0, 0)"));
}

// The view's rows depth first as "text of the IP column" with two spaces per level.
QStringList Outline(const TFM_IPMgmt2& Page) {
    QStringList out;
    const QAbstractItemModel& m = *Page.Sorted();
    const std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& Parent, int Level) {
        for (int r = 0; r < m.rowCount(Parent); ++r) {
            const QModelIndex row = m.index(r, 0, Parent);
            out << QString(Level * 2, QLatin1Char(' ')) + HostCellText(row);
            walk(row, Level + 1);
        }
    };
    walk(QModelIndex(), 0);
    return out;
}

void Select(TFM_IPMgmt2& Page, std::initializer_list<std::int64_t> IDs) {
    QItemSelectionModel* s = Page.Tree_MAC->selectionModel();
    s->clearSelection();
    for (std::int64_t id : IDs) {
        const QModelIndex row = Page.ViewRowOf(id);
        QVERIFY2(row.isValid(), qPrintable(QString::number(id)));
        s->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        s->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    }
    Page.FocusedRowChanged();
}

QVariant Value(const TFM_IPMgmt2& Page, std::int64_t ID, THostColumn Column) {
    return Page.SourceRow(Page.ViewRowOf(ID)).siblingAtColumn(Column).data(Qt::EditRole);
}

class UF_IPDetectListTest : public QObject {
    Q_OBJECT
    test::TIpmDatabase D;

    bool Open(const QString& Engine) {
        D.Notices.clear();
        D.Boxes.clear();
        D.Answer = true;
        return D.Open(Engine.toStdString()) && Seed(D);
    }

private Q_SLOTS:
    void Load_data() { test::EngineRows(); }
    // Classes and hosts stand in address order; no "IP v6" row without IPv6 hosts; registrations come from the
    // database, the counts from the rows.
    void Load() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TPageRig rig(D);
        auto page = rig.Make();
        page->LoadHostList(0, QString());
        QCOMPARE(rig.Requests, 1);
        QCOMPARE(Outline(*page),
                 QStringList({"IP v4", "  10.0.0.0", "    002", "    005", "    006", "  10.0.1.0", "    003",
                              "  10.0.2.0", "    001", "    002", "  192.168.1.0", "    020"}));
        QCOMPARE(page->La_Header->text(),
                 QStringLiteral("Total : 7   Registered : 3   Unregistered : 4  /  Online : 5   Offline : 2"));
        QVERIFY(Value(*page, 1, c_Registerd).toBool());
        QCOMPARE(Value(*page, 1, c_UserName).toString(), QStringLiteral("Kim"));
        QVERIFY(Value(*page, 6, c_DHCP).toBool());
        QVERIFY(!Value(*page, 2, c_Registerd).toBool());
        page->Tree_MAC->expandAll();
        kro::test::SaveWidgetShot(*page, QStringLiteral("FM_IPMgmt2"));
        // A class row opens its address map; a host row none.
        const QModelIndex firstClass = page->Sorted()->index(0, 0, page->Sorted()->index(0, 0));
        QVERIFY(!page->OpenAddressMap(page->ViewRowOf(1)));
        QVERIFY(page->OpenAddressMap(firstClass));
        QCOMPARE(page->AddressMap()->Counts().Online, 2);
        QCOMPARE(page->AddressMap()->Counts().Offline, 1);
        QCOMPARE(page->AddressMap()->Counts().Registered, 1);
        page->AddressMap()->hide();
        // A double click on a class row opens its map as well.
        const QModelIndex secondClass = page->Sorted()->index(1, 0, page->Sorted()->index(0, 0));
        Q_EMIT page->Tree_MAC->doubleClicked(secondClass);
        QVERIFY(page->AddressMap()->isVisible());
        QCOMPARE(page->AddressMap()->Prefix(), QStringLiteral("10.0.1."));
        QCOMPARE(page->AddressMap()->Counts().Online, 1);
        page->AddressMap()->hide();

        // The link down: two empty top rows, the header as it was, nothing asked.
        rig.Connected = false;
        page->LoadHostList(0, QString());
        QCOMPARE(Outline(*page), QStringList({"IP v4", "IP v6"}));
        QCOMPARE(rig.Requests, 1);
        QVERIFY(page->La_Header->text().startsWith(QLatin1String("Total : 7")));

        // No answer once: asked again.
        rig.Connected = true;
        rig.Failures = 1;
        page->LoadHostList(0, QString());
        QCOMPARE(rig.Requests, 3);
        QCOMPARE(page->Counts().Total, 7);

        // A load asked for while one runs is refused; the running one ends normally.
        rig.DuringRequest = [&] { page->LoadHostList(1, QStringLiteral("Kim")); };
        page->LoadHostList(0, QString());
        QCOMPARE(rig.Requests, 4);
        QCOMPARE(page->Counts().Total, 7);
        QVERIFY(!page->Loading());
        QVERIFY(page->BTN_Refresh->isEnabled());
    }

    // The device and port pages: one device's hosts, without the columns they need not show.
    void ViewModes() {
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("no database");
        }
        TPageRig rig(D);
        for (const int mode : {2, 1}) {
            auto page = rig.Make(mode);
            page->SetDeviceID(1001);
            QCOMPARE(page->DeviceID(), 1001);
            QVERIFY(page->Tree_MAC->isColumnHidden(c_DeviceName));
            QCOMPARE(page->Tree_MAC->isColumnHidden(c_Port), mode == 1);
            QCOMPARE(page->Counts().Total, 6);
            kro::test::SaveWidgetShot(*page, QStringLiteral("FM_IPMgmt2_Mode%1").arg(mode));
        }
    }

    // A click on a class row shows the drop-down button at the right edge of its IP cell; a click on the button
    // opens that class's address map below the cell. Host and top rows show no button.
    void AddressMapButton() {
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("no database");
        }
        TPageRig rig(D);
        auto page = rig.Make();
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->LoadHostList(0, QString());
        page->Tree_MAC->expandAll();
        QWidget* viewport = page->Tree_MAC->viewport();
        const auto clickRow = [&](const QModelIndex& Row) {
            const QRect cell = page->Tree_MAC->visualRect(Row.siblingAtColumn(c_Mac));
            QTest::mouseClick(viewport, Qt::LeftButton, {}, cell.center());
        };
        const QModelIndex v4 = page->Sorted()->index(0, 0);
        struct TCase {
            int Class;
            const char* Prefix;
            int Online;
        };
        for (const TCase& c : {TCase{1, "10.0.1.", 1}, TCase{0, "10.0.0.", 2}}) {
            const QModelIndex row = page->Sorted()->index(c.Class, 0, v4);
            clickRow(row);
            QCOMPARE(page->Tree_MAC->currentIndex().siblingAtColumn(0), row);
            QVERIFY(page->BTN_AddressMap->isVisible());
            const QRect cell = page->Tree_MAC->visualRect(row.siblingAtColumn(c_IP));
            QVERIFY(cell.contains(page->BTN_AddressMap->geometry()));
            QCOMPARE(page->BTN_AddressMap->geometry().right(), cell.right());
            QVERIFY(page->BTN_AddressMap->width() >= 10);
            QVERIFY(!page->AddressMap()->isVisible());
            QTest::mouseClick(page->BTN_AddressMap, Qt::LeftButton);
            QTRY_VERIFY(page->AddressMap()->isVisible());
            QCOMPARE(page->AddressMap()->Prefix(), QString::fromLatin1(c.Prefix));
            QCOMPARE(page->AddressMap()->Counts().Online, c.Online);
            QVERIFY(page->AddressMap()->geometry().top() >= viewport->mapToGlobal(cell.bottomLeft()).y());
            page->AddressMap()->hide();
        }
        kro::test::SaveWidgetShot(*page, QStringLiteral("FM_IPMgmt2_address_map_button"));
        for (const QModelIndex& row : {page->Sorted()->index(0, 0, page->Sorted()->index(0, 0, v4)), v4}) {
            clickRow(row);
            QCOMPARE(page->Tree_MAC->currentIndex().siblingAtColumn(0), row);
            QVERIFY(!page->BTN_AddressMap->isVisible());
        }
    }

    // Expanded classes and column widths are kept in the settings file; a file that cannot be read gives the
    // defaults.
    void Settings() {
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("no database");
        }
        TPageRig rig(D);
        rig.SettingsFile = D.Dir.filePath(QStringLiteral("IPDetecList.DAT"));
        {
            TIniFile ini(rig.SettingsFile);
            QVERIFY(ini.WriteInteger(QStringLiteral("NodeOption"), QStringLiteral("10.0.2.0"), 1));
            QVERIFY(ini.WriteInteger(QStringLiteral("ColumnWidth"), QStringLiteral("c_Mac"), 173));
        }
        {
            auto page = rig.Make();
            QCOMPARE(page->Tree_MAC->columnWidth(c_Mac), 173);
            page->LoadHostList(0, QString());
            const QModelIndex v4 = page->Sorted()->index(0, 0);
            QVERIFY(page->Tree_MAC->isExpanded(page->Sorted()->index(2, 0, v4)));
            QVERIFY(!page->Tree_MAC->isExpanded(page->Sorted()->index(0, 0, v4)));
            // The operator opens 10.0.0.0 and widens a column.
            page->Tree_MAC->expand(page->Sorted()->index(0, 0, v4));
            page->Tree_MAC->setColumnWidth(c_UserName, 211);
        }
        {
            auto page = rig.Make();
            QCOMPARE(page->Tree_MAC->columnWidth(c_UserName), 211);
            page->LoadHostList(0, QString());
            QVERIFY(page->Tree_MAC->isExpanded(page->Sorted()->index(0, 0, page->Sorted()->index(0, 0))));
        }
        QFile garbage(rig.SettingsFile);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray("\x00\xff[ColumnWidth\nc_Mac=abc\n\x01", 24));
        garbage.close();
        auto page = rig.Make();
        page->LoadHostList(0, QString());
        QCOMPARE(page->Counts().Total, 7);
        QVERIFY(page->Tree_MAC->columnWidth(c_Mac) != 173);
    }

    // A width stored by an earlier version for a wider window (the host type 452 px) on a narrow list: it comes
    // back no wider than half of what the list shows, so the columns beside it stay in sight; a width that fits
    // comes back as stored.
    void StoredWidthIsBoundedOnANarrowList() {
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("no database");
        }
        TPageRig rig(D);
        // A file of its own: the widths stored here are not the other tests' starting point.
        rig.SettingsFile = D.Dir.filePath(QStringLiteral("NarrowList.DAT"));
        {
            TIniFile ini(rig.SettingsFile);
            QVERIFY(ini.WriteInteger(QStringLiteral("ColumnWidth"), QStringLiteral("c_DeviceType"), 452));
            QVERIFY(ini.WriteInteger(QStringLiteral("ColumnWidth"), QStringLiteral("c_Mac"), 120));
        }
        auto page = rig.Make();
        page->resize(520, 400);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->LoadHostList(0, QString());
        QApplication::processEvents();
        QVERIFY(!page->Tree_MAC->isColumnHidden(c_PhoneNo)); // the host type is not the stretched last column
        const int shown = page->Tree_MAC->viewport()->width();
        QVERIFY2(page->Tree_MAC->columnWidth(c_DeviceType) <= shown / 2,
                 qPrintable(QStringLiteral("host type %1 px in a list of %2 px")
                                .arg(page->Tree_MAC->columnWidth(c_DeviceType))
                                .arg(shown)));
        QCOMPARE(page->Tree_MAC->columnWidth(c_Mac), 120);
    }

    // The host type's column, stretched over the room left while it is the last one shown, keeps a width of its
    // own: loaded again, with the phone numbers shown after it, and at the next start the list does not scroll
    // sideways for it.
    void HostTypeKeepsItsOwnWidth() {
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("no database");
        }
        TPageRig rig(D);
        rig.SettingsFile = D.Dir.filePath(QStringLiteral("IPDetecList.DAT"));
        const auto cut = [](TFM_IPMgmt2& Page) {
            QApplication::processEvents();
            const QHeaderView& header = *Page.Tree_MAC->header();
            const int type = header.sectionSize(c_DeviceType);
            return header.length() > Page.Tree_MAC->viewport()->width() || type > 200
                       ? QStringLiteral("columns %1 px in %2 px, host type %3 px")
                             .arg(header.length())
                             .arg(Page.Tree_MAC->viewport()->width())
                             .arg(type)
                       : QString();
        };
        for (int start = 0; start < 2; ++start) {
            auto page = rig.Make();
            page->resize(1342, 700);
            page->show();
            QVERIFY(QTest::qWaitForWindowExposed(page.get()));
            // The phone numbers hidden: the host type is the last column and takes the room left.
            page->cb_ShowPhoneNo->click();
            QVERIFY(page->Tree_MAC->isColumnHidden(c_PhoneNo));
            QApplication::processEvents();
            page->LoadHostList(0, QString());
            page->cb_ShowPhoneNo->click();
            QVERIFY(!page->Tree_MAC->isColumnHidden(c_PhoneNo));
            const QString shown = cut(*page);
            QVERIFY2(shown.isEmpty(), qPrintable(QStringLiteral("start %1: %2").arg(start).arg(shown)));
            page->cb_ShowPhoneNo->click();
        }
    }

    // The page the console makes keeps its settings below the console's home, never beside the program (read-only
    // once installed): a widened column comes back on the next page, and the program's folder gets nothing.
    void SettingsBelowTheHomeNotBesideTheProgram() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString before = AppHome::Path();
        AppHome::Set(home.path());
        const auto restore = qScopeGuard([before] { AppHome::Set(before); });
        const QString beside =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("TempData/IPDetecList.DAT"));
        QFile::remove(beside);
        QWidget sheet;
        {
            std::unique_ptr<TFM_IPMgmt2> page = TFM_IPMgmt2::CreateInSheet(nullptr, &sheet, QImage(), QImage());
            QVERIFY(page != nullptr);
            page->Tree_MAC->setColumnWidth(c_UserName, 187);
        }
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("TempData/IPDetecList.DAT"))));
        QVERIFY(!QFile::exists(beside));
        QWidget another;
        std::unique_ptr<TFM_IPMgmt2> page = TFM_IPMgmt2::CreateInSheet(nullptr, &another, QImage(), QImage());
        QVERIFY(page != nullptr);
        QCOMPARE(page->Tree_MAC->columnWidth(c_UserName), 187);
    }

    // The filter boxes store their bits; the find dialog gives a kind and the trimmed text.
    void FilterBoxesAndFind() {
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("no database");
        }
        TPageRig rig(D);
        rig.Flags = 13;
        auto page = rig.Make();
        QVERIFY(page->cb_Registered->isChecked());
        QVERIFY(!page->cb_Unregistered->isChecked());
        page->cb_Online->click();
        QCOMPARE(rig.SavedFlags, 9);
        page->cb_Unregistered->click();
        QCOMPARE(rig.SavedFlags, 11);

        TFM_FindDetectedIPMac dialog(nullptr);
        QCOMPARE(dialog.cb_FindType->currentText(), QStringLiteral("IP or MAC "));
        QVERIFY(!dialog.BTN_Ok->isEnabled());
        dialog.EB_Find->setText(QStringLiteral("   "));
        QVERIFY(!dialog.BTN_Ok->isEnabled());
        dialog.EB_Find->setText(QStringLiteral(" 1a:2b "));
        QVERIFY(dialog.BTN_Ok->isEnabled());
        dialog.BTN_Ok->click();
        QCOMPARE(dialog.Result(), std::make_pair(0, QStringLiteral("1a:2b")));
        kro::test::SaveWidgetShot(dialog, QStringLiteral("FM_FindDetectedIPMac"));
        TFM_FindDetectedIPMac cancelled(nullptr);
        cancelled.EB_Find->setText(QStringLiteral("Kim"));
        cancelled.cb_FindType->setCurrentIndex(1);
        cancelled.BTN_Cancel->click();
        QCOMPARE(cancelled.Result(), std::make_pair(-1, QString()));

        // The find button loads with the dialog's answer; a cancelled one loads nothing.
        rig.Flags = 15;
        page->FindDialog = [] { return std::make_pair(0, QStringLiteral("1a2b")); };
        page->BTN_Find->click();
        QCOMPARE(Outline(*page), QStringList({"IP v4", "  10.0.0.0", "    005"}));
        page->FindDialog = [] { return std::make_pair(-1, QString()); };
        page->BTN_Find->click();
        QCOMPARE(rig.Requests, 1);
    }
};

class UF_IPDetectOpsTest : public QObject {
    Q_OBJECT
    test::TIpmDatabase D;

    bool Open(const QString& Engine) {
        D.Notices.clear();
        D.Boxes.clear();
        D.Answer = true;
        return D.Open(Engine.toStdString()) && Seed(D);
    }
    QStringList Marks() {
        return D.Rows(QStringLiteral("SELECT Mgmt_ID, Registerd, Changed FROM IPM_DATA ORDER BY Mgmt_ID"));
    }
    QStringList Registrations() { return D.Rows(QStringLiteral("SELECT Mgmt_ID FROM RegIP_DATA ORDER BY Mgmt_ID")); }

private Q_SLOTS:
    void Registration_data() { test::EngineRows(); }
    // Only unregistered rows go to the editor; one notice with the last editor result after the batch.
    void Registration() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TPageRig rig(D);
        auto page = rig.Make();
        page->LoadHostList(0, QString());
        QList<std::int64_t> asked;
        std::vector<std::int64_t> answers{3, 0};
        page->RegisterDialog = [&](const QModelIndex& Row) {
            asked << Row.siblingAtColumn(c_MgmtID).data(Qt::EditRole).toLongLong();
            const std::int64_t a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        Select(*page, {2, 1, 3});
        QVERIFY(page->MI_IPReg->isEnabled());
        page->MI_IPRegClick();
        QCOMPARE(asked, QList<std::int64_t>({2, 3}));
        QCOMPARE(rig.Notices, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1221, 0}}));

        // "No" to the question: nothing.
        D.Answer = false;
        answers = {9};
        page->MI_IPRegClick();
        QCOMPARE(asked.size(), 2);
        D.Answer = true;

        // A double click registers an unregistered host and edits a registered one.
        answers = {9};
        Select(*page, {7});
        Q_EMIT page->Tree_MAC->doubleClicked(page->ViewRowOf(7));
        QCOMPARE(asked.last(), 7);
        QCOMPARE(rig.Notices.back(), std::make_pair(1221, 9));
        int edits = 0;
        page->EditDialog = [&](const QModelIndex& Row) {
            ++edits;
            return Row.siblingAtColumn(c_RegMgmtID).data(Qt::EditRole).toLongLong();
        };
        Select(*page, {1});
        QVERIFY(!page->MI_IPReg->isEnabled());
        Q_EMIT page->Tree_MAC->doubleClicked(page->ViewRowOf(1));
        QCOMPARE(edits, 1);
        QCOMPARE(rig.Notices.back(), std::make_pair(1241, 41));
    }

    void Unregistration_data() { test::EngineRows(); }
    // A DHCP registration covering two rows is deleted once; every selected registered row is unregistered and
    // marked 1222; one notice after the commit.
    void Unregistration() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TPageRig rig(D);
        auto page = rig.Make();
        page->LoadHostList(0, QString());
        Select(*page, {5, 6, 1, 2});
        page->MI_IPUnRegClick();
        QCOMPARE(D.Boxes, QStringList{" IP Unregistration? Do you want to unregister Selected IP ?"});
        QCOMPARE(Registrations(), QStringList());
        QCOMPARE(Marks(), QStringList({"1|0|1222", "2|0|0", "3|0|0", "5|0|1222", "6|0|1222", "7|0|0", "8|0|0"}));
        for (std::int64_t id : {1, 5, 6}) {
            QVERIFY(!Value(*page, id, c_Registerd).toBool());
            QCOMPARE(Value(*page, id, c_DeviceType).toInt(), kHostTypeUnknown);
            QCOMPARE(Value(*page, id, c_UserName).toString(), QString());
            QVERIFY(!Value(*page, id, c_DHCP).toBool());
        }
        QCOMPARE(rig.Notices, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1222, 0}}));
        // The focused row is now unregistered: it may be registered again.
        QVERIFY(page->MI_IPReg->isEnabled());
    }

    void Delete_data() { test::EngineRows(); }
    // Only the offline rows are marked 1251 and leave the tree; the notice carries the selected count.
    void Delete() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TPageRig rig(D);
        auto page = rig.Make();
        page->LoadHostList(0, QString());
        Select(*page, {1, 2, 6});
        page->MI_IpDeleteClick();
        QCOMPARE(Marks(), QStringList({"1|1|0", "2|0|1251", "3|0|0", "5|1|0", "6|1|1251", "7|0|0", "8|0|0"}));
        QVERIFY(page->ViewRowOf(1).isValid());
        QVERIFY(!page->ViewRowOf(2).isValid());
        QVERIFY(!page->ViewRowOf(6).isValid());
        QCOMPARE(rig.Notices, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1251, 3}}));
        QCOMPARE(D.Boxes.last(), QStringLiteral("Deleted. : Deletion is completed successfully."));
    }

    void FailureChangesNothing_data() { test::EngineRows(); }
    // A statement failing inside the batch rolls back what came before it; nothing is sent, the rows stay.
    void FailureChangesNothing() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        TPageRig rig(D);
        auto page = rig.Make();
        page->LoadHostList(0, QString());
        QVERIFY(D.Exec(QStringLiteral("DROP TABLE IPM_DATA")));
        Select(*page, {1, 5});
        page->MI_IPUnRegClick();
        QCOMPARE(Registrations(), QStringList({"41", "42"}));
        QVERIFY(Value(*page, 1, c_Registerd).toBool());
        QVERIFY(rig.Notices.empty());
        QVERIFY2(D.Boxes.last().startsWith(QLatin1String("Error: Nothing was changed: ")), qPrintable(D.Boxes.last()));
        Select(*page, {2});
        page->MI_IpDeleteClick();
        QVERIFY(page->ViewRowOf(2).isValid());
        QVERIFY(rig.Notices.empty());
        QVERIFY(D.Boxes.last().startsWith(QLatin1String("Error: Nothing was changed: ")));
    }

    // Registration, edit, unregistration and delete follow the focused row for an administrator only.
    void Rights() {
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("no database");
        }
        TPageRig rig(D);
        struct TCase {
            bool Admin;
            std::int64_t Row;
            bool Reg, Edit, Unreg, Del;
        };
        for (const TCase& c : {TCase{true, 2, true, false, false, true}, TCase{true, 1, false, true, true, false},
                               TCase{true, 6, false, true, true, true}, TCase{false, 2, false, false, false, false},
                               TCase{false, 6, false, false, false, false}}) {
            auto page = rig.Make(0, c.Admin);
            page->LoadHostList(0, QString());
            Select(*page, {c.Row});
            const QString what = QStringLiteral("admin %1 row %2").arg(c.Admin).arg(c.Row);
            QVERIFY2(page->MI_IPReg->isEnabled() == c.Reg, qPrintable(what));
            QVERIFY2(page->MI_Edit->isEnabled() == c.Edit, qPrintable(what));
            QVERIFY2(page->MI_IPUnReg->isEnabled() == c.Unreg, qPrintable(what));
            QVERIFY2(page->MI_IpDelete->isEnabled() == c.Del, qPrintable(what));
            QVERIFY(page->Ping1->isEnabled());
            if (!c.Admin) {
                page->MI_IpDeleteClick();
                page->MI_IPUnRegClick();
                QVERIFY(rig.Notices.empty());
            }
        }
        // A class row enables nothing.
        auto page = rig.Make();
        page->LoadHostList(0, QString());
        page->Tree_MAC->setCurrentIndex(page->Sorted()->index(0, 0, page->Sorted()->index(0, 0)));
        QVERIFY(!page->MI_IPReg->isEnabled() && !page->MI_IpDelete->isEnabled() && !page->Ping1->isEnabled());
    }

    // Ping starts the terminal at the row's address; anything but an address is refused.
    void Ping() {
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("no database");
        }
        TPageRig rig(D);
        auto page = rig.Make();
        page->LoadHostList(0, QString());
        Select(*page, {7});
        page->Ping1Click();
        QCOMPARE(rig.Started, QStringList{"terminal -e ping 192.168.1.20"});
        for (const QString& bad : {QStringLiteral("-c1"), QStringLiteral("10.0.0.5; rm x"), QString()}) {
            QVERIFY2(PingAddressCommand(bad).Error.startsWith(QLatin1String("Not an address")), qPrintable(bad));
        }
    }

    // The export writes the visible columns as the page shows them, DHCP as text, under a name of the selection
    // and the time.
    void Export() {
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("no database");
        }
        TPageRig rig(D);
        auto page = rig.Make();
        page->LoadHostList(0, QString());
        QString name;
        QStringList captions;
        QStringList kim;
        page->ExportDialog = [&](QString& FileName, const QAbstractItemModel& Model) {
            name = FileName;
            for (int c = 0; c < Model.columnCount(); ++c) {
                captions << Model.headerData(c, Qt::Horizontal).toString();
            }
            const QModelIndex klass = Model.index(0, 0, Model.index(0, 0));
            for (int c = 0; c < Model.columnCount(); ++c) {
                kim << Model.index(1, c, klass).data().toString();
            }
            return 5;
        };
        page->BTN_Export->click();
        QVERIFY2(QRegularExpression(QStringLiteral("^DetectedIPList-Root\\(\\d{6}-\\d{6}\\)$")).match(name).hasMatch(),
                 qPrintable(name));
        QCOMPARE(captions, QStringList({"  IP Address", " MAC Address", "  Device Name", "VLAN", "Port", "  User Name",
                                        "  Host Name", "Online Time", "DHCP", "Host Type", "  Phone No"}));
        QCOMPARE(kim,
                 QStringList({"005", "00-1A-2B-3C-4D-5E", "sw1", "1", "1", "Kim", "pc1", "", "", "Server", "0101"}));
    }

    // Label lists: the site name first, then one line per host in tree order; a host without user ends in ",".
    void LabelLists() {
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("no database");
        }
        TPageRig rig(D);
        auto page = rig.Make();
        page->LoadHostList(0, QString());
        QCOMPARE(page->LabelList(true),
                 QStringList({"Head Office", "10.0.0.2,00-50-56-00-00-08,", "10.0.0.5,00-1A-2B-3C-4D-5E,Kim",
                              "10.0.0.6,00-50-56-00-00-B0,", "10.0.1.3,00-50-56-00-00-03,",
                              "10.0.2.1,00-50-56-00-00-E0,Park", "10.0.2.2,00-50-56-00-00-E0,Park",
                              "192.168.1.20,00-50-56-00-00-07,"}));
        Select(*page, {5});
        QCOMPARE(page->LabelList(false),
                 QStringList({"Head Office", "10.0.2.1,00-50-56-00-00-E0,Park", "10.0.2.2,00-50-56-00-00-E0,Park"}));
    }
};

KRO_WIDGET_TEST(UF_IPDetectListTest)
KRO_WIDGET_TEST(UF_IPDetectOpsTest)

} // namespace
} // namespace kro::console

#include "UF_IPDetectList_test.moc"
