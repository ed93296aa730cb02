/*
 * Checks the shared memory blocks in which a record of fixed size stands for each device slot,
 * down to the byte offsets that other programs rely on. The first two tests work on the blocks
 * alone: slot arithmetic, zeroed start, removal. The fixture then places a device on the records
 * of each slot, and its tests change a device through setters or a chassis poller and compare a
 * dump taken by a child process with literal offsets. Devices keep working on the records they
 * were given, so the blocks have to exist before the devices and outlive them. The last test
 * drives one device from several threads at once.
 */
#include "server/U_DeviceBlocks.h"

#include "common/CU_ShareMem.h"
#include "common/ChassisRecords.h"
#include "common/U_BackboneObserver_4.h"
#include "common/U_SNMPv3.h"
#include "server/U_KRODevice.h"
#include "server/tests/FakeDeviceHost.h"
#include "server/tests/ServerTestSupport.h"
#include "testing/SnmpdFixture.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kro {
namespace {

TEST(DeviceBlocksTest, SlotNBelongsToIdentifier1001PlusN) {
    const QString suffix = test::UniqueBlockName("");
    TDeviceBlocks blocks(300, suffix);
    // 300 slots of 232 bytes make 69600, so the last record, slot 299, starts at 299 * 232 =
    // 69368.
    EXPECT_EQ(blocks.StateBlockSize(), 69600u);
    const auto* base = blocks.StateBlock();
    // Both pointers are taken as bytes, so the difference is a byte offset and not a number of
    // records.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(blocks.StateByID(1001)) - base, 0);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(blocks.StateByID(1300)) - base, 69368);
    // Identifiers one below the first slot and one above the last give null instead of a pointer
    // outside the block. The ByID methods take identifiers from 1001 up, while State and Data take
    // slot numbers from 0 up.
    EXPECT_EQ(blocks.StateByID(1000), nullptr);
    EXPECT_EQ(blocks.StateByID(1301), nullptr);
    EXPECT_EQ(blocks.DataByID(-5), nullptr);
    EXPECT_EQ(blocks.State(300), nullptr);
    EXPECT_EQ(blocks.Data(-1), nullptr);

    struct Block {
        const char* Name;
        std::size_t RecordSize;
        // Returns an untyped pointer because the five accessors return different record types;
        // that lets one loop check all the blocks.
        std::function<const void*(int)> Record;
    };
    const Block table[] = {
        {kDeviceDataBlockName, kDeviceDataSize, [&](int n) { return static_cast<const void*>(blocks.Data(n)); }},
        {kDeviceStateBlockName, kDeviceStateSize, [&](int n) { return static_cast<const void*>(blocks.State(n)); }},
        {kPortStateBlockName, kPortStateSize, [&](int n) { return static_cast<const void*>(blocks.PortState(n)); }},
        {kPoEStateBlockName, kPoEStateSize, [&](int n) { return static_cast<const void*>(blocks.PoEState(n)); }},
        {kTrafficBlockName, kTrafficSliceSize, [&](int n) { return static_cast<const void*>(blocks.Traffic(n)); }},
    };
    for (const Block& b : table) {
        const auto* first = static_cast<const std::uint8_t*>(b.Record(0));
        for (int n : {1, 2, 150, 299}) {
            // Measured from slot 0 of the same block, so a record type whose size differs from the
            // declared constant would show up as a growing offset error. For state records slot 2
            // has to lie at 464.
            EXPECT_EQ(static_cast<const std::uint8_t*>(b.Record(n)) - first,
                      static_cast<std::ptrdiff_t>(n * b.RecordSize))
                << b.Name << " slot " << n;
        }
        EXPECT_EQ(b.Record(300), nullptr) << b.Name;
    }
}

TEST(DeviceBlocksTest, BlocksAreMadeAfreshAndZero) {
    const QString suffix = test::UniqueBlockName("");
    {
        // A block of the same name and size, full of 0x77, stays open while the server's blocks
        // are made. If the constructor simply attached to it, the old bytes would show through in
        // the dump.
        TSharedMem stale(TDeviceBlocks::BlockName(kDeviceStateBlockName, suffix), ShareMemMode::CreateOrOpen, false,
                         2 * kDeviceStateSize);
        std::memset(stale.Data(), 0x77, stale.Size());
        TDeviceBlocks blocks(2, suffix);
        // Read from a child process, so what counts is the block found under the name, not the
        // mapping this process holds.
        const QByteArray b =
            test::ReadSharedBlockInChild(TDeviceBlocks::BlockName(kDeviceStateBlockName, suffix), 2 * kDeviceStateSize);
        EXPECT_EQ(b, QByteArray(2 * kDeviceStateSize, '\0'));
    }
    // The owner removes the names when it goes.
    EXPECT_TRUE(test::ReadSharedBlockInChild(TDeviceBlocks::BlockName(kTrafficBlockName, suffix), 16).isEmpty());
    // At least one slot is required; a count of zero is reported by an exception and not by empty
    // blocks.
    EXPECT_THROW(TDeviceBlocks(0, suffix), std::invalid_argument);
}

// What another process sees of the blocks after the server made a device per slot and a switch reported in.
class DeviceBlockDumpTest : public ::testing::Test {
protected:
    static constexpr int kSlots = 3;

    void SetUp() override {
        // The suffix is kept in a member because Dump has to build the same block names again.
        FSuffix = test::UniqueBlockName("");
        FBlocks = std::make_unique<TDeviceBlocks>(kSlots, FSuffix);
        for (int n = 0; n < kSlots; ++n) {
            // These pointers lead straight into the shared blocks, so a setter called on a device
            // changes what other processes read, with no separate copy step.
            TDeviceSlotRecords r{FBlocks->Data(n), FBlocks->State(n), FBlocks->PortState(n), FBlocks->PoEState(n),
                                 FBlocks->Traffic(n)};
            FDevices.push_back(std::make_unique<TKRO_Device>(&FHost, DeviceIDOfSlot(n), QString(), QString(),
                                                             QString::fromLatin1(kDefaultModelName), nullptr, nullptr,
                                                             r));
        }
    }
    // Copies the whole block, all slots included, as it is at the moment of the call. After a
    // further change to a device a test needs a new dump.
    QByteArray Dump(const char* Name, std::size_t RecordSize) const {
        return test::ReadSharedBlockInChild(TDeviceBlocks::BlockName(Name, FSuffix), kSlots * RecordSize);
    }

    test::TempHome FHome;
    test::FakeDeviceHost FHost;
    QString FSuffix;
    // Declared before the devices on purpose: members are destroyed in reverse order, so the
    // devices go while the memory under their records is still mapped.
    std::unique_ptr<TDeviceBlocks> FBlocks;
    std::vector<std::unique_ptr<TKRO_Device>> FDevices;
};

TEST_F(DeviceBlockDumpTest, FreshSlotsReadAsCreated) {
    const QByteArray data = Dump(kDeviceDataBlockName, kDeviceDataSize);
    const QByteArray state = Dump(kDeviceStateBlockName, kDeviceStateSize);
    const QByteArray traffic = Dump(kTrafficBlockName, kTrafficSliceSize);
    // Fatal on a mismatch, because the loop indexes into these bytes and a block that cannot be
    // opened comes back as an empty array.
    ASSERT_EQ(state.size(), static_cast<qsizetype>(kSlots * kDeviceStateSize));
    for (int n = 0; n < kSlots; ++n) {
        SCOPED_TRACE(n);
        // Byte offset of this slot's record in each dump; the literal numbers added below are
        // field offsets within one record. Fields follow each other without padding, for example
        // the one-byte version at 80 and the 32-bit profile at 81, hence the byte-wise reads.
        const std::size_t d = n * kDeviceDataSize;
        const std::size_t s = n * kDeviceStateSize;
        const std::size_t t = n * kTrafficSliceSize;
        EXPECT_EQ(test::ReadLE<std::uint32_t>(data, d + 0), 0u); // no process address
        EXPECT_EQ(test::ReadLE<std::uint64_t>(data, d + 4), 0u); // free slot: no MAC
        EXPECT_EQ(test::ReadLE<std::int32_t>(data, d + 72), -1); // manager 1
        EXPECT_EQ(test::ReadLE<std::int32_t>(data, d + 76), -1); // manager 2
        EXPECT_EQ(static_cast<std::uint8_t>(data[d + 80]), 2);   // SNMP version
        EXPECT_EQ(test::ReadLE<std::int32_t>(data, d + 81), -1); // profile
        EXPECT_EQ(static_cast<std::uint8_t>(data[d + 287]), 0);  // deleted flag
        for (std::size_t addr : {288u, 292u, 296u, 300u}) {
            EXPECT_EQ(test::ReadLE<std::uint32_t>(data, d + addr), 0u) << addr;
        }

        // The first word of a state record is the identifier, so a reader can tell which device it
        // has without counting slots.
        EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 0), 1001 + n);
        EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 4), -1);
        EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 8), -1);
        EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 12), -1);
        EXPECT_EQ(static_cast<std::uint8_t>(state[s + 32]), 1);      // KQ106: the maker's own kind
        EXPECT_EQ(static_cast<std::uint8_t>(state[s + 35]), 18);     // model code of KQ106
        EXPECT_EQ(static_cast<std::uint8_t>(state[s + 36]), 0);      // agent state
        EXPECT_EQ(static_cast<std::uint8_t>(state[s + 50]), 15);     // SNMP state "Not Assigned"
        EXPECT_EQ(static_cast<std::uint8_t>(state[s + 64]), 1);      // active
        EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 117), 0);    // [Temp] Min default
        EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 121), 60);   // [Temp] Max default
        EXPECT_EQ(static_cast<std::uint8_t>(state[s + 129]), 1);     // temperature status
        EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 130), -100); // no outside sensor
        EXPECT_EQ(static_cast<std::uint8_t>(state[s + 150]), 1);     // power 1
        EXPECT_EQ(static_cast<std::uint8_t>(state[s + 151]), 0);     // power 2
        EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 152), -1);
        EXPECT_EQ(static_cast<std::uint8_t>(state[s + 156]), 1); // fan 1
        // The fan bytes run from 156 for fan 1 to 175 for fan 20, which is why the base is 155.
        // The next field starts right behind them at 176.
        for (int fan = 2; fan <= 20; ++fan) {
            EXPECT_EQ(static_cast<std::uint8_t>(state[s + 155 + fan]), 2) << "fan " << fan;
        }
        EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 176), 5);
        // Covers bytes 75 to 116, up to the low temperature limit at 117.
        EXPECT_EQ(state.mid(s + 75, 42), QByteArray(42, '\0'));

        // The traffic slice of a 24-port class model: both control blocks say "none".
        for (std::size_t word : {928u, 932u, 944u, 948u, 2016u, 2020u, 2032u, 2036u}) {
            // The second four offsets repeat the first four 1088 bytes further on: 0, 4, 16 and 20
            // bytes from 928 and from 2016.
            EXPECT_EQ(test::ReadLE<std::int32_t>(traffic, t + word), -1) << word;
        }
        // Eight bytes into the first control block, between words that hold -1, this one starts at
        // 0; filling the whole block with 0xFF would break it.
        EXPECT_EQ(test::ReadLE<std::int32_t>(traffic, t + 936), 0);
        EXPECT_EQ(test::ReadLE<std::int32_t>(traffic, t + 0), 0);
    }
}

TEST_F(DeviceBlockDumpTest, DeviceWritesAppearAtTheirOffsets) {
    // The middle slot of three, so a write that strays in either direction would land in a
    // neighbour that is checked too.
    TKRO_Device& dev = *FDevices[1];
    dev.SetMacAddr("00-1A-2B-3C-4D-5E");
    dev.SetDeviceName("Core-Switch");
    dev.SetCommunityR("public");
    dev.SetCommunityW("private");
    dev.SetPIDLogical(7);
    dev.SetPIDNetClass(8);
    dev.SetPIDDepartment(9);
    dev.SetRegIPPstr("192.168.10.20");
    dev.SetIPMgmtMode(1);
    dev.SetPower2State(2);
    // Overwritten by the status report below, which carries -4; the later of the two writes is the
    // one expected in the record.
    dev.SetTempCurrent(-3);
    dev.SetSWVersion({0x39, 0x05, 0, 0, 2, 0, 1, 0});
    dev.SetVersionFlag(6);
    dev.IncDetectCount(3);
    // Deleting only sets the flag: the MAC, name and community strings are still expected in the
    // record, and the status report that follows is still taken in.
    dev.SetDeleted(true);

    // The report is 16 single bytes, then 120 port bytes from 16 to 135, one byte left at zero,
    // and 270 PoE bytes from 137 to 406, which gives 407.
    QByteArray hw(407, '\0');
    hw[0] = 9;                      // larger than 5
    hw[1] = 0;                      // fan 1 off
    hw[11] = 4;                     // auxiliary state 1
    hw[12] = 5;                     // auxiliary state 2
    hw[13] = static_cast<char>(-4); // current temperature
    hw[14] = 10;                    // low limit
    hw[15] = 55;                    // high limit
    for (int i = 0; i < 120; ++i) {
        // Each byte gets its own value, so a copy that starts one byte off is noticed.
        hw[16 + i] = static_cast<char>(0x10 + i);
    }
    for (int i = 0; i < 270; ++i) {
        // The pattern repeats every 64 bytes: byte 269 gets 0x80 + 13 = 0x8D, since 269 is 4 * 64
        // + 13.
        hw[137 + i] = static_cast<char>(0x80 + (i & 0x3F));
    }
    dev.SetHW_Staus(hw);

    const QByteArray data = Dump(kDeviceDataBlockName, kDeviceDataSize);
    const QByteArray state = Dump(kDeviceStateBlockName, kDeviceStateSize);
    const QByteArray ports = Dump(kPortStateBlockName, kPortStateSize);
    const QByteArray poe = Dump(kPoEStateBlockName, kPoEStateSize);
    // With slot 1 under test the record starts at exactly one record size, and slot 2 at twice
    // that.
    const std::size_t d = kDeviceDataSize;
    const std::size_t s = kDeviceStateSize;

    // The MAC is kept as a number with its first octet highest. In little-endian memory the last
    // octet, 5E, therefore comes first.
    EXPECT_EQ(test::ReadLE<std::uint64_t>(data, d + 4), 0x001A2B3C4D5Eu);
    // Built from a bare pointer, the array ends at the first zero byte, so the comparison also
    // needs the stored text to be terminated.
    EXPECT_EQ(QByteArray(data.constData() + d + 12), "Core-Switch");
    EXPECT_EQ(QByteArray(data.constData() + d + 85), "public");
    EXPECT_EQ(QByteArray(data.constData() + d + 185), "private");
    EXPECT_EQ(static_cast<std::uint8_t>(data[d + 287]), 1);
    // The neighbours are untouched.
    EXPECT_EQ(test::ReadLE<std::uint64_t>(data, 4), 0u);
    EXPECT_EQ(test::ReadLE<std::uint64_t>(data, 2 * d + 4), 0u);

    EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 0), 1002);
    EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 4), 7);
    EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 8), 8);
    EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 12), 9);
    // The address lies in the order it is written, 192 first, with the other 12 bytes zero. The
    // explicit length is needed because the literal contains zero bytes.
    EXPECT_EQ(state.mid(s + 16, 16), QByteArray("\xC0\xA8\x0A\x14\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 51), 1);
    // The argument 3 of IncDetectCount is expected as a bit position, giving 8 in this 64-bit
    // field.
    EXPECT_EQ(test::ReadLE<std::uint64_t>(state, s + 55), 1u << 3);
    EXPECT_EQ(static_cast<std::uint8_t>(state[s + 63]), 1);
    EXPECT_EQ(static_cast<std::uint8_t>(state[s + 73]), 4);
    EXPECT_EQ(static_cast<std::uint8_t>(state[s + 74]), 5);
    EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 117), 10);
    EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 121), 55);
    // The report holds the temperature as one signed byte, 0xFC; it has to be sign-extended into
    // the 32-bit field, or 252 would be read here.
    EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 125), -4);
    EXPECT_EQ(static_cast<std::uint8_t>(state[s + 146]), 6);
    EXPECT_EQ(static_cast<std::uint8_t>(state[s + 151]), 2);
    EXPECT_EQ(static_cast<std::uint8_t>(state[s + 156]), 0);
    EXPECT_EQ(test::ReadLE<std::int32_t>(state, s + 176), 9);
    EXPECT_EQ(state.mid(s + 192, 8), QByteArray("\x39\x05\0\0\x02\0\x01\0", 8));

    EXPECT_EQ(static_cast<std::uint8_t>(ports[kPortStateSize + 0]), 0x10);
    EXPECT_EQ(static_cast<std::uint8_t>(ports[kPortStateSize + 119]), 0x10 + 119);
    EXPECT_EQ(static_cast<std::uint8_t>(ports[kPortStateSize + 120]), 0); // the 24-port layout fills 30 entries
    EXPECT_EQ(static_cast<std::uint8_t>(poe[kPoEStateSize + 0]), 0x80);
    EXPECT_EQ(static_cast<std::uint8_t>(poe[kPoEStateSize + 269]), 0x80 + (269 & 0x3F));
    EXPECT_EQ(static_cast<std::uint8_t>(poe[kPoEStateSize + 270]), 0);
}

TEST_F(DeviceBlockDumpTest, IPv6AddressTakesAllSixteenBytes) {
    FDevices[0]->SetRegIPPstr("2001:db8::1");
    const QByteArray state = Dump(kDeviceStateBlockName, kDeviceStateSize);
    EXPECT_EQ(state.mid(16, 16), QByteArray("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16));
    // A shorter address written over a longer one must clear the rest of the field: otherwise the
    // final 01 of the IPv6 address would remain in byte 15.
    FDevices[0]->SetRegIPPstr("10.1.2.3");
    EXPECT_EQ(Dump(kDeviceStateBlockName, kDeviceStateSize).mid(16, 16),
              QByteArray("\x0a\x01\x02\x03\0\0\0\0\0\0\0\0\0\0\0\0", 16));
}

// The chassis poller of a backbone slot works on the slot's records: its SNMP reads land in the state record
// where the other programs read them, and its own block and traffic areas keep the layouts shared with the
// device blocks.
TEST_F(DeviceBlockDumpTest, ChassisPollerWritesIntoTheSlotsRecords) {
    test::SnmpdFixture snmpd;
    ASSERT_TRUE(snmpd.Start()) << snmpd.Error().toStdString();
    // The model decides whether a slot is a backbone one, so it is set before the poller is built
    // on the device.
    FDevices[2]->SetModelName(QStringLiteral("KQ169"));
    ASSERT_TRUE(FDevices[2]->Get_IsBackbone());
    TKRO_Device& device = *FDevices[2];
    device.SetSNMPState(kSNMPStateNoResponse); // not Normal: the poller first reads the up time
    TSimpleSNMPAgent agent(snmpd.Host(), snmpd.Port(), [&device](std::uint8_t Code) {
        if (Code == kSnmpProgressAnswer) {
            device.SetSNMPState(kSNMPStateNormal); // what the slot's observer does with an answer
        }
    });
    agent.SetCommunityR(QString::fromLatin1(test::SnmpdFixture::ReadCommunity));
    TBackBoneObserver poller(device.GetDeviceData(), device, &agent);
    // This call does the polling: it asks the agent for the up time, the callback above sets the
    // state to Normal when the answer arrives, and only then is the result false.
    EXPECT_FALSE(poller.IsStopped());

    const QByteArray st = Dump(kDeviceStateBlockName, kDeviceStateSize);
    const std::size_t s = 2 * kDeviceStateSize;
    EXPECT_EQ(test::ReadLE<std::int32_t>(st, s + 0), 1003);
    EXPECT_EQ(static_cast<std::uint8_t>(st[s + 35]), 133);
    EXPECT_GT(test::ReadLE<std::uint64_t>(st, s + 37), 0u); // sysUpTime of the agent
    EXPECT_EQ(static_cast<std::uint8_t>(st[s + 50]), 1);
    EXPECT_EQ(test::ReadLE<std::uint64_t>(st, kDeviceStateSize + 37), 0u); // the other slots untouched

    const QByteArray data = Dump(kDeviceDataBlockName, kDeviceDataSize);
    EXPECT_EQ(test::ReadLE<std::uint32_t>(data, 2 * kDeviceDataSize + 296), 0u); // no address of the block

    TBackboneChassisBlock block{};
    // The poller's block is its own memory, not part of the slot's records, so it is examined
    // through a copy instead of a dump.
    poller.CopyChassisBlock(block);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&block);
    EXPECT_EQ(raw[6 + 14], 1);                                   // master flag of slot 33
    EXPECT_EQ(static_cast<std::int8_t>(raw[166 + 14 + 18]), -1); // line card 1: initial value -1 (low byte)
    TTrafficSlice& area = poller.TrafficArea(1);
    // The same 2016 at which the second control block was found in the dump of the fresh slots;
    // both areas have to keep one layout.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(area.Control48()) - area.Bytes, 2016);
}

// The chassis poller writes the up time and the SNMP state of its slot on the observer's thread while the
// agent's thread changes the device and the consoles' threads copy its state: all of it goes through the
// device's lock (ThreadSanitizer reports any write that does not).
TEST_F(DeviceBlockDumpTest, ChassisPollerSharesTheDevicesLock) {
    test::SnmpdFixture snmpd;
    ASSERT_TRUE(snmpd.Start()) << snmpd.Error().toStdString();
    TKRO_Device& device = *FDevices[2];
    device.SetModelName(QStringLiteral("KQ169"));
    TSimpleSNMPAgent agent(snmpd.Host(), snmpd.Port(), [&device](std::uint8_t Code) {
        if (Code == kSnmpProgressAnswer) {
            device.SetSNMPState(kSNMPStateNormal);
        }
    });
    agent.SetCommunityR(QString::fromLatin1(test::SnmpdFixture::ReadCommunity));
    TBackBoneObserver poller(device.GetDeviceData(), device, &agent);

    constexpr int kPolls = 100;
    // Raised by the observer thread after its last poll, it ends the loops of the other threads,
    // so their number of rounds depends on timing.
    std::atomic<bool> done{false};
    std::atomic<int> notNormal{0};
    std::thread observer([&] {
        for (int i = 0; i < kPolls; ++i) {
            device.SetSNMPState(kSNMPStateNoResponse); // each poll asks for the up time first
            // A poll that got no answer would leave the state at NoResponse and be counted here.
            // The count is reliable because the other threads never set the SNMP state.
            if (poller.IsStopped()) {
                ++notNormal;
            }
        }
        done = true;
    });
    std::thread agentThread([&] {
        for (int i = 0; !done; ++i) {
            device.SetTempCurrent(i);
            // Switches between two states so that the record keeps changing while it is being
            // copied.
            device.SetDevState(i % 2 == 0 ? asRunning : asSleep);
        }
    });
    std::vector<std::thread> consoles;
    std::atomic<std::uint64_t> lastUpTime{0};
    for (int r = 0; r < 2; ++r) {
        consoles.emplace_back([&] {
            while (!done) {
                // Takes the whole record by value, so the up time is then read from a private copy
                // that the poller cannot change.
                const TDeviceStateRec state = device.GetDeviceState();
                // Both consoles store here and the last store wins. It stays 0 if polling ends
                // before either has made a copy, and the final comparison holds in that case too.
                lastUpTime = state.SysUpTime;
                (void)device.GetSNMPState();
            }
        });
    }
    // All threads are joined before the checks: they use locals of this test by reference, and the
    // values compared below must no longer change.
    observer.join();
    agentThread.join();
    for (auto& th : consoles) {
        th.join();
    }
    EXPECT_EQ(notNormal, 0);
    EXPECT_EQ(device.GetSNMPState(), kSNMPStateNormal);
    const std::uint64_t upTime = device.GetDeviceState().SysUpTime;
    EXPECT_GT(upTime, 0u);
    // No poll runs after the join, so the final up time is the newest one and cannot be below a
    // value a console saw earlier.
    EXPECT_GE(upTime, lastUpTime.load());
}

} // namespace
} // namespace kro
