/*
 * Holds the console's settings and makes sure that one console runs per server host and management
 * port. The constructor reads KRO.INI, works out the host and port, and with them names a shared
 * memory block; whichever live process has its id in that block owns it. A second console sets
 * OtherInstance, asks the owner to show itself, and from then on reads the block without writing
 * to it. Host, ports, data folder and window handles live in the block, the other settings in
 * plain fields, and most setters also store their value in KRO.INI. Window position goes to a
 * separate user INI.
 */
#include "console/core/U_AppOptions.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Net.h"
#include "common/CU_ShareMem.h"
#include "common/CU_Utils.h"
#include "common/CU_WindowMessage.h"
#include "common/U_ExceptionLog.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace kro::console {

namespace {

const QString kInit = QStringLiteral("Init");
const QString kPort = QStringLiteral("Port");
// Stands in for a missing MgmtPort key, and so becomes part of the block name too: two consoles
// with the same host and no such key meet in the same block.
constexpr int kDefaultMgmtPort = 8085;
const QString kDisplay = QStringLiteral("Display");
const QString kMainWin = QStringLiteral("MainWin");

// Web addresses of section [WWW_TVE] when the INI gives none.
const QString kDefaultWebEng = QStringLiteral("https://www.kroleth.net/en/");
const QString kDefaultWebJap = QStringLiteral("https://www.kroleth.net/ja/");
const QString kDefaultWebKor = QStringLiteral("https://www.kroleth.net/ko/");

// Used only when the setup names no user INI.
QString DefaultUserIni() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("kroleth/KRO.INI"));
}

// Lets paths be joined by plain appending: "/opt/kro" becomes "/opt/kro/", and a path that already
// ends in a slash stays as it is.
QString WithSlash(const QString& Path) {
    return Path.endsWith(QLatin1Char('/')) ? Path : Path + QLatin1Char('/');
}

// True when Pid runs the same program as this process: a live console. A process id that the system has
// given to another program since, or no process at all, is a block left by a console that died.
bool IsLiveConsole(std::uint32_t Pid) {
    // Zero marks a free block. It must not reach kill, where process id 0 means the caller's own
    // process group and would succeed.
    if (Pid == 0) {
        return false;
    }
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM means it exists
    // but belongs to another user, so only the other errors count as dead.
    if (::kill(static_cast<pid_t>(Pid), 0) != 0 && errno != EPERM) {
        return false;
    }
    std::error_code ec1;
    std::error_code ec2;
    const auto other = std::filesystem::read_symlink("/proc/" + std::to_string(Pid) + "/exe", ec1);
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec2);
    if (ec1 || ec2) {
        // Another user's process cannot be inspected: alive is all we know, so it counts.
        return true;
    }
    // Process ids are reused, so an existing process is not proof enough; both must run the same
    // executable file.
    return other == self;
}

bool HasSwitch(const QStringList& Arguments, const QString& Name) {
    for (const QString& arg : Arguments) {
        if (arg.size() > 1 &&
            (arg[0] == QLatin1Char('-') || arg[0] == QLatin1Char('/') || arg[0] == QLatin1Char('\\')) &&
            arg.mid(1).compare(Name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Points to the first options object that finished its constructor, or null when there is none. It
// does not own the object.
std::atomic<TAppOptions*> GlobalOptions{nullptr};

} // namespace

// Returns null before the first options object is complete and after it is destroyed, so callers
// have to check.
TAppOptions* AppOptions() {
    return GlobalOptions.load();
}

TAppOptions::TAppOptions(const QString& AppPathIn, TAppOptionsSetup Setup)
    : FSetup(std::move(Setup)), FIni(QDir(AppPathIn).filePath(QStringLiteral("KRO.INI"))),
      FUserIni(FSetup.UserIniFile.isEmpty() ? DefaultUserIni() : FSetup.UserIniFile) {
    Version = QStringLiteral(KRO_VERSION);
    AppPath = WithSlash(QDir(AppPathIn).absolutePath());
    MapPath = AppPath + QStringLiteral("Map/");

    QString host = FIni.ReadString(kInit, QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    StartDate = static_cast<int>(DateToDayNumber(QDate::currentDate()));
    ReportEnable = FIni.ReadBool(QStringLiteral("Report"), QStringLiteral("Enable"), false);
    // The key is there but empty: the console takes this machine's own address as the host.
    if (host.isEmpty()) {
        host = GetLocalIPAddress();
    }
    host = host.toUpper();
    if (host == QStringLiteral("LOCALHOST")) {
        host = QStringLiteral("127.0.0.1");
    }
    FHostName = host;
    // Kept apart from the port in the block, so that BlockName still gives the name the block was
    // opened with after SetMgmtPort stores another port.
    FBlockPort = FIni.ReadInteger(kPort, QStringLiteral("MgmtPort"), kDefaultMgmtPort);
    // Needs FHostName and FBlockPort, which form the block name. The host and port getters read
    // the block, so they work only from here on.
    TakeInstanceBlock(host);

    LocalIP = GetLocalIPAddress();
    Debug = FIni.ReadInteger(kInit, QStringLiteral("Debug"), 0) == 1;
    // Stays 0 when the local address is not IPv4 text, for example when it is empty.
    LocalIPValue = IsIPv4Text(LocalIP) ? static_cast<std::uint32_t>(StrToIPv4(LocalIP, true)) : 0;

    QELMServerIP = FIni.ReadString(QStringLiteral("QELM"), QStringLiteral("ServerIP"), QStringLiteral("0.0.0.0"));
    QELMPort = FIni.ReadInteger(QStringLiteral("QELM"), QStringLiteral("Port"), 8085);
    Gateway = FIni.ReadString(QStringLiteral("Network"), QStringLiteral("Gateway"), QString());
    SpecialModels = FIni.ReadSectionValues(QStringLiteral("Special Models"));
    WhoIS = FIni.ReadString(QStringLiteral("ETC"), QStringLiteral("WhoIS"), QString());

    // Has to follow the reading of WhoIS: SetCountryCode fills in a server only where WhoIS is
    // still empty, and would otherwise replace the configured one.
    SetCountryCode(LocaleCountryCode(QLocale::system()));

    // Letter case does not matter. A missing key means Korean, and anything other than KOR or JAP
    // means English.
    const QString lang = FIni.ReadString(kInit, QStringLiteral("Lang"), QStringLiteral("KOR")).toUpper();
    SetLanguage(lang == QStringLiteral("KOR")   ? kLangKorean
                : lang == QStringLiteral("JAP") ? kLangJapanese
                                                : kLangEnglish);

    MaxDeviceCount = 300;
    FWU = FIni.ReadInteger(kInit, QStringLiteral("FWU"), 0) == 1;
    Confarch = FIni.ReadInteger(kInit, QStringLiteral("Confarch"), 0) == 1;
    StateRefresh = FIni.ReadInteger(kInit, QStringLiteral("StateRefresh"), 15);
    const QString alert = QStringLiteral("Alert");
    AlertRefresh = FIni.ReadInteger(alert, QStringLiteral("Refresh"), 5);
    TempMin = static_cast<std::int8_t>(FIni.ReadInteger(alert, QStringLiteral("Temp_Min"), -20));
    TempMax = static_cast<std::int8_t>(FIni.ReadInteger(alert, QStringLiteral("Temp_Max"), 60));
    // Thresholds for the alarm levels: by default one detection is enough for level 1, one new
    // ticket for level 2 and two new tickets for level 3.
    AlertLevel1 = FIni.ReadInteger(alert, QStringLiteral("Level_1"), 1);
    AlertLevel2 = FIni.ReadInteger(alert, QStringLiteral("Level_2"), 1);
    AlertLevel3 = FIni.ReadInteger(alert, QStringLiteral("Level_3"), 2);
    ShowPrograssLimitCount = FIni.ReadInteger(kDisplay, QStringLiteral("ShowPrograssLimitCount"), 300);
    ShowInActiveDevice = FIni.ReadBool(kDisplay, QStringLiteral("ShowInActiveDevice"), true);
    const int ipm = FIni.ReadInteger(kDisplay, QStringLiteral("IPM"), 0);
    // Four flag bits. A missing, zero or negative value switches all of them on (15); otherwise
    // only the low four bits count, so 21 gives 5.
    IPMFlags = ipm < 1 ? 15 : static_cast<std::uint8_t>(ipm & 15);
    SkinIndex = FIni.ReadInteger(kDisplay, QStringLiteral("SkinIndex"), 1);
    ShowPhoneNo = FIni.ReadBool(kDisplay, QStringLiteral("ShowPhoneNo"), false);
    MapOffsetH = FIni.ReadInteger(QStringLiteral("Map"), QStringLiteral("Offset_H"), 0);
    MapOffsetV = FIni.ReadInteger(QStringLiteral("Map"), QStringLiteral("Offset_V"), 0);
    IPTVendor = static_cast<std::uint8_t>(FIni.ReadInteger(QStringLiteral("IPT"), QStringLiteral("Vendor"), 1));
    IPTEnable = FIni.ReadBool(QStringLiteral("IPT"), QStringLiteral("Enable"), false);
    IPTURL = FIni.ReadString(QStringLiteral("IPT"), QStringLiteral("URL"), QString());
    // Published last, when the fields are filled. The exchange succeeds only while the pointer is
    // null, so a further options object leaves the first one in place.
    TAppOptions* none = nullptr;
    GlobalOptions.compare_exchange_strong(none, this);
}

TAppOptions::~TAppOptions() {
    // The exchange needs a variable it can overwrite on failure. It clears the global pointer only
    // if it points to this object, so destroying a further one does not disturb the first.
    TAppOptions* self = this;
    GlobalOptions.compare_exchange_strong(self, nullptr);
    // The receiver's handler calls into this object from another thread, so it goes before the
    // block and the other members.
    FReceiver.reset();
    if (FSharedMem && !OtherInstance) {
        FSharedMem->Lock();
        // Checked under the lock: the block is given up only while it still carries this process's
        // id.
        if (ReadBlock32(kBlockAppHandle) == static_cast<std::uint32_t>(::getpid())) {
            WriteBlock32(kBlockAppHandle, 0);
            WriteBlock32(kBlockMainHandle, 0);
            // The console that held the block takes it and its lock away with it; the next console makes them anew.
            FSharedMem->RemoveNameWhenFreed();
        }
        FSharedMem->Unlock();
    }
}

// Decides who owns the block. Looking at the holder and entering the own process id happen under
// one lock; the outcome is OtherInstance, which the setters check before they write to the block.
void TAppOptions::TakeInstanceBlock(const QString& Host) {
    // The block is opened, not made afresh: it is how a second console finds the first. Its lock keeps two
    // consoles that start at once from both taking it.
    FSharedMem = std::make_unique<TSharedMem>(BlockName(), ShareMemMode::CreateOrOpen, true, kConsoleBlockSize);
    const auto self = static_cast<std::uint32_t>(::getpid());
    FSharedMem->Lock();
    const std::uint32_t holder = ReadBlock32(kBlockAppHandle);
    OtherInstance = IsLiveConsole(holder);
    if (!OtherInstance) {
        // A holder that is not zero but no longer lives did not clear the block on its way out, so
        // the takeover is logged. Zero is the normal case of a new or released block.
        if (holder != 0) {
            WriteExceptionLog(LogInit, QStringLiteral("TAppOptions.Create"),
                              QStringLiteral("Block %1 of console process %2, which no longer runs, taken over")
                                  .arg(BlockName())
                                  .arg(holder));
        }
        WriteBlock32(kBlockAppHandle, self);
        // A main form handle left in the block belonged to the previous holder and means nothing
        // now.
        WriteBlock32(kBlockMainHandle, 0);
    }
    // Released before any message is sent, so this console does not hold the lock while it waits
    // on the running one.
    FSharedMem->Unlock();

    if (OtherInstance) {
        // The running console shows itself; this one ends without touching its block.
        SendWindowMessage(holder, kMsgSysCommand, kSysCommandRestore, 0, 2000);
        return;
    }
    // Reached only by the owner, since these setters fill the block. They also write missing keys
    // to the INI: without a DataPort key, 8087 goes into the block and the file.
    SetHost(Host);
    SetMgmtPort(FBlockPort);
    SetDBAdminPort(FIni.ReadInteger(kPort, QStringLiteral("dbAdminPort"), 8086));
    SetDataPort(FIni.ReadInteger(kPort, QStringLiteral("DataPort"), 8087));
    // Only the owner listens, under its process id, which is also the address a second console
    // finds in the block.
    if (FSetup.ListenForMessages) {
        FReceiver = std::make_unique<TWindowMessageReceiver>(
            self, [this](std::int32_t Message, std::int64_t WParam, std::int64_t LParam) -> std::int64_t {
                // Runs on the receiver's thread: the signals reach the forms queued.
                if (Message == kMsgSysCommand && WParam == kSysCommandRestore) {
                    // The message a second console sends from TakeInstanceBlock; the other
                    // messages are passed on unchanged.
                    Q_EMIT ActivateRequested();
                } else {
                    Q_EMIT WindowMessage(Message, WParam, LParam);
                }
                return 0;
            });
        // Without the socket the console still runs, but a second console cannot bring it to the
        // front.
        if (!FReceiver->WaitListening()) {
            WriteExceptionLog(LogError, QStringLiteral("TAppOptions.Create"),
                              QStringLiteral("Cannot listen on %1").arg(WindowSocketName(self)));
        }
    }
}

QString TAppOptions::BlockName() const {
    return InstanceBlockName(FSetup.BlockPrefix, FHostName, FBlockPort);
}

QString TAppOptions::InstanceBlockName(const QString& Prefix, const QString& Host, int MgmtPort) {
    return Prefix + Host + QLatin1Char('_') + QString::number(MgmtPort);
}

// Copies the bytes rather than casting the pointer, so the offset need not be aligned. Takes no
// lock itself; where the holder is decided or cleared, the caller has it.
std::uint32_t TAppOptions::ReadBlock32(std::size_t Offset) const {
    std::uint32_t v = 0;
    std::memcpy(&v, FSharedMem->Data() + Offset, sizeof v);
    return v;
}

void TAppOptions::WriteBlock32(std::size_t Offset, std::uint32_t Value) {
    std::memcpy(FSharedMem->Data() + Offset, &Value, sizeof Value);
}

// Leaves the file alone when it already holds this text. The test for the key is needed because a
// missing key reads as empty and would look equal to an empty Value, which then would never be
// written. A failed write is logged and the caller is not told.
void TAppOptions::WriteIniIfChanged(const QString& Section, const QString& Key, const QString& Value) {
    if (!FIni.ValueExists(Section, Key) || FIni.ReadString(Section, Key, QString()) != Value) {
        if (!FIni.WriteString(Section, Key, Value)) {
            WriteExceptionLog(LogError, QStringLiteral("TAppOptions.WriteIni"),
                              QStringLiteral("Cannot write [%1] %2 to %3").arg(Section, Key, FIni.FileName()));
        }
    }
}

// Compares as decimal text, so a stored "015" counts as different from 15 and is rewritten.
void TAppOptions::WriteIniIfChanged(const QString& Section, const QString& Key, qint64 Value) {
    WriteIniIfChanged(Section, Key, QString::number(Value));
}

// In a second console the block belongs to the running one, so only the INI key is written there
// and the getters go on returning the running console's port.
void TAppOptions::WritePortKey(std::size_t Offset, const QString& Key, int Port) {
    if (!OtherInstance) {
        WriteBlock32(Offset, static_cast<std::uint32_t>(Port));
    }
    WriteIniIfChanged(kPort, Key, Port);
}

void TAppOptions::SetMgmtPort(int Port) {
    WritePortKey(kBlockMgmtPort, QStringLiteral("MgmtPort"), Port);
}
// The ports are read back from the block, so in a second console they are those of the running
// one.
int TAppOptions::GetMgmtPort() const {
    return static_cast<int>(ReadBlock32(kBlockMgmtPort));
}
void TAppOptions::SetDBAdminPort(int Port) {
    WritePortKey(kBlockDBAdminPort, QStringLiteral("dbAdminPort"), Port);
}
int TAppOptions::GetDBAdminPort() const {
    return static_cast<int>(ReadBlock32(kBlockDBAdminPort));
}
void TAppOptions::SetDataPort(int Port) {
    WritePortKey(kBlockDataPort, QStringLiteral("DataPort"), Port);
}
int TAppOptions::GetDataPort() const {
    return static_cast<int>(ReadBlock32(kBlockDataPort));
}

void TAppOptions::SetHost(const QString& Host) {
    if (Host.isEmpty() || OtherInstance) {
        return;
    }
    WriteIniIfChanged(kInit, QStringLiteral("Host"), Host);
    std::array<std::uint8_t, 16> address{};
    if (IsIPv6Text(Host)) {
        if (!StrToIPv6(Host, address)) {
            WriteExceptionLog(LogError, QStringLiteral("TAppOptions.SetHost"),
                              QStringLiteral("Not an IPv6 address: %1").arg(Host));
            // The failed conversion may have filled some bytes already; the block gets the
            // all-zero address instead of half of one.
            address.fill(0);
        }
    } else {
        // First octet in the first byte; a name or anything else that is not four dotted numbers gives 0.0.0.0.
        const auto v = static_cast<std::uint32_t>(StrToIPv4(Host, false));
        std::memcpy(address.data(), &v, sizeof v);
    }
    std::memcpy(FSharedMem->Data() + kBlockServerAddress, address.data(), address.size());
}

std::array<std::uint8_t, 16> TAppOptions::GetHostAddress() const {
    std::array<std::uint8_t, 16> address{};
    std::memcpy(address.data(), FSharedMem->Data() + kBlockServerAddress, address.size());
    return address;
}

QString TAppOptions::GetHostText() const {
    const auto address = GetHostAddress();
    return IPAddrToStr(address);
}

// Returns false only for a path that does not fit, and then changes nothing. A folder that cannot
// be created is logged, while the path is stored all the same. An empty path clears the field and
// creates nothing.
bool TAppOptions::SetDataPath(const QString& Path) {
    const QByteArray bytes = Path.toUtf8();
    // Counts UTF-8 bytes, not characters: a Korean syllable takes three. A path as long as the
    // field is refused too, because one byte must remain for the closing zero.
    if (bytes.size() >= static_cast<qsizetype>(kBlockDataPathSize)) {
        WriteExceptionLog(
            LogError, QStringLiteral("TAppOptions.SetDataPath"),
            QStringLiteral("Data folder longer than %1 bytes refused: %2").arg(kBlockDataPathSize - 1).arg(Path));
        return false;
    }
    if (!Path.isEmpty() && !QDir().mkpath(Path)) {
        WriteExceptionLog(LogError, QStringLiteral("TAppOptions.SetDataPath"),
                          QStringLiteral("Cannot create %1").arg(Path));
    }
    if (!OtherInstance) {
        std::uint8_t* field = FSharedMem->Data() + kBlockDataPath;
        // Clearing the whole field first gives the closing zero and leaves no tail of a longer
        // path behind.
        std::memset(field, 0, kBlockDataPathSize);
        std::memcpy(field, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return true;
}

QString TAppOptions::GetDataPath() const {
    const auto* field = reinterpret_cast<const char*>(FSharedMem->Data() + kBlockDataPath);
    // Bounded by the field size, so reading stops at its end even if no zero byte is found.
    return QString::fromUtf8(field, static_cast<qsizetype>(::strnlen(field, kBlockDataPathSize)));
}

void TAppOptions::SetMainFormHandle(std::uint32_t Handle) {
    if (!OtherInstance) {
        WriteBlock32(kBlockMainHandle, Handle);
    }
}
std::uint32_t TAppOptions::GetMainFormHandle() const {
    return ReadBlock32(kBlockMainHandle);
}
std::uint32_t TAppOptions::GetAppHandle() const {
    return ReadBlock32(kBlockAppHandle);
}

QString TAppOptions::GetCaption() const {
    return QStringLiteral("Kroleth - ") + SiteName + QStringLiteral(" [ ") + GetHostText() + QStringLiteral(" ]");
}

// Lies in the folder of the user INI, so it moves along when the setup names another one.
QString TAppOptions::LoginProofFileName() const {
    return QFileInfo(FUserIni.FileName()).dir().filePath(QStringLiteral("LoginProofs"));
}

QString TAppOptions::ServerName() const {
    return QStringLiteral("%1:%2").arg(GetHostText()).arg(GetMgmtPort());
}

// Returns a null rectangle unless all four keys exist and are numbers; a partly saved position is
// not used. A missing key is the normal first start and is not logged, a key that is no number is.
QRect TAppOptions::LoadMainWinRect() const {
    const QStringList keys{QStringLiteral("Left"), QStringLiteral("Top"), QStringLiteral("Width"),
                           QStringLiteral("Height")};
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!FUserIni.ValueExists(kMainWin, keys[i])) {
            return {};
        }
        bool ok = false;
        values[i] = FUserIni.ReadString(kMainWin, keys[i], QString()).toInt(&ok);
        if (!ok) {
            WriteExceptionLog(LogError, QStringLiteral("TAppOptions.LoadMainWinRect"),
                              QStringLiteral("[MainWin] %1 of %2 is not a number").arg(keys[i], FUserIni.FileName()));
            return {};
        }
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

// A width and height of 0 are the mark for a maximized window. The default of -1 keeps missing
// keys from being taken for it.
bool TAppOptions::MainWinMaximized() const {
    return FUserIni.ReadInteger(kMainWin, QStringLiteral("Width"), -1) == 0 &&
           FUserIni.ReadInteger(kMainWin, QStringLiteral("Height"), -1) == 0;
}

void TAppOptions::SaveMainWinRect(const QRect& Rect) {
    // The folder of the user INI may not exist yet when the position is saved for the first time.
    QDir().mkpath(QFileInfo(FUserIni.FileName()).absolutePath());
    // Stops at the first key that fails, so the keys after it keep their old values.
    const bool ok = FUserIni.WriteInteger(kMainWin, QStringLiteral("Left"), Rect.left()) &&
                    FUserIni.WriteInteger(kMainWin, QStringLiteral("Top"), Rect.top()) &&
                    FUserIni.WriteInteger(kMainWin, QStringLiteral("Width"), Rect.width()) &&
                    FUserIni.WriteInteger(kMainWin, QStringLiteral("Height"), Rect.height());
    if (!ok) {
        WriteExceptionLog(LogError, QStringLiteral("TAppOptions.SaveMainWinRect"),
                          QStringLiteral("Cannot write %1").arg(FUserIni.FileName()));
    }
}

void TAppOptions::SetMapMode(std::uint8_t Mode) {
    MapMode = Mode;
    FIni.WriteInteger(kInit, QStringLiteral("MapMode"), Mode);
}

void TAppOptions::SetMapOffsetH(int Value) {
    MapOffsetH = Value;
    WriteIniIfChanged(QStringLiteral("Map"), QStringLiteral("Offset_H"), Value);
}

void TAppOptions::SetMapOffsetV(int Value) {
    MapOffsetV = Value;
    WriteIniIfChanged(QStringLiteral("Map"), QStringLiteral("Offset_V"), Value);
}

void TAppOptions::SetGateway(const QString& Value) {
    Gateway = Value;
    WriteIniIfChanged(QStringLiteral("Network"), QStringLiteral("Gateway"), Value);
}

void TAppOptions::SetQELMServerIP(const QString& Value) {
    QELMServerIP = Value;
    WriteIniIfChanged(QStringLiteral("QELM"), QStringLiteral("ServerIP"), Value);
}

void TAppOptions::SetQELMPort(int Value) {
    QELMPort = Value;
    WriteIniIfChanged(QStringLiteral("QELM"), QStringLiteral("Port"), Value);
}

void TAppOptions::SetWhoIS(const QString& Value) {
    WhoIS = Value;
    WriteIniIfChanged(QStringLiteral("ETC"), QStringLiteral("WhoIS"), Value);
}

// The comparison comes before the assignment, and the signal goes out after the field and the INI
// have the new value, so a slot that reads either sees it. An unchanged value sends no signal but
// still creates a missing key.
void TAppOptions::SetShowPhoneNo(bool Value) {
    const bool changed = Value != ShowPhoneNo;
    ShowPhoneNo = Value;
    WriteIniIfChanged(kDisplay, QStringLiteral("ShowPhoneNo"), Value ? 1 : 0);
    if (changed) {
        Q_EMIT ShowPhoneNoChanged(Value);
    }
}

void TAppOptions::SetIPMFlags(std::uint8_t Flags) {
    IPMFlags = Flags & 15;
    WriteIniIfChanged(kDisplay, QStringLiteral("IPM"), IPMFlags);
}

void TAppOptions::SetStateRefresh(int Value) {
    StateRefresh = Value;
    WriteIniIfChanged(kInit, QStringLiteral("Refresh"), Value);
}

// Tries again when no address was found at start-up, for example because the network was not up
// yet.
QString TAppOptions::GetLocalIP() {
    if (LocalIP.isEmpty()) {
        LocalIP = GetLocalIPAddress();
    }
    return LocalIP;
}

bool TAppOptions::IsMDSTableConverted() const {
    return FIni.ReadInteger(kInit, QStringLiteral("MDSTableConveted"), 0) == 1;
}

// Sets the whois server only as long as none is known. SetWhoIS also stores it, so a later change
// of country leaves the first choice in place.
void TAppOptions::SetCountryCode(int Code) {
    CountryCode = Code;
    if (WhoIS.isEmpty()) {
        // Korea's server for the countries the table does not know.
        const QString server = WhoisServerOfCountry(Code);
        SetWhoIS(server.isEmpty() ? QStringLiteral("whois.kr") : server);
    }
}

// Picks the web address for the language and settles the map mode. The first call without a
// MapMode key writes one, and later calls follow that key: a console first started in English
// stores 2 and keeps it after a switch to Korean.
void TAppOptions::SetLanguage(int Code) {
    Language = Code;
    const QString www = QStringLiteral("WWW_TVE");
    if (Code == kLangJapanese) {
        WebLink = FIni.ReadString(www, QStringLiteral("JAP"), kDefaultWebJap);
    } else if (Code == kLangKorean) {
        WebLink = FIni.ReadString(www, QStringLiteral("KOR"), kDefaultWebKor);
    } else {
        WebLink = FIni.ReadString(www, QStringLiteral("ENG"), kDefaultWebEng);
    }
    const int mode = FIni.ReadInteger(kInit, QStringLiteral("MapMode"), -1);
    // Here -1 stands for a key that is missing, not for a mode.
    if (mode != -1) {
        MapMode = static_cast<std::uint8_t>(mode);
    } else if (HasSwitch(FSetup.Arguments, QStringLiteral("IsKQ")) || Code != kLangKorean) {
        SetMapMode(2);
    } else {
        SetMapMode(0);
    }
}

// Searches lines of the form name=alias without regard to letter case; the first match wins, and
// no match gives an empty string. Only the first equals sign separates, so "A=B=C" gives "B=C" for
// A.
QString TAppOptions::SpecialModelAlias(const QString& Name) const {
    for (const QString& line : SpecialModels) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Greater than zero also drops lines that begin with the equals sign and so have no name.
        if (eq > 0 && line.left(eq).trimmed().compare(Name, Qt::CaseInsensitive) == 0) {
            return line.mid(eq + 1).trimmed();
        }
    }
    return {};
}

// Returns true once the editor has been started; it runs detached and nobody waits for it. Each
// failure is logged, copied to Error if the caller gave one, and returned as false.
bool TAppOptions::OpenInTextEditor(const QString& File, QString* Error) {
    const auto fail = [&](const QString& Text) {
        WriteExceptionLog(LogError, QStringLiteral("TAppOptions.OpenInTextEditor"), Text);
        if (Error != nullptr) {
            *Error = Text;
        }
        return false;
    };
    const QString app =
        FIni.ReadString(QStringLiteral("TextEditor"), QStringLiteral("AppName"), QStringLiteral("NOTEPAD"));
    QString program;
    // NOTEPAD, also the default, stands for the desktop's own choice through xdg-open. An absolute
    // path is taken as it is if it can be executed; any other name is looked up in the search
    // path.
    if (app.toUpper() == QStringLiteral("NOTEPAD")) {
        program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    } else if (QFileInfo(app).isAbsolute()) {
        program = QFileInfo(app).isExecutable() ? app : QString();
    } else {
        program = QStandardPaths::findExecutable(app);
    }
    if (program.isEmpty()) {
        return fail(QStringLiteral("File Not Found!!!!"));
    }
    if (!QFileInfo::exists(File)) {
        return fail(QStringLiteral("File Not Found!!!! (%1)").arg(File));
    }
    // An argument vector: the file name is never read by a shell.
    if (!QProcess::startDetached(program, {File})) {
        return fail(QStringLiteral("Cannot start %1").arg(program));
    }
    return true;
}

// Pairs with Unlock. The count changes only while the lock is held: raised after taking it,
// lowered before giving it back.
void TAppOptions::Lock() {
    FCriticalSection.lock();
    ++FBusyCount;
}

void TAppOptions::Unlock() {
    --FBusyCount;
    FCriticalSection.unlock();
}

// Takes the lock to set the flag, so it waits until another thread that is between Lock and Unlock
// has finished.
void TAppOptions::SetClosing(bool Value) {
    Lock();
    FClosing.store(Value);
    Unlock();
}

// Value sets only the terminating flag; the console is asked to close either way. The terminating
// flag is set first, so whoever sees the closing flag change can already read it.
void TAppOptions::RequestTerminate(bool Value) {
    {
        // The inner block ends the guard before SetClosing takes the same lock.
        std::lock_guard guard(FCriticalSection);
        FTerminating.store(Value);
    }
    SetClosing(true);
    // Sent with the lock released, so a slot that runs at once on another thread's behalf or this
    // one can call Lock itself.
    Q_EMIT CloseRequested();
}

} // namespace kro::console
