#include "server/DM_Traffic.h"

#include "server/DM_ScheduleActions.h"
#include "server/U_AppOptions.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_GatheredRows.h"
#include "server/U_KRODevice.h"
#include "server/U_KROServer.h"
#include "server/U_SpoolCommon.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Zlib.h"
#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <cstring>
#include <memory>
#include <stdexcept>

namespace kro {

namespace {

constexpr int kMessageMinuteOffset = 5; // minute data of kinds 51 and 52 follow the 5-byte head

} // namespace

std::optional<QByteArray> CompressTrafficData(const std::uint8_t* Area, std::size_t Size,
                                              const std::function<void(const QString&)>& Debug) {
    if (Area == nullptr) {
        if (Debug) {
            Debug(QStringLiteral("Compress Traffic Data : no traffic area"));
        }
        return std::nullopt;
    }
    const QByteArrayView image(Area, static_cast<qsizetype>(Size));
    // A compression that yields nothing is tried once more before the hour is given up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto stream = ZlibCompress(image, 9); stream && !stream->isEmpty()) {
            return stream;
        }
    }
    if (Debug) {
        Debug(QStringLiteral("Compress Traffic Data : compression failed"));
    }
    return std::nullopt;
}

// What differs between the 24-port and the 48-port agent traffic.
struct TDM_Traffic::Layout {
    std::size_t MinuteSize;    // bytes of one minute record
    std::size_t ControlOffset; // the control block in minute 0
    std::size_t RowSize;       // bytes of the slice image a row holds
    const char* MinuteText;    // failure texts
    const char* HourText;
    bool Wide; // 64 port entries a minute
};

namespace {
const TDM_Traffic::Layout kLayout24{kTrafficRow24Size,           kTrafficControl24Offset,        kTrafficSlice24Used,
                                    "Do Save Traffic24 Data : ", " Save Hour TrafficData 24 : ", false};
const TDM_Traffic::Layout kLayout48{kTrafficRow48Size,           kTrafficControl48Offset,        kTrafficSliceSize,
                                    "Do Save Traffic48 Data : ", " Save Hour TrafficData 48 : ", true};

TTrafficControl* ControlOf(TTrafficSlice& Slice, std::size_t Offset) {
    return reinterpret_cast<TTrafficControl*>(Slice.Bytes + Offset);
}
} // namespace

TDM_Traffic::TDM_Traffic(TDM_TrafficParts Parts) : FParts(Parts) {}

bool TDM_Traffic::Finishing() const {
    return FParts.Options != nullptr && FParts.Options->IsAppFinish();
}

void TDM_Traffic::Debug(const QString& Text) const {
    if (FParts.Options != nullptr) {
        FParts.Options->WriteDebugState(Text);
    } else {
        WriteExceptionLog(LogError, Text);
    }
}

TKRO_Device* TDM_Traffic::DeviceOf(const TDeviceDataRec* Data) const {
    const TDeviceBlocks& blocks = FParts.Server.Blocks();
    const std::int32_t id = DeviceIDOfBlock(blocks.Data(0), blocks.SlotCount())(Data);
    return id == 0 ? nullptr : FParts.Server.ID_Of(id);
}

bool TDM_Traffic::Do_Save_Traffic24Data(const TEventSpoolerItem& Slot, QByteArrayView Message) {
    return SaveMinute(kLayout24, Slot, Message);
}

bool TDM_Traffic::Do_Save_Traffic48Data(const TEventSpoolerItem& Slot, QByteArrayView Message) {
    return SaveMinute(kLayout48, Slot, Message);
}

void TDM_Traffic::Save_HourTrafficData24(TDeviceDataRec* Data, std::int64_t Day, int Hour) {
    SaveHour(kLayout24, Data, Day, Hour);
}

void TDM_Traffic::Save_HourTrafficData48(TDeviceDataRec* Data, std::int64_t Day, int Hour) {
    SaveHour(kLayout48, Data, Day, Hour);
}

bool TDM_Traffic::SaveMinute(const Layout& L, const TEventSpoolerItem& Slot, QByteArrayView Message) {
    try {
        TKRO_Device* device = DeviceOf(Slot.Device);
        if (device == nullptr) {
            throw std::invalid_argument("traffic of no device");
        }
        if (Message.size() < kMessageMinuteOffset + static_cast<qsizetype>(L.MinuteSize)) {
            throw std::invalid_argument("traffic message of " + std::to_string(Message.size()) + " bytes");
        }
        // The minute is the one in which the message was queued, not a time the switch sent.
        std::int64_t day = 0;
        int msec = 0;
        SplitDateValue(Slot.Time, day, msec);
        std::int64_t hour = msec / 3600000;
        std::int64_t minute = (msec / 60000) % 60;

        struct Closing {
            std::int64_t Day;
            int Hour;
        };
        std::optional<Closing> earlier; // an hour that ended without its minute 59
        bool closed = false;            // minute 59 of this hour was stored and its row written
        device->UpdateTrafficBuf([&](TTrafficSlice& Slice) {
            TTrafficControl* c = ControlOf(Slice, L.ControlOffset);
            if (minute == 59 && c->Minute == 59 && c->Day == day && c->Hour == hour) {
                closed = true;
            } else if (minute == 0 && c->TotalMinutes >= 0 && c->Minute == 58) {
                // Minute 59 came late, in the first minute of the next hour: it closes the hour before.
                day = c->Day;
                hour = c->Hour;
                minute = 59;
            } else if (c->TotalMinutes > 0 && c->Hour >= 0 && c->Minute >= 0 && c->Minute < 59 &&
                       (c->Day != day || c->Hour != hour)) {
                earlier = Closing{c->Day, static_cast<int>(c->Hour)};
            }
        });
        if (closed) {
            // A second report in the last minute of an hour (a switch whose minute runs a little short): the hour's
            // row is written and the slice emptied, so storing it again would write a row of that one minute over
            // the whole hour. The row keeps the minute as first reported.
            return true;
        }
        if (earlier) {
            // Minutes of an hour that never reached minute 59 are stored as that hour's row, never carried into
            // this one.
            SaveHour(L, Slot.Device, earlier->Day, earlier->Hour);
        }
        // The slice is read in the layout the switch reports in, whatever its model is taken for.
        device->SetAgentTrafficWide(L.Wide);
        device->UpdateTrafficBuf([&](TTrafficSlice& Slice) {
            std::memcpy(Slice.Bytes + minute * L.MinuteSize, Message.data() + kMessageMinuteOffset, L.MinuteSize);
            TTrafficControl* c = ControlOf(Slice, L.ControlOffset);
            c->Hour = hour;
            c->TotalMinutes = day * 1440 + hour * 60 + minute;
            c->Minute = minute;
            c->Day = day;
        });
        if (minute == 59) {
            SaveHour(L, Slot.Device, day, static_cast<int>(hour));
        }
        return true;
    } catch (...) {
        std::int32_t id = 0;
        if (const TKRO_Device* device = DeviceOf(Slot.Device)) {
            id = device->GetID();
        }
        Debug(QLatin1String(L.MinuteText) + SpoolFailureText(std::current_exception()) + QStringLiteral("/ ID : ") +
              QString::number(id) + QStringLiteral(" Date : ") +
              FormatDateTime(QStringLiteral("yy.mm.dd hh:nn:ss"), Slot.Time));
        return false;
    }
}

void TDM_Traffic::TakeHour(TKRO_Device& Device, std::size_t ControlOffset, TTrafficSlice& Into) {
    Device.UpdateTrafficBuf([&](TTrafficSlice& Slice) {
        std::memcpy(Into.Bytes, Slice.Bytes, sizeof(Slice.Bytes));
        const TTrafficControl control = *ControlOf(Slice, ControlOffset);
        std::memset(Slice.Bytes, 0, sizeof(Slice.Bytes));
        *ControlOf(Slice, ControlOffset) = control;
    });
}

void TDM_Traffic::SaveHour(const Layout& L, TDeviceDataRec* Data, std::int64_t Day, int Hour) {
    TKRO_Device* device = DeviceOf(Data);
    if (device == nullptr || Finishing()) {
        return;
    }
    // The row is written from a copy: the slice is empty again before the database is touched.
    auto image = std::make_unique<TTrafficSlice>();
    TakeHour(*device, L.ControlOffset, *image);
    try {
        WriteHourRow(L, device->GetID(), Day, Hour, *image);
    } catch (...) {
        Debug(QLatin1String(L.HourText) + QString::number(device->GetID()) + QStringLiteral(" / ") +
              QString::number(Hour) + QStringLiteral(" / ") + SpoolFailureText(std::current_exception()));
    }
}

bool TDM_Traffic::WriteHourRow(const Layout& L, std::int32_t DeviceID, std::int64_t Day, int Hour,
                               const TTrafficSlice& Image) {
    if (Hour < 0 || Hour > 23) {
        throw std::invalid_argument("hour " + std::to_string(Hour));
    }
    const auto stream = CompressTrafficData(Image.Bytes, L.RowSize, [this](const QString& T) { Debug(T); });
    if (!stream) {
        return false;
    }
    const QString table = TableNames::Dated(QStringLiteral("Trf_"), DayNumberToDate(Day));
    if (TGatheredRows* gathered = TRowGathering::OnThisThread()) {
        // Written with the other hours of the drain's batch.
        gathered->TrafficHours.push_back({table, DeviceID, Hour, *stream});
        return true;
    }
    // The old row of the hour and the new one change places in one transaction: a reader sees one of them.
    TKroTransaction tx(FParts.Database);
    if (!tx.Active()) {
        throw std::runtime_error(tx.LastError().toStdString());
    }
    if (!FParts.Actions.DeleteOldTrafficData(table, DeviceID, Hour)) {
        throw std::runtime_error("the old row could not be deleted");
    }
    TKroQuery q(FParts.Database, QStringLiteral("store a traffic hour"));
    if (!q.Prepare(QStringLiteral("INSERT INTO [TableName] (ID, HH, Traffic) VALUES(:pID, :pHH, :pTraffic)"), table) ||
        !q.Bind(QStringLiteral("pID"), static_cast<qint64>(DeviceID)) || !q.Bind(QStringLiteral("pHH"), Hour) ||
        !q.Bind(QStringLiteral("pTraffic"), *stream) || !q.Exec()) {
        throw std::runtime_error(q.LastError().toStdString());
    }
    if (!tx.Commit()) {
        throw std::runtime_error(tx.LastError().toStdString());
    }
    return true;
}

} // namespace kro
