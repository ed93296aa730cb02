#pragma once
// The console's options: KRO.INI in the home folder, read at start and written back key by key when the
// operator or the server changes a setting; the per-user window rectangle; the "KRO/"+host block that publishes
// the server address and ports and lets one console run per server host; and the run-time flags that the
// server link, the data module and the forms share.

#include "common/CU_IniFile.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kro {
class TSharedMem;
class TWindowMessageReceiver;
} // namespace kro

namespace kro::console {

// Layout of the 280-byte block "KRO/" + host.
inline constexpr std::size_t kConsoleBlockSize = 280;
inline constexpr std::size_t kBlockAppHandle = 34;  // process id of the running console (0 = none)
inline constexpr std::size_t kBlockMainHandle = 38; // process id, set when its main form is shown
inline constexpr std::size_t kBlockDataPath = 150;
inline constexpr std::size_t kBlockDataPathSize = 100;
inline constexpr std::size_t kBlockMgmtPort = 250;
inline constexpr std::size_t kBlockDBAdminPort = 254;
inline constexpr std::size_t kBlockDataPort = 258;
inline constexpr std::size_t kBlockServerAddress = 262;

// "Restore your window": what a second console for the same host sends to the first one.
inline constexpr std::int32_t kMsgSysCommand = 0x0112;
inline constexpr std::int64_t kSysCommandRestore = 0xF120;
// The phone-number display changed (both values of the message carry the new one).
inline constexpr std::int32_t kMsgShowPhoneNo = 5034;

// The numbers of the options' language, from [Init] Lang ("KOR", "JAP", anything else English), as every program
// of the system numbers it.
inline constexpr int kLangKorean = 18;
inline constexpr int kLangJapanese = 17;
inline constexpr int kLangEnglish = 9;

// What differs between a console and a test of it.
struct TAppOptionsSetup {
    // The program's arguments (the "IsKQ" switch of the map mode).
    QStringList Arguments;
    // The per-user settings file holding the window rectangle; empty: "kroleth/KRO.INI" in the user's
    // configuration folder.
    QString UserIniFile;
    // Prefix of the instance block's name; tests give their own so that they never meet a real console.
    QString BlockPrefix = QStringLiteral("KRO/");
    // Listen on "kro-<pid>" for the messages of other programs (the first console only).
    bool ListenForMessages = true;
};

class TAppOptions : public QObject {
    Q_OBJECT
public:
    // Reads KRO.INI in AppPath (the home folder) and takes the instance block of the configured host. Raises
    // EShareMemError when the block cannot be made: the console cannot start without it.
    explicit TAppOptions(const QString& AppPath, TAppOptionsSetup Setup = {});
    ~TAppOptions() override;
    TAppOptions(const TAppOptions&) = delete;
    TAppOptions& operator=(const TAppOptions&) = delete;

    TIniFile& IniFile() { return FIni; }
    const TIniFile& IniFile() const { return FIni; }
    // The block's name: one per server, so that consoles of two servers on one host run side by side.
    QString BlockName() const;
    static QString InstanceBlockName(const QString& Prefix, const QString& Host, int MgmtPort);

    // Block fields and their INI keys.
    void SetMgmtPort(int Port);
    int GetMgmtPort() const;
    void SetDBAdminPort(int Port);
    int GetDBAdminPort() const;
    void SetDataPort(int Port);
    int GetDataPort() const;
    void SetHost(const QString& Host);
    QString GetHostText() const;
    // The 16-byte server address as stored in the block.
    std::array<std::uint8_t, 16> GetHostAddress() const;
    // False (and logged) for a path longer than the 99 bytes the block holds; creates the folder.
    bool SetDataPath(const QString& Path);
    QString GetDataPath() const;
    void SetMainFormHandle(std::uint32_t Handle);
    std::uint32_t GetMainFormHandle() const;
    std::uint32_t GetAppHandle() const;
    QString GetCaption() const;

    // The file of the login proofs that servers gave this user's console (beside the per-user settings), and the
    // server they are kept for: "host:port" of the management port.
    QString LoginProofFileName() const;
    QString ServerName() const;

    // The main window's rectangle in the per-user settings; an empty rectangle when none is stored.
    QRect LoadMainWinRect() const;
    void SaveMainWinRect(const QRect& Rect);
    // The window was maximised when it closed: the rectangle stored is the empty one.
    bool MainWinMaximized() const;

    void SetMapMode(std::uint8_t Mode);
    void SetMapOffsetH(int Value);
    void SetMapOffsetV(int Value);
    void SetGateway(const QString& Value);
    void SetQELMServerIP(const QString& Value);
    void SetQELMPort(int Value);
    void SetWhoIS(const QString& Value);
    void SetShowPhoneNo(bool Value);
    void SetIPMFlags(std::uint8_t Flags);
    void SetStateRefresh(int Value);
    void SetAlertMailInterval(int Value) { AlertMailInterval = Value; }
    void SetIPMEnabled(bool Value) { IPMEnabled = Value; }
    void SetIPTVendor(std::uint8_t Value) { IPTVendor = Value; }
    void SetIPTURL(const QString& Value) { IPTURL = Value; }
    void SetIPTText2(const QString& Value) { IPTText2 = Value; }
    void SetIPTText3(const QString& Value) { IPTText3 = Value; }
    QString GetLocalIP();
    bool IsMDSTableConverted() const;
    QString GetMDSTitle() const { return QStringLiteral("MDS"); }
    void SetCountryCode(int Code);
    void SetLanguage(int Code);
    // The alias of a model name in [Special Models]; empty when there is none.
    QString SpecialModelAlias(const QString& Name) const;

    // The short date format every view shows; the user's locale is never changed.
    static QString ShortDateFormat() { return QStringLiteral("yyyy.MM.dd"); }

    // Opens File in the text editor of [TextEditor] AppName ("NOTEPAD": the desktop's editor). False with
    // the reason in Error for a missing program or file.
    bool OpenInTextEditor(const QString& File, QString* Error = nullptr);

    // Run-time flags, shared with the timers and worker threads.
    void Lock();
    void Unlock();
    bool IsLocked() const { return FBusyCount.load() > 0; }
    bool IsPaused() const { return PauseCount > 0; }
    void SetClosing(bool Value);
    bool IsClosing() const { return FClosing.load(); }
    void SetBlinkPhase(bool Value) { FBlinkPhase.store(Value); }
    bool GetBlinkPhase() const { return FBlinkPhase.load(); }
    void SetCancelled(bool Value) { FCancelled.store(Value); }
    bool IsCancelled() const { return FCancelled.load(); }
    bool IsTerminating() const { return FTerminating.load(); }
    // The server told the console to end: closing from now on, and the main form is asked to close.
    void RequestTerminate(bool Value);

    // Settings (read at creation; those with a setter are changed only through it).
    QString AppPath; // with a trailing separator
    QString MapPath;
    QString Version;
    QString LocalIP;
    std::uint32_t LocalIPValue = 0;
    int StartDate = 0;
    bool ReportEnable = false;
    int MapOffsetH = 0;
    int MapOffsetV = 0;
    int PauseCount = 0;
    int AlertLevel1 = 1;
    int AlertLevel2 = 1;
    int AlertLevel3 = 2;
    bool ShowInActiveDevice = true;
    int ShowPrograssLimitCount = 300;
    std::int8_t TempMin = -20;
    std::int8_t TempMax = 60;
    std::uint8_t IPMFlags = 15;
    int StateRefresh = 15;
    int AlertRefresh = 5;
    int SkinIndex = 1;
    QString SiteName;
    bool IPMEnabled = false;
    int Language = kLangKorean;
    std::uint8_t MapMode = 0;
    QString WhoIS;
    bool KeyThrottle = true;
    int MaxDeviceCount = 300;
    bool BusyNoticeOff = false;
    bool SessionConnected = false;
    int PWChangeTerm = 0;
    int AlertMailInterval = 0;
    QString QELMServerIP;
    int QELMPort = 8085;
    bool OtherInstance = false;
    QString Gateway;
    int FWUpdateTime1 = 0;
    int FWUpdateTime2 = 0;
    QString FTPServerIP;
    int FTPServerPort = 0;
    QString FTPUserID;
    QString FTPUserPW;
    int FWUpdateRunningCount = 0;
    bool Debug = false;
    std::uint8_t IPTVendor = 1;
    QString IPTURL;
    QString IPTText2;
    QString IPTText3;
    QString WebLink;
    int CountryCode = 0;
    bool SiteNameFromServer = false;
    bool FWU = false;
    bool Confarch = false;
    int MainPageKind = 1;
    bool ShowPhoneNo = false;
    bool IPTEnable = false;
    QString BackupPath;
    int DataOver = 0;
    int DataDay = 0;
    bool SizeCheck = false;
    QString DataPath;
    QString LogPath;
    QString CfgPath;
    QString ReportPath;
    QStringList SpecialModels; // "name=alias" lines

Q_SIGNALS:
    // A second console for this host asked this one to show itself.
    void ActivateRequested();
    // Any other message that reached "kro-<pid>".
    void WindowMessage(int Message, qint64 WParam, qint64 LParam);
    void ShowPhoneNoChanged(bool Value);
    // The main form is to close (RequestTerminate).
    void CloseRequested();

private:
    void TakeInstanceBlock(const QString& Host);
    void WritePortKey(std::size_t Offset, const QString& Key, int Port);
    std::uint32_t ReadBlock32(std::size_t Offset) const;
    void WriteBlock32(std::size_t Offset, std::uint32_t Value);
    void WriteIniIfChanged(const QString& Section, const QString& Key, const QString& Value);
    void WriteIniIfChanged(const QString& Section, const QString& Key, qint64 Value);

    TAppOptionsSetup FSetup;
    TIniFile FIni;
    TIniFile FUserIni;
    QString FHostName;  // upper-case host of the block name
    int FBlockPort = 0; // the management port of the block name
    std::unique_ptr<TSharedMem> FSharedMem;
    std::unique_ptr<TWindowMessageReceiver> FReceiver;
    std::recursive_mutex FCriticalSection;
    std::atomic<int> FBusyCount{0};
    std::atomic<bool> FClosing{false};
    std::atomic<bool> FBlinkPhase{false};
    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FTerminating{false};
};

// The console's options object: the first one made in the process until it is freed, else none.
TAppOptions* AppOptions();

} // namespace kro::console
