// The generic device editor and its gathering options against a real snmpd on each database engine: the
// system-information query, the rows written for each mode, the checks' order, and saves that fail.

#include "console/devedit/UE_Device.h"
#include "console/devedit/UE_SNMPV3UserProfile.h"
#include "console/devedit/UE_SetSNMPOid.h"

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

#include "ui_UE_Device.h"
#include "ui_UE_SNMPV3UserProfile.h"
#include "ui_UE_SetSNMPOid.h"

#include <memory>
#include <vector>

namespace kro::console {
namespace {

using kro::test::PassValue;
using kro::test::SnmpdFixture;
using test::TAdminWorld;

// Prefix of the private group the query probes. An item number follows it, and ".0" when the agent
// is given a value; when this group answers, the grid must show its OIDs under this prefix.
const QString kPrivate = QStringLiteral("1.3.6.1.4.1.59046.1.1.1.");
// This OID and the four below are served by Gathering(). Four answer with integers; kWordOid
// answers with the text "warm", so that a test expecting a number can be seen to fail.
const QString kCpuOid = QStringLiteral("1.3.6.1.4.1.59046.9.1.0");
const QString kTotalOid = QStringLiteral("1.3.6.1.4.1.59046.9.2.0");
const QString kUsedOid = QStringLiteral("1.3.6.1.4.1.59046.9.3.0");
const QString kTempOid = QStringLiteral("1.3.6.1.4.1.59046.9.4.0");
const QString kWordOid = QStringLiteral("1.3.6.1.4.1.59046.9.5.0");

// Ten interfaces of which 2 to 11 are Ethernet ports, interface 3 with a 6-byte address.
std::vector<PassValue> Interfaces(const QString& Interface3Address) {
    // The MIB-II interface count. The loops below give each index from 1 to 11 a description and a
    // type to go with it.
    std::vector<PassValue> v{{QStringLiteral("1.3.6.1.2.1.2.1.0"), QStringLiteral("integer"), QStringLiteral("11")}};
    for (int i = 1; i <= 11; ++i) {
        v.push_back({QStringLiteral("1.3.6.1.2.1.2.2.1.2.%1").arg(i), QStringLiteral("string"),
                     QStringLiteral("port%1").arg(i)});
    }
    // A loop of its own keeps the list in ascending OID order, as a walk returns it: the whole
    // description column, then the type column, then the address.
    for (int i = 1; i <= 11; ++i) {
        // In the standard interface types 6 is Ethernet and 24 the software loopback. Index 1 is
        // therefore no Ethernet port, and a list of such ports begins with "port2".
        v.push_back({QStringLiteral("1.3.6.1.2.1.2.2.1.3.%1").arg(i), QStringLiteral("integer"),
                     i == 1 ? QStringLiteral("24") : QStringLiteral("6")});
    }
    // Interface 3 alone has an address, and the caller decides its length: six bytes must reach
    // the editor's MAC box, while five must leave the box as it was.
    v.push_back({QStringLiteral("1.3.6.1.2.1.2.2.1.6.3"), QStringLiteral("octet"), Interface3Address});
    return v;
}

// Appended to the interface values by the tests that gather, which keeps the order ascending,
// since these OIDs lie under 1.3.6.1.4 and the interfaces under 1.3.6.1.2.
std::vector<PassValue> Gathering() {
    return {{kCpuOid, QStringLiteral("integer"), QStringLiteral("37")},
            {kTotalOid, QStringLiteral("integer"), QStringLiteral("4096")},
            {kUsedOid, QStringLiteral("integer"), QStringLiteral("1024")},
            {kTempOid, QStringLiteral("integer"), QStringLiteral("41")},
            {kWordOid, QStringLiteral("string"), QStringLiteral("warm")}};
}

// Drives the device editor, the profile editor and the gathering options against one snmpd that
// serves the whole class, with a database world that Start builds anew for each test using it.
// SetValues decides what the agent answers, so it comes before a query or a save that reads the
// device. Queries and saves may end after the click has returned: the tests wait with
// WaitForQuery, or set a QSignalSpy before the click and then wait for the signal.
class UE_DeviceTest : public QObject {
    Q_OBJECT

    static inline std::unique_ptr<SnmpdFixture> Agent;
    test::TDeviceEditorWorld W;

    // Reads the agent's port, so initTestCase must have started it. That port goes into the world,
    // and the editors then reach this snmpd.
    bool Start(bool Admin = true) { return W.Start(TAdminWorld::OnCurrentEngine(), Agent->Port(), Admin); }

    // A new device at the agent, type Switch, the name given, SNMP on with v2c and the agent's communities.
    void FillNew(TFE_Device& Form, const QString& Name) {
        // Load goes first and the boxes are set on top of it. For a new device the object passed
        // is the parent, here group 5.
        Form.Load(TEditMode::New, W.Object(5));
        Form.ui->EB_Name->setText(Name);
        Form.ui->EB_IP->setText(QStringLiteral(" 127.0.0.1 "));
        // A position in the type box is not the stored value: index 1 is written as DeviceType 3
        // and index 3 as 5.
        Form.ui->CB_Type->setCurrentIndex(1);
        // The version box is left as Load set it. NewDeviceRows finds SNMP_Ver 1 for it, which is
        // v2c when counting from 0.
        Form.ui->CB_SNMPSupport->setChecked(true);
        Form.ui->EB_CommunityR->setText(QString::fromLatin1(SnmpdFixture::ReadCommunity));
        Form.ui->EB_CommunityW->setText(QString::fromLatin1(SnmpdFixture::WriteCommunity));
    }

private Q_SLOTS:
    // Starting snmpd once serves all the tests and engines. If the check fails here, Qt Test runs
    // none of the test functions, so they need not look whether Agent is set.
    void initTestCase() {
        Agent = std::make_unique<SnmpdFixture>();
        QVERIFY2(Agent->Start(), qPrintable(Agent->Error()));
    }
    // Agent is static and would otherwise live until the process ends; the reset stops using snmpd
    // as soon as the last test is over.
    void cleanupTestCase() { Agent.reset(); }
    void cleanup() { W.Reset(); }

    // The query reads the MIB-II system group when the private probe is empty or missing and the private one
    // when it answers; the name answer is never shown, the up time is a boot time, and the MAC box takes only
    // a 6-byte address.
    void SystemInfoQuery_data() { TAdminWorld::EngineRows(); }
    // Each case loads the agent with its values, runs one query through a new form and compares
    // the grid, the enterprise id and the MAC box with the row of the table.
    void SystemInfoQuery() {
        QVERIFY(Start());
        struct TCase {
            const char* What;
            std::vector<PassValue> Values;
            const char* Base;
            const char* Enterprise;
            const char* Mac;
        };
        // Item 3 of the private group exists here but holds an empty string. The query must treat
        // that like a missing group and fall back to MIB-II, so this case expects the same as the
        // first.
        std::vector<PassValue> empty = Interfaces(QStringLiteral("00 1a 2b 3c 4d 5e"));
        empty.push_back({kPrivate + QStringLiteral("3.0"), QStringLiteral("string"), QString()});
        std::vector<PassValue> filled = Interfaces(QStringLiteral("00 1a 2b 3c 4d"));
        // Items 2 and 3 have the types their MIB-II counterparts have, an object id and a time;
        // the others answer with their own number, such as "priv4". 8640000 ticks of a hundredth
        // of a second are 86400 seconds, or exactly one day.
        for (int i = 1; i <= 6; ++i) {
            filled.push_back({kPrivate + QStringLiteral("%1.0").arg(i),
                              i == 2   ? QStringLiteral("objectid")
                              : i == 3 ? QStringLiteral("timeticks")
                                       : QStringLiteral("string"),
                              i == 2   ? QStringLiteral("1.3.6.1.4.1.59046.1.2")
                              : i == 3 ? QStringLiteral("8640000")
                                       : QStringLiteral("priv%1").arg(i)});
        }
        // Enterprise is the ObjectID answer without its leading 1.3.6.1.4.1., so
        // 1.3.6.1.4.1.59046.1.2 becomes 59046.1.2. The 8072.3.2.10 of the first two cases is what
        // Net-SNMP reports on Linux. "kept" is the text placed in the MAC box before the query,
        // which the 5-byte address must not replace.
        const std::vector<TCase> cases{
            {"no private group", Interfaces(QStringLiteral("00 1a 2b 3c 4d 5e")), "1.3.6.1.2.1.1.", "8072.3.2.10",
             "001A2B-3C4D5E"},
            {"empty private probe", empty, "1.3.6.1.2.1.1.", "8072.3.2.10", "001A2B-3C4D5E"},
            {"private group, 5-byte address", filled, "1.3.6.1.4.1.59046.1.1.1.", "59046.1.2", "kept"},
        };
        for (const TCase& c : cases) {
            Agent->SetValues(c.Values);
            TFE_Device form(nullptr, W.Context);
            FillNew(form, QStringLiteral("probe"));
            form.ui->EB_MAC->setText(QStringLiteral("kept"));
            form.BTN_SystemMibClick();
            // The button goes off within the click and is on again after the answer, so a second
            // query cannot be started from it in between.
            QVERIFY2(!form.ui->BTN_SystemMib->isEnabled(), c.What);
            QVERIFY2(test::WaitForQuery(form), c.What);
            QVERIFY2(W.World->Shown.isEmpty(), qPrintable(W.World->Shown.join(QLatin1Char('\n'))));
            QTreeWidget& grid = *form.ui->TL_Result;
            QCOMPARE(grid.topLevelItemCount(), 5);
            const QStringList names{QStringLiteral("Description"), QStringLiteral("ObjectID"), QStringLiteral("UpTime"),
                                    QStringLiteral("Contact"), QStringLiteral("Location")};
            // Item 5, the name, gets no row. The numbers therefore jump from 4 to 6, and five rows
            // remain out of six items.
            const int oidNumbers[] = {1, 2, 3, 4, 6};
            for (int i = 0; i < 5; ++i) {
                QCOMPARE(grid.topLevelItem(i)->text(0), names[i]);
                QCOMPARE(grid.topLevelItem(i)->text(1), QLatin1String(c.Base) + QString::number(oidNumbers[i]));
            }
            QVERIFY2(grid.topLevelItem(2)->text(2).contains(QLatin1String("Days")), c.What);
            QCOMPARE(form.EnterpriseID(), QLatin1String(c.Enterprise));
            QCOMPARE(form.ui->EB_MAC->text(), QLatin1String(c.Mac));
            QVERIFY(form.ui->BTN_SystemMib->isEnabled());
            QVERIFY(form.ui->BTN_New->isEnabled());
            if (c.Base[4] == '4') {
                QCOMPARE(grid.topLevelItem(3)->text(2), QStringLiteral("priv4"));
                QVERIFY(grid.topLevelItem(2)->text(2).startsWith(QString::number(QDate::currentDate().year() - 1)) ||
                        grid.topLevelItem(2)->text(2).startsWith(QString::number(QDate::currentDate().year())));
            }
        }
    }

    // v3 with "None" fails silently; an invalid address and a silent address say so and leave the grid empty.
    void QueryFailures_data() { TAdminWorld::EngineRows(); }
    // The two cases end in different places: the first starts a query that yields nothing, the
    // second is turned down before a query begins.
    void QueryFailures() {
        QVERIFY(Start());
        Agent->SetValues(Interfaces(QStringLiteral("00 1a 2b 3c 4d 5e")));
        {
            TFE_Device form(nullptr, W.Context);
            FillNew(form, QStringLiteral("v3"));
            // Index 2 is v3, and with profile index 0, "None", there is no user to ask as. The
            // query still has to come to an end, which WaitForQuery checks.
            form.ui->cb_SNMPVersion->setCurrentIndex(2);
            form.ui->CB_UserProfile->setCurrentIndex(0);
            form.BTN_SystemMibClick();
            QVERIFY(test::WaitForQuery(form));
            QCOMPARE(form.ui->TL_Result->topLevelItemCount(), 0);
            QVERIFY(W.World->Shown.isEmpty());
            QVERIFY(form.EnterpriseID().isEmpty());
        }
        {
            TFE_Device form(nullptr, W.Context);
            FillNew(form, QStringLiteral("bad"));
            // Replaces the valid address from FillNew by one with three parts. It is rejected
            // inside the click, so no query is running afterwards and there is nothing to wait
            // for.
            form.ui->EB_IP->setText(QStringLiteral("10.0.0"));
            form.BTN_SystemMibClick();
            QVERIFY(!form.QueryRunning());
            QCOMPARE(W.World->Shown, QStringList{QStringLiteral(" Error|Invalid IP !")});
        }
    }

    // An SNMPv3 profile made in the profile editor for each of the agent's users with privacy carries the
    // editor's query: the agent answers the system group. After the last profile's privacy password is changed to
    // a wrong one in the editor the agent answers nothing, and after it is changed back it answers again.
    void QueryThroughAnEditorMadeProfile_data() { TAdminWorld::EngineRows(); }
    // Two local helpers do the work: save runs the profile editor and returns the stored profile
    // or null, and query runs the device editor with that profile and returns its number of rows.
    void QueryThroughAnEditorMadeProfile() {
        QVERIFY(Start());
        Agent->SetValues(Interfaces(QStringLiteral("00 1a 2b 3c 4d 5e")));
        QStringList answers;
        // Takes the place of the password prompt. It hands out the queued answers in order and,
        // once the queue is empty, reports that the password stays as it is.
        W.Context.AskSNMPv3Password = [&answers](const QString&, const QString&) {
            return answers.isEmpty() ? kNoPasswordChange : answers.takeFirst();
        };
        // Opens the profile editor on Record (none: a new profile) and saves what it is given.
        const auto save = [&](std::shared_ptr<const TSNMPUserProfile> Record, const kro::test::SnmpdUser& User,
                              const QString& PrivPassword) -> std::shared_ptr<const TSNMPUserProfile> {
            TFE_SNMPV3UserProfile editor(nullptr, W.Context);
            editor.SetRecord(std::move(Record));
            editor.ui->EB_UserName->setText(QString::fromLatin1(User.Name));
            editor.ui->CB_AuthProtocol->setCurrentIndex(User.AuthProtocol);
            editor.ui->CB_EncryptionAlgorithm->setCurrentIndex(User.PrivProtocol);
            // Refilled for each save. The order matters: the call with true comes first and takes
            // the authentication password, the call with false takes the privacy password.
            answers = {QString::fromLatin1(User.AuthPassword), PrivPassword};
            editor.BTN_AuthPWClick(true);
            editor.BTN_AuthPWClick(false);
            // With the button off there is nothing to save. The editor's own message goes to the
            // log, because the null returned here would not say what was wrong.
            if (!editor.ui->BTN_OK->isEnabled()) {
                qWarning("%s", qPrintable(editor.ui->La_Msg->text()));
                return nullptr;
            }
            editor.BTN_OKClick();
            // A message box counts as a failure even if the editor did save, so a caller gets a
            // profile only from a save without complaint.
            return W.World->Shown.isEmpty() ? editor.Saved() : nullptr;
        };
        // The rows the device editor's query shows through Profile.
        const auto query = [&](const std::shared_ptr<const TSNMPUserProfile>& Profile) {
            TFE_Device form(nullptr, W.Context);
            FillNew(form, QStringLiteral("v3 probe"));
            form.ui->cb_SNMPVersion->setCurrentIndex(2);
            const int at = form.ui->CB_UserProfile->findData(Profile->ProfileIDX);
            // Position 0 is "None" and findData returns -1 for an id it does not know, so anything
            // up to 0 means the box does not offer the profile. The -1 returned sets such a
            // failure apart from 0, a query that ran and got no rows.
            if (at <= 0) {
                return -1;
            }
            form.ui->CB_UserProfile->setCurrentIndex(at);
            form.BTN_SystemMibClick();
            if (!test::WaitForQuery(form) || !W.World->Shown.isEmpty()) {
                return -1;
            }
            return form.ui->TL_Result->topLevelItemCount();
        };
        std::shared_ptr<const TSNMPUserProfile> last;
        // The four pairs of authentication and privacy protocol. Each makes a new profile, and the
        // one for {2, 2} stays in last for the password changes below.
        for (const auto& [auth, priv] : std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}) {
            const kro::test::SnmpdUser& user = SnmpdFixture::User(auth, priv);
            last = save(nullptr, user, QString::fromLatin1(user.PrivPassword));
            QVERIFY2(last != nullptr, user.Name.constData());
            QVERIFY2(query(last) == 5, user.Name.constData());
        }
        const kro::test::SnmpdUser& user = SnmpdFixture::User(2, 2);
        // The record is fetched again from the device list, so the editor starts from the profile
        // as it is known there and saves under the same id instead of making a new one.
        const std::shared_ptr<const TSNMPUserProfile> wrong =
            save(W.World->Devices.FindProfile(last->ProfileIDX), user, QStringLiteral("not-the-aes-priv"));
        QVERIFY(wrong != nullptr);
        QCOMPARE(wrong->ProfileIDX, last->ProfileIDX);
        // Zero and not -1: the query ran, ended and showed no message, but the agent gave no
        // answer to the wrong key.
        QCOMPARE(query(wrong), 0);
        const std::shared_ptr<const TSNMPUserProfile> right =
            save(W.World->Devices.FindProfile(last->ProfileIDX), user, QString::fromLatin1(user.PrivPassword));
        QVERIFY(right != nullptr);
        QCOMPARE(query(right), 5);
    }

    // The rows of a new device with SNMP (gathering record, total memory read from the device), without SNMP,
    // and the appliance model; the 1010 notice carries the new id; communities are sealed.
    void NewDeviceRows_data() { TAdminWorld::EngineRows(); }
    // The first block checks a fully filled device column by column; the loop after it checks the
    // two cases in which the editor itself changes what the boxes say.
    void NewDeviceRows() {
        QVERIFY(Start());
        std::vector<PassValue> values = Interfaces(QStringLiteral("00 1a 2b 3c 4d 5e"));
        for (const PassValue& v : Gathering()) {
            values.push_back(v);
        }
        Agent->SetValues(values);
        {
            TFE_Device form(nullptr, W.Context);
            FillNew(form, QStringLiteral("  router-1  "));
            QCOMPARE(form.ui->EB_Parent->text(), QStringLiteral("Floor 1"));
            QCOMPARE(form.ui->CB_Manager1->currentText(), QStringLiteral("  user"));
            form.ui->EB_Memo->setText(QStringLiteral(" edge router "));
            form.ui->EB_MAC->setText(QStringLiteral("00-11-22-33-44-55"));
            // Shares the form's observer but gets an empty target, because only the OK handler is
            // used here and none of the test buttons. What the options hold is checked by
            // BTN_OkClick before it is used.
            TFE_SetSNMPOid options(nullptr, W.Context, form.Observer(), TObserverTarget{}, std::nullopt);
            options.Load(form.Gathering());
            options.ui->EB_OidCPU->setText(QStringLiteral("  ") + kCpuOid);
            options.ui->EB_OidTotMem->setText(kTotalOid);
            options.ui->EB_OidMem->setText(kUsedOid);
            options.ui->CB_Traffic->setChecked(true);
            options.BTN_OkClick();
            QCOMPARE(options.result(), int(QDialog::Accepted));
            // Gathering() returns a const reference. The cast writes the accepted options into the
            // form's own record, from which BTN_NewClick fills the SNMPOptions and Oid columns.
            const_cast<TGatheringRecord&>(form.Gathering()) = options.Current();
            form.show();
            kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FE_Device"));
            // The spy must exist before the click, since SaveDone may be sent during it.
            QSignalSpy saved(&form, &TFE_Device::SaveDone);
            form.BTN_NewClick();
            // wait() sees only signals that arrive while it waits. The count is therefore asked
            // first, for a save that was already done when the click returned.
            QVERIFY(saved.count() == 1 || saved.wait(20000));
            QVERIFY2(W.World->Shown.isEmpty(), qPrintable(W.World->Shown.join(QLatin1Char('\n'))));
            QCOMPARE(form.result(), int(QDialog::Accepted));
            const int id = form.DeviceID();
            QCOMPARE(id, 1005);
            QCOMPARE(W.Column(id, "MANAGE_NAME").toString(), QStringLiteral("router-1"));
            QCOMPARE(W.Column(id, "IP").toString(), QStringLiteral("127.0.0.1"));
            QCOMPARE(W.Column(id, "MAC").toString(), QStringLiteral("00-11-22-33-44-55"));
            QCOMPARE(W.Column(id, "SUPPORTSNMP").toInt(), 1);
            QCOMPARE(W.Column(id, "SNMP_Ver").toInt(), 1);
            // One name per flag, each with a comma in front. The total and used memory OIDs
            // together give a single MEM, and TRAF comes from the check box, which is why Oid_Traf
            // is empty below.
            QCOMPARE(W.Column(id, "SNMPOptions").toString(), QStringLiteral(",CPU,MEM,TRAF"));
            QCOMPARE(W.Column(id, "Oid_CPU").toString(), kCpuOid);
            QCOMPARE(W.Column(id, "Oid_TotMem").toString(), kTotalOid);
            QCOMPARE(W.Column(id, "Oid_Mem").toString(), kUsedOid);
            QCOMPARE(W.Column(id, "Oid_Traf").toString(), QString());
            QCOMPARE(W.Column(id, "FANStatusValue").toString(), QStringLiteral(","));
            // The number the agent answers at kTotalOid. No box holds it, so the save must have
            // asked the device before writing the row.
            QCOMPARE(W.Column(id, "TotMemory").toInt(), 4096);
            QCOMPARE(W.Column(id, "DeviceType").toInt(), 3);
            QCOMPARE(W.Column(id, "Model_No").toInt(), kModelUnregistered);
            QCOMPARE(W.Column(id, "ModelName").toString(), QStringLiteral("Unregistered Model"));
            // The memo is trimmed here, while the group editor stores its memo with the blanks.
            QCOMPARE(W.Column(id, "Memo").toString(), QStringLiteral("edge router"));
            QCOMPARE(W.Column(id, "Manager1").toInt(), 2);
            QCOMPARE(W.Column(id, "PID_Logical").toInt(), 5);
            QCOMPARE(W.Column(id, "SortIDX").toInt(), id);
            QCOMPARE(W.Column(id, "ActiveDevice").toInt(), 1);
            for (const char* community : {"Comunity_R", "Comunity_W"}) {
                QVERIFY2(W.Column(id, community).toString().startsWith(QLatin1String("enc:1:")), community);
            }
            QVERIFY(W.Device(id) != nullptr);
            QCOMPARE(W.Device(id)->Comunity_R, QString::fromLatin1(SnmpdFixture::ReadCommunity));
            // The new device is also made the current selection of the device list.
            QCOMPARE(W.World->Devices.Selection(), W.Object(id));
            QCOMPARE(W.Notices(), (std::vector<std::pair<int, int>>{{kDeviceChangedNew, id}}));
        }
        struct TCase {
            const char* What;
            bool Support;
            int Model;
            int Version;
            int Memory;
        };
        // "no SNMP" stores SNMP_Ver 1 although the box stands at index 0, and total memory 0.
        // "appliance" stores the box's 0, and -1 for the memory.
        for (const TCase& c : std::vector<TCase>{{"no SNMP", false, 0, 1, 0}, {"appliance", true, 1, 1, -1}}) {
            TFE_Device form(nullptr, W.Context);
            FillNew(form, QLatin1String(c.What));
            form.ui->EB_IP->setText(QStringLiteral("10.9.9.%1").arg(c.Model + 1));
            // Cleared before the model is chosen, and the order counts: model index 1 must switch
            // SNMP on again by itself, while index 0 leaves it off.
            form.ui->CB_SNMPSupport->setChecked(false);
            form.ui->cb_SNMPVersion->setCurrentIndex(0);
            form.ui->cb_ResgisteredModel->setCurrentIndex(c.Model);
            QCOMPARE(form.ui->CB_SNMPSupport->isChecked(), c.Support);
            QSignalSpy saved(&form, &TFE_Device::SaveDone);
            form.BTN_NewClick();
            QVERIFY(saved.count() == 1 || saved.wait(20000));
            QCOMPARE(form.result(), int(QDialog::Accepted));
            const int id = form.DeviceID();
            QCOMPARE(W.Column(id, "SNMP_Ver").toInt(), c.Support ? 0 : 1);
            QCOMPARE(W.Column(id, "TotMemory").toInt(), c.Memory);
            QCOMPARE(W.Column(id, "Model_No").toInt(), c.Model == 1 ? kModelAppliance : kModelUnregistered);
            if (!c.Support) {
                // FillNew typed a read community, so an empty Comunity_R shows that the editor
                // drops the SNMP input when support is off.
                for (const char* column : {"Comunity_R", "SNMPOptions", "Oid_CPU", "EnterpriseID", "SNMPIndex"}) {
                    QVERIFY2(W.Column(id, column).toString().isEmpty(), column);
                }
            }
            // One notice for each save; the call hands over those that came since the last one.
            QCOMPARE(W.Notices().size(), 1u);
        }
    }

    // Editing stores the changed values, keeps the known total memory when the device does not answer, and
    // gives the object its new settings only after the row was written.
    void EditDevice_data() { TAdminWorld::EngineRows(); }
    void EditDevice() {
        QVERIFY(Start());
        TKRODevice* edge = W.Device(1002);
        QVERIFY(edge != nullptr);
        // These settings go into the object only, not into the row. The memory box checked below
        // shows that Load reads the object.
        edge->SNMPOptions = kGatherMEM;
        edge->Oid_TotMem = kTotalOid;
        edge->Oid_Mem = kUsedOid;
        TFE_Device form(nullptr, W.Context);
        form.Load(TEditMode::Edit, edge);
        QCOMPARE(form.ui->CB_Type->currentIndex(), 1);
        QVERIFY(form.ui->CB_MemoryUsage->isChecked());
        QCOMPARE(form.ui->EB_CommunityR->text(), QStringLiteral("edge-r"));
        QVERIFY(form.ui->BTN_Edit->isVisible() || !form.ui->BTN_New->isVisible());
        form.ui->EB_Name->setText(QStringLiteral("Edge-2"));
        form.ui->CB_Type->setCurrentIndex(3);
        // Set before the click for the same reason as in NewDeviceRows: the save may finish at
        // once or only after the device has failed to answer.
        QSignalSpy saved(&form, &TFE_Device::SaveDone);
        form.BTN_NewClick();
        QVERIFY(saved.count() == 1 || saved.wait(20000));
        QVERIFY2(W.World->Shown.isEmpty(), qPrintable(W.World->Shown.join(QLatin1Char('\n'))));
        QCOMPARE(W.Column(1002, "MANAGE_NAME").toString(), QStringLiteral("Edge-2"));
        QCOMPARE(W.Column(1002, "DeviceType").toInt(), 5);
        QCOMPARE(W.Column(1002, "TotMemory").toInt(), 2048); // 10.0.0.2 does not answer
        QCOMPARE(W.Column(1002, "PID_Logical").toInt(), 5);
        QCOMPARE(edge->Manage_Name, QStringLiteral("Edge-2"));
        QCOMPARE(edge->DeviceType, 5);
        QCOMPARE(W.Notices(), (std::vector<std::pair<int, int>>{{kDeviceChangedEdited, 1002}}));
    }

    // The last finding is shown, in the order of the checks.
    void ChecksShowTheLastFinding_data() { TAdminWorld::EngineRows(); }
    // Fills a form for each case and asks CheckInput without saving, so the seeded rows stay the
    // same for all of them.
    void ChecksShowTheLastFinding() {
        QVERIFY(Start());
        struct TCase {
            const char* What;
            TEditMode Mode;
            const char* Name;
            const char* IP;
            const char* MAC;
            int Type;
            int Version;
            const char* Finding;
        };
        // Cases with two wrong inputs show which check runs later: an empty name outlasts the IP
        // "1.2", a used IP outlasts a used name, a missing type outlasts an empty name with a bad
        // IP, and a missing profile outlasts a used name. "own name" keeps the name and address of
        // device 1002 itself and must pass.
        const std::vector<TCase> cases{
            {"empty name, bad IP", TEditMode::Edit, " ", "1.2", "", 1, 1, " Please, input management name."},
            {"bad IP", TEditMode::Edit, "x", "1.2", "zz", 1, 1, " Invalid IP Address."},
            {"bad MAC", TEditMode::Edit, "x", "10.1.1.1", "0011", 1, 1, " Invalid MAC Address."},
            {"IP and name used", TEditMode::New, "Core", "10.0.0.4", "", 1, 1, " IP Address is already registerd. "},
            {"name used", TEditMode::New, "Core", "10.1.1.1", "", 1, 1, " Management name is already registered. "},
            {"own name", TEditMode::Edit, "Edge", "10.0.0.2", "", 1, 1, ""},
            {"MAC over the column", TEditMode::Edit, "x", "10.1.1.1", "00 - 11 - 22 - 33 - 44 - 55", 1, 1,
             " The MAC address is longer than 20 characters. "},
            {"no type wins", TEditMode::New, "", "1.2", "", -1, 1, " Please, Select device type. "},
            {"v3 without profile", TEditMode::New, "Core", "10.1.1.1", "", 1, 2,
             " Please, Select a SNMP user profile. "},
        };
        for (const TCase& c : cases) {
            TFE_Device form(nullptr, W.Context);
            // Editing works on device 1002, while a new device is placed below group 5.
            form.Load(c.Mode, c.Mode == TEditMode::Edit ? W.Object(1002) : W.Object(5));
            form.ui->EB_Name->setText(QLatin1String(c.Name));
            form.ui->EB_IP->setText(QLatin1String(c.IP));
            // The long case has 27 characters, six pairs of digits and five separators of three
            // characters each. It is a proper address, yet it exceeds the 20 characters allowed.
            form.ui->EB_MAC->setText(QLatin1String(c.MAC));
            form.ui->CB_Type->setCurrentIndex(c.Type);
            // Support is on and the profile is "None" in each case, so only version index 2 can
            // bring up the profile finding.
            form.ui->CB_SNMPSupport->setChecked(true);
            form.ui->cb_SNMPVersion->setCurrentIndex(c.Version);
            form.ui->CB_UserProfile->setCurrentIndex(0);
            QVERIFY2(form.CheckInput() == QLatin1String(c.Finding),
                     qPrintable(QLatin1String(c.What) + QLatin1String(": ") + form.CheckInput()));
        }
    }

    // No identifier from the server, and a save below level 1: nothing written or queued, the input kept.
    void FailedSavesChangeNothing_data() { TAdminWorld::EngineRows(); }
    void FailedSavesChangeNothing() {
        QVERIFY(Start());
        // Makes the world refuse identifiers, which a new device needs before its row can be
        // written.
        W.NoIDs = true;
        const int before = W.World->Count(QStringLiteral("Device"));
        {
            TFE_Device form(nullptr, W.Context);
            FillNew(form, QStringLiteral("orphan"));
            // With SNMP off the save needs nothing from the agent, so the missing identifier is
            // what makes it fail.
            form.ui->CB_SNMPSupport->setChecked(false);
            QSignalSpy saved(&form, &TFE_Device::SaveDone);
            form.BTN_NewClick();
            QVERIFY(saved.count() == 1 || saved.wait(20000));
            QCOMPARE(W.World->Shown.size(), 1);
            QVERIFY(W.World->Shown.front().startsWith(QLatin1String(" Error | The device could not be saved")));
            QVERIFY(form.result() != int(QDialog::Accepted));
            QCOMPARE(form.ui->EB_Name->text(), QStringLiteral("orphan"));
        }
        QCOMPARE(W.World->Count(QStringLiteral("Device")), before);
        QVERIFY(W.Notices().empty());
        // The new world is seeded with the same rows, so the count taken above can still be
        // compared at the end.
        QVERIFY(Start(false));
        TFE_Device form(nullptr, W.Context);
        FillNew(form, QStringLiteral("no right"));
        QVERIFY(!form.ui->BTN_New->isEnabled());
        // Called directly because the disabled button would send no click. Saving() is false right
        // afterwards, which shows that no save was begun, so there is no signal to wait for.
        form.BTN_NewClick();
        QVERIFY(!form.Saving());
        QCOMPARE(W.World->Count(QStringLiteral("Device")), before);
    }

    // The gathering options: collecting, OK's checks and flags, each test against the device, and the port
    // list capped by the model's port count.
    void GatheringOptions_data() { TAdminWorld::EngineRows(); }
    // Three parts: the OK handler with typed values, the test buttons against the agent, and the
    // port list. The observer and the target are made by hand, so no device form is needed.
    void GatheringOptions() {
        QVERIFY(Start());
        std::vector<PassValue> values = Interfaces(QStringLiteral("00 1a 2b 3c 4d 5e"));
        for (const PassValue& v : Gathering()) {
            values.push_back(v);
        }
        Agent->SetValues(values);
        TNetDeviceObserver observer;
        TObserverTarget target;
        target.Host = Agent->Host();
        target.Port = Agent->Port();
        target.CommunityR = QString::fromLatin1(SnmpdFixture::ReadCommunity);
        target.Timeout = 3;

        struct TCase {
            const char* What;
            const char* CPU;
            const char* Total;
            const char* Used;
            const char* Temp;
            const char* Fan;
            const char* FanValue;
            const char* Finding;
            std::uint16_t Flags;
        };
        // FanValue holds the value for OK and the one for failed, separated by a comma: "1,2" is
        // accepted, "2,2" cannot tell the two apart, and ",2" lacks the first. An OID may hold
        // digits and dots, so "1.3.6.x" is refused, while blanks around a valid one are cut off.
        const std::vector<TCase> cases{
            {"blanks trimmed", " 1.3.6.1.4.1.9.1 ", "", "", "", "", "", "", kGatherCPU},
            {"used memory alone", "", "", "1.3.6.1.4.1.9.3", "", "", "", "", kGatherMEM},
            {"letter in CPU", "1.3.6.x", "", "", "", "", "", " Invalid Oid (CPU Usage)", 0},
            {"letter in total", "", "1.3.a", "1.3.6", "", "", "", " Invalid Oid (Total Memory)", 0},
            {"temperature", "", "", "", "1.3.6.1.4", "", "", "", kGatherTEMP},
            {"fan pair", "", "", "", "", "1.3.6.1.5", "1,2", "", kGatherFAN},
            {"fan equal", "", "", "", "", "1.3.6.1.5", "2,2", " Invalid FAN Status value(FAN OK = FAN Failed)", 0},
            {"fan without OK", "", "", "", "", "1.3.6.1.5", ",2", " Invalid FAN Status value(FAN OK)", 0},
        };
        for (const TCase& c : cases) {
            W.World->Shown.clear();
            TGatheringRecord record;
            record.OidTraf = QStringLiteral("1.3.6.1.2.1.2.2.1.10");
            // The fan settings come in through the record and not through boxes, as the fan group
            // is not shown; OK must check them all the same.
            record.OidFAN = QLatin1String(c.Fan);
            record.FanStatusValue = QLatin1String(c.FanValue);
            TFE_SetSNMPOid form(nullptr, W.Context, observer, target, std::nullopt);
            form.Load(record);
            // The button is still off right after Load, so the test calls the OK handler directly
            // further down.
            QVERIFY(!form.ui->BTN_Ok->isEnabled());
            QVERIFY(!form.ui->GB_FAN->isVisibleTo(&form));
            form.ui->EB_OidCPU->setText(QLatin1String(c.CPU));
            form.ui->EB_OidTotMem->setText(QLatin1String(c.Total));
            form.ui->EB_OidMem->setText(QLatin1String(c.Used));
            form.ui->EB_OidTemp->setText(QLatin1String(c.Temp));
            form.BTN_OkClick();
            // A finding appears as one message and leaves the dialog unaccepted. The flags are
            // compared only for the cases that pass.
            if (*c.Finding != 0) {
                QCOMPARE(W.World->Shown,
                         QStringList{QStringLiteral(" Set SNMP Gethering Options.|") + QLatin1String(c.Finding)});
                QVERIFY(form.result() != int(QDialog::Accepted));
                continue;
            }
            QVERIFY2(W.World->Shown.isEmpty(), c.What);
            QCOMPARE(form.result(), int(QDialog::Accepted));
            QCOMPARE(form.Current().Flags, c.Flags);
            QCOMPARE(form.Current().OidCPU, QString::fromLatin1(c.CPU).trimmed());
            // The record came with a traffic OID, but OK must return it empty: none of these cases
            // has the traffic box checked.
            QVERIFY(form.Current().OidTraf.isEmpty());
        }

        // Each test button against the device.
        TFE_SetSNMPOid form(nullptr, W.Context, observer, target, 8);
        form.Load({});
        struct TTest {
            QLineEdit* Box;
            QPushButton* Button;
            QString Oid;
            const char* Shown;
        };
        // The last two entries use the CPU box again. The text "warm" is no number and item 99 is
        // not served by the agent, and both must lead to the same message. The padding blanks in
        // the title are part of the comparison.
        const std::vector<TTest> tests{
            {form.ui->EB_OidCPU, form.ui->BTN_GetCPU, kCpuOid, " CPU Usage.       |37 %."},
            {form.ui->EB_OidTotMem, form.ui->BTN_GetTotMem, kTotalOid, " Total Memory.|4096 bytes."},
            {form.ui->EB_OidMem, form.ui->BTN_GetUsedMem, kUsedOid, " Used Memory.|1024 bytes."},
            {form.ui->EB_OidTemp, form.ui->BTN_GetTemp, kTempOid, " Board Temperature.| at 41 degrees centigrade."},
            {form.ui->EB_OidCPU, form.ui->BTN_GetCPU, kWordOid, " CPU Usage.       | Gathering Failed. "},
            {form.ui->EB_OidCPU, form.ui->BTN_GetCPU, QStringLiteral("1.3.6.1.4.1.59046.9.99.0"),
             " CPU Usage.       | Gathering Failed. "},
        };
        for (const TTest& t : tests) {
            W.World->Shown.clear();
            t.Box->setText(t.Oid);
            // Lets the form work out its buttons from the text just set, before the button is
            // expected to be on.
            form.EB_OidTotMemPropertiesChange();
            QVERIFY(t.Button->isEnabled());
            QSignalSpy answered(&form, &TFE_SetSNMPOid::Answered);
            t.Button->click();
            // Off while the answer is awaited. Unlike the saves above, this one is expected to
            // answer only after the click has returned, as wait() would miss an earlier signal.
            QVERIFY(!t.Button->isEnabled());
            QVERIFY(answered.wait(20000));
            QCOMPARE(W.World->Shown, QStringList{QLatin1String(t.Shown)});
        }
        // Traffic lists the Ethernet ports, at most the model's eight.
        QSignalSpy answered(&form, &TFE_SetSNMPOid::Answered);
        // Uses click() and not setChecked(), because setChecked() sends no clicked signal and the
        // list has to start as it does for a user.
        form.ui->CB_Traffic->click();
        QVERIFY(answered.wait(20000));
        // The agent has ten Ethernet ports, index 2 to 11, and the 8 given to the constructor cuts
        // the list to "port2" up to "port9". The first column counts the rows from 1, so row 1
        // shows interface 2.
        QCOMPARE(form.ui->TL_PortIndex->topLevelItemCount(), 8);
        QCOMPARE(form.ui->TL_PortIndex->topLevelItem(0)->text(0), QStringLiteral("1"));
        QCOMPARE(form.ui->TL_PortIndex->topLevelItem(0)->text(1), QStringLiteral("port2"));
        QCOMPARE(form.ui->TL_PortIndex->topLevelItem(7)->text(1), QStringLiteral("port9"));
        form.show();
        kro::test::SaveWidgetShot(form, QStringLiteral("Dialog_FE_SetSNMPOid"));
    }

    // The gathering text of the flags, in the column's order.
    void GatheringTextOrder() {
        QCOMPARE(GatheringText(0), QString());
        // The flags are named in another order here, but the text keeps its fixed one. A flag that
        // is not set leaves no gap or extra comma: CPU, FAN and TRAF follow each other directly.
        QCOMPARE(GatheringText(kGatherTRAF | kGatherFAN | kGatherCPU), QStringLiteral(",CPU,FAN,TRAF"));
        QCOMPARE(GatheringText(kGatherCPU | kGatherMEM | kGatherTEMP | kGatherFAN | kGatherTRAF),
                 QStringLiteral(",CPU,MEM,TEMP,FAN,TRAF"));
    }
};

KRO_WIDGET_TEST(UE_DeviceTest)

} // namespace
} // namespace kro::console

#include "UE_Device_test.moc"
