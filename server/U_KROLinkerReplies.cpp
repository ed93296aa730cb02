// The reply builders of a console's session: each takes what it needs from the server's parts (copies taken under
// their owners' locks), builds the frame and writes it after every lock is left.

#include "server/U_KROLinker.h"

#include "server/U_AppOptions.h"
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_FilterSpool.h"
#include "server/U_IPMHashList2.h"
#include "server/U_KROServer.h"
#include "server/U_SystemInfo.h"
#include "server/U_TcpConnection.h"

#include "common/CU_Zlib.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"

#include <cstring>

namespace kro {

namespace {

// The record count of a 1133 reply is the byte length of the list divided by this, so it has to
// match the record layout that the filter spool's ListRecords writes.
constexpr int kDetectionRecordSize = 16;
constexpr int kChassisBlockBytes = 1309;
// Goes into the count field of both the 1138 and the 1139 reply, whatever the size of the block
// that was packed.
constexpr std::uint32_t kTrafficReplyCount = 60;

// The payload length field of a device-data reply: the size of the table it carries.
int DeviceDataPayloadLength(std::int32_t Code) {
    // A code without a case of its own gets the radio-area size, so a new device-data command
    // needs a case here or its length field will be wrong. The figure covers the table alone: the
    // link mask at 36 and the auxiliary states that follow a port table are not counted in it.
    switch (Code) {
    case 1124:
        return kPorts24 * 4;
    case 1125:
        return static_cast<int>(kPortStateSize);
    case 1126:
        return kPorts24 * 9;
    case 1127:
        return static_cast<int>(kPoEStateSize);
    case cmdRequestWirelessInfo:
        return 264;
    default:
        return TKRO_Device::kRadioBlocks * TKRO_Device::kRadioBlockSize;
    }
}

} // namespace

// The frame is sized from the packed stream: with 500 bytes of stream the length field says 500,
// the stream fills 40 to 539 and the suffix comes right behind it. Count is passed through
// unchecked, and its meaning depends on the caller.
void TKRO_Linker::SendCompressed(std::int32_t Code, const QByteArray& Stream, std::uint32_t Count) {
    const int total = MgmtCompressedOffset + static_cast<int>(Stream.size()) + MgmtSuffixSize;
    TMgmtPacket reply = TMgmtPacket::Create(Code, total, static_cast<int>(Stream.size()));
    reply.SetCount(Count);
    reply.SetField(MgmtCompressedOffset, Stream);
    SendWithSessionValues(reply);
}

// Answers in the request's own frame, then releases the account and closes the connection. The
// reply has to go out first, because nothing can be written once the connection is closed.
void TKRO_Linker::Do_LogOut(TMgmtPacket& Frame) {
    try {
        Frame.SetText(QStringLiteral("Logout OK"));
        SendWithSessionValues(Frame);
        // A newer login may have taken the account over in the meantime. Logging out without this
        // comparison would then end the newer session's hold on the account.
        if (const std::shared_ptr<TUserAccount> account = Account();
            account && account->Session().get() == static_cast<TAccountSession*>(this)) {
            account->LogOut();
        }
    } catch (...) {
        DebugLog(QStringLiteral("Do_LogOut : failed"));
    }
    // Stands outside the try block so that the connection is closed even when the reply or the
    // logout threw.
    CloseConnection();
}

// Reads the kind of identifier at 36 and writes the new one at 40 of the same frame, which then
// serves as the reply.
void TKRO_Linker::Do_GetNextID(TMgmtPacket& Frame) {
    const std::optional<std::int32_t> id = NextID(Frame.I32(36));
    if (!id) {
        Refuse(Frame, FindMgmtCommand(cmdRequestNextID), QStringLiteral("no account or identifier source"));
        return;
    }
    Frame.SetI32(40, *id);
    SendWithSessionValues(Frame);
}

// Refreshes the shared server-state block with current figures and sends that block's frame as the
// reply. The request frame is used for the refusal alone, so without a block there is nothing to
// send.
void TKRO_Linker::Do_LiveSync(TMgmtPacket& Frame) {
    TSystemInfoBlocks* blocks = FContext.SystemBlocks;
    if (blocks == nullptr || !blocks->HasServerState()) {
        Refuse(Frame, FindMgmtCommand(cmdLiveSync), QStringLiteral("no server-state block"));
        return;
    }
    try {
        // The figures are read first: each owner takes its own lock, never inside the block's.
        TKRO_Server* server = FContext.Server;
        // The server, the options, the spools and the monitors may each be missing; their figures
        // then go out as zero or false and the reply is still sent.
        TApp_Options* options = FContext.Options;
        TServerEventSpooler* events = server != nullptr ? server->EventSpooler() : nullptr;
        TServerEventSpooler* hosts = server != nullptr ? server->IPMDataSpooler() : nullptr;
        const std::int32_t eventAverage = events != nullptr ? events->GetAverage() : 0;
        const std::int32_t eventPeak = events != nullptr ? events->GetPeak() : 0;
        const std::int64_t eventCut = events != nullptr ? events->CutFrames() : 0;
        const std::int64_t eventStored = events != nullptr ? events->StoredEvents() : 0;
        const std::int32_t hostAverage = hosts != nullptr ? hosts->GetAverage() : 0;
        const std::int32_t hostPeak = hosts != nullptr ? hosts->GetPeak() : 0;
        const std::int32_t maxID = server != nullptr ? server->GetMaxdeviceID() : 0;
        const bool slotsFull = FContext.Monitors != nullptr && FContext.Monitors->GetSlotsFull();
        const std::int32_t language = options != nullptr ? options->GetLanguageID() : 0;
        const std::int32_t mailInterval = options != nullptr ? options->GetAlertMailInterval() : 0;
        const std::int32_t configCount = FContext.ConfigSpool != nullptr ? FContext.ConfigSpool->Count() : 0;
        const std::int32_t restartMode = server != nullptr ? server->GetRestartMode() : 0;
        const std::uint32_t restartTime = server != nullptr ? server->GetRestartTime() : 0;
        const std::int32_t restartSeconds = server != nullptr ? server->GetRestartSeconds() : 0;
        const bool dataOver = options != nullptr && options->GetDataOverState();
        // The callback does nothing but copy the locals gathered above. Calling a getter of
        // another owner in here would take that owner's lock inside the block's.
        blocks->UpdateServerState([&](TKROServerState& State) {
            State.EventSpoolAverage = eventAverage;
            State.EventSpoolPeak = eventPeak;
            State.EventSpoolCutFrames = eventCut;
            State.EventSpoolStored = eventStored;
            State.IPMSpoolAverage = hostAverage;
            State.IPMSpoolPeak = hostPeak;
            State.MaxDeviceID = maxID;
            State.SlotsFull = slotsFull ? 1 : 0;
            State.LanguageID = language;
            State.AlertMailInterval = mailInterval;
            State.ConfigSpoolCount = configCount;
            State.RestartMode = restartMode;
            // The field is signed, so the cast keeps the bits but not the value above
            // 2,147,483,647: a restart time of 3,000,000,000 is stored as -1,294,967,296.
            State.RestartTime = static_cast<std::int32_t>(restartTime);
            State.RestartSeconds = restartSeconds;
            State.Reserved125 = 0;
            State.DataOverFlag = dataOver ? 1 : 0;
        });
    } catch (...) {
        // The console still gets a reply after a failure: if a getter threw, the update was not
        // reached and the block goes out with the values it held before.
        DebugLog(QStringLiteral("Live Sync1 : failed"));
    }
    TMgmtPacket reply(blocks->ServerStateFrame());
    SendWithSessionValues(reply);
}

// Sends the state records as one stream, packed by the server into this session's own
// FStateStream. A request with zero at 32 is refused before the server is asked.
void TKRO_Linker::Do_GetStateBlock(TMgmtPacket& Frame) {
    const TMgmtCommand* command = FindMgmtCommand(cmdRequestDeviceStateData_Block);
    if (Frame.I32(32) == 0 || FContext.Server == nullptr) {
        Refuse(Frame, command, QStringLiteral("no state block asked for"));
        return;
    }
    // While no state record changed, the stream this console got last is sent again as it is.
    if (!FContext.Server->CompressStateData(FStateStream)) {
        SendFailureReply(Frame, command);
        return;
    }
    // The count is the value the console itself put at 40 of its request, not a number of records
    // found here.
    SendCompressed(1132, FStateStream.Stream, Frame.U32(40));
}

// Records is set to zero at the start and filled in at the very end, so a caller that gets no
// stream also sees a count of zero.
std::optional<QByteArray> TKRO_Linker::CompressStateData(int& Records) {
    Records = 0;
    if (FContext.FilterSpool == nullptr) {
        return std::nullopt;
    }
    // The records are copied under the spool's lock; packing and sending happen after it is left.
    const QByteArray records = FContext.FilterSpool->ListRecords();
    if (records.isEmpty()) {
        return std::nullopt;
    }
    std::optional<QByteArray> stream = ZlibCompress(records);
    if (!stream) {
        WriteExceptionLog(LogError, QStringLiteral("CompressStateData : "), QStringLiteral("compression failed"));
        return std::nullopt;
    }
    // The division drops a remainder: 4,800 bytes give 300 records, and 4,810 bytes would give 300
    // as well.
    Records = static_cast<int>(records.size() / kDetectionRecordSize);
    return stream;
}

// An empty detection list takes the same way out as failed packing, so the console gets the
// failure reply and not a stream with a count of zero.
void TKRO_Linker::Do_GetDetectedMdsFilter(TMgmtPacket& Frame) {
    int records = 0;
    const std::optional<QByteArray> stream = CompressStateData(records);
    if (!stream) {
        SendFailureReply(Frame, FindMgmtCommand(cmdRequest_MdsDetectData));
        return;
    }
    SendCompressed(1133, *stream, static_cast<std::uint32_t>(records));
}

// Serves several table requests with one builder: the code picks the table, the identifier at 32
// picks the device, and the reply's code is the request's plus 10, so 1124 is answered with 1134.
// An identifier of zero is not looked up and ends in the failure reply.
void TKRO_Linker::Do_GetDeviceData(TMgmtPacket& Frame) {
    const std::int32_t code = Frame.Code();
    const TMgmtCommand* command = FindMgmtCommand(code);
    const std::int32_t id = Frame.I32(32);
    TKRO_Device* device = id != 0 && FContext.Server != nullptr ? FContext.Server->ID_Of(id) : nullptr;
    if (device == nullptr || command == nullptr) {
        SendFailureReply(Frame, command);
        return;
    }
    // The frame length comes from the command table, not from the data written below. Offsets and
    // sizes changed in the branches must still fit the ReplyLength of that command.
    const int total = static_cast<int>(command->ReplyLength);
    TMgmtPacket reply = TMgmtPacket::Create(code + 10, total, DeviceDataPayloadLength(code));
    // Gives a view and not a copy, so the record must stay alive until SetField has run. That is
    // why the tables are first held in named locals.
    const auto bytesOf = [](const auto& Record, int Size) {
        return QByteArrayView(reinterpret_cast<const char*>(&Record), Size);
    };
    // The branches rely on the numeric order of the codes: 1124 and 1125 carry port states, 1126
    // and 1127 PoE states, codes up to 1852 a radio area, and higher ones the wireless
    // information.
    if (code <= 1127) {
        reply.SetU64(36, device->GetPortLinkMask());
        if (code <= 1125) {
            const TPortStateTable ports = device->GetPortState();
            // The shorter reply takes the leading part of the same table. The auxiliary states
            // start right behind it, so their offset moves with this size.
            const int size = code == 1124 ? kPorts24 * 4 : static_cast<int>(kPortStateSize);
            reply.SetField(44, bytesOf(ports, size));
            const auto aux = device->GetAuxStates();
            reply.SetField(44 + size, QByteArrayView(reinterpret_cast<const char*>(aux.data()), aux.size()));
        } else {
            const TPoEStateTable poe = device->GetPoEState();
            reply.SetField(44, bytesOf(poe, code == 1126 ? kPorts24 * 9 : static_cast<int>(kPoEStateSize)));
        }
    } else if (code <= 1852) {
        // The request code selects the area: cmdRequestRadioState itself gives 10, the next code
        // gives 11.
        reply.SetField(36, device->GetRadioArea(10 + code - cmdRequestRadioState));
    } else {
        // Both getters below fill this one variable, so the first value has to be written into the
        // reply before the second getter overwrites it.
        std::uint16_t value = 0;
        // Cutting to the fixed size keeps a longer text from running into the two-byte value
        // stored right behind it.
        reply.SetField(36, device->GetWirelessInfo(value).left(TKRO_Device::kWirelessInfoSize));
        reply.SetU16(36 + TKRO_Device::kWirelessInfoSize, value);
        reply.SetField(278, device->GetAgentInfo166(value).left(TKRO_Device::kAgentInfo166Size));
        reply.SetU16(278 + TKRO_Device::kAgentInfo166Size, value);
    }
    SendWithSessionValues(reply);
}

// Takes the traffic from one of two sources, a line card's area or the device's own slice, and
// packs it the same way. A standard exception on the way is logged and answered with the failure
// reply, so the console is not left waiting.
void TKRO_Linker::Do_GetHourTraffic(TMgmtPacket& Frame) {
    const TMgmtCommand* command = FindMgmtCommand(cmdRequestHourTraffic);
    try {
        const std::int32_t id = Frame.I32(32);
        TKRO_Device* device = id != 0 && FContext.Server != nullptr ? FContext.Server->ID_Of(id) : nullptr;
        if (device == nullptr) {
            SendFailureReply(Frame, command);
            return;
        }
        const int card = Frame.I32(36);
        QByteArray block;
        // Card numbers 1 to 8 count on a backbone device alone. Card 0 or 9, or any card number on
        // another device, falls through to the device's own slice.
        if (device->Get_IsBackbone() && card >= 1 && card <= 8) {
            block = FContext.ChassisTraffic ? FContext.ChassisTraffic(id, card) : QByteArray();
        } else {
            TTrafficSlice slice;
            device->GetTrafficBuf(slice);
            // The short form is sent for devices of kind 1 whose slice is not wide; other devices
            // send the full slice.
            const bool whole = device->GetDeviceKind() != 1 || device->TrafficSliceWide();
            // The array copies the bytes, which it must, since the slice is gone at the end of
            // this branch while the block is packed after it.
            block = QByteArray(reinterpret_cast<const char*>(&slice),
                               static_cast<qsizetype>(whole ? kTrafficSliceSize : kTrafficSlice24Used));
        }
        const std::optional<QByteArray> stream = block.isEmpty() ? std::nullopt : ZlibCompress(block);
        if (!stream) {
            SendFailureReply(Frame, command);
            return;
        }
        SendCompressed(1138, *stream, kTrafficReplyCount);
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("KRO_Linker.Do_GetHourTraffic"), QString::fromLocal8Bit(e.what()));
        SendFailureReply(Frame, command);
    }
}

// An unknown device, one that is not a backbone, a missing chassis source and an empty block all
// leave the block empty and so share one failure reply.
void TKRO_Linker::Do_GetBackboneData(TMgmtPacket& Frame) {
    const TMgmtCommand* command = FindMgmtCommand(cmdRequestBackboneData);
    const std::int32_t id = Frame.I32(32);
    TKRO_Device* device = id != 0 && FContext.Server != nullptr ? FContext.Server->ID_Of(id) : nullptr;
    QByteArray block;
    if (device != nullptr && device->Get_IsBackbone() && FContext.ChassisBlock) {
        // A longer block is cut to the fixed size, while a shorter one is packed at the length it
        // has.
        block = FContext.ChassisBlock(id).left(kChassisBlockBytes);
    }
    const std::optional<QByteArray> stream = block.isEmpty() ? std::nullopt : ZlibCompress(block);
    if (!stream) {
        SendFailureReply(Frame, command);
        return;
    }
    SendCompressed(1139, *stream, kTrafficReplyCount);
}

std::optional<QByteArray> TKRO_Linker::CompressIPList(int Count) {
    if (FContext.Hosts == nullptr || Count <= 0) {
        return std::nullopt;
    }
    // Slot 0 up to the highest index, copied under the store's lock; the reply starts at slot 1.
    const QByteArray all = FContext.Hosts->HostListBytes();
    // Starting one record in skips slot 0: a Count of 3 takes slots 1, 2 and 3. When the copy
    // holds fewer slots, mid returns what is there. Count is widened before the multiplication so
    // that a large list does not overflow an int.
    const QByteArray records = all.mid(kHostRecordSize, static_cast<qsizetype>(Count) * kHostRecordSize);
    if (records.isEmpty()) {
        return std::nullopt;
    }
    std::optional<QByteArray> stream = ZlibCompress(records);
    if (!stream) {
        DebugLog(QStringLiteral("Compress IP List Data : compression failed"));
    }
    return stream;
}

// The highest index is read before the list is copied, so slots filled beyond it in between are
// cut off and wait for the next request. Capacity limits the slots packed, while the reply's count
// field carries the highest index itself.
void TKRO_Linker::Do_GetOnlineHosts(TMgmtPacket& Frame) {
    const int highest = FContext.Hosts != nullptr ? FContext.Hosts->HighestIndex() : 0;
    const int count = FContext.Hosts != nullptr ? std::min(FContext.Hosts->Capacity(), highest) : 0;
    const std::optional<QByteArray> stream = CompressIPList(count);
    if (!stream) {
        SendFailureReply(Frame, FindMgmtCommand(cmdRequestOnlineHosts));
        return;
    }
    SendCompressed(cmdRequestOnlineHosts, *stream, static_cast<std::uint32_t>(highest));
}

// Builds its frame by hand because the stream starts right after the header here, not at the
// offset that SendCompressed uses. Stream and count come from one call, so they describe the same
// moment.
void TKRO_Linker::Do_GetFirmwareTaskState(TMgmtPacket& Frame) {
    const TMgmtCommand* command = FindMgmtCommand(cmdFirmwareUpgradeTaskState);
    QByteArray stream;
    int count = 0;
    // The service copies and packs the task records under its lock; the frame is written after.
    if (FContext.Firmware == nullptr || !FContext.Firmware->GetTaskStates(stream, count)) {
        Refuse(Frame, command, QStringLiteral("no firmware task list"));
        return;
    }
    const int total = MgmtHeaderSize + static_cast<int>(stream.size()) + MgmtSuffixSize;
    TMgmtPacket reply = TMgmtPacket::Create(cmdFirmwareUpgradeTaskState, total, static_cast<int>(stream.size()));
    reply.SetCount(static_cast<std::uint32_t>(count));
    reply.SetField(MgmtHeaderSize, stream);
    SendWithSessionValues(reply);
}

// A missing spool or an empty list is no error here: the console gets a frame of the minimum size
// with a count of zero.
void TKRO_Linker::Do_GetAutoConfigList(TMgmtPacket&) {
    // Copied under the spool's lock; written after it is left.
    const QByteArray records = FContext.ConfigSpool != nullptr ? FContext.ConfigSpool->ListRecords() : QByteArray();
    const int count = static_cast<int>(records.size() / kConfigItemSize);
    // Worked out again from whole records, so a trailing part of a record is not sent, and the
    // view taken below cannot reach past the data.
    const int size = count * kConfigItemSize;
    TMgmtPacket reply = TMgmtPacket::Create(cmdRequestAutoConfigList, MgmtMinFrameSize + size, size);
    reply.SetCount(static_cast<std::uint32_t>(count));
    reply.SetField(MgmtHeaderSize, QByteArrayView(records).first(size));
    SendWithSessionValues(reply);
}

// Fills the request's own frame with the server type at 36 and a text of address, user and
// password parted by tabs. Both tabs are there even when the password is left empty, so the text
// keeps its three places.
void TKRO_Linker::Do_GetIPTListDownloadURL(TMgmtPacket& Frame) {
    TApp_Options* options = FContext.Options;
    if (options == nullptr) {
        Refuse(Frame, FindMgmtCommand(cmdGetIPTListDownloadURL), QStringLiteral("no options"));
        return;
    }
    // Only administrators get the password; the others get its place empty.
    const QString password = IsAdministrator() ? options->GetIPTUserPW() : QString();
    Frame.SetI32(36, options->GetIPTServerType());
    Frame.SetText(options->GetIPTServerIP() + QLatin1Char('\t') + options->GetIPTUserID() + QLatin1Char('\t') +
                  password);
    // Stamped after the last field is set, since a later change to the frame would no longer match
    // the checksum. This reply goes straight to Send, without the session values.
    Frame.StampChecksum();
    Send(Frame);
}

} // namespace kro
