#include "common/U_ExceptionLog.h"

#include "common/CU_AppHome.h"
#include "common/CU_HomeFolders.h"
#include "common/CU_IniFile.h"
#include "common/CU_Str.h"
#include "common/U_DayBook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kro {

namespace {

const char* const kCategories[LogCategoryCount] = {
    "init",
    " ====== DeviceConnect ===========",
    " ====== KRO Connect ======",
    "SocketLog",
    "Log",
    "Event",
    "SocketErr",
    "DeviceFree",
    "Error",
    "Live",
    "Debug",
    "ResetServer",
    "FinishServer",
    "Unknown",
    "Device Disconnect",
    "KRO Disconnect",
    "======== Mail Send ========",
};

constexpr const char* kJournalSuffix = ".journal";
// The room a day's log may take before further entries are dropped and counted ([Init] DailyLogLimitKB; 0: none).
constexpr qint64 kDefaultDailyLogLimitKB = 100 * 1024;
// The journal, the section bodies and the day file each hold the day's entries, and neither the bodies nor the day
// file take more than the journal: the journal gets this share of the room.
constexpr qint64 kCopiesOfTheDay = 3;
// Kept entries go on past the limit into a reserve of this part of it.
constexpr qint64 kReserveDivisor = 10;

class DailyLog {
public:
    static DailyLog& Instance() {
        static DailyLog log;
        return log;
    }

    void Init() {
        std::lock_guard lock(FLock);
        CloseFile();
        LoadSettings();
    }

    // Echo: an entry that cannot be written goes to standard error instead.
    bool Write(const QString& Section, const QString& Text, const QString& Detail, bool Kept, bool Echo = true) {
        std::lock_guard lock(FLock);
        EnsureInit();
        const QDateTime now = FClock ? FClock() : QDateTime::currentDateTime();
        const QString file = FileNameFor(now);
        if (file != FLimitFile) {
            ReportDropped();
            FLimitFile = file;
        }
        const QByteArray timeKey = now.toString(QStringLiteral("hh:mm:ss:zzz")).toUtf8();
        if (Kept ? FReserveFull : FDayFull) {
            // Counting is all a full day costs: the entry is not even formatted.
            ++FDropped;
            FLastDroppedKey = timeKey;
            return false;
        }
        QString value = QLatin1Char(' ') + Text;
        if (!Detail.isEmpty()) {
            value += QStringLiteral(" / ") + Detail;
        }
        const QList<QChar> breaks{QLatin1Char('\r'), QLatin1Char('\n')};
        value = ReplaceChars(value, breaks, QLatin1Char(' '));
        const QByteArray record =
            DayJournalEntry('E', timeKey, ReplaceChars(Section, breaks, QLatin1Char(' ')).toUtf8(), value.toUtf8());
        const AppendResult result = Append(file, record, JournalLimit(Kept));
        if (result == AppendResult::Full) {
            ++FDropped;
            FLastDroppedKey = timeKey;
            // Each of the two limits is noted once a day; a kept entry that finds the reserve full has found the
            // limit passed too.
            if (!FDayFull) {
                WriteNote(file, timeKey,
                          QStringLiteral("the day's log has reached its limit of %1 KB: later entries of the day are "
                                         "dropped, but for what operators and the server do, which a reserve keeps; "
                                         "the count of those dropped is written when the day ends or the program "
                                         "stops")
                              .arg(FLimit / 1024));
            }
            FDayFull = true;
            if (Kept) {
                FReserveFull = true;
                WriteNote(file, timeKey,
                          QStringLiteral("the day's log has used its reserve for what operators and the server do: "
                                         "such entries too are dropped for the rest of the day"));
            }
            return false;
        }
        if (result == AppendResult::Failed) {
            if (!Echo) {
                return false;
            }
            const QByteArray err = std::strerror(errno);
            std::fprintf(stderr, "KRO log: cannot write %s (%s): [%s] %s=%s\n", qPrintable(file), err.constData(),
                         qPrintable(Section), timeKey.constData(), qPrintable(value));
            return false;
        }
        MarkDirty(QFile::encodeName(file));
        return true;
    }

    // Hurry, when given, may end the taking in of a long journal early; the rest is written later.
    bool Flush(const std::function<bool()>& Hurry = {}) {
        std::lock_guard lock(FModelLock);
        return MaterialiseDirty(Hurry);
    }

    void SetFolder(const QString& Folder) {
        std::lock_guard lock(FLock);
        EnsureInit();
        FFolder = Folder;
        CloseFile();
        QDir().mkpath(FFolder);
        ScheduleRecovery();
    }
    QString Folder() {
        std::lock_guard lock(FLock);
        EnsureInit();
        return FFolder;
    }
    void SetProgram(const QString& Name) {
        std::lock_guard lock(FLock);
        EnsureInit();
        FProgram = Name;
        CloseFile();
        ScheduleRecovery();
    }
    QString Program() {
        std::lock_guard lock(FLock);
        EnsureInit();
        return FProgram;
    }
    void SetLimit(qint64 Bytes) {
        std::lock_guard lock(FLock);
        EnsureInit();
        FLimit = std::max<qint64>(0, Bytes);
        FDayFull = false;
        FReserveFull = false;
    }
    void SetClock(std::function<QDateTime()> Clock) {
        std::lock_guard lock(FLock);
        FClock = std::move(Clock);
    }
    QString CurrentFileName() {
        std::lock_guard lock(FLock);
        EnsureInit();
        return FileNameFor(FClock ? FClock() : QDateTime::currentDateTime());
    }

private:
    // Entries gather this long before the day file is written; a large day file is written at most every
    // kMinGap or twenty times as long as its last writing took, whichever is longer.
    static constexpr std::chrono::milliseconds kSettle{100};
    static constexpr std::chrono::milliseconds kMinGap{2000};
    static constexpr std::size_t kBooksKept = 3;
    // At exit the day files are brought up to date for at most this long; what is left stays in the journal and
    // the next start writes it.
    static constexpr std::chrono::milliseconds kExitBudget{1000};

    DailyLog() : FOwnerPid(::getpid()) {
        ::pthread_atfork([] { Instance().BeforeFork(); }, [] { Instance().AfterForkInParent(); },
                         [] { Instance().AfterForkInChild(); });
    }

    ~DailyLog() {
        if (FThread) {
            if (::getpid() == FOwnerPid) {
                {
                    std::lock_guard lock(FWorkLock);
                    FStop = true;
                    FStopping = true;
                }
                FWork.notify_all();
                FThread->join();
                FThread.reset();
            } else {
                // A forked child has the object but not the thread.
                (void)FThread.release();
            }
        }
        {
            std::lock_guard lock(FLock);
            ReportDropped();
        }
        const auto giveUp = std::chrono::steady_clock::now() + kExitBudget;
        Flush([giveUp] { return std::chrono::steady_clock::now() > giveUp; });
        CloseFile();
    }

    // A fork must not copy a lock that another thread holds, nor a day book half-way through an update.
    void BeforeFork() {
        FLock.lock();
        FModelLock.lock();
        FWorkLock.lock();
    }
    void AfterForkInParent() {
        FWorkLock.unlock();
        FModelLock.unlock();
        FLock.unlock();
    }
    void AfterForkInChild() {
        FWorkLock.unlock();
        FModelLock.unlock();
        FLock.unlock();
    }

    void EnsureInit() {
        if (!FInitDone) {
            LoadSettings();
        }
    }

    void LoadSettings() {
        FInitDone = true;
        const TIniFile ini(AppHome::FilePath(QStringLiteral("KRO_SVC.INI")));
        FFolder = THomeFolders(AppHome::Path(), ini).Folder(THomeFolder::Log);
        const int limitKB = ini.ReadInteger(QStringLiteral("Init"), QStringLiteral("DailyLogLimitKB"),
                                            static_cast<int>(kDefaultDailyLogLimitKB));
        FLimit = std::max<qint64>(0, limitKB) * 1024;
        FDayFull = false;
        FReserveFull = false;
        QString name = AppHome::ExecutableName().toUpper();
        name.remove(QLatin1String(".EXE"));
        FProgram = name;
        QDir().mkpath(FFolder);
        ScheduleRecovery();
    }

    // At start (and when the folder or program changes): journals that a process which died left ahead of
    // their day files are written out; journals of days before yesterday go once their day file is complete.
    void ScheduleRecovery() {
        const QDir dir(FFolder);
        const QStringList journals =
            dir.entryList({FProgram + QStringLiteral("-*.Log") + QLatin1String(kJournalSuffix)}, QDir::Files);
        if (journals.isEmpty()) {
            return;
        }
        const QDate today = (FClock ? FClock() : QDateTime::currentDateTime()).date();
        std::lock_guard lock(FWorkLock);
        for (const QString& j : journals) {
            const QByteArray log = QFile::encodeName(dir.filePath(j.chopped(int(std::strlen(kJournalSuffix)))));
            const QDate day = QDate::fromString(j.mid(FProgram.size() + 1, 8), QStringLiteral("yyyyMMdd"));
            FDirty.insert(log);
            if (day.isValid() && day < today.addDays(-1)) {
                FRetire.insert(log);
            }
        }
        StartWorkerLocked();
    }

    QString FileNameFor(const QDateTime& Now) const {
        return QDir(FFolder).filePath(FProgram + QLatin1Char('-') + Now.toString(QStringLiteral("yyyyMMdd")) +
                                      QStringLiteral(".Log"));
    }

    void CloseFile() {
        if (FFd >= 0) {
            ::close(FFd);
        }
        FFd = -1;
        FFileName.clear();
    }

    // The journal of File, created (with the entries of a day file that has none) when missing.
    bool OpenJournal(const QString& File) {
        QDir().mkpath(QFileInfo(File).absolutePath());
        const QByteArray log = QFile::encodeName(File);
        const QByteArray journal = DayJournalPath(log);
        for (int attempt = 0; attempt < 8; ++attempt) {
            int fd = ::open(journal.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                fd = CreateJournal(log, journal);
                if (fd < 0 && errno == EEXIST) {
                    continue; // another process made it first
                }
            }
            if (fd < 0) {
                return false;
            }
            FFd = fd;
            FFileName = File;
            return true;
        }
        errno = EEXIST;
        return false;
    }

    static int CreateJournal(const QByteArray& Log, const QByteArray& Journal) {
        // The journal appears with its seed complete, or not at all.
        const QByteArray temp = Journal + ".new." + QByteArray::number(::getpid());
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return -1;
        }
        bool seeded = false;
        const bool ok = WriteDayFileSeed(Log, fd, seeded);
        ::close(fd);
        int rc = -1;
        if (ok && !seeded) {
            ::unlink(temp.constData());
            return ::open(Journal.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        }
        rc = ok ? ::link(temp.constData(), Journal.constData()) : -1;
        const int saved = errno;
        ::unlink(temp.constData());
        if (rc != 0) {
            errno = saved;
            return -1;
        }
        return ::open(Journal.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }

    enum class AppendResult { Written, Failed, Full };

    // The journal bytes that the day's entries may take (0: no limit). Caller holds FLock.
    qint64 JournalLimit(bool Kept) const {
        if (FLimit <= 0) {
            return 0;
        }
        const qint64 room = Kept ? FLimit + FLimit / kReserveDivisor : FLimit;
        return std::max<qint64>(1, room / kCopiesOfTheDay);
    }

    // Appends the record unless it would take the journal past Limit (0: no limit).
    AppendResult Append(const QString& File, const QByteArray& Record, qint64 Limit) {
        if (FFd >= 0 && FFileName != File) {
            CloseFile();
        }
        struct stat st {};
        if (FFd >= 0 && (::fstat(FFd, &st) != 0 || st.st_nlink == 0)) {
            CloseFile(); // deleted or replaced: the entry goes to the journal that the name now gives
        }
        if (FFd < 0) {
            if (!OpenJournal(File) || (Limit > 0 && ::fstat(FFd, &st) != 0)) {
                return AppendResult::Failed;
            }
        }
        if (Limit > 0 && st.st_size + Record.size() > Limit) {
            return AppendResult::Full;
        }
        // One write with O_APPEND: entries of several processes never interleave.
        return WriteAllBytes(FFd, Record.constData(), Record.size()) ? AppendResult::Written : AppendResult::Failed;
    }

    // An entry of the log itself, past the limit: the few lines that say what the limit dropped.
    void WriteNote(const QString& File, const QByteArray& TimeKey, const QString& Text) {
        const QByteArray record = DayJournalEntry('E', TimeKey, LogCategoryName(LogLog).toUtf8(),
                                                  (QStringLiteral(" Daily log limit / ") + Text).toUtf8());
        if (Append(File, record, 0) == AppendResult::Written) {
            MarkDirty(QFile::encodeName(File));
        }
    }

    // The count of the entries that the full day dropped, once, into that day's file. Caller holds FLock.
    void ReportDropped() {
        if (FDropped > 0 && !FLimitFile.isEmpty()) {
            WriteNote(FLimitFile, FLastDroppedKey,
                      QStringLiteral("%1 entries dropped past the limit of %2 KB").arg(FDropped).arg(FLimit / 1024));
        }
        FDropped = 0;
        FDayFull = false;
        FReserveFull = false;
    }

    void MarkDirty(const QByteArray& LogPath) {
        std::lock_guard lock(FWorkLock);
        if (FDirty.insert(LogPath).second) {
            if (FDirty.size() == 1) {
                FFirstDirty = std::chrono::steady_clock::now();
            }
            StartWorkerLocked();
            FWork.notify_one();
        }
    }

    // The writer thread runs in the process that made this object; a forked child writes its day files when
    // asked to and at exit.
    void StartWorkerLocked() {
        if (FThread || FStop || ::getpid() != FOwnerPid) {
            return;
        }
        FThread = std::make_unique<std::thread>([this] { Run(); });
    }

    void Run() {
        ::pthread_setname_np(::pthread_self(), "KRO_DailyLog");
        std::unique_lock lock(FWorkLock);
        for (;;) {
            FWork.wait(lock, [this] { return FStop || !FDirty.empty(); });
            if (FStop) {
                return;
            }
            const auto due = std::max(FFirstDirty + kSettle, FLastRun + FGap);
            if (FWork.wait_until(lock, due, [this] { return FStop; })) {
                return;
            }
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            Flush([this] { return FStopping.load(); });
            const auto end = std::chrono::steady_clock::now();
            lock.lock();
            FLastRun = end;
            FGap = std::max<std::chrono::steady_clock::duration>(kMinGap, 20 * (end - start));
        }
    }

    // Caller holds FModelLock, so a flush that returns has seen every entry written before it began.
    bool MaterialiseDirty(const std::function<bool()>& Hurry) {
        std::set<QByteArray> dirty;
        std::set<QByteArray> retire;
        {
            std::lock_guard lock(FWorkLock);
            dirty.swap(FDirty);
            retire.swap(FRetire);
        }
        bool allOk = true;
        for (const QByteArray& log : dirty) {
            DayBook& book = Book(log);
            switch (book.Materialise(Hurry)) {
            case DayBook::Result::Failed:
                allOk = false;
                std::fprintf(stderr, "KRO log: cannot write %s: %s\n", log.constData(), std::strerror(errno));
                break;
            case DayBook::Result::Incomplete: {
                std::lock_guard lock(FWorkLock);
                FDirty.insert(log);
                if (retire.count(log) != 0) {
                    FRetire.insert(log);
                }
                break;
            }
            case DayBook::Result::Done:
                if (retire.count(log) != 0) {
                    book.Retire();
                }
                break;
            }
        }
        return allOk;
    }

    DayBook& Book(const QByteArray& LogPath) {
        auto it = std::find_if(FBooks.begin(), FBooks.end(),
                               [&](const std::unique_ptr<DayBook>& b) { return b->LogPath() == LogPath; });
        if (it == FBooks.end()) {
            FBooks.insert(FBooks.begin(), std::make_unique<DayBook>(LogPath));
            if (FBooks.size() > kBooksKept) {
                FBooks.pop_back();
            }
        } else {
            std::rotate(FBooks.begin(), it, it + 1);
        }
        return *FBooks.front();
    }

    // Lock order: FLock, FModelLock, FWorkLock.
    std::mutex FLock; // settings and the journal written to
    bool FInitDone = false;
    QString FFolder;
    QString FProgram;
    std::function<QDateTime()> FClock;
    int FFd = -1;
    QString FFileName;
    qint64 FLimit = kDefaultDailyLogLimitKB * 1024;
    QString FLimitFile;        // the day file the limit counts for
    bool FDayFull = false;     // ordinary entries are dropped for the rest of the day
    bool FReserveFull = false; // kept entries too
    qint64 FDropped = 0;
    QByteArray FLastDroppedKey;

    std::mutex FModelLock; // the day books
    std::vector<std::unique_ptr<DayBook>> FBooks;

    std::mutex FWorkLock; // what the writer thread has to do
    std::condition_variable FWork;
    std::set<QByteArray> FDirty;
    std::set<QByteArray> FRetire;
    std::chrono::steady_clock::time_point FFirstDirty{};
    std::chrono::steady_clock::time_point FLastRun{};
    std::chrono::steady_clock::duration FGap{kMinGap};
    bool FStop = false;
    std::atomic<bool> FStopping{false}; // FStop for the writer thread's work outside FWorkLock
    const pid_t FOwnerPid;
    std::unique_ptr<std::thread> FThread;
};

} // namespace

QString LogCategoryName(int Index) {
    if (Index < 0 || Index >= LogCategoryCount) {
        return QStringLiteral("Unknown");
    }
    return QString::fromUtf8(kCategories[Index]);
}

void InitExceptionLog() {
    DailyLog::Instance().Init();
}

bool FlushExceptionLog() {
    return DailyLog::Instance().Flush();
}

ExceptionLogUsage TakeExceptionLogUsage() {
    const DayBookUsage usage = TakeDayBookUsage();
    return ExceptionLogUsage{usage.PeakHeldBytes, usage.JournalBytesRead};
}

bool WriteExceptionLog(int Index, const QString& Text, const QString& Detail) {
    return DailyLog::Instance().Write(LogCategoryName(Index), Text, Detail, false);
}

bool WriteExceptionLogOnly(int Index, const QString& Text, const QString& Detail) {
    return DailyLog::Instance().Write(LogCategoryName(Index), Text, Detail, false, false);
}

bool WriteExceptionLogText(const QString& Section, const QString& Text, const QString& Detail) {
    return DailyLog::Instance().Write(Section, Text, Detail, false);
}

bool WriteKeptLog(int Index, const QString& Text, const QString& Detail) {
    return DailyLog::Instance().Write(LogCategoryName(Index), Text, Detail, true);
}

bool WriteKeptLogText(const QString& Section, const QString& Text, const QString& Detail) {
    return DailyLog::Instance().Write(Section, Text, Detail, true);
}

void LogAssertion(const char* File, int Line, const QString& Message, const void* Address) {
    const auto addr = static_cast<quint32>(reinterpret_cast<quintptr>(Address) & 0xFFFFFFFFu);
    const QString text = QStringLiteral("[Line No : %1 / %2]")
                             .arg(Line)
                             .arg(QStringLiteral("%1").arg(addr, 8, 16, QLatin1Char('0')).toUpper());
    WriteExceptionLogText(QString::fromUtf8(File), text, Message);
}

void SetExceptionLogFolder(const QString& Folder) {
    DailyLog::Instance().SetFolder(Folder);
}
QString ExceptionLogFolder() {
    return DailyLog::Instance().Folder();
}
void SetExceptionLogProgramName(const QString& Name) {
    DailyLog::Instance().SetProgram(Name);
}
QString ExceptionLogProgramName() {
    return DailyLog::Instance().Program();
}
void SetExceptionLogLimit(qint64 Bytes) {
    DailyLog::Instance().SetLimit(Bytes);
}
void SetExceptionLogClock(std::function<QDateTime()> Clock) {
    DailyLog::Instance().SetClock(std::move(Clock));
}
QString ExceptionLogFileName() {
    DailyLog::Instance().Flush();
    return DailyLog::Instance().CurrentFileName();
}

} // namespace kro
