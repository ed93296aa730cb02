#pragma once
// The configuration backup sorter: picks the newest configuration file of each device key in the server's
// configuration folder, copies it into the day's folder "CFG_yyyyMMdd" under a name that also carries the
// device's name, deletes the newest file of every key that the device list no longer names, and deletes the
// device list.

#include <QDate>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kro {

// The newest configuration file of one key.
struct TConfigFileEntry {
    QString Key;          // as first seen in the folder
    std::string FileName; // the file's name without folder, as the file system holds it
    bool operator==(const TConfigFileEntry& Other) const = default;
};

// How a run ended: the program's exit code.
enum TConfarchResult : int {
    crDone = 0,
    crUsage = 1, // no arguments, or a home folder that is no server's (nothing made)
    // 2 is the refused command line's (kExitUsage), with the usage text.
    crNoDeviceList = 3, // the device list is missing: the error file is written, nothing copied or deleted
    crFileErrors = 4,   // some copies or deletions failed (each one logged); the others were done
    crNoFolder = 5,     // the configuration folder cannot be listed
};

struct TConfarchParts {
    std::function<QDate()> Today; // the day of the destination folder; the local date when unset
    bool Logged = true;           // failures go to the daily log too; not when it cannot be written
};

class TConfarch {
public:
    static constexpr const char* kErrorFile = "CFGBackup_Err.Log";
    static constexpr const char* kErrorText = "Device List Not found!";

    explicit TConfarch(TConfarchParts Parts = {});

    // The newest file of each key of the configuration files in Folder (names ending in ".CFG" in any case, sub-
    // folders not searched): the key is the text before the first "-", which must have three characters or more;
    // keys compare without regard to case; of two names the greater in a byte comparison is the newer. Entries
    // in the order their keys first appear in the name-sorted listing. False, with Error set, when Folder cannot
    // be listed.
    static bool BuildConfigFileList(const std::filesystem::path& Folder, std::vector<TConfigFileEntry>& Result,
                                    QString& Error);
    // A device name that can stand inside a file name: "/", "\" and control characters become "_", and a name of
    // only dots has its dots replaced.
    static QString SafeDeviceName(const QString& Device);
    // FileName with "(" + the device's safe name + ")" inserted before its last four characters, the device name
    // shortened so that the whole fits in a file name of the system.
    static std::string BackupFileName(const std::string& FileName, const QString& Device);

    // The whole run over Args (configuration folder, device list file); every failure is logged.
    TConfarchResult CopyConfigFiles(const QStringList& Args);

    // The failures of the last run, as logged.
    const QStringList& Failures() const { return FFailures; }
    // What the last run did, in one line: the files copied and where to, the files deleted.
    QString Summary() const;

private:
    void Failed(const QString& Text);

    TConfarchParts FParts;
    QStringList FFailures;
    QString FFolder;      // the configuration folder of the last run
    QString FDestination; // its day folder; empty when none was needed
    int FCopied = 0;
    int FDeleted = 0;
};

// The program: refuses a HomeFolder that is no server's home (on standard error, nothing made), else the daily
// log in HomeFolder's Log folder, then CopyConfigFiles; what it did goes to the daily log and standard output,
// each failure to the daily log and standard error, once each. A daily log that cannot be written is said once on
// standard error. The exit code.
int RunConfarch(const QStringList& Args, const QString& HomeFolder, TConfarchParts Parts = {});

} // namespace kro
