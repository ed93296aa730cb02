#pragma once
// The server link's outgoing queue: forms and the data module post notices and change requests from any thread,
// and the refresh tick takes them out in order for the link to send. An entry holds what its request needs
// (values, text, a shared record) and, where a form waits for the answer, a completion instead of a window.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kro::console {

class TConfigItem;

// One queued request. Value8, Value12 and Value16 go to frame offsets 32, 36 and 40.
struct TSpoolMsg {
    std::int32_t Code = 0;
    std::int32_t Value8 = 0;
    std::int32_t Value12 = 0; // the device identifier of 1124 to 1127 and 1850 to 1852
    std::int32_t Value16 = 0;
    std::int32_t Value20 = 0;                // 1010 kind 51: the view mode the device was moved in
    QString Text;                            // at most 254 characters
    QByteArray Record;                       // the schedule record of 1602 and 1603
    std::shared_ptr<const TConfigItem> Item; // 1572: kept alive until the request is sent
    // Run on the link's thread once the request was answered (1124 to 1127, 1850 to 1852: with the device
    // identifier, only when the device still exists).
    std::function<void(std::int32_t DeviceID)> Done;
};

class TMsgSpooler {
public:
    static constexpr int kDefaultCapacity = 2000;
    static constexpr int kMaxTextLength = 254;

    explicit TMsgSpooler(int Capacity = kDefaultCapacity);
    TMsgSpooler(const TMsgSpooler&) = delete;
    TMsgSpooler& operator=(const TMsgSpooler&) = delete;

    // Queues Msg (its text cut to 254 characters) and returns the new count, or 0 when the queue is full: the
    // request is then logged as dropped.
    int Add(TSpoolMsg Msg);
    // Takes every queued entry out, in the order they were added.
    std::vector<TSpoolMsg> TakeAll();
    int Count() const;
    int Capacity() const { return FCapacity; }
    void Clear();

private:
    const int FCapacity;
    mutable std::mutex FSpoolLock;
    std::vector<TSpoolMsg> FItems;
};

} // namespace kro::console
