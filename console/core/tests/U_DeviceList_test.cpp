/*
 * Drives a TDeviceList through its public calls and checks its table, state block, tree,
 * selection, profiles and program launches afterwards. Group and Device build objects that have
 * the same parent in the three views, and Children reads a node's child names so that their order
 * can be compared. AddObject takes ownership, so the tests fetch an object by its identifier
 * before changing it further. The tree tests follow such a change into the nodes and on into
 * TDeviceTreeModel. TerminalTest writes KRO.INI and replaces the list's Starter, so a launch ends
 * up in FStarted instead of a process; the last test keeps the real starter.
 */
#include "console/core/U_DeviceTreeModel.h"
#include "console/core/U_KRO_OBJ.h"

#include "testing/ArgRecorder.h"
#include "testing/console/ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSignalSpy>

#include <cstring>

namespace kro::console {
namespace {

// The parent is given three times, once per view, so a group keeps its place when the view mode
// changes. An empty name becomes g plus the identifier, for example g10.
std::unique_ptr<TManageGroup> Group(int ID, int Parent, const QString& Name = {}) {
    return std::make_unique<TManageGroup>(Parent, Parent, Parent, ID,
                                          Name.isEmpty() ? QStringLiteral("g%1").arg(ID) : Name);
}

// A device that is not Own gets type 3 and model code 136, so it stays out of GetModelCount(0) and
// does not set HasOwnSwitchBelow. Like a group from Group, it has one parent for the three views;
// tests that need different parents construct TKRODevice directly.
std::unique_ptr<TKRODevice> Device(int ID, int Parent, bool Own = true, bool Active = true) {
    auto d = std::make_unique<TKRODevice>(Parent, Parent, Parent, ID, QStringLiteral("d%1").arg(ID));
    d->SetDeviceType(Own ? kDeviceTypeOwnSwitch : 3);
    d->SetModelCode(Own ? 0 : 136);
    d->SetActive(Active);
    return d;
}

// Names of a node's children, in order.
QStringList Children(const TTreeNode* Node) {
    QStringList names;
    // Only the direct children are read, and their order is the one the list has sorted them into.
    // The node itself is not named, so TopNode can be passed too.
    for (const TTreeNode* c : Node->Children) {
        names << c->Object->Manage_Name;
    }
    return names;
}

// The table has 1000 entries below the devices plus one per allowed device, so 50 gives 1050.
// AddObject answers with the number of objects after the add, or 0 when it refuses.
TEST(DeviceListTest, IdentifiersOutsideTheTableAndDuplicatesAreRefused) {
    TDeviceList list({}, 50);
    EXPECT_EQ(list.TableSize(), 1050);
    // Devices 1001 to 1049: identifier 1050 would have no table entry.
    EXPECT_EQ(list.AddObject(Group(0, 0, QStringLiteral("Root"))), 1);
    EXPECT_EQ(list.AddObject(Device(1001, 0)), 2);
    EXPECT_EQ(list.AddObject(Device(1001, 0)), 0);
    // Identifier 0 is held by Root, so a second group 0 is a duplicate just like the second device
    // 1001.
    EXPECT_EQ(list.AddObject(Group(0, 0)), 0);
    struct Case {
        bool IsDevice;
        int ID;
        bool Added;
    };
    // Both sides of the limits: devices run from 1001 to 1049, groups end at 999, and 1000 fits
    // neither kind. Device 999 is tried before group 999, while that entry is still free, so its
    // refusal comes from the range and not from a duplicate.
    const std::vector<Case> cases = {
        {true, 1049, true}, {true, 1050, false}, {true, 1051, false},  {true, 1000, false},  {true, 999, false},
        {true, -3, false},  {false, 999, true},  {false, 1000, false}, {false, 1001, false}, {false, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ID);
        const int r = c.IsDevice ? list.AddObject(Device(c.ID, 0)) : list.AddObject(Group(c.ID, 0));
        EXPECT_EQ(r > 0, c.Added);
    }
    // Root and device 1001 from above plus device 1049 and group 999 from the cases make four
    // objects, two of them devices.
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetDeviceCount(), 2);
    // Lookups beyond the table or below zero answer null. Identifier 77 lies inside the table but
    // holds nothing, and gives a null node and an empty name.
    EXPECT_EQ(list.GetObjectByID(1051), nullptr);
    EXPECT_EQ(list.GetObjectByID(1 << 30), nullptr);
    EXPECT_EQ(list.GetObjectByID(-1), nullptr);
    EXPECT_EQ(list.GetNode(77), nullptr);
    EXPECT_TRUE(list.GetNameByID(77).isEmpty());
    EXPECT_EQ(list.GetNameByID(1049), QStringLiteral("d1049"));
    EXPECT_EQ(list.AddObject(nullptr), 0);
}

TEST(DeviceListTest, CountersFollowAddsAndRemoves) {
    TDeviceList list({}, 100);
    list.AddObject(Group(0, 0, QStringLiteral("Root")));
    // The highest identifier is added second, so the maximum cannot simply be the last one added.
    for (const int id : {1003, 1009, 1005, 1007}) {
        list.AddObject(Device(id, 0));
    }
    // Counts as a device, giving five, but not under model code 0, which stays at four.
    list.AddObject(Device(1004, 0, false));
    EXPECT_EQ(list.GetMaxDeviceID(), 1009);
    EXPECT_EQ(list.GetMinDeviceID(), 1003);
    EXPECT_EQ(list.GetModelCount(0), 4);
    EXPECT_EQ(list.GetDeviceCount(), 5);

    // RemoveObject answers with the number of objects left: Root and five devices make six, less
    // one is five. The maximum then has to drop to the next device present, 1007.
    EXPECT_EQ(list.RemoveObject(list.GetObject(1009)), 5);
    EXPECT_EQ(list.GetMaxDeviceID(), 1007);
    EXPECT_EQ(list.GetObject(1009), nullptr);
    EXPECT_EQ(list.GetModelCount(0), 3);
    EXPECT_EQ(list.GetDeviceCount(), 4);
    EXPECT_EQ(list.RemoveObject(list.GetObject(1003)), 4);
    // With 1003 gone the lowest is 1004, the device of the other type, so the limits cover both
    // kinds.
    EXPECT_EQ(list.GetMinDeviceID(), 1004);
    // A local object that was never listed. The list has to leave it alone, as the test owns it,
    // and the count stays at 4.
    TKRODevice stranger(0, 0, 0, 1002, QStringLiteral("x"));
    EXPECT_EQ(list.RemoveObject(&stranger), 4);
    EXPECT_EQ(list.RemoveObject(nullptr), 4);
    // The identifier is free again.
    EXPECT_GT(list.AddObject(Device(1009, 0)), 0);
}

// A device's slot is its identifier less 1001, so 1003 uses slot 2. The device and the block share
// that memory, which is why the test compares addresses and not just values.
TEST(DeviceListTest, DevicesReadTheirSlotOfTheStateBlock) {
    TDeviceList list({}, 10);
    auto d = Device(1003, 0);
    d->SetIP(QStringLiteral("10.0.0.3")); // set before the device is listed: kept in its slot
    list.AddObject(std::move(d));
    auto* dev = static_cast<TKRODevice*>(list.GetObject(1003));
    EXPECT_EQ(&dev->State(), &list.StateBlock()[2]);
    EXPECT_EQ(list.StateBlock()[2].IPAddress[0], 10);
    // The unary plus passes a value to EXPECT_EQ instead of a reference into the record.
    EXPECT_EQ(+list.StateBlock()[2].DeviceID, 1003);

    // Three whole records and 100 bytes of a fourth: SetStateBlock counts the whole ones and
    // answers 3. Only the record at index 2 is filled, the one for device 1003.
    std::vector<std::uint8_t> reply(kDeviceStateSize * 3 + 100, 0);
    TDeviceStateRec rec{};
    rec.DeviceID = 1003;
    rec.AgentState = 4;
    rec.SNMPState = 1;
    rec.CPUUsage = 37;
    std::memcpy(reply.data() + 2 * kDeviceStateSize, &rec, sizeof rec);
    EXPECT_EQ(list.SetStateBlock(reply), 3);
    // Called after the block has been replaced, so that the device takes up the new record before
    // its values are read.
    dev->UpdateFromStateRecord();
    EXPECT_EQ(dev->GetCPUUsage(), 37);
    EXPECT_EQ(dev->LinkState(), 4);
    // A reply larger than the block fills the block and no more.
    std::vector<std::uint8_t> big(kDeviceStateSize * 25, 0xAB);
    EXPECT_EQ(list.SetStateBlock(big), 10);

    // A larger table keeps the device on its slot.
    list.SetMaxDeviceCount(40);
    // The address is compared with StateBlock() fetched anew, so the check holds even if growing
    // the table has moved the block. With 40 devices the table ends at 1039, which is added below,
    // while 1040 is refused.
    EXPECT_EQ(&dev->State(), &list.StateBlock()[2]);
    EXPECT_EQ(list.TableSize(), 1040);
    EXPECT_GT(list.AddObject(Device(1039, 0)), 0);
    EXPECT_EQ(list.AddObject(Device(1040, 0)), 0);
}

// SetSelected fills two lists: SubtreeIDs with the selected object and what hangs below it, and
// InactiveIDs with the inactive devices among them. It also sets HasOwnSwitchBelow on the selected
// group.
TEST(DeviceListTest, SelectionCollectsTheSubtree) {
    TDeviceList list({}, 100);
    list.AddObject(Group(0, 0, QStringLiteral("Root")));
    list.AddObject(Group(10, 0));
    list.AddObject(Group(11, 10));
    list.AddObject(Group(20, 0));
    list.AddObject(Device(1001, 11, true, false));
    list.AddObject(Device(1002, 11, false, true));
    list.AddObject(Device(1003, 20, false, false));
    list.AddObject(Device(1004, 0, true, true));
    list.AddObject(Device(1005, 10, true, true)); // parent unknown in no view: placed under group 10

    // With nothing selected yet, the identifier is 0 and the name is that of Root.
    EXPECT_EQ(list.GetSelectedID(), 0);
    EXPECT_EQ(list.GetSelectedName(), QStringLiteral("Root"));

    list.SetSelected(list.GetObject(10));
    EXPECT_TRUE(list.GetObject(10)->Selected);
    // Depth first: group 11 and its devices 1001 and 1002 come before 1005, which hangs directly
    // below group 10. Of these only 1001 is inactive.
    EXPECT_EQ(list.SubtreeIDs(), (QStringList{"10", "11", "1001", "1002", "1005"}));
    EXPECT_EQ(list.InactiveIDs(), QStringList{"1001"});
    EXPECT_TRUE(list.GetObject(10)->HasOwnSwitchBelow);
    EXPECT_EQ(list.GetSelectedDevice(), nullptr);

    list.SetSelected(list.GetObject(20));
    EXPECT_FALSE(list.GetObject(10)->Selected);
    EXPECT_EQ(list.SubtreeIDs(), (QStringList{"20", "1003"}));
    EXPECT_EQ(list.InactiveIDs(), QStringList{"1003"});
    // Device 1003 is the only one below group 20 and is not an own switch, so the flag stays off.
    EXPECT_FALSE(list.GetObject(20)->HasOwnSwitchBelow);

    list.SetSelected(list.GetObject(0));
    // Root is a special case: SubtreeIDs is left empty instead of naming the whole tree, while
    // InactiveIDs still covers it and finds 1001 and 1003.
    EXPECT_TRUE(list.SubtreeIDs().isEmpty());
    EXPECT_EQ(list.InactiveIDs(), (QStringList{"1001", "1003"}));
    EXPECT_TRUE(list.GetObject(0)->HasOwnSwitchBelow);
    EXPECT_EQ(list.GetSelectedName(), QStringLiteral("Root"));

    list.SetSelected(list.GetObject(1001));
    // A selected device is its own subtree, and GetSelectedDevice answers it; for a group that
    // call gives null.
    EXPECT_EQ(list.SubtreeIDs(), QStringList{"1001"});
    EXPECT_EQ(list.InactiveIDs(), QStringList{"1001"});
    EXPECT_EQ(list.GetSelectedDevice(), list.GetObject(1001));
    EXPECT_EQ(list.GetSelectedID(), 1001);

    // Selecting none keeps the lists.
    list.SetSelected(nullptr);
    EXPECT_EQ(list.SubtreeIDs(), QStringList{"1001"});
    EXPECT_EQ(list.GetSelectedID(), 0);
    EXPECT_FALSE(list.GetObject(1001)->Selected);

    // Removing the selection clears it.
    list.SetSelected(list.GetObject(1002));
    // The selected object is freed by this call, so a selection kept past it would point to freed
    // memory.
    list.RemoveObject(list.GetObject(1002));
    EXPECT_EQ(list.Selection(), nullptr);
}

// The devices here have parents 30, 31 and 32 for the logical, department and net class views, so
// the group they appear under shows which view the tree was built from.
TEST(DeviceListTest, TreeFollowsViewModeAndSortKeys) {
    TDeviceList list({}, 100);
    QSignalSpy resets(&list, &TDeviceList::TreeAboutToReset);
    // A device listed before its group waits at the top until the group comes.
    auto early = std::make_unique<TKRODevice>(30, 31, 32, 1007, QStringLiteral("early"));
    list.AddObject(std::move(early));
    EXPECT_EQ(Children(list.TopNode()), QStringList{"early"});
    list.AddObject(Group(0, 0, QStringLiteral("Root")));
    EXPECT_EQ(list.RootNode(), &list.GetObject(0)->TreeNode);
    for (const int g : {30, 31, 32}) {
        list.AddObject(Group(g, 0));
    }
    // Adding group 30 has pulled the waiting device out of the top level, which leaves Root alone
    // there.
    EXPECT_EQ(Children(list.GetNode(30)), QStringList{"early"});
    EXPECT_EQ(Children(list.TopNode()), QStringList{"Root"});

    auto b = std::make_unique<TKRODevice>(30, 31, 32, 1002, QStringLiteral("b"));
    b->SetSortIDX(5);
    auto a = std::make_unique<TKRODevice>(30, 31, 32, 1003, QStringLiteral("a"));
    a->SetSortIDX(2);
    list.AddObject(std::move(b));
    list.AddObject(std::move(a));
    // Sort index 2 puts a before b with 5, although b has the lower identifier and was added
    // first. The device without an index set comes last.
    EXPECT_EQ(Children(list.GetNode(30)), (QStringList{"a", "b", "early"}));
    EXPECT_EQ(Children(list.RootNode()), (QStringList{"g30", "g31", "g32"}));

    // The adds above may have reset the tree too, so the count starts afresh here. Setting the
    // mode already in use must not reset anything; a real change does so once.
    resets.clear();
    list.SetViewMode(ViewLogical);
    EXPECT_EQ(resets.count(), 0);
    list.SetViewMode(ViewDepartment);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(list.GetObject(1002)->GetParentID(), 31);
    EXPECT_EQ(Children(list.GetNode(31)), (QStringList{"a", "b", "early"}));
    EXPECT_TRUE(list.GetNode(30)->Children.empty());
    list.SetViewMode(ViewNetClass);
    EXPECT_EQ(Children(list.GetNode(32)), (QStringList{"a", "b", "early"}));

    // A parent change in the shown tree moves the node; one in another tree does not.
    list.GetObject(1003)->SetPIDNetClass(30);
    // The net class view is shown, so the new net class parent moves a to group 30 at once. The
    // logical parent set next on b is only stored, and b stays under group 32.
    EXPECT_EQ(Children(list.GetNode(30)), QStringList{"a"});
    list.GetObject(1002)->SetPIDLogical(31);
    EXPECT_EQ(Children(list.GetNode(32)), (QStringList{"b", "early"}));

    // Removing a group moves its children one level up.
    list.RemoveObject(list.GetObject(32));
    // The children of group 32 are sorted in among those of Root and not appended: b with index 5
    // goes ahead of g30, while early goes last.
    EXPECT_EQ(Children(list.RootNode()), (QStringList{"b", "g30", "g31", "early"}));
}

// Groups 40 and 41 name each other as parent. The list has to break the loop by leaving one at the
// top, or a walk over the tree would never end or would miss both.
TEST(DeviceListTest, ParentLoopsAreRefused) {
    TDeviceList list({}, 100);
    list.AddObject(Group(0, 0, QStringLiteral("Root")));
    list.AddObject(Group(40, 41));
    list.AddObject(Group(41, 40)); // group 40, waiting at the top for 41, would now hang below its own child
    EXPECT_EQ(list.GetNode(41)->Parent, list.GetNode(40));
    EXPECT_EQ(list.GetNode(40)->Parent, list.TopNode());
    list.RebuildTree();
    // Every object stays reachable from the top.
    int reachable = 0;
    // A std::function, because a lambda held in auto could not call itself by name. If a loop were
    // left below the top, this walk would not return.
    std::function<void(const TTreeNode*)> walk = [&](const TTreeNode* n) {
        for (const TTreeNode* c : n->Children) {
            ++reachable;
            walk(c);
        }
    };
    walk(list.TopNode());
    EXPECT_EQ(reachable, list.GetCount());
    // After RebuildTree either of the two groups may be the upper one, so the test takes whichever
    // hangs at the top. Its subtree has to hold both.
    const TTreeNode* top = list.GetNode(40)->Parent == list.TopNode() ? list.GetNode(40) : list.GetNode(41);
    list.SetSelected(top->Object);
    EXPECT_EQ(list.SubtreeIDs().size(), 2);
}

// The tester checks the model's structure whenever it signals a change and aborts on the first
// inconsistency, so the plain list calls here are checks as well. Device 1004 comes before its
// group and before Root to cover the move out of the top level.
TEST(DeviceListTest, TreeModelFollowsTheList) {
    TDeviceList list({}, 100);
    TDeviceTreeModel model(list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.AddObject(Device(1004, 10));
    list.AddObject(Group(0, 0, QStringLiteral("Root")));
    list.AddObject(Group(10, 0));
    list.AddObject(Group(20, 0));
    list.AddObject(Device(1001, 10));
    list.AddObject(Device(1002, 20, false));
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex root = model.index(0, 0);
    EXPECT_EQ(model.data(root).toString(), QStringLiteral("Root"));
    ASSERT_EQ(model.rowCount(root), 2);
    const QModelIndex g10 = model.index(0, 0, root);
    EXPECT_EQ(model.data(g10, TDeviceTreeModel::IdRole).toInt(), 10);
    EXPECT_EQ(model.rowCount(g10), 2);
    EXPECT_EQ(model.data(model.index(0, 0, g10), TDeviceTreeModel::IdRole).toInt(), 1001);
    EXPECT_EQ(model.parent(g10), root);
    // Device 1004 was added first but stands in row 1, behind 1001.
    EXPECT_EQ(model.IndexOf(list.GetObject(1004)), model.index(1, 0, g10));
    EXPECT_EQ(model.ObjectAt(g10), list.GetObject(10));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    auto* d = static_cast<TKRODevice*>(list.GetObject(1002));
    d->SetAgentState(2);
    // One state change gives exactly one dataChanged, for the index of that device.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.IndexOf(d));
    EXPECT_EQ(model.data(model.IndexOf(d), TDeviceTreeModel::AgentStateRole).toInt(), 2);
    // Row 1 below Root is group 20, which reports the agent state of its device 1002 as an alarm
    // below it.
    EXPECT_TRUE(model.data(model.index(1, 0, root), TDeviceTreeModel::AlarmBelowRole).toBool());

    // Device 1001 leaves group 10 for group 20 while the logical view is shown, so only 1004
    // remains in group 10.
    list.GetObject(1001)->SetPIDLogical(20);
    EXPECT_EQ(model.rowCount(g10), 1);
    list.SetViewMode(ViewDepartment);
    // Group 10 still has a child in the tree, so its removal also moves a row up a level; the
    // removal of 1002 and Clear follow with the tester watching.
    list.RemoveObject(list.GetObject(10));
    list.RemoveObject(list.GetObject(1002));
    list.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

// The model is built on a reference to the list. When the list goes first, the model has to let go
// of it and appear empty instead of reading freed nodes.
TEST(DeviceListTest, TreeModelOutlivesItsList) {
    auto list = std::make_unique<TDeviceList>(TDeviceList::TTickEvent{}, 100);
    TDeviceTreeModel model(*list);
    list->AddObject(Group(0, 0, QStringLiteral("Root")));
    list->AddObject(Device(1001, 0));
    EXPECT_EQ(model.rowCount(), 1);
    list.reset();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.index(0, 0).isValid());
}

TEST(DeviceListTest, FindProfilesAndObjects) {
    TDeviceList list({}, 100);
    list.AddObject(Group(0, 0, QStringLiteral("Root")));
    auto d = Device(1001, 0);
    d->MAC = QStringLiteral("001A2B-3C4D5E");
    d->SetIP(QStringLiteral("10.3.2.1"));
    list.AddObject(std::move(d));
    list.AddObject(Group(5, 0, QStringLiteral("Server room")));
    // The search takes part of a text and ignores case: server finds the name Server room, 3C4D a
    // piece of the MAC, 10.3.2 the start of the address. An empty text finds nothing, although it
    // is part of any text.
    EXPECT_EQ(list.FindObject(QStringLiteral("server")), list.GetObject(5));
    EXPECT_EQ(list.FindObject(QStringLiteral("3C4D")), list.GetObject(1001));
    EXPECT_EQ(list.FindObject(QStringLiteral("10.3.2")), list.GetObject(1001));
    EXPECT_EQ(list.FindObject(QStringLiteral("nothing")), nullptr);
    EXPECT_EQ(list.FindObject(QString()), nullptr);

    TSNMPUserProfile rec{};
    rec.ProfileIDX = 7;
    std::strcpy(rec.UserName, "monitor");
    auto added = list.AddProfile(rec);
    // The same record is reused for the second profile. AddProfile has made its own copy, so
    // profile 7 is still found after this change.
    rec.ProfileIDX = 8;
    std::strcpy(rec.UserName, "admin");
    list.AddProfile(rec);
    EXPECT_EQ(list.FindProfile(7), added);
    EXPECT_EQ(list.FindProfileByName(QStringLiteral("admin"))->ProfileIDX, 8);
    EXPECT_EQ(list.FindProfile(9), nullptr);
    list.GetObject(1001)->SNMPProfile = added;
    // Deleting a profile also clears it from the objects that use it, so device 1001 ends up
    // without one.
    list.DeleteProfile(7);
    EXPECT_EQ(list.GetObject(1001)->SNMPProfile, nullptr);
    EXPECT_EQ(list.FindProfile(7), nullptr);
    EXPECT_NE(list.FindProfile(8), nullptr);
}

// Groups 10 and 20 are never added; the devices are matched by their parent identifier alone.
TEST(DeviceListTest, AlarmMasksRefreshByGroup) {
    TDeviceList list({}, 100);
    list.AddObject(Group(0, 0, QStringLiteral("Root")));
    list.AddObject(Device(1001, 10));
    list.AddObject(Device(1002, 20));
    for (const int id : {1001, 1002}) {
        // Written straight into the state record, so AlarmMask stays 0 until a refresh copies it
        // over.
        static_cast<TKRODevice*>(list.GetObject(id))->StateRecord().DetectMask = 3;
    }
    // No device has parent 5, the blank before 20 is accepted, and x is passed over. Only device
    // 1002, whose parent is 20, is refreshed.
    list.RefreshAlarmMasksOf(QStringLiteral("5, 20,x"));
    EXPECT_EQ(static_cast<TKRODevice*>(list.GetObject(1001))->AlarmMask, 0u);
    EXPECT_EQ(static_cast<TKRODevice*>(list.GetObject(1002))->AlarmMask, 3u);
    list.RefreshAlarmMasks();
    EXPECT_EQ(static_cast<TKRODevice*>(list.GetObject(1001))->AlarmMask, 3u);
}

TEST(DeviceListTest, EventTimerTicksOnlyWhileEnabled) {
    int ticks = 0;
    TDeviceList list([&] { ++ticks; }, 100);
    EXPECT_FALSE(list.EventTimer().Enabled());
    EXPECT_EQ(list.EventTimer().Interval(), 300);
    list.EventTimer().SetInterval(10);
    list.EventTimer().SetEnabled(true);
    // The limit only ends a hopeless wait; the loop stops at the third tick, normally long before
    // 30 seconds.
    QDeadlineTimer deadline(30000);
    while (ticks < 3 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_GE(ticks, 3);
    list.EventTimer().SetEnabled(false);
    const int stopped = ticks;
    // 200 ms is room for about twenty ticks at an interval of 10 ms, so a timer still running
    // would show up in the count.
    QDeadlineTimer idle(200);
    while (!idle.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(ticks, stopped);
}

// ---- Terminal and ping

class TerminalTest : public ::testing::Test {
protected:
    // The Starter put in here records the launch and reports success, so no process runs. It
    // captures the fixture, which outlives the list it is set on.
    void SetUp() override {
        FList.AddObject(Group(0, 0, QStringLiteral("Root")));
        FList.AddObject(Device(1001, 0));
        Dev()->SetIP(QStringLiteral("192.0.2.10"));
        FList.Starter = [this](const QString& Program, const QStringList& Arguments) {
            FStarted.push_back({Program, Arguments});
            return true;
        };
    }
    // Looked up on each call; the list owns the device.
    TKRODevice* Dev() { return static_cast<TKRODevice*>(FList.GetObject(1001)); }
    // Replaces the whole file. The list reads it again for each command, so a change takes effect
    // at the next call.
    void Ini(const QString& Text) { FEnv.Home().WriteFile(QStringLiteral("KRO.INI"), Text.toUtf8()); }
    // Puts a recording program into the test home and returns its full path. The file has to
    // exist, since a missing program is refused before anything starts. The folder is made first
    // because the program is installed into it.
    QString Program(const QString& Name) {
        const QString path = FEnv.Home().FilePath(QStringLiteral("bin/") + Name);
        QDir().mkpath(FEnv.Home().FilePath(QStringLiteral("bin")));
        kro::test::InstallArgRecorder(path);
        return path;
    }

    // Declared before FList, so the test home is there before the list is built and goes away
    // after it.
    test::TestOptions FEnv;
    TDeviceList FList{{}, 100};
    std::vector<std::pair<QString, QStringList>> FStarted;
};

TEST_F(TerminalTest, ArgumentVectors) {
    const QString term = Program(QStringLiteral("term"));
    const QString putty = Program(QStringLiteral("putty"));
    struct Case {
        QString Ini;
        bool Ssh;
        QString Program;
        QStringList Arguments;
    };
    // Without OtherTelnet the terminal runs telnet or ssh with the address. A named program gets
    // Params with [host], in either case, replaced by the address, and -telnet turned into -ssh
    // for an SSH device. The names telnet and DEFAULT are not started as programs: telnet runs
    // inside the terminal with port 23 added, even for an SSH device, and DEFAULT gives the plain
    // default command.
    const std::vector<Case> cases = {
        {QStringLiteral("[Telnet]\nTerminal=%1\n").arg(term), false, term, {"-e", "telnet", "192.0.2.10"}},
        {QStringLiteral("[Telnet]\nTerminal=%1\n").arg(term), true, term, {"-e", "ssh", "192.0.2.10"}},
        {QStringLiteral("[Telnet]\nTerminal=%1\nOtherTelnet=1\nAppName=%2\nParams=-telnet [host] -P 2323\n")
             .arg(term, putty),
         false,
         putty,
         {"-telnet", "192.0.2.10", "-P", "2323"}},
        {QStringLiteral("[Telnet]\nTerminal=%1\nOtherTelnet=1\nAppName=%2\nParams=-telnet [HOST]\n").arg(term, putty),
         true,
         putty,
         {"-ssh", "192.0.2.10"}},
        {QStringLiteral("[Telnet]\nTerminal=%1\nOtherTelnet=1\nAppName=telnet\n").arg(term),
         true,
         term,
         {"-e", "telnet", "192.0.2.10", "23"}},
        {QStringLiteral("[Telnet]\nTerminal=%1\nOtherTelnet=1\nAppName=DEFAULT\n").arg(term),
         false,
         term,
         {"-e", "telnet", "192.0.2.10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Ini.toStdString());
        Ini(c.Ini);
        // The whole record is read, changed and written back, so only Flags[2] differs between the
        // cases; its lowest bit selects SSH.
        TConsoleModelRecord rec = Dev()->ModelRecord();
        rec.Flags[2] = c.Ssh ? 0x01 : 0;
        Dev()->SetModelRecord(rec);
        FList.SetSelected(Dev());
        const TLaunchCommand cmd = FList.TerminalCommand();
        EXPECT_TRUE(cmd.Error.isEmpty()) << cmd.Error.toStdString();
        EXPECT_EQ(cmd.Program, c.Program);
        EXPECT_EQ(cmd.Arguments, c.Arguments);
    }
    // OtherTelnet 0 writes the default terminal back on every use.
    Ini(QStringLiteral("[Telnet]\nTerminal=%1\nOtherTelnet=0\nAppName=%2\nParams=-x\n").arg(term, putty));
    EXPECT_EQ(FList.TerminalCommand().Program, term);
    // Read after TerminalCommand, since that call does the rewriting: putty in AppName has become
    // the terminal's path, and -x in Params the default text.
    const TIniFile ini(FEnv.Home().FilePath(QStringLiteral("KRO.INI")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Telnet"), QStringLiteral("AppName"), QString()), term);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Telnet"), QStringLiteral("Params"), QString()),
              QStringLiteral("-e telnet [Host]"));

    // Without a selected device a named program starts bare; plain telnet needs a device.
    FList.SetSelected(nullptr);
    Ini(QStringLiteral("[Telnet]\nOtherTelnet=1\nAppName=%1\n").arg(putty));
    EXPECT_EQ(FList.TerminalCommand().Program, putty);
    EXPECT_TRUE(FList.TerminalCommand().Arguments.isEmpty());
    Ini(QStringLiteral("[Telnet]\nOtherTelnet=1\nAppName=TELNET\n"));
    // TELNET in capitals is recognised like telnet in the cases above. With no device there is no
    // address to connect to, so the command carries an error.
    EXPECT_FALSE(FList.TerminalCommand().Error.isEmpty());
}

// SetIP stores the text as it is; the check comes when a command is built. Only a literal IP
// address passes, so blanks, shell characters, a leading dash that a program would read as an
// option, a host name and an empty text are all turned down.
TEST_F(TerminalTest, AddressesWithShellCharactersAndMissingProgramsAreRefused) {
    const QString term = Program(QStringLiteral("term"));
    Ini(QStringLiteral("[Telnet]\nTerminal=%1\n").arg(term));
    FList.SetSelected(Dev());
    for (const QString& bad :
         {QStringLiteral("10.0.0.1; rm -rf ~"), QStringLiteral("$(reboot)"), QStringLiteral("-oProxyCommand=sh"),
          QStringLiteral("10.0.0.1 -l root"), QStringLiteral("switch.example.net"), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        Dev()->SetIP(bad);
        // A fresh text in each round, so a message left from the previous address cannot satisfy
        // the check.
        QString error;
        EXPECT_FALSE(FList.OpenTerminal(&error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(FList.PingSelected(&error));
    }
    // The refusals came before the Starter was called, for the terminal and for ping alike.
    EXPECT_TRUE(FStarted.empty());

    // An IPv6 address passes the same check and goes to ping unchanged.
    Dev()->SetIP(QStringLiteral("2001:db8::5"));
    EXPECT_TRUE(FList.PingSelected());
    ASSERT_EQ(FStarted.size(), 1u);
    EXPECT_EQ(FStarted[0].first, term);
    EXPECT_EQ(FStarted[0].second, (QStringList{"-e", "ping", "2001:db8::5"}));

    Ini(QStringLiteral("[Telnet]\nTerminal=/no/such/terminal\n"));
    QString error;
    // The error names the program that is not there.
    EXPECT_FALSE(FList.OpenTerminal(&error));
    EXPECT_EQ(error, QStringLiteral("File Not Found!!!! (/no/such/terminal)"));
    EXPECT_FALSE(FList.PingSelected(&error));
    EXPECT_EQ(error, QStringLiteral("File Not Found!!!! (/no/such/terminal)"));
}

// The real starter: the program runs with exactly the vector, no shell between.
TEST_F(TerminalTest, StartsTheProgramDetached) {
    const QString term = Program(QStringLiteral("term"));
    Ini(QStringLiteral("[Telnet]\nTerminal=%1\n").arg(term));
    // A list of its own, because the fixture's list has its Starter replaced. The device has no
    // parent group here and can be selected all the same.
    TDeviceList list({}, 100);
    list.AddObject(Device(1001, 0));
    auto* d = static_cast<TKRODevice*>(list.GetObject(1001));
    d->SetIP(QStringLiteral("192.0.2.77"));
    list.SetSelected(d);
    ASSERT_TRUE(list.OpenTerminal());
    ASSERT_TRUE(list.PingSelected());
    // The programs run detached, so the launch returns before they have recorded anything and the
    // test has to wait for both.
    const auto runs = kro::test::WaitForRecordedRuns(term, 2);
    ASSERT_EQ(runs.size(), 2u);
    QList<QStringList> args{runs[0].Arguments, runs[1].Arguments};
    // The two processes may record in either order, so the vectors are looked for and not compared
    // by position.
    EXPECT_TRUE(args.contains(QStringList({"-e", "telnet", "192.0.2.77"})));
    EXPECT_TRUE(args.contains(QStringList({"-e", "ping", "192.0.2.77"})));
}

} // namespace
} // namespace kro::console
