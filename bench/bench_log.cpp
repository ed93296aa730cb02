// Daily log writer: entries per second into an empty day and into a day whose file already holds 25 MB (the
// cost of an entry must not depend on it), from one and from eight threads, beside a bare append of the same
// bytes to a file.
#include "common/CU_AppHome.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

// Switches the log to a day file of its own and fills it with entries of about 1 KB until it holds Megabytes.
qint64 PrepareDay(const QString& Program, int Megabytes) {
    kro::AppHome::Set(Folder().path());
    kro::SetExceptionLogFolder(QDir(Folder().path()).filePath(QStringLiteral("Log")));
    kro::SetExceptionLogProgramName(Program);
    const QString file = kro::ExceptionLogFileName();
    const qint64 target = static_cast<qint64>(Megabytes) << 20;
    if (QFileInfo(file).size() < target) {
        const QString detail(1000, QLatin1Char('x'));
        for (int i = 0; QFileInfo(file + QStringLiteral(".journal")).size() < target + (1 << 20); ++i) {
            for (int j = 0; j < 1000; ++j) {
                kro::WriteExceptionLog(kro::LogEvent, QStringLiteral("KRO_Server.Fill %1").arg(i * 1000 + j), detail);
            }
        }
    }
    kro::FlushExceptionLog();
    return QFileInfo(file).size();
}

void BM_DailyLogWrite(benchmark::State& state) {
    const int megabytes = static_cast<int>(state.range(0));
    qint64 daySize = 0;
    if (state.thread_index() == 0) {
        // The empty day is a new day file on every run; the full one is filled once.
        static int run = 0;
        const QString program = megabytes == 0 ? QStringLiteral("BENCH_EMPTY%1").arg(++run)
                                               : QStringLiteral("BENCH%1MB_T%2").arg(megabytes).arg(state.threads());
        daySize = PrepareDay(program, megabytes);
    }
    const QString text = QStringLiteral("KRO_Server.Bench");
    const QString detail = QStringLiteral("entry from thread %1").arg(state.thread_index());
    for (auto _ : state) {
        benchmark::DoNotOptimize(kro::WriteExceptionLog(kro::LogEvent, text, detail));
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        state.counters["day_file_MB"] = static_cast<double>(daySize) / (1 << 20);
    }
}
BENCHMARK(BM_DailyLogWrite)->ArgName("day_MB")->Arg(0)->Arg(25)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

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
