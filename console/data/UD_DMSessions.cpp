#include "console/data/UD_DMSessions.h"

#include "console/core/U_AppOptions.h"

#include "common/CU_HomeFolders.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFileInfo>

namespace kro::console {

namespace {

constexpr const char* kApplicationName = "KRO";

// Callers may pass null when they don't want the reason, so messages are written through here.
void SetError(QString* Error, const QString& Text) {
    if (Error != nullptr) {
        *Error = Text;
    }
}

TDbSettings SQLiteFile(const QString& FileName) {
    TDbSettings s;
    s.Engine = TDbEngine::SQLite;
    s.FileName = FileName;
    s.ApplicationName = QString::fromLatin1(kApplicationName);
    return s;
}

// Opens the calling thread's connection once, so that a database that cannot be used is told at start.
bool Reachable(TKroDatabase& Database, QString* Error) {
    QString error;
    if (!Database.Connection(&error).isOpen()) {
        SetError(Error, error);
        return false;
    }
    return true;
}

} // namespace

// Options is borrowed and must outlive the sessions; the three databases are owned and close with
// this state.
struct TDMSessions::TState {
    TAppOptions* Options = nullptr;
    std::unique_ptr<TKroDatabase> Server;
    std::unique_ptr<TKroDatabase> Local;
    std::unique_ptr<TKroDatabase> Memory;
    std::optional<TSiteKey> SiteKey;
};

TDMSessions::TDMSessions() : FState(std::make_unique<TState>()) {}

// Defined here, after TState is complete, because destroying a unique_ptr needs the full type.
TDMSessions::~TDMSessions() = default;

// Returns null with the reason in Error when the settings, the server database or the in-memory
// database fail. An early return frees whatever was already opened.
std::unique_ptr<TDMSessions> TDMSessions::Open(TAppOptions& Options, QString* Error) {
    const TIniFile& ini = Options.IniFile();
    // On the server's host the home is the server's too: the SQLite file lies in the folder its KRO_SVC.INI names.
    const QString dataFolder = THomeFolders(Options.AppPath).Folder(THomeFolder::DB);
    QString error;
    auto settings = TDbSettings::FromIni(ini, dataFolder, &error);
    if (!settings) {
        SetError(Error, error);
        return nullptr;
    }
    settings->ApplicationName = QString::fromLatin1(kApplicationName);
    if (settings->Engine == TDbEngine::SQLite && !QFileInfo::exists(settings->FileName)) {
        // Opening would make an empty file; the database is the server's to make.
        SetError(Error, QStringLiteral("the server's database %1 does not exist; the server makes it at its start")
                            .arg(QDir::toNativeSeparators(settings->FileName)));
        return nullptr;
    }

    std::unique_ptr<TDMSessions> sessions(new TDMSessions());
    TState& s = *sessions->FState;
    s.Options = &Options;
    // The settings are moved away here, so nothing below may read them.
    s.Server = std::make_unique<TKroDatabase>(std::move(*settings));
    if (!Reachable(*s.Server, &error)) {
        SetError(Error, error);
        return nullptr;
    }
    // Until OpenLocal names the console data folder, the local database is a private in-memory one.
    s.Local = std::make_unique<TKroDatabase>(SQLiteFile(QStringLiteral(":memory:")));
    s.Memory = std::make_unique<TKroDatabase>(SQLiteFile(QStringLiteral(":memory:")));
    if (!Reachable(*s.Memory, &error)) {
        SetError(Error, error);
        return nullptr;
    }

    QString keyError;
    s.SiteKey = TSiteKey::Load(TSiteKey::FileNameFromIni(ini.FileName()), keyError);
    // A key that fails to load doesn't stop the start: it is logged, and SiteKey() then returns an
    // empty optional that callers must test.
    if (!s.SiteKey) {
        WriteExceptionLog(LogError, QStringLiteral("TDMSessions.Open"),
                          QStringLiteral("the site key cannot be read, secrets stay closed: ") + keyError);
    }
    return sessions;
}

TAppOptions& TDMSessions::Options() const {
    return *FState->Options;
}

TKroDatabase& TDMSessions::Server() const {
    return *FState->Server;
}

bool TDMSessions::OpenLocal(const QString& Folder, QString* Error) {
    if (Folder.isEmpty() || !QDir().mkpath(Folder)) {
        SetError(Error, QStringLiteral("the console data folder \"%1\" cannot be made").arg(Folder));
        return false;
    }
    // The new database is built and tried aside, so on failure the previous one stays in use.
    auto local = std::make_unique<TKroDatabase>(SQLiteFile(QDir(Folder).filePath(QStringLiteral("KRO_Local.sqlite3"))));
    QString error;
    if (!Reachable(*local, &error)) {
        SetError(Error, error);
        return false;
    }
    // This destroys the previous local database, so a reference taken earlier from Local() must
    // not be used afterwards.
    FState->Local = std::move(local);
    return true;
}

TKroDatabase& TDMSessions::Local() const {
    return *FState->Local;
}

TKroDatabase& TDMSessions::Memory() const {
    return *FState->Memory;
}

const std::optional<TSiteKey>& TDMSessions::SiteKey() const {
    return FState->SiteKey;
}

bool TDMSessions::TableExists(const QString& Table) {
    return TableExists(*FState->Server, Table);
}

// A failed query counts as a missing table: the caller gets false either way, and only the log
// tells them apart.
bool TDMSessions::TableExists(TKroDatabase& Server, const QString& Table) {
    QString error;
    const auto exists = Server.TableExists(Table, &error);
    if (!exists) {
        WriteExceptionLog(LogError, QStringLiteral("TDMSessions.TableExists"), Table + QStringLiteral(": ") + error);
        return false;
    }
    return *exists;
}

void TDMSessions::LockOptions() {
    FState->Options->Lock();
}

void TDMSessions::UnlockOptions() {
    FState->Options->Unlock();
}

} // namespace kro::console
