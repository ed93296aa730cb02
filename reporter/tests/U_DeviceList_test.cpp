#include "reporter/UDM_Reporter.h"
#include "reporter/U_DeviceList.h"
#include "reporter/U_UserManager.h"

#include <gtest/gtest.h>

namespace kro::reporter {
namespace {

// One Device row as the loader sees it.
struct Row {
    std::int32_t ID;
    const char* Name;
    std::int32_t Parent;
    const char* IP = "10.0.0.1";
    bool Active = true;
    std::int32_t Manager1 = -1;
    std::int32_t Manager2 = -1;
};

std::unique_ptr<TDeviceList> Load(std::int32_t Target, const std::vector<Row>& Rows, const TUserManager& Users) {
    auto list = std::make_unique<TDeviceList>(Target);
    for (const Row& r : Rows) {
        TDM_Reporter::AddDeviceRow(*list, Users, r.ID, QString::fromUtf8(r.Name), 1, r.Parent,
                                   QString::fromLatin1(r.IP), QStringLiteral("IKQ206"), r.Manager1, r.Manager2,
                                   r.Active);
    }
    list->LinkParents();
    return list;
}

// Root 0 (its own parent), group 1 with devices 1001, 1002 and nested group 2 holding 1003, empty group 3 under
// group 1, group 4 under the root with device 1004 (inactive).
const std::vector<Row> kTree{
    {0, "Root", 0, "Root"},     {1, "Office", 0, "GROUP"}, {1001, "sw-1", 1},
    {2, "Floor 2", 1, "group"}, {1002, "sw-2", 1},         {1003, "sw-3", 2},
    {3, "Empty", 1, "Group"},   {4, "Lab", 0, "Group"},    {1004, "sw-4", 4, "10.0.0.4", false},
};

TEST(DeviceListTest, TargetSubtreeIDsAndCounts) {
    TUserManager users;
    struct Case {
        std::int32_t Target;
        const char* IDs;
        int Devices;
    };
    const Case cases[] = {
        {0, "", 4},               // the root: no filter, every device counts (also the inactive one)
        {1, "1001,1003,1002", 3}, // depth first in child order, each device once, no empty entries
        {2, "1003", 1},           //
        {3, "", 0},               // an empty group
        {1002, "1002", 1},        // a device alone
        {4, "1004", 1},           // an inactive device still counts
        {99, "", 0},              // no such node: no target
    };
    for (const Case& c : cases) {
        const auto list = Load(c.Target, kTree, users);
        EXPECT_EQ(list->GetTargetIDList(), QString::fromLatin1(c.IDs)) << c.Target;
        EXPECT_EQ(list->CountTargetDevices(), c.Devices) << c.Target;
        EXPECT_EQ(list->Target() != nullptr, c.Target != 99) << c.Target;
    }
}

TEST(DeviceListTest, RootIsNotItsOwnChildAndKindsFollowTheIPText) {
    TUserManager users;
    const auto list = Load(0, kTree, users);
    const TDeviceNode* root = list->FindByID(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Parent(), nullptr);
    ASSERT_EQ(root->Children().size(), 2u);
    EXPECT_EQ(root->Children()[0]->ID(), 1);
    EXPECT_EQ(root->Children()[1]->ID(), 4);
    EXPECT_EQ(dynamic_cast<const TKRO_Device*>(root), nullptr);
    EXPECT_EQ(dynamic_cast<const TKRO_Device*>(list->FindByID(2)), nullptr); // "group" in any case
    EXPECT_NE(dynamic_cast<const TKRO_Device*>(list->FindByID(1003)), nullptr);
    // Children keep load order.
    const TDeviceNode* office = list->FindByID(1);
    ASSERT_EQ(office->Children().size(), 4u);
    EXPECT_EQ(office->Children()[1]->ID(), 2);
    EXPECT_EQ(list->InactiveIDText(), QStringLiteral("1004"));
}

TEST(DeviceListTest, DuplicateIDsKeepTheFirstRow) {
    TUserManager users;
    const auto list =
        Load(1001, {{0, "Root", 0, "Root"}, {1001, "first", 0}, {1001, "second", 0, "10.0.0.9", false}}, users);
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Target()->Name(), QStringLiteral("first"));
    EXPECT_EQ(list->InactiveIDText(), QString());
    EXPECT_EQ(list->GetTargetIDList(), QStringLiteral("1001"));
}

TEST(DeviceListTest, ParentCycleEnds) {
    TUserManager users;
    // Groups 5 and 6 name each other as parent; device 1005 hangs below; a device is its own parent.
    const auto list =
        Load(5, {{5, "A", 6, "Group"}, {6, "B", 5, "Group"}, {1005, "sw", 6}, {1006, "self", 1006}}, users);
    EXPECT_EQ(list->GetTargetIDList(), QStringLiteral("1005"));
    EXPECT_EQ(list->CountTargetDevices(), 1);
    const auto self = Load(1006, {{1006, "self", 1006}}, users);
    EXPECT_EQ(self->GetTargetIDList(), QStringLiteral("1006"));
    EXPECT_TRUE(self->Target()->Children().empty());
}

TEST(DeviceListTest, ManagersOfDeletedAccountsAreNone) {
    TUserManager users;
    auto a = std::make_unique<TUserAccount>();
    a->UserIdx = 3;
    a->User_ID = QStringLiteral("ops");
    users.Add(std::move(a));
    const auto list =
        Load(1001, {{1001, "sw", 0, "10.0.0.1", true, 3, 9}, {1002, "sw2", 0, "10.0.0.2", true, 9, 3}}, users);
    EXPECT_EQ(list->FindByID(1001)->Manager1, users.FindByUserIdx(3));
    EXPECT_EQ(list->FindByID(1001)->Manager2, nullptr);
    EXPECT_EQ(list->FindByID(1002)->Manager1, nullptr); // a deleted first manager: none
    EXPECT_NE(list->FindByID(1002)->Manager2, nullptr);
    EXPECT_EQ(users.FindByUserIdx(9), nullptr);
}

TEST(DeviceListTest, OwnSwitchPortCountComesFromItsModel) {
    const TKRO_Device own(1001, QStringLiteral("sw"), 1, 0, QStringLiteral(" IKQ206 "));
    EXPECT_EQ(own.ModelName(), QStringLiteral("IKQ206"));
    EXPECT_EQ(own.PortCount(), 30);
    const TKRO_Device other(1002, QStringLiteral("router"), 2, 0, QStringLiteral("IKQ206"));
    EXPECT_EQ(other.PortCount(), -1);
}

} // namespace
} // namespace kro::reporter
