#pragma once
// Traffic of the switches that report it themselves: each one-minute message goes into its minute record of the
// device's traffic slice, and the finished hour becomes one compressed row of the day's Trf_ table. The main
// data module holds one of these and calls it from the agent-event drain.

#include "server/U_EventSpooler2.h"

#include "common/DeviceRecords.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kro {

class TApp_Options;
class TDM_ScheduleActions;
class TKRO_Device;
class TKRO_Server;
class TKroDatabase;

// The slice image of an hour as a zlib stream at the best level; nothing (and Debug told why) on failure.
std::optional<QByteArray> CompressTrafficData(const std::uint8_t* Area, std::size_t Size,
                                              const std::function<void(const QString&)>& Debug);

struct TDM_TrafficParts {
    TKroDatabase& Database;
    TKRO_Server& Server;
    TDM_ScheduleActions& Actions;    // the traffic-row delete
    TApp_Options* Options = nullptr; // finish flag and debug log; none: never finishing, failures to the daily log
};

class TDM_Traffic {
public:
    explicit TDM_Traffic(TDM_TrafficParts Parts);
    TDM_Traffic(const TDM_Traffic&) = delete;
    TDM_Traffic& operator=(const TDM_Traffic&) = delete;

    // One minute of a 24-port (kind 51: 960 bytes from offset 5) or 48-port (kind 52: 2048 bytes) agent
    // message, stored at the minute in which the slot was filled; minute 59 closes the hour and writes its row.
    // False after a logged failure.
    bool Do_Save_Traffic24Data(const TEventSpoolerItem& Slot, QByteArrayView Message);
    bool Do_Save_Traffic48Data(const TEventSpoolerItem& Slot, QByteArrayView Message);

    // Writes the hour row of a device from its slice (replacing an older row of the same hour in one
    // transaction) and starts the slice afresh, keeping its control block.
    void Save_HourTrafficData24(TDeviceDataRec* Data, std::int64_t Day, int Hour);
    void Save_HourTrafficData48(TDeviceDataRec* Data, std::int64_t Day, int Hour);

    // The minute size, control block and row size of one of the two layouts.
    struct Layout;

private:
    bool SaveMinute(const Layout& L, const TEventSpoolerItem& Slot, QByteArrayView Message);
    void SaveHour(const Layout& L, TDeviceDataRec* Data, std::int64_t Day, int Hour);
    // Takes the slice's image and empties the slice (control block kept) in one step under the device's lock.
    static void TakeHour(TKRO_Device& Device, std::size_t ControlOffset, TTrafficSlice& Into);
    bool WriteHourRow(const Layout& L, std::int32_t DeviceID, std::int64_t Day, int Hour, const TTrafficSlice& Image);
    TKRO_Device* DeviceOf(const TDeviceDataRec* Data) const;
    bool Finishing() const;
    void Debug(const QString& Text) const;

    TDM_TrafficParts FParts;
};

} // namespace kro
