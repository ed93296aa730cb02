/*
 * Writes trace texts to standard error and the log, steered by process-wide switches that can be
 * changed from any thread. The switches are atomics, while the host tag is a string and needs a
 * mutex.
 */
#include "common/CU_Trace.h"

#include "common/U_ExceptionLog.h"

#include <QTime>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace kro {

namespace {
std::mutex g_hostLock;
QString g_host;
std::atomic<bool> g_enabled{true};
std::atomic<bool> g_standardError{true};
} // namespace

void DebugTrace(const QString& Text) {
    if (!g_enabled.load()) {
        return;
    }
    if (g_standardError.load()) {
        const QString line =
            QLatin1Char('[') + TraceHost() + QTime::currentTime().toString(QStringLiteral(" hh:mm:ss ] ")) + Text;
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }
    WriteExceptionLogOnly(LogDebug, QString(), Text);
}

void SetTraceHost(const QString& Host) {
    std::lock_guard lock(g_hostLock);
    g_host = Host;
}

QString TraceHost() {
    std::lock_guard lock(g_hostLock);
    // The copy is made under the lock, so a concurrent SetTraceHost cannot disturb it.
    return g_host;
}

void SetTraceEnabled(bool On) { g_enabled.store(On); }
bool TraceEnabled() { return g_enabled.load(); }
void SetTraceOnStandardError(bool On) {
    g_standardError.store(On);
}

} // namespace kro
