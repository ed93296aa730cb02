/*
 * Reads and writes small private files, among them keys of a fixed size. The readers check the
 * opened file's mode and size before they hand out its content. The writers fill a uniquely named
 * temporary file in the same folder, sync it and only then give it the final name. CreateKeyFile
 * does that with a link, which never replaces an existing file, and WritePrivateFile with a
 * rename, which does.
 */
#include "common/CU_KeyFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kro {

// Key must have room for Size bytes; it is written only on success.
bool ReadKeyFile(const QString& What, const QString& FileName, unsigned char* Key, int Size, QString& Error) {
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly)) {
        Error = (What + QStringLiteral(" %1: %2")).arg(FileName, f.errorString());
        return false;
    }
    // A key that other accounts may read protects nothing: it is refused until its owner alone can read it.
    struct stat st {};
    // The open handle is examined, not the name, so the mode belongs to the very file that is read
    // below.
    if (::fstat(f.handle(), &st) != 0) {
        Error = (What + QStringLiteral(" %1: %2")).arg(FileName, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The mask covers the group and other bits: mode 0640 leaves 040 and is refused, 0600 and 0400
    // leave 0 and pass.
    if ((st.st_mode & 077) != 0) {
        Error = (What + QStringLiteral(" %1 may be read by other accounts (mode %2); make it mode 0600 "
                                       "(chmod 600) and keep it private"))
                    .arg(FileName)
                    .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
        return false;
    }
    // One byte more than needed shows a file that is too long. With a Size of 32 a longer file
    // yields 33 bytes, so the count in the message stops at Size + 1.
    const QByteArray bytes = f.read(Size + 1);
    if (bytes.size() != Size) {
        Error = (What + QStringLiteral(" %1: not a key (%2 bytes)")).arg(FileName).arg(bytes.size());
        return false;
    }
    std::memcpy(Key, bytes.constData(), Size);
    return true;
}

// Writes the key into a private file beside the key file and links it into place: the key file appears whole
// or not at all, so programs starting at once agree on one key and none reads a half-written file.
bool CreateKeyFile(const QString& What, const QString& FileName, unsigned char* Key, int Size, QString& Error) {
    if (!QDir().mkpath(QFileInfo(FileName).absolutePath())) {
        Error = (What + QStringLiteral(" %1: cannot make its folder")).arg(FileName);
        return false;
    }
    const QByteArray path = QFile::encodeName(FileName);
    QByteArray temp = path + ".XXXXXX";
    // Replaces the six X in temp with a unique ending, so programs starting together do not share
    // a temporary file. A link needs both names on one file system, hence the same folder.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        Error = (What + QStringLiteral(" %1: %2")).arg(FileName, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The key is made in the caller's buffer. After a later failure that buffer holds bytes that
    // are in no key file, so Key counts only when the result is true.
    randombytes_buf(Key, static_cast<size_t>(Size));
    // The mode is set before the first byte is written, and the sync comes before the link, so the
    // final name does not appear ahead of the content. A short write counts as a failure.
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, Key, Size) == Size && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        Error = (What + QStringLiteral(" %1: cannot write it")).arg(FileName);
        return false;
    }
    // Unlike a rename, a link fails with EEXIST when the name is taken, which leaves another
    // program's key in place.
    const int linked = ::link(temp.constData(), path.constData());
    // Saved before unlink can change errno.
    const int linkError = errno;
    ::unlink(temp.constData());
    if (linked == 0) {
        return true;
    }
    if (linkError == EEXIST) {
        // Another program was first: its key is the site's key.
        sodium_memzero(Key, Size);
        // The existing file must pass the same checks; one of the wrong size or mode is reported,
        // not replaced.
        return ReadKeyFile(What, FileName, Key, Size, Error);
    }
    Error = (What + QStringLiteral(" %1: %2")).arg(FileName, QString::fromLocal8Bit(std::strerror(linkError)));
    return false;
}

// When two programs write at once, the last rename wins and the file is still whole.
bool WritePrivateFile(const QString& FileName, QByteArrayView Bytes, QString& Error) {
    if (!QDir().mkpath(QFileInfo(FileName).absolutePath())) {
        Error = QStringLiteral("cannot make its folder");
        return false;
    }
    const QByteArray path = QFile::encodeName(FileName);
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        Error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const bool written =
        ::fchmod(fd, 0600) == 0 && ::write(fd, Bytes.data(), Bytes.size()) == Bytes.size() && ::fsync(fd) == 0;
    // Saved before close can change errno.
    const int writeError = errno;
    ::close(fd);
    if (!written || ::rename(temp.constData(), path.constData()) != 0) {
        // If the writing succeeded, it was the rename that failed and errno is still its own;
        // otherwise the saved error applies. The text is made before unlink runs.
        Error = QString::fromLocal8Bit(std::strerror(written ? errno : writeError));
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

bool ReadPrivateFile(const QString& FileName, qint64 MaxSize, QByteArray& Bytes, QString& Error) {
    // Opened without waiting: a FIFO's open would wait for a writer.
    const int fd = ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QFile f;
    // Once this succeeds, f owns the descriptor and closes it on each return below; only a failed
    // open leaves it to be closed by hand.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Error = f.errorString();
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        Error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Checked before any read, so a FIFO, device or directory is turned away without touching its
    // content.
    if (!S_ISREG(st.st_mode)) {
        Error = QStringLiteral("not a regular file");
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        Error = QStringLiteral("may be read by other accounts (mode %1); make it mode 0600 (chmod 600)")
                    .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
        return false;
    }
    if (st.st_size > MaxSize) {
        Error = QStringLiteral("%1 bytes, more than the %2 it may hold").arg(st.st_size).arg(MaxSize);
        return false;
    }
    // A file that grows meanwhile is read no further than its bound.
    Bytes = f.read(MaxSize + 1);
    // With a MaxSize of 100, up to 101 bytes are read, and the extra one proves the file too long.
    // Bytes is cleared so that no cut content reaches the caller.
    if (Bytes.size() > MaxSize) {
        Bytes.clear();
        Error = QStringLiteral("more than the %1 bytes it may hold").arg(MaxSize);
        return false;
    }
    return true;
}

} // namespace kro
