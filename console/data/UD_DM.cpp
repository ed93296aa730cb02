/*
 * Starts and ends the console's data module, which owns the server link, the database sessions and
 * the parts that work on them. DataModuleCreate builds these in order of need: server link,
 * sessions, device, site and sync parts, then the loaded operators, the local folder and its
 * tables. Parts reach each other through callbacks set here, many of which hold plain pointers, so
 * DataModuleDestroy takes things down in an order of its own. A failing step leaves its text in
 * FLastError, and the start ends with a matching result.
 */
#include "console/data/UD_DM.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMExport.h"
#include "console/data/UD_DMIdentifiers.h"
#include "console/data/UD_DMImages.h"
#include "console/data/UD_DMQueries.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/UD_DMSite.h"
#include "console/data/UD_DMSync.h"
#include "console/data/UD_DMTables.h"
#include "console/data/U_NetDeviceObserver.h"

#include "common/U_ExceptionLog.h"
#include "common/ui/CU_MsgDlg.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QMetaObject>

#include <atomic>
#include <limits>

namespace kro::console {

namespace {

// The module that eDM() hands out; null before one is constructed and after it is gone.
std::atomic<TeDM*> gDataModule{nullptr};

// Three tries leave room for two address dialogs, since none follows the last try.
constexpr int kConnectTries = 3;
const char* const kLoopbackHost = "127.0.0.1";
const char* const kCheckingText = "  Checking...\r  Network or Host-Address And Server Application Running...";

// The "KRO_INSTALL" switch: "-", "/" or "\" before it, any case.
bool HasInstallSwitch(const QStringList& Arguments) {
    // The size test keeps front() off an empty argument. "/kro_install" matches; "KRO_INSTALL"
    // without a mark or "-KRO_INSTALL=1" does not.
    for (const QString& arg : Arguments) {
        if (arg.size() > 1 && QStringLiteral("-/\\").contains(arg.front()) &&
            arg.mid(1).compare(QLatin1String("KRO_INSTALL"), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Each empty hook gets its default here, so later code calls them without a test. Arguments alone
// may stay unset and is settled when ConnectServer reads it. No part exists until DataModuleCreate
// runs.
TeDM::TeDM(TAppOptions& Options, TServerState& State, TConsoleBus* Bus, TDMStartHooks Hooks)
    : FOptions(Options), FState(State), FBus(Bus), FHooks(std::move(Hooks)) {
    if (!FHooks.NewIPAddress) {
        FHooks.NewIPAddress = [](const QString& Current) { return CallNewIPAddress(Current); };
    }
    if (!FHooks.StopBox) {
        FHooks.StopBox = [](const QString& Caption, const QString& Text) { GF_ShowStop(Caption, Text); };
    }
    if (!FHooks.Terminate) {
        FHooks.Terminate = [] {
            if (QCoreApplication* app = QCoreApplication::instance()) {
                // Queued, so the quit is handled by the event loop once it runs; a direct quit
                // before the loop has started would be lost.
                QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
            }
        };
    }
    if (!FHooks.Today) {
        FHooks.Today = [] { return QDate::currentDate(); };
    }
    gDataModule.store(this);
}

TeDM::~TeDM() {
    DataModuleDestroy();
    TeDM* self = this;
    // Clears the pointer only if it still names this module; one constructed later stays
    // published.
    gDataModule.compare_exchange_strong(self, nullptr);
}

TeDM* eDM() {
    return gDataModule.load();
}

// Runs the whole start and gives Ready only when every step went through. On an early return the
// parts made so far stay in place until DataModuleDestroy.
TDMStartResult TeDM::DataModuleCreate() {
    FLastError.clear();
    // The shared device observer (no device, no host), which the main screen hands to its front panels.
    FObserver = MakePart<TNetDeviceObserver>();
    // The pictures and the export need neither the server nor a database.
    FImages = MakePart<TDMImages>();
    FExporter = MakePart<TDMExporter>(FOptions.AppPath);
    // The operator list comes first: the server link reports logins to it.
    FUserList = std::make_unique<TUser_List>([this](TUserObj& Operator) {
        // FSite is made much later than this list and released before it, so the test is done at
        // each call.
        if (FSite) {
            FSite->SaveUserPassword(&Operator);
        }
    });
    FManageSocket = std::make_unique<TManageSocket>(FOptions, FState, FBus, FUserList.get());
    if (!ConnectServer()) {
        // A cancelled dialog leaves FLastError empty, while three failed tries fill it; that is
        // how the two results are told apart.
        return FLastError.isEmpty() ? TDMStartResult::Cancelled : TDMStartResult::ServerUnreachable;
    }
    if (FOptions.GetHostText().isEmpty()) {
        // The sessions and the data folder read the host from the options, so an empty one is
        // filled in before they do.
        FOptions.SetHost(QString::fromLatin1(kLoopbackHost));
    }
    if (!OpenSessions()) {
        return TDMStartResult::DatabaseFailed;
    }
    FIdentifiers = MakePart<TDMIdentifiers>(FManageSocket.get());
    FDeviceList = std::make_unique<TDeviceList>();
    FManageSocket->SetDeviceHooks(LinkDeviceHooks(*FDeviceList));
    FDevices = MakePart<TDMDevices>(*FSessions, *FDeviceList, FManageSocket.get());
    FDevices->OnLoopCount = [this](int Value) { SetLoopCount(Value); };
    FDevices->OnLoaded = [this](int DeviceCount) {
        if (FBus != nullptr && FBus->MainFormOpen()) {
            FBus->Post(&TConsoleBus::DeviceCounter, 1, DeviceCount);
        }
    };
    // Every parent change of an object is written back (the list hands the event to each object it adds).
    FDeviceList->OnObjectChange = [this](TManageObj& Object) { FDevices->SaveParentIDs(Object); };
    FSite = MakePart<TDMSite>(*FSessions, *FUserList, FManageSocket.get());
    FSite->Today = FHooks.Today;
    // The lambda keeps a plain pointer, so FIdentifiers must outlive FSite. Without a code from
    // it, the site gets 0.
    FSite->NextGroupCode = [Ids = FIdentifiers.get()] { return Ids->NextGroupCode().value_or(0); };
    FSite->NextPermitGroupCode = [Ids = FIdentifiers.get()] { return Ids->NextPermitGroupCode().value_or(0); };
    // The device list's timer drives the sync with the server.
    FSync = MakePart<TDMSync>(*FSessions, *FManageSocket, *FDeviceList, FState, FBus);
    FSync->ReloadCount = [this] { return ReloadCount; };
    // The timer keeps a plain pointer to FSync, so this callback must be cleared before FSync
    // goes.
    FDeviceList->EventTimer().OnTimer = [Sync = FSync.get()] { Sync->SyncWithServer(); };
    FTables = std::make_unique<TDMTables>(*FSessions);
    FQueries = MakePart<TDMQueries>(*FSessions, *FTables, FDeviceList.get(), [this](qint64 ID) {
        // The 64-bit ID is narrowed only when it fits: 1 to 2147483647 are looked up, while 0,
        // negative and larger values give an empty name.
        return ID > 0 && ID <= std::numeric_limits<int>::max() ? FDevices->GetDeviceNameMarked(static_cast<int>(ID))
                                                               : QString();
    });
    // The site and operator loads read these columns; a server of an older layout stops the start here.
    QString error;
    if (!FTables->CheckServerColumns(&error)) {
        FLastError = error;
        Stop(QStringLiteral("DataBase Connection fail..."), error);
        return TDMStartResult::Failed;
    }
    LoadSiteAndUsers();
    // The tables are made only if the folder opened, so FLastError holds the text of the step that
    // failed.
    if (!OpenLocalFolder() || !MakeTables()) {
        Stop(QStringLiteral("KRO"), FLastError);
        return TDMStartResult::Failed;
    }
    return TDMStartResult::Ready;
}

// Tries to connect and asks for another address between tries. True means the link is up; false
// means the end of the program has already been asked for.
bool TeDM::ConnectServer() {
    const bool install = HasInstallSwitch(FHooks.Arguments.value_or(QCoreApplication::arguments()));
    for (int attempt = 1; attempt <= kConnectTries; ++attempt) {
        if (FManageSocket->Connect(true)) {
            return true;
        }
        if (attempt == kConnectTries) {
            break;
        }
        // An installation is offered this machine's own address every time, others the host now in
        // the options.
        const QString offered = install ? QString::fromLatin1(kLoopbackHost) : FOptions.GetHostText();
        const TDialogAnswer answer = FHooks.NewIPAddress(offered);
        // Typing the word "cancel" in any case counts as cancelling.
        if (answer.Status == TDialogStatus::Cancelled ||
            answer.Text.compare(QLatin1String("CANCEL"), Qt::CaseInsensitive) == 0) {
            // No box and no error text here, because the user chose to leave.
            Terminate();
            return false;
        }
        // A blank answer keeps the old host, and the next round tries it again.
        if (answer.Ok() && !answer.Text.trimmed().isEmpty()) {
            // The link takes the options' host at its next connect.
            FOptions.SetHost(answer.Text.trimmed());
        }
    }
    FLastError = QStringLiteral("the server at %1 port %2 did not answer")
                     .arg(FOptions.GetHostText())
                     .arg(FOptions.GetMgmtPort());
    Stop(QStringLiteral("Server Connection fail..."), QString::fromLatin1(kCheckingText));
    return false;
}

bool TeDM::OpenSessions() {
    QString error;
    FSessions = TDMSessions::Open(FOptions, &error);
    if (!FSessions) {
        FLastError = error;
        WriteExceptionLog(LogError, QStringLiteral("TeDM.DataModuleCreate"), error);
        // The cause is the database's (a missing file, a refused account), not the network's: the box says it.
        Stop(QStringLiteral("DataBase Connection fail..."),
             QStringLiteral("  The server's database could not be opened:\r  ") + error);
        return false;
    }
    return true;
}

void TeDM::LoadSiteAndUsers() {
    FSite->LoadSiteInfo();
    FSite->LoadUsers();
    // Read after LoadUsers, as the count depends on the loaded operators; with no administrator, a
    // default one is added.
    if (FUserList->AdminCount == 0) {
        FSite->AddDefaultAdmin();
    }
}

// Turns a host into a folder name under Data, so each console keeps local data by server. "
// Srv-1:5432 " becomes "srv-1_5432", and an empty host uses the loopback address.
QString TeDM::DataFolderOf(const QString& AppPath, const QString& Host) {
    QString name = Host.trimmed().toLower();
    if (name.isEmpty()) {
        name = QString::fromLatin1(kLoopbackHost);
    }
    for (QChar& c : name) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                          c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!keep) {
            c = QLatin1Char('_');
        }
    }
    // "." and ".." are no host's folder.
    if (name.front() == QLatin1Char('.')) {
        // Only the first character changes: ".." becomes "_.", an ordinary name.
        name.front() = QLatin1Char('_');
    }
    return QDir(QDir(AppPath).filePath(QStringLiteral("Data"))).filePath(name);
}

bool TeDM::OpenLocalFolder() {
    const QString folder = DataFolderOf(FOptions.AppPath, FOptions.GetHostText());
    if (!FOptions.SetDataPath(folder)) {
        // The instance block holds 99 bytes of it; the folder itself still serves.
        WriteExceptionLog(LogError, QStringLiteral("TeDM.DataModuleCreate"),
                          QStringLiteral("the console data folder is not published: ") + folder);
    }
    QString error;
    if (!FSessions->OpenLocal(folder, &error)) {
        FLastError = error;
        return false;
    }
    return true;
}

bool TeDM::MakeTables() {
    QString error;
    // The date comes through the hook, so a caller can set the day the tables are made for.
    if (!FTables->CreateTables(FHooks.Today(), &error)) {
        FLastError = error;
        return false;
    }
    return true;
}

// The box comes first, then the request to end.
void TeDM::Stop(const QString& Caption, const QString& Text) {
    FHooks.StopBox(Caption, Text);
    Terminate();
}

void TeDM::Terminate() {
    // The flag lets the hook run once, however many failures ask for it.
    if (!FTerminated) {
        FTerminated = true;
        FHooks.Terminate();
    }
}

// Also serves a start that stopped halfway and a second call, since resetting an empty pointer
// does nothing.
void TeDM::DataModuleDestroy() {
    try {
        // The timer work first, then the lists and the link, then the parts over the databases, the databases,
        // and last what the forms may still hold.
        if (FDeviceList) {
            // Stopped and unhooked before FSync is released, or a tick could call into a deleted
            // object.
            FDeviceList->EventTimer().SetEnabled(false);
            FDeviceList->EventTimer().OnTimer = nullptr;
        }
        FSync.reset();
        FDeviceList.reset();
        FManageSocket.reset();
        FDevices.reset();
        FSite.reset();
        FQueries.reset();
        FIdentifiers.reset();
        FExporter.reset();
        FTables.reset();
        FSessions.reset();
        FUserList.reset();
        FImages.reset();
        FObserver.reset();
    } catch (const std::exception& e) {
        WriteExceptionLog(LogDebug, QStringLiteral("DataModule.Destroy"), QString::fromLocal8Bit(e.what()));
    }
}

bool TeDM::TableExists(const QString& Table) {
    // False as well while no sessions are open, before the start or after the teardown.
    return FSessions != nullptr && FSessions->TableExists(Table);
}

void TeDM::LockOptions() {
    FOptions.Lock();
}

void TeDM::UnlockOptions() {
    FOptions.Unlock();
}

// The count is copied under the options' lock, the same one SetLoopCount writes under, so both
// sides must keep using it.
int TeDM::GetLoopCount() {
    FOptions.Lock();
    const int value = FLoopCount;
    FOptions.Unlock();
    return value;
}

void TeDM::SetLoopCount(int Value) {
    FOptions.Lock();
    FLoopCount = Value;
    FOptions.Unlock();
}

} // namespace kro::console
