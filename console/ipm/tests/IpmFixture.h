#pragma once
// The server database of the host windows' tests on one engine: the tables of hosts, users and groups made with
// the server's own layouts, a context whose keys count up like the server's and whose notices and message boxes
// are recorded.

#include "console/ipm/U_IpmContext.h"

#include "testing/EngineDatabase.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"

#include <QDebug>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kro::console::test {

// The rows of a test run on each engine: column "Engine".
inline void EngineRows() {
    QTest::addColumn<QString>("Engine");
    for (const std::string& e : kro::test::DatabaseEngines()) {
        QTest::newRow(e.c_str()) << QString::fromStdString(e);
    }
}

class TIpmDatabase {
public:
    // False when the engine is not available (PostgreSQL without a fixture server).
    bool Open(const std::string& Engine) {
        Db.reset();
        const std::optional<TDbSettings> settings =
            kro::test::EngineSettings(Engine, Dir.filePath(QStringLiteral("ipm.sqlite3")), Pg);
        if (!settings) {
            return false;
        }
        Db = std::make_unique<TKroDatabase>(*settings);
        for (const char* table : {"IP_Users", "RegIP_DATA", "IPM_DATA", "MgmtGroup"}) {
            const QString name = QString::fromLatin1(table);
            for (const QString& sql : KroSchema::CreateStatements(*KroSchema::LayoutOf(name), name, settings->Engine)) {
                TKroQuery q(*Db);
                if (!q.Exec(sql)) {
                    qWarning() << q.LastError();
                    return false;
                }
            }
        }
        return true;
    }

    // A context on this database: keys of each kind from 100 up, notices and boxes recorded.
    TIpmContext Context(bool MayChange = true) {
        TIpmContext c;
        c.Database = Db.get();
        c.NextID = [this](std::int32_t Kind) -> std::optional<std::int32_t> { return ++NextKeys[Kind] + 99; };
        c.Notify = [this](std::int32_t Code) { Notices.push_back(Code); };
        c.MacCompany = [](const QString& Prefix) {
            return Prefix == QLatin1String("001A2B") ? QStringLiteral("Some Vendor") : QString();
        };
        c.MayChange = [MayChange] { return MayChange; };
        c.ShowError = [this](const QString& Caption, const QString& Text) {
            Boxes << Caption + QStringLiteral(": ") + Text;
        };
        c.ShowInfo = c.ShowError;
        c.Ask = [this](const QString& Caption, const QString& Text) {
            Boxes << Caption + QStringLiteral("? ") + Text;
            return Answer;
        };
        c.Beep = [this] { ++Beeps; };
        c.HostNameOf = [](const QString& Address) {
            return Address == QLatin1String("127.0.0.1") ? QStringLiteral("localhost") : QString();
        };
        return c;
    }

    bool Exec(const QString& Sql) {
        TKroQuery q(*Db);
        if (!q.Exec(Sql)) {
            qWarning() << q.LastError();
            return false;
        }
        return true;
    }
    // The rows of a statement, each row's columns joined by "|".
    QStringList Rows(const QString& Sql) {
        QStringList out;
        TKroQuery q(*Db);
        if (!q.Exec(Sql)) {
            qWarning() << q.LastError();
            return {QStringLiteral("<error>")};
        }
        while (q.Next()) {
            QStringList cells;
            for (int i = 0; i < q.Record().count(); ++i) {
                cells << q.Value(i).toString();
            }
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

    QTemporaryDir Dir;
    std::unique_ptr<kro::test::ScratchPgDatabase> Pg;
    std::unique_ptr<TKroDatabase> Db;
    std::map<std::int32_t, std::int32_t> NextKeys;
    std::vector<std::int32_t> Notices;
    QStringList Boxes;
    int Beeps = 0;
    bool Answer = true;
};

} // namespace kro::console::test
