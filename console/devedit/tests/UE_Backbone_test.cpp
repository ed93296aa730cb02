// The chassis editor and the own-switch editor against a real snmpd on each database engine: the chassis model
// recognised from the unit table, the rows each writes, their checks, and the query's own rows.

#include "console/devedit/UE_Backbone.h"
#include "console/devedit/UE_TVE_Device.h"

#include "console/devedit/tests/DevEditFixture.h"

#include "common/U_MgmtCommands.h"
#include "testing/SnmpdFixture.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "ui_UE_Backbone.h"
#include "ui_UE_TVE_Device.h"

#include <memory>
#include <vector>

namespace kro::console {
namespace {

using kro::test::PassValue;
using kro::test::SnmpdFixture;
using test::TAdminWorld;

// Written out here instead of using kChassisUnitColumn, so a change to that constant makes the
// model test fail.
const QString kUnitColumn = QStringLiteral("1.3.6.1.4.1.59046.11.3.600.2.1.1.2");

// What the agent serves: a physical address at interface 1, and a unit entry at index 1. With an
// empty Unit the entry is left out altogether, which stands for a device without the table.
std::vector<PassValue> Chassis(const QString& Unit) {
    std::vector<PassValue> v{
        {QStringLiteral("1.3.6.1.2.1.2.2.1.6.1"), QStringLiteral("octet"), QStringLiteral("00 0a 0b 0c 0d 0e")}};
    if (!Unit.isEmpty()) {
        v.push_back({kUnitColumn + QStringLiteral(".1"), QStringLiteral("string"), Unit});
    }
    return v;
}

// One agent serves the whole run, while each test builds its own world. A test that starts the
// world has a _data function listing the engine rows, so it runs once per row.
class UE_BackboneTest : public QObject {
    Q_OBJECT

    static inline std::unique_ptr<SnmpdFixture> Agent;
    // The forms are locals of the test functions, so they are gone before cleanup() takes down the
    // world whose context they were given.
    test::TDeviceEditorWorld W;

    // Hands the agent's port to the context, so that the editors' queries reach the test agent.
    // With Admin false, "user" (level 0) becomes the console's operator.
    bool Start(bool Admin = true) { return W.Start(TAdminWorld::OnCurrentEngine(), Agent->Port(), Admin); }

    // Loads first and types afterwards, because Load fills boxes itself and would overwrite the
    // texts. Group 5 is the focused object and so becomes the new chassis's parent; the address
    // and communities are those the agent answers to.
    void FillNew(TFE_Backbone& Form, const QString& Name) {
        Form.Load(TEditMode::New, W.Object(5));
        Form.ui->EB_Name->setText(Name);
        Form.ui->EB_IP->setText(QStringLiteral("127.0.0.1"));
        Form.ui->EB_CommunityR->setText(QString::fromLatin1(SnmpdFixture::ReadCommunity));
        Form.ui->EB_CommunityW->setText(QString::fromLatin1(SnmpdFixture::WriteCommunity));
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip the test functions, which could not work without the
    // agent.
    void initTestCase() {
        Agent = std::make_unique<SnmpdFixture>();
        QVERIFY2(Agent->Start(), qPrintable(Agent->Error()));
    }
    void cleanupTestCase() { Agent.reset(); }
    // Runs after each data row, so no row sees what another one wrote.
    void cleanup() { W.Reset(); }

    // The unit table's first entry picks the model: "629350401" is 134, "629346304" 133, anything else none,
    // and without a model a new chassis cannot be saved.
    void ModelFromUnitTable_data() { TAdminWorld::EngineRows(); }
    void ModelFromUnitTable() {
        QVERIFY(Start());
        struct TCase {
            const char* Unit;
            int Index;
        };
        // Index is the position in the model box: 0 is model 133, 1 is model 134 and -1 no
        // selection. "12345" is a unit id that matches no model; the empty one leaves the table
        // without an entry.
        for (const TCase& c : std::vector<TCase>{{"629350401", 1}, {"629346304", 0}, {"12345", -1}, {"", -1}}) {
            Agent->SetValues(Chassis(QLatin1String(c.Unit)));
            TFE_Backbone form(nullptr, W.Context);
            FillNew(form, QStringLiteral("spine-2"));
            // No model is chosen before the query, so saving is still off.
            QVERIFY(!form.ui->BTN_OK->isEnabled());
            QCOMPARE(form.ui->BTN_OK->text(), QStringLiteral("New"));
            form.BTN_SystemMibClick();
            // The result comes back through the event loop, so the form must be waited for before
            // its boxes are read.
            QVERIFY(test::WaitForQuery(form));
            // Shown collects the messages given to the operator; they become the failure text if
            // there are some.
            QVERIFY2(W.World->Shown.isEmpty(), qPrintable(W.World->Shown.join(QLatin1Char('\n'))));
            QCOMPARE(form.ui->CB_Model->currentIndex(), c.Index);
            QCOMPARE(form.ui->BTN_OK->isEnabled(), c.Index >= 0);
            QCOMPARE(form.ui->EB_MAC->text(), QStringLiteral("000A0B-0C0D0E"));
            // Six system objects less the name give five rows; a new chassis puts no rows of its
            // own before them.
            QCOMPARE(form.ui->TL_Result->topLevelItemCount(), 5);
            if (c.Index < 0) {
                QCOMPARE(form.CheckInput(), QStringLiteral(" Please, Select Backbone Model. "));
            }
        }
    }

    // A new chassis's row, and an edit whose grid is empty: the query runs first, then the save, which empties
    // the gathering columns and sets the total memory to -1.
    void Rows_data() { TAdminWorld::EngineRows(); }
    void Rows() {
        QVERIFY(Start());
        Agent->SetValues(Chassis(QStringLiteral("629350401")));
        {
            // The block ends the first form before the edit below opens another on the same world.
            TFE_Backbone form(nullptr, W.Context);
            // The blanks around the name, and around the memo below, must be gone in the stored
            // row.
            FillNew(form, QStringLiteral(" spine-2 "));
            form.ui->EB_Memo->setText(QStringLiteral(" row 4 "));
            form.BTN_SystemMibClick();
            QVERIFY(test::WaitForQuery(form));
            form.SetTitle(QStringLiteral("New KQ Backbone Registration."));
            form.show();
            kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FE_Backbone"));
            // The grid is already filled by the query above, so this saves at once and the result
            // can be checked without waiting.
            form.BTN_NewClick();
            QVERIFY2(W.World->Shown.isEmpty(), qPrintable(W.World->Shown.join(QLatin1Char('\n'))));
            QCOMPARE(form.result(), int(QDialog::Accepted));
            const int id = form.DeviceID();
            // The highest seeded key is 1004 and the world's counter is raised before it is handed
            // out, so the first new device gets 1005.
            QCOMPARE(id, 1005);
            QCOMPARE(W.Column(id, "MANAGE_NAME").toString(), QStringLiteral("spine-2"));
            QCOMPARE(W.Column(id, "Model_No").toInt(), kModelChassis2);
            QCOMPARE(W.Column(id, "MODELNAME").toString(), ModelDisplayName(kModelChassis2));
            QCOMPARE(W.Column(id, "DeviceType").toInt(), 1);
            QCOMPARE(W.Column(id, "SUPPORTSNMP").toInt(), 1);
            QCOMPARE(W.Column(id, "TotMemory").toInt(), -1);
            QCOMPARE(W.Column(id, "MAC").toString(), QStringLiteral("000A0B-0C0D0E"));
            // The agent describes itself as 1.3.6.1.4.1.8072.3.2.10, and the part up to the
            // enterprises node is cut off. It answers under MIB-II, since no private system group
            // is served here.
            QCOMPARE(W.Column(id, "EnterpriseID").toString(), QStringLiteral("8072.3.2.10"));
            QCOMPARE(W.Column(id, "Memo").toString(), QStringLiteral("row 4"));
            QCOMPARE(W.Column(id, "PID_Logical").toInt(), 5);
            // The community is stored in encoded form, marked by the prefix, and not as the text
            // typed.
            QVERIFY(W.Column(id, "Comunity_R").toString().startsWith(QLatin1String("enc:1:")));
            // The new row must also have been loaded into the device list, not just written to the
            // table.
            QVERIFY(W.Device(id) != nullptr);
            // Reading the notices empties the spool, so the check after the edit below sees the
            // edit's notice alone.
            QCOMPARE(W.Notices(), (std::vector<std::pair<int, int>>{{kDeviceChangedNew, id}}));
        }
        // Gives the columns values first, so that finding them empty, or at -1, after the save
        // proves that the save reset them.
        QVERIFY(W.World->Exec(QStringLiteral("UPDATE Device SET Oid_CPU='1.3', SNMPOptions=',CPU', TotMemory=9 "
                                             "WHERE DEVICE_ID=1004")));
        // A deleted row's address is free again.
        QVERIFY(W.World->Exec(QStringLiteral("UPDATE Device SET DELETED=1 WHERE DEVICE_ID=1005")));
        TFE_Backbone form(nullptr, W.Context);
        form.Load(TEditMode::Edit, W.Object(1004));
        // Chassis 1004 is seeded with model 133, the first entry of the box.
        QCOMPARE(form.ui->CB_Model->currentIndex(), 0);
        QCOMPARE(form.ui->EB_CommunityR->text(), QStringLiteral("spine-r"));
        form.ui->EB_IP->setText(QStringLiteral("127.0.0.1"));
        form.ui->EB_CommunityR->setText(QString::fromLatin1(SnmpdFixture::ReadCommunity));
        QCOMPARE(form.ui->TL_Result->topLevelItemCount(), 0);
        form.BTN_NewClick();
        // The click has started the query and not yet saved: the empty grid puts the save off
        // until the answers are in.
        QVERIFY(form.QueryRunning());
        QVERIFY(test::WaitForQuery(form));
        QVERIFY2(W.World->Shown.isEmpty(), qPrintable(W.World->Shown.join(QLatin1Char('\n'))));
        // No further wait comes before this, so the save must be complete by the time the wait for
        // QueryDone returns.
        QCOMPARE(form.result(), int(QDialog::Accepted));
        // An edited chassis shows its own address ahead of the device's answers, unlike the new
        // one above.
        QCOMPARE(form.ui->TL_Result->topLevelItem(0)->text(0), QStringLiteral("Local IP"));
        QCOMPARE(W.Column(1004, "Model_No").toInt(), kModelChassis2); // the query recognised the other model
        QCOMPARE(W.Column(1004, "Oid_CPU").toString(), QString());
        QCOMPARE(W.Column(1004, "SNMPOptions").toString(), QString());
        QCOMPARE(W.Column(1004, "TotMemory").toInt(), -1);
        QCOMPARE(W.Column(1004, "IP").toString(), QStringLiteral("127.0.0.1"));
        // The object in the list must follow the row, or the console would go on showing the old
        // address.
        QCOMPARE(W.Device(1004)->IP(), QStringLiteral("127.0.0.1"));
        QCOMPARE(W.Notices(), (std::vector<std::pair<int, int>>{{kDeviceChangedEdited, 1004}}));
    }

    // A used IP gives the IP text even when the name is used too; no identifier writes nothing.
    void BackboneChecksAndFailures_data() { TAdminWorld::EngineRows(); }
    void BackboneChecksAndFailures() {
        QVERIFY(Start());
        // A recognised unit id chooses model 133, so that CheckInput gets past the missing-model
        // finding and reaches the duplicate checks.
        Agent->SetValues(Chassis(QStringLiteral("629346304")));
        TFE_Backbone form(nullptr, W.Context);
        FillNew(form, QStringLiteral("Core"));
        form.BTN_SystemMibClick();
        QVERIFY(test::WaitForQuery(form));
        // Set after the query, which needed the agent's address. Now the name belongs to device
        // 1003 and the address to 1004, so two different rows clash and the address must win.
        form.ui->EB_IP->setText(QStringLiteral("10.0.0.4"));
        QCOMPARE(form.CheckInput(), QStringLiteral(" IP Address is already registerd. "));
        // No seeded row has this address, so the name is the one clash left.
        form.ui->EB_IP->setText(QStringLiteral("127.0.0.1"));
        QCOMPARE(form.CheckInput(), QStringLiteral(" Management name is already registered. "));
        form.ui->EB_Name->setText(QStringLiteral("spine-3"));
        QCOMPARE(form.CheckInput(), QString());
        // The server now answers 0 for an identifier. The save must then show one message, leave
        // the form open, and add neither a row nor a notice.
        W.NoIDs = true;
        const int before = W.World->Count(QStringLiteral("Device"));
        form.BTN_NewClick();
        QCOMPARE(W.World->Shown.size(), 1);
        QVERIFY(form.result() != int(QDialog::Accepted));
        QCOMPARE(W.World->Count(QStringLiteral("Device")), before);
        QVERIFY(W.Notices().empty());
    }

    // The own-switch editor: its own rows before the device's, the row it updates (v3 keeps the communities
    // as they stand, the profile id stored), IP gathering off at once, and its checks.
    void OwnSwitch_data() { TAdminWorld::EngineRows(); }
    void OwnSwitch() {
        QVERIFY(Start());
        Agent->SetValues(Chassis(QString()));
        TKRODevice* core = W.Device(1003);
        QVERIFY(core != nullptr);
        // The seeded row has no serial number, so it is set on the loaded object, before Load, for
        // the grid to show.
        core->SerialNo = QStringLiteral("SN-1");
        TFE_TVE_Device form(nullptr, W.Context);
        form.Load(core);
        QCOMPARE(form.ui->EB_Parent->text(), QStringLiteral("Floor 1"));
        QCOMPARE(form.ui->EB_Model->text(), ModelDisplayName(1));
        QCOMPARE(form.ui->TL_Result->topLevelItemCount(), 0); // not running: no query at once
        // The blanks must not keep the query from reaching the agent.
        form.ui->EB_IP->setText(QStringLiteral(" 127.0.0.1 "));
        form.ui->EB_CommunityR->setText(QString::fromLatin1(SnmpdFixture::ReadCommunity));
        form.BTN_SystemMibClick();
        // Cancel is off while the query runs and comes back when it ends.
        QVERIFY(!form.ui->BTN_Cancel->isEnabled());
        QVERIFY(test::WaitForQuery(form));
        QVERIFY(form.ui->BTN_Cancel->isEnabled());
        QTreeWidget& grid = *form.ui->TL_Result;
        // Five rows of the switch's own and five from the device, again without the name.
        QCOMPARE(grid.topLevelItemCount(), 10);
        const QStringList own{QStringLiteral("Local IP"), QStringLiteral("Model"), QStringLiteral("Serial No"),
                              QStringLiteral("H/W Version"), QStringLiteral("S/W Version")};
        for (int i = 0; i < own.size(); ++i) {
            QCOMPARE(grid.topLevelItem(i)->text(0), own[i]);
        }
        QCOMPARE(grid.topLevelItem(2)->text(2), QStringLiteral("SN-1"));
        // The device's answers begin right after the five own rows, at index 5.
        QCOMPARE(grid.topLevelItem(5)->text(0), QStringLiteral("Description"));
        form.show();
        kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FE_TVE_Device"));

        struct TCase {
            const char* Name;
            const char* IP;
            int Version;
            int Profile;
            const char* Finding;
        };
        for (const TCase& c :
             std::vector<TCase>{{"", "1.2", 1, 0, " Invalid IP Address."},
                                {"Spine", "10.1.1.1", 1, 0, " Management name is already registered. "},
                                {"Floor 1", "10.1.1.1", 1, 0, " Management name is already registered. "},
                                {"Spine", "10.1.1.1", 2, 0, " Please, Select a SNMP user profile. "},
                                {"Core", "10.1.1.1", 1, 0, ""}}) {
            form.ui->EB_Name->setText(QLatin1String(c.Name));
            form.ui->EB_IP->setText(QLatin1String(c.IP));
            form.ui->cb_SNMPVersion->setCurrentIndex(c.Version);
            form.ui->CB_UserProfile->setCurrentIndex(c.Profile);
            QCOMPARE(form.CheckInput(), QLatin1String(c.Finding));
        }

        form.ui->EB_Name->setText(QStringLiteral(" Core-2 "));
        form.ui->cb_SNMPVersion->setCurrentIndex(2);
        // Entry 0 is "None", so entry 1 is the one seeded profile, "monitor", whose id 11 is
        // expected in the row.
        form.ui->CB_UserProfile->setCurrentIndex(1);
        QVERIFY(!form.ui->EB_CommunityR->isEnabled());
        form.ui->CB_IPGathering->setChecked(false);
        // Entry 1 is the first operator after "None": "admin" with key 1 and phone number 010-1,
        // both checked in the row below.
        form.ui->CB_Manager2->setCurrentIndex(1);
        form.BTN_NewClick();
        QVERIFY2(W.World->Shown.isEmpty(), qPrintable(W.World->Shown.join(QLatin1Char('\n'))));
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(W.Column(1003, "MANAGE_NAME").toString(), QStringLiteral("Core-2"));
        // The row stores the box's index, 2, while the loaded object below holds the version
        // itself, 3.
        QCOMPARE(W.Column(1003, "SNMP_Ver").toInt(), 2);
        QCOMPARE(W.Column(1003, "ProfileIDX").toInt(), 11);
        QCOMPARE(W.Column(1003, "IpMgmtMode").toInt(), 0);
        QCOMPARE(W.Column(1003, "Manager2").toInt(), 1);
        QCOMPARE(W.Column(1003, "SMS2").toString(), QStringLiteral("010-1"));
        QVERIFY(W.Column(1003, "Comunity_R").toString().startsWith(QLatin1String("enc:1:")));
        // The community boxes are disabled under version 3, yet their text is saved. The object
        // holds it in plain form and the table holds it encoded.
        QCOMPARE(core->Comunity_R, QString::fromLatin1(SnmpdFixture::ReadCommunity));
        QCOMPARE(core->SNMPVersion, 3);
        QVERIFY(core->SNMPProfile != nullptr);
        // The unticked gathering box must show in the loaded object at once, not just as 0 in the
        // row.
        QVERIFY(!core->IsIPMEnabled());
        QCOMPARE(W.Notices(), (std::vector<std::pair<int, int>>{{kDeviceChangedEdited, 1003}}));
    }

    // Below level 1 neither editor saves.
    void SaveNeedsAnAdministrator_data() { TAdminWorld::EngineRows(); }
    void SaveNeedsAnAdministrator() {
        QVERIFY(Start(false));
        TFE_TVE_Device own(nullptr, W.Context);
        own.Load(W.Device(1003));
        QVERIFY(!own.ui->BTN_Edit->isEnabled());
        // Calls the handler directly, past the disabled button, so the handler itself must refuse.
        own.BTN_NewClick();
        TFE_Backbone chassis(nullptr, W.Context);
        chassis.Load(TEditMode::Edit, W.Object(1004));
        QVERIFY(!chassis.ui->BTN_OK->isEnabled());
        // A filled grid rules out the query that an empty one would start first, so the click goes
        // straight to the save and its level check.
        chassis.ui->TL_Result->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("x")}));
        chassis.BTN_NewClick();
        // The name is as seeded and no notice is queued, so nothing was written and the server was
        // told nothing.
        QCOMPARE(W.Column(1003, "MANAGE_NAME").toString(), QStringLiteral("Core"));
        QVERIFY(W.Notices().empty());
    }

    // Builds the eight bytes in the machine's own byte order: the build number in the first four,
    // the minor number in the next two, the major number in the last two. The text runs the other
    // way, so 1234, 7 and 3 give "3.7.1234". It needs no world and so has no engine rows.
    void FirmwareText() {
        std::array<std::uint8_t, 8> v{};
        const std::int32_t build = 1234;
        const std::uint16_t minor = 7;
        const std::uint16_t major = 3;
        std::memcpy(v.data(), &build, 4);
        std::memcpy(v.data() + 4, &minor, 2);
        std::memcpy(v.data() + 6, &major, 2);
        QCOMPARE(FirmwareVersionText(v), QStringLiteral("3.7.1234"));
    }
};

KRO_WIDGET_TEST(UE_BackboneTest)

} // namespace
} // namespace kro::console

#include "UE_Backbone_test.moc"
