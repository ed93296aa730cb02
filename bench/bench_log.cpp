// Daily log writer: entries per second from one and from eight threads, beside a bare append of the same
// bytes to a file.
#include "common/CU_AppHome.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

void BM_DailyLogWrite(benchmark::State& state) {
    if (state.thread_index() == 0) {
        kro::AppHome::Set(Folder().path());
        kro::SetExceptionLogFolder(QDir(Folder().path()).filePath(QStringLiteral("Log")));
        kro::SetExceptionLogProgramName(QStringLiteral("BENCH%1").arg(state.threads()));
    }
    const QString text = QStringLiteral("KRO_Server.Bench");
    const QString detail = QStringLiteral("entry from thread %1").arg(state.thread_index());
    for (auto _ : state) {
        benchmark::DoNotOptimize(kro::WriteExceptionLog(kro::LogEvent, text, detail));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DailyLogWrite)->Threads(1)->Threads(8)->UseRealTime();

// The floor: one append of an entry-sized line per iteration, no lock, no index.
void BM_BareAppend(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(QDir(Folder().path()).filePath(QStringLiteral("bare.txt")));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const QByteArray line = "12:00:00:000-0= KRO_Server.Bench / entry from thread 0\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, line.constData(), static_cast<size_t>(line.size())));
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareAppend);

} // namespace

BENCHMARK_MAIN();
