/*
 * Reads the kernel's per-thread entries under /proc/self/task, so it sees threads of the calling
 * process alone and needs no help from them. One function polls a single thread's state until it
 * blocks, the other counts threads by name once.
 */
#include "testing/ThreadWait.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <thread>

namespace kro::test {

bool WaitUntilThreadSleeps(pid_t Tid, const std::function<bool()>& Finished, std::chrono::seconds Timeout) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    const QString statPath = QStringLiteral("/proc/self/task/%1/stat").arg(Tid);
    while (!Finished() && std::chrono::steady_clock::now() < deadline) {
        QFile stat(statPath);
        if (!stat.open(QIODevice::ReadOnly)) {
            return false; // the thread has ended
        }
        // "tid (name) state ...": the state follows the name's closing parenthesis.
        const QByteArray line = stat.readAll();
        // The last ") " is searched because a name may hold one itself: in "7 (a) b) S 1" the
        // state is S, not b.
        const qsizetype close = line.lastIndexOf(") ");
        if (close >= 0 && close + 2 < line.size()) {
            const char state = line.at(close + 2);
            // Finished is asked again because the thread may have completed its work since the
            // loop's test and be sleeping for another reason.
            if ((state == 'S' || state == 'D') && !Finished()) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int ThreadsNamed(const QByteArray& Prefix) {
    int count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(Prefix)) {
            ++count;
        }
    }
    return count;
}

} // namespace kro::test
