/*
 * Finds the backup files of a folder and reads from one of them its kind, time and table names
 * without restoring anything. ReadBackupHeader tells the kind by the file's first bytes, not its
 * suffix, and passes the header to ReadSQLite or ReadArchive. Both send the names they find
 * through AddTable, which splits them into the system's tables and foreign ones. Failures are
 * returned as text in the header's Error.
 */
#include "tools/restore/U_BackupFile.h"

#include "tools/restore/U_BackupSource.h"

#include "common/CU_SysAPI.h"
#include "common/db/SqlErrorText.h"
#include "common/db/TableNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace kro {

namespace {

// Takes a table name of the backup into the header: the system's tables in its spelling, once each.
void AddTable(TBackupHeader& Header, const QString& Name) {
    // Two spellings with the same canonical name give one entry in Tables. A name without a
    // canonical form is kept in Foreign as it was found.
    const auto canonical = TableNames::Canonical(Name);
    if (!canonical) {
        Header.Foreign << Name;
    } else if (!Header.Tables.contains(*canonical)) {
        Header.Tables << *canonical;
    }
}

void ReadSQLite(TBackupHeader& Header, const std::atomic<bool>* Cancel) {
    // Taken before the source is opened, so a file that then fails to read still has its time.
    Header.Time = QFileInfo(Header.FileName).lastModified();
    // Declared outside the block below so that it outlives the connection opened on its Uri().
    const TBackupSource source(Header.FileName, Cancel);
    if (!source.Error().isEmpty()) {
        Header.Error = source.Error();
        Header.NotRead = true;
        return;
    }
    // Qt keeps connections by name for the whole process, and several readers may run at once, so
    // each reading needs a name of its own.
    const QString connection = QStringLiteral("kro-backup-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(source.Uri());
        db.setConnectOptions(source.ConnectOptions());
        if (!db.open()) {
            Header.Error = QStringLiteral("cannot open the SQLite file: ") + SqlErrorText(db.lastError());
        } else {
            QSqlQuery q(db);
            // A damaged file is refused here, before anything is stopped.
            QStringList problems;
            if (!q.exec(QStringLiteral("PRAGMA integrity_check"))) {
                problems << SqlErrorText(q.lastError());
            }
            // A row of the check may hold several lines ("*** in database main ***", "Page 6: ..."): each is one
            // problem of the message.
            while (q.next()) {
                for (const QString& line : q.value(0).toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                    // A sound file gives the single row "ok". At most three problems are kept, so
                    // that the message stays short.
                    if (line.trimmed() != QLatin1String("ok") && problems.size() < 3) {
                        problems << line.trimmed();
                    }
                }
            }
            // Ends the check's result. When problems were found no second query runs, and the loop
            // over table names below then gets no rows.
            q.finish();
            // The underscore is a wildcard in LIKE, so it is escaped: "sqlite_sequence" is left
            // out, but a table named "sqlitedata" would still be listed.
            if (!problems.isEmpty()) {
                Header.Error = QStringLiteral("the SQLite file is damaged: ") + problems.join(QStringLiteral("; "));
            } else if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                              "'sqlite\\_%' ESCAPE '\\' ORDER BY rowid"))) {
                Header.Error = QStringLiteral("cannot read the SQLite file: ") + SqlErrorText(q.lastError());
            }
            while (q.next()) {
                AddTable(Header, q.value(0).toString());
            }
        }
        db.close();
    }
    // The database object and its query must be gone before the connection is removed, which is
    // why they live in a block of their own.
    QSqlDatabase::removeDatabase(connection);
}

// Reads the archive's table of contents from pg_restore, which needs no database server for it. On
// failure the message is the program's own output, or the start error if it could not be run.
void ReadArchive(TBackupHeader& Header) {
    const CommandResult r = RunCommand(QStringLiteral("pg_restore"), {QStringLiteral("--list"), Header.FileName});
    if (!r.Succeeded()) {
        Header.Error = QStringLiteral("pg_restore cannot read the archive: ") +
                       (r.Started ? QString::fromLocal8Bit(r.Output).simplified() : r.ErrorText);
        return;
    }
    static const QRegularExpression created(
        QStringLiteral("^;\\s+Archive created at (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)"));
    // Takes lines such as "215; 1259 16386 TABLE public orders owner", giving schema "public" and
    // table "orders". A "TABLE DATA public orders owner" line has one word too many and does not
    // match.
    static const QRegularExpression table(
        QStringLiteral("^\\d+;\\s+\\d+\\s+\\d+\\s+TABLE\\s+(\\S+)\\s+(\\S+)\\s+\\S+\\s*$"));
    for (const QString& line : QString::fromUtf8(r.Output).split(QLatin1Char('\n'))) {
        if (const auto m = created.match(line); m.hasMatch()) {
            Header.Time = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        } else if (const auto t = table.match(line); t.hasMatch() && t.captured(1) == QLatin1String("public")) {
            AddTable(Header, t.captured(2));
        }
    }
}

} // namespace

// Goes by the last suffix in any letter case: "a.BAK" is listed, "a.bak.old" is not. Hidden files
// are included, and a folder that does not exist gives an empty list.
QStringList ListBackupFiles(const QString& Folder) {
    QStringList names;
    const QFileInfoList entries = QDir(Folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& f : entries) {
        const QString suffix = f.suffix().toLower();
        if (suffix == QLatin1String("bak") || suffix == QLatin1String("krb")) {
            names << f.fileName();
        }
    }
    return names;
}

TBackupHeader ReadBackupHeader(const QString& FileName, const std::atomic<bool>* Cancel) {
    TBackupHeader h;
    h.FileName = FileName;
    const QFileInfo info(FileName);
    QFile f(FileName);
    if (!info.exists()) {
        h.Error = QStringLiteral("no such file");
        return h;
    }
    if (!info.isFile()) {
        h.Error = QStringLiteral("not a file");
        return h;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        h.Error = QStringLiteral("cannot read the file: ") + f.errorString();
        h.NotRead = true;
        return h;
    }
    // A file shorter than 16 bytes gives fewer and so cannot match the SQLite header.
    const QByteArray magic = f.read(16);
    f.close();
    // The length is given because the header ends in a zero byte; without it the array would hold
    // 15 bytes and never equal the 16 read.
    if (magic == QByteArray("SQLite format 3\0", 16)) {
        h.Kind = TBackupKind::SQLite;
        ReadSQLite(h, Cancel);
    } else if (magic.startsWith("PGDMP")) {
        h.Kind = TBackupKind::PgArchive;
        ReadArchive(h);
    } else {
        h.Error = QStringLiteral("neither a SQLite database nor a PostgreSQL archive");
        return h;
    }
    // An earlier error is kept. A readable backup with nothing but foreign tables is refused here.
    if (h.Ok() && h.Tables.isEmpty()) {
        h.Error = QStringLiteral("the backup holds no table of the system");
    }
    return h;
}

// There is no default case, so a compiler can warn when a new kind is not handled.
QString BackupKindName(TBackupKind Kind) {
    switch (Kind) {
    case TBackupKind::SQLite:
        return QStringLiteral("SQLite database");
    case TBackupKind::PgArchive:
        return QStringLiteral("PostgreSQL archive");
    case TBackupKind::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace kro
