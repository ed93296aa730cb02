// The host registration editor on each engine: which registrations the duplicate rule lets through, what a save
// writes into RegIP_DATA, IPM_DATA and the caller's row, that a failed save leaves nothing and tells the server
// nothing, and the boxes' own behaviour (the MAC rewritten on leaving, the user looked up, the rights).

#include "console/ipm/UE_IPHost.h"
#include "console/ipm/UE_IPUser.h"
#include "console/ipm/UF_ImportIpUser.h"
#include "console/ipm/UL_IPMgmt.h"
#include "console/ipm/U_HostRow.h"

#include "console/ipm/tests/IpmFixture.h"

#include "testing/FreezeMeter.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/CU_Net.h"

namespace kro::console {
namespace {

class UE_IPHostTest : public QObject {
    Q_OBJECT
    test::TIpmDatabase D;

    bool OpenEngine(const QString& Engine) {
        if (!D.Open(Engine.toStdString())) {
            return false;
        }
        return true;
    }
    // Host 1: 00-1A-2B-3C-4D-5E at 10.0.0.1; host 2: 00-11-22-33-44-55 by DHCP; host 3: 00-CC-00-00-00-01 at
    // 2001:db8::1. Detected rows of host 1's MAC at two addresses.
    void BaseRows() {
        D.Notices.clear();
        D.Boxes.clear();
        D.NextKeys.clear();
        for (const char* t : {"RegIP_DATA", "IPM_DATA", "IP_Users"}) {
            QVERIFY(D.Exec(QStringLiteral("DELETE FROM ") + QString::fromLatin1(t)));
        }
        const THostAddress v6 = ParseHostAddress(QStringLiteral("2001:db8::1"));
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO RegIP_DATA (Mgmt_ID, IP_No, IP_No_V6, Mac_No, IsDHCP, IP_Addr, "
                                      "Mac_Addr, Registerd) VALUES "
                                      "(1, %1, 0, %2, 0, '10.0.0.1', '00-1A-2B-3C-4D-5E', 1), "
                                      "(2, 0, 0, %3, 1, '0.0.0.0', '00-11-22-33-44-55', 1), "
                                      "(3, %4, %5, %6, 0, '2001:db8::1', '00-CC-00-00-00-01', 1)")
                           .arg(0x0A000001)
                           .arg(0x001A2B3C4D5E)
                           .arg(0x001122334455)
                           .arg(v6.IP_No)
                           .arg(v6.IP_No_v6)
                           .arg(0x00CC00000001)));
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO IPM_DATA (Mgmt_ID, IP_No, IP_No_v6, Mac_No, Registerd, Changed) "
                                      "VALUES (30, %1, 0, %2, 0, 0), (31, %3, 0, %2, 0, 0), (32, %4, 0, %5, 0, 0)")
                           .arg(0x0A000001)
                           .arg(0x001A2B3C4D5E)
                           .arg(0x0A000002)
                           .arg(0x0A000009)
                           .arg(0x00AA00000001)));
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName) VALUES "
                                      "(5, 'Kim', 'Office'), (6, 'Lee', '')")));
    }

    // A list's first row as it shows registered host 1 with that phone and the description "old".
    static void ListRowOfHostOne(QStandardItemModel& List, const QString& Phone) {
        THostRow row;
        row.MgmtID = 1;
        row.Registerd = true;
        row.IP_No = 0x0A000001;
        row.Mac = QStringLiteral("00-1A-2B-3C-4D-5E");
        row.MacNo = 0x001A2B3C4D5E;
        row.PhoneNo = Phone;
        row.Descript = QStringLiteral("old");
        for (THostColumn col : {c_MgmtID, c_Registerd, c_IP_No, c_Mac, c_MacNo, c_PhoneNo, c_Descript}) {
            row.WriteCell(List.index(0, 0), col);
        }
    }

private Q_SLOTS:
    void Engines_data() { test::EngineRows(); }

    // New registrations in the registered list, and edits of its host 1.
    void RegistrationRule_data() { Engines_data(); }
    void RegistrationRule() {
        QFETCH(QString, Engine);
        if (!OpenEngine(Engine)) {
            QVERIFY2(!kro::test::PostgresRequired() || Engine == QLatin1String("sqlite"), "no database");
            QSKIP("engine not available");
        }
        struct TCase {
            const char* Name;
            const char* Mac;
            const char* IP;
            bool DHCP;
            bool EditHost1;
            const char* Refusal;     // empty: saved
            const char* Marked = ""; // the detected row marked registered
        };
        for (const TCase& c : {
                 TCase{"fixed", "00-AA-00-00-00-01", "10.0.0.9", false, false, "", "32"},
                 TCase{"same MAC, other IPv4", "00-1A-2B-3C-4D-5E", "10.0.0.2", false, false, "", "31"},
                 TCase{"same MAC and IPv4", "00-1A-2B-3C-4D-5E", "10.0.0.1", false, false,
                       "10.0.0.1(00-1A-2B-3C-4D-5E) is already registrated."},
                 TCase{"DHCP while the MAC is registered", "00-1A-2B-3C-4D-5E", "", true, false,
                       "00-1A-2B-3C-4D-5E(DHCP) is already registrated. "},
                 TCase{"MAC registered by DHCP", "00-11-22-33-44-55", "10.0.0.7", false, false,
                       "00-11-22-33-44-55 is already registrated. (DHCP)"},
                 TCase{"0.0.0.0 without DHCP", "00-AA-00-00-00-01", "0.0.0.0", false, false, "Invalid IP Address."},
                 TCase{"no address", "00-AA-00-00-00-01", "", false, false, "Invalid IP Address."},
                 TCase{"bad address", "00-AA-00-00-00-01", "10.0.0.300", false, false, "Invalid IP Address."},
                 TCase{"zero MAC", "00-00-00-00-00-00", "10.0.0.9", false, false, "Invalid MAC Address."},
                 TCase{"short MAC", "00-1A-2B", "10.0.0.9", false, false, "Invalid MAC Address."},
                 TCase{"IPv6", "00-AA-00-00-00-02", "2001:db8::5", false, false, ""},
                 TCase{"same MAC, other IPv6 half", "00-CC-00-00-00-01", "2001:db8::2", false, false, ""},
                 TCase{"same MAC and IPv6", "00-CC-00-00-00-01", "2001:db8::1", false, false,
                       "2001:db8::1(00-CC-00-00-00-01) is already registrated."},
                 TCase{"DHCP", "00-AA-00-00-00-01", "", true, false, "", "32"},
                 TCase{"edit keeps its own address", "00-1A-2B-3C-4D-5E", "10.0.0.1", false, true, "", "30"},
                 TCase{"edit onto host 2 by DHCP", "00-11-22-33-44-55", "10.0.0.1", false, true,
                       "00-11-22-33-44-55 is already registrated. (DHCP)"},
             }) {
            BaseRows();
            // The registered-host list is the one owner whose rows' addresses may be changed.
            TFL_IPMgmt owner(nullptr, D.Context(), QString(), false);
            QStandardItemModel tree(0, kHostColumnCount);
            QTreeView view;
            view.setModel(&tree);
            TFE_MACIP dialog(&owner, D.Context());
            QVERIFY(dialog.AddressEditable());
            if (c.EditHost1) {
                tree.insertRow(0);
                THostRow row;
                row.MgmtID = 1;
                row.Registerd = true;
                row.IP_No = 0x0A000001;
                row.Mac = QStringLiteral("00-1A-2B-3C-4D-5E");
                row.MacNo = 0x001A2B3C4D5E;
                for (THostColumn col : {c_MgmtID, c_Registerd, c_IP_No, c_Mac, c_MacNo}) {
                    row.WriteCell(tree.index(0, 0), col);
                }
                dialog.PrepareEdit(tree.index(0, 0), false);
                QCOMPARE(dialog.MgmtID(), 1);
            } else {
                dialog.PrepareNew(&tree, false);
            }
            dialog.EB_Mac->setText(QString::fromLatin1(c.Mac));
            dialog.cb_DHCP->setChecked(c.DHCP);
            dialog.EB_IP->setText(QString::fromLatin1(c.IP));
            const bool saved = dialog.Save();
            const QString refusal = QString::fromLatin1(c.Refusal);
            QVERIFY2(saved == refusal.isEmpty(),
                     qPrintable(QString::fromLatin1(c.Name) + D.Boxes.join(QLatin1Char(' '))));
            if (!saved) {
                QCOMPARE(D.Boxes, QStringList{QStringLiteral("Error: ") + refusal});
                QVERIFY2(D.Notices.empty(), c.Name);
                QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM RegIP_DATA WHERE Changed > 0")),
                         QStringList{QStringLiteral("0")});
                continue;
            }
            QVERIFY2(D.Boxes.isEmpty(), qPrintable(D.Boxes.join(QLatin1Char('\n'))));
            QCOMPARE(D.Notices, std::vector<std::int32_t>{c.EditHost1 ? kHostChanged : kHostRegistered});
            const qint64 mac = MacStrToInt64(QString::fromLatin1(c.Mac));
            const QString stored =
                D.Rows(QStringLiteral("SELECT Mgmt_ID, IP_No, IP_No_V6, IsDHCP, IP_Addr, Changed, Registerd, "
                                      "MacCompany FROM RegIP_DATA WHERE Changed > 0 AND Mac_No = %1")
                           .arg(mac))
                    .join(QLatin1Char('\n'));
            const THostAddress a = ParseHostAddress(QString::fromLatin1(c.IP));
            const QString address = c.DHCP ? QStringLiteral("0|0|1|0.0.0.0")
                                           : QStringLiteral("%1|%2|0|%3").arg(a.IP_No).arg(a.IP_No_v6).arg(c.IP);
            const QString vendor =
                !c.EditHost1 && QByteArray(c.Mac).startsWith("00-1A-2B") ? QStringLiteral("Some Vendor") : QString();
            QCOMPARE(stored, QStringLiteral("%1|%2|%3|1|%4")
                                 .arg(c.EditHost1 ? 1 : 100)
                                 .arg(address)
                                 .arg(c.EditHost1 ? kHostChanged : kHostAdded)
                                 .arg(vendor));
            QCOMPARE(D.Rows(QStringLiteral("SELECT Mgmt_ID, IsDHCP, Changed FROM IPM_DATA WHERE Registerd = 1")),
                     c.Marked[0] == 0 ? QStringList()
                                      : QStringList{QStringLiteral("%1|%2|%3")
                                                        .arg(QString::fromLatin1(c.Marked))
                                                        .arg(c.DHCP ? 1 : 0)
                                                        .arg(c.EditHost1 ? kHostChanged : kHostRegistered)});
            if (!c.EditHost1) {
                // The new row of the list carries the new key and the saved values.
                QCOMPARE(tree.rowCount(), 1);
                const THostRow row = THostRow::Read(tree.index(0, 0));
                QCOMPARE(row.MgmtID, 100);
                QCOMPARE(row.RegMgmtID, 100);
                QCOMPARE(row.MacNo, mac);
                QCOMPARE(row.DHCP_Exp, c.DHCP ? QStringLiteral("Yes") : QString());
                QVERIFY(row.Registerd);
                QCOMPARE(dialog.MgmtID(), 0);
            }
        }
    }

    // A detected row registered from another list: its address stays fixed, the save takes a new key, keeps the
    // row's place on the switch and writes the user found by name; an unknown name saves as no user.
    void RegisterDetectedRow_data() { Engines_data(); }
    void RegisterDetectedRow() {
        QFETCH(QString, Engine);
        if (!OpenEngine(Engine)) {
            QVERIFY2(!kro::test::PostgresRequired() || Engine == QLatin1String("sqlite"), "no database");
            QSKIP("engine not available");
        }
        struct TCase {
            const char* UserName;
            qint64 Code;
            const char* Group;
        };
        for (const TCase& c : {TCase{"Kim", 5, "Office"}, TCase{"nobody", 0, ""}, TCase{"", 0, ""}}) {
            BaseRows();
            QStandardItemModel tree(1, kHostColumnCount);
            const QModelIndex at = tree.index(0, 0);
            THostRow row;
            row.MgmtID = 31; // the detected row's own key
            row.IP_No = 0x0A000002;
            row.Mac = QStringLiteral("00-1A-2B-3C-4D-5E");
            row.MacNo = 0x001A2B3C4D5E;
            row.DeviceName = QStringLiteral("sw1");
            row.DeviceID = 1001;
            row.VLAN = 20;
            row.Port = 7;
            row.Online = true;
            row.DeviceType = 0;
            for (int col = 0; col < kHostColumnCount; ++col) {
                row.WriteCell(at, static_cast<THostColumn>(col));
            }
            QWidget owner;
            TFE_MACIP dialog(&owner, D.Context());
            dialog.PrepareRegister(at, true);
            QVERIFY(!dialog.AddressEditable());
            QVERIFY(dialog.EB_IP->isReadOnly() && dialog.EB_Mac->isReadOnly());
            QCOMPARE(dialog.EB_IP->text(), QStringLiteral("10.0.0.2"));
            QCOMPARE(dialog.EB_VLAN->text(), QStringLiteral("20"));
            QCOMPARE(dialog.cb_DeviceType->currentText(), QStringLiteral("Unknown"));
            QCOMPARE(dialog.windowTitle(), QStringLiteral("IP/MAC Edit.."));
            QCOMPARE(dialog.La_Title->text(), QStringLiteral("New IP Address Reg..."));
            dialog.EB_UserName->setText(QString::fromLatin1(c.UserName));
            QVERIFY2(dialog.Save(), qPrintable(D.Boxes.join(QLatin1Char(' '))));
            QCOMPARE(D.Rows(QStringLiteral("SELECT Mgmt_ID, Device_ID, VLAN, RX_PORT, On_line, UserCode, UserName, "
                                           "DeviceType FROM RegIP_DATA WHERE Changed > 0")),
                     QStringList{QStringLiteral("100|1001|20|7|-1|%1|%2|9").arg(c.Code).arg(c.Code ? c.UserName : "")});
            QCOMPARE(dialog.EB_UserGroup->text(), QString::fromLatin1(c.Group));
            const THostRow back = THostRow::Read(at);
            QCOMPARE(back.MgmtID, 31);
            QCOMPARE(back.RegMgmtID, 100);
            QCOMPARE(back.UserCode, c.Code);
            QVERIFY(back.Registerd);
            QCOMPARE(back.NICCompany, QStringLiteral("Some Vendor"));
            QCOMPARE(D.Notices, std::vector<std::int32_t>{kHostRegistered});
        }
    }

    // The detected rows cannot be marked: the host is not stored either, the list row keeps its values, the
    // failure is shown and the server hears nothing.
    void FailureBetweenInsertAndMark_data() { Engines_data(); }
    void FailureBetweenInsertAndMark() {
        QFETCH(QString, Engine);
        if (!OpenEngine(Engine)) {
            QVERIFY2(!kro::test::PostgresRequired() || Engine == QLatin1String("sqlite"), "no database");
            QSKIP("engine not available");
        }
        BaseRows();
        QVERIFY(D.Exec(QStringLiteral("DROP TABLE IPM_DATA")));
        // The registered-host list is the one owner whose rows' addresses may be changed.
        TFL_IPMgmt owner(nullptr, D.Context(), QString(), false);
        QStandardItemModel tree(0, kHostColumnCount);
        TFE_MACIP dialog(&owner, D.Context());
        dialog.PrepareNew(&tree, false);
        dialog.EB_Mac->setText(QStringLiteral("00-AA-00-00-00-01"));
        dialog.EB_IP->setText(QStringLiteral("10.0.0.9"));
        QVERIFY(!dialog.Save());
        QCOMPARE(D.Boxes.size(), 1);
        QVERIFY(D.Boxes.front().startsWith(QStringLiteral("Error: ")));
        QVERIFY(D.Notices.empty());
        QCOMPARE(tree.rowCount(), 0);
        QCOMPARE(D.Rows(QStringLiteral("SELECT Mgmt_ID FROM RegIP_DATA ORDER BY Mgmt_ID")),
                 (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
        QVERIFY(dialog.isVisible() || dialog.result() != QDialog::Accepted);
    }

    void Boxes() {
        QVERIFY(OpenEngine(QStringLiteral("sqlite")));
        BaseRows();
        // The registered-host list is the one owner whose rows' addresses may be changed.
        TFL_IPMgmt owner(nullptr, D.Context(), QString(), false);
        QStandardItemModel tree(0, kHostColumnCount);
        TFE_MACIP dialog(&owner, D.Context());
        dialog.PrepareNew(&tree, false);
        QCOMPARE(dialog.La_Comment->text(), QStringLiteral("IP & MAC Address are indispensable to Registration."));
        QVERIFY(dialog.EB_HostName->isEnabled());

        // The MAC box on leaving: 12 digits are rewritten and named, anything else beeps and stays.
        dialog.EB_Mac->setText(QStringLiteral("00:1a:2b:3c:4d:5e"));
        dialog.MacExit();
        QCOMPARE(dialog.EB_Mac->text(), QStringLiteral("00-1A-2B-3C-4D-5E"));
        QCOMPARE(dialog.EB_Mac->toolTip(), QStringLiteral("Some Vendor"));
        QCOMPARE(D.Beeps, 0);
        dialog.EB_Mac->setText(QStringLiteral("00-1a-2b"));
        dialog.MacExit();
        QCOMPARE(dialog.EB_Mac->text(), QStringLiteral("00-1a-2b"));
        QCOMPARE(D.Beeps, 1);

        // DHCP in the registered list puts the empty address into the box and takes it back.
        dialog.EB_IP->setText(QStringLiteral("10.0.0.4"));
        dialog.cb_DHCP->click();
        QCOMPARE(dialog.EB_IP->text(), QStringLiteral("0.0.0.0"));
        dialog.cb_DHCP->click();
        QCOMPARE(dialog.EB_IP->text(), QString());

        // Enter in the user box: one user found by part of the name, "%" and "_" as themselves, none found.
        struct TCase {
            const char* Typed;
            qint64 Result;
        };
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO IP_Users (IPUserCode, IPUserName, GroupName) VALUES "
                                      "(7, '50%_off', ''), (8, 'Park', 'Lab')")));
        for (const TCase& c : {TCase{"ki", 5}, TCase{"%_", 7}, TCase{"_", 7}, TCase{"x%y", -1}, TCase{"PAR", 8}}) {
            dialog.EB_UserName->setText(QString::fromLatin1(c.Typed));
            QCOMPARE(dialog.SearchUserByName(), c.Result);
            QCOMPARE(dialog.UserCode(), c.Result);
        }

        // The host name of an address that answers; another gives the failure box.
        QSignalSpy named(&dialog, &TFE_MACIP::HostNameDone);
        dialog.EB_IP->setText(QStringLiteral("127.0.0.1"));
        dialog.HostNameClick();
        QVERIFY(named.wait(10000));
        QCOMPARE(dialog.EB_HostName->text(), QStringLiteral("localhost"));
        dialog.EB_IP->setText(QStringLiteral("10.0.0.77"));
        dialog.HostNameClick();
        QVERIFY(named.wait(10000));
        QCOMPARE(D.Boxes, QStringList{QStringLiteral("KRO :  Failed to open hostname.")});
        dialog.show();
        kro::test::SaveWidgetShot(dialog, QStringLiteral("FE_MACIP"));
    }

    // An address that does not answer: the ping and the lookup wait off the GUI thread with the button off, and
    // the failure box comes when they end. Closed meanwhile, the dialog goes at once and says nothing later.
    void HostNameOfASilentAddress() {
        QVERIFY(OpenEngine(QStringLiteral("sqlite")));
        BaseRows();
        TFL_IPMgmt owner(nullptr, D.Context(), QString(), false);
        QStandardItemModel tree(0, kHostColumnCount);
        TIpmContext context = D.Context();
        std::atomic<int> ended{0};
        // The peer's silence: the ping's time-out passes before the lookup gives up.
        context.HostNameOf = [&ended](const QString&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ++ended;
            return QString();
        };
        auto dialog = std::make_unique<TFE_MACIP>(&owner, context);
        dialog->PrepareNew(&tree, false);
        dialog->show();
        dialog->EB_IP->setText(QStringLiteral("127.0.0.9"));
        QSignalSpy named(dialog.get(), &TFE_MACIP::HostNameDone);
        const std::chrono::milliseconds gap = kro::test::LargestGapOver(
            [&] {
                dialog->HostNameClick();
                QVERIFY(!dialog->BTN_HostName->isEnabled());
            },
            [&] { return named.count() > 0; });
        qInfo("largest gap: %lld ms", static_cast<long long>(gap.count()));
        QVERIFY2(gap < std::chrono::milliseconds(500), qPrintable(QStringLiteral("%1 ms").arg(gap.count())));
        QCOMPARE(D.Boxes, QStringList{QStringLiteral("KRO :  Failed to open hostname.")});
        QVERIFY(dialog->BTN_HostName->isEnabled());

        D.Boxes.clear();
        dialog->HostNameClick();
        QVERIFY(dialog->HostNameRunning());
        const std::chrono::milliseconds closing =
            kro::test::LargestGapOver([&] { dialog.reset(); }, [] { return true; });
        QVERIFY2(closing < std::chrono::milliseconds(500), qPrintable(QStringLiteral("%1 ms").arg(closing.count())));
        QTRY_COMPARE_WITH_TIMEOUT(ended.load(), 2, 10000);
        QCoreApplication::processEvents();
        QVERIFY(D.Boxes.isEmpty());
    }

    // Below administrator level the dialog shows the host but cannot save it.
    void NoRightNoSave() {
        QVERIFY(OpenEngine(QStringLiteral("sqlite")));
        BaseRows();
        // The registered-host list is the one owner whose rows' addresses may be changed.
        TFL_IPMgmt owner(nullptr, D.Context(), QString(), false);
        QStandardItemModel tree(0, kHostColumnCount);
        TFE_MACIP dialog(&owner, D.Context(false));
        dialog.PrepareNew(&tree, false);
        QVERIFY(!dialog.BTN_OK->isEnabled());
        dialog.EB_Mac->setText(QStringLiteral("00-AA-00-00-00-01"));
        dialog.EB_IP->setText(QStringLiteral("10.0.0.9"));
        QVERIFY(!dialog.Save());
        QVERIFY(D.Notices.empty());
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM RegIP_DATA")), QStringList{QStringLiteral("3")});
    }

    // Two operators edit host 1 (phone "B-111", description "old") from their own lists: the second saves first,
    // then the first. The later save writes only what its operator changed; a field both changed (to different
    // values) refuses it with a box and writes nothing, and so does a host deleted meanwhile.
    void TwoOperators_data() { Engines_data(); }
    void TwoOperators() {
        QFETCH(QString, Engine);
        if (!OpenEngine(Engine)) {
            QVERIFY2(!kro::test::PostgresRequired() || Engine == QLatin1String("sqlite"), "no database");
            QSKIP("engine not available");
        }
        struct TCase {
            const char* Name;
            std::function<void(TFE_MACIP&)> Second; // the second operator's change, saved first
            bool SecondDeletes;
            std::function<void(TFE_MACIP&)> First; // the first operator's change, saved last
            const char* Refusal;                   // in the first operator's box; empty: saved
            const char* Stored;                    // IP_Addr|Ip_No|PhoneNo|Descript|UserCode
        };
        const auto phone = [](const char* Text) {
            return [Text](TFE_MACIP& E) { E.EB_PhoneNo->setText(QString::fromLatin1(Text)); };
        };
        const auto descript = [](const char* Text) {
            return [Text](TFE_MACIP& E) { E.EB_Descript->setPlainText(QString::fromLatin1(Text)); };
        };
        const auto nothing = [](TFE_MACIP&) {};
        const QString ip1 = QString::number(0x0A000001);
        const QString ip3 = QString::number(0x0A000003);
        for (const TCase& c : {
                 TCase{"other fields", phone("B-222"), false, descript("Admin's"), "", "10.0.0.1|1|B-222|Admin's|0"},
                 TCase{"first changes nothing", phone("B-222"), false, nothing, "", "10.0.0.1|1|B-222|old|0"},
                 TCase{"same field", phone("B-222"), false, phone("B-333"),
                       "Error: Not saved: the registered host 1 was changed by another operator since you opened it "
                       "(PhoneNo). Close the editor and open it again to see the stored values.",
                       "10.0.0.1|1|B-222|old|0"},
                 TCase{"same field, same value", phone("B-222"), false, phone("B-222"), "", "10.0.0.1|1|B-222|old|0"},
                 TCase{"address and user beside the phone",
                       [](TFE_MACIP& E) {
                           E.EB_IP->setText(QStringLiteral("10.0.0.3"));
                           E.EB_UserName->setText(QStringLiteral("Kim"));
                       },
                       false, phone("B-333"), "", "10.0.0.3|3|B-333|old|5"},
                 TCase{"deleted meanwhile", nothing, true, descript("Admin's"),
                       "Error: Not saved: the registered host 1 no longer exists.", ""},
             }) {
            BaseRows();
            QVERIFY(D.Exec(QStringLiteral("UPDATE RegIP_DATA SET PhoneNo = 'B-111', Descript = 'old', UserCode = 0 "
                                          "WHERE Mgmt_ID = 1")));
            TFL_IPMgmt owner(nullptr, D.Context(), QString(), false);
            // Each console's own list row of host 1, as read before either editor opened.
            QStandardItemModel firstList(1, kHostColumnCount);
            QStandardItemModel secondList(1, kHostColumnCount);
            for (QStandardItemModel* list : {&firstList, &secondList}) {
                ListRowOfHostOne(*list, QStringLiteral("B-111"));
            }
            TFE_MACIP first(&owner, D.Context());
            first.PrepareEdit(firstList.index(0, 0), false);
            if (c.SecondDeletes) {
                QVERIFY(D.Exec(QStringLiteral("DELETE FROM RegIP_DATA WHERE Mgmt_ID = 1")));
            } else {
                TFE_MACIP second(&owner, D.Context());
                second.PrepareEdit(secondList.index(0, 0), false);
                c.Second(second);
                QVERIFY2(second.Save(), qPrintable(D.Boxes.join(QLatin1Char('\n'))));
            }
            D.Notices.clear();
            c.First(first);
            const bool saved = first.Save();
            const QString refusal = QString::fromLatin1(c.Refusal);
            QVERIFY2(saved == refusal.isEmpty(), c.Name);
            QCOMPARE(D.Boxes, refusal.isEmpty() ? QStringList() : QStringList{refusal});
            QCOMPARE(D.Notices, saved ? std::vector<std::int32_t>{kHostChanged} : std::vector<std::int32_t>{});
            const QStringList stored =
                D.Rows(QStringLiteral("SELECT IP_Addr, Ip_No, PhoneNo, Descript, UserCode FROM RegIP_DATA "
                                      "WHERE Mgmt_ID = 1"));
            QCOMPARE(stored.join(QLatin1Char('\n')), QString::fromLatin1(c.Stored)
                                                         .replace(QLatin1String("|1|"), QLatin1Char('|') + ip1 + u'|')
                                                         .replace(QLatin1String("|3|"), QLatin1Char('|') + ip3 + u'|'));
        }
    }

    // The editor opens on the host's stored row, whatever its list shows: after a save refused for the phone that
    // another operator changed, the editor reopened from the same list row shows the stored values and saves a new
    // phone, and the row shows the host as stored (with the other operator's change to the description). Fields
    // stored with blanks (as an import stores them) are no change while left as shown, and are saved when changed.
    void EditorOpensOnTheStoredRow_data() { Engines_data(); }
    void EditorOpensOnTheStoredRow() {
        QFETCH(QString, Engine);
        if (!OpenEngine(Engine)) {
            QVERIFY2(!kro::test::PostgresRequired() || Engine == QLatin1String("sqlite"), "no database");
            QSKIP("engine not available");
        }
        BaseRows();
        QVERIFY(D.Exec(QStringLiteral("UPDATE RegIP_DATA SET PhoneNo = '010-BBBB', Descript = 'old', UserCode = 0 "
                                      "WHERE Mgmt_ID = 1")));
        TFL_IPMgmt owner(nullptr, D.Context(), QString(), false);
        // Each console's own list row of host 1, as read before either operator saved.
        QStandardItemModel list(1, kHostColumnCount);
        QStandardItemModel otherList(1, kHostColumnCount);
        ListRowOfHostOne(list, QStringLiteral("010-BBBB"));
        ListRowOfHostOne(otherList, QStringLiteral("010-BBBB"));
        const auto stored = [this] {
            return D.Rows(QStringLiteral("SELECT PhoneNo, WorkGroup, Descript FROM RegIP_DATA WHERE Mgmt_ID = 1"))
                .join(u'\n');
        };
        const auto edit = [&](const std::function<void(TFE_MACIP&)>& Change, QStandardItemModel* From = nullptr) {
            TFE_MACIP editor(&owner, D.Context());
            editor.PrepareEdit((From != nullptr ? From : &list)->index(0, 0), false);
            Change(editor);
            return editor.Save();
        };
        {
            TFE_MACIP first(&owner, D.Context());
            first.PrepareEdit(list.index(0, 0), false);
            QVERIFY(edit([](TFE_MACIP& Other) { Other.EB_PhoneNo->setText(QStringLiteral("010-B2")); }, &otherList));
            first.EB_PhoneNo->setText(QStringLiteral("010-C"));
            QVERIFY(!first.Save());
            QCOMPARE(D.Boxes.size(), 1);
            QVERIFY2(D.Boxes.front().contains(QStringLiteral("(PhoneNo)")), qPrintable(D.Boxes.front()));
        }
        QVERIFY(D.Exec(QStringLiteral("UPDATE RegIP_DATA SET Descript = 'desk' WHERE Mgmt_ID = 1")));
        QString shown;
        QVERIFY(edit([&](TFE_MACIP& Editor) {
            shown = Editor.EB_PhoneNo->text() + u'|' + Editor.EB_Descript->toPlainText();
            Editor.EB_PhoneNo->setText(QStringLiteral("010-7"));
        }));
        QCOMPARE(shown, QStringLiteral("010-B2|desk"));
        QCOMPARE(stored(), QStringLiteral("010-7||desk"));
        const THostRow after = THostRow::Read(list.index(0, 0));
        QCOMPARE(after.PhoneNo + u'|' + after.Descript, QStringLiteral("010-7|desk"));
        QCOMPARE(D.Boxes.size(), 1);

        QVERIFY(D.Exec(QStringLiteral("UPDATE RegIP_DATA SET PhoneNo = ' 010-9 ', WorkGroup = ' wg ', "
                                      "Descript = ' d ', DeviceType = 0 WHERE Mgmt_ID = 1")));
        QVERIFY(edit([](TFE_MACIP&) {}));
        QCOMPARE(stored(), QStringLiteral(" 010-9 | wg | d "));
        QCOMPARE(D.Rows(QStringLiteral("SELECT DeviceType FROM RegIP_DATA WHERE Mgmt_ID = 1")),
                 QStringList{QStringLiteral("0")});
        QVERIFY(edit([](TFE_MACIP& Editor) { Editor.EB_PhoneNo->setText(QStringLiteral("010-7 ")); }));
        QCOMPARE(stored(), QStringLiteral("010-7| wg | d "));
        QCOMPARE(D.Boxes.size(), 1);
    }

    // Without the server's database the windows are not opened; the operator is told.
    void NoDatabase() {
        D.Boxes.clear();
        TIpmContext context = D.Context();
        context.Database = nullptr;
        QStandardItemModel tree(0, kHostColumnCount);
        QCOMPARE(TFE_MACIP::ExecuteNew(nullptr, &tree, false, context), 0);
        QCOMPARE(TFE_MACIP::ExecuteRegister(nullptr, QModelIndex(), false, context), 0);
        QCOMPARE(NewIPUser(nullptr, QString(), context), -1);
        QVERIFY(!ShowImportIpUser(nullptr, false, nullptr, context));
        QCOMPARE(D.Boxes.size(), 4);
        QCOMPARE(D.Boxes.front(), QStringLiteral("Error: The server's database is not open."));
        QCOMPARE(tree.rowCount(), 0);
    }
};

KRO_WIDGET_TEST(UE_IPHostTest)

} // namespace
} // namespace kro::console

#include "UE_IPHost_test.moc"
