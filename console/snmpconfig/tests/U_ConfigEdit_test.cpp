/*
 * Runs the configuration editor against a simulated switch and checks what it asks the user, what
 * it sends and what it keeps. A test adds items to a TConfigEditWorld, queues the answers of the
 * dialogs in Texts, Numbers or Picks, and starts an edit through Written, which gives back the
 * result the edit reports. The Agent records requests as text, such as "set oid=i:1", and Asked
 * and PickerInput record the dialogs. Answers and refusals have to be in place before the edit
 * starts. FConfigChanged is the state behind Write Config, and most tests check it along with the
 * requests.
 */
#include "console/snmpconfig/U_ConfigEdit.h"
#include "console/snmpconfig/tests/ConfigEditWorld.h"
#include "testing/WidgetTest.h"

#include <QTest>

namespace kro::console {
namespace {

const QString kBase = QStringLiteral("1.3.6.1.4.1.59046.7");

// Each test builds its own worlds, so queued answers, recorded requests and FConfigChanged do not
// carry over from one scenario to another.
class U_ConfigEditTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each kind and name of item goes to its own edit, which writes the varbinds of that edit.
    void DispatchWritesTheEditsVarbinds() {
        // One edit per case: the item and its shown value, the user's answer, and the requests and
        // result that must follow.
        struct Case {
            const char* What;
            const char* Parent; // ConfigName of the parent, or ""
            const char* Name;
            const char* Kind;
            // The value shown before the edit. Some edits depend on it: a toggle turns it round,
            // and a MAC limit shown as -1 is written differently from one shown as 100.
            std::optional<QString> Value;
            // An engaged but empty string is a user who confirmed an empty text, which removes the
            // server or the banner; nullopt means no text was given.
            std::optional<QString> Text; // the dialog's answer
            // Here nullopt is a number dialog without an answer, as in the unchanged service port,
            // while -1 is a real answer meaning unlimited.
            std::optional<int> Number;
            // Model code given to the device; 90 belongs to the PX group and 30 does not, which
            // decides how an unlimited MAC count is sent.
            std::uint8_t Model;
            // One string per request, in sending order. Several varbinds of one request stand in
            // the same string, separated by a blank.
            QStringList Sets;
            bool Result;
        };
        // w, d and r are the write, remove and read objects of the item, so an expected string
        // shows at once which of the three an edit must hit.
        const QString w = kBase + QStringLiteral(".2");
        const QString d = kBase + QStringLiteral(".3");
        const QString r = kBase + QStringLiteral(".1");
        // In the unlimited case arg() replaces both %1 marks, so one request carries -1 and 255
        // for the same OID. Toggles write to the read OID: Enable becomes 0 and Disable becomes 1.
        // Manual is the second choice, index 1, so Mode writes 2. The service port 9000 is written
        // although the item's Discript says 1..10, while 7 for the unknown number lies inside
        // those bounds. The emptied banner does send its set, yet the edit gives false, so Write
        // Config stays off too.
        const Case cases[] = {
            {"an emptied IPM server address removes the server",
             "",
             "IP",
             "STR",
             QStringLiteral("10.0.0.9"),
             QString(),
             {},
             30,
             {QStringLiteral("set %1=i:1").arg(d)},
             true},
            {"a host name loses its blanks",
             "",
             "Host Name",
             "STR",
             QStringLiteral("sw"),
             QStringLiteral(" core sw 1"),
             {},
             30,
             {QStringLiteral("set %1=s:coresw1").arg(w)},
             true},
            {"unlimited outside the PX group: -1 and 255 in one request",
             "Max MAC",
             "5001",
             "PortA_INT",
             QStringLiteral("100"),
             {},
             -1,
             30,
             {QStringLiteral("set %1=i:-1 %1=i:255").arg(w)},
             true},
            {"unlimited in the PX group: one varbind",
             "Max MAC",
             "5001",
             "PortA_INT",
             QStringLiteral("100"),
             {},
             -1,
             90,
             {QStringLiteral("set %1=i:255").arg(w)},
             true},
            {"a MAC limit shown as -1 sends one varbind",
             "Max MAC",
             "5001",
             "PortA_INT",
             QStringLiteral("-1"),
             {},
             40,
             30,
             {QStringLiteral("set %1=i:40").arg(w)},
             true},
            {"a service port left unchanged writes nothing",
             "",
             "Service Port",
             "INT",
             QStringLiteral("8085"),
             {},
             std::nullopt,
             30,
             {},
             false},
            {"a threshold below the minimum writes nothing",
             "",
             "Threshold",
             "INT",
             QStringLiteral("5"),
             {},
             0,
             30,
             {},
             false},
            {"a service port",
             "",
             "Service Port",
             "INT",
             QStringLiteral("8085"),
             {},
             9000,
             30,
             {QStringLiteral("set %1=i:9000").arg(w)},
             true},
            {"a toggle writes its read OID",
             "",
             "DDoS",
             "INT_BOOL",
             QStringLiteral("Enable"),
             {},
             {},
             30,
             {QStringLiteral("set %1=i:0").arg(r)},
             true},
            {"a toggle shown disabled is enabled",
             "",
             "Local Dhcp",
             "INT_BOOL",
             QStringLiteral("Disable"),
             {},
             {},
             30,
             {QStringLiteral("set %1=i:1").arg(r)},
             true},
            {"mode writes the index plus one",
             "",
             "Mode",
             "SELECT",
             QStringLiteral("Auto"),
             QStringLiteral("Manual"),
             {},
             30,
             {QStringLiteral("set %1=i:2").arg(w)},
             true},
            {"a banner emptied is removed by its number and the edit gives false",
             "Banner",
             "Begin",
             "MEMO",
             QStringLiteral("hello"),
             QString(),
             {},
             30,
             {QStringLiteral("set %1=s:2").arg(d)},
             false},
            {"a banner",
             "Banner",
             "Motd",
             "MEMO",
             QStringLiteral("hello"),
             QStringLiteral("welcome"),
             {},
             30,
             {QStringLiteral("set %1=s:welcome").arg(w)},
             true},
            {"a text of no known name: the text dialog, confirmed",
             "",
             "Something",
             "STR",
             QStringLiteral("x"),
             QStringLiteral("y z"),
             {},
             30,
             {QStringLiteral("set %1=s:y z").arg(w)},
             true},
            {"a number of no known name within its bounds",
             "",
             "Timer",
             "INT",
             QStringLiteral("5"),
             {},
             7,
             30,
             {QStringLiteral("set %1=i:7").arg(w)},
             true},
            {"a kind that no edit writes does nothing",
             "",
             "Something",
             "INT32",
             QStringLiteral("x"),
             QStringLiteral("y"),
             {},
             30,
             {},
             false},
        };
        for (const Case& c : cases) {
            TConfigEditWorld world;
            world.Device->SetModelCode(c.Model);
            // State 1 lets the edits through; with state 2 the editor sends nothing, as
            // ReadBackAndFailedSets shows.
            world.Device->SetAgentState(1);
            // An empty Parent puts the item at the top level. Where there is a parent it takes
            // part in choosing the edit: 5001 is a plain port item, and only "Max MAC" above it
            // makes it a MAC limit.
            TConfigNode* parent = *c.Parent != '\0' ? world.Add(nullptr, QString::fromLatin1(c.Parent),
                                                                QString::fromLatin1(c.Parent), QString())
                                                    : nullptr;
            TConfigNode* node = world.Add(parent, QString::fromLatin1(c.Name), QString::fromLatin1(c.Name),
                                          QString::fromLatin1(c.Kind), c.Value, kBase);
            // Discript carries the bounds of a number but the labels of a choice, so its form has
            // to follow the kind of the item.
            node->Discript =
                node->DataType == QLatin1String("INT") ? QStringLiteral("1..10") : QStringLiteral("1=Auto,2=Manual");
            node->RemoveType = QStringLiteral("STR");
            // Both queues are filled in each case, whichever dialog the edit opens; the case
            // leaves the one it does not need at nullopt.
            world.Texts.push_back(c.Text);
            world.Numbers.push_back(c.Number);
            const bool result = Written([&](TEditDone d) { world.Editor.EditItem(node, d); });
            QVERIFY2(result == c.Result, c.What);
            // The whole list is compared, so an extra request, a missing one or a changed order
            // fails the case, and the message shows what was really sent.
            QVERIFY2(world.Agent.Sets() == c.Sets, qPrintable(QString::fromLatin1(c.What) + QStringLiteral(": ") +
                                                              world.Agent.Sets().join(QLatin1Char(';'))));
            // A successful edit enables Write Config, nothing else does.
            QVERIFY2(world.Editor.FConfigChanged == c.Result, c.What);
        }
    }

    // After a set the item's value is read back and shown; a failed set leaves value and Write Config as they were.
    void ReadBackAndFailedSets() {
        TConfigEditWorld world;
        TConfigNode* host = world.Add(nullptr, QStringLiteral("Host Name"), QStringLiteral("Host Name"),
                                      QStringLiteral("STR"), QStringLiteral("old"), kBase);
        // The agent answers with a text other than the one typed, so the check below can tell a
        // value read back from one merely copied out of the dialog.
        world.Agent.Values[kBase + QStringLiteral(".1")] = QStringLiteral("read back");
        world.Texts.push_back(QStringLiteral("new"));
        QVERIFY(Written([&](TEditDone d) { world.Editor.EditItem(host, d); }));
        QCOMPARE(host->Value, std::optional<QString>(QStringLiteral("read back")));
        // Exactly one wait is recorded for this edit, with the value 10; adding a time server uses
        // 200 instead.
        QCOMPARE(world.Agent.Requests.filter(QStringLiteral("wait")), QStringList{QStringLiteral("wait 10")});
        QCOMPARE(world.Asked.last(), QStringLiteral("Confirmation|Do you want to Host Name change ?"));
        // The set and its read-back together count as one job.
        QCOMPARE(world.Jobs, 1);

        TConfigEditWorld refused;
        TConfigNode* node = refused.Add(nullptr, QStringLiteral("Host Name"), QStringLiteral("Host Name"),
                                        QStringLiteral("STR"), QStringLiteral("old"), kBase);
        // The write object itself refuses, so the edit fails at the set. The old value has to
        // survive, since the new one never reached the device.
        refused.Agent.Refuse << kBase + QStringLiteral(".2");
        refused.Texts.push_back(QStringLiteral("new"));
        QVERIFY(!Written([&](TEditDone d) { refused.Editor.EditItem(node, d); }));
        QCOMPARE(node->Value, std::optional<QString>(QStringLiteral("old")));
        QVERIFY(!refused.Editor.FConfigChanged);

        // No in the confirmation writes nothing.
        TConfigEditWorld no;
        TConfigNode* n2 = no.Add(nullptr, QStringLiteral("DDoS"), QStringLiteral("DDoS"), QStringLiteral("INT_BOOL"),
                                 QStringLiteral("Disable"), kBase);
        // Answers No to the confirmation. The question asks to enable because the item is shown as
        // Disable.
        no.Yes = false;
        QVERIFY(!Written([&](TEditDone d) { no.Editor.EditItem(n2, d); }));
        QVERIFY(no.Agent.Sets().isEmpty());
        QCOMPARE(no.Asked.last(), QStringLiteral("Confirmation|Would you like to enable the DDoS detect?"));

        // A kind of value type none beeps and writes nothing.
        TConfigEditWorld none;
        TConfigNode* text = none.Add(nullptr, QStringLiteral("Mode"), QStringLiteral("Mode"), QStringLiteral("SELECT"),
                                     QStringLiteral("x"), kBase);
        // SetItemValue is called directly with the value type "?", which stands for none. The
        // editor must stop before the agent is involved, so not even a read may be recorded.
        QVERIFY(!Written(
            [&](TEditDone d) { none.Editor.SetItemValue(text, QStringLiteral("y"), QStringLiteral("?"), d); }));
        QCOMPARE(none.Beeps, 1);
        QVERIFY(none.Agent.Requests.isEmpty());

        // A device that is not normal is not edited.
        TConfigEditWorld down;
        TConfigNode* n3 = down.Add(nullptr, QStringLiteral("Host Name"), QStringLiteral("Host Name"),
                                   QStringLiteral("STR"), QStringLiteral("old"), kBase);
        // A text is queued all the same, so the empty request list comes from the state of the
        // device and not from a dialog without an answer.
        down.Device->SetAgentState(2);
        down.Texts.push_back(QStringLiteral("new"));
        QVERIFY(!Written([&](TEditDone d) { down.Editor.EditItem(n3, d); }));
        QVERIFY(down.Agent.Requests.isEmpty());
    }

    // Port speed offers 3 choices on fe ports and 4 on ge ports; the number read back selects the label shown.
    void PortSpeedChoices() {
        struct Case {
            int Port;
            QString Choices;
        };
        // With fe ports 1 to 24 and ge ports 25 and 26, port 3 gets three choices and port 25 gets
        // four. Port 40 lies in neither group and is offered all five labels of Discript.
        const Case cases[] = {{3, QStringLiteral("10M,100M,Auto")},
                              {25, QStringLiteral("10M,100M,Auto,1G")},
                              {40, QStringLiteral("10M,100M,Auto,1G,10G")}};
        for (const Case& c : cases) {
            TConfigEditWorld world;
            SetPortGroups(*world.Device, 1, 24, 25, 26);
            TConfigNode* speed = world.Add(nullptr, QStringLiteral("Port Speed"), QStringLiteral("Port Speed"), {});
            // The item is named 5000 plus the port number, so 5003 is port 3 and 5025 is port 25;
            // the parent "Port Speed" selects the edit.
            TConfigNode* port = world.Add(speed, QStringLiteral("p"), QString::number(5000 + c.Port),
                                          QStringLiteral("PortA_INT"), QStringLiteral("Auto"), kBase);
            port->Discript = QStringLiteral("0=10M,1=100M,2=Auto,3=1G,4=10G");
            world.Texts.push_back(QStringLiteral("100M"));
            QVERIFY(Written([&](TEditDone d) { world.Editor.EditItem(port, d); }));
            QCOMPARE(world.Asked.front(), QStringLiteral("choose|  Set Port Speed|Port Speed|") + c.Choices);
            // 100M has the number 1 in Discript and is sent as 1, without the plus one that Mode
            // applies.
            QCOMPARE(world.Agent.Sets(), QStringList{QStringLiteral("set %1.2=i:1").arg(kBase)});
            // The item shows the label again and not the number that went over the wire.
            QCOMPARE(port->Value, std::optional<QString>(QStringLiteral("100M")));
        }
    }

    // Up to three time servers; adding to entries 1 and 2 makes 3; removing leaves Write Config, adding enables it.
    void TimeServers() {
        TConfigEditWorld world;
        TConfigNode* ntp = world.Add(nullptr, QStringLiteral("NTP"), QStringLiteral("NTP"), QStringLiteral("LIST"),
                                     QString(), kBase, 11230);
        ntp->OID_Refresh = kBase + QStringLiteral(".4");
        // The agent holds two servers below the read object, and a walk of .1 gives just these.
        world.Agent.Values[kBase + QStringLiteral(".1.1")] = QStringLiteral("10.0.0.1");
        world.Agent.Values[kBase + QStringLiteral(".1.2")] = QStringLiteral("10.0.0.2");

        // Add on the list: set, then the list walked again and rebuilt.
        world.Texts.push_back(QStringLiteral("10.0.0.3"));
        // The button takes no callback, so the outcome is checked by its traces: the requests, the
        // children and the flag.
        world.Editor.BTN_AddClick(ntp);
        QCOMPARE(world.Agent.Sets(), QStringList{QStringLiteral("set %1.2=s:10.0.0.3").arg(kBase)});
        QVERIFY(world.Agent.Requests.contains(QStringLiteral("walk %1.1").arg(kBase)));
        QCOMPARE(ntp->Children.size(), std::size_t(2));
        QVERIFY(world.Editor.FConfigChanged);
        QCOMPARE(world.Asked.front(), QStringLiteral("dialog|Add NTP Server |Address"));

        // Add to an entry named 2 next to 1: a new entry 3 below the same list.
        world.Agent.Requests.clear();
        // Children owns the entries, so this pointer is good only as long as the entry stays in
        // the list; it is taken after the rebuild for that reason.
        TConfigNode* second = ntp->Children[1].get();
        world.Texts.push_back(QStringLiteral("10.0.0.7"));
        QVERIFY(Written(
            [&](TEditDone d) { world.Editor.AddListEntry(second, QStringLiteral("10.0.0.7"), 4, QString(), d); }));
        QCOMPARE(ntp->Children.size(), std::size_t(3));
        // The new entry is numbered after the existing 1 and 2, and joins their list even though
        // the add was started on entry 2.
        QCOMPARE(ntp->Children[2]->Name, QStringLiteral("3"));
        QCOMPARE(ntp->Children[2]->DataType, QStringLiteral("LSTR"));
        QCOMPARE(ntp->Children[2]->Value, std::optional<QString>(QStringLiteral("10.0.0.7")));
        QVERIFY(world.Agent.Requests.contains(QStringLiteral("wait 200")));

        // Remove after a save: the entry goes, Write Config stays off.
        TConfigNode* save =
            world.Add(nullptr, QString::fromLatin1(kWriteConfigItem), QString::fromLatin1(kWriteConfigItem), QString());
        // Saving goes through this item: its write object receives 1, and success switches Write
        // Config off again.
        save->OID_W = QString::fromLatin1(kWriteConfigOid);
        // The save has to come before the removal. The adds above left FConfigChanged set, and
        // without clearing it the last check could not show that removing leaves the flag alone.
        QVERIFY(Written([&](TEditDone d) { world.Editor.BTN_FixConfigClick(d); }));
        QVERIFY(!world.Editor.FConfigChanged);
        QCOMPARE(world.Agent.Sets().last(), QStringLiteral("set %1=i:1").arg(QString::fromLatin1(kWriteConfigOid)));
        TConfigNode* first = ntp->Children[0].get();
        // Removing deletes the node, so first must not be used after this call. What is sent to .3
        // is the address as text, not the number of the entry.
        world.Editor.BTN_RemoveClick(first);
        QCOMPARE(world.Asked.last(), QStringLiteral("Confirmation| Remove NTP Server ? (10.0.0.1)"));
        QCOMPARE(world.Agent.Sets().last(), QStringLiteral("set %1.3=s:10.0.0.1").arg(kBase));
        QCOMPARE(ntp->Children.size(), std::size_t(2));
        QVERIFY(!world.Editor.FConfigChanged);
    }

    // The clock is written as text and its result is that of its read-back.
    void ClockReadBack() {
        TConfigEditWorld world;
        TConfigNode* clock = world.Add(nullptr, QStringLiteral("Clock"), QStringLiteral("Clock"), QStringLiteral("STR"),
                                       QStringLiteral("x"), kBase);
        // The clock is read back from its refresh object .9 and not from .1, so the agent's answer
        // is placed there.
        clock->OID_Refresh = kBase + QStringLiteral(".9");
        world.Agent.Values[kBase + QStringLiteral(".9")] = QStringLiteral("12:00:00 1 2 2026");
        world.Texts.push_back(QStringLiteral("12:00:00 1 2 2026"));
        QVERIFY(Written([&](TEditDone d) { world.Editor.EditItem(clock, d); }));
        // The text goes out as typed in a single string varbind.
        QCOMPARE(world.Agent.Sets(), QStringList{QStringLiteral("set %1.2=s:12:00:00 1 2 2026").arg(kBase)});
        QCOMPARE(clock->Value, std::optional<QString>(QStringLiteral("12:00:00 1 2 2026")));
    }

    // The port-list items: which ports are excluded, which OIDs get the lists.
    void PortLists() {
        // For port lists w takes the ports to add and d the ports to remove.
        const QString w = kBase + QStringLiteral(".2");
        const QString d = kBase + QStringLiteral(".3");
        // An attack-detection folder with its operation and enable ports, and the uplink.
        struct TMds {
            TConfigEditWorld World;
            TConfigNode* Folder;
            TConfigNode* Operation;
            TConfigNode* Enable;
            TConfigNode* Uplink;
            // Use braces when the only argument is an empty QString(): in round brackets, "TMds
            // mds(QString())" would declare a function. The uplink has a base OID of its own, so a
            // request for it could not be mistaken for one of the enable ports.
            explicit TMds(const QString& EnableValue, const QString& UplinkValue = QStringLiteral("ge10")) {
                Folder = World.Add(nullptr, QStringLiteral("DDoS"), QStringLiteral("DDoS"), {});
                Operation = World.Add(Folder, QStringLiteral("Operation"), QStringLiteral("Operation"),
                                      QStringLiteral("STR"), QStringLiteral("Drop"));
                Enable = World.Add(Folder, QStringLiteral("Enable Port"), QStringLiteral("Enable Port"),
                                   QStringLiteral("PR"), EnableValue, kBase);
                Uplink = World.Add(nullptr, QStringLiteral("Uplink Port"), QStringLiteral("Uplink Port"),
                                   QStringLiteral("PR"), UplinkValue, QStringLiteral("1.3.6.1.4.1.59046.8"));
            }
        };

        {
            // Enable ports ge1-2 set to Disable: only the clear with "all".
            TMds mds(QStringLiteral("ge1-2"));
            // A pick holds the selection, the added ports, the removed ports and the operation, in
            // the order a picker returns them. Operation 0 is Disable, so the port fields are left
            // empty.
            mds.World.Picks.push_back({QString(), QString(), QString(), QStringLiteral("0")});
            QVERIFY(!Written([&](TEditDone d) { mds.World.Editor.EditItem(mds.Enable, d); })); // nothing to read back
            QCOMPARE(mds.World.Agent.Sets(), QStringList{QStringLiteral("set %1=s:all").arg(d)});
            // PickerInput joins the title, the excluded ports and the current ports. The last
            // field here is the value of the Operation item, and ge10 comes from the uplink.
            QCOMPARE(mds.World.PickerInput.front(), QStringLiteral("MDS - Enable Port Setting|ge10|ge1-2|Drop"));
        }
        {
            // Detect writes the whole selection to the detect object, not to the item's add OID.
            TMds mds{QString()};
            mds.World.Picks.push_back(
                {QStringLiteral("ge3-4,"), QStringLiteral("ge3-4,"), QString(), QStringLiteral("2")});
            QVERIFY(Written([&](TEditDone d) { mds.World.Editor.EditItem(mds.Enable, d); }));
            // A single set with no clear before it: Detect has an object of its own, and neither
            // .2 nor .3 may be touched.
            QCOMPARE(mds.World.Agent.Sets(),
                     QStringList{QStringLiteral("set %1=s:ge3-4,").arg(QString::fromLatin1(kDetectPortsOid))});
            QVERIFY(mds.World.Editor.FConfigChanged);
        }
        {
            // The new list refused after the clear: the stop box says so and the item is read again.
            TMds mds(QStringLiteral("ge1-2"));
            // Only the add object refuses. The clear on .3 goes through, which leaves the device
            // without enable ports while the item still shows ge1-2.
            mds.World.Agent.Refuse << w;
            // What the device reports after the clear: no ports at all.
            mds.World.Agent.Values[kBase + QStringLiteral(".1")] = QString();
            mds.World.Picks.push_back(
                {QStringLiteral("ge5,"), QStringLiteral("ge5,"), QStringLiteral("ge1-2,"), QStringLiteral("1")});
            QVERIFY(!Written([&](TEditDone d) { mds.World.Editor.EditItem(mds.Enable, d); }));
            // Refused sets are recorded as well, so both requests appear. Their order matters,
            // since the clear with "all" would otherwise wipe the new list.
            QCOMPARE(mds.World.Agent.Sets(),
                     QStringList({QStringLiteral("set %1=s:all").arg(d), QStringLiteral("set %1=s:ge5,").arg(w)}));
            QVERIFY(mds.World.Asked.last().startsWith(QStringLiteral("stop|The enable ports were cleared")));
            // The read-back is needed because the shown ge1-2 is no longer true after the clear,
            // although the edit as a whole failed.
            QVERIFY(mds.World.Agent.Requests.contains(QStringLiteral("get %1.1").arg(kBase)));
            QVERIFY(!mds.World.Editor.FConfigChanged);
        }
        {
            // ARP spoofing on the newer MIB: the removed ports go in one request, one varbind each.
            TMds mds{QString()};
            // The mode item takes the place of the folder's Operation for ARP spoofing, so the
            // picker below starts with Detect and not with Drop.
            mds.World.Add(mds.Folder, QStringLiteral("ArpSpoofingMode"), QStringLiteral("ArpSpoofingMode"),
                          QStringLiteral("STR"), QStringLiteral("Detect"));
            TConfigNode* arp = mds.World.Add(mds.Folder, QStringLiteral("Arp Spoofing"), QStringLiteral("Arp Spoofing"),
                                             QStringLiteral("PR"), QStringLiteral("ge1-4"), kBase);
            // The write OID of this item holds two objects separated by a slash. With operation 2
            // the list goes to the second one, .5.
            arp->OID_W = w + QLatin1Char('/') + kBase + QStringLiteral(".5");
            mds.World.Reader.FNewMib = true;
            mds.World.Picks.push_back(
                {QStringLiteral("ge2"), QString(), QStringLiteral("ge1,ge3-4"), QStringLiteral("2")});
            QVERIFY(Written([&](TEditDone d) { mds.World.Editor.EditItem(arp, d); }));
            // The removed ports ge1,ge3-4 are split at the comma, and the range ge3-4 stays whole.
            // They go out before the selection, which is written although no port was added.
            QCOMPARE(mds.World.Agent.Sets(), QStringList({QStringLiteral("set %1=s:ge1 %1=s:ge3-4").arg(d),
                                                          QStringLiteral("set %1.5=s:ge2").arg(kBase)}));
            QCOMPARE(mds.World.PickerInput.front(), QStringLiteral("MDS - ArpSpoofing Port Setting|ge10|ge1-4|Detect"));
        }
        {
            // Detect and drop ports: the added and removed ports in a request each.
            TMds mds{QString()};
            TConfigNode* drop = mds.World.Add(mds.Folder, QStringLiteral("Drop Port"), QStringLiteral("Drop Port"),
                                              QStringLiteral("PR"), QStringLiteral("ge1"), kBase);
            mds.World.Picks.push_back(
                {QStringLiteral("ge3"), QStringLiteral("ge3,"), QStringLiteral("ge1,"), QString()});
            QVERIFY(Written([&](TEditDone d) { mds.World.Editor.EditItem(drop, d); }));
            // Drop ports have no clear: ge3, goes to the add object first and ge1, to the remove
            // object after it, each with the comma the picker left on it.
            QCOMPARE(mds.World.Agent.Sets(),
                     QStringList({QStringLiteral("set %1=s:ge3,").arg(w), QStringLiteral("set %1=s:ge1,").arg(d)}));
            // The title takes the name of the parent folder, here DDoS, so the same edit serves
            // the other detection folders.
            QCOMPARE(mds.World.PickerInput.front(), QStringLiteral("MDS / DDoS - Drop Ports Setting|ge10|ge1|0"));
        }
        {
            // "Self Loop" without an uplink: the message, no picker, nothing written.
            TMds mds{QString(), QString()};
            TConfigNode* loop = mds.World.Add(nullptr, QStringLiteral("Self Loop"), QStringLiteral("Self Loop"),
                                              QStringLiteral("PR"), QStringLiteral("ge1"), kBase);
            QVERIFY(!Written([&](TEditDone d) { mds.World.Editor.EditItem(loop, d); }));
            // The whole list is compared, so the message must be the only box; the edit ends
            // before the picker opens and before anything is read.
            QCOMPARE(mds.World.Asked, QStringList{QStringLiteral("stop|First, please set the uplink.")});
            QVERIFY(mds.World.PickerInput.isEmpty());
            QVERIFY(mds.World.Agent.Requests.isEmpty());
        }
    }

    // The uplink picker keeps out the ports of the other detection items, which depend on the firmware build.
    void UplinkExclusionsByBuild() {
        struct Case {
            int Build;
            QString Excluded;
        };
        // Up to build 9916 the list is made of Drop Port, ArpDetectPort, Detect Port and Self
        // Loop, here ge1,ge5,ge2,ge6. Build 9917 takes Enable Port, Arp Spoofing and Self Loop
        // instead, here ge3,ge4,ge6. The text keeps the order in which the items are looked up,
        // not their order in the tree.
        const Case cases[] = {{9916, QStringLiteral("ge1,ge5,ge2,ge6")}, {9917, QStringLiteral("ge3,ge4,ge6")}};
        for (const Case& c : cases) {
            TConfigEditWorld world;
            world.Device->StateRecord().FirmwareBuild = c.Build;
            TConfigNode* mds = world.Add(nullptr, QStringLiteral("DDoS"), QStringLiteral("DDoS"), {});
            // The uplink's own port ge9 goes to the picker as the current value and must not turn
            // up among the excluded ports.
            TConfigNode* uplink = world.Add(mds, QStringLiteral("Uplink Port"), QStringLiteral("Uplink Port"),
                                            QStringLiteral("PR"), QStringLiteral("ge9"), kBase);
            world.Add(mds, QStringLiteral("Drop Port"), QStringLiteral("Drop Port"), QStringLiteral("PR"),
                      QStringLiteral("ge1"));
            world.Add(mds, QStringLiteral("Detect Port"), QStringLiteral("Detect Port"), QStringLiteral("PR"),
                      QStringLiteral("ge2"));
            world.Add(mds, QStringLiteral("Enable Port"), QStringLiteral("Enable Port"), QStringLiteral("PR"),
                      QStringLiteral("ge3"));
            TConfigNode* arp = world.Add(nullptr, QStringLiteral("Arp Spoofing"), QStringLiteral("Arp Spoofing"),
                                         QStringLiteral("PR"), QStringLiteral("ge4"));
            // Has the same text as the Detect Port item above and differs from it by
            // ArpDetectPort, so the ports ge2 and ge5 show which of the two was found.
            world.Add(arp, QStringLiteral("Detect Port"), QStringLiteral("ArpDetectPort"), QStringLiteral("PR"),
                      QStringLiteral("ge5"));
            world.Add(nullptr, QStringLiteral("Self Loop"), QStringLiteral("Self Loop"), QStringLiteral("PR"),
                      QStringLiteral("ge6"));
            // An item without a value must add nothing to the list, not even a stray comma.
            world.Add(nullptr, QStringLiteral("IPM Port"), QStringLiteral("IPM Port"), QStringLiteral("PR"),
                      std::nullopt);
            // A selection of nullopt is a cancelled picker. The edit gives false, and only what
            // the picker was opened with is of interest here.
            world.Picks.push_back({std::nullopt, QString(), QString(), QString()});
            QVERIFY(!Written([&](TEditDone d) { world.Editor.EditItem(uplink, d); }));
            QCOMPARE(world.PickerInput.front(), QStringLiteral("MDS - Uplink Port Setting|%1|ge9|1").arg(c.Excluded));
        }
    }
};

KRO_WIDGET_TEST(U_ConfigEditTest)

} // namespace
} // namespace kro::console

#include "U_ConfigEdit_test.moc"
