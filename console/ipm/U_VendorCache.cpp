#include "console/ipm/U_VendorCache.h"

#include <QDateTime>
#include <QFileInfo>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <utility>

namespace kro::console {
namespace {

using TVendorRead = std::shared_future<std::shared_ptr<const TSortedList>>;

// A file as it was when read: its path, size and time of change.
QString FileStamp(const QString& File) {
    const QFileInfo info(File);
    return QStringLiteral("%1|%2|%3")
        .arg(info.absoluteFilePath())
        .arg(info.exists() ? info.size() : -1)
        .arg(info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0);
}

std::shared_ptr<const TSortedList> ReadVendorList(const QString& File) {
    auto list = std::make_shared<TSortedList>();
    list->LoadFromFile(File);
    return list;
}

// The reads by file stamp. The lock guards the map only: a read runs outside it.
struct TVendorReads {
    std::mutex Lock;
    std::map<QString, TVendorRead> Reads;
};

TVendorReads& Reads() {
    static TVendorReads reads;
    return reads;
}

// The read of File's stamp, started by Start when there is none yet.
TVendorRead ReadOf(const QString& File, const std::function<TVendorRead()>& Start) {
    const QString stamp = FileStamp(File);
    TVendorReads& r = Reads();
    std::lock_guard lock(r.Lock);
    auto found = r.Reads.find(stamp);
    if (found == r.Reads.end()) {
        found = r.Reads.emplace(stamp, Start()).first;
    }
    return found->second;
}

} // namespace

void PreloadVendorList(const QString& File) {
    VendorListRead(File);
}

TVendorRead VendorListRead(const QString& File) {
    return ReadOf(File, [&File] { return std::async(std::launch::async, ReadVendorList, File).share(); });
}

std::shared_ptr<const TSortedList> SharedVendorList(const QString& File) {
    // With no read under way the caller reads itself, as the window did before the list was shared.
    std::promise<std::shared_ptr<const TSortedList>> own;
    bool mine = false;
    const TVendorRead read = ReadOf(File, [&] {
        mine = true;
        return own.get_future().share();
    });
    if (mine) {
        own.set_value(ReadVendorList(File));
    }
    return read.get();
}

} // namespace kro::console
