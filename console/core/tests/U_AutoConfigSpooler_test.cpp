// The list of switches waiting for automatic configuration, kept in step with the server's list by MAC.

#include "console/core/U_AutoConfigSpooler.h"

#include "console/core/U_ManageRequests.h"

#include "common/CU_Cp949.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtEndian>

namespace kro::console {
namespace {

QByteArray Record(std::int32_t ID, std::uint8_t LastMacByte, const QString& Name, std::int32_t Refresh) {
    QByteArray record(kConfigRecordSize, '\0');
    qToLittleEndian(ID, record.data());
    WriteCp949Field(record.data() + 8, 64, Name);
    qToLittleEndian(Refresh, record.data() + 72);
    const std::uint8_t mac[] = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, LastMacByte};
    std::copy_n(reinterpret_cast<const char*>(mac), 6, record.data() + 77);
    return record;
}

TEST(AutoConfigSpoolerTest, ItemsFollowTheServersListByMAC) {
    TConfigSpooler list;
    EXPECT_TRUE(list.isEmpty());
    ASSERT_EQ(
        list.Update(Record(1, 0x01, QStringLiteral("edge-1"), 5) + Record(2, 0x02, QStringLiteral("edge-2"), 5), 2), 2);
    EXPECT_FALSE(list.isEmpty());
    const std::shared_ptr<TConfigItem> first = list.Item(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->MACText, QStringLiteral("02-1A-2B-3C-4D-01"));
    EXPECT_EQ(first->MACValue, 0x021A2B3C4D01ull);
    EXPECT_EQ(first->GetID(), 1);
    EXPECT_EQ(first->GetName(), QStringLiteral("edge-1"));
    EXPECT_EQ(static_cast<std::uint8_t>(first->Record()[76]), 72);
    EXPECT_EQ(list.data(list.index(1, TConfigSpooler::colName)).toString(), QStringLiteral("edge-2"));

    // The same switch again: the item stays (with its registration count) and takes the refreshed value; a MAC
    // not listed any more is removed, a new one appended.
    first->ConfigCount = 2;
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    ASSERT_EQ(
        list.Update(Record(1, 0x01, QStringLiteral("renamed"), 9) + Record(3, 0x03, QStringLiteral("edge-3"), 1), 2),
        2);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(list.Item(0), first);
    EXPECT_EQ(first->ConfigCount, 2);
    EXPECT_EQ(qFromLittleEndian<std::int32_t>(first->Record().constData() + 72), 9);
    EXPECT_EQ(first->GetName(), QStringLiteral("edge-1"));
    EXPECT_EQ(list.Item(1)->GetID(), 3);
    EXPECT_FALSE(list.FindByMAC({0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x02}));
    EXPECT_EQ(list.FindByMAC({0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x03}), list.Item(1));

    EXPECT_EQ(list.Update(QByteArray(), 0), 0);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.rowCount(), 0);
}

// A count beyond the bytes that came is cut to them.
TEST(AutoConfigSpoolerTest, CountBeyondTheRecordsIsCut) {
    TConfigSpooler list;
    EXPECT_EQ(list.Update(Record(1, 0x01, QStringLiteral("a"), 0) + QByteArray(100, '\0'), 5), 1);
    list.ClearList();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(list.Item(0));
}

} // namespace
} // namespace kro::console
