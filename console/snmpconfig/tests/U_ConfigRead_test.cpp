/*
 * Checks how device values are read over SNMP into a configuration tree: which requests go out and
 * in what order, how a raw answer becomes the value a node shows, and what happens when the device
 * is down or falls silent. One group of tests hands the reader a recording agent that answers from
 * memory, then compares the requests it noted. The other builds the tree from a database catalogue
 * and reads a running snmpd through TNetDeviceObserver. In both, data goes from the OIDs of the
 * tree's nodes through the requests of a pass and back into the nodes' Value. Passes on the
 * observer are asynchronous, so those tests wait for a callback or for recorded calls.
 */
#include "console/snmpconfig/U_ConfigRead.h"
#include "console/snmpconfig/tests/RecordingConfigAgent.h"
#include "console/snmpconfig/tests/ShippedCatalogueValues.h"

#include "common/db/DM_TableCreate.h"
#include "common/db/tests/DbTestSupport.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/services/U_ConsoleServices.h"
#include "testing/SchemaOptions.h"
#include "testing/SnmpdFixture.h"
#include "testing/TestSupport.h"
#include "testing/WidgetTest.h"
#include "testing/console/RecordingPortMonitor.h"
#include "testing/console/RecordingStandIns.h"

#include <QFile>
#include <QMap>
#include <QTest>

namespace kro::console {
namespace {

// A node at the top of Tree, or below Parent.
TConfigNode* Add(TConfigTree& Tree, TConfigNode* Parent, const QString& Name, const QString& ConfigName,
                 const QString& Oid = QString(), const QString& DataType = QStringLiteral("STR"),
                 const QString& Discript = QString(), int Index = 0) {
    // The tree takes ownership through the moved unique_ptr, so the returned plain pointer is
    // usable as long as the tree holds the node. The defaults give an STR node without an OID,
    // which suits a group node such as "Information" below. A node that a pass shall read is also
    // given to RegisterForReading by the test.
    auto node = std::make_unique<TConfigNode>();
    node->Name = Name;
    node->IndexName = ConfigName;
    node->OID_R = Oid;
    node->DataType = DataType;
    node->Discript = Discript;
    node->Index = Index;
    node->ImageIDX = -1;
    return Tree.AddChild(Parent, std::move(node));
}

// Link state 4 is a connected device in these tests and 2 is one that is not. Model codes 30 and
// 90 differ in which system entry a pass keeps. The caller owns the device and passes device.get()
// on, so it has to keep it alive while it is being read.
std::unique_ptr<TKRODevice> Connected(std::uint8_t ModelCode = 30, std::uint8_t LinkState = 4) {
    auto device = std::make_unique<TKRODevice>(0, 0, 0, 5, QStringLiteral("sw"));
    device->SetDeviceType(1);
    device->SetModelCode(ModelCode);
    device->SetIP(QStringLiteral("127.0.0.1"));
    device->SetLinkState(LinkState);
    device->SetAgentState(1);
    return device;
}

// The OID of a generated scalar item.
QString Oid(int I) {
    // Oid(3) gives 1.3.6.1.4.1.59046.9.3.0; the last 0 is the instance number that SNMP uses for
    // scalar objects. RemainingItemsAreGrouped finds these OIDs again by the text 59046, so that
    // part has to stay in them.
    return QStringLiteral("1.3.6.1.4.1.59046.9.%1.0").arg(I);
}

// A read input of Count generated scalar items.
TReadInput Generated(int Count, bool PX) {
    TReadInput input;
    // A default target is enough, because the recording agent answers from memory. The names "Item
    // 1", "Item 2" and so on match none of the fixed order's names, so these items all belong to
    // the rest that is read in groups.
    input.Target = TObserverTarget{};
    input.Readable = true;
    input.PXGroup = PX;
    for (int i = 1; i <= Count; ++i) {
        input.Scalars.emplace_back(QStringLiteral("Item %1").arg(i), Oid(i));
    }
    return input;
}

// The number of OIDs of each get request.
QList<int> GetSizes(const QStringList& Requests) {
    QList<int> sizes;
    for (const QString& r : Requests) {
        // The space after "get" keeps other kinds of request out, such as getnext. A request is
        // one word followed by its OIDs, so "get a b c" splits into 4 parts and counts as 3.
        if (r.startsWith(QStringLiteral("get "))) {
            sizes << static_cast<int>(r.split(QLatin1Char(' ')).size()) - 1;
        }
    }
    return sizes;
}

// Runs the reading logic against TRecordingAgent, without a network, a database or an observer. Qt
// Test runs the private slots as separate tests, and a failed QCOMPARE or QVERIFY leaves its slot
// at once, so in a loop over cases the first failing case hides those after it.
class U_ConfigReadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void RemainingItemsAreGrouped() {
        struct Case {
            const char* What;
            int Count;
            bool PX;
            QList<int> Sizes;
        };
        // The sizes fit five requests of Count / 5 items and one more for the remainder. 23 gives
        // five of 4 and one of 3; 5 gives five of 1 and no remainder; 3 gives groups of 0, which
        // are not sent, and one request of 3. In the PX group an item travels alone, so 23 items
        // make 23 requests. QList<int>(23, 1) needs its round brackets: with braces it would be
        // the two entries 23 and 1.
        const Case cases[] = {
            {"23 outside the PX group", 23, false, {4, 4, 4, 4, 4, 3}},
            {"23 in the PX group", 23, true, QList<int>(23, 1)},
            {"3: all in the last request", 3, false, {3}},
            {"5: five of one", 5, false, {1, 1, 1, 1, 1}},
            {"none", 0, false, {}},
        };
        for (const Case& c : cases) {
            // A new agent for each case, since Requests collects what was asked and is compared as
            // a whole.
            TRecordingAgent agent;
            CollectValues(agent, Generated(c.Count, c.PX));
            QCOMPARE(GetSizes(agent.Requests), c.Sizes);
            // Every OID is read once, in the order of the list.
            QStringList oids;
            for (const QString& r : agent.Requests) {
                oids << r.mid(4).split(QLatin1Char(' '));
            }
            QStringList expected;
            for (int i = 1; i <= c.Count; ++i) {
                expected << Oid(i);
            }
            // The filter leaves out words that came from requests for something other than the
            // generated items. Comparing the full lists then catches a lost OID, one that was read
            // twice and a changed order, which the sizes alone would not show.
            QCOMPARE(oids.filter(QStringLiteral("59046")), expected);
        }
    }

    void FixedOrderFirst() {
        // The names are not in reading order, so a pass that merely followed its input would fail
        // here. "Other" has no place in the fixed order and stands for the remaining items.
        const char* names[] = {"Web Alert",   "Clock",           "TimeZone",    "NetBIOS Filter", "Operation",
                               "Motd",        "Host Name",       "Protocol",    "Enable Port",    "ArpDropPort",
                               "Uplink Port", "ArpSpoofingMode", "DHCP Filter", "Other"};
        for (const bool newMib : {false, true}) {
            TReadInput input;
            input.Target = TObserverTarget{};
            input.Readable = true;
            input.NewMib = newMib;
            for (const char* name : names) {
                // The OID is the name without its spaces, so "Web Alert" is asked for as WebAlert
                // and the expected requests can be read as names.
                input.Scalars.emplace_back(QString::fromLatin1(name),
                                           QString::fromLatin1(name).remove(QLatin1Char(' ')));
            }
            // Found without regard to case: "NetBios Filter" takes the entry, "NetBIOS Filter" finds nothing.
            TRecordingAgent agent;
            const TReadOutcome outcome = CollectValues(agent, input);
            // The first four items share one request and stand in the fixed order, not in that of
            // the input, where "TimeZone" directly follows "Clock". The single items after them
            // have a request each. A fixed name that the input lacks, such as "Detect Port", leads
            // to no request.
            QStringList expected = {"get Clock HostName Protocol TimeZone", "get Operation", "get EnablePort",
                                    "get UplinkPort", "get NetBIOSFilter"};
            // With the newer MIB, ArpSpoofingMode is asked for before ArpDropPort, as the fixed
            // order has it. Without it both keep the order of the input, ArpDropPort first, and
            // share the last request with "Other", because 3 items are too few for five groups.
            if (newMib) {
                expected << "get ArpSpoofingMode"
                         << "get ArpDropPort";
            }
            expected << "get Motd"
                     << "get WebAlert"
                     << "get DHCPFilter";
            // Without the newer MIB its items are read with the rest.
            expected << (newMib ? "get Other" : "get ArpDropPort ArpSpoofingMode Other");
            QCOMPARE(agent.Requests, expected);
            // Progress marks in order, the last two after the gets and after the walks.
            QList<int> progress;
            for (const TReadStep& s : outcome.Steps) {
                // A step with Progress 0 carries no mark and is passed over; the steps that do
                // carry one have to give the eight marks compared below, with either MIB.
                if (s.Progress != 0) {
                    progress << s.Progress;
                }
            }
            QCOMPARE(progress, (QList<int>{15, 25, 35, 50, 60, 70, 80, 90}));
        }
    }

    void MibVersionTexts() {
        struct Case {
            const char* Text;
            std::optional<bool> Expected;
        };
        // A text can be read when it has "v." with two numbers and nothing behind them; words in
        // front do no harm. The limit is 1.47 and the major number counts first: 0.99 is older in
        // spite of its 99, while 1.50 and 2.47 are newer. nullopt means that the text cannot be
        // read and is not the same as false: "1.47" lacks the "v." and "v.1.47.2" has a third
        // number.
        const Case cases[] = {
            {"KQ-2000 v.1.46", false}, {"KQ-2000 v.1.47", true},   {"v.2.47", true},       {"v.1.50", true},
            {"v.0.99", false},         {"v.1.47.2", std::nullopt}, {"1.47", std::nullopt}, {"v.x.47", std::nullopt},
            {"v.", std::nullopt},      {"", std::nullopt},
        };
        for (const Case& c : cases) {
            QCOMPARE(NewMibFromVersionText(QString::fromLatin1(c.Text)), c.Expected);
        }
        // Through the reader: a text that does not read leaves the flag as it was.
        TConfigTree tree;
        // The reader goes on working on this tree in its later calls, so the tree is declared
        // first and, as locals are destroyed in reverse order, outlives it.
        TConfigReader reader(tree);
        auto device = Connected();
        TRecordingAgent agent;
        // Version 1.47 raises the flag first, so that the unreadable text after it has something
        // to leave alone; 1.46 then shows that a readable older version lowers it again. The
        // result of ReadMibVersion says whether the text could be read, not whether the MIB is
        // new: it is true for 1.46 as well.
        agent.Values[QString::fromLatin1(kMibVersionOid)] = QStringLiteral("v.1.47");
        QVERIFY(reader.ReadMibVersion(agent, device.get(), 161));
        QVERIFY(reader.FNewMib);
        agent.Values[QString::fromLatin1(kMibVersionOid)] = QStringLiteral("v.1.47.2");
        QVERIFY(!reader.ReadMibVersion(agent, device.get(), 161));
        QVERIFY(reader.FNewMib);
        agent.Values[QString::fromLatin1(kMibVersionOid)] = QStringLiteral("v.1.46");
        QVERIFY(reader.ReadMibVersion(agent, device.get(), 161));
        QVERIFY(!reader.FNewMib);
    }

    void ValuesShownByKind() {
        TConfigTree tree;
        TConfigReader reader(tree);
        TConfigNode* toggle = Add(tree, nullptr, QStringLiteral("T"), QStringLiteral("T"), QStringLiteral("1.1"),
                                  QStringLiteral("INT_BOOL"), QStringLiteral("1=Enable,2=Disable"));
        TConfigNode* port = Add(tree, nullptr, QStringLiteral("P"), QStringLiteral("P"), QStringLiteral("1.2"),
                                QStringLiteral("PortA_INT"), QStringLiteral("1=Up,2=Down"));
        TConfigNode* text = Add(tree, nullptr, QStringLiteral("S"), QStringLiteral("S"), QStringLiteral("1.3"));
        TConfigNode* flag = Add(tree, nullptr, QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("1.4"),
                                QStringLiteral("STR_BOOL"));
        // These two nodes share the OID 1.5, the second as a child of the first, to show which of
        // them a value goes to.
        TConfigNode* first = Add(tree, nullptr, QStringLiteral("F"), QStringLiteral("F"), QStringLiteral("1.5"));
        TConfigNode* second = Add(tree, first, QStringLiteral("G"), QStringLiteral("G"), QStringLiteral("1.5"));
        TConfigNode* unread = Add(tree, nullptr, QStringLiteral("U"), QStringLiteral("U"), QStringLiteral("1.6"));
        struct Case {
            TConfigNode* Node;
            const char* Raw;
            const char* Shown;
        };
        // A raw value listed in Discript is shown as its label: 2 becomes "Disable", and for the
        // port node 1 becomes "Up". 7 has no entry and is shown as it came. An STR text with the
        // word "error" in it is blanked, while the STR_BOOL node keeps that word. Several cases
        // use the same node in turn, so a later value also has to replace the one before.
        const Case cases[] = {
            {toggle, "2", "Disable"},    {toggle, "7", "7"},    {port, "1", "Up"}, {text, "an error here", ""},
            {text, "plain", "plain"},    {flag, "", "Disable"}, {flag, "x", "x"},  {flag, "error", "error"},
            {first, "shared", "shared"},
        };
        for (const Case& c : cases) {
            // The second pair carries no OID and must not disturb the node under test. This test
            // does not call RegisterForReading, so ApplyValues has to find the node in the tree by
            // its OID_R.
            reader.ApplyValues({{c.Node->OID_R, QString::fromLatin1(c.Raw)}, {QString(), QStringLiteral("none")}});
            QCOMPARE(c.Node->Value, std::optional<QString>(QString::fromLatin1(c.Shown)));
        }
        // A shared OID fills the first node only; a node never read stays null.
        QVERIFY(!second->Value.has_value());
        QVERIFY(!unread->Value.has_value());
        // ClearValues turns a missing value into an empty text. It therefore has to come after the
        // has_value checks: from here on the unread node holds a value and looks like one that was
        // read as empty.
        reader.ClearValues();
        QCOMPARE(unread->Value, std::optional<QString>(QString()));
    }

    void ListsAndTheLastSteps() {
        // Model codes 30 and 90 take the same path and differ in the system entry that is left
        // under "Information". Each gets a tree of its own, because the pass takes the other entry
        // out of the tree.
        for (const std::uint8_t model : {std::uint8_t(30), std::uint8_t(90)}) {
            TConfigTree tree;
            TConfigReader reader(tree);
            TConfigNode* clock =
                Add(tree, nullptr, QStringLiteral("Clock"), QStringLiteral("Clock"), QStringLiteral("1.9.1"));
            TConfigNode* protocol =
                Add(tree, nullptr, QStringLiteral("Protocol"), QStringLiteral("Protocol"), QStringLiteral("1.9.2"));
            TConfigNode* info = Add(tree, nullptr, QStringLiteral("Information"), QStringLiteral("Information"));
            Add(tree, info, QStringLiteral("System Description"), QStringLiteral("System Description"));
            Add(tree, info, QStringLiteral("System Name"), QStringLiteral("System Name"));
            TConfigNode* ntp = Add(tree, nullptr, QStringLiteral("NTP"), QStringLiteral("NTP"), QStringLiteral("1.9.5"),
                                   QStringLiteral("LIST"), {}, 11230);
            TConfigNode* mac = Add(tree, nullptr, QStringLiteral("MAC Flooding"), QStringLiteral("MAC Flooding"),
                                   QStringLiteral("1.9.6"), QStringLiteral("LIST"));
            TConfigNode* renamed = Add(tree, nullptr, QStringLiteral("Servers"), QStringLiteral("Other List"),
                                       QStringLiteral("1.9.7"), QStringLiteral("LIST"));
            // The entries below "Information" are not registered and have no OID. They are there
            // for the step that removes one of them.
            for (TConfigNode* node : {clock, protocol, ntp, mac, renamed}) {
                tree.RegisterForReading(*node, nullptr);
            }

            TRecordingAgent agent;
            agent.Values = {{"1.9.1", "10:00:00 1 1 2026"},
                            {"1.9.2", "nonProtocol"},
                            {"1.9.5.1", "ntp-a"},
                            {"1.9.5.2", "ntp-b"},
                            {"1.9.6.1", "a"},
                            {"1.9.6.2", "b"},
                            {"1.9.6.3", "c"},
                            {"1.9.7.1", "x"}};
            auto device = Connected(model);
            reader.ReadAllValues(agent, device.get(), 161);

            QCOMPARE(ntp->Children.size(), std::size_t(2));
            // Entries are numbered from the index of their list: the first has 11230, the same as
            // the list itself, and the second 11231. Index alone thus cannot tell a list from its
            // first entry. The entries keep the OID of the column, not that of their own row.
            for (int i = 0; i < 2; ++i) {
                const TConfigNode& entry = *ntp->Children[static_cast<std::size_t>(i)];
                QCOMPARE(entry.Name, QString::number(i + 1));
                QCOMPARE(entry.IndexName, QStringLiteral("NTP"));
                QCOMPARE(entry.Index, 11230 + i);
                QCOMPARE(entry.Parent, 11230);
                QCOMPARE(entry.DataType, QStringLiteral("LSTR"));
                QCOMPARE(entry.OID_R, QStringLiteral("1.9.5"));
            }
            QCOMPARE(ntp->Children[1]->Value, std::optional<QString>(QStringLiteral("ntp-b")));
            // Here three rows become one text on the node itself, joined with commas in row order,
            // so no entries may appear below it.
            QCOMPARE(mac->Value, std::optional<QString>(QStringLiteral("a,b,c")));
            QVERIFY(mac->Children.empty());
            QVERIFY(renamed->Children.empty()); // found by its display name, which differs
            QVERIFY(!clock->ReadOnly);
            QCOMPARE(info->Children.size(), std::size_t(1));
            QCOMPARE(info->Children[0]->Name,
                     model == 90 ? QStringLiteral("System Description") : QStringLiteral("System Name"));

            // A time protocol locks the clock; a second pass empties the lists before filling them again.
            agent.Values[QStringLiteral("1.9.2")] = QStringLiteral("NTP");
            reader.ReadAllValues(agent, device.get(), 161);
            QVERIFY(clock->ReadOnly);
            // Still 2 and not 4: if the list were not emptied first, the second pass would add the
            // same rows once more.
            QCOMPARE(ntp->Children.size(), std::size_t(2));
        }
    }

    // While the device is not connected the agent is pointed at nothing: every request fails and the values of
    // the device shown before do not appear.
    void DisconnectedDeviceReadsNothing() {
        TConfigTree tree;
        TConfigReader reader(tree);
        TConfigNode* name = Add(tree, nullptr, QStringLiteral("Name"), QStringLiteral("Name"), QStringLiteral("1.5"));
        tree.RegisterForReading(*name, nullptr);
        TRecordingAgent agent;
        // The value stays in the agent during the whole test. A node that is empty later on
        // therefore shows that the request went unanswered, not that the data was gone.
        agent.Values[QStringLiteral("1.5")] = QStringLiteral("shown before");
        auto shown = Connected();
        reader.ReadAllValues(agent, shown.get(), 161);
        QCOMPARE(name->Value, std::optional<QString>(QStringLiteral("shown before")));
        // The last entry of Targets is what the agent was pointed at most recently. It holds a
        // target after a pass on a connected device and none after a pass on one with link state
        // 2.
        QVERIFY(agent.Targets.back().has_value());

        auto down = Connected(30, 2);
        reader.ReadAllValues(agent, down.get(), 161);
        QVERIFY(!agent.Targets.back().has_value());
        QCOMPARE(name->Value, std::optional<QString>(QString()));
        // A refresh on the device that is down reports failure and leaves the node as the pass
        // before left it, with an empty text.
        QVERIFY(!reader.RefreshOids(agent, down.get(), 161, QStringLiteral("1.5")));
        QCOMPARE(name->Value, std::optional<QString>(QString()));
        // Slashes separate the OIDs. 1.7 has neither a value in the agent nor a node in the tree,
        // and the call still succeeds and fills 1.5. A list without any OID is refused, even for
        // the connected device.
        QVERIFY(reader.RefreshOids(agent, shown.get(), 161, QStringLiteral("1.5/1.7")));
        QCOMPARE(name->Value, std::optional<QString>(QStringLiteral("shown before")));
        QVERIFY(!reader.RefreshOids(agent, shown.get(), 161, QString()));
    }
};

// The tree of the shipped catalogue, seeded by the server's schema tool, read from a real snmpd through the
// observer's agent.
class U_ConfigReadSnmpdTest : public QObject {
    Q_OBJECT

    static std::unique_ptr<TKRODevice> Switch(const test::SnmpdFixture& Fixture, std::uint8_t LinkState = 4,
                                              int Ports = 26) {
        // The port count and the port names have to agree: the ports are named "1" up to Ports,
        // and a per-port item gets one entry for each, 26 by default and 4 in the test with the
        // private catalogue. The record is changed in a local variable, so it has to be set again
        // to take effect.
        auto device = Connected(30, LinkState);
        device->SetIP(Fixture.Host());
        device->SNMPVersion = 2;
        device->Comunity_R = QString::fromLatin1(test::SnmpdFixture::ReadCommunity);
        device->Comunity_W = QString::fromLatin1(test::SnmpdFixture::WriteCommunity);
        TConsoleModelRecord record = device->ModelRecord();
        record.PortCount = Ports;
        device->SetModelRecord(record);
        device->PortIndexNames.clear();
        for (int port = 1; port <= Ports; ++port) {
            device->PortIndexNames << QString::number(port);
        }
        return device;
    }

    // One pass on the observer; false when it did not end.
    static bool Pass(TConfigReader& Reader, TNetDeviceObserver& Observer, const TKRODevice& Device, int Port) {
        // The callback sets a local variable, which is sound because it is tied to context: done
        // is declared first, so context is destroyed before it, also when the wait gives up after
        // 120000 ms. qWaitFor keeps handling events while it waits. The result tells that the pass
        // ended, not that the device answered, so it is true for a device that is down as well.
        bool done = false;
        QObject context;
        if (!Reader.ReadAllValuesAsync(Observer, &Device, Port, false, &context, [&] { done = true; })) {
            return false;
        }
        return QTest::qWaitFor([&] { return done; }, 120000);
    }

    static QString ValueOf(const TConfigTree& Tree, const char* Name) {
        const TConfigNode* node = Tree.FindNode(QString::fromLatin1(Name), col_Name);
        return node == nullptr ? QStringLiteral("<none>") : node->Value.value_or(QStringLiteral("<null>"));
    }

private Q_SLOTS:
    void ShippedCatalogueAgainstSnmpd() {
        test::TempHome home;
        test::SnmpdFixture device;
        QVERIFY2(device.Start(), qPrintable(device.Error()));
        device.SetValues(ShippedCatalogueValues());
        QString sysDescr;
        // The system description can depend on the machine that snmpd runs on, so it is asked for
        // with snmpget instead of being written into the test. The option -Ovq makes the tool
        // print the bare value without OID and type.
        QVERIFY(device.RunTool(QStringLiteral("snmpget"), {"-v2c", "-c", "public", "-Ovq"},
                               {QStringLiteral("1.3.6.1.2.1.1.1.0")}, sysDescr));
        // Trimming comes first, because a line end behind the closing quote would shift the cut
        // below. That cut takes one character off both ends: "abc" with its quotes has 5
        // characters, and mid(1, 3) leaves abc.
        sysDescr = sysDescr.trimmed();
        if (sysDescr.startsWith(QLatin1Char('"'))) {
            sysDescr = sysDescr.mid(1, sysDescr.size() - 2);
        }

        // The whole check is repeated with a new database for each engine, while snmpd keeps
        // running with the same values.
        for (const std::string& engine : test::DatabaseEngines()) {
            test::TestDatabase db(engine);
            QVERIFY2(db.Ok(), qPrintable(db.Error()));
            TSchemaOptions options = kro::test::QuickSchemaOptions();
            TDM_Create schema(db.Db(), options);
            QString err;
            QVERIFY2(schema.CreateBaseTables(&err), qPrintable(err));

            auto shown = Switch(device);
            TConfigTree tree;
            // BuildTree reads the catalogue table, so CreateBaseTables has to have filled it
            // before. It also needs the device with its ports already set, since per-port items
            // get their entries from them.
            tree.BuildTree(db.Db(), QStringLiteral("CONFIG_9916"), shown.get());
            TConfigReader reader(tree);
            TNetDeviceObserver observer;
            QVERIFY(Pass(reader, observer, *shown, device.Port()));

            // The model keeps the system name and drops the description (outside the PX names).
            QCOMPARE(ValueOf(tree, "System Description"), QStringLiteral("<none>"));
            QVERIFY(!ValueOf(tree, "System Name").isEmpty());
            QCOMPARE(ValueOf(tree, "Interface Count"), QStringLiteral("26"));
            QCOMPARE(ValueOf(tree, "STP Protocol"), QStringLiteral("ieee8021d"));
            QCOMPARE(ValueOf(tree, "STP Priority"), QStringLiteral("32768"));
            QCOMPARE(ValueOf(tree, "Aging Time"), QStringLiteral("300"));
            QCOMPARE(ValueOf(tree, "Max VLAN ID"), QStringLiteral("4094"));
            QCOMPARE(ValueOf(tree, "GVRP"), QStringLiteral("Disable"));
            // The entries follow the port numbers, so Children[0] is port 1 and Children[2] is
            // port 3.
            const TConfigNode* admin = tree.FindNode(QStringLiteral("Port Admin Status"), col_Name);
            QVERIFY(admin != nullptr);
            QCOMPARE(admin->Children.size(), std::size_t(26));
            QCOMPARE(admin->Children[0]->Value, std::optional<QString>(QStringLiteral("Up")));
            QCOMPARE(admin->Children[2]->Value, std::optional<QString>(QStringLiteral("Down")));
            const TConfigNode* vlans = tree.FindNode(QStringLiteral("VLAN Names"), col_Name);
            QVERIFY(vlans != nullptr);
            QCOMPARE(vlans->Children.size(), std::size_t(2));
            // A VLAN entry is named after its row number, 10 for the second row, and not after its
            // position in the list.
            QCOMPARE(vlans->Children[1]->Name, QStringLiteral("10"));
            QCOMPARE(vlans->Children[1]->Value, std::optional<QString>(QStringLiteral("office")));

            // Against the same tree with "System Description" kept (a model of the PX names), the text is snmpd's.
            auto px = Switch(device);
            // The model code is changed before the tree is built and read. Database, snmpd and
            // observer are the same as above, so a different outcome comes from the model alone.
            px->SetModelCode(90);
            TConfigTree pxTree;
            pxTree.BuildTree(db.Db(), QStringLiteral("CONFIG_9916"), px.get());
            TConfigReader pxReader(pxTree);
            QVERIFY(Pass(pxReader, observer, *px, device.Port()));
            QCOMPARE(ValueOf(pxTree, "System Description"), sysDescr);
        }
    }

    // A device that is not connected is not read, also not at the address shown before; the monitor is paused
    // for the pass and resumed after it, also when the pass ends in an error.
    void DisconnectedDeviceAndTheMonitor() {
        test::SnmpdFixture before;
        QVERIFY2(before.Start(), qPrintable(before.Error()));
        before.SetValues(ShippedCatalogueValues());
        TConfigTree tree;
        auto node = std::make_unique<TConfigNode>();
        node->Name = QStringLiteral("STP Priority");
        node->IndexName = node->Name;
        node->OID_R = QStringLiteral("1.3.6.1.2.1.17.2.2.0");
        node->DataType = QStringLiteral("INT");
        // AddChild takes the node over and returns the pointer to it in the tree; registering that
        // one puts it among the nodes that a pass reads.
        tree.RegisterForReading(*tree.AddChild(nullptr, std::move(node)), nullptr);
        TConfigReader reader(tree);
        TNetDeviceObserver observer;

        kro::test::ResetServicesWithRecordingMonitor();
        // The recorded calls are cleared after the services are set up, so that the lists compared
        // below start with the pass itself.
        ClearStubCalls();
        auto shown = Switch(before);
        QVERIFY(Pass(reader, observer, *shown, before.Port()));
        // The whole list of timer calls is compared next: 0 pauses the monitor and 1 resumes it,
        // so a missing, doubled or swapped call fails the test.
        QCOMPARE(ValueOf(tree, "STP Priority"), QStringLiteral("32768"));
        QCOMPARE(StubCalls().filter(QStringLiteral("SetTimerEnabled")),
                 QStringList({"PortMonitor.SetTimerEnabled(0)", "PortMonitor.SetTimerEnabled(1)"}));

        // Another device, at the same address, with link state 2: nothing of the device before appears.
        auto down = Switch(before, 2);
        // snmpd would answer at this address, so the empty text can only come from the link state.
        // It is an empty text and not "<null>", because the value of the pass before was cleared.
        QVERIFY(Pass(reader, observer, *down, before.Port()));
        QCOMPARE(ValueOf(tree, "STP Priority"), QString());

        // A pass whose outcome never comes back (its page is gone) still resumes the monitor.
        ClearStubCalls();
        {
            // The context is destroyed right after the start, so the pass has nobody left to
            // report to. The observer, the reader and the device live on until the end of the
            // test.
            auto context = std::make_unique<QObject>();
            QVERIFY(reader.ReadAllValuesAsync(observer, shown.get(), before.Port(), false, context.get(), [] {}));
            context.reset();
        }
        // With no callback to wait for, the recorded calls show how far the pass is: the first is
        // the pause and the second the resume. This wait also makes sure that no late call of this
        // pass falls into the list of the next one.
        QVERIFY(
            QTest::qWaitFor([] { return StubCalls().filter(QStringLiteral("SetTimerEnabled")).size() == 2; }, 60000));
        QCOMPARE(StubCalls().filter(QStringLiteral("SetTimerEnabled")).last(),
                 QStringLiteral("PortMonitor.SetTimerEnabled(1)"));

        // An error inside the pass (a throwing agent) resumes it too.
        class TThrowingAgent final : public IConfigAgent {
        public:
            void PointAt(const std::optional<TObserverTarget>&) override {}
            // The exception leaves the pass at its first get, when the monitor is already paused.
            bool Get(const QStringList&, TConfigValues&) override { throw std::runtime_error("injected"); }
            bool Walk(const QString&, TConfigValues&) override { return false; }
            bool QueryValue(const QString&, QString&) override { return false; }
            bool Set(const std::vector<TConfigVarbind>&) override { return false; }
            void Wait(int) override {}
        } throwing;
        ClearStubCalls();
        bool thrown = false;
        // This variant runs in the calling thread, so the exception arrives here. It is caught so
        // that the calls can be compared afterwards; by then the resume has to be among them,
        // which means that it happens while the exception is on its way out.
        try {
            reader.ReadAllValues(throwing, shown.get(), before.Port());
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        QVERIFY(thrown);
        QCOMPARE(StubCalls().filter(QStringLiteral("SetTimerEnabled")),
                 QStringList({"PortMonitor.SetTimerEnabled(0)", "PortMonitor.SetTimerEnabled(1)"}));
    }

    // A catalogue of private objects that holds every name of the pass's fixed order, in the reverse of that
    // order, beside items for the rest, a per-port item and lists: snmpd gets the objects in the pass's order
    // (the MIB version first, the first group, the single items, the rest in the tree's order, then the walks in
    // the catalogue's order), and each node shows its value by its kind.
    void PrivateCatalogueWholeReadOrder() {
        // When the environment variable is not set, the path starts at /console, the file does not
        // open and the message names the path that was tried.
        QFile file(qEnvironmentVariable("KRO_TEST_SOURCE_DIR") +
                   QStringLiteral("/console/snmpconfig/tests/PrivateCatalogue.tsv"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray catalogue = file.readAll();

        const QString p = QStringLiteral("1.3.6.1.4.1.59046.7");
        // Null pointers steer the checks after the pass. Without a Name the object is served and
        // expected among the requests, but its node is not looked up; the ports of "Port Speed"
        // are checked on their own further down. With a Name but no Shown value, the node must be
        // missing from the tree.
        struct Item {
            const char* Oid; // below p
            const char* Type;
            const char* Value; // served
            const char* Name;  // display name of the node
            const char* Shown; // its value after the pass
        };
        // The objects in the order the pass gets them.
        const Item gets[] = {
            {"2.1.0", "string", "2026-12-15 05:00:00", "Clock", "2026-12-15 05:00:00"},
            {"2.2.0", "string", "edge-7", "Host Name", "edge-7"},
            {"2.3.0", "string", "NonProtocol", "Protocol", "NonProtocol"},
            {"2.4.0", "integer", "9", "TimeZone", "UTC+9"},
            {"3.1.0", "integer", "1", "Operation", "Enable"},
            {"3.2.0", "string", "1-4", "Enable Port", "1-4"},
            {"3.3.0", "string", "26", "Uplink Port", "26"},
            {"3.4.0", "string", "5-8", "Detect Port", "5-8"},
            {"3.5.0", "string", "9", "Drop Port", "9"},
            {"3.6.0", "integer", "2", "NetBIOS Filter", "Disable"}, // taken by "NetBios Filter"
            {"3.7.0", "string", "", "Arp Spoofing", "Disable"},
            {"3.8.0", "string", "strict", "ArpSpoofingMode", "strict"},
            {"3.9.0", "string", "10", "ArpDetectPort", "10"},
            {"3.10.0", "string", "11", "ArpDropPort", "11"},
            {"3.11.0", "integer", "1", "DDoS", "Enable"},
            {"3.12.0", "string", "12", "Self Loop", "12"},
            {"3.13.0", "string", "an error at login", "Motd", ""},
            {"3.14.0", "string", "08:00", "Begin", "08:00"},
            {"3.15.0", "string", "3", "Login Fail", "3"},
            {"3.16.0", "string", "10.1.2.3", "IP", "10.1.2.3"},
            {"3.17.0", "string", "static", "Mode", "static"},
            {"3.18.0", "string", "13", "Service Port", "13"},
            {"3.19.0", "string", "14", "IPM Port", "14"},
            {"3.20.0", "string", "15", "Local Dhcp", "15"},
            {"3.21.0", "string", "16-18", "Ports", "16-18"},
            {"3.22.0", "integer", "2000", "Threshold", "2000"},
            {"3.23.0", "string", "on", "Web Alert", "on"},
            {"3.24.0", "string", "19", "DHCP Filter", "19"},
            // The rest, in the tree's order: level by level, by IndexNo, a per-port item's ports in its place.
            {"1.1.0", "string", "edge switch", "System Description", nullptr}, // removed from the model's tree
            {"1.2.0", "string", "edge-7 name", "System Name", "edge-7 name"},
            {"4.2.0", "integer", "2", "Jumbo Frame", "Disable"},
            {"4.3.0", "string", "Broadcast", "Storm Control", "Broadcast"},
            {"4.4.0", "string", "20", "Mirror Port", "20"},
            {"4.5.0", "string", "rx", "Flow Control", "rx"},
            {"4.9.1", "integer", "3", nullptr, "1G"},
            {"4.9.2", "integer", "2", nullptr, "100M"},
            {"4.9.3", "integer", "1", nullptr, "10M"},
            {"4.9.4", "integer", "7", nullptr, "7"},
            {"4.6.0", "string", "both", "Mirror Direction", "both"},
        };
        // The lists' rows; the walks start at their columns in the catalogue's order.
        const Item rows[] = {
            {"5.1.1", "string", "00:11:22:33:44:55", nullptr, nullptr},
            {"5.1.2", "string", "66:77:88:99:aa:bb", nullptr, nullptr},
            {"5.2.1", "ipaddress", "10.0.0.1", nullptr, nullptr},
            {"5.2.2", "ipaddress", "10.0.0.2", nullptr, nullptr},
            {"5.3.1", "string", "default", nullptr, nullptr},
            {"5.3.10", "string", "office", nullptr, nullptr},
        };
        // 5.4 has no rows, yet its walk has to be started like the others and leaves its list
        // empty.
        const char* walks[] = {"5.3", "5.2", "5.1", "5.4"};

        std::vector<test::PassValue> values;
        // The version has to be read before the rest, as it decides where other items go: 1.47 is
        // just new enough, so ArpSpoofingMode and ArpDropPort take their places in the fixed order
        // instead of being read with the rest.
        values.push_back({QString::fromLatin1(kMibVersionOid), QStringLiteral("string"), QStringLiteral("fw v.1.47")});
        for (const Item& i : gets) {
            values.push_back(
                {p + QLatin1Char('.') + QLatin1String(i.Oid), QLatin1String(i.Type), QLatin1String(i.Value)});
        }
        for (const Item& i : rows) {
            values.push_back(
                {p + QLatin1Char('.') + QLatin1String(i.Oid), QLatin1String(i.Type), QLatin1String(i.Value)});
        }
        QStringList expected = {QStringLiteral("get ") + QLatin1String(kMibVersionOid)};
        // One line per object, although a request can carry several: "Clock", "Host Name",
        // "Protocol" and "TimeZone" travel together but are expected as four lines. This list
        // checks the order, and the grouping is left to the tests with the recording agent.
        for (const Item& i : gets) {
            expected << QStringLiteral("get %1.%2").arg(p, QLatin1String(i.Oid));
        }
        QStringList walkStarts;
        for (const char* w : walks) {
            walkStarts << QStringLiteral("getnext %1.%2").arg(p, QLatin1String(w));
        }
        expected << walkStarts;

        test::SnmpdFixture device;
        QVERIFY2(device.Start(), qPrintable(device.Error()));
        for (const std::string& engine : test::DatabaseEngines()) {
            test::TestDatabase db(engine);
            QVERIFY2(db.Ok(), qPrintable(db.Error()));
            TSchemaOptions options = kro::test::QuickSchemaOptions();
            // The schema is given this text as its catalogue, so the option has to be set before
            // the schema object is made. The lambda refers to the local variable, which outlives
            // the loop.
            options.CatalogueText = [&] { return catalogue; };
            TDM_Create schema(db.Db(), options);
            QString err;
            QVERIFY2(schema.CreateBaseTables(&err), qPrintable(err));
            // The log is compared as a whole later on, so another get sent to the device between
            // here and that comparison would make it fail.
            device.SetValues(values, {test::SnmpdFixture::LogRequests()});

            // Four ports, to match the objects 4.9.1 to 4.9.4; with the default of 26 the pass
            // would ask for ports that the expected list does not have.
            auto shown = Switch(device, 4, 4);
            TConfigTree tree;
            tree.BuildTree(db.Db(), QStringLiteral("CONFIG_9916"), shown.get());
            TConfigReader reader(tree);
            TNetDeviceObserver observer;
            bool done = false;
            QList<int> progress;
            QObject context;
            QVERIFY(reader.ReadAllValuesAsync(
                observer, shown.get(), device.Port(), true, &context, [&] { done = true; },
                [&](int Value) { progress << Value; }));
            QVERIFY(QTest::qWaitFor([&] { return done; }, 120000));

            // The gets, and of the getnext requests of the walks their first ones (at the columns).
            QStringList seen;
            for (const QString& r : device.RequestLog()) {
                // Whole lines are compared with the walk starts: "getnext" at 5.3 is kept, while
                // the follow-up at 5.3.1 is dropped. The space in "get " keeps getnext requests
                // from passing the first condition.
                if (r.startsWith(QLatin1String("get ")) || walkStarts.contains(r)) {
                    seen << r;
                }
            }
            QCOMPARE(seen, expected);
            QCOMPARE(progress, QList<int>({15, 25, 35, 50, 60, 70, 80, 90}));
            QVERIFY(reader.FNewMib);

            // The request for "System Description" is in the expected list and its node is gone
            // here, so the removal has to come after the reading.
            for (const Item& i : gets) {
                if (i.Name == nullptr) {
                    continue;
                }
                const TConfigNode* node = tree.FindNode(QLatin1String(i.Name), col_Name);
                if (i.Shown == nullptr) {
                    QVERIFY2(node == nullptr, i.Name);
                    continue;
                }
                QVERIFY2(node != nullptr, i.Name);
                QCOMPARE(node->Value, std::optional<QString>(QLatin1String(i.Shown)));
            }
            // The ports are checked through their parent, by port number. Port 4 answers 7, which
            // has no label, and shows the number itself.
            const TConfigNode* speed = tree.FindNode(QStringLiteral("Port Speed"), col_Name);
            QVERIFY(speed != nullptr);
            QStringList ports;
            for (const auto& child : speed->Children) {
                ports << child->IndexName + QLatin1Char('=') + child->Value.value_or(QStringLiteral("<null>"));
            }
            QCOMPARE(ports, QStringList({"1=1G", "2=100M", "3=10M", "4=7"}));
            // No time protocol runs: the clock is open to editing.
            QVERIFY(!tree.FindNode(QStringLiteral("Clock"), col_Name)->ReadOnly);

            // Lists: the MAC list joined into its own value, the others as entries.
            const auto entries = [&](const char* Name) {
                // Writes an entry as index:name=value (index name). The three texts go into one
                // arg call, which fills their places in a single step, so a percent sign within a
                // value is not taken for another place.
                QStringList text;
                const TConfigNode* list = tree.FindNode(QLatin1String(Name), col_Name);
                if (list == nullptr) {
                    return QStringList({QStringLiteral("<none>")});
                }
                for (const auto& child : list->Children) {
                    text << QStringLiteral("%1:%2=%3 (%4)")
                                .arg(child->Index)
                                .arg(child->Name, child->Value.value_or(QStringLiteral("<null>")), child->IndexName);
                }
                return text;
            };
            QCOMPARE(ValueOf(tree, "MAC Flooding"), QStringLiteral("00:11:22:33:44:55,66:77:88:99:aa:bb"));
            QCOMPARE(entries("MAC Flooding"), QStringList());
            // A VLAN entry has its row number as name and index name, so the second is 10 and not
            // 2. Its index still counts on by one, from 5001 to 5002.
            QCOMPARE(entries("VLAN Names"), QStringList({"5001:1=default (1)", "5002:10=office (10)"}));
            // NTP entries carry the name of the list as their index name. Their numbering starts
            // at 5002, which the second VLAN entry also has, so an index is not unique across
            // lists.
            QCOMPARE(entries("NTP"), QStringList({"5002:1=10.0.0.1 (NTP)", "5003:2=10.0.0.2 (NTP)"}));
            QCOMPARE(entries("Trunk Groups"), QStringList());
        }
    }

    // A device that stops answering in the middle of a pass leaves the rest empty, and the pass ends.
    void DevicePausedMidPass() {
        test::SnmpdFixture device;
        QVERIFY2(device.Start(), qPrintable(device.Error()));
        std::vector<test::PassValue> values = ShippedCatalogueValues();
        TConfigTree tree;
        TConfigReader reader(tree);
        // Five single items, each its own request outside the PX group's grouping: the first answers, then the
        // agent stops.
        const char* names[] = {"Operation", "Enable Port", "Uplink Port", "Detect Port", "Drop Port"};
        // The counter is raised while the OID is made and used again for the value, so OID and
        // text belong together: 59046.9.1.0 answers "v1", 59046.9.2.0 answers "v2".
        int i = 0;
        for (const char* name : names) {
            auto node = std::make_unique<TConfigNode>();
            node->Name = QString::fromLatin1(name);
            node->IndexName = node->Name;
            node->OID_R = QStringLiteral("1.3.6.1.4.1.59046.9.%1.0").arg(++i);
            node->DataType = QStringLiteral("STR");
            values.push_back({node->OID_R, QStringLiteral("string"), QStringLiteral("v%1").arg(i)});
            tree.RegisterForReading(*tree.AddChild(nullptr, std::move(node)), nullptr);
        }
        // The second item's answer waits long enough for the test to stop the agent.
        device.SetValues(values, {test::SnmpdFixture::Delay(QStringLiteral("1.3.6.1.4.1.59046.9.2.0"), 5),
                                  test::SnmpdFixture::LogRequests()});
        auto shown = Switch(device);
        TNetDeviceObserver observer;
        reader.AgentTimeout = 4;
        bool done = false;
        QObject context;
        QVERIFY(reader.ReadAllValuesAsync(observer, shown.get(), device.Port(), false, &context, [&] { done = true; }));
        // Once the second item is asked (its answer held back), the agent stops.
        QVERIFY(QTest::qWaitFor(
            [&] { return done || device.RequestLog().contains(QStringLiteral("get 1.3.6.1.4.1.59046.9.2.0")); },
            60000));
        device.Pause();
        QVERIFY(QTest::qWaitFor([&] { return done; }, 120000));
        // The agent is resumed before the comparisons, so a failing one does not leave it paused.
        device.Resume();
        QCOMPARE(ValueOf(tree, "Operation"), QStringLiteral("v1"));
        // "Enable Port" belongs to the empty ones: it was asked for, but its answer was still held
        // back when the agent stopped. The expected text is empty and not "<null>", so the pass
        // has to give a value to nodes that got no answer too.
        for (const char* name : {"Enable Port", "Uplink Port", "Detect Port", "Drop Port"}) {
            QCOMPARE(ValueOf(tree, name), QString());
        }
    }
};

// Both classes have Q_OBJECT inside a source file, so Qt needs the .moc include at the end;
// without it their meta-object code is missing and the program does not link.
KRO_WIDGET_TEST(U_ConfigReadTest)
KRO_WIDGET_TEST(U_ConfigReadSnmpdTest)

} // namespace
} // namespace kro::console

#include "U_ConfigRead_test.moc"
