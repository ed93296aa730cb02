#pragma once
// The console's data module: one object for the life of the console that connects to the server at start, opens
// the databases and owns every part of the data work (sessions, the console's own tables, device and site
// persistence, queries, identifier requests, pictures, export, the shared device observer and the server sync),
// together with the server link, the device list and the operator list that the forms share. Main thread only.

#include "console/core/U_Call_DLL.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kro::console {

class TAppOptions;
class TConsoleBus;
class TDeviceList;
class TManageSocket;
class TServerState;
class TUser_List;

class TDMSessions;
class TDMTables;
class TDMDevices;
class TDMSite;
class TDMQueries;
class TDMIdentifiers;
class TDMImages;
class TDMExporter;
class TNetDeviceObserver;
class TDMSync;

// Ownership of a part whose type only its own unit completes: the deleter is made where the part is made
// (MakePart), so this header and the data module need no more than a declaration.
template <class T> struct TPartDeleter {
    void (*Free)(T*) = nullptr;
    void operator()(T* Part) const {
        if (Free != nullptr) {
            Free(Part);
        }
    }
};
template <class T> using TPart = std::unique_ptr<T, TPartDeleter<T>>;
template <class T, class... TArgs> TPart<T> MakePart(TArgs&&... Args) {
    auto made = std::make_unique<T>(std::forward<TArgs>(Args)...);
    return TPart<T>(made.release(), TPartDeleter<T>{[](T* Part) { std::default_delete<T>()(Part); }});
}

// What the start asks of the person at the screen; tests give their own.
struct TDMStartHooks {
    // Another server address; by default the dialog library's NewIPAddress.
    std::function<TDialogAnswer(const QString& Current)> NewIPAddress;
    // A stop box; by default the message box of the common widgets.
    std::function<void(const QString& Caption, const QString& Text)> StopBox;
    // Asks the application to end (it ends when its message loop would start); by default a queued quit.
    std::function<void()> Terminate;
    // The program's arguments (the "KRO_INSTALL" switch); by default the application's.
    std::optional<QStringList> Arguments;
    // Today's date (the year of the operator-log table); by default the clock's.
    std::function<QDate()> Today;
};

enum class TDMStartResult {
    Ready,             // connected, databases open, tables made
    Cancelled,         // the operator cancelled the address dialog: the program ends without a message
    ServerUnreachable, // three tries failed (box shown)
    DatabaseFailed,    // the server's database could not be opened (box shown)
    Failed,            // a later step failed (box shown naming it)
};

class TeDM {
public:
    // The options, the server state and the bus are the program's, made before the data module.
    TeDM(TAppOptions& Options, TServerState& State, TConsoleBus* Bus = nullptr, TDMStartHooks Hooks = {});
    ~TeDM();
    TeDM(const TeDM&) = delete;
    TeDM& operator=(const TeDM&) = delete;

    // The console's start: the server link and its three connect tries, the databases, the device and operator
    // lists, the console data folder and the console's tables. Ends early as TDMStartResult says; the parts made
    // so far stay.
    TDMStartResult DataModuleCreate();
    // Frees the parts in the order of the console's end. Also run by the destructor; running it twice is harmless.
    void DataModuleDestroy();
    // True once the start asked the application to end.
    bool Terminated() const { return FTerminated; }
    // The reason of the last failed step (empty when the operator cancelled).
    const QString& LastError() const { return FLastError; }

    // The shared objects (none before the start made them, or after the end).
    TManageSocket* ManageSocket() const { return FManageSocket.get(); }
    TDeviceList* DeviceList() const { return FDeviceList.get(); }
    TUser_List* UserList() const { return FUserList.get(); }
    TAppOptions& Options() const { return FOptions; }
    TServerState& ServerState() const { return FState; }
    TConsoleBus* Bus() const { return FBus; }

    // The parts.
    TDMSessions* Sessions() const { return FSessions.get(); }
    TDMTables* Tables() const { return FTables.get(); }
    TDMDevices* Devices() const { return FDevices.get(); }
    TDMSite* Site() const { return FSite.get(); }
    TDMQueries* Queries() const { return FQueries.get(); }
    TDMIdentifiers* Identifiers() const { return FIdentifiers.get(); }
    TDMImages* Images() const { return FImages.get(); }
    TDMExporter* Exporter() const { return FExporter.get(); }
    TNetDeviceObserver* SharedObserver() const { return FObserver.get(); }
    TDMSync* Sync() const { return FSync.get(); }

    // The server database's tables (upper-case compare); false before the start opened it.
    bool TableExists(const QString& Table);
    void LockOptions();
    void UnlockOptions();

    // While not 0 the periodic state read and the live sync are skipped.
    int ReloadCount = 0;
    // Set while the IP-management page is shown.
    bool EnableIPLoader = false;
    // The refresh loop's length, set by the device load; read and written under the options' lock.
    int GetLoopCount();
    void SetLoopCount(int Value);

    // The console data folder of a server host: "Data/<host>/" below the home folder, the host text made a safe
    // folder name (lower case; anything but letters, digits, '.', '-' and '_' becomes '_').
    static QString DataFolderOf(const QString& AppPath, const QString& Host);

private:
    bool ConnectServer();
    bool OpenSessions();
    void LoadSiteAndUsers();
    bool OpenLocalFolder();
    bool MakeTables();
    void Stop(const QString& Caption, const QString& Text);
    void Terminate();

    TAppOptions& FOptions;
    TServerState& FState;
    TConsoleBus* FBus;
    TDMStartHooks FHooks;
    bool FTerminated = false;
    QString FLastError;
    int FLoopCount = 0;

    std::unique_ptr<TUser_List> FUserList;
    std::unique_ptr<TManageSocket> FManageSocket;
    std::unique_ptr<TDeviceList> FDeviceList;
    std::unique_ptr<TDMSessions> FSessions;
    std::unique_ptr<TDMTables> FTables;
    TPart<TDMDevices> FDevices;
    TPart<TDMSite> FSite;
    TPart<TDMQueries> FQueries;
    TPart<TDMIdentifiers> FIdentifiers;
    TPart<TDMImages> FImages;
    TPart<TDMExporter> FExporter;
    TPart<TNetDeviceObserver> FObserver;
    TPart<TDMSync> FSync;
};

// The console's data module: the one made last and not yet freed, else none.
TeDM* eDM();

} // namespace kro::console
