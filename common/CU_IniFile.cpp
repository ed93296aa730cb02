/*
 * Keeps an INI file in memory as a list of lines, each tagged with its section and, for an entry,
 * its key. Readers take the mutex, let Reload bring the list up to date when the file's stamp
 * changed, and search it. Writers hand an edit to Modify, which holds the mutex and a lock on the
 * folder, re-reads the file, runs the edit and lets Store replace the file. Readers take no folder
 * lock, since the rename in Store shows them either the old file or the new one.
 */
#include "common/CU_IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kro {

namespace {

// Holds an exclusive lock on the file's folder while a write reads, edits and replaces the file.
class FolderLock {
public:
    // The folder is locked, not the file: Store renames a new file over the old one, so a lock on
    // the file would stay with the replaced inode and no longer keep the next writer out.
    explicit FolderLock(const QString& FileName) {
        const QByteArray dir = QFile::encodeName(QFileInfo(FileName).absolutePath());
        FFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (FFd >= 0) {
            // A signal can interrupt the wait for the lock; the wait then starts again.
            while (::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (FFd >= 0) {
            ::flock(FFd, LOCK_UN);
            ::close(FFd);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return FFd >= 0; }

private:
    int FFd = -1;
};

// Out is set only on success, so a caller's preset value survives bad text. "$1F" gives 31, "0x10"
// gives 16; empty text or a number too large for 64 bits fails.
bool ParseInt(const QString& Raw, qint64& Out) {
    const QString t = Raw.trimmed();
    bool ok = false;
    qint64 v = 0;
    if (t.startsWith(QLatin1Char('$'))) {
        v = t.mid(1).toLongLong(&ok, 16);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        v = t.mid(2).toLongLong(&ok, 16);
    } else {
        v = t.toLongLong(&ok, 10);
    }
    if (ok) {
        Out = v;
    }
    return ok;
}

} // namespace

TIniFile::TIniFile(const QString& FileName) : FFileName(FileName) {}

// The caller holds FLock, because this const method replaces the shared line list.
void TIniFile::Reload() const {
    struct stat st {};
    const QByteArray path = QFile::encodeName(FFileName);
    if (::stat(path.constData(), &st) != 0) {
        FLines.clear();
        FLoaded = true;
        FInode = 0;
        // No file on disk has size -1, so the first call after the file appears reads it.
        FSize = -1;
        FMtimeNs = -1;
        return;
    }
    const qint64 mtime = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    // A file renamed into place shows by its inode, one edited in place by its size or time.
    if (FLoaded && st.st_ino == FInode && st.st_size == FSize && mtime == FMtimeNs) {
        return;
    }
    FLines.clear();
    QFile f(FFileName);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray data = f.readAll();
        QString section;
        for (QByteArray raw : data.split('\n')) {
            // Files with CR LF line ends lose the CR as well, so Text carries no line end of
            // either kind.
            if (raw.endsWith('\r')) {
                raw.chop(1);
            }
            Line line;
            line.Text = QString::fromUtf8(raw);
            const QString t = line.Text.trimmed();
            if (t.startsWith(QLatin1Char('[')) && t.contains(QLatin1Char(']'))) {
                // In "[Init]" the last bracket is at index 5, so four characters from index 1 are
                // taken: "Init". Text after the last bracket is ignored.
                section = t.mid(1, t.lastIndexOf(QLatin1Char(']')) - 1).trimmed();
                line.Header = true;
            } else if (!t.startsWith(QLatin1Char(';')) && t.contains(QLatin1Char('='))) {
                // The first "=" divides the line: "a=b=c" has the key "a" and the value "b=c".
                // Comments and lines without "=" keep an empty Key, which the searches skip.
                line.Key = t.left(t.indexOf(QLatin1Char('='))).trimmed();
            }
            // Blank lines and comments get the section too; EraseSection relies on this to remove
            // a section's comments.
            line.Section = section;
            FLines.push_back(std::move(line));
        }
        // split() leaves one empty piece after a final line end
        if (!FLines.empty() && FLines.back().Text.isEmpty() && data.endsWith('\n')) {
            FLines.pop_back();
        }
    }
    FLoaded = true;
    FInode = st.st_ino;
    FSize = st.st_size;
    FMtimeNs = mtime;
}

// The first match wins when a key is repeated. The caller holds FLock and has reloaded; the index
// is good only until FLines changes.
qsizetype TIniFile::FindKey(const QString& Section, const QString& Ident) const {
    const QString s = Section.trimmed();
    const QString k = Ident.trimmed();
    for (size_t i = 0; i < FLines.size(); ++i) {
        const Line& l = FLines[i];
        if (!l.Key.isEmpty() && l.Section.compare(s, Qt::CaseInsensitive) == 0 &&
            l.Key.compare(k, Qt::CaseInsensitive) == 0) {
            return static_cast<qsizetype>(i);
        }
    }
    return -1;
}

QString TIniFile::ReadString(const QString& Section, const QString& Ident, const QString& Default) const {
    std::lock_guard lock(FLock);
    Reload();
    const qsizetype i = FindKey(Section, Ident);
    // Only a missing key gives the default; a key with nothing after "=" gives an empty string.
    if (i < 0) {
        return Default;
    }
    const QString& t = FLines[static_cast<size_t>(i)].Text;
    return t.mid(t.indexOf(QLatin1Char('=')) + 1).trimmed();
}

qint64 TIniFile::ReadInt64(const QString& Section, const QString& Ident, qint64 Default) const {
    qint64 v = Default;
    // The empty default does not parse, so a missing key, an empty value and a malformed one all
    // end in Default.
    return ParseInt(ReadString(Section, Ident, QString()), v) ? v : Default;
}

int TIniFile::ReadInteger(const QString& Section, const QString& Ident, int Default) const {
    const qint64 v = ReadInt64(Section, Ident, Default);
    // A value outside 32 bits is not cut down: 3000000000 gives Default.
    return (v < INT32_MIN || v > INT32_MAX) ? Default : static_cast<int>(v);
}

bool TIniFile::ReadBool(const QString& Section, const QString& Ident, bool Default) const {
    // "2" reads as true, while words such as "true" do not parse and give Default.
    return ReadInt64(Section, Ident, Default ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const QString& Section, const QString& Ident, double Default) const {
    bool ok = false;
    const double v = ReadString(Section, Ident, QString()).toDouble(&ok);
    return ok ? v : Default;
}

// Runs edit on freshly read lines under both locks and stores the result when edit returns true.
// An edit returns false only if it left FLines alone; that counts as success and the file is not
// touched. An edit must not call a writer: the recursive mutex would let it in, but its second
// folder lock would wait for the first without end.
template <typename Edit> bool TIniFile::Modify(Edit edit) {
    std::lock_guard lock(FLock);
    FolderLock folderLock(FFileName);
    // The stamp alone could miss a rewrite in place that kept the size within one tick of the file
    // clock.
    FLoaded = false; // always start from what is on disk now
    Reload();
    const std::vector<Line> before = FLines;
    if (!edit()) {
        return true; // nothing to change
    }
    if (!Store()) {
        FLines = before;
        // The restored lines serve only until the next access, which reads the disk again.
        FLoaded = false;
        return false;
    }
    return true;
}

bool TIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value) {
    const QString s = Section.trimmed();
    const QString k = Ident.trimmed();
    // A line break would split the entry; keep every value on its line.
    QString v = Value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return Modify([&] {
        const qsizetype i = FindKey(s, k);
        if (i >= 0) {
            // The key keeps the spelling it has in the file.
            Line& l = FLines[static_cast<size_t>(i)];
            const QString text = l.Key + QLatin1Char('=') + v;
            // The whole line is compared, so "Port = 5" is rewritten as "Port=5" even when the
            // value is the same.
            if (l.Text == text) {
                return false;
            }
            l.Text = text;
            return true;
        }
        // After the last key line of the section, or a new section at the end.
        qsizetype insertAt = -1;
        // Blank lines and comments do not move the place. With "[Init]", "DB=x", an empty line and
        // "[Log]", a new key of Init goes to index 2, above the empty line. In a section without
        // keys it follows the header.
        for (size_t j = 0; j < FLines.size(); ++j) {
            const Line& l = FLines[j];
            if (l.Section.compare(s, Qt::CaseInsensitive) == 0 && (l.Header || !l.Key.isEmpty())) {
                insertAt = static_cast<qsizetype>(j) + 1;
            }
        }
        Line nl;
        nl.Text = k + QLatin1Char('=') + v;
        nl.Section = s;
        nl.Key = k;
        if (insertAt >= 0) {
            FLines.insert(FLines.begin() + insertAt, nl);
            return true;
        }
        if (!FLines.empty() && !FLines.back().Text.trimmed().isEmpty()) {
            // The separating blank line belongs to the section before it, as Reload would tag it.
            FLines.push_back(Line{QString(), FLines.back().Section, QString(), false});
        }
        FLines.push_back(Line{QLatin1Char('[') + s + QLatin1Char(']'), s, QString(), true});
        FLines.push_back(nl);
        return true;
    });
}

bool TIniFile::WriteInteger(const QString& Section, const QString& Ident, qint64 Value) {
    return WriteString(Section, Ident, QString::number(Value));
}

bool TIniFile::WriteBool(const QString& Section, const QString& Ident, bool Value) {
    return WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::WriteFloat(const QString& Section, const QString& Ident, double Value) {
    // Fifteen significant digits keep decimal values short: 0.1 is written as "0.1", not with the
    // tail that seventeen digits would show.
    return WriteString(Section, Ident, QString::number(Value, 'g', 15));
}

QStringList TIniFile::ReadSections() const {
    std::lock_guard lock(FLock);
    Reload();
    QStringList r;
    for (const Line& l : FLines) {
        // A section whose header is repeated is listed once, in its first spelling.
        if (l.Header && !r.contains(l.Section, Qt::CaseInsensitive)) {
            r << l.Section;
        }
    }
    return r;
}

// A repeated key is listed each time it occurs, though ReadString sees only the first.
QStringList TIniFile::ReadSection(const QString& Section) const {
    std::lock_guard lock(FLock);
    Reload();
    QStringList r;
    for (const Line& l : FLines) {
        if (!l.Key.isEmpty() && l.Section.compare(Section.trimmed(), Qt::CaseInsensitive) == 0) {
            r << l.Key;
        }
    }
    return r;
}

QStringList TIniFile::ReadSectionValues(const QString& Section) const {
    std::lock_guard lock(FLock);
    Reload();
    QStringList r;
    for (const Line& l : FLines) {
        if (!l.Key.isEmpty() && l.Section.compare(Section.trimmed(), Qt::CaseInsensitive) == 0) {
            // Blanks around "=" are dropped here: "Port = 5" is returned as "Port=5".
            r << l.Key + QLatin1Char('=') + l.Text.mid(l.Text.indexOf(QLatin1Char('=')) + 1).trimmed();
        }
    }
    return r;
}

bool TIniFile::SectionExists(const QString& Section) const {
    return ReadSections().contains(Section.trimmed(), Qt::CaseInsensitive);
}

bool TIniFile::ValueExists(const QString& Section, const QString& Ident) const {
    std::lock_guard lock(FLock);
    Reload();
    return FindKey(Section, Ident) >= 0;
}

// A missing key counts as success. Only the first match is removed, so a later duplicate becomes
// the one that is read.
bool TIniFile::DeleteKey(const QString& Section, const QString& Ident) {
    return Modify([&] {
        const qsizetype i = FindKey(Section, Ident);
        if (i < 0) {
            return false;
        }
        FLines.erase(FLines.begin() + i);
        return true;
    });
}

bool TIniFile::EraseSection(const QString& Section) {
    const QString s = Section.trimmed();
    return Modify([&] {
        const auto old = FLines.size();
        // Takes the header, keys and comments of the section, also where it occurs more than once;
        // blank lines stay.
        std::erase_if(FLines, [&](const Line& l) { return (l.Header || !l.Key.isEmpty() || !l.Text.trimmed().isEmpty()) &&
                                                          l.Section.compare(s, Qt::CaseInsensitive) == 0; });
        return FLines.size() != old;
    });
}

bool TIniFile::Store() {
    const QFileInfo fi(FFileName);
    if (!QDir().mkpath(fi.absolutePath())) {
        return false;
    }
    QByteArray data;
    for (const Line& l : FLines) {
        data += l.Text.toUtf8();
        data += '\n';
    }
    // The fixed name relies on the folder lock, as two writers at once would share the file. It
    // lies in the same folder so that the rename stays within one file system.
    const QString tmp = FFileName + QStringLiteral(".tmp~");
    {
        QFile f(tmp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size() || !f.flush()) {
            f.close();
            QFile::remove(tmp);
            return false;
        }
        if (fi.exists()) {
            // The rename brings in the new file's mode, so the old file's permissions are copied
            // first.
            f.setPermissions(QFile(FFileName).permissions());
        }
    }
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(FFileName).constData()) != 0) {
        QFile::remove(tmp);
        return false;
    }
    // Reading back records the new inode, size and time, and tags the lines from the stored text.
    FLoaded = false;
    Reload();
    return true;
}

} // namespace kro
