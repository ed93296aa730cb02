#pragma once
// The settings of a test's database on one engine: a fresh SQLite file, or a scratch database on the PostgreSQL
// fixture server (kept alive by Pg). Nothing when the engine is PostgreSQL and no fixture server is set.

#include "common/db/KroDatabase.h"
#include "testing/TestSupport.h"

#include <QFile>

#include <memory>
#include <optional>
#include <string>

namespace kro::test {

inline std::optional<TDbSettings> EngineSettings(const std::string& Engine, const QString& SqliteFile,
                                                 std::unique_ptr<ScratchPgDatabase>& Pg) {
    Pg.reset();
    TDbSettings settings;
    if (Engine == "postgres") {
        const auto server = PostgresFromEnv();
        if (!server) {
            return std::nullopt;
        }
        Pg = std::make_unique<ScratchPgDatabase>(*server);
        settings.Engine = TDbEngine::Postgres;
        settings.Host = server->Host;
        settings.Port = server->Port;
        settings.User = server->User;
        settings.Name = Pg->Name();
    } else {
        settings.FileName = SqliteFile;
        QFile::remove(settings.FileName);
    }
    return settings;
}

} // namespace kro::test
