// The new-device registration: what it shows for an item, what its checks write into the configuration record,
// its confirmation and cancel, and an item that the server's next list drops while the dialog is open.

#include "console/admin/UF_RegNewDevice.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_AutoConfigSpooler.h"
#include "console/core/U_KRO_OBJ.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QtEndian>

#include <cstring>
#include <memory>

#include "ui_UF_RegNewDevice.h"

namespace kro::console {
namespace {

constexpr int kRelayID = 1003;
constexpr int kConfig = 76; // the configuration record inside the item

struct ItemFields {
    std::array<std::uint8_t, 6> MAC = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::int32_t Relay = kRelayID;
    std::uint8_t PortIndex = 4;
    std::uint32_t Value13 = 0x12345678;
    std::array<std::uint8_t, 4> SettingIP = {10, 1, 2, 3};
    std::uint16_t Prefix = 24;
    std::array<std::uint8_t, 4> Gateway = {0, 0, 0, 0};
    QString RO;
    QString RW;
    std::array<std::uint8_t, 4> LogServer = {0, 0, 0, 0};
    std::array<std::uint8_t, 4> IPMServer = {0, 0, 0, 0};
    std::uint16_t Boot = 0;
};

// One 247-byte record of the 1570 reply, written byte by byte at the offsets the switch reads.
QByteArray ItemRecord(const ItemFields& S) {
    QByteArray r(kConfigRecordSize, '\0');
    qToLittleEndian<std::int32_t>(S.Relay, r.data());
    const TDateTime found = ToDateValue(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    qToLittleEndian<std::uint32_t>(static_cast<std::uint32_t>(DateTimeToPackedTime(found)), r.data() + 4);
    WriteCp949Field(r.data() + 8, 64, QStringLiteral("KQ106"));
    qToLittleEndian<std::int32_t>(180, r.data() + 72);
    std::memcpy(r.data() + kConfig + 1, S.MAC.data(), 6);
    r[kConfig + 8] = static_cast<char>(S.PortIndex);
    qToLittleEndian<std::uint32_t>(S.Value13, r.data() + kConfig + 13);
    std::memcpy(r.data() + kConfig + 19, S.SettingIP.data(), 4);
    qToLittleEndian<std::uint16_t>(S.Prefix, r.data() + kConfig + 23);
    std::memcpy(r.data() + kConfig + 25, S.Gateway.data(), 4);
    WriteCp949Field(r.data() + kConfig + 29, 64, S.RO);
    WriteCp949Field(r.data() + kConfig + 93, 64, S.RW);
    std::memcpy(r.data() + kConfig + 157, S.LogServer.data(), 4);
    std::memcpy(r.data() + kConfig + 163, S.IPMServer.data(), 4);
    qToLittleEndian<std::uint16_t>(S.Boot, r.data() + kConfig + 169);
    return r;
}

QString IPAt(const QByteArray& Record, int Offset) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(Record.constData() + kConfig + Offset);
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

std::uint16_t U16At(const QByteArray& Record, int Offset) {
    return qFromLittleEndian<std::uint16_t>(Record.constData() + kConfig + Offset);
}

QString TextAt(const QByteArray& Record, int Offset) {
    return ReadCp949Field(Record.constData() + kConfig + Offset, 64);
}

class UF_RegNewDeviceTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestOptions> Fixture;
    std::unique_ptr<TDeviceList> Devices;
    TKRODevice* Relay = nullptr;
    TManageGroup* Root = nullptr;
    QStringList Confirms;

    void MakeOptions(const QByteArray& Host) {
        Fixture = std::make_unique<test::TestOptions>("[Init]\nHost=" + Host +
                                                      "\n[Port]\nMgmtPort=7215\n[QELM]\n"
                                                      "ServerIP=10.9.9.9\nPort=8086\n");
        Fixture->Options().LocalIP = QStringLiteral("192.0.2.7");
    }

    TRegNewDeviceContext Context() {
        TRegNewDeviceContext c;
        c.Options = &Fixture->Options();
        c.Devices = Devices.get();
        c.Hooks.ShowConfirm = [this](const QString& Text) { Confirms << Text; };
        return c;
    }

    std::shared_ptr<TConfigItem> Item(const ItemFields& S) { return std::make_shared<TConfigItem>(ItemRecord(S)); }

private Q_SLOTS:
    void init() {
        MakeOptions("127.0.0.1");
        Devices = std::make_unique<TDeviceList>();
        auto root = std::make_unique<TManageGroup>(0, 0, 0, 0, QStringLiteral("Root"));
        root->Comunity_W = QStringLiteral("root-write");
        Root = root.get();
        QCOMPARE(Devices->AddObject(std::move(root)), 1);
        auto relay = std::make_unique<TKRODevice>(0, 0, 0, kRelayID, QStringLiteral("core-sw"));
        relay->Comunity_R = QStringLiteral("relay-read");
        Relay = relay.get();
        QVERIFY(Devices->AddObject(std::move(relay)) > 0);
        Confirms.clear();
    }
    void cleanup() {
        Relay = nullptr;
        Root = nullptr;
        Devices.reset();
        Fixture.reset();
    }

    // The address helpers: the last octet 1 for a gateway, nothing for what is not an IPv4 address.
    void AddressHelpers() {
        struct Case {
            const char* Text;
            std::uint32_t Address;
            const char* Gateway;
        };
        const Case cases[] = {
            {"10.1.2.3", 0x0A010203u, "10.1.2.1"},
            {" 192.168.7.9 ", 0xC0A80709u, "192.168.7.1"},
            {"10.1.2.1", 0x0A010201u, "10.1.2.1"},
            {"0.0.0.0", 0, ""},
            {"", 0, ""},
            {"10.1.2", 0, ""},
            {"10.1.2.300", 0, ""},
            {"host.example", 0, ""},
            // IPv6 texts pass the general address check but have no place in the record's 32-bit fields.
            {"FE80::1", 0, ""},
            {"::FFFF:10.1.2.3", 0, ""},
        };
        for (const Case& c : cases) {
            const QString text = QString::fromLatin1(c.Text);
            QVERIFY2(TFM_RegNewDevice::ParseIP(text) == c.Address, c.Text);
            QCOMPARE(TFM_RegNewDevice::GatewayFromIP(text), QString::fromLatin1(c.Gateway));
        }
    }

    // What the dialog shows on opening, for a first registration and for one confirmed before.
    void OpeningShowsTheItemOrTheDefaults() {
        struct Case {
            const char* Name;
            QByteArray Host;
            ItemFields Fields;
            int ConfigCount;
            QString RelayWrite;
            QString OptionGateway;
            const char* RelayName;
            const char* PortNo;
            const char* Gateway;
            const char* LogServer;
            const char* IPMServer;
            const char* Community;
            int Authority;
        };
        ItemFields unknownRelay;
        unknownRelay.Relay = 1090;
        ItemFields noAddress;
        noAddress.SettingIP = {0, 0, 0, 0};
        ItemFields stored;
        stored.Gateway = {10, 1, 2, 254};
        stored.RO = QStringLiteral("public");
        stored.LogServer = {10, 0, 0, 5};
        stored.IPMServer = {10, 0, 0, 6};
        stored.Boot = 1;
        ItemFields storedRW = stored;
        storedRW.RO.clear();
        storedRW.RW = QStringLiteral("private");
        const Case cases[] = {
            // The relay's write community is empty: its read community, offered with write rights.
            {"first, relay read community", "127.0.0.1", ItemFields{}, 0, QString(), QString(), " core-sw", "5",
             "10.1.2.1", "192.0.2.7", "10.9.9.9", "relay-read", 1},
            {"first, relay write community", "127.0.0.1", ItemFields{}, 0, QStringLiteral("relay-write"), QString(),
             " core-sw", "5", "10.1.2.1", "192.0.2.7", "10.9.9.9", "relay-write", 1},
            {"relay not listed", "127.0.0.1", unknownRelay, 0, QString(), QString(), "", "", "10.1.2.1", "192.0.2.7",
             "10.9.9.9", "root-write", 1},
            {"gateway option", "127.0.0.1", ItemFields{}, 0, QString(), QStringLiteral("10.7.7.1"), " core-sw", "5",
             "10.7.7.1", "192.0.2.7", "10.9.9.9", "relay-read", 1},
            {"no device address", "127.0.0.1", noAddress, 0, QString(), QString(), " core-sw", "5", "", "192.0.2.7",
             "10.9.9.9", "relay-read", 1},
            // The server named as the loopback in any letter case: the switch gets this host's address.
            {"LOCALHOST", "LOCALHOST", ItemFields{}, 0, QString(), QString(), " core-sw", "5", "10.1.2.1", "192.0.2.7",
             "10.9.9.9", "relay-read", 1},
            {"localhost", "localhost", ItemFields{}, 0, QString(), QString(), " core-sw", "5", "10.1.2.1", "192.0.2.7",
             "10.9.9.9", "relay-read", 1},
            {"remote server", "198.51.100.20", ItemFields{}, 0, QString(), QString(), " core-sw", "5", "10.1.2.1",
             "198.51.100.20", "10.9.9.9", "relay-read", 1},
            // Confirmed before: the stored values, read-only when the write field is empty.
            {"stored read-only", "127.0.0.1", stored, 1, QString(), QString(), " core-sw", "5", "10.1.2.254",
             "10.0.0.5", "10.0.0.6", "public", 0},
            {"stored read-write", "127.0.0.1", storedRW, 1, QString(), QString(), " core-sw", "5", "10.1.2.254",
             "10.0.0.5", "10.0.0.6", "private", 1},
        };
        for (const Case& c : cases) {
            MakeOptions(c.Host);
            Fixture->Options().Gateway = c.OptionGateway;
            Relay->Comunity_W = c.RelayWrite;
            const std::shared_ptr<TConfigItem> item = Item(c.Fields);
            item->ConfigCount = c.ConfigCount;
            TFM_RegNewDevice form(item, Context());
            const QByteArray name(c.Name);
            QVERIFY2(form.ui->EB_RelayDevice->text() == QLatin1String(c.RelayName), name);
            QVERIFY2(form.ui->EB_PortNo->text() == QLatin1String(c.PortNo), name);
            QVERIFY2(form.ui->EB_Gateway->text() == QLatin1String(c.Gateway), name);
            QVERIFY2(form.ui->EB_LogServer->text() == QLatin1String(c.LogServer), name);
            QVERIFY2(form.ui->EB_QELMServer->text() == QLatin1String(c.IPMServer), name);
            QVERIFY2(form.ui->EB_SNMPCommunity->text() == QLatin1String(c.Community), name);
            QVERIFY2(form.ui->CB_Authority->currentIndex() == c.Authority, name);
            QVERIFY2(form.ui->CB_Boot->currentIndex() == c.Fields.Boot, name);
            QCOMPARE(form.ui->EB_MAC->text(), QStringLiteral(" 00-1A-2B-3C-4D-5E"));
            QCOMPARE(form.ui->EB_Model->text(), QStringLiteral(" KQ106"));
            QCOMPARE(form.ui->EB_DetectTime->text(), QStringLiteral(" 2026/03/04  05:06:07"));
            QCOMPARE(form.ui->EB_Subnet->value(), 24);
            // Both ports are written into the item as soon as the dialog opens.
            QCOMPARE(U16At(item->Record(), 161), std::uint16_t{7215});
            QCOMPARE(U16At(item->Record(), 167), std::uint16_t{8086});
            QVERIFY(!form.ui->EB_MAC->isEnabled());
            QVERIFY(!form.ui->EB_RelayDevice->isEnabled());
            QVERIFY(form.ui->EB_MAC->font().bold());
        }
    }

    // The checks of OK: each writes its field into the record before the next runs; an IPv6 text is refused
    // for the 32-bit fields.
    void ChecksWriteTheRecord() {
        struct Case {
            const char* Name;
            const char* SettingIP;
            int Subnet;
            const char* Gateway;
            const char* IPM;
            const char* Log;
            int Authority;
            int Result;
            const char* StoredIP;
            const char* StoredGateway;
            const char* StoredIPM;
            const char* StoredLog;
        };
        const Case cases[] = {
            {"all valid", "10.1.2.3", 24, "10.1.2.1", "10.0.0.6", "10.0.0.5", 1, 0, "10.1.2.3", "10.1.2.1", "10.0.0.6",
             "10.0.0.5"},
            {"read-only", "10.1.2.3", 24, "10.1.2.1", "", "", 0, 0, "10.1.2.3", "10.1.2.1", "0.0.0.0", "0.0.0.0"},
            {"no IPM server", "10.1.2.3", 16, "10.1.2.1", "0.0.0.0", "10.0.0.5", 1, 0, "10.1.2.3", "10.1.2.1",
             "0.0.0.0", "10.0.0.5"},
            {"setting IP bad", "10.1.2", 24, "10.1.2.1", "", "", 1, 1, "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
            {"setting IP IPv6", "FE80::1", 24, "10.1.2.1", "", "", 1, 1, "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
            {"gateway IPv6", "10.1.2.3", 24, "FE80::1", "", "", 1, 2, "10.1.2.3", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
            {"IPM server IPv6", "10.1.2.3", 24, "10.1.2.1", "::1", "", 1, 3, "10.1.2.3", "10.1.2.1", "0.0.0.0",
             "0.0.0.0"},
            {"log server IPv6", "10.1.2.3", 24, "10.1.2.1", "", "2001:DB8::5", 1, 4, "10.1.2.3", "10.1.2.1", "0.0.0.0",
             "0.0.0.0"},
            // A subnet of 0 is reported only after the later checks passed, which have written their fields.
            {"subnet 0", "10.1.2.3", 0, "10.1.2.1", "10.0.0.6", "10.0.0.5", 1, 5, "10.1.2.3", "10.1.2.1", "10.0.0.6",
             "10.0.0.5"},
            {"subnet 0 and bad gateway", "10.1.2.3", 0, "nowhere", "", "", 1, 2, "10.1.2.3", "0.0.0.0", "0.0.0.0",
             "0.0.0.0"},
        };
        for (const Case& c : cases) {
            ItemFields given;
            given.SettingIP = {0, 0, 0, 0};
            given.Prefix = 8;
            const std::shared_ptr<TConfigItem> item = Item(given);
            TFM_RegNewDevice form(item, Context());
            form.ui->EB_SettingIP->setText(QLatin1String(c.SettingIP));
            form.ui->EB_Subnet->setValue(c.Subnet);
            form.ui->EB_Gateway->setText(QLatin1String(c.Gateway));
            form.ui->EB_QELMServer->setText(QLatin1String(c.IPM));
            form.ui->EB_LogServer->setText(QLatin1String(c.Log));
            form.ui->CB_Boot->setCurrentIndex(1);
            form.ui->EB_SNMPCommunity->setText(QStringLiteral("s3cret"));
            form.ui->CB_Authority->setCurrentIndex(c.Authority);
            const QByteArray name(c.Name);
            QVERIFY2(form.FormToItem() == c.Result, name);
            const QByteArray& r = item->Record();
            QCOMPARE(r.size(), kConfigRecordSize);
            QVERIFY2(IPAt(r, 19) == QLatin1String(c.StoredIP), name);
            QVERIFY2(IPAt(r, 25) == QLatin1String(c.StoredGateway), name);
            QVERIFY2(IPAt(r, 163) == QLatin1String(c.StoredIPM), name);
            QVERIFY2(IPAt(r, 157) == QLatin1String(c.StoredLog), name);
            // The first step always runs: the low half of the hidden value.
            QCOMPARE(U16At(r, 17), std::uint16_t{0x5678});
            QVERIFY2(U16At(r, 23) == (c.Subnet == 0 || c.Result == 1 ? 8 : c.Subnet), name);
            // The boot source is written after the IP-management server's check, before the log server's.
            QVERIFY2(U16At(r, 169) == (c.Result == 0 || c.Result == 4 || c.Result == 5 ? 1 : 0), name);
            if (c.Result == 0 || c.Result == 5) {
                QVERIFY2(TextAt(r, 29) == (c.Authority == 0 ? QStringLiteral("s3cret") : QString()), name);
                QVERIFY2(TextAt(r, 93) == (c.Authority == 1 ? QStringLiteral("s3cret") : QString()), name);
            } else {
                QVERIFY2(TextAt(r, 93).isEmpty(), name);
            }
            // What the dialog does not own is left alone.
            QCOMPARE(static_cast<int>(r[kConfig]), 72);
            QCOMPARE(r.mid(kConfig + 1, 6), QByteArray::fromHex("001A2B3C4D5E"));
            QCOMPARE(static_cast<int>(r[kConfig + 8]), 4);
            QCOMPARE(qFromLittleEndian<std::int32_t>(r.constData()), kRelayID);
        }
    }

    // OK: a failed check shows its text and keeps the dialog open; a passing one counts the confirmation.
    // Cancel after a failed check keeps what that check stored, and the registration is not confirmed.
    void ConfirmAndCancel() {
        const std::shared_ptr<TConfigItem> item = Item(ItemFields{});
        int runs = 0;
        TRegNewDeviceContext c = Context();
        c.Hooks.RunModal = [&runs](TFM_RegNewDevice& Form) {
            ++runs;
            Form.ui->EB_Gateway->setText(QStringLiteral("10.1.2.1"));
            Form.ui->EB_LogServer->setText(QStringLiteral("FE80::5"));
            Form.ui->BTN_New->click();
            if (Form.result() == QDialog::Accepted) {
                return Form.result();
            }
            Form.ui->BTN_Cancel->click();
            return Form.result();
        };
        QVERIFY(!TFM_RegNewDevice::Execute(item, nullptr, c));
        QCOMPARE(runs, 1);
        QCOMPARE(Confirms, QStringList{QStringLiteral(" Invalid Log Server IP.")});
        QCOMPARE(item->ConfigCount, 0);
        QCOMPARE(IPAt(item->Record(), 25), QStringLiteral("10.1.2.1"));
        QCOMPARE(U16At(item->Record(), 161), std::uint16_t{7215});

        Confirms.clear();
        c.Hooks.RunModal = [](TFM_RegNewDevice& Form) {
            Form.ui->EB_LogServer->setText(QStringLiteral("10.0.0.5"));
            Form.ui->BTN_New->click();
            return Form.result();
        };
        QVERIFY(TFM_RegNewDevice::Execute(item, nullptr, c));
        QVERIFY(Confirms.isEmpty());
        QCOMPARE(item->ConfigCount, 1);
        QCOMPARE(IPAt(item->Record(), 157), QStringLiteral("10.0.0.5"));
        // The record goes to the server as it stands now.
        const std::optional<TMgmtPacket> frame = MakeAutoConfigItem(item->Record());
        QVERIFY(frame);
        QCOMPARE(frame->Field(36, kConfigRequestSize), item->Record().mid(kConfig));
        QVERIFY(!TFM_RegNewDevice::Execute(nullptr, nullptr, c));
    }

    // Leaving the address box repairs a gateway that is no IPv4 address, and leaves a valid one alone.
    void LeavingTheAddressRepairsTheGateway() {
        struct Case {
            const char* Gateway;
            const char* Expected;
        };
        const Case cases[] = {
            {"", "10.20.30.1"}, {"junk", "10.20.30.1"}, {"FE80::1", "10.20.30.1"}, {"10.20.30.254", "10.20.30.254"}};
        const std::shared_ptr<TConfigItem> item = Item(ItemFields{});
        TFM_RegNewDevice form(item, Context());
        for (const Case& c : cases) {
            form.ui->EB_Gateway->setText(QLatin1String(c.Gateway));
            form.ui->EB_SettingIP->setText(QStringLiteral("10.20.30.40"));
            form.EB_SettingIPExit();
            QCOMPARE(form.ui->EB_Gateway->text(), QLatin1String(c.Expected));
        }
    }

    // The server's next list no longer holds the item while the dialog is open: the dialog keeps its own hold on
    // it, finishes and writes into a live object (run under the address sanitizer this catches a freed item).
    void ItemDroppedWhileOpen() {
        TConfigSpooler spooler;
        ItemFields other;
        other.MAC = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x99};
        QCOMPARE(spooler.Update(ItemRecord(ItemFields{}) + ItemRecord(other), 2), 2);
        std::weak_ptr<TConfigItem> watched = spooler.Item(0);
        TRegNewDeviceContext c = Context();
        c.Hooks.RunModal = [&spooler](TFM_RegNewDevice& Form) {
            // The refresh arrives while the operator types.
            ItemFields remaining;
            remaining.MAC = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x99};
            spooler.Update(ItemRecord(remaining), 1);
            Form.ui->EB_SettingIP->setText(QStringLiteral("10.1.2.77"));
            Form.ui->EB_LogServer->setText(QStringLiteral("10.0.0.5"));
            Form.ui->BTN_New->click();
            return Form.result();
        };
        QVERIFY(TFM_RegNewDevice::Execute(spooler.Item(0), nullptr, c));
        QCOMPARE(spooler.GetCount(), 1);
        QCOMPARE(spooler.Item(0)->MACText, QStringLiteral("00-1A-2B-3C-4D-99"));
        // The dialog was the last holder: the item is gone with it, not before.
        QVERIFY(watched.expired());
    }

    void Screenshot() {
        const std::shared_ptr<TConfigItem> item = Item(ItemFields{});
        TFM_RegNewDevice form(item, Context());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("  New Device Config Settings.."));
        QCOMPARE(form.La_Title->text(), QStringLiteral("Detection device settings"));
        QVERIFY(!kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FM_RegNewDevice")).isEmpty());
    }
};

KRO_WIDGET_TEST(UF_RegNewDeviceTest)

} // namespace
} // namespace kro::console

#include "UF_RegNewDevice_test.moc"
