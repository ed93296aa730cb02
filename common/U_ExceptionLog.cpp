#include "common/U_ExceptionLog.h"

#include "common/CU_AppHome.h"
#include "common/CU_IniFile.h"
#include "common/CU_Str.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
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

// Where each section of the open file ends and which keys it holds, so an entry costs one positioned
// write instead of a read and rewrite of the whole file.
struct SectionIndex {
    QString Name;           // trimmed
    qsizetype InsertAt = 0; // byte offset just after the section's last key line (or its header)
    QSet<QByteArray> Keys;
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
        value = ReplaceChars(value, {QLatin1Char('\r'), QLatin1Char('\n')}, QLatin1Char(' '));
        const QByteArray timeKey = now.toString(QStringLiteral("hh:mm:ss:zzz")).toUtf8();
        const QString file = FileNameFor(now);
        if (!WriteEntry(file, Section.trimmed(), timeKey, value.toUtf8())) {
            const QByteArray err = std::strerror(errno);
            std::fprintf(stderr, "KRO log: cannot write %s (%s): [%s] %s=%s\n", qPrintable(file), err.constData(),
                         qPrintable(Section), timeKey.constData(), qPrintable(value));
            return false;
        }
        return true;
    }

    void SetFolder(const QString& Folder) {
        std::lock_guard lock(FLock);
        EnsureInit();
        FFolder = Folder;
        CloseFile();
        QDir().mkpath(FFolder);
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
    DailyLog() = default;
    ~DailyLog() { CloseFile(); }

    void EnsureInit() {
        if (!FInitDone) {
            LoadSettings();
        }
    }

    void LoadSettings() {
        FInitDone = true;
        const TIniFile ini(AppHome::FilePath(QStringLiteral("KRO_SVC.INI")));
        FFolder = ini.ReadString(QStringLiteral("Init"), QStringLiteral("Log"), AppHome::FilePath(QStringLiteral("Log")));
        QString name = AppHome::ExecutableName().toUpper();
        name.remove(QLatin1String(".EXE"));
        FProgram = name;
        QDir().mkpath(FFolder);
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
        FContent.clear();
        FSections.clear();
        FCachedSize = -1;
    }

    bool OpenFile(const QString& File) {
        // A forked child shares the parent's open file and with it the lock: it needs a file of its own.
        if (FFd >= 0 && FFileName == File && FPid == ::getpid()) {
            return true;
        }
        CloseFile();
        QDir().mkpath(QFileInfo(File).absolutePath());
        FFd = ::open(QFile::encodeName(File).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (FFd < 0) {
            return false;
        }
        FFileName = File;
        FPid = ::getpid();
        return true;
    }

    static qint64 MtimeNs(const struct stat& St) {
        return static_cast<qint64>(St.st_mtim.tv_sec) * 1000000000LL + St.st_mtim.tv_nsec;
    }

    // Brings the in-memory copy up to date with the file (another process may have written to it).
    bool Refresh() {
        struct stat st {};
        if (::fstat(FFd, &st) != 0) {
            return false;
        }
        if (st.st_size == FCachedSize && MtimeNs(st) == FCachedMtime) {
            return true;
        }
        QByteArray data(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t n = ::pread(FFd, data.data() + got, static_cast<size_t>(data.size() - got), got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += n;
        }
        data.truncate(got);
        FContent = data;
        Index();
        FCachedSize = got;
        FCachedMtime = MtimeNs(st);
        return true;
    }

    void Index() {
        FSections.clear();
        SectionIndex* current = nullptr;
        qsizetype pos = 0;
        while (pos < FContent.size()) {
            qsizetype end = FContent.indexOf('\n', pos);
            const qsizetype next = end < 0 ? FContent.size() : end + 1;
            if (end < 0) {
                end = FContent.size();
            }
            const QByteArray line = FContent.mid(pos, end - pos).trimmed();
            if (line.startsWith('[') && line.contains(']')) {
                FSections.push_back(SectionIndex{
                    QString::fromUtf8(line.mid(1, line.lastIndexOf(']') - 1)).trimmed(), next, {}});
                current = &FSections.back();
            } else if (current != nullptr && !line.startsWith(';') && line.contains('=')) {
                current->Keys.insert(line.left(line.indexOf('=')).trimmed());
                current->InsertAt = next;
            }
            pos = next;
        }
    }

    bool PWriteAll(const QByteArray& Bytes, qsizetype Offset) {
        qsizetype done = 0;
        while (done < Bytes.size()) {
            const ssize_t n =
                ::pwrite(FFd, Bytes.constData() + done, static_cast<size_t>(Bytes.size() - done), Offset + done);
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

    bool WriteEntry(const QString& File, const QString& Section, const QByteArray& TimeKey, const QByteArray& Value) {
        if (!OpenFile(File)) {
            return false;
        }
        while (::flock(FFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        const bool ok = InsertLocked(Section, TimeKey, Value);
        const int savedErrno = errno;
        ::flock(FFd, LOCK_UN);
        errno = savedErrno;
        return ok;
    }

    bool InsertLocked(const QString& Section, const QByteArray& TimeKey, const QByteArray& Value) {
        if (!Refresh()) {
            return false;
        }
        size_t si = FSections.size();
        for (size_t i = 0; i < FSections.size(); ++i) {
            if (FSections[i].Name.compare(Section, Qt::CaseInsensitive) == 0) {
                si = i;
                break;
            }
        }
        // "-0" for the first entry of a millisecond, "-1" for the second; further ones take the next free
        // number so that no entry replaces another.
        QByteArray key;
        for (int n = 0;; ++n) {
            key = TimeKey + '-' + QByteArray::number(n);
            if (si == FSections.size() || !FSections[si].Keys.contains(key)) {
                break;
            }
        }
        QByteArray line = key + '=' + Value + '\n';
        qsizetype at = FContent.size();
        if (si == FSections.size()) {
            QByteArray head;
            if (!FContent.isEmpty() && !FContent.endsWith('\n')) {
                head += '\n';
            }
            head += '[' + Section.toUtf8() + "]\n";
            line = head + line;
            FSections.push_back(SectionIndex{Section, at + head.size(), {}});
        } else {
            at = FSections[si].InsertAt;
            if (at > 0 && FContent[at - 1] != '\n') {
                line.prepend('\n');
            }
        }
        // Everything after the insertion point moves down by the new line's length.
        const QByteArray tail = line + FContent.mid(at);
        if (!PWriteAll(tail, at)) {
            FCachedSize = -1; // re-read next time: the file may hold part of this write
            return false;
        }
        FContent.insert(at, line);
        SectionIndex& s = FSections[si];
        s.Keys.insert(key);
        s.InsertAt = at + line.size();
        for (size_t i = si + 1; i < FSections.size(); ++i) {
            FSections[i].InsertAt += line.size();
        }
        struct stat st {};
        if (::fstat(FFd, &st) == 0) {
            FCachedSize = st.st_size;
            FCachedMtime = MtimeNs(st);
        } else {
            FCachedSize = -1;
        }
        return true;
    }

    std::recursive_mutex FLock;
    bool FInitDone = false;
    QString FFolder;
    QString FProgram;
    std::function<QDateTime()> FClock;

    int FFd = -1;
    pid_t FPid = 0;
    QString FFileName;
    QByteArray FContent;
    std::vector<SectionIndex> FSections;
    qsizetype FCachedSize = -1;
    qint64 FCachedMtime = -1;
};

} // namespace

QString LogCategoryName(int Index) {
    if (Index < 0 || Index >= LogCategoryCount) {
        return QStringLiteral("Unknown");
    }
    return QString::fromUtf8(kCategories[Index]);
}

void InitExceptionLog() { DailyLog::Instance().Init(); }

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

void SetExceptionLogFolder(const QString& Folder) { DailyLog::Instance().SetFolder(Folder); }
QString ExceptionLogFolder() { return DailyLog::Instance().Folder(); }
void SetExceptionLogProgramName(const QString& Name) { DailyLog::Instance().SetProgram(Name); }
QString ExceptionLogProgramName() { return DailyLog::Instance().Program(); }
void SetExceptionLogClock(std::function<QDateTime()> Clock) { DailyLog::Instance().SetClock(std::move(Clock)); }
QString ExceptionLogFileName() { return DailyLog::Instance().CurrentFileName(); }

} // namespace kro
