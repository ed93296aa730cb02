// The registered-host list and its finder on each engine: the rows shown, which detected rows a delete clears
// (and that a failed delete changes nothing and tells nobody), the export read back by the import, the finder's
// texts, and the buttons below level 1.

#include "console/ipm/UL_IPMgmt.h"

#include "console/data/UD_DMSite.h"

#include "console/ipm/UF_FindMac.h"
#include "console/ipm/UF_ImportIpUser.h"
#include "console/ipm/U_HostRow.h"

#include "console/ipm/tests/FreedRowWatch.h"
#include "console/ipm/tests/IpmFixture.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace kro::console {
namespace {

QString Text(const QModelIndex& Row, THostColumn Column) {
    return Row.siblingAtColumn(Column).data().toString();
}

class UL_IPMgmtTest : public QObject {
    Q_OBJECT
    test::TIpmDatabase D;
    TSortedList Vendors;

    // Hosts: 1 fixed IPv4 on device 1001 with its user's group; 2 DHCP on device 0, VLAN and port unknown, vendor
    // only in the list; 3 IPv6 on a device the console does not know. Detected rows: two DHCP rows of host 2's
    // MAC and one fixed row of it, host 1's row and another address of host 1's MAC.
    bool Open(const QString& Engine) {
        D.Notices.clear();
        D.Boxes.clear();
        D.NextKeys.clear();
        D.Beeps = 0;
        D.Answer = true;
        if (!D.Open(Engine.toStdString())) {
            return false;
        }
        return D.Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName) VALUES "
                                     "(7, 'Kim', 'Sales')")) &&
               D.Exec(QStringLiteral(
                   "INSERT INTO RegIP_DATA (Mgmt_ID, Device_ID, IP_No, IP_No_V6, Mac_No, IsDHCP, DEVICETYPE, VLAN, "
                   "RX_Port, On_line, UserCode, UserName, HOSTNAME, WORKGROUP, MacCompany, Descript, PhoneNo, "
                   "IP_Addr, Mac_Addr) VALUES "
                   "(1, 1001, 167772161, 0, 1, 0, 3, 20, 7, 1, 7, 'Kim', 'pc1', 'wg', 'Stored Inc', 'a, \"b\"', "
                   "'010', '10.0.0.1', '00-00-00-00-00-01'), "
                   "(2, 0, 0, 0, 112394521950, 1, 9, -1, -1, 0, -1, '', '', '', '', '', '', '0.0.0.0', "
                   "'00-1A-2B-3C-4D-5E'), "
                   "(3, 4242, 288, 1, 3, 0, 1, 1, 1, 0, -1, '', '', '', '', '', '', '', '00-00-00-00-00-03')")) &&
               D.Exec(QStringLiteral("INSERT INTO IPM_DATA (Mgmt_ID, IP_No, IP_No_V6, Mac_No, IsDHCP, Registerd, "
                                     "Changed) VALUES (10, 167772170, 0, 112394521950, 1, 1, 0), "
                                     "(11, 167772171, 0, 112394521950, 1, 1, 0), "
                                     "(12, 167772172, 0, 112394521950, 0, 1, 0), "
                                     "(13, 167772161, 0, 1, 0, 1, 0), (14, 167772162, 0, 1, 0, 1, 0)"));
    }

    std::unique_ptr<TFL_IPMgmt> List(bool MayChange = true) {
        auto list = std::make_unique<TFL_IPMgmt>(nullptr, D.Context(MayChange), QString(), true);
        list->DeviceName = [](std::int32_t ID) {
            return ID == 1001 ? QStringLiteral("sw1") : ID == 0 ? QStringLiteral("Root") : QString();
        };
        list->LoadList();
        return list;
    }
    QStringList Marks() {
        return D.Rows(QStringLiteral("SELECT Mgmt_ID, IsDHCP, Registerd, Changed FROM IPM_DATA ORDER BY Mgmt_ID"));
    }
    void Select(TFL_IPMgmt& List, std::initializer_list<std::int64_t> IDs) {
        QItemSelectionModel* s = List.Tree()->selectionModel();
        s->clearSelection();
        for (const std::int64_t id : IDs) {
            s->select(List.FindRowByID(id), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            s->setCurrentIndex(List.FindRowByID(id), QItemSelectionModel::NoUpdate);
        }
    }

private Q_SLOTS:
    void Rows_data() { test::EngineRows(); }
    void Rows() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        auto list = List();
        QCOMPARE(list->Model()->rowCount(), 3);
        QCOMPARE(list->La_Count->text(), QStringLiteral("Record Count : 3"));
        struct TCase {
            std::int64_t ID;
            QStringList Cells; // IP, MAC, device, VLAN, port, vendor, DHCP text, group, user, description
        };
        const std::vector<TCase> cases{
            {1, {"10.0.0.1", "00-00-00-00-00-01", "sw1", "20", "7", "Stored Inc", "", "Sales", "Kim", "a, \"b\""}},
            // Device 0 is "Unknown"; -1 shows empty; no vendor stored and no vendor file.
            {2, {"0.0.0.0", "00-1A-2B-3C-4D-5E", "Unknown", "", "", "", "Yes", "", "", ""}},
            // Both stored halves make the IPv6 text; a device the console does not know has no name.
            {3, {"2001::100:0:0:0", "00-00-00-00-00-03", "", "1", "1", "", "", "", "", ""}},
        };
        for (const TCase& c : cases) {
            const QModelIndex row = list->FindRowByID(c.ID);
            QVERIFY(row.isValid());
            const QStringList cells{Text(row, c_IP),       Text(row, c_Mac),       Text(row, c_DeviceName),
                                    Text(row, c_VLAN),     Text(row, c_Port),      Text(row, c_NICCompany),
                                    Text(row, c_DHCP_Exp), Text(row, c_GroupName), Text(row, c_UserName),
                                    Text(row, c_Descript)};
            QCOMPARE(cells, c.Cells);
        }
        // Loaded again: listed rows refreshed, not doubled; an on-line mark stays.
        QVERIFY(D.Exec(QStringLiteral("UPDATE RegIP_DATA SET On_line = 0, UserName = 'Lee' WHERE Mgmt_ID = 1")));
        list->LoadList();
        QCOMPARE(list->Model()->rowCount(), 3);
        QCOMPARE(Text(list->FindRowByID(1), c_UserName), QStringLiteral("Lee"));
        QVERIFY(list->FindRowByID(1).siblingAtColumn(c_Online).data().toBool());
        // The phone column follows the box, and the choice is kept.
        bool saved = false;
        list->SaveShowPhoneNo = [&](bool Show) { saved = Show; };
        QVERIFY(!list->Tree()->isColumnHidden(c_PhoneNo));
        list->cb_ShowPhoneNo->setChecked(false);
        QVERIFY(list->Tree()->isColumnHidden(c_PhoneNo));
        list->cb_ShowPhoneNo->setChecked(true);
        QVERIFY(saved);
        list->resize(780, 500);
        kro::test::SaveWidgetShot(*list, QStringLiteral("FL_IPMgmt"));
    }

    // The vendor of a host with no stored name comes from the window's vendor file.
    void VendorFile() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        QVERIFY(QDir(D.Dir.path()).mkpath(QStringLiteral("Report")));
        QFile file(D.Dir.filePath(QStringLiteral("Report/MAC-COMPANY.TXT")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[MAC-COMPANY]\n001A2B=Listed Vendor\n");
        file.close();
        TFL_IPMgmt list(nullptr, D.Context(), D.Dir.path(), false);
        list.LoadList();
        QCOMPARE(Text(list.FindRowByID(2), c_NICCompany), QStringLiteral("Listed Vendor"));
        QCOMPARE(Text(list.FindRowByID(1), c_NICCompany), QStringLiteral("Stored Inc"));
        QVERIFY(list.Tree()->isColumnHidden(c_PhoneNo));
    }

    // The vendor list that the console starts reading as it comes up may still be under way when the window opens:
    // the window opens at once, its events run while its load waits for the list, and the rows then take their
    // vendors from it. The file is a pipe here, so the read lasts until the test writes it.
    void VendorFileStillBeingRead() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        QVERIFY(QDir(D.Dir.path()).mkpath(QStringLiteral("Report")));
        const QString pipe = D.Dir.filePath(QStringLiteral("Report/MAC-COMPANY.TXT"));
        QFile::remove(pipe);
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        std::promise<void> release;
        std::thread writer([&pipe, released = release.get_future()] {
            // A window that waited for the read without its events would never release it: it ends after a while.
            released.wait_for(std::chrono::seconds(30));
            QFile out(pipe);
            if (out.open(QIODevice::WriteOnly)) {
                out.write("[MAC-COMPANY]\n001A2B=Late Vendor\n");
            }
        });
        TFL_IPMgmt list(nullptr, D.Context(), D.Dir.path(), false);
        bool loaded = false;
        std::optional<bool> loadedWhileReading;
        int rowsWhileReading = -1;
        int turns = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (++turns == 5) {
                loadedWhileReading = loaded;
                rowsWhileReading = list.Model()->rowCount();
                release.set_value();
            }
        });
        ticker.start();
        QTimer::singleShot(0, &list, [&] {
            list.LoadList();
            loaded = true;
        });
        const bool ended = QTest::qWaitFor([&] { return loaded; }, 60000);
        writer.join();
        QVERIFY(ended);
        QCOMPARE(loadedWhileReading, std::optional<bool>(false));
        QCOMPARE(rowsWhileReading, 0);
        QCOMPARE(Text(list.FindRowByID(2), c_NICCompany), QStringLiteral("Late Vendor"));
        QCOMPARE(Text(list.FindRowByID(1), c_NICCompany), QStringLiteral("Stored Inc"));
    }

    // A home without its own vendor file takes the list the build put beside the program; the home's own wins.
    void VendorFileBesideTheProgram() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        const QString beside =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Report/MAC-COMPANY.TXT"));
        if (!QFile::exists(beside)) {
            QSKIP("the build found no IEEE registry (package ieee-data)");
        }
        QFile::remove(D.Dir.filePath(QStringLiteral("Report/MAC-COMPANY.TXT")));
        QCOMPARE(MacCompanyFile(D.Dir.path()), beside);
        TSortedList shipped;
        QVERIFY(shipped.LoadFromFile(beside));
        const QString vendor = shipped.GetVendor(QStringLiteral("00-1A-2B-00-00-00"));
        QVERIFY(!vendor.isEmpty());
        {
            TFL_IPMgmt list(nullptr, D.Context(), D.Dir.path(), false);
            list.LoadList();
            QCOMPARE(Text(list.FindRowByID(2), c_NICCompany), vendor);
        }
        QVERIFY(QDir(D.Dir.path()).mkpath(QStringLiteral("Report")));
        QFile own(D.Dir.filePath(QStringLiteral("Report/MAC-COMPANY.TXT")));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("[MAC-COMPANY]\n001A2B=Site Vendor\n");
        own.close();
        QCOMPARE(MacCompanyFile(D.Dir.path()), own.fileName());
        TFL_IPMgmt list(nullptr, D.Context(), D.Dir.path(), false);
        list.LoadList();
        QCOMPARE(Text(list.FindRowByID(2), c_NICCompany), QStringLiteral("Site Vendor"));
    }

    void Delete_data() { test::EngineRows(); }
    void Delete() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        auto list = List();
        const QStringList before = Marks();
        // Answered No: nothing.
        D.Answer = false;
        Select(*list, {2});
        list->Delete();
        QCOMPARE(Marks(), before);
        QVERIFY(D.Notices.empty());

        // The DHCP host clears every DHCP mark of its MAC (not the fixed row of that MAC); the fixed host only the
        // row of its MAC and address. One notice, after the commit; 1222, so the server keeps the detected hosts.
        D.Answer = true;
        Select(*list, {2, 1});
        list->Delete();
        QCOMPARE(Marks(), (QStringList{"10|0|0|1222", "11|0|0|1222", "12|0|1|0", "13|0|0|1222", "14|0|1|0"}));
        QCOMPARE(D.Rows(QStringLiteral("SELECT Mgmt_ID FROM RegIP_DATA")), QStringList{"3"});
        QCOMPARE(D.Notices, std::vector<std::int32_t>{1222});
        QCOMPARE(D.Boxes.last(), QStringLiteral("Deleted. : Deletion is completed successfully."));
        QCOMPARE(list->Model()->rowCount(), 1);
        QCOMPARE(list->La_Count->text(), QStringLiteral("Record Count : 1"));

        // A failure: nothing deleted, no notice, the row stays, the error shown.
        QVERIFY(Open(Engine));
        list = List();
        QVERIFY(D.Exec(QStringLiteral("DROP TABLE RegIP_DATA")));
        Select(*list, {1, 2});
        list->Delete();
        QVERIFY2(D.Boxes.last().startsWith(QStringLiteral("Error: Nothing was deleted: ")), qPrintable(D.Boxes.last()));
        QCOMPARE(Marks(), before);
        QVERIFY(D.Notices.empty());
        QCOMPARE(list->Model()->rowCount(), 3);
    }

    void ExportImport_data() { test::EngineRows(); }
    void ExportImport() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        const QString rows =
            QStringLiteral("SELECT UserName, IP_Addr, Mac_Addr, DEVICETYPE, IsDHCP, PhoneNo, Descript FROM RegIP_DATA "
                           "WHERE IP_No_V6 = 0 ORDER BY Mac_No");
        const QStringList stored = D.Rows(rows);
        auto list = List();
        const QString file = D.Dir.filePath(QStringLiteral("hosts.CSV"));
        QString suggested;
        list->AskExport = [&](QString& FileName) {
            suggested = FileName;
            FileName = file;
            return 5;
        };
        QString opened;
        list->OpenInTextEditor = [&](const QString& File) { opened = File; };
        list->Export();
        QVERIFY(suggested.startsWith(QStringLiteral("IpHostList(")));
        QCOMPARE(opened, file);
        QVERIFY(!list->Tree()->isColumnHidden(c_DHCP) && list->Tree()->isColumnHidden(c_DHCP_Exp));
        QFile csv(file);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY(bytes.contains("Kim,10.0.0.1,00-00-00-00-00-01,3,Sales,010,,\"a, \"\"b\"\"\""));

        // Read back by the import into an empty table: the same hosts.
        QVERIFY(D.Exec(QStringLiteral("DELETE FROM RegIP_DATA")));
        TFM_ImportIpUser import(nullptr, D.Context(), true, &Vendors, QString());
        import.BeforeImoprt(file, bytes);
        QVERIFY2(import.ImportRows(), qPrintable(D.Boxes.join(u'\n')));
        QCOMPARE(D.Rows(rows), stored);
    }

    void Finder_data() { test::EngineRows(); }
    void Finder() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, Mac_No, UserName, IP_Addr, Mac_Addr) "
                                      "VALUES (4, 5, 4, '50%_off', '10.0.0.4', '00-00-00-00-00-04')")));
        TFM_FindMac finder(nullptr, *D.Db);
        struct TCase {
            const char* Text;
            QStringList IDs;
        };
        const std::vector<TCase> cases{
            {"", {"1", "2", "3", "4"}}, // every host
            {"  1a-2b ", {"2"}},        // any case, trimmed
            {"kIM", {"1"}},             // the user name
            {"10.0.0", {"1", "4"}},     // the address
            {"%", {"4"}},               // as itself
            {"_", {"4"}},
            {"' OR '1'='1", {}}, // a value, never SQL
        };
        for (const TCase& c : cases) {
            finder.EB_Find->setText(QString::fromLatin1(c.Text));
            finder.Search();
            QStringList ids;
            for (int i = 0; i < finder.TL_FindList->topLevelItemCount(); ++i) {
                ids << finder.TL_FindList->topLevelItem(i)->text(TFM_FindMac::colMgmtID);
            }
            QVERIFY2(ids == c.IDs, c.Text);
            QCOMPARE(finder.La_Find->text(), QStringLiteral(" Find : %1").arg(c.IDs.size()));
        }
        finder.EB_Find->setText(QString());
        finder.Search();
        QCOMPARE(finder.FocusedID(), 1);
        QCOMPARE(finder.TL_FindList->topLevelItem(1)->text(TFM_FindMac::colMac), QStringLiteral("00-1A-2B-3C-4D-5E"));
        kro::test::SaveWidgetShot(finder, QStringLiteral("FM_FindMac"));
        finder.TL_FindList->clear();
        QCOMPARE(finder.FocusedID(), -1);

        // The list focuses what the finder gives; -1 (cancelled) leaves the focus.
        auto list = List();
        list->FindDialog = [] { return std::int64_t(3); };
        list->Find();
        QCOMPARE(list->Tree()->currentIndex().siblingAtColumn(c_MgmtID).data().toLongLong(), 3);
        list->FindDialog = [] { return std::int64_t(-1); };
        list->Find();
        QCOMPARE(list->Tree()->currentIndex().siblingAtColumn(c_MgmtID).data().toLongLong(), 3);
    }

    void Rights() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        auto guest = List(false);
        Select(*guest, {1});
        for (const QPushButton* b : {guest->BTN_New, guest->BTN_Edit, guest->BTN_Delete, guest->BTN_Import}) {
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        }
        QVERIFY(guest->BTN_Find->isEnabled() && guest->BTN_Export->isEnabled());
        guest->Delete();
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM RegIP_DATA")), QStringList{"3"});
        auto boss = List(true);
        Select(*boss, {1});
        for (const QPushButton* b : {boss->BTN_New, boss->BTN_Edit, boss->BTN_Delete, boss->BTN_Import}) {
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        }
        // Two rows: no New, no Edit, Delete still.
        Select(*boss, {1, 2});
        QVERIFY(!boss->BTN_New->isEnabled() && !boss->BTN_Edit->isEnabled() && boss->BTN_Delete->isEnabled());
    }
    // Closing the list frees its rows away from the GUI thread (deleting 100,000 rows there would freeze the console
    // for most of a second; bench_ipm_lists measures the close): a row put among them is freed on another thread.
    void CloseFreesTheRowsOffTheGuiThread() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        auto list = List();
        const QString fault = test::CloseFreesRowsOffThisThread(list);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
};

KRO_WIDGET_TEST(UL_IPMgmtTest)

} // namespace
} // namespace kro::console

#include "UL_IPMgmt_test.moc"
