#pragma once
// The packed state block that consoles ask for, kept under the block's change counter. A request whose stream is
// as new as the counter sends it as it is, reading one number and writing nothing shared; when the counter moved,
// one request copies and packs the records again while the others that arrived meanwhile wait for that pack.

#include "server/U_DeviceRecordLock.h"

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kro {

// A requester's own copy of the packed stream and the count of changes it covers.
struct TKeptStateStream {
    bool Valid = false;
    std::uint64_t Generation = 0;
    QByteArray Stream;
};

class TStateBlockReply {
public:
    // The records as they are now, back to back (the packer's side; may take the devices' locks).
    using TCopyRecords = std::function<QByteArray()>;
    // The default level packs the 300-slot block in a third of a millisecond.
    static constexpr int kDefaultLevel = 1;

    TStateBlockReply(const TStateChangeCounter& Changes, TCopyRecords CopyRecords, int Level = kDefaultLevel);

    // Brings Kept up to the counter as it stood on entry; false when the records could not be packed (Kept is
    // then left as it was).
    bool Refresh(TKeptStateStream& Kept);

private:
    const TStateChangeCounter& FChanges;
    TCopyRecords FCopyRecords;
    int FLevel;

    std::mutex FLock; // the fields below; never held while packing
    std::condition_variable FPackDone;
    bool FPacking = false;
    TKeptStateStream FLast;
};

} // namespace kro
