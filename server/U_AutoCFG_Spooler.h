#pragma once
// Pending automatic-configuration requests: registered switches relay the request of a new, unregistered
// switch (agent message kind 71); the server keeps one item per requesting MAC until an operator lists
// (command 1570) and answers (command 1572) it, the switch registers, or 180 seconds pass without a repeat.

#include "server/U_ServerHooks.h"
#include "server/U_SpoolCommon.h"

#include "common/CU_Net.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kro {

inline constexpr int kConfigRequestKind = 71;
inline constexpr int kConfigRequestSize = 81; // bytes of agent message kind 71
inline constexpr int kConfigItemSize = 247;   // an item record, also the record of reply 1570
inline constexpr int kConfigLifeSeconds = 180;
// Command 1572 replaces the item from here to its end: the 168-byte configuration block, a 16-bit value and
// a byte.
inline constexpr int kConfigAnswerOffset = 76;
inline constexpr int kConfigAnswerSize = kConfigItemSize - kConfigAnswerOffset;

// Offsets of the item record (little-endian).
inline constexpr int kConfigItemDeviceID = 0;     // int32, the relaying device
inline constexpr int kConfigItemArrival = 4;      // packed seconds of arrival
inline constexpr int kConfigItemBlock = 8;        // message bytes 17-80
inline constexpr int kConfigItemSecondsLeft = 72; // int32, rewritten every second by the saver
inline constexpr int kConfigItemMac = 77;         // the requesting switch's MAC (message bytes 1-6)

// One pending request.
class TConfigItem {
public:
    // Message: a whole kind-71 message (std::invalid_argument for another size); PackedNow: its arrival.
    TConfigItem(QByteArrayView Message, std::int64_t DeviceID, std::int64_t PackedNow);

    // A repeat of the request: the item lives kConfigLifeSeconds from now on; its content stays.
    void Refresh(std::int64_t PackedNow) { FDueTime = PackedNow + kConfigLifeSeconds; }
    std::int32_t GetDeviceId() const;
    void SetSecondsLeft(std::int32_t Value);
    std::int32_t GetSecondsLeft() const;
    // Command 1572: the kConfigAnswerSize bytes from kConfigAnswerOffset; false (nothing written) for a record
    // of another size.
    bool SetAnswer(QByteArrayView Record);

    // The MAC as a 48-bit number, first byte most significant.
    std::int64_t Key() const { return FKey; }
    bool Flag() const { return FFlag; }
    // Packed seconds after which the item expires.
    std::int64_t DueTime() const { return FDueTime; }
    const std::array<std::uint8_t, kConfigItemSize>& Data() const { return FData; }
    QByteArray Record() const;

private:
    std::int64_t FKey = 0;
    bool FFlag = false;
    std::int64_t FDueTime = 0;
    std::array<std::uint8_t, kConfigItemSize> FData{};
};

// The most pending configuration requests kept at once: switches that are not registered yet ask again until
// they are served, so a full spool refuses newcomers instead of growing with every MAC a stranger names.
inline constexpr int kConfigSpoolCapacity = 1024;

class TConfigSpooler : public TServerConfigSpool {
public:
    explicit TConfigSpooler(TSpoolClock Clock = {}, int Capacity = kConfigSpoolCapacity);
    ~TConfigSpooler() override;
    TConfigSpooler(const TConfigSpooler&) = delete;
    TConfigSpooler& operator=(const TConfigSpooler&) = delete;

    // A kind-71 message relayed by DeviceID: refreshes the item of the message's MAC or appends a new one, and
    // returns a copy of it. A message of another size or kind, or one that names no MAC, is logged and
    // changes nothing; a new MAC while the spool is full changes nothing either (counted, logged once a minute).
    std::optional<TConfigItem> Add(QByteArrayView Message, std::int64_t DeviceID);
    // A copy of the first item with that key.
    std::optional<TConfigItem> FindByKey(std::int64_t Key);
    // The first item of that MAC, for a caller that holds the lock (Lock .. Unlock); valid until it unlocks.
    TConfigItem* FindInList(MacBytes Mac);
    // Removes every item with that key (the switch registered).
    void DeleteDeviceData(std::int64_t Key);
    // Removes every item.
    void ClearList();
    // The records of every item in list order (reply 1570), taken under the lock.
    QByteArray ListRecords();
    bool IsEmpty();

    // What the server's "Auto_CFG_Saver" uses.
    void Lock() override;
    void Unlock() override;
    int Count() override;
    std::int32_t DeviceIDAt(int Index) override;
    // Due time in whole seconds since 1899-12-30.
    std::int64_t DueTimeAt(int Index) override;
    void SetSecondsLeft(int Index, std::int32_t Seconds) override;
    void RemoveAt(int Index) override;
    void SetEmpty(bool Value) override;

private:
    TConfigItem* ItemAt(int Index);
    int IndexOfKey(std::int64_t Key);

    std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TConfigItem>> FItems;
    int FCapacity;
    std::int64_t FRefusedFull = 0;     // under FLock: new MACs refused since the last log line
    std::int64_t FRefusedLoggedAt = 0; // under FLock: packed time of that line
    bool FEmpty = true;
    TSpoolClock FClock;
};

} // namespace kro
