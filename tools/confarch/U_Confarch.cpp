/*
 * Sorts the configuration files of one folder by a device list: for each key it takes the newest
 * name, copies that file into a dated subfolder under a name carrying the device, or deletes it
 * when the list has no device for the key. RunConfarch checks the home folder, decides whether the
 * daily log can be used, runs CopyConfigFiles once and reports its failures and summary. Failures
 * gather in the object while the work goes on, so one bad file does not stop the others. The
 * counters, folder and destination that Summary reads are set during that run, so it is asked for
 * afterwards.
 */
#include "tools/confarch/U_Confarch.h"

#include "common/CU_AppHome.h"
#include "common/CU_SysAPI.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace kro {

namespace fs = std::filesystem;

namespace {

// The longest file name the system takes (bytes).
constexpr std::size_t kMaxNameBytes = 255;

QString FromNative(const std::string& Name) {
    return QFile::decodeName(QByteArray::fromStdString(Name));
}

// File names are kept as bytes in std::string, so size() counts what the system's name limit
// counts; QString lengths would not.
std::string ToNative(const QString& Name) {
    return QFile::encodeName(Name).toStdString();
}

// The size test leaves out a bare ".cfg", so an accepted name has at least one byte before its
// extension. BackupFileName relies on this when it cuts off the last four bytes.
bool IsConfigName(const std::string& Name) {
    if (Name.size() <= 4) {
        return false;
    }
    std::string ext = Name.substr(Name.size() - 4);
    // The character goes through unsigned char because toupper is undefined for negative values,
    // which bytes of non-ASCII names can have.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ext == ".CFG";
}

QString PathText(const fs::path& Path) {
    return FromNative(Path.native());
}

// Why the daily log of Program in Folder cannot be written (the folder made, a file added, or the day's file and
// its journal appended to); empty when it can.
QString DailyLogProblem(const QString& Folder, const QString& Program) {
    std::error_code ec;
    fs::create_directories(ToNative(Folder), ec);
    if (ec) {
        return QStringLiteral("cannot make %1: %2").arg(Folder, QString::fromStdString(ec.message()));
    }
    const QString file =
        QDir(Folder).filePath(Program + QLatin1Char('-') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                              QStringLiteral(".Log"));
    // The folder is checked in any case, and needs both write and search permission for a file to
    // be added. The day's file and its journal are checked only if they exist, since a missing one
    // can be created.
    for (const QString& path : {Folder, file, file + QStringLiteral(".journal")}) {
        if ((path == Folder || QFileInfo::exists(path)) &&
            ::access(QFile::encodeName(path).constData(), path == Folder ? W_OK | X_OK : W_OK) != 0) {
            return QStringLiteral("cannot write %1: %2").arg(path, SysErrorMessage(errno));
        }
    }
    return QString();
}

} // namespace

TConfarch::TConfarch(TConfarchParts Parts) : FParts(std::move(Parts)) {}

// Result is emptied first and filled only after the whole folder was read, so on false it is empty
// and Error holds the reason.
bool TConfarch::BuildConfigFileList(const fs::path& Folder, std::vector<TConfigFileEntry>& Result, QString& Error) {
    Result.clear();
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(Folder, ec);
    if (ec) {
        Error = QStringLiteral("%1: %2").arg(PathText(Folder), QString::fromStdString(ec.message()));
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        const std::string name = it->path().filename().native();
        if (IsConfigName(name) && it->is_regular_file(typeError)) {
            names.push_back(name);
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop just stops; only ec
    // tells a read error from a complete listing.
    if (ec) {
        Error = QStringLiteral("%1: %2").arg(PathText(Folder), QString::fromStdString(ec.message()));
        return false;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::size_t dash = name.find('-');
        // The key is what stands before the first dash and needs at least three bytes:
        // "ABC-01.cfg" gives "ABC", while "AB-01.cfg" and names without a dash are passed over and
        // so neither copied nor deleted.
        if (dash == std::string::npos || dash < 3) {
            continue;
        }
        const QString key = FromNative(name.substr(0, dash));
        auto found = std::find_if(Result.begin(), Result.end(), [&](const TConfigFileEntry& e) {
            return e.Key.compare(key, Qt::CaseInsensitive) == 0;
        });
        if (found == Result.end()) {
            // Names come in ascending order, so a later one replaces the kept one: of "ABC-01.cfg"
            // and "ABC-02.cfg" the second stays. The replaced file remains untouched in the
            // folder.
            Result.push_back({key, name});
        } else if (name > found->FileName) {
            found->FileName = name;
        }
    }
    return true;
}

// Makes the device usable as part of one file name: "Hall/2" becomes "Hall_2", and ".." becomes
// "__". The length in characters does not change.
QString TConfarch::SafeDeviceName(const QString& Device) {
    QString safe;
    safe.reserve(Device.size());
    for (const QChar c : Device) {
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control;
        safe += control || c == QLatin1Char('/') || c == QLatin1Char('\\') ? QLatin1Char('_') : c;
    }
    if (safe == QLatin1String(".") || safe == QLatin1String("..")) {
        safe.fill(QLatin1Char('_'));
    }
    return safe;
}

// Puts the device in parentheses before the extension: "ABC-02.cfg" with "Hall" gives
// "ABC-02(Hall).cfg". FileName must have at least four bytes.
std::string TConfarch::BackupFileName(const std::string& FileName, const QString& Device) {
    const std::string head = FileName.substr(0, FileName.size() - 4);
    const std::string tail = FileName.substr(FileName.size() - 4);
    QString device = SafeDeviceName(Device);
    std::string name = head + "(" + ToNative(device) + ")" + tail;
    // Only the device is shortened, never the file's own name. With a 250-byte FileName and
    // "Halle" the result has 257 bytes, so two letters go and "Hal" fits in 255.
    while (name.size() > kMaxNameBytes && !device.isEmpty()) {
        // A character outside the basic plane takes two QChars; both go together, or half a pair
        // would be left to encode.
        device.chop(device.size() > 1 && device.back().isLowSurrogate() ? 2 : 1);
        name = head + "(" + ToNative(device) + ")" + tail;
    }
    return name;
}

void TConfarch::Failed(const QString& Text) {
    FFailures << Text;
    // The program says each failure on standard error itself.
    if (FParts.Logged) {
        WriteExceptionLogOnly(LogError, QStringLiteral("Confarch.CopyConfigFiles"), Text);
    }
}

QString TConfarch::Summary() const {
    // The destination is set only once there is something to sort, so an empty one marks a run
    // that found no configuration file.
    if (FDestination.isEmpty()) {
        return QStringLiteral("no configuration file in %1: nothing to sort").arg(FFolder);
    }
    return QStringLiteral("%1 configuration files copied into %2; %3 deleted, their devices no longer listed")
        .arg(FCopied)
        .arg(FDestination)
        .arg(FDeleted);
}

TConfarchResult TConfarch::CopyConfigFiles(const QStringList& Args) {
    FFailures.clear();
    FFolder = Args.value(0);
    FDestination.clear();
    FCopied = 0;
    FDeleted = 0;
    if (Args.isEmpty() || Args[0].isEmpty()) {
        Failed(QStringLiteral("no arguments: configuration folder and device list file expected"));
        return crUsage;
    }
    const fs::path folder(ToNative(Args[0]));
    const fs::path deviceList(ToNative(Args.value(1)));
    std::vector<TConfigFileEntry> newest;
    QString error;
    std::error_code ec;
    if (!BuildConfigFileList(folder, newest, error)) {
        Failed(error);
        return crNoFolder;
    }
    // A missing second argument gives an empty path, and a failing type query gives false; both
    // count as no list.
    const bool haveList = !deviceList.empty() && fs::is_regular_file(deviceList, ec);
    if (newest.empty()) {
        // Nothing to sort and nothing made, but the server's list is missing all the same.
        if (!haveList) {
            Failed(QStringLiteral("device list %1 not found; nothing to sort").arg(Args.value(1)));
            return crNoDeviceList;
        }
        return crDone;
    }
    const QDate today = FParts.Today ? FParts.Today() : QDate::currentDate();
    // On 5 March 2024 this is "CFG_20240305" inside the configuration folder. A second run that
    // day uses the same folder, as an existing one is no error, and overwrites copies of the same
    // name.
    const fs::path dest = folder / ToNative(QStringLiteral("CFG_") + today.toString(QStringLiteral("yyyyMMdd")));
    FDestination = PathText(dest);
    fs::create_directories(dest, ec);
    // Said once: what would be written into the folder fails for the same reason.
    const bool made = !ec;
    if (!made) {
        Failed(QStringLiteral("cannot make %1: %2; nothing is written into it")
                   .arg(PathText(dest), QString::fromStdString(ec.message())));
    }

    TConfarchResult result = made ? crDone : crFileErrors;
    if (haveList) {
        QFile f(PathText(deviceList));
        QStringList lines;
        if (f.open(QIODevice::ReadOnly)) {
            lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        } else {
            Failed(QStringLiteral("%1: %2").arg(f.fileName(), f.errorString()));
            return crNoDeviceList;
        }
        for (const TConfigFileEntry& entry : newest) {
            // Stays empty when no line matches or the matching line has nothing after its "=";
            // either way the file is deleted below.
            QString device;
            for (const QString& line : lines) {
                // The first matching line wins, split at its first "=": "abc=Hall=2" gives key ABC
                // the device "Hall=2". Spaces around the key are not trimmed.
                const qsizetype eq = line.indexOf(QLatin1Char('='));
                if (eq >= 0 && line.left(eq).compare(entry.Key, Qt::CaseInsensitive) == 0) {
                    device = line.mid(eq + 1);
                    if (device.endsWith(QLatin1Char('\r'))) {
                        device.chop(1);
                    }
                    break;
                }
            }
            const fs::path source = folder / entry.FileName;
            if (!device.isEmpty() && !made) {
                continue;
            }
            if (!device.isEmpty()) {
                const fs::path target = dest / BackupFileName(entry.FileName, device);
                fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
                if (ec) {
                    Failed(QStringLiteral("copy %1 to %2: %3")
                               .arg(PathText(source), PathText(target), QString::fromStdString(ec.message())));
                    result = crFileErrors;
                } else {
                    ++FCopied;
                }
            } else if (!fs::remove(source, ec) || ec) {
                // remove returns false without an error when the file was already gone, hence the
                // separate text.
                Failed(QStringLiteral("delete %1: %2")
                           .arg(PathText(source),
                                ec ? QString::fromStdString(ec.message()) : QStringLiteral("no such file")));
                result = crFileErrors;
            } else {
                ++FDeleted;
            }
        }
    } else {
        Failed(QStringLiteral("device list %1 not found; nothing copied or deleted").arg(Args.value(1)));
        if (made) {
            const fs::path errorFile = dest / kErrorFile;
            std::ofstream out(errorFile, std::ios::binary | std::ios::trunc);
            out << kErrorText << "\n";
            // Closed before the check, because buffered text may only fail to reach the disk at
            // that point.
            out.close();
            if (!out) {
                Failed(QStringLiteral("cannot write %1").arg(PathText(errorFile)));
            }
        }
        return crNoDeviceList;
    }
    if (!fs::remove(deviceList, ec) || ec) {
        Failed(QStringLiteral("delete %1: %2")
                   .arg(PathText(deviceList), ec ? QString::fromStdString(ec.message()) : QStringLiteral("gone")));
        result = crFileErrors;
    }
    return result;
}

int RunConfarch(const QStringList& Args, const QString& HomeFolder, TConfarchParts Parts) {
    // A mistyped home is left as it was: no log folder, no day folder.
    if (const QString notHome = AppHome::NotServerHome(HomeFolder); !notHome.isEmpty()) {
        QTextStream(stderr) << "Confarch: " << notHome << "; nothing sorted.\n";
        return crUsage;
    }
    const QString logFolder = QDir(HomeFolder).filePath(QStringLiteral("Log"));
    const QString program = QStringLiteral("Confarch");
    QTextStream err(stderr);
    // Looked at before the log is given the folder: it would take up what earlier runs left there at once, and say
    // itself, more than once, that it cannot.
    const QString logProblem = DailyLogProblem(logFolder, program);
    if (logProblem.isEmpty()) {
        SetExceptionLogFolder(logFolder);
        SetExceptionLogProgramName(program);
    } else {
        err << "Confarch: the daily log cannot be written (" << logProblem
            << "); what the run does is told here only\n";
        // Must be set before Parts is moved into the object below, so that Failed writes nothing
        // to the log.
        Parts.Logged = false;
    }
    TConfarch confarch(std::move(Parts));
    const TConfarchResult result = confarch.CopyConfigFiles(Args);
    for (const QString& failure : confarch.Failures()) {
        err << "Confarch: " << failure << '\n';
    }
    // The other results ended the run early, and their failure text has already said why, so no
    // summary follows.
    if (result == crDone || result == crFileErrors) {
        if (logProblem.isEmpty()) {
            WriteExceptionLogOnly(LogLog, QStringLiteral("Confarch"), confarch.Summary());
        }
        QTextStream(stdout) << "Confarch: " << confarch.Summary() << '\n';
    }
    if (logProblem.isEmpty()) {
        FlushExceptionLog();
    }
    return static_cast<int>(result);
}

} // namespace kro
