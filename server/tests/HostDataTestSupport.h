#pragma once
// The data-module fixture with the host data's parts: the fixture's database, server, operators, record numbers,
// options and clock, exporting into the home folder; and a database that takes no writes, as a full disk.

#include "server/DM_HostData.h"
#include "server/tests/DataModuleFixture.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <utility>
#include <vector>

namespace kro::test {

class HostDataModuleTest : public DataModuleTest {
protected:
    THostDataParts HostDataParts(TIP_Storage* Hosts) {
        THostDataParts p;
        p.Database = &Db();
        p.Server = Server.get();
        p.Hosts = Hosts;
        p.Users = Users.get();
        p.IDs = FIDs.get();
        p.Options = FOptions.get();
        p.Clock = [this] { return Clock.Now(); };
        p.ExportFile = FHome.FilePath(QStringLiteral("Export/IPList.Txt"));
        return p;
    }

    void RunSql(const QStringList& Statements) {
        QString error;
        QSqlDatabase db = Db().Connection(&error);
        ASSERT_TRUE(db.isOpen()) << error.toStdString();
        QSqlQuery q(db);
        for (const QString& sql : Statements) {
            ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        }
    }

    // The database takes no new row (Event "INSERT") or changed row ("UPDATE") of each table named, for a full
    // disk, until SpaceReturns. On SQLite the database's page limit makes the engine's own "database or disk is
    // full" (each such write takes new pages); PostgreSQL's disk-full error (53100) comes from a trigger, since the
    // fixture's disk cannot be filled. The disk may fill again after SpaceReturns.
    void FillDisk(const std::vector<std::pair<QString, QString>>& Writes) {
        const bool postgres = Db().Engine() == TDbEngine::Postgres;
        QStringList sql{postgres
                            ? QStringLiteral("CREATE OR REPLACE FUNCTION disk_full() RETURNS trigger AS $$ BEGIN RAISE "
                                             "EXCEPTION 'could not extend file: No space left on device' USING "
                                             "ERRCODE = 'disk_full'; END $$ LANGUAGE plpgsql")
                            : QStringLiteral("CREATE TABLE IF NOT EXISTS pad (b BLOB)")};
        for (const auto& [table, event] : Writes) {
            const QString name = QStringLiteral("full_%1_%2").arg(table, event).toLower();
            FFullDisk << QStringLiteral("DROP TRIGGER %1%2").arg(name, postgres ? QStringLiteral(" ON ") + table : "");
            sql << (postgres
                        ? QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3 FOR EACH ROW EXECUTE FUNCTION "
                                         "disk_full()")
                        : QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER %2 ON %3 BEGIN INSERT INTO pad VALUES "
                                         "(zeroblob(65536)); END"))
                       .arg(name, event, table);
        }
        RunSql(sql);
        if (!postgres) {
            QSqlQuery size(Db().Connection());
            ASSERT_TRUE(size.exec(QStringLiteral("PRAGMA page_count")) && size.next());
            RunSql({QStringLiteral("PRAGMA max_page_count = %1").arg(size.value(0).toLongLong())});
        }
    }
    void SpaceReturns() {
        RunSql(Db().Engine() == TDbEngine::Postgres
                   ? std::exchange(FFullDisk, {})
                   : QStringList{QStringLiteral("PRAGMA max_page_count = 1073741823")});
    }
    QStringList FFullDisk;
};

} // namespace kro::test
