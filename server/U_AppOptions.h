#pragma once
// The server's settings: KRO_SVC.INI in the home folder, held for the life of the process by one
// TApp_Options, and the shared configuration block that publishes some of them to the programs the server
// starts. The server's own folders are held here in full: the block's fixed code-page fields may cut or change
// a path, so they are only published, never read back.

#include "common/AppConfigData.h"
#include "common/CU_HomeFolders.h"
#include "common/CU_IniFile.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace kro {

class TSharedMem;

// Owner of the 1045-byte "ShareMem_AppConfigData" block. With the UNINSTALL switch the block is plain
// process memory, since no other program may need it then.
class TAppConfigBlock {
public:
    // Raises EShareMemError (after logging it) when the shared block cannot be made: the server cannot run
    // without it.
    explicit TAppConfigBlock(bool Uninstall, const QString& Name = QString::fromLatin1(kAppConfigBlockName));
    ~TAppConfigBlock();
    TAppConfigBlock(const TAppConfigBlock&) = delete;
    TAppConfigBlock& operator=(const TAppConfigBlock&) = delete;

    TAppConfigData& Data() { return *FData; }
    bool Shared() const { return FShared != nullptr; }

private:
    std::unique_ptr<TSharedMem> FShared;
    std::unique_ptr<TAppConfigData> FPlain;
    TAppConfigData* FData = nullptr;
};

// Raised when a folder that the settings name cannot be created.
class EAppOptionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server's options object over KRO_SVC.INI.
class TApp_Options {
public:
    using TClock = std::function<QDateTime()>;

    // ProgramPath: the program file (its trailer and version); HomeFolder: the program folder of the settings
    // (INI file, Data, CFG, Log ...). Raises EAppOptionsError when a folder cannot be created.
    TApp_Options(TAppConfigData& Block, const QString& ProgramPath, const QString& HomeFolder, TClock Clock = {});
    TApp_Options(const TApp_Options&) = delete;
    TApp_Options& operator=(const TApp_Options&) = delete;

    // Reads the rest of the INI file; only the first call (while no temporary folder is set) does anything.
    void ReadServerOptions();

    TIniFile& IniFile() { return FIni; }
    // The home's folders as the INI named them at the start.
    const THomeFolders& HomeFolders() const { return FHomeFolders; }
    TAppConfigData& Block() { return FBlock; }

    // Values published in the block; the folders and the host as this object holds them.
    QString GetDBFolder() const;
    QString GetDBHost() const;
    int GetDBAdminPort() const;
    int GetDataPort() const;
    int GetMgmtPort() const;
    int GetMaxDeviceCount() const;
    QString GetProgramFolder() const;
    // The folder of the programs the server starts (KRO_Reporter, Confarch, Tabwright ...), with a trailing
    // separator: [Init] ProgramDir, else the folder of the server's own program file (the installed layout keeps
    // every program in one folder).
    QString GetProgramsFolder() const;
    QString GetTempFolder() const;
    int GetAlertMailInterval() const;
    int GetPingInterval() const;
    int GetPingReplyCount() const;
    int GetSNMPInterval() const;
    int GetSNMPReplyCount() const;
    int GetSystemStartDate() const;
    int GetLanguageID() const;
    int GetDBType() const;
    int GetSyslogQueueSize() const;
    int GetSyslogAnalyzerCount() const;
    bool GetDebug() const;
    std::uint32_t GetMainWindowHandle() const;
    std::uint32_t GetSyslogReceiverWindow() const;
    int GetToday() const;

    // The alert-ticket counter at bytes 1041..1044: the last number handed out.
    std::int32_t GetNextIDCounter() const;
    void SetNextIDCounter(std::int32_t Value);
    // Raises the counter by one and returns the new number.
    std::int32_t IncNextIDCounter();

    bool IsAppFinish() const { return FAppFinish.load(); }
    bool IsMDSTableConverted();
    QString GetVersionText() const;
    int GetLogCounter() const { return FLogCounter.load(); }

    // Fields of the object.
    bool GetServiceMode() const;
    QString GetStartTime() const;
    QString GetHostAddress() const;
    QString GetDrive() const;
    QString GetCfgFolder() const;
    QString GetLogFolder() const;
    QString GetReportFolder() const;
    QString GetBackupFolder() const;
    bool GetDBFolderChanged() const;
    QString GetAppTag() const;
    bool HasAppTag() const;
    bool GetAutoStart() const;
    bool GetIPM() const;
    bool GetEnableSNMP() const;
    bool GetSNMPTrap() const;
    bool GetSyslog() const;
    int GetDisconnectWaitTime() const;
    bool GetDisconnectAlert() const;
    bool GetSNMPAlertMail() const;
    bool GetServerStartMail() const;
    bool GetServerShutdownMail() const;
    int GetLowDiskAlertPer() const;
    int GetLowDiskAlertTerm() const;
    int GetEvent_SpoolSize() const;
    int GetIPM_SpoolSize() const;
    int GetWaitTime() const;
    int GetInitTime() const;
    int GetTempMin() const;
    int GetTempMax() const;
    int GetKeepTrafficDays() const;
    int GetKeepMdsDays() const;
    int GetGetheringCount() const;
    int GetOfflineWaitSec() const;
    int GetOfflineLimitDays() const;
    QString GetSecuIHost() const;
    QString GetFWLogName() const;
    int GetDataOver() const;
    int GetDataKeepDays() const;
    bool GetSizeCheck() const;
    bool GetDataOverState() const;
    int GetIPTServerType() const;
    QString GetIPTServerIP() const;
    QString GetIPTUserID() const;
    QString GetIPTUserPW() const;
    // Firmware-server settings (filled from SiteInfo by the configuration loader).
    QString GetFWServerIP() const;
    int GetFWServerPort() const;
    QString GetFWUserID() const;
    QString GetFWUserPW() const;
    int GetFWUpgradeCount() const;

    // Setters; those that persist write their key as the settings table spells it.
    void SetAppFinish(bool Value) { FAppFinish.store(Value); }
    void SetServiceMode(bool Value);
    void SetMainWindowHandle(std::uint32_t Handle);
    void SetProgramFolder(const QString& Folder);
    void SetMgmtPort(int Port);
    void SetDBType(int Type);
    void SetDebug(bool Value);
    void SetSystemStartDate(int Day);
    void SetToday(int Day);
    void SetDBServerServiceName(const QString& Name);
    void SetServerServiceName(const QString& Name);
    void SetHostName(const QString& Host);
    void SetDBFolder(const QString& Folder);
    void SetCfgFolder(const QString& Folder);
    void SetLogFolder(const QString& Folder);
    void SetReportFolder(const QString& Folder);
    void SetBackupFolder(const QString& Folder);
    // The backup folder that the site table holds (SiteInfo Backup_path), taken at the start: a folder the site set
    // there becomes the option. The text the table should hold instead is returned when it holds none, or a default
    // that the server wrote below this home or below the home this one was moved or copied from: the option's own
    // text, relative for the default, so that it follows the home.
    std::optional<QString> TakeSiteBackupFolder(const QString& Stored);
    void SetDataKeepDays(int Days);
    void SetDataOver(int Value);
    void SetSizeCheck(bool Value);
    void SetMaxDeviceCount(int Count);
    void SetGetheringCount(int Count);
    void SetOfflineWaitSec(int Seconds);
    void SetAlertMailInterval(int Seconds);
    void SetWaitTime(int Seconds);
    void SetIPM(bool Value);
    void SetSyslog(bool Value);
    void SetDataOverState(bool Value);
    void SetIPTServerType(int Type);
    void SetIPTServerIP(const QString& Text);
    void SetIPTUserID(const QString& Text);
    void SetIPTUserPW(const QString& Text);
    void SetFWServer(const QString& IP, int Port, const QString& User, const QString& Password, int UpgradeCount);

    // Daily log writers.
    void WriteDebugState(const QString& Text);
    void WriteEventState(const QString& Text, const QString& Detail);
    void WriteLog(int Index, const QString& Text, const QString& Detail);
    void WriteLogText(const QString& Section, const QString& Text, const QString& Detail);
    void WriteError(const QString& Text, const QString& Detail);

    // Retention: files older than the data keep days.
    void DeleteOldBackups();
    void DeleteOldLogs();
    // Creation, last access and last write times of a file in local time; false when it cannot be read.
    static bool GetFileTimes(const QString& FileName, QDateTime& Created, QDateTime& LastAccess, QDateTime& LastWrite);

    // Computed defaults of the sizing keys for a maximum device count.
    static int DefaultEventSpoolSize(int MaxDeviceCount);
    static int DefaultGetheringCount(int MaxDeviceCount);
    // LanguageID of an [Init] Lang text.
    static int LanguageIDOf(const QString& Lang);

private:
    QDateTime Now() const;
    // The folder the INI names (made when missing); the INI gets the default's text where THomeFolders gives one.
    QString ReadFolderKey(THomeFolder Which);
    // A relative folder lies below the home, wherever the server was started from; an empty one stays empty.
    QString InHome(const QString& Folder) const;
    void MakeFolder(const QString& Folder) const;
    bool WriteIniString(const QString& Section, const QString& Key, const QString& Value);
    bool WriteIniInteger(const QString& Section, const QString& Key, qint64 Value);
    void DeleteOldFiles(const QString& Folder, const QString& Pattern);
    void CopyDataConfig();
    void ReadProgramFileInfo(const QString& ProgramPath);

    TAppConfigData& FBlock;
    TClock FClock;
    TIniFile FIni;
    THomeFolders FHomeFolders;
    mutable std::mutex FLock; // guards the fields below and the block's fields inside this process
    std::atomic<bool> FAppFinish{false};
    std::atomic<int> FLogCounter{0};

    QString FStartTime;
    QString FProgramFolder;
    QString FDBFolder;
    QString FTempFolder;
    QString FDBHost;
    QString FProgramsFolder;
    bool FServiceMode = true;
    int FVersion[4] = {1, 0, 7, 537};
    QString FAppTag;
    bool FHasAppTag = false;
    QString FHostAddress;
    QString FDrive;
    QString FCfgFolder;
    QString FLogFolder;
    QString FReportFolder;
    QString FBackupFolder;
    bool FDBFolderChanged = false;
    bool FAutoStart = true;
    bool FIPM = true;
    bool FEnableSNMP = true;
    bool FSNMPTrap = false;
    bool FSyslog = false;
    int FDisconnectWaitTime = 0;
    bool FSNMPAlertMail = true;
    bool FServerStartMail = true;
    bool FServerShutdownMail = true;
    int FLowDiskAlertPer = 10;
    int FLowDiskAlertTerm = 1;
    int FEvent_SpoolSize = 5000;
    int FIPM_SpoolSize = 5000;
    int FWaitTime = 300;
    int FInitTime = 179;
    int FTempMin = 0;
    int FTempMax = 60;
    int FKeepTrafficDays = 3;
    int FKeepMdsDays = 7;
    int FGetheringCount = 7000;
    int FOfflineWaitSec = 600;
    int FOfflineLimitDays = 7;
    QString FSecuIHost = QStringLiteral("127.0.0.1");
    QString FFWLogName;
    int FDataOver = 0;
    int FDataKeepDays = 365;
    bool FSizeCheck = false;
    bool FDataOverState = false;
    int FIPTServerType = 0;
    QString FIPTServerIP;
    QString FIPTUserID;
    QString FIPTUserPW;
    QString FFWServerIP;
    int FFWServerPort = 0;
    QString FFWUserID;
    QString FFWUserPW;
    int FFWUpgradeCount = 0;
};

// The process's one options object (set by the program entry; null until then).
TApp_Options* AppOption();
void SetAppOption(TApp_Options* Options);

} // namespace kro
