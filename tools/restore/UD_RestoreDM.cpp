/*
 * Puts a backup back into the database, brings the restored tables up to the present layout, and
 * writes the configuration files kept in the database to the home. RestoreDatabase chooses the way
 * by engine: SQLite copies the tables from the attached backup in one transaction, PostgreSQL
 * leaves the work to pg_restore and drops later tables afterwards. CheckTables and RestoreIniFiles
 * work on what the database then holds, so they give the backup's state only after a successful
 * restore. Progress goes line by line to FMemo; failures come back as false with a text in Error,
 * which may be null.
 */
#include "tools/restore/UD_RestoreDM.h"

#include "tools/restore/U_BackupSource.h"

#include "common/CU_IniFile.h"
#include "common/CU_SysAPI.h"
#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/PgClientLogin.h"
#include "common/db/SqlErrorText.h"
#include "common/db/TableNames.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>

namespace kro {

namespace {

// The lines of an INI text with the sections named in Sections (any case) left out (Keep false) or only those
// (Keep true).
QList<QByteArray> SectionLines(const QByteArray& Text, const QStringList& Sections, bool Keep) {
    // Lines before the first header belong to no section, so they count as outside. With Database
    // named, the lines "A=1", "[Database]", "Host=x", "[Init]", "B=2" give "A=1", "[Init]", "B=2"
    // for Keep false and "[Database]", "Host=x" for Keep true.
    QList<QByteArray> lines;
    bool inside = false;
    for (const QByteArray& raw : Text.split('\n')) {
        // Carriage returns are dropped so that lines of two files with different endings can be
        // joined with plain line feeds.
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        const QByteArray t = line.trimmed();
        if (t.startsWith('[') && t.contains(']')) {
            // For "[Init]" the bracket is at 5, so four characters from position 1 are taken:
            // "Init".
            const QString name = QString::fromUtf8(t.mid(1, t.indexOf(']') - 1)).trimmed();
            inside = Sections.contains(name, Qt::CaseInsensitive);
        }
        // The state was updated first, so a header goes with its own section.
        if (inside == Keep) {
            lines << line;
        }
    }
    // A text ending in a line break splits into a last empty piece. Without this, blank lines
    // would pile up each time a file is restored.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// The system's tables among Present that the backup does not hold: made after it, they go with the restore.
QStringList LaterTables(const QStringList& Present, const QStringList& Backup) {
    // A name without a canonical form is no table of the system and is never listed, so foreign
    // tables survive the restore. The result keeps the database's own spelling, which the DROP
    // needs.
    QStringList later;
    for (const QString& name : Present) {
        const auto canonical = TableNames::Canonical(name);
        if (canonical && !Backup.contains(*canonical, Qt::CaseInsensitive)) {
            later << name;
        }
    }
    return later;
}

void SetError(QString* Error, const QString& Text) {
    if (Error != nullptr) {
        *Error = Text;
    }
}

} // namespace

TRestoreDM::TRestoreDM(TKroDatabase& Database, const TRestoreOptions& Options, TMemo Memo)
    : FDatabase(Database), FOptions(Options), FMemo(std::move(Memo)) {}

bool TRestoreDM::RestoreDatabase(const TBackupHeader& Backup, QString* Error) {
    if (!Backup.Ok()) {
        SetError(Error, Backup.Error);
        return false;
    }
    const bool sqlite = FDatabase.Engine() == TDbEngine::SQLite;
    // Both sides are yes or no: a SQLite file into PostgreSQL gives true against false and is
    // refused before anything changes.
    if ((Backup.Kind == TBackupKind::SQLite) != sqlite) {
        SetError(Error, QStringLiteral("a %1 cannot be restored into a %2 database")
                            .arg(BackupKindName(Backup.Kind), DbEngineName(FDatabase.Engine())));
        return false;
    }
    for (const QString& name : Backup.Foreign) {
        FMemo(QStringLiteral("[Restore] %1 is no table of the system; left alone").arg(name));
    }
    const bool ok = sqlite ? RestoreSQLite(Backup, Error) : RestorePostgres(Backup, Error);
    if (ok) {
        FMemo(QStringLiteral("Table Count : %1").arg(Backup.Tables.size()));
    }
    return ok;
}

// The backup is attached and each of its tables replaced, with its indexes and triggers, inside one
// transaction; the backup's own layout is kept so that the check can bring an older one up.
bool TRestoreDM::RestoreSQLite(const TBackupHeader& Backup, QString* Error) {
    QString err;
    QSqlDatabase db = FDatabase.Connection(&err);
    if (!db.isOpen()) {
        SetError(Error, err);
        return false;
    }
    QSqlQuery q(db);
    // All statements share one query, so each call discards the previous result; values still
    // needed must be copied out first. Failures are thrown to reach the rollback from any depth.
    auto run = [&](const QString& Sql, const QVariantList& Values = {}) {
        if (!q.prepare(Sql)) {
            throw EDbError(SqlErrorText(q.lastError()));
        }
        for (const QVariant& v : Values) {
            q.addBindValue(v);
        }
        if (!q.exec()) {
            throw EDbError(SqlErrorText(q.lastError()));
        }
    };
    const TBackupSource source(Backup.FileName);
    if (!source.Error().isEmpty()) {
        SetError(Error, source.Error());
        return false;
    }
    try {
        run(QStringLiteral("ATTACH DATABASE ? AS kro_backup"), {source.Uri()});
        // A library that took the URI for a plain name would have attached a new empty file of that name.
        run(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'kro_backup'"));
        const QString attached = q.next() ? q.value(0).toString() : QString();
        q.finish();
        if (attached != source.Path()) {
            QSqlQuery(db).exec(QStringLiteral("DETACH DATABASE kro_backup"));
            throw EDbError(QStringLiteral("the SQLite library attached %1 for %2").arg(attached, source.Path()));
        }
    } catch (const EDbError& e) {
        SetError(Error, QStringLiteral("cannot attach the backup: ") + e.Text());
        return false;
    }
    // Becomes true only behind COMMIT, so each earlier way out reports failure.
    bool ok = false;
    // Names the table being worked on, for the error text; empty means that the failure belongs to
    // no single table.
    QString table;
    QStringList restored;
    try {
        // Takes the write lock at once, so a database in use by another writer fails here, before
        // a table is dropped.
        run(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            // SQLite keeps this table only where AUTOINCREMENT has been used; reading it in a
            // backup without it would be an error.
            run(QStringLiteral("SELECT 1 FROM kro_backup.sqlite_master WHERE name = 'sqlite_sequence'"));
            const bool numbered = q.next();
            for (const QString& name : Backup.Tables) {
                table = name;
                const QString quoted = FDatabase.Quote(name);
                // The comparison yields 1 for the table and 0 for the rest, so its statement comes
                // first and the others follow in stored order. Indexes that SQLite makes itself
                // for keys have no SQL text and are left out; they come back with the table.
                run(QStringLiteral("SELECT type, sql FROM kro_backup.sqlite_master WHERE tbl_name = ? COLLATE NOCASE "
                                   "AND sql IS NOT NULL ORDER BY type = 'table' DESC, rowid"),
                    {name});
                QStringList statements;
                while (q.next()) {
                    const QString type = q.value(0).toString();
                    const QString sql = q.value(1).toString();
                    // These texts are executed as they stand in the backup, so each must begin as
                    // its type demands. Indexes have the shorter prefix because of CREATE UNIQUE
                    // INDEX; a CREATE VIRTUAL TABLE or a view is refused.
                    const bool fits = (type == QLatin1String("table") &&
                                       sql.startsWith(QLatin1String("CREATE TABLE"), Qt::CaseInsensitive)) ||
                                      (type == QLatin1String("index") &&
                                       sql.startsWith(QLatin1String("CREATE "), Qt::CaseInsensitive)) ||
                                      (type == QLatin1String("trigger") &&
                                       sql.startsWith(QLatin1String("CREATE TRIGGER"), Qt::CaseInsensitive));
                    if (!fits) {
                        throw EDbError(
                            QStringLiteral("the backup's %1 of the table is not a creating statement").arg(type));
                    }
                    statements << sql;
                }
                if (statements.isEmpty()) {
                    throw EDbError(QStringLiteral("the backup has no layout of the table"));
                }
                // The read must be closed before the DROP, which SQLite refuses while a statement
                // is still open.
                q.finish();
                // Takes the table's present indexes and triggers along, which frees their names
                // for the backup's.
                run(QStringLiteral("DROP TABLE IF EXISTS main.") + quoted);
                run(statements.first());
                // Columns are matched by position, which holds because the table was just made
                // from the backup's own statement.
                run(QStringLiteral("INSERT INTO main.%1 SELECT * FROM kro_backup.%1").arg(quoted));
                // Indexes and triggers follow the rows, otherwise the restored triggers would fire
                // for each copied row.
                for (const QString& sql : statements.mid(1)) {
                    run(sql);
                }
                if (numbered) {
                    run(QStringLiteral("SELECT seq FROM kro_backup.sqlite_sequence WHERE name = ? COLLATE NOCASE"),
                        {name});
                    if (q.next()) {
                        const QVariant seq = q.value(0);
                        q.finish();
                        // Copying the rows has already set a counter from the highest number
                        // present. If the backup holds rows up to 7 but its counter is 10, the
                        // next number must be 11, not 8, so the row is replaced.
                        run(QStringLiteral("DELETE FROM main.sqlite_sequence WHERE name = ? COLLATE NOCASE"), {name});
                        run(QStringLiteral("INSERT INTO main.sqlite_sequence (name, seq) VALUES (?, ?)"), {name, seq});
                    }
                }
                restored << name;
            }
            // A failure from here on must not be blamed on the last restored table.
            table.clear();
            run(QStringLiteral("SELECT name FROM main.sqlite_master WHERE type = 'table'"));
            QStringList present;
            while (q.next()) {
                present << q.value(0).toString();
            }
            q.finish();
            const QStringList later = LaterTables(present, Backup.Tables);
            for (const QString& name : later) {
                table = name;
                run(QStringLiteral("DROP TABLE main.") + FDatabase.Quote(name));
            }
            run(QStringLiteral("COMMIT"));
            ok = true;
            // Only tables that stayed restored are named.
            for (const QString& name : restored) {
                FMemo(QStringLiteral("[Restore] : ") + name);
            }
            MemoRemoved(later);
        } catch (const EDbError&) {
            // Ends an open read before the rollback, which uses a query of its own. The exception
            // then goes on to the outer handler, which builds the text.
            q.finish();
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            throw;
        }
    } catch (const EDbError& e) {
        SetError(Error, table.isEmpty() ? e.Text() : table + QStringLiteral(": ") + e.Text());
    }
    q.finish();
    // Runs after success and failure alike, so the name kro_backup is free for another restore on
    // this connection. It comes after the transaction, as SQLite does not detach a database in
    // use.
    QSqlQuery(db).exec(QStringLiteral("DETACH DATABASE kro_backup"));
    return ok;
}

// pg_restore replaces the archive's objects in one transaction. The numbering function is shared with tables
// made after the backup, so it is not dropped with the archive's objects: it is made current beforehand and
// left out of the archive's list.
bool TRestoreDM::RestorePostgres(const TBackupHeader& Backup, QString* Error) {
    for (const QString& sql : KroSchema::AutoIncFunctionStatements()) {
        TKroQuery q(FDatabase, QStringLiteral("make the numbering function current"));
        if (!q.Exec(sql)) {
            SetError(Error, q.LastError());
            return false;
        }
    }
    const CommandResult list = RunCommand(QStringLiteral("pg_restore"), {QStringLiteral("--list"), Backup.FileName});
    if (!list.Succeeded()) {
        SetError(Error, QStringLiteral("pg_restore cannot read the archive: ") +
                            QString::fromLocal8Bit(list.Output).simplified());
        return false;
    }
    QByteArray entries;
    for (const QByteArray& line : list.Output.split('\n')) {
        // Entries of the list carry their type as a word in capitals between blanks. Leaving out
        // such a line keeps pg_restore from dropping or making that function; this goes for each
        // function in the archive.
        if (!line.contains(" FUNCTION ")) {
            entries += line + '\n';
        }
    }
    QTemporaryFile listFile(QDir::temp().filePath(QStringLiteral("kro-restore-list-XXXXXX")));
    // The flush matters: pg_restore opens the file by name while it is still open here. The file
    // is removed when this object goes, so it must outlive the command.
    if (!listFile.open() || listFile.write(entries) != entries.size() || !listFile.flush()) {
        SetError(Error, QStringLiteral("cannot write the files of the restore in ") + QDir::tempPath());
        return false;
    }
    QString loginError;
    // Held until the function ends, since pg_restore uses its connection arguments.
    const std::unique_ptr<TPgClientLogin> login = TPgClientLogin::Prepare(FDatabase.Settings(), &loginError);
    if (!login) {
        SetError(Error, loginError);
        return false;
    }
    // With --if-exists a table missing from the database is no error, and the single transaction
    // leaves the old state in place when anything fails. Without owners, the objects belong to the
    // account that connects.
    QStringList arguments{
        QStringLiteral("--clean"),    QStringLiteral("--if-exists"), QStringLiteral("--single-transaction"),
        QStringLiteral("--no-owner"), QStringLiteral("--use-list"),  listFile.fileName()};
    arguments << login->ConnectionArguments() << Backup.FileName;
    // Our own session must not hold anything that the restore waits for.
    FDatabase.CloseConnection();
    // Gets a time limit of its own, unlike the listing above, which uses the default of
    // RunCommand.
    const CommandResult r = RunCommand(QStringLiteral("pg_restore"), arguments, QString(), kConsoleCommandTimeoutMs);
    if (!r.Succeeded()) {
        SetError(Error, QStringLiteral("pg_restore failed (exit code %1): %2")
                            .arg(r.ExitCode)
                            .arg(r.Started ? QString::fromLocal8Bit(r.Output).simplified() : r.ErrorText));
        return false;
    }
    for (const QString& name : Backup.Tables) {
        FMemo(QStringLiteral("[Restore] : ") + name);
    }
    // A failure here comes after the restore has been committed, so false does not mean that the
    // old data is still there.
    return DropLaterTables(Backup, Error);
}

// pg_restore drops only the archive's own tables; the system's tables made after the backup are dropped
// afterwards in one statement.
bool TRestoreDM::DropLaterTables(const TBackupHeader& Backup, QString* Error) {
    QString err;
    const auto present = FDatabase.TableNames(&err);
    if (!present) {
        SetError(Error, QStringLiteral("cannot list the tables after the restore: ") + err);
        return false;
    }
    const QStringList later = LaterTables(*present, Backup.Tables);
    // Needed because a DROP TABLE without names is a syntax error.
    if (later.isEmpty()) {
        return true;
    }
    QStringList quoted;
    for (const QString& name : later) {
        quoted << FDatabase.Quote(name);
    }
    TKroQuery q(FDatabase, QStringLiteral("drop the tables made after the backup"));
    // In one statement all of them go or none, and PostgreSQL accepts tables that refer to each
    // other. IF EXISTS covers one that vanished since the listing.
    if (!q.Exec(QStringLiteral("DROP TABLE IF EXISTS ") + quoted.join(QStringLiteral(", ")))) {
        SetError(Error, QStringLiteral("the backup's tables are restored, but the tables made after it stay: ") +
                            q.LastError());
        return false;
    }
    MemoRemoved(later);
    return true;
}

void TRestoreDM::MemoRemoved(const QStringList& Tables) {
    for (const QString& name : Tables) {
        FMemo(QStringLiteral("[Restore] removed (made after the backup) : ") + name);
    }
}

// A failing table does not stop the check; the others are still brought up. Failed is added to,
// not cleared, and may be null.
bool TRestoreDM::CheckTables(const QStringList& Tables, QStringList* Failed) {
    FMemo(QStringLiteral("[Reload] DataBase Table Check"));
    TSchemaOptions options;
    options.ReadConsoleRole(TIniFile(FOptions.IniFile()));
    TDM_Create schema(FDatabase, options);
    bool ok = true;
    for (const QString& table : Tables) {
        QString err;
        if (schema.UpgradeTable(table, &err)) {
            FMemo(QStringLiteral("[Reload] ") + table + QStringLiteral(" ...... OK"));
        } else {
            ok = false;
            FMemo(QStringLiteral("[Reload] ") + table + QStringLiteral(" Fail : ") + err);
            if (Failed != nullptr) {
                *Failed << table;
            }
        }
    }
    // A table the check made afresh (MDS_Tmp) holds no right of the consoles' account: it is given now, not at
    // the server's next start.
    QString err;
    // Failing rights are only noted in the memo; the result speaks for the tables alone.
    if (!schema.GiveConsoleRights(&err)) {
        FMemo(QStringLiteral("[Reload] Console rights Fail : ") + err);
    }
    return ok;
}

bool TRestoreDM::RestoreIniFiles(QStringList* Written, QString* Error) {
    TKroQuery q(FDatabase, QStringLiteral("read the kept configuration files"));
    if (!q.Prepare(QStringLiteral("SELECT ItemName, Data FROM KRO_INI\r\n  WHERE Section=:pSection")) ||
        !q.Bind(QStringLiteral("pSection"), QStringLiteral("INI")) || !q.Exec()) {
        SetError(Error, q.LastError());
        return false;
    }
    // The rows are collected and the query closed before the first file is written.
    QList<QPair<QString, QByteArray>> files;
    while (q.Next()) {
        files.append({q.Value(0).toString(), q.Value(1).toByteArray()});
    }
    q.Close();
    for (const auto& file : files) {
        const QString& name = file.first;
        const QByteArray& data = file.second;
        const QStringList names = FOptions.IniNames();
        // The name comes from a database row, so it has to equal a known one, ignoring case, and
        // the known spelling makes the path. A row named "../x.ini" matches nothing and is passed
        // over without failing the rest.
        const auto known = std::find_if(names.begin(), names.end(),
                                        [&](const QString& n) { return n.compare(name, Qt::CaseInsensitive) == 0; });
        if (known == names.end()) {
            FMemo(
                QStringLiteral("[INI Restore] Refused : \"%1\" is not a configuration file of this edition").arg(name));
            continue;
        }
        // The first file that cannot be written ends the run; files written before it stay.
        if (!WriteIniFile(*known, data, Error)) {
            return false;
        }
        FMemo(QStringLiteral("Restore ") + *known);
        if (Written != nullptr) {
            *Written << *known;
        }
    }
    return true;
}

// The new file is the kept text without its Database and Security sections, followed by those two
// from the file now in the home. A restore thus leaves the connection settings in use here alone.
// Where no file exists yet, the result has neither section.
bool TRestoreDM::WriteIniFile(const QString& Name, const QByteArray& Data, QString* Error) {
    const QString target = QDir(FOptions.Home()).filePath(Name);
    const QStringList kept{QStringLiteral("Database"), QStringLiteral("Security")};
    QByteArray current;
    QFile old(target);
    const bool exists = old.exists();
    if (exists) {
        if (!old.open(QIODevice::ReadOnly)) {
            SetError(Error, target + QStringLiteral(": ") + old.errorString());
            return false;
        }
        current = old.readAll();
        old.close();
    }
    QList<QByteArray> lines = SectionLines(Data, kept, false);
    const QList<QByteArray> site = SectionLines(current, kept, true);
    if (!site.isEmpty()) {
        lines << QByteArray() << site;
    }
    const QByteArray text = lines.join('\n') + '\n';
    const QString saved = target + QStringLiteral(".old");
    // QFile::copy does not overwrite, so an earlier .old file is removed first and one generation
    // is kept. Any failure stops here, with the target still untouched.
    if (exists && ((QFile::exists(saved) && !QFile::remove(saved)) || !QFile::copy(target, saved))) {
        SetError(Error, QStringLiteral("cannot keep the old file as ") + saved);
        return false;
    }
    // QSaveFile writes beside the target and replaces it at commit, so a full disk or a failed
    // write leaves the old file whole.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        SetError(Error, target + QStringLiteral(": ") + out.errorString());
        return false;
    }
    return true;
}

} // namespace kro
