// Daily log writer: entries per second into an empty day and into a day whose file already holds 25 MB (the
// cost of an entry must not depend on it), from one and from eight threads, beside a bare append of the same
// bytes to a file. Then a process that starts and stops on a day of a million entries: the time to its first
// day file, the memory that took, and the time its exit takes.
#include "common/CU_AppHome.h"
#include "common/U_DayBook.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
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
    kro::SetExceptionLogLimit(0); // the cost of writing is measured, not the limit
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

// Resident and peak resident memory of this process, in bytes.
qint64 StatusBytes(const char* Field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(Field)) {
            return line.mid(qstrlen(Field)).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return 0;
}

double MonotonicMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A day of a million entries in three sections that a process wrote and died before it wrote the day file.
QString MillionEntryDay() {
    static const QString program = [] {
        const QString name = QStringLiteral("BENCH_MILLION");
        kro::AppHome::Set(Folder().path());
        const QString folder = QDir(Folder().path()).filePath(QStringLiteral("Log"));
        kro::SetExceptionLogFolder(folder);
        kro::SetExceptionLogProgramName(name);
        kro::SetExceptionLogLimit(0); // a day larger than the default limit allows
        QFile journal(kro::ExceptionLogFileName() + QStringLiteral(".journal"));
        if (!journal.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return name;
        }
        const QByteArray sections[] = {"Event", "Error", "Debug"};
        QByteArray chunk;
        for (int i = 0; i < 1000000; ++i) {
            const int ms = i / 2;
            char time[16];
            std::snprintf(time, sizeof time, "%02d:%02d:%02d:%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                          ms % 1000);
            chunk += kro::DayJournalEntry('E', time, sections[i % 3],
                                          " KRO_Server.Bench / entry " + QByteArray::number(i) + " from an agent");
            if (chunk.size() > (4 << 20)) {
                journal.write(chunk);
                chunk.clear();
            }
        }
        journal.write(chunk);
        journal.close();
        return name; // no day file and no index yet: the first start writes them
    }();
    return program;
}

// A child process starts on the day (its first entry and day file), writes a thousand entries and exits; the
// parent times the exit from the child's last entry to its end. Reported: the first start, the last start and
// the last exit.
void BM_StartAndStopOnMillionEntryDay(benchmark::State& state) {
    const QString program = MillionEntryDay();
    double firstStartMs = -1;
    double firstPeakMB = 0;
    double startMs = 0;
    double stopMs = 0;
    double peakMB = 0;
    for (auto _ : state) {
        int report[2];
        if (::pipe(report) != 0) {
            state.SkipWithError("pipe");
            break;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            Folder().setAutoRemove(false); // the parent's folder
            QFile clear(QStringLiteral("/proc/self/clear_refs"));
            if (clear.open(QIODevice::WriteOnly)) {
                clear.write("5"); // the peak starts from here
                clear.close();
            }
            const qint64 before = StatusBytes("VmRSS:");
            const double t0 = MonotonicMs();
            kro::SetExceptionLogProgramName(program); // what a start does
            kro::WriteExceptionLog(kro::LogInit, QStringLiteral("Start"));
            kro::FlushExceptionLog();
            double out[3] = {MonotonicMs() - t0, double(StatusBytes("VmHWM:") - before) / (1 << 20), 0};
            for (int i = 0; i < 1000; ++i) {
                kro::WriteExceptionLog(kro::LogEvent, QStringLiteral("KRO_Server.Bench"), QString::number(i));
            }
            out[2] = MonotonicMs();
            (void)!::write(report[1], out, sizeof out);
            std::exit(0); // the log's own exit work runs here
        }
        ::close(report[1]);
        double in[3] = {0, 0, 0};
        const bool got = ::read(report[0], in, sizeof in) == ssize_t(sizeof in);
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        const double end = MonotonicMs();
        if (!got) {
            state.SkipWithError("child failed");
            break;
        }
        if (firstStartMs < 0) {
            firstStartMs = in[0];
            firstPeakMB = in[1];
        }
        startMs = in[0];
        peakMB = in[1];
        stopMs = end - in[2];
        state.SetIterationTime((startMs + stopMs) / 1000);
    }
    state.counters["journal_MB"] =
        double(QFileInfo(kro::ExceptionLogFileName() + QStringLiteral(".journal")).size()) / (1 << 20);
    // The first start writes the day file from the whole journal; the later ones go on from its index.
    state.counters["first_start_ms"] = firstStartMs;
    state.counters["first_start_peak_MB"] = firstPeakMB;
    state.counters["start_ms"] = startMs;
    state.counters["start_peak_MB"] = peakMB;
    state.counters["stop_ms"] = stopMs;
}
BENCHMARK(BM_StartAndStopOnMillionEntryDay)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
