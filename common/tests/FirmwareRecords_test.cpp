/*
 * Pins the byte layout of the firmware task record and of the device list that goes with it. Tasks
 * are filled through the setters, turned into bytes and compared with records built by hand from
 * offsets, so a moved or resized field shows up at once. The other direction is covered too:
 * readers take a byte block and a separately given count, and return only what both of them allow.
 */
#include "common/FirmwareRecords.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

namespace kro {
namespace {

// A record of zeros with little-endian integers and byte runs put at their offsets.
QByteArray Golden(std::initializer_list<std::pair<int, QByteArray>> Runs) {
    // Starting from zeros means that each byte not named by a run is expected to be zero, so stray
    // data in gaps or behind short texts fails the comparison as well.
    QByteArray bytes(kFirmwareTaskRecSize, '\0');
    for (const auto& [offset, run] : Runs) {
        // The copy does not check bounds: offset plus length of a run must stay within the record
        // size.
        std::memcpy(bytes.data() + offset, run.constData(), static_cast<std::size_t>(run.size()));
    }
    return bytes;
}

QByteArray Le32(std::int32_t Value) {
    QByteArray b(4, '\0');
    qToLittleEndian(Value, b.data());
    return b;
}

QByteArray Le16(std::uint16_t Value) {
    QByteArray b(2, '\0');
    qToLittleEndian(Value, b.data());
    return b;
}

QByteArray Byte(int Value) {
    return QByteArray(1, static_cast<char>(Value));
}

TFirmwareTaskRec Named(const QString& Name) {
    TFirmwareTaskRec t = NewFirmwareTask();
    SetFirmwareTaskName(t, Name);
    SetFirmwareTaskUser(t, QStringLiteral("op"));
    return t;
}

TEST(FirmwareRecords, GoldenBytes) {
    const int dummy = 0;
    TFirmwareTaskRec rebootOnly = Named(QStringLiteral("night"));
    rebootOnly.ModelCode = 93;
    rebootOnly.RebootOnly = 1;
    rebootOnly.RebootAfter = 1;
    // Bits 1 and 2 are set, which gives the single byte 6 expected at offset 275.
    rebootOnly.RebootDays = 0b0000'0110; // Monday, Tuesday
    rebootOnly.RebootStart = 3600;
    rebootOnly.RebootEnd = 7200;
    rebootOnly.DeviceCount = 2;
    // A real address is stored here on purpose. The expected record has nothing after the device
    // count at 284 to 287, so the pointer has to come out as zeros and not leak into the bytes.
    rebootOnly.DeviceArray = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&dummy));

    TFirmwareTaskRec noReboot = Named(QStringLiteral("day"));
    noReboot.ModelCode = 92;
    SetFirmwareTaskImage(noReboot, QStringLiteral("system.px1024g.v3.1.7.encrypted"));
    // The version is stored in reverse: build as 32 bits at 152, minor as 16 bits at 156, major at
    // 158. For 3.1.7 the values therefore appear as 7, 1, 3.
    noReboot.ImageMajor = 3;
    noReboot.ImageMinor = 1;
    noReboot.ImageBuild = 7;
    noReboot.FlashBank = 1;
    noReboot.UpgradeStart = 60;
    noReboot.UpgradeEnd = 720;
    noReboot.DeviceCount = 1;

    const struct {
        const char* Case;
        TFirmwareTaskRec Task;
        QByteArray Expected;
    } cases[] = {
        {"reboot only: no upgrade window, no image, version 0.0.0, reboot 1", rebootOnly,
         Golden({{4, "night"},
                 {124, "op"},
                 {160, Byte(93)},
                 {261, Le32(-1)},
                 {265, Le32(-1)},
                 {269, Le32(-1)},
                 {273, Byte(1)},
                 {274, Byte(1)},
                 {275, Byte(6)},
                 {276, Le32(3600)},
                 {280, Le32(7200)},
                 {284, Le32(2)}})},
        {"no reboot: days 0, reboot window -1", noReboot,
         Golden({{4, "day"},
                 {124, "op"},
                 {152, Le32(7)},
                 {156, Le16(1)},
                 {158, Le16(3)},
                 {160, Byte(92)},
                 {161, "system.px1024g.v3.1.7.encrypted"},
                 {261, Le32(1)},
                 {265, Le32(60)},
                 {269, Le32(720)},
                 {276, Le32(-1)},
                 {280, Le32(-1)},
                 {284, Le32(1)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const QByteArray bytes = FirmwareTaskBytes(c.Task);
        // The record is packed, with 32-bit values at odd offsets such as 261, so padding between
        // members would change this size.
        ASSERT_EQ(bytes.size(), 323);
        EXPECT_EQ(bytes.toHex(), c.Expected.toHex());
    }
    EXPECT_EQ(FirmwareTaskVersion(noReboot), QStringLiteral("3.1.7"));
    EXPECT_EQ(FirmwareTaskVersion(rebootOnly), QStringLiteral("0.0.0"));
}

// Texts fill their fields up to the last byte; the user field keeps its reserved tail zero.
TEST(FirmwareRecords, TextFields) {
    // 63 characters go in and 60 fit, filling bytes 4 to 63 completely. No terminator is stored
    // then, so a reader must stop at the field's end and not search for a NUL.
    const QString sixty(60, QLatin1Char('n'));
    TFirmwareTaskRec t = Named(sixty + QStringLiteral("cut"));
    const QByteArray bytes = FirmwareTaskBytes(t);
    EXPECT_EQ(bytes.mid(4, 60), sixty.toLatin1()) << "60 characters without a NUL";
    EXPECT_EQ(bytes.at(64), '\0') << "the comments start untouched";
    EXPECT_EQ(FirmwareTaskName(t), sixty);

    // The user text has 20 bytes from 124 on, and the eight bytes from 144 stay reserved. The 21st
    // character must be dropped, not spill into them.
    SetFirmwareTaskUser(t, QStringLiteral("abcdefghijklmnopqrstu")); // 21 characters
    EXPECT_EQ(FirmwareTaskUser(t), QStringLiteral("abcdefghijklmnopqrst"));
    EXPECT_EQ(FirmwareTaskBytes(t).mid(144, 8), QByteArray(8, '\0'));

    SetFirmwareTaskUser(t, QStringLiteral("x"));
    EXPECT_EQ(FirmwareTaskUser(t), QStringLiteral("x")) << "a shorter text leaves nothing of the longer";
    EXPECT_EQ(FirmwareTaskBytes(t).mid(124, 28), QByteArray("x") + QByteArray(27, '\0'));
}

TEST(FirmwareRecords, StateNames) {
    // A state without a name of its own, such as 8 or 255, reads as "Idle." just like state 0.
    const struct {
        int State;
        const char* Text;
    } cases[] = {{0, "Idle."}, {1, "StandBy."}, {3, "Pause"},  {7, "Success."},
                 {8, "Idle."}, {9, "Idle."},    {255, "Idle."}};
    for (const auto& c : cases) {
        EXPECT_EQ(FirmwareTaskStateText(static_cast<std::uint8_t>(c.State)), QLatin1String(c.Text)) << c.State;
    }
}

// Readers take only whole records and entries, never more than the count they were told.
TEST(FirmwareRecords, WholeRecordsAndDevices) {
    TFirmwareTaskRec a = Named(QStringLiteral("a"));
    a.TaskID = 5;
    TFirmwareTaskRec b = Named(QStringLiteral("b"));
    b.TaskID = 6;
    const QByteArray two = FirmwareTaskBytes(a) + FirmwareTaskBytes(b);
    // The count is an upper limit, not a promise. Two records plus 100 bytes make 746 bytes, which
    // hold two whole records of 323 even when three are announced. A negative count gives an empty
    // list.
    const struct {
        const char* Case;
        QByteArray Bytes;
        int Count;
        std::size_t Expected;
    } cases[] = {
        {"count and data agree", two, 2, 2},
        {"count beyond the data", two, 5, 2},
        {"a partial record at the end", two + QByteArray(100, 'x'), 3, 2},
        {"fewer than the data", two, 1, 1},
        {"negative count", two, -1, 0},
        {"nothing", QByteArray(), 3, 0},
    };
    for (const auto& c : cases) {
        const std::vector<TFirmwareTaskRec> tasks = FirmwareTasksOf(c.Bytes, c.Count);
        ASSERT_EQ(tasks.size(), c.Expected) << c.Case;
        if (!tasks.empty()) {
            EXPECT_EQ(tasks.front().TaskID, 5) << c.Case;
        }
    }

    const std::vector<std::int32_t> ids = {1001, -2, 70000};
    const QByteArray blob = FirmwareDeviceBlob(ids);
    // Each id takes four bytes, low byte first: 1001 is 0x3e9 and becomes e9030000, and -2 becomes
    // feffffff.
    EXPECT_EQ(blob.toHex(), QByteArray("e9030000feffffff70110100"));
    EXPECT_EQ(FirmwareDevicesOf(blob, 3), ids);
    EXPECT_EQ(FirmwareDevicesOf(blob, 9), ids) << "never more than the blob holds";
    // Ten bytes hold two whole ids; the two bytes left over are dropped, not padded into a third.
    EXPECT_EQ(FirmwareDevicesOf(blob.left(10), 3), (std::vector<std::int32_t>{1001, -2}));
    EXPECT_EQ(FirmwareDevicesOf(blob, 1), std::vector<std::int32_t>{1001});
}

} // namespace
} // namespace kro
