// Every request the console builds, read back through the protocol's command table the way the server reads it:
// length, payload length, checksum and each field at its offset.

#include "console/core/U_ManageRequests.h"

#include "common/CU_Zlib.h"
#include "common/U_MgmtCommands.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <map>
#include <string>

namespace kro::console {
namespace {

// The request's numeric fields by their names in the command table.
std::map<std::string, std::int64_t> FieldsOf(const TMgmtPacket& Frame) {
    // A code that the table lacks leaves the map empty, so a caller's at() throws and fails its
    // test instead of comparing a default value. Two fields of the same name would leave only the
    // later one's value.
    std::map<std::string, std::int64_t> fields;
    const TMgmtCommand* command = FindMgmtCommand(Frame.Code());
    if (command != nullptr) {
        for (const TMgmtField& field : command->Request) {
            fields[field.Name] = ReadMgmtField(Frame, field);
        }
    }
    return fields;
}

// What the table says of the frame's code: total and payload length as the console writes them.
void ExpectTableLayout(const TMgmtPacket& Frame) {
    const TMgmtCommand* command = FindMgmtCommand(Frame.Code());
    // A fatal assertion leaves this helper only; the calling test goes on with its own checks of
    // the frame.
    ASSERT_NE(command, nullptr) << Frame.Code();
    // A RequestLength of 0 in the table skips both comparisons. The frame's own total length is
    // still held against its real size below.
    if (command->RequestLength != 0) {
        EXPECT_EQ(static_cast<std::uint32_t>(Frame.Size()), command->RequestLength) << Frame.Code();
        EXPECT_EQ(Frame.PayloadLength(), command->RequestPayloadLength) << Frame.Code();
    }
    EXPECT_EQ(Frame.TotalLength(), static_cast<std::uint32_t>(Frame.Size()));
    EXPECT_EQ(Frame.Prefix(), MgmtPrefix);
    // The device list frame carries its number of identifiers as the count, so here it is compared
    // with itself; TaskDeviceListIsOneStream checks the number. Other frames must carry 1.
    EXPECT_EQ(Frame.Count(), Frame.Code() == cmdFirmwareTaskExtraData ? Frame.Count() : 1u);
    EXPECT_EQ(Frame.Check(), mcNoError) << Frame.Code();
}

// Fills a record so that a field copied from the wrong offset shows. The step of 7 shares no
// factor with 256, so no byte value repeats within 256 bytes and neighbours always differ: seed 3
// gives 3, 10, 17 and so on, and wraps from 255 at index 36 to 6 at index 37.
QByteArray Pattern(int Size, int Seed) {
    QByteArray bytes(Size, '\0');
    for (int n = 0; n < Size; ++n) {
        bytes[n] = static_cast<char>((n * 7 + Seed) & 0xFF);
    }
    return bytes;
}

// Builds each fixed-size request once and looks its values up by the table's field names, so an
// offset that differs between builder and table shows as a wrong value. A case with an empty map
// has only its layout checked.
TEST(ManageRequestsTest, FixedFramesMatchTheCommandTable) {
    struct Case {
        TMgmtPacket Frame;
        std::map<std::string, std::int64_t> Fields;
    };
    // The values are what the frame must hold, not always what was passed in: a restart switched
    // off is given 600 seconds and must carry 0, and a device change without a view must carry
    // group tree 0.
    const std::vector<Case> cases = {
        {MakeSessionConnect(), {}},
        {MakeNextIDRequest(21), {{"kind", 21}}},
        {MakeLiveSync(1005), {{"device identifier", 1005}}},
        {MakeStateBlockRequest(1, 300), {{"request flag", 1}, {"reply count", 300}}},
        {MakeDetectionRequest(), {}},
        {MakeHourTrafficRequest(1003, 4), {{"device identifier", 1003}, {"unit slot", 4}}},
        {MakeBackboneRequest(1004), {{"device identifier", 1004}}},
        {MakeOnlineHostsRequest(), {}},
        {MakeFirmwareStateRequest(), {}},
        {MakeAutoConfigListRequest(), {}},
        {MakeDeviceChanged(dcDeleted, 1007),
         {{"kind", 30},
          {"device or group identifier", 1007},
          {"active flag or device identifier", 0},
          {"group tree", 0}}},
        {MakeDeviceChanged(dcActivation, 1007, 1),
         {{"kind", 50},
          {"device or group identifier", 1007},
          {"active flag or device identifier", 1},
          {"group tree", 0}}},
        {MakeAccountChanged(ckEdit, 12), {{"change kind", 20}, {"operator key", 12}}},
        {MakeServerRestart(true, 600), {{"mode", 1}, {"seconds", 600}}},
        {MakeServerRestart(false, 600), {{"mode", 0}, {"seconds", 0}}},
        {MakeStandardRequest(cmdSetAlertMailInterval, 300), {{"seconds", 300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Frame.Code());
        ExpectTableLayout(c.Frame);
        const auto fields = FieldsOf(c.Frame);
        for (const auto& [name, value] : c.Fields) {
            // Checked before at(), so that a field name missing from the table is reported by name
            // instead of ending the test with an exception.
            ASSERT_TRUE(fields.contains(name)) << name;
            EXPECT_EQ(fields.at(name), value) << name;
        }
    }
    // The loop above compares numbers only, so the texts that go with these requests are checked
    // here. The wording is not uniform: "Add", but "Deleted".
    EXPECT_EQ(MakeAccountChanged(ckAdd, 3).Text(), QStringLiteral("Add"));
    EXPECT_EQ(MakeAccountChanged(ckDelete, 3).Text(), QStringLiteral("Deleted"));
    EXPECT_EQ(MakeServerRestart(true, 1).Text(), QStringLiteral("0"));
}

// A device moved in a view is filed by the server under that view's tree (view mode + 1).
TEST(ManageRequestsTest, ParentChangeCarriesTheTreeOfTheView) {
    // Views 0, 1 and 2 must give trees 1, 2 and 3. The added 1 keeps the first view apart from the
    // 0 that a change without a view carries.
    for (int view = 0; view < 3; ++view) {
        const TMgmtPacket frame = MakeDeviceChanged(dcParentChanged, 2, 1009, view);
        const auto fields = FieldsOf(frame);
        EXPECT_EQ(fields.at("kind"), 51);
        EXPECT_EQ(fields.at("device or group identifier"), 2);
        EXPECT_EQ(fields.at("active flag or device identifier"), 1009);
        EXPECT_EQ(fields.at("group tree"), view + 1);
    }
}

// The permit notice: mark, action and group code where the server reads them, the name zero-terminated at 60 and
// cut so that its last byte stays 0, the suffix right after the record.
TEST(ManageRequestsTest, PermitNoticeLaysOutItsRecord) {
    // The cases cover an ordinary name, a short one, a null one that must leave the field empty,
    // and one of 300 characters, of which 216 fit before the closing 0.
    const struct {
        std::int32_t Mark, Action, Code;
        QString Name;
        QByteArray NameBytes; // the 217 bytes at 60 up to the first 0
    } cases[] = {
        {1113, 40, 77, QStringLiteral("Office_A__1"), "Office_A__1"},
        {1113, 43, 5, QStringLiteral("Lab"), "Lab"},
        {0, 31, 9, QString(), ""},
        {1113, 40, 8, QString(300, QLatin1Char('x')), QByteArray(216, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Action);
        const TMgmtPacket frame = MakeMDSPermitRequest(c.Mark, c.Action, c.Code, c.Name);
        ExpectTableLayout(frame);
        // The size adds up from a header of 32 bytes, the record of 245 and the suffix of 4. The
        // record ends at 277, which is the name's offset 60 plus its 217 bytes.
        ASSERT_EQ(frame.Size(), 281);
        EXPECT_EQ(frame.PayloadLength(), 245u);
        EXPECT_EQ(frame.I32(32), c.Mark);
        EXPECT_EQ(frame.I32(36), c.Action);
        // The four bytes between action and code, and the twelve between code and name, belong to
        // no argument and must go out as zeros.
        EXPECT_EQ(frame.I32(40), 0);
        EXPECT_EQ(frame.I32(44), c.Code);
        EXPECT_EQ(frame.Field(48, 12), QByteArray(12, '\0'));
        const QByteArray name = frame.Field(60, 217);
        // For the name of 300 characters the first 0 is found at index 216, byte 276 of the frame,
        // so the comparison covers all 216 characters kept.
        EXPECT_EQ(name.left(name.indexOf('\0')), c.NameBytes);
        EXPECT_EQ(name.at(216), '\0');
        EXPECT_EQ(frame.U32(277), MgmtSuffix);
        EXPECT_EQ(FieldsOf(frame).at("group code"), c.Code);
    }
}

// These requests differ only in code and device identifier. The payload length must be 8 for each
// of them, whatever the size of the reply it asks for.
TEST(ManageRequestsTest, DeviceDataRequestsAreShortWithPayloadEight) {
    for (const std::int32_t code : {1124, 1125, 1126, 1127, 1850, 1851, 1852, 1857}) {
        const TMgmtPacket frame = MakeDeviceDataRequest(code, 1006);
        SCOPED_TRACE(code);
        ExpectTableLayout(frame);
        EXPECT_EQ(frame.Size(), MgmtShortSize);
        EXPECT_EQ(frame.PayloadLength(), 8u);
        EXPECT_EQ(FieldsOf(frame).at("device identifier"), 1006);
    }
}

// The login carries the operator ID and the password in the one text field the server splits.
TEST(ManageRequestsTest, LoginCarriesThePassword) {
    // The password holds a space and a tab on purpose: splitting the text must separate the
    // operator ID and still give the password back whole.
    const TMgmtPacket frame = MakeLogin(7, QStringLiteral("oper"), QStringLiteral("pa ss\tword"));
    ExpectTableLayout(frame);
    EXPECT_EQ(FieldsOf(frame).at("operator key"), 7);
    const TLoginText text = ParseLoginText(frame);
    EXPECT_EQ(text.OperatorID, QStringLiteral("oper"));
    EXPECT_EQ(text.Password, QStringLiteral("pa ss\tword"));
}

// A text longer than the field is cut so that its terminating NUL still fits before the suffix.
TEST(ManageRequestsTest, LongTextIsCutBeforeTheSuffix) {
    const TMgmtPacket frame = MakeStandardRequest(cmdSetSiteName, 0, 0, 0, QString(400, QLatin1Char('x')));
    ExpectTableLayout(frame);
    EXPECT_EQ(frame.Text().size(), MgmtTextSize - 1);
    // Read as a raw byte, because Text() alone could not tell a terminating NUL from a text that
    // merely stopped at the end of the field.
    EXPECT_EQ(frame.U8(MgmtTextOffset + MgmtTextSize - 1), 0);
}

// Add and edit send the whole profile record at 40; delete sends the profile identifier alone there.
TEST(ManageRequestsTest, ProfileRequestByKind) {
    QByteArray record = Pattern(kProfileRecordSize, 3);
    // The record starts with its profile identifier. Writing 44 over the pattern there makes the
    // record agree with the identifier passed beside it.
    qToLittleEndian<std::int32_t>(44, record.data());
    for (const std::int32_t kind : {ckAdd, ckEdit}) {
        const std::optional<TMgmtPacket> frame = MakeSNMPUserProfile(kind, 44, record, 44);
        ASSERT_TRUE(frame);
        ExpectTableLayout(*frame);
        EXPECT_EQ(frame->Field(40, kProfileRecordSize), record);
        EXPECT_EQ(FieldsOf(*frame).at("kind"), kind);
    }
    const std::optional<TMgmtPacket> deletion = MakeSNMPUserProfile(ckDelete, 44, QByteArray(), 44);
    ASSERT_TRUE(deletion);
    ExpectTableLayout(*deletion);
    EXPECT_EQ(FieldsOf(*deletion).at("profile identifier"), 44);
    // A record of the wrong size gives no frame at all; it is not padded to fit.
    EXPECT_FALSE(MakeSNMPUserProfile(ckAdd, 44, record.left(100), 44));
}

// 1572 sends the item's configuration block and the two values after it (item offsets 244 and 246).
TEST(ManageRequestsTest, ConfigItemSendsItsTail) {
    QByteArray record = Pattern(kConfigRecordSize, 11);
    qToLittleEndian<std::int32_t>(1003, record.data());
    qToLittleEndian<std::uint16_t>(0xBEEF, record.data() + 244);
    record[246] = static_cast<char>(0x5A);
    const std::optional<TMgmtPacket> frame = MakeAutoConfigItem(record);
    ASSERT_TRUE(frame);
    ExpectTableLayout(*frame);
    EXPECT_EQ(FieldsOf(*frame).at("device identifier"), 1003);
    EXPECT_EQ(frame->Field(36, kConfigRequestSize), record.mid(76, kConfigRequestSize));
    // Item offset 76 lands at frame offset 36, so the value at item offset 244 is read at 36 + 168
    // and the one at 246 at 36 + 170.
    EXPECT_EQ(frame->U16(36 + 168), 0xBEEF);
    EXPECT_EQ(frame->U8(36 + 170), 0x5A);
    EXPECT_EQ(frame->Field(37, 6), record.mid(77, 6)); // the switch's MAC where the server looks for it
    // An item of 200 bytes ends before the two values at 244 and 246, so no frame may be built
    // from it.
    EXPECT_FALSE(MakeAutoConfigItem(record.left(200)));
}

// Covers the requests that copy a caller's record into the frame from offset 32, and the FTP
// server block, which is laid out field by field. Builders that take a code must refuse one they
// do not serve, and a record of the wrong size.
TEST(ManageRequestsTest, RecordFramesCarryTheirRecord) {
    const QByteArray task = Pattern(kFirmwareTaskSize, 5);
    for (const std::int32_t code : {1281, 1282, 1283, 1284}) {
        const std::optional<TMgmtPacket> frame = MakeFirmwareTask(code, task);
        ASSERT_TRUE(frame) << code;
        ExpectTableLayout(*frame);
        EXPECT_EQ(frame->Field(32, kFirmwareTaskSize), task);
    }
    EXPECT_FALSE(MakeFirmwareTask(1285, task));
    EXPECT_FALSE(MakeFirmwareTask(1281, task.left(10)));

    const QByteArray schedule = Pattern(kScheduleRecordSize, 9);
    for (const std::int32_t code : {1602, 1603}) {
        const std::optional<TMgmtPacket> frame = MakeScheduleTask(code, 0, schedule);
        ASSERT_TRUE(frame);
        ExpectTableLayout(*frame);
        EXPECT_EQ(frame->Field(32, kScheduleRecordSize), schedule);
    }
    // A deletion names its schedule by identifier and needs no record, while 1602 and 1603 take
    // everything from the record and are given 0 as the identifier.
    const std::optional<TMgmtPacket> deletion = MakeScheduleTask(1604, 31, {});
    ASSERT_TRUE(deletion);
    ExpectTableLayout(*deletion);
    EXPECT_EQ(FieldsOf(*deletion).at("schedule identifier"), 31);
    EXPECT_FALSE(MakeScheduleTask(1602, 0, schedule.left(50)));

    TFTPServerBlock ftp;
    ftp.ServerIP = QStringLiteral("10.1.2.3");
    ftp.Port = 2121;
    ftp.UserID = QStringLiteral("fw");
    ftp.Password = QStringLiteral("pw");
    ftp.RunningCount = 4;
    const TMgmtPacket frame = MakeFTPServerRequest(ftp);
    ExpectTableLayout(frame);
    // The address fills bytes 32 to 81, the user ID 86 to 135 and the password 136 to 185. The two
    // numbers are read through the table instead, which ties their places to its entries.
    EXPECT_EQ(frame.Text(32, 50), ftp.ServerIP);
    EXPECT_EQ(FieldsOf(frame).at("port"), 2121);
    EXPECT_EQ(frame.Text(86, 50), ftp.UserID);
    EXPECT_EQ(frame.Text(136, 50), ftp.Password);
    EXPECT_EQ(FieldsOf(frame).at("parallel upgrades"), 4);
}

// Follows a list of identifiers into one compressed stream and back. The negative task identifier
// is there to show the sign extension in the 64-bit header field.
TEST(ManageRequestsTest, TaskDeviceListIsOneStream) {
    const std::vector<std::int32_t> ids = {1001, 1002, 1500};
    const std::optional<TMgmtPacket> frame = MakeFirmwareTaskDevices(-5, ids);
    ASSERT_TRUE(frame);
    ExpectTableLayout(*frame);
    const auto fields = FieldsOf(*frame);
    EXPECT_EQ(fields.at("task identifier"), -5);
    EXPECT_EQ(frame->Count(), 3u);
    const std::optional<QByteArray> list = frame->Inflate(MgmtHeaderSize, 12);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 12);
    // Each identifier takes four bytes, so the third one starts at byte 8 of the 12.
    EXPECT_EQ(qFromLittleEndian<std::int32_t>(list->constData() + 8), 1500);
    // The header as the server reads it: the identifier with its sign-extended high half, the count, the total
    // length of header, stream and suffix, the stream's size; the stream is level 9 of the 12 bytes.
    const std::optional<QByteArray> stream = ZlibCompress(*list, 9);
    ASSERT_TRUE(stream);
    EXPECT_EQ(frame->I32(8), -5);
    EXPECT_EQ(frame->I32(12), -1);
    EXPECT_EQ(frame->I32(16), 3);
    EXPECT_EQ(frame->I32(20), 36 + stream->size());
    EXPECT_EQ(frame->I32(24), stream->size());
    // The compressed bytes themselves are compared, so another compression level in the builder
    // fails here even though the stream would still inflate to the same list.
    EXPECT_EQ(frame->Field(32, static_cast<int>(stream->size())), *stream);
    // For a positive identifier the high half must be 0, where -5 gave -1. An empty list, tried
    // next, builds no frame.
    EXPECT_EQ(MakeFirmwareTaskDevices(7, ids)->I32(12), 0);
    EXPECT_FALSE(MakeFirmwareTaskDevices(1, {}));
}

// Device-data replies laid out as the server writes them, and refusals of what does not fit.
TEST(ManageRequestsTest, DeviceDataRepliesByCode) {
    struct Case {
        std::int32_t Request;
        int Total;
        int TableOffset;
        int TableSize;
        int TailOffset;
        int TailSize;
    };
    // Each total is the end of the last part plus the suffix of 4. For 1124 the table runs from 44
    // to 164, its tail to 188, and the total is 192. For 1857 the table ends at 276, a 16-bit
    // value follows, the tail runs from 278 to 298, a second value ends at 300, and the total is
    // 304.
    const std::vector<Case> cases = {
        {1124, 192, 44, 120, 164, 24}, {1125, 328, 44, 256, 300, 24},  {1126, 318, 44, 270, 0, 0},
        {1127, 624, 44, 576, 0, 0},    {1850, 10280, 36, 10240, 0, 0}, {1852, 10280, 36, 10240, 0, 0},
        {1857, 304, 36, 240, 278, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Request);
        // The reply's code is the request's plus 10, so 1124 is answered by 1134.
        TMgmtPacket reply = TMgmtPacket::Create(c.Request + 10, c.Total);
        const QByteArray table = Pattern(c.TableSize, c.Request);
        reply.SetField(c.TableOffset, table);
        // Replies to codes up to 1127 hold a 64-bit link mask at 36, which is why their tables
        // start at 44 and not at 36. Its eight bytes all differ, so a wrong byte order shows.
        if (c.Request <= 1127) {
            reply.SetU64(36, 0x0102030405060708ull);
        }
        if (c.TailSize > 0) {
            reply.SetField(c.TailOffset, Pattern(c.TailSize, 1));
        }
        if (c.Request == 1857) {
            reply.SetU16(276, 0x1234);
            reply.SetU16(298, 0x5678);
        }
        // Stamped after the last field is set, so that the checksum covers the contents as they
        // are read.
        reply.StampChecksum();
        const std::optional<TDeviceDataReply> data = ReadDeviceDataReply(c.Request, reply);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->Table, table);
        if (c.Request <= 1127) {
            EXPECT_EQ(data->LinkMask, 0x0102030405060708ull);
        }
        EXPECT_EQ(data->Tail, c.TailSize > 0 ? Pattern(c.TailSize, 1) : QByteArray());
        if (c.Request == 1857) {
            EXPECT_EQ(data->Value1, 0x1234);
            EXPECT_EQ(data->Value2, 0x5678);
        }
        // The server's refusal echoes the request's own code; a short reply is none either.
        EXPECT_FALSE(ReadDeviceDataReply(c.Request, MakeDeviceDataRequest(c.Request, 1)));
        EXPECT_FALSE(ReadDeviceDataReply(c.Request, TMgmtPacket::Create(c.Request + 10, c.Total - 8)));
    }
}

// The caller's bound decides whether a reply is taken. Five records under a bound of four give
// nothing, not the first four, and a bound of 0 refuses the data instead of meaning no limit.
TEST(ManageRequestsTest, CompressedRepliesInflateWithinTheirBound) {
    const QByteArray block = Pattern(5 * kDeviceStateRecordSize, 2);
    const std::optional<TMgmtPacket> reply = TMgmtPacket::Compressed(1132, block, 5);
    ASSERT_TRUE(reply);
    EXPECT_EQ(InflateReply(*reply, MgmtCompressedOffset, 5 * kDeviceStateRecordSize), block);
    EXPECT_FALSE(InflateReply(*reply, MgmtCompressedOffset, 4 * kDeviceStateRecordSize));
    EXPECT_FALSE(InflateReply(*reply, MgmtCompressedOffset, 0));
}

// Writes each reply at fixed offsets and reads it back through its reader, so a change of layout
// must be made in both places.
TEST(ManageRequestsTest, ReplyReaders) {
    TMgmtPacket connect = TMgmtPacket::Create(cmdSessionConnectReply, MgmtSessionConnectReplySize);
    connect.SetText(QStringLiteral("Head Office"), 32, 100);
    connect.SetU8(132, 1);
    // The fields are packed without alignment: the two doubles at 197 and 205 take eight bytes
    // each, and the device count follows directly at 213.
    connect.SetF64(197, 46000.5);
    connect.SetF64(205, 46000.25);
    connect.SetI32(213, 512);
    connect.SetU8(229, 1);
    connect.StampChecksum();
    const std::optional<TConnectReply> c = ReadConnectReply(connect);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->SiteName, QStringLiteral("Head Office"));
    EXPECT_TRUE(c->SiteNameFromServer);
    EXPECT_DOUBLE_EQ(c->ServerTime, 46000.5);
    EXPECT_DOUBLE_EQ(c->ServerUtc, 46000.25);
    EXPECT_EQ(c->MaxDeviceCount, 512);
    EXPECT_TRUE(c->IPMEnabled);
    EXPECT_EQ(c->ConnectInfo.size(), kConnectInfoSize);
    EXPECT_FALSE(ReadConnectReply(MakeSessionConnect()));

    QByteArray block(kLiveStateSize, '\0');
    // Offsets are given as in the whole frame, less the 32 header bytes that the block does not
    // contain: 105, 113 and 117 become 73, 81 and 85.
    qToLittleEndian<std::int32_t>(600, block.data() + 105 - 32);
    qToLittleEndian<std::int32_t>(1, block.data() + 113 - 32);
    // Larger than 2147483647, so a reader that took the time as a signed number would return a
    // negative value.
    qToLittleEndian<std::uint32_t>(3955000000u, block.data() + 117 - 32);
    TMgmtPacket live = TMgmtPacket::Create(cmdLiveSync, 189);
    live.SetField(32, block);
    live.StampChecksum();
    const std::optional<TLiveStateReply> l = ReadLiveStateReply(live);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->Block, block);
    EXPECT_EQ(l->AlertMailInterval, 600);
    EXPECT_EQ(l->RestartMode, 1);
    EXPECT_EQ(l->RestartTime, 3955000000u);

    TMgmtPacket ipt = MakeIPTRequest(17);
    // Only the low byte is the vendor: 0x0102 must be read as 2, not as 258.
    ipt.SetI32(36, 0x0102);
    ipt.SetText(QStringLiteral("http://x\tuser\tpw"));
    const std::optional<TIPTReply> i = ReadIPTReply(ipt);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->Vendor, 2);
    EXPECT_EQ(i->Texts, (QStringList{QStringLiteral("http://x"), QStringLiteral("user"), QStringLiteral("pw")}));
    EXPECT_EQ(i->Ticket, 17);
}

} // namespace
} // namespace kro::console
