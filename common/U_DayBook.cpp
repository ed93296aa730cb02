#include "common/U_DayBook.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kro {

namespace {

constexpr const char* kJournalSuffix = ".journal";
constexpr const char* kFolderSuffix = ".sections";
constexpr const char* kIndexMagic = "DAYBOOK1";
// Journal bytes read at a time, and section lines held before they go to their body files.
constexpr qsizetype kReadChunk = 1 << 20;
constexpr qint64 kPendingLimit = 1 << 20;
// Times remembered per section to number entries of one millisecond; older times fall back to a number above
// every number of the section.
constexpr std::size_t kRecentTimes = 8;

std::atomic<qint64> gPeakHeld{0};
std::atomic<qint64> gJournalRead{0};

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

bool LockFile(int Fd, int Operation) {
    while (::flock(Fd, Operation) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

QByteArray Hex(const QByteArray& Bytes) {
    return Bytes.isEmpty() ? QByteArray("-") : Bytes.toHex();
}
QByteArray Unhex(const QByteArray& Text) {
    return Text == "-" ? QByteArray() : QByteArray::fromHex(Text);
}

QString Folded(const QByteArray& Section) {
    return QString::fromUtf8(Section).trimmed().toLower();
}

// Copies Size bytes of the file at Path into Out.
bool CopyBody(const QByteArray& Path, qint64 Size, int Out) {
    if (Size == 0) {
        return true;
    }
    const int in = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    qint64 left = Size;
    loff_t from = 0;
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, &from, Out, nullptr, static_cast<size_t>(left), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            ok = false; // the body is shorter than the index says
            errno = EIO;
            break;
        }
        // No in-kernel copy between these files: copy through a buffer.
        QByteArray buffer(static_cast<qsizetype>(std::min<qint64>(left, kReadChunk)), Qt::Uninitialized);
        while (left > 0) {
            const ssize_t got =
                ::pread(in, buffer.data(), static_cast<size_t>(std::min<qint64>(left, buffer.size())), from);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0 || !WriteAllBytes(Out, buffer.constData(), got)) {
                ok = false;
                errno = got == 0 ? EIO : errno;
                break;
            }
            from += got;
            left -= got;
        }
        break;
    }
    const int saved = errno;
    ::close(in);
    errno = saved;
    return ok;
}

} // namespace

QByteArray DayJournalPath(const QByteArray& LogPath) {
    return LogPath + kJournalSuffix;
}

QByteArray DayJournalEntry(char Kind, const QByteArray& Key, const QByteArray& Section, const QByteArray& Value) {
    QByteArray r;
    r.reserve(Key.size() + Section.size() + Value.size() + 32);
    r += '\n';
    r += Kind;
    r += ' ' + QByteArray::number(Key.size()) + ' ' + QByteArray::number(Section.size()) + ' ' +
         QByteArray::number(Value.size()) + ' ';
    r += Key + Section + '=' + Value + '\n';
    return r;
}

bool WriteDayFileSeed(const QByteArray& LogPath, int Fd, bool& Any) {
    Any = false;
    QFile f(QFile::decodeName(LogPath));
    if (!f.open(QIODevice::ReadOnly)) {
        return true;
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
            out += DayJournalEntry('K', line.left(eq), section, line.mid(eq + 1));
            Any = true;
        }
        // Written a part at a time: a large day file is never held whole.
        if (out.size() >= kReadChunk || (f.atEnd() && !out.isEmpty())) {
            if (!WriteAllBytes(Fd, out.constData(), out.size())) {
                return false;
            }
            out.clear();
        }
    }
    return true;
}

bool WriteAllBytes(int Fd, const char* Data, qsizetype Size) {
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

DayBookUsage TakeDayBookUsage() {
    return DayBookUsage{gPeakHeld.exchange(0), gJournalRead.exchange(0)};
}

struct DayBook::Record {
    char Kind = 0;
    QByteArrayView Key;
    QByteArrayView Section;
    QByteArrayView Value;
    qint64 Numbers[4] = {0, 0, 0, 0};

    bool Parse(QByteArrayView Line) {
        if (Line.size() < 3 || Line[1] != ' ') {
            return false;
        }
        Kind = Line[0];
        qsizetype pos = 2;
        switch (Kind) {
        case 'E':
        case 'K': {
            qint64 keySize = 0;
            qint64 sectionSize = 0;
            qint64 valueSize = 0;
            if (!TakeNumber(Line, pos, keySize, false) || !TakeNumber(Line, pos, sectionSize, false) ||
                !TakeNumber(Line, pos, valueSize, false) ||
                keySize + sectionSize + 1 + valueSize != Line.size() - pos ||
                Line[pos + keySize + sectionSize] != '=') {
                return false;
            }
            Key = Line.sliced(pos, keySize);
            Section = Line.sliced(pos + keySize, sectionSize);
            Value = Line.sliced(pos + keySize + sectionSize + 1);
            return !Key.isEmpty();
        }
        case 'M':
            return TakeNumber(Line, pos, Numbers[0], false) && TakeNumber(Line, pos, Numbers[1], false) &&
                   TakeNumber(Line, pos, Numbers[2], false) && TakeNumber(Line, pos, Numbers[3], true);
        case 'C':
            return TakeNumber(Line, pos, Numbers[0], true);
        default:
            return false;
        }
    }
};

DayBook::DayBook(QByteArray LogPath)
    : FLogPath(std::move(LogPath)), FJournal(DayJournalPath(FLogPath)), FFolder(FLogPath + kFolderSuffix) {}

DayBook::~DayBook() {
    CloseJournal();
}

void DayBook::CloseJournal() {
    if (FFd >= 0) {
        ::close(FFd);
    }
    FFd = -1;
}

// The journal as its name gives it now (reopened when it was deleted or replaced).
bool DayBook::OpenJournal() {
    struct stat byName {};
    if (::stat(FJournal.constData(), &byName) != 0) {
        CloseJournal();
        return false;
    }
    struct stat open {};
    if (FFd >= 0 && ::fstat(FFd, &open) == 0 && open.st_dev == byName.st_dev && open.st_ino == byName.st_ino) {
        return true;
    }
    CloseJournal();
    FFd = ::open(FJournal.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (FFd < 0 || ::fstat(FFd, &open) != 0) {
        return false;
    }
    FJournalDev = static_cast<qint64>(open.st_dev);
    FJournalIno = static_cast<qint64>(open.st_ino);
    return true;
}

bool DayBook::AppendRecord(const QByteArray& Line) {
    return WriteAllBytes(FFd, Line.constData(), Line.size());
}

// Starts from the beginning of the journal with no section.
void DayBook::Reset() {
    FOffset = 0;
    FEntriesEnd = 0;
    FFloor = 0;
    FSections.clear();
    FIndex.clear();
    FRawIndex.clear();
    FPendingBytes = 0;
    FMark = {};
    FPrevMark = {};
    QDir(QFile::decodeName(FFolder)).removeRecursively();
}

// The state that the last writer of the day file (this process or another) left in the index; a missing or
// damaged index, or one of another journal, means starting from the beginning.
void DayBook::LoadState() {
    FSections.clear();
    FIndex.clear();
    FRawIndex.clear();
    FPendingBytes = 0;
    QFile f(QFile::decodeName(FFolder + "/index"));
    bool ok = f.open(QIODevice::ReadOnly);
    auto numbers = [](const QList<QByteArray>& Fields, int From, int Count, qint64* Out) {
        bool good = Fields.size() >= From + Count;
        for (int i = 0; good && i < Count; ++i) {
            Out[i] = Fields[From + i].toLongLong(&good);
        }
        return good;
    };
    qint64 head[5] = {};
    if (ok) {
        // The journal's first bytes tell it from a new journal that took over the old one's inode.
        const QList<QByteArray> fields = f.readLine().trimmed().split(' ');
        struct stat st {};
        ok = fields.size() == 7 && fields[0] == kIndexMagic && numbers(fields, 1, 5, head) && head[0] == FJournalDev &&
             head[1] == FJournalIno && JournalHead().startsWith(Unhex(fields[6])) && ::fstat(FFd, &st) == 0 &&
             head[2] <= st.st_size;
    }
    for (Mark* m : {&FMark, &FPrevMark}) {
        qint64 v[5] = {};
        if (ok) {
            const QList<QByteArray> fields = f.readLine().trimmed().split(' ');
            ok = fields.size() == 6 && fields[0] == "M" && numbers(fields, 1, 5, v);
        }
        *m = Mark{v[0] != 0, v[1], v[2], v[3], v[4]};
    }
    while (ok && !f.atEnd()) {
        const QList<QByteArray> fields = f.readLine().trimmed().split(' ');
        qint64 v[2] = {};
        qint64 recent = 0;
        ok = fields.size() >= 6 && fields[0] == "S" && numbers(fields, 1, 2, v) && numbers(fields, 5, 1, &recent) &&
             recent >= 0 && recent <= qint64(kRecentTimes) && fields.size() == 6 + 2 * recent;
        if (!ok) {
            break;
        }
        Section s;
        s.BodySize = v[0];
        s.Floor = v[1];
        s.Header = Unhex(fields[3]);
        s.MaxTime = Unhex(fields[4]);
        for (int i = 0; ok && i < recent; ++i) {
            qint64 next = 0;
            ok = numbers(fields, 7 + 2 * i, 1, &next);
            s.Recent.emplace_back(Unhex(fields[6 + 2 * i]), next);
        }
        struct stat st {};
        ok = ok && s.Header.size() > 3 && ::stat(BodyPath(FSections.size()).constData(), &st) == 0 &&
             st.st_size >= s.BodySize;
        if (ok) {
            FIndex.insert(Folded(s.Header.mid(1, s.Header.size() - 3)), FSections.size());
            FSections.push_back(std::move(s));
        }
    }
    if (!ok) {
        Reset();
        return;
    }
    FOffset = head[2];
    FEntriesEnd = head[3];
    FFloor = head[4];
}

// Bodies first, then the index that counts them: a crash in between leaves longer bodies than the index says,
// and only what the index says is used.
bool DayBook::SaveState() {
    if (!FlushBodies()) {
        return false;
    }
    QByteArray out = QByteArray(kIndexMagic) + ' ' + QByteArray::number(FJournalDev) + ' ' +
                     QByteArray::number(FJournalIno) + ' ' + QByteArray::number(FOffset) + ' ' +
                     QByteArray::number(FEntriesEnd) + ' ' + QByteArray::number(FFloor) + ' ' + Hex(JournalHead()) +
                     '\n';
    for (const Mark& m : {FMark, FPrevMark}) {
        out += "M " + QByteArray::number(m.Valid ? 1 : 0) + ' ' + QByteArray::number(m.Offset) + ' ' +
               QByteArray::number(m.Dev) + ' ' + QByteArray::number(m.Ino) + ' ' + QByteArray::number(m.Size) + '\n';
    }
    for (const Section& s : FSections) {
        out += "S " + QByteArray::number(s.BodySize) + ' ' + QByteArray::number(s.Floor) + ' ' + Hex(s.Header) + ' ' +
               Hex(s.MaxTime) + ' ' + QByteArray::number(qint64(s.Recent.size()));
        for (const auto& [time, next] : s.Recent) {
            out += ' ' + Hex(time) + ' ' + QByteArray::number(next);
        }
        out += '\n';
    }
    if (!QDir().mkpath(QFile::decodeName(FFolder))) {
        return false;
    }
    const QByteArray temp = FFolder + "/index.tmp";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = WriteAllBytes(fd, out.constData(), out.size());
    ::close(fd);
    return ok && ::rename(temp.constData(), (FFolder + "/index").constData()) == 0;
}

QByteArray DayBook::JournalHead() const {
    QByteArray head(64, '\0');
    const ssize_t n = ::pread(FFd, head.data(), static_cast<size_t>(head.size()), 0);
    head.resize(n > 0 ? n : 0);
    return head;
}

QByteArray DayBook::BodyPath(std::size_t Index) const {
    return FFolder + '/' + QByteArray::number(qulonglong(Index));
}

// Appends the pending lines of each section to its body file (cutting off what a crashed writer left behind
// the size that the index counts).
bool DayBook::FlushBodies() {
    if (FPendingBytes == 0) {
        return true;
    }
    if (!QDir().mkpath(QFile::decodeName(FFolder))) {
        return false;
    }
    for (std::size_t i = 0; i < FSections.size(); ++i) {
        Section& s = FSections[i];
        if (s.Pending.isEmpty()) {
            continue;
        }
        const int fd = ::open(BodyPath(i).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        bool ok = ::ftruncate(fd, s.BodySize) == 0 && ::lseek(fd, s.BodySize, SEEK_SET) == s.BodySize &&
                  WriteAllBytes(fd, s.Pending.constData(), s.Pending.size());
        const int saved = errno;
        ::close(fd);
        if (!ok) {
            errno = saved;
            return false;
        }
        s.BodySize += s.Pending.size();
        s.Pending = QByteArray();
    }
    FPendingBytes = 0;
    return true;
}

void DayBook::NoteHeld(qint64 Extra) const {
    const qint64 held = FPendingBytes + Extra;
    qint64 peak = gPeakHeld.load();
    while (held > peak && !gPeakHeld.compare_exchange_weak(peak, held)) {
    }
}

// Reads the journal from where it was taken in to its last whole line, a part at a time.
bool DayBook::ReadNew(const std::function<bool()>& Hurry, bool& Hurried) {
    Hurried = false;
    QByteArray data;
    qsizetype want = kReadChunk;
    for (;;) {
        struct stat st {};
        if (::fstat(FFd, &st) != 0) {
            return false;
        }
        if (st.st_size <= FOffset) {
            return true;
        }
        const qsizetype size = static_cast<qsizetype>(std::min<qint64>(st.st_size - FOffset, want));
        data.resize(size);
        qsizetype got = 0;
        while (got < size) {
            const ssize_t n = ::pread(FFd, data.data() + got, static_cast<size_t>(size - got), FOffset + got);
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
        gJournalRead += got;
        NoteHeld(data.capacity());
        qsizetype pos = 0;
        qint64 restart = -1;
        // A last line without its end is still being written (or was cut short): it is read once complete.
        for (qsizetype end = data.indexOf('\n', pos); end >= 0 && end < got && restart < 0;
             end = data.indexOf('\n', pos)) {
            const QByteArrayView line(data.constData() + pos, end - pos);
            if (!line.isEmpty()) {
                Record r;
                if (r.Parse(line)) {
                    Apply(r, FOffset + pos, FOffset + end + 1, restart);
                } else {
                    std::fprintf(stderr, "KRO log: skipped a damaged line at byte %lld of %s\n",
                                 static_cast<long long>(FOffset + pos), FJournal.constData());
                }
            }
            pos = end + 1;
        }
        if (restart >= 0) {
            FOffset = restart;
            continue;
        }
        if (pos == 0) {
            if (got < want || FOffset + got >= st.st_size) {
                return true; // only an unfinished line is left
            }
            want *= 2; // one line longer than a part
            continue;
        }
        FOffset += pos;
        want = kReadChunk;
        if (FPendingBytes >= kPendingLimit && !FlushBodies()) {
            return false;
        }
        if (Hurry && Hurry()) {
            Hurried = true;
            return true;
        }
    }
}

void DayBook::Apply(const Record& R, qint64 Start, qint64 End, qint64& Restart) {
    if (Start < FFloor) {
        return;
    }
    switch (R.Kind) {
    case 'E':
    case 'K':
        AddEntry(R);
        FEntriesEnd = End;
        break;
    case 'M':
        FPrevMark = FMark;
        FMark = Mark{true, R.Numbers[0], R.Numbers[1], R.Numbers[2], R.Numbers[3]};
        break;
    case 'C':
        // Only the entries from the offset on stay: the sections are made again from there.
        if (R.Numbers[0] > FFloor && R.Numbers[0] <= Start) {
            const Mark mark = FMark;
            const Mark prev = FPrevMark;
            Reset();
            FMark = mark;
            FPrevMark = prev;
            FFloor = R.Numbers[0];
            Restart = FFloor;
        }
        break;
    }
}

void DayBook::AddEntry(const Record& R) {
    const QByteArray name = R.Section.toByteArray();
    // Most entries name a section as an earlier one did: found by its bytes before its folded name is made.
    auto raw = FRawIndex.constFind(name);
    if (raw == FRawIndex.constEnd()) {
        const QString folded = Folded(name);
        auto it = FIndex.constFind(folded);
        if (it == FIndex.constEnd()) {
            FSections.push_back(Section{'[' + name + "]\n", 0, 0, {}, {}, {}});
            it = FIndex.insert(folded, FSections.size() - 1);
        }
        raw = FRawIndex.insert(name, it.value());
    }
    Section& s = FSections[raw.value()];
    QByteArray key = R.Key.toByteArray();
    if (R.Kind == 'E') {
        key = NextKey(s, key);
    } else {
        NoteKey(s, key);
    }
    const qsizetype before = s.Pending.size();
    s.Pending += key;
    s.Pending += '=';
    s.Pending += R.Value;
    s.Pending += '\n';
    FPendingBytes += s.Pending.size() - before;
}

// "-0" for the first entry of a millisecond, "-1" for the second, and so on; no entry takes the key of another.
// A time met again after others (a clock set back) takes a number above every number of the section.
QByteArray DayBook::NextKey(Section& S, const QByteArray& Time) {
    qint64 n = 0;
    auto it = std::find_if(S.Recent.begin(), S.Recent.end(), [&](const auto& p) { return p.first == Time; });
    if (it != S.Recent.end()) {
        n = it->second;
        S.Recent.erase(it);
    } else if (!S.MaxTime.isEmpty() && Time <= S.MaxTime) {
        n = S.Floor;
    }
    S.Recent.insert(S.Recent.begin(), {Time, n + 1});
    if (S.Recent.size() > kRecentTimes) {
        S.Recent.pop_back();
    }
    S.Floor = std::max(S.Floor, n + 1);
    S.MaxTime = std::max(S.MaxTime, Time);
    return Time + '-' + QByteArray::number(n);
}

// A complete key taken over from an earlier day file: later entries of its time number past it.
void DayBook::NoteKey(Section& S, const QByteArray& Key) {
    const qsizetype dash = Key.lastIndexOf('-');
    bool number = false;
    const qint64 n = dash > 0 ? Key.mid(dash + 1).toLongLong(&number) : 0;
    if (!number || n < 0) {
        return; // not of the "-n" form: no entry of this log can take it
    }
    const QByteArray time = Key.left(dash);
    S.Floor = std::max(S.Floor, n + 1);
    auto it = std::find_if(S.Recent.begin(), S.Recent.end(), [&](const auto& p) { return p.first == time; });
    if (it != S.Recent.end()) {
        it->second = std::max(it->second, n + 1);
    } else if (S.MaxTime.isEmpty() || time > S.MaxTime) {
        S.Recent.insert(S.Recent.begin(), {time, n + 1});
        if (S.Recent.size() > kRecentTimes) {
            S.Recent.pop_back();
        }
    }
    S.MaxTime = std::max(S.MaxTime, time);
}

DayBook::Result DayBook::Materialise(const std::function<bool()>& Hurry) {
    if (!OpenJournal()) {
        return errno == ENOENT ? Result::Done : Result::Failed;
    }
    // Writers of the day file (any process) take turns; appending entries needs no lock.
    if (!LockFile(FFd, LOCK_EX)) {
        return Result::Failed;
    }
    LoadState();
    bool hurried = false;
    bool ok = ReadNew(Hurry, hurried);
    if (ok && !hurried) {
        struct stat st {};
        const bool exists = ::stat(FLogPath.constData(), &st) == 0;
        const Mark* current = nullptr;
        for (const Mark* m : {&FMark, &FPrevMark}) {
            if (current == nullptr && exists && m->Is(qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size))) {
                current = m;
            }
        }
        if (current == nullptr || current->Offset < FEntriesEnd) {
            if (FMark.Valid && current == nullptr) {
                // Someone deleted or replaced the day file: its entries stay gone.
                ok = AppendRecord("\nC " + QByteArray::number(FMark.Offset) + '\n') && ReadNew({}, hurried);
            }
            ok = ok && WriteDayFile();
        }
    }
    ok = SaveState() && ok;
    const int saved = errno;
    LockFile(FFd, LOCK_UN);
    errno = saved;
    if (!ok) {
        return Result::Failed;
    }
    return hurried ? Result::Incomplete : Result::Done;
}

void DayBook::Retire() {
    CloseJournal();
    ::unlink(FJournal.constData());
    QDir(QFile::decodeName(FFolder)).removeRecursively();
    FSections.clear();
    FIndex.clear();
    FRawIndex.clear();
}

// Streams the headers and bodies into a file beside the day file and renames it into place, so no reader and no
// crash ever meets a half-written day file.
bool DayBook::WriteDayFile() {
    if (!FlushBodies()) {
        return false;
    }
    const QByteArray temp = FLogPath + ".tmp." + QByteArray::number(::getpid());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    for (std::size_t i = 0; ok && i < FSections.size(); ++i) {
        const Section& s = FSections[i];
        ok = WriteAllBytes(fd, s.Header.constData(), s.Header.size()) && CopyBody(BodyPath(i), s.BodySize, fd);
    }
    struct stat st {};
    ok = ok && ::fstat(fd, &st) == 0;
    const int saved = errno;
    ::close(fd);
    // The mark goes first: a crash between it and the rename leaves the previous file, which the mark before
    // still names.
    ok = ok &&
         AppendRecord("\nM " + QByteArray::number(FOffset) + ' ' + QByteArray::number(qint64(st.st_dev)) + ' ' +
                      QByteArray::number(qint64(st.st_ino)) + ' ' + QByteArray::number(qint64(st.st_size)) + '\n') &&
         ::rename(temp.constData(), FLogPath.constData()) == 0;
    if (!ok) {
        const int err = errno != 0 ? errno : saved;
        ::unlink(temp.constData());
        errno = err;
        return false;
    }
    bool hurried = false;
    return ReadNew({}, hurried);
}

} // namespace kro
