/*
 * Fills a catalogue table with hand-made rows, builds configuration trees from it and compares the
 * result with expected outlines, read lists and backup names. Four of the five tests repeat this
 * on each database engine with a fresh bench, and the bench has to report Ok() before rows go in,
 * because it creates the tables. The helpers turn a tree or read list into plain strings and make
 * the device whose model, name, type and ports steer the build. The last test needs no database:
 * it checks image choice, value types and what the tree hands to a view.
 */
#include "console/snmpconfig/U_ConfigTree.h"

#include "common/U_ExceptionLog.h"
#include "common/db/ColumnOps.h"
#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"
#include "console/core/U_KRO_OBJ.h"
#include "testing/TestSupport.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QFile>
#include <QTest>
#include <QTreeView>

namespace kro::console {
namespace {

// A catalogue row: level, IndexNo, PARENT (null when below 0), display name, ConfigName, Oid_R, DataType.
struct TRow {
    int Level;
    int Index;
    int Parent;
    const char* Name;
    const char* ConfigName;
    // The defaults let short rows leave out their last columns; those are then stored as empty
    // texts, not as null.
    const char* Oid = "";
    const char* DataType = "";
    const char* Discript = "";
};

// A database on one engine with the catalogue table and the saved configurations.
class TCatalogueBench {
public:
    // Creates both tables, or leaves FOk false when the database or a table cannot be made.
    // Nothing is thrown for a std::exception, so a test must check Ok() first and can then name
    // the engine that failed.
    explicit TCatalogueBench(const std::string& Engine) : FDb(Engine) {
        if (!FDb.Ok()) {
            return;
        }
        TColumnOps ops(FDb.Db(), [](const QString&) {});
        try {
            ops.CreateTable(QStringLiteral("CONFIG_9916"));
            ops.CreateTable(QStringLiteral("StartupCFG"));
        } catch (const std::exception&) {
            return;
        }
        FOk = true;
    }
    bool Ok() const { return FOk; }
    TKroDatabase& Db() { return FDb.Db(); }

    // Inserts the rows one by one in the order given and stops at the first failure. Rows before
    // the failing one are not taken back here.
    bool Add(const std::vector<TRow>& Rows) {
        for (const TRow& r : Rows) {
            TKroQuery q(Db());
            // ImageIdx -1 and ReadOnly FALSE are fixed for all rows added here, so a test that
            // needs other values has to write its own SQL through Exec.
            if (!q.Prepare(QStringLiteral("INSERT INTO CONFIG_9916 (NodeLevel, IndexNo, PARENT, DisplayName, "
                                          "ConfigName, ImageIdx, ReadOnly, Oid_R, DataType, Discript) VALUES (:pL, "
                                          ":pI, :pP, :pN, :pC, -1, FALSE, :pO, :pT, :pD)"))) {
                qWarning() << q.LastError();
                return false;
            }
            q.Bind(QStringLiteral("pL"), r.Level);
            q.Bind(QStringLiteral("pI"), r.Index);
            // A variant made from the type alone is a null that still knows it is an integer, so
            // PARENT becomes SQL NULL. A parent of 0 is not below 0 and is stored as the number 0.
            q.Bind(QStringLiteral("pP"), r.Parent < 0 ? QVariant(QMetaType(QMetaType::Int)) : QVariant(r.Parent));
            q.Bind(QStringLiteral("pN"), QString::fromUtf8(r.Name));
            q.Bind(QStringLiteral("pC"), QString::fromUtf8(r.ConfigName));
            q.Bind(QStringLiteral("pO"), QString::fromUtf8(r.Oid));
            q.Bind(QStringLiteral("pT"), QString::fromUtf8(r.DataType));
            q.Bind(QStringLiteral("pD"), QString::fromUtf8(r.Discript));
            if (!q.Exec()) {
                qWarning() << q.LastError();
                return false;
            }
        }
        return true;
    }
    // Runs plain SQL for rows that Add cannot make, such as a text in PARENT or a row of
    // StartupCFG. The error is printed here, since the caller sees only false.
    bool Exec(const QString& Sql) {
        TKroQuery q(Db());
        const bool ok = q.Exec(Sql);
        if (!ok) {
            qWarning() << q.LastError();
        }
        return ok;
    }

private:
    test::TestDatabase FDb;
    // Set as the constructor's last step, so true means that both tables exist.
    bool FOk = false;
};

// The tree's nodes depth first as "name" with two blanks per level.
QStringList Outline(const TConfigTree& Tree) {
    QStringList lines;
    // A named std::function, because the lambda has to call itself. A node at depth 2 gets four
    // blanks, as in "    Leaf", so one string shows both order and nesting.
    const std::function<void(const TConfigNode&, int)> walk = [&](const TConfigNode& Node, int Depth) {
        lines << QString(Depth * 2, QLatin1Char(' ')) + Node.Name;
        for (const auto& child : Node.Children) {
            walk(*child, Depth + 1);
        }
    };
    for (const auto& top : Tree.TopNodes()) {
        walk(*top, 0);
    }
    return lines;
}

// Gives each entry as "name=oid", for example "Count=1.3.6.1.2.1.2.1.0", in the list's own order.
QStringList Names(const TReadList& List) {
    QStringList names;
    for (const TReadEntry& e : List) {
        names << e.Name + QLatin1Char('=') + e.Oid;
    }
    return names;
}

// Makes a device without a database: type 1 stands for an own switch, 3 for another device. The
// key 77 has to stay equal to the DeviceID of the saved configurations in
// BackupListTakesTheNewestTen.
std::unique_ptr<TKRODevice> Device(std::uint8_t ModelCode, const QString& Name, bool OwnSwitch, int Ports = 26) {
    auto device = std::make_unique<TKRODevice>(0, 0, 0, 77, Name);
    device->SetDeviceType(OwnSwitch ? 1 : 3);
    device->SetModelCode(ModelCode);
    TConsoleModelRecord record = device->ModelRecord();
    // The port count is set in the model record and again on the device, so the two agree
    // whichever one is read.
    record.PortCount = Ports;
    device->SetModelRecord(record);
    device->PortCount = Ports;
    // Port n gets the interface index "n". The expected OIDs of the per-port test end in the port
    // number because of this.
    device->PortIndexNames.clear();
    for (int i = 1; i <= Ports; ++i) {
        device->PortIndexNames << QString::number(i);
    }
    return device;
}

// The same name is written out in the bench's constructor and in Add's INSERT; a change here has
// to be made there too.
const QString kTable = QStringLiteral("CONFIG_9916");

// Qt Test runs each private slot as a test of its own, and a failed check returns from its slot at
// once. No slot relies on data left by another. Q_OBJECT in a source file needs the moc include at
// the file's end.
class U_ConfigTreeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The model filters of the PX group, by device name; rows without a placed parent go with their descendants.
    void FiltersAndOrphans() {
        for (const std::string& engine : test::DatabaseEngines()) {
            TCatalogueBench bench(engine);
            QVERIFY2(bench.Ok(), engine.c_str());
            // The rows are out of order on purpose: MDS (300) comes before Top (100), and Plain
            // (105) after DDoS (130). The expected outlines are sorted by IndexNo within each
            // parent. Parent 999 does not exist, so rows 140, 141 and 142 must all vanish.
            QVERIFY(bench.Add({
                {0, 300, 0, "MDS", "MDS"},
                {0, 100, 0, "Top", "Top"},
                {1, 110, 100, "NetBIOS", "NetBIOS Filter"},
                {1, 120, 100, "DHCP", "DHCP Filter"},
                {1, 130, 100, "DDoS", "DDoS"},
                {1, 105, 100, "Plain", "Plain"},
                {2, 106, 105, "Threshold", "Threshold"},
                {2, 107, 105, "Leaf", "Leaf"},
                {3, 108, 106, "Below Threshold", "Below"},
                {1, 140, 999, "Orphan", "Orphan"},
                {2, 141, 140, "Orphan Child", "OrphanChild"},
                {3, 142, 141, "Orphan Grandchild", "OrphanGrandchild"},
            }));
            struct Case {
                const char* What;
                std::unique_ptr<TKRODevice> Shown;
                QStringList Expected;
            };
            // Model code 30 lies outside the group, 90 and 100 inside. The KQ name drops Threshold
            // with its child, NetBIOS, DHCP and DDoS but keeps MDS; the other name drops NetBIOS,
            // DHCP and MDS but keeps Threshold and DDoS.
            Case cases[] = {
                {"no device",
                 nullptr,
                 {"Top", "  Plain", "    Threshold", "      Below Threshold", "    Leaf", "  NetBIOS", "  DHCP",
                  "  DDoS", "MDS"}},
                {"outside the PX group",
                 Device(30, QStringLiteral("KQ-20"), true),
                 {"Top", "  Plain", "    Threshold", "      Below Threshold", "    Leaf", "  NetBIOS", "  DHCP",
                  "  DDoS", "MDS"}},
                {"PX group, KQ-named",
                 Device(90, QStringLiteral("My KQ"), true),
                 {"Top", "  Plain", "    Leaf", "MDS"}},
                {"PX group, other name (case counts)",
                 Device(100, QStringLiteral("my kq"), true),
                 {"Top", "  Plain", "    Threshold", "      Below Threshold", "    Leaf", "  DDoS"}},
            };
            // Taken by reference, since a Case owns its device through a unique_ptr and cannot be
            // copied.
            for (Case& c : cases) {
                TConfigTree tree;
                tree.BuildTree(bench.Db(), kTable, c.Shown.get());
                QCOMPARE(Outline(tree), c.Expected);
            }
        }
    }

    // Per-port items get one child per port on an own switch, none elsewhere; the read lists take the items
    // with an OID, lists apart.
    void PerPortItemsAndReadLists() {
        for (const std::string& engine : test::DatabaseEngines()) {
            TCatalogueBench bench(engine);
            QVERIFY2(bench.Ok(), engine.c_str());
            QVERIFY(bench.Add({
                {0, 2000, 0, "Ports", "PortFolder"},
                {1, 2150, 2000, "Speed", "Port Speed", "1.3.6.1.2.1.2.2.1.7", "PortA_INT", "1=Up,2=Down"},
                {1, 2001, 2000, "Count", "Count", "1.3.6.1.2.1.2.1.0", "INT32"},
                {1, 2002, 2000, "Names", "Names", "1.3.6.1.2.1.31.1.1.1.1", "LIST"},
            }));
            auto own = Device(30, QStringLiteral("sw"), true);
            TConfigTree tree;
            tree.BuildTree(bench.Db(), kTable, own.get());
            const TConfigNode* speed = tree.FindNode(QStringLiteral("Speed"), col_Name);
            QVERIFY(speed != nullptr);
            QCOMPARE(speed->Children.size(), std::size_t(26));
            for (int i = 0; i < 26; ++i) {
                const TConfigNode& port = *speed->Children[static_cast<std::size_t>(i)];
                // Child indexes count from 0 and port numbers from 1: for i = 4 the index is 2104,
                // the name "Port 5" and the OID ends in .5.
                QCOMPARE(port.Index, 2100 + i);
                QCOMPARE(port.Parent, 2150);
                // Named by the port's number on the panel; its interface index is the same number here.
                QCOMPARE(port.Name, QStringLiteral("Port %1").arg(i + 1));
                QCOMPARE(port.PortNo, i + 1);
                QCOMPARE(port.IndexName, QString::number(i + 1));
                QCOMPARE(port.OID_R, QStringLiteral("1.3.6.1.2.1.2.2.1.7.%1").arg(i + 1));
                QCOMPARE(port.OID_W, port.OID_R);
                QCOMPARE(port.ImageIDX, std::optional<int>(10));
                QCOMPARE(port.Discript, QStringLiteral("1=Up,2=Down"));
                QCOMPARE(port.DataType, QStringLiteral("PortA_INT"));
                QVERIFY(!port.ReadOnly);
            }
            // 26 ports plus Count make 27. Speed itself is not read, only its ports are, and Names
            // goes to the other list because its type is LIST.
            QCOMPARE(tree.FScalarOids().size(), std::size_t(27));
            // In the order of the catalogue's rows: Count (2001) before the ports of 2150.
            QCOMPARE(Names(tree.FScalarOids()).first(), QStringLiteral("Count=1.3.6.1.2.1.2.1.0"));
            // A port's read entry carries the interface index "1" as its name, not the "Port 1"
            // that the tree shows.
            QCOMPARE(Names(tree.FScalarOids())[1], QStringLiteral("1=1.3.6.1.2.1.2.2.1.7.1"));
            QCOMPARE(Names(tree.FScalarOids()).last(), QStringLiteral("26=1.3.6.1.2.1.2.2.1.7.26"));
            QCOMPARE(Names(tree.FListOids()), QStringList({"Names=1.3.6.1.2.1.31.1.1.1.1"}));
            // Compares addresses: the entry points at the tree's own node, not at a copy, so it
            // must not be used after that node is gone.
            QCOMPARE(tree.FScalarOids().front().Node, tree.FindNode(QStringLiteral("Count"), col_Name));

            auto generic = Device(30, QStringLiteral("gen"), false);
            // The element type is spelled out because a device pointer and nullptr have no common
            // type to deduce.
            for (const TKRODevice* shown : std::initializer_list<const TKRODevice*>{generic.get(), nullptr}) {
                TConfigTree other;
                other.BuildTree(bench.Db(), kTable, shown);
                QVERIFY(other.FindNode(QStringLiteral("Speed"), col_Name)->Children.empty());
                // Speed has an OID but no port children here, and it must not slip into the list
                // under its bare OID.
                QCOMPARE(Names(other.FScalarOids()), QStringList({"Count=1.3.6.1.2.1.2.1.0"}));
            }
        }
    }

    // The newest ten saved configurations, newest first, below "Config Backup"; none without a device.
    void BackupListTakesTheNewestTen() {
        for (const std::string& engine : test::DatabaseEngines()) {
            TCatalogueBench bench(engine);
            QVERIFY2(bench.Ok(), engine.c_str());
            QVERIFY(bench.Add({{0, 9000, 0, "Config Backup", "Config Backup"}}));
            // Stored out of date order: the table's own order is no date order.
            const int dates[] = {20260105, 20260112, 20260101, 20260110, 20260103, 20260111,
                                 20260102, 20260109, 20260104, 20260108, 20260106, 20260107};
            for (int date : dates) {
                QVERIFY(bench.Exec(
                    QStringLiteral("INSERT INTO StartupCFG (DeviceID, SaveDate) VALUES (77, %1)").arg(date)));
            }
            // Another device's row with the latest date of all: it would head the list if the
            // device were not filtered.
            QVERIFY(bench.Exec(QStringLiteral("INSERT INTO StartupCFG (DeviceID, SaveDate) VALUES (78, 20991231)")));
            auto shown = Device(30, QStringLiteral("sw"), true);
            TConfigTree tree;
            tree.BuildTree(bench.Db(), kTable, shown.get());
            // Runs after BuildTree, which makes the "Config Backup" node that this call fills.
            tree.LoadBackupList(bench.Db(), shown.get());
            QVERIFY(tree.FBackupNode() != nullptr);
            QStringList saved;
            for (const auto& child : tree.FBackupNode()->Children) {
                saved << child->Name;
                QCOMPARE(child->ImageIDX, std::optional<int>(12));
                QCOMPARE(child->DataType, QStringLiteral("TEXT"));
            }
            QCOMPARE(saved, QStringList({"20260112", "20260111", "20260110", "20260109", "20260108", "20260107",
                                         "20260106", "20260105", "20260104", "20260103"}));
            // Loaded again, the list is replaced, not appended to.
            tree.LoadBackupList(bench.Db(), shown.get());
            QCOMPARE(tree.FBackupNode()->Children.size(), std::size_t(10));

            TConfigTree none;
            none.BuildTree(bench.Db(), kTable, nullptr);
            none.LoadBackupList(bench.Db(), nullptr);
            QVERIFY(none.FBackupNode()->Children.empty());
        }
    }

    // A row that cannot be filled is logged and skipped; the level goes on. A query that fails is reported.
    void FailingRowIsLoggedAndSkipped() {
        for (const std::string& engine : test::DatabaseEngines()) {
            // A new home for each engine, so that the log lines counted below come from this pass
            // alone.
            test::TempHome home;
            TCatalogueBench bench(engine);
            QVERIFY2(bench.Ok(), engine.c_str());
            QVERIFY(bench.Add({
                {0, 100, 0, "Top", "Top"},
                {1, 101, -1, "No Parent", "NoParent"},
                {1, 102, 100, "Kept", "Kept"},
            }));
            if (engine == "sqlite") {
                // SQLite keeps a text in a number column: a catalogue edited by hand.
                QVERIFY(bench.Exec(QStringLiteral("INSERT INTO CONFIG_9916 (NodeLevel, IndexNo, PARENT, DisplayName) "
                                                  "VALUES (1, 103, 'x', 'Text Parent')")));
            }
            TConfigTree tree;
            QStringList errors;
            tree.OnError = [&](const QString& Message) { errors << Message; };
            tree.BuildTree(bench.Db(), kTable, nullptr);
            QCOMPARE(Outline(tree), QStringList({"Top", "  Kept"}));
            // Skipped rows go to the log only; OnError is kept for queries that fail.
            QVERIFY(errors.isEmpty());
            // Entries may still be waiting to be written, so they are flushed before the file is
            // read.
            FlushExceptionLog();
            QFile log(ExceptionLogFileName());
            QVERIFY(log.open(QIODevice::ReadOnly));
            const QString logged = QString::fromUtf8(log.readAll());
            // The null parent of row 101 is logged on each engine; the text parent of row 103 adds
            // the second entry on SQLite.
            QCOMPARE(logged.count(QStringLiteral("2. FM_DeviceConfig.Add_Node : [Level : 1] / PARENT is no number")),
                     engine == "sqlite" ? 2 : 1);

            tree.BuildTree(bench.Db(), QStringLiteral("CONFIG"), nullptr); // no such table
            // The list was empty before, so all five messages come from this one build. The nodes
            // of the earlier build must be gone too, not left standing under a failed load.
            QCOMPARE(errors.size(), 5);
            QVERIFY(tree.TopNodes().empty());
        }
    }

    void ImagesValueTypesAndModel() {
        struct ImageCase {
            std::optional<int> ImageIDX;
            bool Children;
            bool ReadOnly;
            std::optional<int> Expected;
        };
        // No index means no image, and an index such as 7 is kept even for a node with children.
        // With -1 the node decides: 4 with children, otherwise 11 when read-only and 10 when
        // writable.
        const ImageCase images[] = {
            {std::nullopt, true, false, std::nullopt},
            {7, true, true, 7},
            {-1, true, true, 4},
            {-1, false, true, 11},
            {-1, false, false, 10},
        };
        for (const ImageCase& c : images) {
            TConfigNode node;
            node.ImageIDX = c.ImageIDX;
            node.ReadOnly = c.ReadOnly;
            if (c.Children) {
                // An empty child is enough, as only its presence counts.
                node.Children.push_back(std::make_unique<TConfigNode>());
            }
            QCOMPARE(ConfigNodeImage(node), c.Expected);
        }
        // The match is exact and depends on case: "INT" gives 2 but "int" gives 5. Kinds without a
        // rule of their own, the empty one included, end at 5, and so does STR_BOOL although
        // INT_BOOL gives 2.
        const std::pair<const char*, int> kinds[] = {
            {"INT", 2},  {"INT_BOOL", 2}, {"PortA_INT", 2}, {"INT32", 2},  {"STR", 4}, {"LSTR", 4},     {"LIST", 4},
            {"MEMO", 4}, {"PR", 4},       {"TEXT", 5},      {"SELECT", 5}, {"int", 5}, {"STR_BOOL", 5}, {"", 5},
        };
        for (const auto& [kind, type] : kinds) {
            QCOMPARE(DataTypeToValueType(QString::fromLatin1(kind)), type);
        }

        TConfigTree tree;
        auto top = std::make_unique<TConfigNode>();
        top->Name = QStringLiteral("Top");
        top->ImageIDX = -1;
        // A null parent makes a top node. The tree takes ownership with the move, so only the
        // returned pointer may be used from here on.
        TConfigNode* node = tree.AddChild(nullptr, std::move(top));
        // Puts the image index into the red channel, so a pixel of the drawn picture tells which
        // index was asked for.
        tree.SetImages([](int Index) {
            QImage image(16, 16, QImage::Format_ARGB32);
            image.fill(QColor(Index, 0, 0));
            return image;
        });
        QCOMPARE(tree.columnCount(), 17);
        QCOMPARE(tree.headerData(0, Qt::Horizontal).toString(), QStringLiteral("   Config Name"));
        QCOMPARE(tree.headerData(5, Qt::Horizontal).toString(), QStringLiteral("   Value"));
        const QModelIndex value = tree.IndexOf(node, col_CurrValues);
        QCOMPARE(tree.data(value, Qt::SizeHintRole).toSize().height(), 22);
        // Never read is null; read empty is an empty text.
        QVERIFY(tree.data(value).isNull());
        // Even a null QString counts as a value that was read, so the cell must turn from null to
        // an empty text.
        tree.SetValue(node, QString());
        QVERIFY(!tree.data(value).isNull());
        QCOMPARE(tree.data(value).toString(), QString());
        const QImage picture = tree.data(tree.IndexOf(node), Qt::DecorationRole).value<QImage>();
        // The node is a writable leaf with image -1, which gives 10. This has to be checked before
        // the child is added below, since a node with children would give 4.
        QCOMPARE(picture.pixelColor(0, 0).red(), 10);

        // As the page shows it: the name and the value column only.
        auto child = std::make_unique<TConfigNode>();
        child->Name = QStringLiteral("System Name");
        child->ImageIDX = -1;
        tree.SetValue(tree.AddChild(node, std::move(child)), QStringLiteral("core-sw1"));
        // Declared after the tree, so the view is destroyed first and never holds a model that is
        // gone.
        QTreeView view;
        view.setModel(&tree);
        for (int column = 0; column < kConfigColumnCount; ++column) {
            view.setColumnHidden(column, column != col_Name && column != col_CurrValues);
        }
        view.expandAll();
        view.resize(400, 120);
        view.show();
        QCOMPARE(view.model()->rowCount(tree.IndexOf(node)), 1);
        kro::test::SaveWidgetShot(view, QStringLiteral("U_ConfigTree"));
    }
};

KRO_WIDGET_TEST(U_ConfigTreeTest)

} // namespace
} // namespace kro::console

#include "U_ConfigTree_test.moc"
