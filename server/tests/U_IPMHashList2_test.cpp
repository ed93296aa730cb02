#include "server/U_IPMHashList2.h"

#include "common/CU_ShareMem.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kro {
namespace {

QString UniqueName() {
    return QStringLiteral("SM_IPM_Data_test_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Stores a host in a slot the way the host data storage does: allocate and fill under the lock, then index.
int AddHost(TIP_Storage& Store, std::int32_t DeviceID, std::int64_t IPv4, std::int64_t Mac, bool Registered) {
    Store.Lock();
    const int slot = Store.AllocateSlot();
    if (slot >= 0) {
        THostRecord* r = Store.GetRecord(slot);
        r->DeviceID = DeviceID;
        r->IPv4 = IPv4;
        r->Mac = Mac;
        r->Registered = Registered ? 1 : 0;
        Store.AddToIndex(slot);
    }
    Store.Unlock();
    return slot;
}

TEST(IP_Storage, FreshBlockLayout) {
    const QString name = UniqueName();
    TIP_Storage store(25, name);
    EXPECT_EQ(store.Capacity(), 25);
    EXPECT_EQ(store.BucketCount(), 2);
    EXPECT_EQ(store.HighestIndex(), 0);
    // Another process sees (capacity + 1) records with each slot's index field at its position.
    TSharedMem view(name, ShareMemMode::OpenOnly, false, 26 * kHostRecordSize);
    const auto* records = reinterpret_cast<const THostRecord*>(view.Data());
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(records[i].SlotIndex, i);
        EXPECT_EQ(records[i].IndexRef, 0u);
    }
    THostRecord zero{};
    EXPECT_EQ(std::memcmp(&records[25], &zero, sizeof zero), 0) << "the record at the capacity stays zero";
    EXPECT_EQ(store.GetRecord(25), nullptr);
    EXPECT_EQ(store.GetRecord(-1), nullptr);
    EXPECT_TRUE(store.HostListBytes().isEmpty());

    EXPECT_EQ(TIP_Storage(9, UniqueName()).BucketCount(), 1);
    EXPECT_EQ(TIP_Storage(0, UniqueName()).BucketCount(), 1);
    EXPECT_EQ(TIP_Storage(0, UniqueName()).AllocateSlot(), -1);
}

TEST(IP_Storage, AllocationUpToTheCapacityAndThenByScan) {
    TIP_Storage store(10, UniqueName());
    // An empty table hands out 1, 2, 3 ...
    for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(AddHost(store, 1001, 0x0A000000 + i, i, true), i);
    }
    EXPECT_EQ(store.HighestIndex(), 9);
    // Past the capacity the scan starts: slot 0 holds no host.
    EXPECT_EQ(AddHost(store, 1001, 0x0A000000, 100, true), 0);
    // All registered: nothing free.
    EXPECT_EQ(store.AllocateSlot(), -1);
    // A learned host is taken over (the lowest such slot), with its registered flag set.
    store.GetRecord(6)->Registered = 0;
    store.GetRecord(3)->Registered = 0;
    EXPECT_EQ(store.AllocateSlot(), 3);
    EXPECT_EQ(store.GetRecord(3)->Registered, 1);
    EXPECT_EQ(store.AllocateSlot(), 6);
    EXPECT_EQ(store.AllocateSlot(), -1);
    // A deleted slot comes back by the scan, lower slots first whichever reason frees them.
    store.GetRecord(8)->Registered = 0;
    EXPECT_TRUE(store.Delete(5));
    EXPECT_EQ(AddHost(store, 1001, 55, 55, true), 5);
    EXPECT_EQ(store.AllocateSlot(), 8);
    // A slot handed out but never filled is handed out again.
    EXPECT_TRUE(store.Delete(7));
    EXPECT_EQ(store.AllocateSlot(), 7);
    EXPECT_EQ(store.AllocateSlot(), 7);
    EXPECT_LE(store.HighestIndex(), store.Capacity());
}

TEST(IP_Storage, LoadedSlotsRaiseTheCounter) {
    TIP_Storage store(100, UniqueName());
    for (int slot : {4, 17}) {
        THostRecord* r = store.GetRecord(slot);
        r->DeviceID = 1001;
        r->IPv4 = slot;
        r->Registered = 1;
        ASSERT_TRUE(store.AddToIndex(slot));
    }
    EXPECT_EQ(store.HighestIndex(), 17);
    EXPECT_EQ(store.AllocateSlot(), 18);
    EXPECT_EQ(store.AllocateSlot(), 19);
    EXPECT_FALSE(store.AddToIndex(100));
    EXPECT_FALSE(store.AddToIndex(-1));
}

TEST(IP_Storage, CounterNeverGoesNegative) {
    TIP_Storage store(12, UniqueName());
    for (int i = 0; i < 12; ++i) {
        AddHost(store, 1001, i, i, true);
    }
    // Far more allocations than a 32-bit counter that kept counting would survive in a long run.
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(store.AllocateSlot(), -1);
    }
    EXPECT_EQ(store.HighestIndex(), 12);
}

TEST(IP_Storage, HashChains) {
    TIP_Storage store(30, UniqueName());              // three buckets: IPv4 mod 3
    const int a = AddHost(store, 1001, 3, 0xA, true); // bucket 0
    const int b = AddHost(store, 1001, 6, 0xB, true); // bucket 0
    const int c = AddHost(store, 1002, 9, 0xC, true); // bucket 0
    const int d = AddHost(store, 1001, 4, 0xD, true); // bucket 1
    const int e = AddHost(store, 1002, 6, 0xE, true); // bucket 0, same address on another switch
    EXPECT_EQ(store.FindHost(1001, 0xB, 6), b);
    EXPECT_EQ(store.FindHost(1002, 0xE, 6), e);
    EXPECT_EQ(store.FindHost(1001, 0xE, 6), -1);
    EXPECT_EQ(store.FindHost(1001, 0xD, 4), d);
    EXPECT_EQ(store.FindHost(1001, 0xA, 3), a);
    EXPECT_EQ(store.UsedCount(), 5);

    // Deleting the head keeps the rest of the chain reachable.
    EXPECT_TRUE(store.Delete(a));
    EXPECT_EQ(store.FindHost(1001, 0xA, 3), -1);
    EXPECT_EQ(store.FindHost(1002, 0xC, 9), c);
    EXPECT_EQ(store.FindHost(1002, 0xE, 6), e);
    // Deleting the middle and the tail.
    EXPECT_TRUE(store.Delete(c));
    EXPECT_TRUE(store.Delete(e));
    EXPECT_EQ(store.FindHost(1001, 0xB, 6), b);
    // Deleting the last entry empties the bucket; a new host there is found again.
    EXPECT_TRUE(store.Delete(b));
    EXPECT_TRUE(store.Delete(d));
    EXPECT_EQ(store.UsedCount(), 0);
    EXPECT_EQ(store.FindHost(1001, 0xB, 6), -1);
    const int f = AddHost(store, 1003, 12, 0xF, true);
    EXPECT_EQ(store.FindHost(1003, 0xF, 12), f);

    // Negative numbers hash into the table too.
    const int g = AddHost(store, 1003, -7, 0x1, true);
    EXPECT_EQ(store.FindHost(1003, 0x1, -7), g);
}

TEST(IP_Storage, DeleteAndReuse) {
    test::TempHome home; // the trace of a refused delete goes to the daily log
    TIP_Storage store(20, UniqueName());
    const int slot = AddHost(store, 1001, 0xC0A80001, 0x001122334455, true);
    THostRecord* r = store.GetRecord(slot);
    r->VLAN = 10;
    std::memcpy(r->NetBIOSName, "PC-1", 4);
    EXPECT_TRUE(store.InIndex(slot));
    EXPECT_NE(r->IndexRef, 0u);
    EXPECT_TRUE(store.Delete(slot));
    THostRecord expected{};
    expected.SlotIndex = slot;
    EXPECT_EQ(std::memcmp(r, &expected, sizeof expected), 0);
    EXPECT_FALSE(store.InIndex(slot));
    // A slot that holds no host: false, and still a zero record with its index field.
    r->VLAN = 5;
    EXPECT_FALSE(store.Delete(slot));
    EXPECT_EQ(std::memcmp(r, &expected, sizeof expected), 0);
    EXPECT_FALSE(store.Delete(20));
    EXPECT_FALSE(store.Delete(-3));

    // A slot taken over while still linked is moved to its new address's bucket, not linked twice.
    const int s = AddHost(store, 1001, 1, 0x1, true);
    store.GetRecord(s)->IPv4 = 2;
    ASSERT_TRUE(store.AddToIndex(s));
    EXPECT_EQ(store.UsedCount(), 1);
    EXPECT_EQ(store.FindHost(1001, 0x1, 1), -1);
    EXPECT_EQ(store.FindHost(1001, 0x1, 2), s);
    EXPECT_TRUE(store.Delete(s));
    EXPECT_EQ(store.FindHost(1001, 0x1, 2), -1);
    EXPECT_EQ(store.UsedCount(), 0);
}

TEST(IP_Storage, HostNames) {
    TIP_Storage store(20, UniqueName());
    const int a = AddHost(store, 1001, 7, 0x1, true);
    const int b = AddHost(store, 1001, 7, 0x2, true); // same switch and address, another MAC
    const int c = AddHost(store, 1002, 7, 0x3, true);
    char name[20] = "HOST-A";
    store.SetHostName(1001, 0, name, 7);
    EXPECT_STREQ(store.GetRecord(a)->NetBIOSName, "HOST-A");
    EXPECT_STREQ(store.GetRecord(b)->NetBIOSName, "HOST-A");
    EXPECT_EQ(store.GetRecord(c)->NetBIOSName[0], 0);
    char other[20] = "SECOND";
    store.SetHostName(1002, 1, other, 7);
    EXPECT_STREQ(store.GetRecord(c)->Text2, "SECOND");
    EXPECT_EQ(store.GetRecord(c)->NetBIOSName[0], 0);
    store.SetHostName(1002, 2, other, 7); // no such selector
    store.SetHostName(1002, 0, nullptr, 7);
    EXPECT_EQ(store.GetRecord(c)->NetBIOSName[0], 0);
}

TEST(IP_Storage, HostListIncludesSlotZero) {
    TIP_Storage store(10, UniqueName());
    for (int i = 1; i <= 3; ++i) {
        AddHost(store, 1001, i, i, true);
    }
    QByteArray list = store.HostListBytes();
    ASSERT_EQ(list.size(), 4 * static_cast<int>(kHostRecordSize)); // slots 0 to 3
    EXPECT_EQ(reinterpret_cast<const THostRecord*>(list.constData())[3].IPv4, 3);

    for (int i = 4; i <= 9; ++i) {
        AddHost(store, 1001, i, i, true);
    }
    ASSERT_EQ(AddHost(store, 1001, 99, 99, true), 0); // the wrapped table puts a host into slot 0
    list = store.HostListBytes();
    ASSERT_EQ(list.size(), 10 * static_cast<int>(kHostRecordSize)); // never past capacity - 1
    const auto* records = reinterpret_cast<const THostRecord*>(list.constData());
    EXPECT_EQ(records[0].IPv4, 99);
    EXPECT_EQ(records[0].SlotIndex, 0);
    EXPECT_EQ(records[9].IPv4, 9);
}

TEST(IP_Storage, ExportFormat) {
    test::TempHome home;
    TIP_Storage store(20, UniqueName());                    // two buckets
    AddHost(store, 1001, 0xC0A80002, 0x001A2B3C4D5E, true); // even: bucket 0
    AddHost(store, 1001, 0x0A000001, 0xFFFFFFFFFFFF, true); // odd: bucket 1
    AddHost(store, 1002, 0x0A000004, 0x000000000001, true); // bucket 0, after the first
    const QString file = home.FilePath(QStringLiteral("Export/IPList.Txt"));
    ASSERT_TRUE(store.SaveIndexToFile(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[1/3232235522/192.168.0.2/00-1a-2b-3c-4d-5e]"
                                      "[3/167772164/10.0.0.4/00-00-00-00-00-01]\n"
                                      "[2/167772161/10.0.0.1/ff-ff-ff-ff-ff-ff]\n"));
    f.close();

    // An empty table writes an empty file, replacing the old one.
    TIP_Storage empty(20, UniqueName());
    ASSERT_TRUE(empty.SaveIndexToFile(file));
    EXPECT_EQ(QFile(file).size(), 0);
    EXPECT_FALSE(store.SaveIndexToFile(QStringLiteral("/proc/kro-no-such-place/IPList.Txt")));
}

} // namespace
} // namespace kro
