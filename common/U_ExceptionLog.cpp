#include "common/U_ExceptionLog.h"

#include "common/CU_AppHome.h"
#include "common/CU_IniFile.h"
#include "common/CU_Str.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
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
#include <sys/file.h>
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

// The journal beside each day file holds one line per record; lines are only ever appended:
//   "E <sizes> <time><section>=<value>"  an entry (sizes: of time, section and value); its "-n" suffix is given
//                                        when the day file is written, in journal order
//   "K <sizes> <key><section>=<value>"   an entry whose key is complete (taken over from a day file that had no
//                                        journal)
//   "M <offset> <dev> <ino> <size>"  a day file holding every entry before <offset> is about to become the day
//                                    file; <dev>, <ino> and <size> tell it apart from a file that someone else
//                                    put there
//   "C <offset>"                     the day file was deleted or replaced: the entries before <offset> went with it
// Every record is written as one append with a line end before and after it, so a record cut short by a crash
// stands alone on its line, fails its size check and is skipped; the records around it stay whole.
constexpr const char* kJournalSuffix = ".journal";

QByteArray JournalPath(const QByteArray& LogPath) {
    return LogPath + kJournalSuffix;
}

QByteArray EntryRecord(char Kind, const QByteArray& Key, const QByteArray& Section, const QByteArray& Value) {
    QByteArray r;
    r.reserve(Key.size() + Section.size() + Value.size() + 32);
    r += '\n';
    r += Kind;
    r += ' ' + QByteArray::number(Key.size()) + ' ' + QByteArray::number(Section.size()) + ' ' +
         QByteArray::number(Value.size()) + ' ';
    r += Key + Section + '=' + Value + '\n';
    return r;
}

struct Record {
    char Kind = 0;
    QByteArray Key;
    QByteArray Section;
    QByteArray Value;
    qint64 Numbers[4] = {0, 0, 0, 0};
};

// Reads a decimal number at Pos followed by one blank (or the end when Last); moves Pos past it.
bool TakeNumber(QByteArrayView Line, qsizetype& Pos, qint64& Out, bool Last) {
    const qsizetype start = Pos;
    qint64 v = 0;
    while (Pos < Line.size() && Line[Pos] >= '0' && Line[Pos] <= '9' && Pos - start < 18) {
        v = v * 10 + (Line[Pos] - '0');
        ++Pos;
    }
    if (Pos == start) {
        return false;
    }
    if (Last) {
        if (Pos != Line.size()) {
            return false;
        }
    } else {
        if (Pos >= Line.size() || Line[Pos] != ' ') {
            return false;
        }
        ++Pos;
    }
    Out = v;
    return true;
}

bool ParseRecord(QByteArrayView Line, Record& R) {
    if (Line.size() < 3 || Line[1] != ' ') {
        return false;
    }
    R.Kind = Line[0];
    qsizetype pos = 2;
    switch (R.Kind) {
    case 'E':
    case 'K': {
        qint64 keySize = 0;
        qint64 sectionSize = 0;
        qint64 valueSize = 0;
        if (!TakeNumber(Line, pos, keySize, false) || !TakeNumber(Line, pos, sectionSize, false) ||
            !TakeNumber(Line, pos, valueSize, false) || keySize + sectionSize + 1 + valueSize != Line.size() - pos ||
            Line[pos + keySize + sectionSize] != '=') {
            return false;
        }
        R.Key = Line.sliced(pos, keySize).toByteArray();
        R.Section = Line.sliced(pos + keySize, sectionSize).toByteArray();
        R.Value = Line.sliced(pos + keySize + sectionSize + 1).toByteArray();
        return !R.Key.isEmpty();
    }
    case 'M':
        return TakeNumber(Line, pos, R.Numbers[0], false) && TakeNumber(Line, pos, R.Numbers[1], false) &&
               TakeNumber(Line, pos, R.Numbers[2], false) && TakeNumber(Line, pos, R.Numbers[3], true);
    case 'C':
        return TakeNumber(Line, pos, R.Numbers[0], true);
    default:
        return false;
    }
}

// The entries of a sectioned day file as journal records, so a day file written before its journal existed
// (or whose journal was removed) keeps its entries.
QByteArray SeedRecords(const QByteArray& LogPath) {
    QFile f(QFile::decodeName(LogPath));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray out;
    QByteArray section;
    bool inSection = false;
    while (!f.atEnd()) {
        QByteArray line = f.readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) {
            line.chop(1);
        }
        const QByteArray t = line.trimmed();
        if (t.startsWith('[') && t.contains(']')) {
            section = t.mid(1, t.lastIndexOf(']') - 1);
            inSection = true;
        } else if (inSection && !t.startsWith(';') && line.indexOf('=') > 0) {
            const qsizetype eq = line.indexOf('=');
            out += EntryRecord('K', line.left(eq), section, line.mid(eq + 1));
        }
    }
    return out;
}

bool WriteAll(int Fd, const char* Data, qsizetype Size) {
    qsizetype done = 0;
    while (done < Size) {
        const ssize_t n = ::write(Fd, Data + done, static_cast<size_t>(Size - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

bool LockFile(int Fd, int Operation) {
    while (::flock(Fd, Operation) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// One day file and what its journal holds: the sections in the order of their first remaining entry.
class DayBook {
public:
    explicit DayBook(QByteArray LogPath) : FLogPath(std::move(LogPath)), FJournal(JournalPath(FLogPath)) {}
    ~DayBook() { CloseJournal(); }
    DayBook(const DayBook&) = delete;
    DayBook& operator=(const DayBook&) = delete;

    const QByteArray& LogPath() const { return FLogPath; }

    // Takes in what the journal gained and writes the day file when it lacks entries or is gone. False (errno
    // set) when that failed; a day without journal needs nothing.
    bool Materialise() {
        if (!OpenJournal()) {
            return errno == ENOENT;
        }
        // Writers of the day file (any process) take turns; appending entries needs no lock.
        if (!LockFile(FFd, LOCK_EX)) {
            return false;
        }
        bool ok = ReadNew();
        if (ok) {
            struct stat st {};
            const bool exists = ::stat(FLogPath.constData(), &st) == 0;
            const bool ours = exists && (FMark.Is(st) || FPrevMark.Is(st));
            if (!exists || !ours || !FMark.Valid || FMark.Offset < FEntriesEnd) {
                if (FMark.Valid && !ours) {
                    // Someone deleted or replaced the day file: its entries stay gone.
                    ok = AppendRecord("\nC " + QByteArray::number(FMark.Offset) + '\n') && ReadNew();
                }
                ok = ok && WriteDayFile();
            }
        }
        const int saved = errno;
        LockFile(FFd, LOCK_UN);
        errno = saved;
        return ok;
    }

private:
    struct Entry {
        qint64 Pos;
        QByteArray Key;
        QByteArray Line; // key=value and the line end
    };
    struct Section {
        QByteArray Header;
        std::vector<Entry> Entries;
        QSet<QByteArray> Keys;
    };
    struct Mark {
        bool Valid = false;
        qint64 Offset = 0;
        qint64 Dev = 0;
        qint64 Ino = 0;
        qint64 Size = 0;
        bool Is(const struct stat& St) const {
            return Valid && static_cast<qint64>(St.st_dev) == Dev && static_cast<qint64>(St.st_ino) == Ino &&
                   static_cast<qint64>(St.st_size) == Size;
        }
    };

    void CloseJournal() {
        if (FFd >= 0) {
            ::close(FFd);
        }
        FFd = -1;
    }

    void Reset() {
        FOffset = 0;
        FEntriesEnd = 0;
        FSections.clear();
        FIndex.clear();
        FMark = {};
        FPrevMark = {};
    }

    // The journal this book has read, reopened from the start when it was deleted or replaced.
    bool OpenJournal() {
        struct stat byName {};
        if (::stat(FJournal.constData(), &byName) != 0) {
            CloseJournal();
            Reset();
            return false;
        }
        struct stat open {};
        if (FFd >= 0 && ::fstat(FFd, &open) == 0 && open.st_dev == byName.st_dev && open.st_ino == byName.st_ino) {
            return true;
        }
        CloseJournal();
        Reset();
        FFd = ::open(FJournal.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
        return FFd >= 0;
    }

    bool AppendRecord(const QByteArray& Line) { return WriteAll(FFd, Line.constData(), Line.size()); }

    bool ReadNew() {
        struct stat st {};
        if (::fstat(FFd, &st) != 0) {
            return false;
        }
        if (st.st_size <= FOffset) {
            return true;
        }
        QByteArray data(static_cast<qsizetype>(st.st_size - FOffset), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t n = ::pread(FFd, data.data() + got, static_cast<size_t>(data.size() - got), FOffset + got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                break;
            }
            got += n;
        }
        qsizetype pos = 0;
        // A last line without its end is still being written (or was cut short): it is read once complete.
        for (qsizetype end = data.indexOf('\n', pos); end >= 0 && end < got; end = data.indexOf('\n', pos)) {
            const QByteArrayView line(data.constData() + pos, end - pos);
            Record r;
            if (!line.isEmpty()) {
                if (ParseRecord(line, r)) {
                    Apply(r, FOffset + pos, FOffset + end + 1);
                } else {
                    std::fprintf(stderr, "KRO log: skipped a damaged line at byte %lld of %s\n",
                                 static_cast<long long>(FOffset + pos), FJournal.constData());
                }
            }
            pos = end + 1;
        }
        FOffset += pos;
        return true;
    }

    void Apply(const Record& R, qint64 Start, qint64 End) {
        switch (R.Kind) {
        case 'E':
        case 'K':
            AddEntry(R, Start);
            FEntriesEnd = End;
            break;
        case 'M':
            FPrevMark = FMark;
            FMark = Mark{true, R.Numbers[0], R.Numbers[1], R.Numbers[2], R.Numbers[3]};
            break;
        case 'C':
            Cut(R.Numbers[0]);
            break;
        }
    }

    void AddEntry(const Record& R, qint64 Pos) {
        const QString folded = QString::fromUtf8(R.Section).trimmed().toLower();
        auto it = FIndex.constFind(folded);
        if (it == FIndex.constEnd()) {
            FSections.push_back(Section{'[' + R.Section + "]\n", {}, {}});
            it = FIndex.insert(folded, FSections.size() - 1);
        }
        Section& s = FSections[it.value()];
        QByteArray key = R.Key;
        if (R.Kind == 'E') {
            // "-0" for the first entry of a millisecond, "-1" for the second; further ones take the next free
            // number so that no entry replaces another.
            for (int n = 0;; ++n) {
                key = R.Key + '-' + QByteArray::number(n);
                if (!s.Keys.contains(key)) {
                    break;
                }
            }
        }
        s.Keys.insert(key);
        s.Entries.push_back(Entry{Pos, key, key + '=' + R.Value + '\n'});
    }

    void Cut(qint64 Offset) {
        std::vector<Section> kept;
        for (Section& s : FSections) {
            auto firstKept =
                std::find_if(s.Entries.begin(), s.Entries.end(), [Offset](const Entry& e) { return e.Pos >= Offset; });
            s.Entries.erase(s.Entries.begin(), firstKept);
            if (!s.Entries.empty()) {
                s.Keys.clear();
                for (const Entry& e : s.Entries) {
                    s.Keys.insert(e.Key);
                }
                kept.push_back(std::move(s));
            }
        }
        std::sort(kept.begin(), kept.end(),
                  [](const Section& a, const Section& b) { return a.Entries.front().Pos < b.Entries.front().Pos; });
        FSections = std::move(kept);
        FIndex.clear();
        for (size_t i = 0; i < FSections.size(); ++i) {
            const QByteArray& h = FSections[i].Header;
            FIndex.insert(QString::fromUtf8(h.mid(1, h.size() - 3)).trimmed().toLower(), i);
        }
    }

    // Writes the whole day file beside it and renames it into place, so no reader and no crash ever meets a
    // half-written day file.
    bool WriteDayFile() {
        const QByteArray temp = FLogPath + ".tmp." + QByteArray::number(::getpid());
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        bool ok = true;
        QByteArray chunk;
        constexpr qsizetype kChunk = 1 << 20;
        auto put = [&](const QByteArray& Bytes) {
            chunk += Bytes;
            if (chunk.size() >= kChunk) {
                ok = ok && WriteAll(fd, chunk.constData(), chunk.size());
                chunk.clear();
            }
        };
        for (const Section& s : FSections) {
            put(s.Header);
            for (const Entry& e : s.Entries) {
                put(e.Line);
            }
        }
        ok = ok && WriteAll(fd, chunk.constData(), chunk.size());
        struct stat st {};
        ok = ok && ::fstat(fd, &st) == 0;
        const int saved = errno;
        ::close(fd);
        // The mark goes first: a crash between it and the rename leaves the previous file, which the mark
        // before still names.
        ok =
            ok &&
            AppendRecord("\nM " + QByteArray::number(FOffset) + ' ' + QByteArray::number(qint64(st.st_dev)) + ' ' +
                         QByteArray::number(qint64(st.st_ino)) + ' ' + QByteArray::number(qint64(st.st_size)) + '\n') &&
            ::rename(temp.constData(), FLogPath.constData()) == 0;
        if (!ok) {
            const int err = errno != 0 ? errno : saved;
            ::unlink(temp.constData());
            errno = err;
            return false;
        }
        return ReadNew();
    }

    QByteArray FLogPath;
    QByteArray FJournal;
    int FFd = -1;
    qint64 FOffset = 0;     // journal bytes taken in
    qint64 FEntriesEnd = 0; // end of the last entry taken in
    std::vector<Section> FSections;
    QHash<QString, size_t> FIndex;
    Mark FMark;
    Mark FPrevMark;
};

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

    bool Write(const QString& Section, const QString& Text, const QString& Detail) {
        std::lock_guard lock(FLock);
        EnsureInit();
        const QDateTime now = FClock ? FClock() : QDateTime::currentDateTime();
        QString value = QLatin1Char(' ') + Text;
        if (!Detail.isEmpty()) {
            value += QStringLiteral(" / ") + Detail;
        }
        const QList<QChar> breaks{QLatin1Char('\r'), QLatin1Char('\n')};
        value = ReplaceChars(value, breaks, QLatin1Char(' '));
        const QByteArray timeKey = now.toString(QStringLiteral("hh:mm:ss:zzz")).toUtf8();
        const QString file = FileNameFor(now);
        const QByteArray record =
            EntryRecord('E', timeKey, ReplaceChars(Section, breaks, QLatin1Char(' ')).toUtf8(), value.toUtf8());
        if (!Append(file, record)) {
            const QByteArray err = std::strerror(errno);
            std::fprintf(stderr, "KRO log: cannot write %s (%s): [%s] %s=%s\n", qPrintable(file), err.constData(),
                         qPrintable(Section), timeKey.constData(), qPrintable(value));
            return false;
        }
        MarkDirty(QFile::encodeName(file));
        return true;
    }

    bool Flush() {
        std::lock_guard lock(FModelLock);
        return MaterialiseDirty();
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
                }
                FWork.notify_all();
                FThread->join();
                FThread.reset();
            } else {
                // A forked child has the object but not the thread.
                (void)FThread.release();
            }
        }
        Flush();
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
        FFolder =
            ini.ReadString(QStringLiteral("Init"), QStringLiteral("Log"), AppHome::FilePath(QStringLiteral("Log")));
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
        const QByteArray journal = JournalPath(log);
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
        const QByteArray seed = SeedRecords(Log);
        if (seed.isEmpty()) {
            return ::open(Journal.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        }
        // The journal appears with its seed complete, or not at all.
        const QByteArray temp = Journal + ".new." + QByteArray::number(::getpid());
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return -1;
        }
        const bool ok = WriteAll(fd, seed.constData(), seed.size());
        ::close(fd);
        const int rc = ok ? ::link(temp.constData(), Journal.constData()) : -1;
        const int saved = errno;
        ::unlink(temp.constData());
        if (rc != 0) {
            errno = saved;
            return -1;
        }
        return ::open(Journal.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }

    bool Append(const QString& File, const QByteArray& Record) {
        if (FFd >= 0 && FFileName != File) {
            CloseFile();
        }
        struct stat st {};
        if (FFd >= 0 && (::fstat(FFd, &st) != 0 || st.st_nlink == 0)) {
            CloseFile(); // deleted or replaced: the entry goes to the journal that the name now gives
        }
        if (FFd < 0 && !OpenJournal(File)) {
            return false;
        }
        // One write with O_APPEND: entries of several processes never interleave.
        return WriteAll(FFd, Record.constData(), Record.size());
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
            Flush();
            const auto end = std::chrono::steady_clock::now();
            lock.lock();
            FLastRun = end;
            FGap = std::max<std::chrono::steady_clock::duration>(kMinGap, 20 * (end - start));
        }
    }

    // Caller holds FModelLock, so a flush that returns has seen every entry written before it began.
    bool MaterialiseDirty() {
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
            if (!book.Materialise()) {
                allOk = false;
                std::fprintf(stderr, "KRO log: cannot write %s: %s\n", log.constData(), std::strerror(errno));
            } else if (retire.count(log) != 0) {
                ::unlink(JournalPath(log).constData());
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

bool WriteExceptionLog(int Index, const QString& Text, const QString& Detail) {
    return DailyLog::Instance().Write(LogCategoryName(Index), Text, Detail);
}

bool WriteExceptionLogText(const QString& Section, const QString& Text, const QString& Detail) {
    return DailyLog::Instance().Write(Section, Text, Detail);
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
void SetExceptionLogClock(std::function<QDateTime()> Clock) {
    DailyLog::Instance().SetClock(std::move(Clock));
}
QString ExceptionLogFileName() {
    DailyLog::Instance().Flush();
    return DailyLog::Instance().CurrentFileName();
}

} // namespace kro
