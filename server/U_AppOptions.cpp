/*
 * Holds the server's settings in two places, a configuration block that normally lives in shared
 * memory and the private fields of TApp_Options, with FLock guarding both. The block is created
 * first; the constructor then settles folders, version, debug flag and language, and
 * ReadServerOptions later reads ports, intervals, sizes and limits from the INI file, once.
 * Getters return copies taken under the lock. Setters change the value under the lock, and those
 * that also persist it write the INI key after the lock is released. Log writing and the deletion
 * of old files at the end work from these same values.
 */
#include "server/U_AppOptions.h"

#include "common/db/Retention.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/CU_ShareMem.h"
#include "common/CU_SysAPI.h"
#include "common/CU_Trace.h"
#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace kro {

namespace {

const QString kIniName = QStringLiteral("KRO_SVC.INI");
const QString kInit = QStringLiteral("Init");
const QString kPort = QStringLiteral("Port");
const QString kAlert = QStringLiteral("Alert");
const QString kAlertMail = QStringLiteral("AlertMail");
const QString kBackup = QStringLiteral("Backup");
const QString kIPM = QStringLiteral("IPM");

// The atomic covers the pointer alone, not the object behind it: whoever publishes an object here
// has to keep it alive for as long as callers may use it.
std::atomic<TApp_Options*> GAppOption{nullptr};

// The longest interval, in seconds, that still fits a timer's milliseconds in 32 bits.
constexpr int kMaxTimerSeconds = std::numeric_limits<int>::max() / 1000;

// [Section] Key when it lies within Min..Max; else Default, with a log line, because the value would break
// what uses it (a port that cannot be bound, a timer without a gap, a size of nothing).
int Bounded(const QString& Section, const QString& Key, int Value, int Default, int Min, int Max) {
    // Both ends count as inside: port 65535 passes, while 65536 is logged and gives the default.
    // An outside value is not moved to the nearest limit.
    if (Value >= Min && Value <= Max) {
        return Value;
    }
    WriteExceptionLog(LogError, QStringLiteral("App_Options.ReadServerOptions"),
                      QStringLiteral("[%1] %2=%3 is outside %4..%5; %6 is used")
                          .arg(Section, Key)
                          .arg(Value)
                          .arg(Min)
                          .arg(Max)
                          .arg(Default));
    return Default;
}
// Default serves twice, for a key that is missing and for a value out of range. It is returned
// without a check of its own, so it has to lie within Min..Max.
int ReadBoundedInteger(const TIniFile& Ini, const QString& Section, const QString& Key, int Default, int Min, int Max) {
    return Bounded(Section, Key, Ini.ReadInteger(Section, Key, Default), Default, Min, Max);
}

// Folder texts keep one trailing separator, as the settings hold them.
QString WithSeparator(const QString& Folder) {
    // An empty folder stays empty; with a separator added it would turn into the root folder.
    if (Folder.isEmpty() || Folder.endsWith(QLatin1Char('/'))) {
        return Folder;
    }
    return Folder + QLatin1Char('/');
}

// Taking the field as an array reference lets the compiler supply its size, so the size handed on
// is the one the block declares. A plain char pointer does not compile here.
template <std::size_t N> void PutText(char (&Field)[N], const QString& Text) {
    WriteCp949Field(Field, N, Text);
}

} // namespace

// Null until SetAppOption has been called, so code that may run early has to test the result.
TApp_Options* AppOption() {
    return GAppOption.load();
}
// Takes no ownership: the pointer stored before is overwritten, not deleted.
void SetAppOption(TApp_Options* Options) {
    GAppOption.store(Options);
}

// ---- shared block -----------------------------------------------------------------------------------------

TAppConfigBlock::TAppConfigBlock(bool Uninstall, const QString& Name) {
    SetTraceHost(QStringLiteral("KRO Svc"));
    DebugTrace(QStringLiteral("Server Start"));
    // An uninstall run works on a private block in ordinary memory, so it neither creates nor
    // replaces the shared one.
    if (Uninstall) {
        FPlain = std::make_unique<TAppConfigData>();
        // TAppConfigData has to stay plain data without constructors or owning members: it is
        // cleared as bytes here and laid over raw shared memory in the other branch.
        std::memset(FPlain.get(), 0, sizeof(TAppConfigData));
        FData = FPlain.get();
    } else {
        try {
            FShared = std::make_unique<TSharedMem>(Name, ShareMemMode::CreateFresh, false, sizeof(TAppConfigData));
        } catch (const EShareMemError& e) {
            // The cause is logged before the exception goes on. The rethrow ends the constructor,
            // so no block object exists whose FData points nowhere.
            WriteExceptionLog(LogDebug, QStringLiteral("AppOption"),
                              e.Message() + QStringLiteral(" / ") + QString::fromLocal8Bit(std::strerror(e.Code())));
            throw;
        }
        WriteExceptionLog(LogDebug, QStringLiteral("AppOption"), QStringLiteral("SharedMemory.Created"));
        FData = reinterpret_cast<TAppConfigData*>(FShared->Data());
    }
    // Cleared in both modes, so no window handle is taken as valid before a window has reported
    // its own.
    FData->MainWindowHandle = 0;
    FData->TrapReceiverWindow = 0;
    FData->SyslogReceiverWindow = 0;
}

// Frees whichever of the two memories was made. A TApp_Options works directly on this block, so it
// has to be destroyed first.
TAppConfigBlock::~TAppConfigBlock() = default;

// ---- construction and reading -------------------------------------------------------------------------------

TApp_Options::TApp_Options(TAppConfigData& Block, const QString& ProgramPath, const QString& HomeFolder, TClock Clock)
    : FBlock(Block), FClock(std::move(Clock)), FIni(QDir(HomeFolder).filePath(kIniName)),
      FHomeFolders(HomeFolder, FIni) {
    // Needs FIni ready, because the site tag is looked up there before the program file is
    // searched. FHomeFolders depends on FIni too, so FIni has to stay declared ahead of it in the
    // class: members are initialised in declaration order.
    ReadProgramFileInfo(ProgramPath);

    const QDateTime now = Now();
    // Block and fields are written without FLock here: no other thread can have this object before
    // its constructor ends.
    FBlock.SystemStartDate = static_cast<std::int32_t>(ToDateValue(now.date()));
    FBlock.MainWindowHandle = 0;
    FAppFinish = false;
    FLogCounter = 0;

    FHostAddress = GetLocalIPAddress();
    FServiceMode = true;
    // The path is made absolute and cleaned before the separator is added, so it ends in exactly
    // one: /srv/kro/./ becomes /srv/kro/. Code below appends folder names straight to it.
    const QString programFolder = WithSeparator(QDir::cleanPath(QDir(HomeFolder).absolutePath()));
    // Has to be set before the first ReadFolderKey, which resolves stored relative folders against
    // it.
    FProgramFolder = programFolder;
    PutText(FBlock.ProgramFolder, programFolder);
    FDrive = programFolder.left(3);
    FStartTime = now.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));

    // ReadFolderKey also creates the folder and throws when it cannot, which makes the whole
    // construction fail. The database and backup folders are kept as returned; the configuration,
    // log and report folders get a trailing separator.
    FDBFolder = ReadFolderKey(THomeFolder::DB);
    PutText(FBlock.DBFolder, FDBFolder);
    FCfgFolder = WithSeparator(ReadFolderKey(THomeFolder::Cfg));
    FLogFolder = WithSeparator(ReadFolderKey(THomeFolder::Log));
    FReportFolder = WithSeparator(ReadFolderKey(THomeFolder::Report));
    FBackupFolder = ReadFolderKey(THomeFolder::Backup);

    // An empty or missing key stands for the folder of the program file. A relative value is taken
    // below the home folder, and an absolute one is used as it is.
    const QString programs = FIni.ReadString(kInit, QStringLiteral("ProgramDir"), QString()).trimmed();
    FProgramsFolder = WithSeparator(QDir::cleanPath(
        programs.isEmpty() ? QFileInfo(ProgramPath).absolutePath() : QDir(programFolder).absoluteFilePath(programs)));

    SetDebug(FIni.ReadInteger(kInit, QStringLiteral("Debug"), 0) == 1);
    // A missing key means Korean, while a text that LanguageIDOf does not recognise means English.
    FBlock.LanguageID = LanguageIDOf(FIni.ReadString(kInit, QStringLiteral("Lang"), QStringLiteral("KOR")));
}

void TApp_Options::ReadServerOptions() {
    // The temporary folder doubles as the mark that the options have been read: it is empty until
    // it is set further down, so a second call returns here. When that folder cannot be made, the
    // exception leaves the mark unset and a later call starts again.
    if (!GetTempFolder().isEmpty()) {
        return;
    }
    FAppFinish = false;

    SetDBType(FIni.ReadInteger(kInit, QStringLiteral("db_Type"), 0));
    SetHostName(FIni.ReadString(kInit, QStringLiteral("Host"), QString()));
    // Going through SetHostName writes the local address to the INI file as well, so the key is
    // filled in from then on.
    if (GetDBHost().isEmpty()) {
        SetHostName(QStringLiteral("127.0.0.1"));
    }

    {
        // The lock ends with this scope because CopyDataConfig, called next, reads its folders
        // through getters that take FLock themselves.
        std::lock_guard lock(FLock);
        FBlock.MgmtPort = ReadBoundedInteger(FIni, kPort, QStringLiteral("MgmtPort"), 8085, 1, 65535);
        FBlock.DBAdminPort = ReadBoundedInteger(FIni, kPort, QStringLiteral("DBAdminPort"), 8086, 1, 65535);
        FBlock.DataPort = ReadBoundedInteger(FIni, kPort, QStringLiteral("DataPort"), 8087, 1, 65535);
        // Starts the record of changes afresh; SetDBFolder sets it once a different folder is
        // chosen.
        FDBFolderChanged = false;
    }

    CopyDataConfig();

    // Resolved before the lock is taken, since ReadFolderKey calls a locking getter, creates the
    // folder and may write the INI file.
    const QString tempDir = ReadFolderKey(THomeFolder::TempDir);
    {
        std::lock_guard lock(FLock);
        FTempFolder = tempDir;
        PutText(FBlock.TempFolder, tempDir);
    }

    const bool autoStart = FIni.ReadInteger(kInit, QStringLiteral("AutoStart"), 1) == 1;
    // SetIPM writes the key back in its plain form: a missing key becomes 1, and a value such as 5
    // counts as off and becomes 0. The second read of the key further down therefore gives the
    // same answer.
    SetIPM(FIni.ReadInteger(kInit, QStringLiteral("IPM"), 1) == 1);
    const bool enableSNMP = FIni.ReadInteger(kInit, QStringLiteral("EnableSNMP"), 1) == 1;

    int disconnectWait = FIni.ReadInteger(kAlert, QStringLiteral("DisconnectWaitTime"), 0);
    int pingReplyCount = FIni.ReadInteger(kAlert, QStringLiteral("PingReplyCount"), 2);
    int pingInterval = FIni.ReadInteger(kAlert, QStringLiteral("PingInterval"), 10);
    int snmpReplyCount = FIni.ReadInteger(kAlert, QStringLiteral("SNMPReplyCount"), 3);
    int snmpInterval = FIni.ReadInteger(kAlert, QStringLiteral("SNMPInterval"), 30);
    const bool snmpAlertMail = FIni.ReadInteger(kAlert, QStringLiteral("SNMPAlertMail"), 1) == 1;
    const bool startMail = FIni.ReadInteger(kAlert, QStringLiteral("ServerStartMail"), 1) == 1;
    const bool shutdownMail = FIni.ReadInteger(kAlert, QStringLiteral("ServerShutdownMail"), 1) == 1;

    // 0 stays allowed and means no wait, which also makes GetDisconnectAlert return false; 120 is
    // cut to 90. These limits are applied silently, unlike those of Bounded.
    disconnectWait = std::clamp(disconnectWait, 0, 90);
    // Not a plain clamp to 1..5: -3 gives 1 and 9 gives 5, but 0 passes through as 0.
    const auto replyBound = [](int v) { return v < 0 ? 1 : (v > 5 ? 5 : v); };
    pingReplyCount = replyBound(pingReplyCount);
    snmpReplyCount = replyBound(snmpReplyCount);
    // The lower limits keep a small or negative setting from becoming a rapid timer: a ping
    // interval of 1 becomes 3, an SNMP interval of 1 becomes 10.
    pingInterval = std::clamp(pingInterval, 3, 180);
    snmpInterval = std::clamp(snmpInterval, 10, 180);

    const bool ipm = FIni.ReadInteger(kInit, QStringLiteral("IPM"), 1) == 1;
    const bool snmpTrap = FIni.ReadInteger(kInit, QStringLiteral("SNMPTrap"), 0) == 1;
    const bool syslog = FIni.ReadInteger(kInit, QStringLiteral("SYSLOG"), 0) == 1;
    // A percentage of free space; a repeat step below 1 would repeat the low-disk report at every check.
    const int lowDiskPer = ReadBoundedInteger(FIni, kInit, QStringLiteral("LowDiskAlertPer"), 10, 0, 100);
    const int lowDiskTerm = ReadBoundedInteger(FIni, kInit, QStringLiteral("LowDiskAlertTerm"), 1, 1, 100);

    // The slot blocks are sized by this count: no slots, or a negative size, would leave no server. Above 700
    // the count is cut below.
    int maxDevices =
        ReadBoundedInteger(FIni, kInit, QStringLiteral("MaxDeviceCount"), 300, 1, std::numeric_limits<int>::max());
    {
        std::lock_guard lock(FLock);
        FBlock.MaxDeviceCount = maxDevices;
    }
    // SetMaxDeviceCount also writes 700 to the INI file, so the next start reads the reduced
    // count. The local copy has to follow, because the spool sizes and the host store are derived
    // from it: 1200 becomes 700, which leads to 8000 events and 20000 hosts.
    if (maxDevices > 700) {
        SetMaxDeviceCount(700);
        maxDevices = 700;
    }

    int eventSpool = FIni.ReadInteger(kInit, QStringLiteral("Event_SpoolSize"), 0);
    // 0 or less asks for the size that suits the device count. The count has to be in its final,
    // cut form by now.
    if (eventSpool <= 0) {
        eventSpool = DefaultEventSpoolSize(maxDevices);
    }
    int ipmSpool = FIni.ReadInteger(kInit, QStringLiteral("IPM_SpoolSize"), 0);
    // Falls back to the event spool's settled size, so this has to come after it: with 300 devices
    // and neither key set, both spools get 5000.
    if (ipmSpool <= 0) {
        ipmSpool = eventSpool;
    }

    const QString hostAddress = GetLocalIPAddress();

    // Seconds that become timer and read time-outs in milliseconds: a gap of 0 or less would run the timer
    // without pause.
    const int waitTime = std::max(ReadBoundedInteger(FIni, kInit, QStringLiteral("WaitTime"), 300,
                                                     std::numeric_limits<int>::min(), kMaxTimerSeconds),
                                  30);
    // Here the default replaces a value that is too small: 0 gives 180 seconds, not 1. The upper
    // limit is 2147483 seconds, the most whose milliseconds fit in an int.
    const int alertMailInterval =
        ReadBoundedInteger(FIni, kAlertMail, QStringLiteral("Interval"), 180, 1, kMaxTimerSeconds);
    const int initTime = ReadBoundedInteger(FIni, kAlertMail, QStringLiteral("InitTime"), 179, 1, kMaxTimerSeconds);
    const int tempMin = FIni.ReadInteger(QStringLiteral("Temp"), QStringLiteral("Min"), 0);
    const int tempMax = FIni.ReadInteger(QStringLiteral("Temp"), QStringLiteral("Max"), 60);
    // Kept as stored + 1, which must not overflow.
    const int keepTraffic = ReadBoundedInteger(FIni, QStringLiteral("DATA"), QStringLiteral("KeepTraffic"), 2,
                                               std::numeric_limits<int>::min(), std::numeric_limits<int>::max() - 1) +
                            1;
    // The default of 6 is held as 7. The largest int is excluded from the range so that adding one
    // cannot overflow.
    const int keepMds = ReadBoundedInteger(FIni, QStringLiteral("DATA"), QStringLiteral("KeepMdsData"), 6,
                                           std::numeric_limits<int>::min(), std::numeric_limits<int>::max() - 1) +
                        1;

    // The host store's capacity: its hash has capacity / 10 buckets, so fewer than 10 slots leave none.
    // 0 stands for the count computed from the maximum device count.
    const int computedGethering = DefaultGetheringCount(maxDevices);
    int gethering = FIni.ReadInteger(kIPM, QStringLiteral("GetheringCount"), 0);
    // 0 takes the computed count without a log line, because it is a regular setting. A value such
    // as 5 is logged and then gets the same count, for instance 7000 with 300 devices.
    gethering = gethering == 0 ? computedGethering
                               : Bounded(kIPM, QStringLiteral("GetheringCount"), gethering, computedGethering, 10,
                                         std::numeric_limits<int>::max());
    // A negative wait or limit lies in the future: every host would go offline, or leave the store, at once.
    const int offlineWait =
        ReadBoundedInteger(FIni, kIPM, QStringLiteral("OfflineWaitSec"), 600, 0, std::numeric_limits<int>::max());
    const int offlineDays =
        ReadBoundedInteger(FIni, kIPM, QStringLiteral("OfflineLimitDays"), 7, 0, std::numeric_limits<int>::max());
    const QString secuIHost =
        FIni.ReadString(QStringLiteral("SecuI"), QStringLiteral("Host"), QStringLiteral("127.0.0.1"));

    // Published as a queue size and a thread count for the syslog receiver.
    const int syslogQueue = ReadBoundedInteger(FIni, QStringLiteral("Syslog"), QStringLiteral("SyslogQueueSize"), 3000,
                                               1, std::numeric_limits<int>::max());
    const int syslogAnalyzers = ReadBoundedInteger(
        FIni, QStringLiteral("Syslog"), QStringLiteral("SyslogAnalyzerCount"), 20, 1, std::numeric_limits<int>::max());

    const int dataOver = FIni.ReadInteger(kBackup, QStringLiteral("data_over"), 0);
    const int dataDay = FIni.ReadInteger(kBackup, QStringLiteral("data_day"), 365);
    const bool sizeCheck = FIni.ReadInteger(kBackup, QStringLiteral("KRO_Size_Check"), 0) == 1;

    // Everything was read into locals first, so the lock covers only these assignments and no file
    // access or logging. Other threads wait briefly and do not see a half-filled group.
    std::unique_lock lock(FLock);
    FAutoStart = autoStart;
    FEnableSNMP = enableSNMP;
    FDisconnectWaitTime = disconnectWait;
    FBlock.PingReplyCount = pingReplyCount;
    FBlock.PingInterval = pingInterval;
    FBlock.SNMPReplyCount = snmpReplyCount;
    FBlock.SNMPInterval = snmpInterval;
    FSNMPAlertMail = snmpAlertMail;
    FServerStartMail = startMail;
    FServerShutdownMail = shutdownMail;
    FIPM = ipm;
    FSNMPTrap = snmpTrap;
    FSyslog = syslog;
    FLowDiskAlertPer = lowDiskPer;
    FLowDiskAlertTerm = lowDiskTerm;
    FEvent_SpoolSize = eventSpool;
    FIPM_SpoolSize = ipmSpool;
    FHostAddress = hostAddress;
    // The value was limited at both ends in different ways: one below 30, even a negative one, is
    // raised to 30, while one above 2147483 is logged and replaced by 300.
    FWaitTime = waitTime;
    FBlock.AlertMailInterval = alertMailInterval;
    FInitTime = initTime;
    FTempMin = tempMin;
    FTempMax = tempMax;
    FKeepTrafficDays = keepTraffic;
    FKeepMdsDays = keepMds;
    FGetheringCount = gethering;
    FOfflineWaitSec = offlineWait;
    FOfflineLimitDays = offlineDays;
    FSecuIHost = secuIHost;
    // The year comes from the injected clock when there is one, so a clock in 2031 gives
    // FWLog_2031. The name is fixed at this read and does not follow the calendar.
    FFWLogName = QStringLiteral("FWLog_") + QString::number(Now().date().year());
    FBlock.SyslogQueueSize = syslogQueue;
    FBlock.SyslogAnalyzerCount = syslogAnalyzers;
    FDataOver = dataOver;
    FDataKeepDays = dataDay;
    FSizeCheck = sizeCheck;
    // Released by hand because GetProgramFolder in the next statement takes FLock itself.
    lock.unlock();

    RegisterFileAssociation(GetProgramFolder() + QStringLiteral("Restavio"), QStringLiteral("KQRPT"));
}

// Each band includes its upper end: 500 devices give 5000 and 501 give 8000. ReadServerOptions
// calls this after its cut to 700, so from there only the first two bands are reached.
int TApp_Options::DefaultEventSpoolSize(int MaxDeviceCount) {
    if (MaxDeviceCount <= 500) {
        return 5000;
    }
    if (MaxDeviceCount <= 700) {
        return 8000;
    }
    if (MaxDeviceCount <= 1000) {
        return 10000;
    }
    return 20000;
}

int TApp_Options::DefaultGetheringCount(int MaxDeviceCount) {
    // Negative counts and those above 1000 leave here, which lets the tests below look at upper
    // ends only.
    if (MaxDeviceCount < 0 || MaxDeviceCount > 1000) {
        return 50000;
    }
    if (MaxDeviceCount <= 100) {
        return 5000;
    }
    if (MaxDeviceCount <= 300) {
        return 7000; // 101..200 joins the next band up
    }
    if (MaxDeviceCount <= 400) {
        return 9000;
    }
    if (MaxDeviceCount <= 500) {
        return 10000;
    }
    if (MaxDeviceCount <= 700) {
        return 20000;
    }
    // What remains is 701 to 1000 devices. This is less than the 50000 given above 1000.
    return 40000;
}

int TApp_Options::LanguageIDOf(const QString& Lang) {
    // Case, surrounding spaces and anything after three letters are ignored, so " Korean" and
    // "kor" both select Korean.
    const QString code = Lang.trimmed().toUpper().left(3);
    if (code == QLatin1String("KOR")) {
        return kLangKorean;
    }
    if (code == QLatin1String("JAP")) {
        return kLangJapanese;
    }
    return kLangEnglish;
}

QDateTime TApp_Options::Now() const {
    // A clock passed to the constructor replaces the system time everywhere in this class,
    // including the age test for old files. No lock is taken, so this may be called while FLock is
    // held, as ReadServerOptions does.
    return FClock ? FClock() : QDateTime::currentDateTime();
}

QString TApp_Options::ReadFolderKey(THomeFolder Which) {
    const QString folder = FHomeFolders.Folder(Which);
    MakeFolder(folder);
    // Written once the folder stands: a home where nothing can be made has that as its one cause.
    const std::optional<QString> text = FHomeFolders.TextToWrite(Which);
    // No text to write means the key can stay as it stands.
    if (!text) {
        return folder;
    }
    const QString section = THomeFolders::Section(Which);
    const QString key = THomeFolders::Key(Which);
    const QString stored = FHomeFolders.Stored(Which);
    // Logs only when the stored text leads to a different folder. Both sides are compared as full
    // paths: with the home /srv/kro/, a stored "Log" resolves to /srv/kro/Log and is no move if
    // that is the folder in use.
    if (!stored.isEmpty() && QDir::cleanPath(QDir(GetProgramFolder()).filePath(stored)) != folder) {
        WriteExceptionLog(LogLog, QStringLiteral("App_Options.ReadFolder"),
                          QStringLiteral("[%1] %2=%3 is the default of the home %4, which this home was moved or "
                                         "copied from; the folder of this home, %5, is used and the key now reads %6")
                              .arg(section, key, stored, FHomeFolders.FormerHome(), folder, *text));
    }
    // The result is not tested: when the INI file cannot be written, WriteIniString logs it and
    // the folder is still used for this run.
    WriteIniString(section, key, *text);
    return folder;
}

QString TApp_Options::InHome(const QString& Folder) const {
    // Empty is kept apart because joining it would yield the home folder itself. An absolute
    // folder comes back unchanged. This takes FLock through GetProgramFolder, so setters call it
    // before they lock.
    return Folder.isEmpty() ? Folder : QDir(GetProgramFolder()).filePath(Folder);
}

void TApp_Options::MakeFolder(const QString& Folder) const {
    // mkpath also creates missing parents and succeeds when the folder already exists, so the
    // exception means that the folder really cannot be had.
    if (!QDir().mkpath(Folder)) {
        throw EAppOptionsError(QStringLiteral("Cannot create the folder %1").arg(Folder).toStdString());
    }
}

bool TApp_Options::WriteIniString(const QString& Section, const QString& Key, const QString& Value) {
    // A failure is logged and reported but not thrown. The setters do not look at the result, so a
    // changed value stays in force for this run even when the file did not take it.
    if (FIni.WriteString(Section, Key, Value)) {
        return true;
    }
    WriteExceptionLog(LogError, QStringLiteral("App_Options.WriteIni"),
                      QStringLiteral("cannot write [%1] %2 to %3").arg(Section, Key, FIni.FileName()));
    return false;
}

bool TApp_Options::WriteIniInteger(const QString& Section, const QString& Key, qint64 Value) {
    return WriteIniString(Section, Key, QString::number(Value));
}

void TApp_Options::CopyDataConfig() {
    // The name is appended directly, which relies on the program folder ending in a separator. A
    // home without this folder is normal and nothing is copied.
    const QString source = GetProgramFolder() + QStringLiteral("Data_Config");
    if (QFileInfo(source).isDir()) {
        CopyDirectory(source, GetDBFolder(), true);
    }
}

void TApp_Options::ReadProgramFileInfo(const QString& ProgramPath) {
    TFixedFileInfo info{};
    if (GetFixedFileInfo(ProgramPath, info)) {
        const quint32 ms = info.FileVersionMS;
        const quint32 ls = info.FileVersionLS;
        // Each 32-bit word carries two 16-bit parts, the higher one first: 0x00050002 gives 5 and
        // 2. FVersion is left alone when the program file has no version block.
        FVersion[0] = static_cast<int>(ms >> 16);
        FVersion[1] = static_cast<int>(ms & 0xFFFF);
        FVersion[2] = static_cast<int>(ls >> 16);
        FVersion[3] = static_cast<int>(ls & 0xFFFF);
    }
    // The site tag of the options file comes first: a tag appended to the program file changes its checksum,
    // which package managers verify, so the install assistant writes it here.
    const QString iniTag = FIni.ReadString(QStringLiteral("Init"), QStringLiteral("AppTag"), QString()).trimmed();
    // A tag found here ends the search, so the end of the program file is not read at all. The
    // text is cut to 100 characters, as is a tag from the program file.
    if (!iniTag.isEmpty()) {
        FHasAppTag = true;
        FAppTag = iniTag.left(100);
        return;
    }
    QString trailer;
    LoadTrailerText(ProgramPath, trailer);
    // The search runs on an upper-case copy so that any spelling of the key matches, while the
    // value is cut from the original and keeps its case. In "x=1\nAppTag=Site7\r\n" the key starts
    // at 4, the text after its 7 characters starts at 11, and Site7 remains.
    const qsizetype at = trailer.toUpper().indexOf(QLatin1String("APPTAG="));
    // indexOf gives -1 when the key is absent, and also for an empty trailer. A key at position 0
    // counts as found.
    FHasAppTag = at >= 0;
    FAppTag.clear();
    if (FHasAppTag) {
        // The value of the AppTag line, without its line end.
        FAppTag = trailer.mid(at + 7).section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('\r')).left(100);
    }
}

// ---- block getters ------------------------------------------------------------------------------------------

QString TApp_Options::GetDBFolder() const {
    // The copy is made while the lock is held, so the caller owns its text and a setter running at
    // the same time cannot change it. The other text getters work the same way.
    std::lock_guard lock(FLock);
    return FDBFolder;
}
QString TApp_Options::GetDBHost() const {
    std::lock_guard lock(FLock);
    return FDBHost;
}
int TApp_Options::GetDBAdminPort() const {
    std::lock_guard lock(FLock);
    return FBlock.DBAdminPort;
}
int TApp_Options::GetDataPort() const {
    std::lock_guard lock(FLock);
    return FBlock.DataPort;
}
int TApp_Options::GetMgmtPort() const {
    std::lock_guard lock(FLock);
    return FBlock.MgmtPort;
}
int TApp_Options::GetMaxDeviceCount() const {
    std::lock_guard lock(FLock);
    return FBlock.MaxDeviceCount;
}
QString TApp_Options::GetProgramsFolder() const {
    std::lock_guard lock(FLock);
    return FProgramsFolder;
}

QString TApp_Options::GetProgramFolder() const {
    std::lock_guard lock(FLock);
    return FProgramFolder;
}
QString TApp_Options::GetTempFolder() const {
    std::lock_guard lock(FLock);
    return FTempFolder;
}
int TApp_Options::GetAlertMailInterval() const {
    std::lock_guard lock(FLock);
    return FBlock.AlertMailInterval;
}
int TApp_Options::GetPingInterval() const {
    std::lock_guard lock(FLock);
    return FBlock.PingInterval;
}
int TApp_Options::GetPingReplyCount() const {
    std::lock_guard lock(FLock);
    return FBlock.PingReplyCount;
}
int TApp_Options::GetSNMPInterval() const {
    std::lock_guard lock(FLock);
    return FBlock.SNMPInterval;
}
int TApp_Options::GetSNMPReplyCount() const {
    std::lock_guard lock(FLock);
    return FBlock.SNMPReplyCount;
}
int TApp_Options::GetSystemStartDate() const {
    std::lock_guard lock(FLock);
    return FBlock.SystemStartDate;
}
int TApp_Options::GetLanguageID() const {
    std::lock_guard lock(FLock);
    return FBlock.LanguageID;
}
int TApp_Options::GetDBType() const {
    std::lock_guard lock(FLock);
    return FBlock.DBType;
}
int TApp_Options::GetSyslogQueueSize() const {
    std::lock_guard lock(FLock);
    return FBlock.SyslogQueueSize;
}
int TApp_Options::GetSyslogAnalyzerCount() const {
    std::lock_guard lock(FLock);
    return FBlock.SyslogAnalyzerCount;
}
bool TApp_Options::GetDebug() const {
    // A byte that may be switched at run time, also from outside the process.
    return std::atomic_ref<std::uint8_t>(FBlock.Debug).load(std::memory_order_relaxed) != 0;
}
std::uint32_t TApp_Options::GetMainWindowHandle() const {
    std::lock_guard lock(FLock);
    return FBlock.MainWindowHandle;
}
std::uint32_t TApp_Options::GetSyslogReceiverWindow() const {
    std::lock_guard lock(FLock);
    return FBlock.SyslogReceiverWindow;
}
int TApp_Options::GetToday() const {
    std::lock_guard lock(FLock);
    return FBlock.Today;
}

std::int32_t TApp_Options::GetNextIDCounter() const {
    std::lock_guard lock(FLock);
    return FBlock.NextIDCounter;
}
void TApp_Options::SetNextIDCounter(std::int32_t Value) {
    std::lock_guard lock(FLock);
    // Sets the last number used, not the next one: after 41 is stored, IncNextIDCounter returns
    // 42.
    FBlock.NextIDCounter = Value;
}
std::int32_t TApp_Options::IncNextIDCounter() {
    // The field is not aligned for an atomic instruction; only this process writes it.
    std::lock_guard lock(FLock);
    // Adding and reading happen under one lock, so two threads cannot receive the same number:
    // starting from 41, one gets 42 and the other 43.
    FBlock.NextIDCounter = FBlock.NextIDCounter + 1;
    return FBlock.NextIDCounter;
}

bool TApp_Options::IsMDSTableConverted() {
    // Read from the options each time and not kept in a field. A missing key, or a number other
    // than 1, means false.
    return FIni.ReadInteger(kInit, QStringLiteral("MDSTableConveted"), 0) == 1;
}

QString TApp_Options::GetVersionText() const {
    std::lock_guard lock(FLock);
    QString text = QString::asprintf("Ver %d.%d.%d.%d", FVersion[0], FVersion[1], FVersion[2], FVersion[3]);
    if (FHasAppTag) {
        text += QLatin1Char('M');
    }
    return text;
}

// ---- object fields ------------------------------------------------------------------------------------------

#define KRO_OPTION_GETTER(Type, Name, Field)                                                                           \
    Type TApp_Options::Name() const {                                                                                  \
        std::lock_guard lock(FLock);                                                                                   \
        return Field;                                                                                                  \
    }

// Field is pasted in as an expression and evaluated under the lock, so a getter needs no field of
// its own: GetDisconnectAlert is worked out from the wait time. Two calls in a row take the lock
// twice and may see values from before and after a change.
KRO_OPTION_GETTER(bool, GetServiceMode, FServiceMode)
KRO_OPTION_GETTER(QString, GetStartTime, FStartTime)
KRO_OPTION_GETTER(QString, GetHostAddress, FHostAddress)
KRO_OPTION_GETTER(QString, GetDrive, FDrive)
KRO_OPTION_GETTER(QString, GetCfgFolder, FCfgFolder)
KRO_OPTION_GETTER(QString, GetLogFolder, FLogFolder)
KRO_OPTION_GETTER(QString, GetReportFolder, FReportFolder)
KRO_OPTION_GETTER(QString, GetBackupFolder, FBackupFolder)
KRO_OPTION_GETTER(bool, GetDBFolderChanged, FDBFolderChanged)
KRO_OPTION_GETTER(QString, GetAppTag, FAppTag)
KRO_OPTION_GETTER(bool, HasAppTag, FHasAppTag)
KRO_OPTION_GETTER(bool, GetAutoStart, FAutoStart)
KRO_OPTION_GETTER(bool, GetIPM, FIPM)
KRO_OPTION_GETTER(bool, GetEnableSNMP, FEnableSNMP)
KRO_OPTION_GETTER(bool, GetSNMPTrap, FSNMPTrap)
KRO_OPTION_GETTER(bool, GetSyslog, FSyslog)
KRO_OPTION_GETTER(int, GetDisconnectWaitTime, FDisconnectWaitTime)
KRO_OPTION_GETTER(bool, GetDisconnectAlert, FDisconnectWaitTime > 0)
KRO_OPTION_GETTER(bool, GetSNMPAlertMail, FSNMPAlertMail)
KRO_OPTION_GETTER(bool, GetServerStartMail, FServerStartMail)
KRO_OPTION_GETTER(bool, GetServerShutdownMail, FServerShutdownMail)
KRO_OPTION_GETTER(int, GetLowDiskAlertPer, FLowDiskAlertPer)
KRO_OPTION_GETTER(int, GetLowDiskAlertTerm, FLowDiskAlertTerm)
KRO_OPTION_GETTER(int, GetEvent_SpoolSize, FEvent_SpoolSize)
KRO_OPTION_GETTER(int, GetIPM_SpoolSize, FIPM_SpoolSize)
KRO_OPTION_GETTER(int, GetWaitTime, FWaitTime)
KRO_OPTION_GETTER(int, GetInitTime, FInitTime)
KRO_OPTION_GETTER(int, GetTempMin, FTempMin)
KRO_OPTION_GETTER(int, GetTempMax, FTempMax)
KRO_OPTION_GETTER(int, GetKeepTrafficDays, FKeepTrafficDays)
KRO_OPTION_GETTER(int, GetKeepMdsDays, FKeepMdsDays)
KRO_OPTION_GETTER(int, GetGetheringCount, FGetheringCount)
KRO_OPTION_GETTER(int, GetOfflineWaitSec, FOfflineWaitSec)
KRO_OPTION_GETTER(int, GetOfflineLimitDays, FOfflineLimitDays)
KRO_OPTION_GETTER(QString, GetSecuIHost, FSecuIHost)
KRO_OPTION_GETTER(QString, GetFWLogName, FFWLogName)
KRO_OPTION_GETTER(int, GetDataOver, FDataOver)
KRO_OPTION_GETTER(int, GetDataKeepDays, FDataKeepDays)
KRO_OPTION_GETTER(bool, GetSizeCheck, FSizeCheck)
KRO_OPTION_GETTER(bool, GetDataOverState, FDataOverState)
KRO_OPTION_GETTER(int, GetIPTServerType, FIPTServerType)
KRO_OPTION_GETTER(QString, GetIPTServerIP, FIPTServerIP)
KRO_OPTION_GETTER(QString, GetIPTUserID, FIPTUserID)
KRO_OPTION_GETTER(QString, GetIPTUserPW, FIPTUserPW)
KRO_OPTION_GETTER(QString, GetFWServerIP, FFWServerIP)
KRO_OPTION_GETTER(int, GetFWServerPort, FFWServerPort)
KRO_OPTION_GETTER(QString, GetFWUserID, FFWUserID)
KRO_OPTION_GETTER(QString, GetFWUserPW, FFWUserPW)
KRO_OPTION_GETTER(int, GetFWUpgradeCount, FFWUpgradeCount)

#undef KRO_OPTION_GETTER

// ---- setters ------------------------------------------------------------------------------------------------

void TApp_Options::SetServiceMode(bool Value) {
    std::lock_guard lock(FLock);
    FServiceMode = Value;
}
void TApp_Options::SetMainWindowHandle(std::uint32_t Handle) {
    std::lock_guard lock(FLock);
    FBlock.MainWindowHandle = Handle;
}
void TApp_Options::SetProgramFolder(const QString& Folder) {
    std::lock_guard lock(FLock);
    // Stored as given and not written to the INI file. The folder has to end in a separator,
    // because other methods append names to it directly.
    FProgramFolder = Folder;
    PutText(FBlock.ProgramFolder, Folder);
}
void TApp_Options::SetMgmtPort(int Port) {
    std::lock_guard lock(FLock);
    // Changes the running value only: the INI key stays as it is, and the range test applied while
    // reading is not repeated.
    FBlock.MgmtPort = Port;
}
void TApp_Options::SetDBType(int Type) {
    std::lock_guard lock(FLock);
    // The block keeps the type in one byte, so only 0..255 come back unchanged.
    FBlock.DBType = static_cast<std::uint8_t>(Type);
}
void TApp_Options::SetDebug(bool Value) {
    // Goes around FLock, as GetDebug does, so testing the flag costs no lock before each debug
    // text. Relaxed order is enough because no other data is published through this flag.
    std::atomic_ref<std::uint8_t>(FBlock.Debug).store(Value ? 1 : 0, std::memory_order_relaxed);
}
void TApp_Options::SetSystemStartDate(int Day) {
    std::lock_guard lock(FLock);
    FBlock.SystemStartDate = Day;
}
void TApp_Options::SetToday(int Day) {
    std::lock_guard lock(FLock);
    FBlock.Today = Day;
}
void TApp_Options::SetDBServerServiceName(const QString& Name) {
    std::lock_guard lock(FLock);
    PutText(FBlock.DBServerServiceName, Name);
}
void TApp_Options::SetServerServiceName(const QString& Name) {
    std::lock_guard lock(FLock);
    PutText(FBlock.ServerServiceName, Name);
}

void TApp_Options::SetHostName(const QString& Host) {
    {
        std::lock_guard lock(FLock);
        // An unchanged host leaves before the file is touched. The INI write at the end stands
        // outside the scope, so no other thread waits on the disk while it runs.
        if (FDBHost == Host) {
            return;
        }
        FDBHost = Host;
        PutText(FBlock.DBHost, Host);
    }
    WriteIniString(kInit, QStringLiteral("Host"), Host);
}

void TApp_Options::SetDBFolder(const QString& Folder) {
    const QString folder = InHome(Folder);
    {
        std::lock_guard lock(FLock);
        // The comparison uses the resolved path, so a relative and an absolute spelling of the
        // same folder do not count as a change. The folder is not created here, unlike in
        // SetBackupFolder.
        if (FDBFolder == folder) {
            return;
        }
        FDBFolder = folder;
        PutText(FBlock.DBFolder, folder);
        FDBFolderChanged = true;
    }
    WriteIniString(kInit, QStringLiteral("DB"), folder);
}

namespace {
// Stores a folder with its trailing separator when it differs; true when it changed.
bool StoreFolder(QString& Field, const QString& Folder) {
    // Adding the separator before comparing makes /srv/log and /srv/log/ equal. Field is one of
    // the guarded members, so the caller has to hold FLock.
    const QString value = WithSeparator(Folder);
    if (Field == value) {
        return false;
    }
    Field = value;
    return true;
}
} // namespace

void TApp_Options::SetCfgFolder(const QString& Folder) {
    const QString folder = InHome(Folder);
    std::unique_lock lock(FLock);
    if (StoreFolder(FCfgFolder, folder)) {
        // Copied while the lock is still held, because the field must not be read after the
        // unlock. The copy carries the separator and is what goes into the INI file.
        const QString value = FCfgFolder;
        lock.unlock();
        WriteIniString(kInit, QStringLiteral("Cfg"), value);
    }
}
void TApp_Options::SetLogFolder(const QString& Folder) {
    // A relative folder is taken below the home: "Log" with the home /srv/kro/ is stored and
    // written as /srv/kro/Log/.
    const QString folder = InHome(Folder);
    std::unique_lock lock(FLock);
    if (StoreFolder(FLogFolder, folder)) {
        const QString value = FLogFolder;
        lock.unlock();
        WriteIniString(kInit, QStringLiteral("Log"), value);
    }
}
void TApp_Options::SetReportFolder(const QString& Folder) {
    // An empty text passes through InHome and StoreFolder unchanged, so it clears both the field
    // and the INI key; no default is put in its place.
    const QString folder = InHome(Folder);
    std::unique_lock lock(FLock);
    if (StoreFolder(FReportFolder, folder)) {
        const QString value = FReportFolder;
        lock.unlock();
        WriteIniString(kInit, QStringLiteral("Report"), value);
    }
}

void TApp_Options::SetBackupFolder(const QString& Folder) {
    // The default, and any relative folder, is written relative: it lies below the home wherever that goes.
    const QString text = Folder.isEmpty() ? QStringLiteral("Data_backup") : Folder;
    const QString value = InHome(text);
    // Made before anything is stored: when this throws, the old backup folder stays in force and
    // the INI key is untouched.
    MakeFolder(value);
    {
        std::lock_guard lock(FLock);
        FBackupFolder = value;
    }
    // Writes the text, not the resolved path: with the home /srv/kro/, an empty argument uses
    // /srv/kro/Data_backup but writes Data_backup.
    WriteIniString(QStringLiteral("BackUp"), QStringLiteral("Data"), text);
}

// Reconciles a backup folder stored elsewhere with the one in the INI file. The result is the text
// the caller should store on its side, or none when that side needs no change. Adopting a folder
// can throw, since SetBackupFolder creates it.
std::optional<QString> TApp_Options::TakeSiteBackupFolder(const QString& Stored) {
    const QString stored = Stored.trimmed();
    // A stored text that is not merely a written default wins over the INI file and is adopted
    // here.
    if (!stored.isEmpty() && !FHomeFolders.IsWrittenDefault(THomeFolder::Backup, stored)) {
        // Both paths are resolved and cleaned first, so a different spelling such as a trailing
        // separator does not cause another write.
        if (QDir::cleanPath(InHome(stored)) != QDir::cleanPath(GetBackupFolder())) {
            SetBackupFolder(stored);
        }
        return std::nullopt;
    }
    // From here the INI side leads. Its raw text is passed on, so a relative folder stays
    // relative; the full path in use is the fallback for an empty key.
    QString text = FIni.ReadString(kBackup, QStringLiteral("Data"), QString()).trimmed();
    if (text.isEmpty()) {
        text = GetBackupFolder();
    }
    // Equal texts mean both sides agree already, which spares the caller a needless write.
    if (text == stored) {
        return std::nullopt;
    }
    return text;
}

void TApp_Options::SetDataKeepDays(int Days) {
    {
        std::lock_guard lock(FLock);
        if (FDataKeepDays == Days) {
            return;
        }
        // DeleteOldFiles asks for this value at each call, so the new age applies from the next
        // deletion on.
        FDataKeepDays = Days;
    }
    WriteIniInteger(kBackup, QStringLiteral("Data_day"), Days);
}
void TApp_Options::SetDataOver(int Value) {
    {
        std::lock_guard lock(FLock);
        if (FDataOver == Value) {
            return;
        }
        FDataOver = Value;
    }
    WriteIniInteger(kBackup, QStringLiteral("Data_over"), Value);
}
void TApp_Options::SetSizeCheck(bool Value) {
    {
        std::lock_guard lock(FLock);
        if (FSizeCheck == Value) {
            return;
        }
        FSizeCheck = Value;
    }
    // Stored as 1 or 0 because reading accepts nothing but 1 as true.
    WriteIniInteger(kBackup, QStringLiteral("KRO_Size_Check"), Value ? 1 : 0);
}
void TApp_Options::SetMaxDeviceCount(int Count) {
    {
        std::lock_guard lock(FLock);
        // Writes the count as given, even when it is unchanged: the limit of 700 belongs to
        // ReadServerOptions. Sizes already derived from the old count are not worked out again
        // here.
        FBlock.MaxDeviceCount = Count;
    }
    WriteIniInteger(kInit, QStringLiteral("MaxDeviceCount"), Count);
}
void TApp_Options::SetGetheringCount(int Count) {
    {
        std::lock_guard lock(FLock);
        FGetheringCount = Count;
    }
    // At the next start 0 in this key means the computed count, and other values below 10 are
    // replaced by it.
    WriteIniInteger(kIPM, QStringLiteral("GetheringCount"), Count);
}
void TApp_Options::SetOfflineWaitSec(int Seconds) {
    {
        std::lock_guard lock(FLock);
        if (FOfflineWaitSec == Seconds) {
            return;
        }
        FOfflineWaitSec = Seconds;
    }
    WriteIniInteger(kIPM, QStringLiteral("OfflineWaitSec"), Seconds);
}
void TApp_Options::SetAlertMailInterval(int Seconds) {
    // Refused values leave both the block and the INI file as they were. The test runs before the
    // lock because the log line fetches the kept value through a getter that locks.
    if (Seconds < 1 || Seconds > kMaxTimerSeconds) {
        // The mail timer takes this interval as it is: 0 or less would send without pause.
        WriteExceptionLog(LogError, QStringLiteral("App_Options.SetAlertMailInterval"),
                          QStringLiteral("Interval %1 s is outside 1..%2; kept %3 s")
                              .arg(Seconds)
                              .arg(kMaxTimerSeconds)
                              .arg(GetAlertMailInterval()));
        return;
    }
    {
        std::lock_guard lock(FLock);
        FBlock.AlertMailInterval = Seconds;
    }
    WriteIniInteger(kAlertMail, QStringLiteral("Interval"), Seconds);
}
void TApp_Options::SetWaitTime(int Seconds) {
    {
        std::lock_guard lock(FLock);
        if (FWaitTime == Seconds) {
            return;
        }
        FWaitTime = Seconds;
    }
    WriteIniInteger(kInit, QStringLiteral("WaitTime"), Seconds);
}
void TApp_Options::SetIPM(bool Value) {
    {
        std::lock_guard lock(FLock);
        FIPM = Value;
    }
    WriteIniInteger(kInit, QStringLiteral("IPM"), Value ? 1 : 0);
}
void TApp_Options::SetSyslog(bool Value) {
    std::lock_guard lock(FLock);
    // Lasts for this run only; the next start takes the SYSLOG key again.
    FSyslog = Value;
}
void TApp_Options::SetDataOverState(bool Value) {
    std::lock_guard lock(FLock);
    FDataOverState = Value;
}
void TApp_Options::SetIPTServerType(int Type) {
    std::lock_guard lock(FLock);
    FIPTServerType = Type;
}
void TApp_Options::SetIPTServerIP(const QString& Text) {
    std::lock_guard lock(FLock);
    FIPTServerIP = Text;
}
void TApp_Options::SetIPTUserID(const QString& Text) {
    std::lock_guard lock(FLock);
    FIPTUserID = Text;
}
void TApp_Options::SetIPTUserPW(const QString& Text) {
    std::lock_guard lock(FLock);
    FIPTUserPW = Text;
}
void TApp_Options::SetFWServer(const QString& IP, int Port, const QString& User, const QString& Password,
                               int UpgradeCount) {
    // The five values change under one lock, so another setter cannot mix in between. A reader
    // fetches them with separate getters and may still straddle a change.
    std::lock_guard lock(FLock);
    FFWServerIP = IP;
    FFWServerPort = Port;
    FFWUserID = User;
    FFWUserPW = Password;
    FFWUpgradeCount = UpgradeCount;
}

// ---- log writers --------------------------------------------------------------------------------------------

void TApp_Options::WriteDebugState(const QString& Text) {
    // Tested before the counter moves, so suppressed texts use up no number.
    if (!GetDebug()) {
        return;
    }
    const int n = ++FLogCounter;
    WriteExceptionLog(LogDebug, QString::number(n), Text);
}

void TApp_Options::WriteEventState(const QString& Text, const QString& Detail) {
    // Draws on the same counter as WriteDebugState, so debug and event entries share one running
    // sequence. Events are written whether or not debugging is on.
    const int n = ++FLogCounter;
    WriteExceptionLog(LogEvent, QString::number(n), Text + QStringLiteral(" : ") + Detail);
}

void TApp_Options::WriteLog(int Index, const QString& Text, const QString& Detail) {
    WriteExceptionLog(Index, Text, Detail);
}
void TApp_Options::WriteLogText(const QString& Section, const QString& Text, const QString& Detail) {
    WriteExceptionLogText(Section, Text, Detail);
}
void TApp_Options::WriteError(const QString& Text, const QString& Detail) {
    WriteExceptionLog(LogError, Text, Detail);
}

// ---- retention ----------------------------------------------------------------------------------------------

bool TApp_Options::GetFileTimes(const QString& FileName, QDateTime& Created, QDateTime& LastAccess,
                                QDateTime& LastWrite) {
    const QFileInfo info(FileName);
    // Folders and missing files give false and leave the three times as the caller passed them.
    if (!info.exists() || !info.isFile()) {
        return false;
    }
    LastWrite = info.fileTime(QFileDevice::FileModificationTime).toLocalTime();
    LastAccess = info.fileTime(QFileDevice::FileAccessTime).toLocalTime();
    Created = info.fileTime(QFileDevice::FileBirthTime).toLocalTime();
    // Not every file system records a creation time, and Qt then returns an invalid one. The
    // metadata change time stands in for it; it can be later than the real creation, for instance
    // after a change of permissions.
    if (!Created.isValid()) {
        Created = info.fileTime(QFileDevice::FileMetadataChangeTime).toLocalTime();
    }
    // Only the write time decides the result, so on true the other two should still be tested
    // before use.
    return LastWrite.isValid();
}

void TApp_Options::DeleteOldFiles(const QString& Folder, const QString& Pattern) {
    // The qualifier is needed: inside the class the plain name finds this member, which takes two
    // arguments, and hides the free function. Age is measured against Now(), so an injected clock
    // also decides what counts as old.
    kro::DeleteOldFiles(Folder, Pattern, GetDataKeepDays(), Now());
}

void TApp_Options::DeleteOldBackups() {
    // Works on the folder in force at the time of the call. Backups left in an earlier folder
    // after SetBackupFolder are not looked at.
    DeleteOldFiles(GetBackupFolder(), QStringLiteral("*.bak"));
}
void TApp_Options::DeleteOldLogs() {
    // Logs share the retention days of the backups, so SetDataKeepDays changes both.
    DeleteOldFiles(GetLogFolder(), QStringLiteral("*.Log"));
}

} // namespace kro
