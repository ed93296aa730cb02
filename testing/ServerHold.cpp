/*
 * Makes the shared memory object that stands for a server's hold, with its text and, when asked,
 * an flock. FFd stays open for the object's life, because closing it would drop the lock.
 */
#include "testing/ServerHold.h"

#include "common/CU_ServerBlock.h"
#include "common/CU_ShareMem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kro::test {

ServerHold::ServerHold(const QString& ConfigBlock, const QString& Home)
    : ServerHold(ConfigBlock, TextOf(::getpid(), Home), true) {}

ServerHold::ServerHold(const QString& ConfigBlock, const QByteArray& Text, bool Locked)
    : FName(TSharedMem::SystemName(TServerBlock::HoldName(ConfigBlock))) {
    FFd = ::shm_open(FName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (FFd < 0) {
        return;
    }
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the test; the text is
    // then not written and Ok() is false.
    FOk = (!Locked || ::flock(FFd, LOCK_EX | LOCK_NB) == 0) &&
          ::pwrite(FFd, Text.constData(), static_cast<size_t>(Text.size()), 0) == Text.size();
}

ServerHold::~ServerHold() {
    if (FFd >= 0) {
        ::shm_unlink(FName.c_str());
        ::close(FFd);
    }
}

QByteArray ServerHold::TextOf(qint64 Process, const QString& Home) {
    return QByteArray::number(Process) + '\n' + Home.toUtf8() + '\n';
}

} // namespace kro::test
