#include "testing/TestBlocks.h"

#include "common/CU_ShareMem.h"

#include <QDir>
#include <QRandomGenerator>
#include <QStringList>

#include <atomic>
#include <sys/mman.h>
#include <unistd.h>

namespace kro::test {

namespace {

// The blocks named with this program's mark go when the program ends, or each run would leave its blocks in
// /dev/shm; a forked child that ends through the normal exit leaves them to its parent.
class TProgramBlocks {
public:
    TProgramBlocks()
        : FMark(QStringLiteral("-test-%1-%2-")
                    .arg(getpid())
                    .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'))),
          FPid(getpid()) {}
    ~TProgramBlocks() {
        if (getpid() == FPid) {
            RemoveBlocksNamedWith(FMark);
        }
    }
    TProgramBlocks(const TProgramBlocks&) = delete;
    TProgramBlocks& operator=(const TProgramBlocks&) = delete;
    const QString& Mark() const { return FMark; }

private:
    QString FMark;
    pid_t FPid;
};

} // namespace

QString UniqueBlockName(const char* Base) {
    // The process number alone is not enough: process numbers come round again, and a block that an earlier test
    // program left under its number would pass for this one's. Hence a random part too.
    static const TProgramBlocks blocks;
    static std::atomic<int> counter{0};
    return QLatin1String(Base) + blocks.Mark() + QString::number(counter++);
}

QString UniqueBlockPrefix(const char* Base) {
    return UniqueBlockName(Base) + QLatin1Char('/');
}

namespace {

// The names in /dev/shm that contain Part.
QStringList BlocksNamedWith(const QString& Part) {
    if (Part.isEmpty()) {
        return {};
    }
    return QDir(QStringLiteral("/dev/shm"))
        .entryList({QLatin1Char('*') + Part + QLatin1Char('*')}, QDir::Files | QDir::System);
}

// The system's name of a block starts with a slash, which the folder's listing does not show.
QString ListedPrefix(const QString& Prefix) {
    return QString::fromStdString(TSharedMem::SystemName(Prefix)).mid(1);
}

} // namespace

int RemoveBlocksWithPrefix(const QString& Prefix) {
    return RemoveBlocksNamedWith(ListedPrefix(Prefix));
}

int CountBlocksWithPrefix(const QString& Prefix) {
    return static_cast<int>(BlocksNamedWith(ListedPrefix(Prefix)).size());
}

int RemoveBlocksNamedWith(const QString& Part) {
    const QStringList names = BlocksNamedWith(Part);
    int removed = 0;
    for (const QString& name : names) {
        removed += shm_unlink(("/" + name.toUtf8()).constData()) == 0 ? 1 : 0;
    }
    return removed;
}

} // namespace kro::test
