#pragma once
// The restore tool's database work: replacing the tables of a backup in the site's database in one
// transaction, bringing each restored table to the current layout with the server's own upgrade, and writing
// back the configuration files that the database keeps. Every step reports its lines through Memo.

#include "tools/restore/U_BackupFile.h"
#include "tools/restore/U_RestoreOptions.h"

#include "common/db/KroDatabase.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kro {

class TRestoreDM {
public:
    using TMemo = std::function<void(const QString&)>;

    TRestoreDM(TKroDatabase& Database, const TRestoreOptions& Options, TMemo Memo);

    // Replaces the system's tables by the backup's: the backup's tables restored, the system's tables it does not
    // hold (made after it) dropped, other tables left alone. False, with Error, when the backup does not fit the
    // database's engine or any step fails (the database is then as it was).
    bool RestoreDatabase(const TBackupHeader& Backup, QString* Error);

    // For each table, in the order given, the upgrade that the server's start gives it. One table's failure is
    // its own line; the others are still checked. Failed receives the tables that failed; true when none did.
    // Then, on PostgreSQL, the consoles' account ([Database] ConsoleRole) is given its rights on the tables as the
    // server's start gives them (a failure is a line of its own).
    bool CheckTables(const QStringList& Tables, QStringList* Failed = nullptr);

    // Writes the configuration files kept in KRO_INI (Section 'INI') back into the home folder: only the
    // edition's options files, each replaced atomically with the old one kept beside it as "<name>.old", the
    // site's current [Database] and [Security] sections kept. Other names are refused with a line. Written
    // receives the names written; false, with Error, when the rows cannot be read or a file cannot be written.
    bool RestoreIniFiles(QStringList* Written, QString* Error);

private:
    bool RestoreSQLite(const TBackupHeader& Backup, QString* Error);
    bool RestorePostgres(const TBackupHeader& Backup, QString* Error);
    bool DropLaterTables(const TBackupHeader& Backup, QString* Error);
    void MemoRemoved(const QStringList& Tables);
    bool WriteIniFile(const QString& Name, const QByteArray& Data, QString* Error);

    TKroDatabase& FDatabase;
    const TRestoreOptions& FOptions;
    TMemo FMemo;
};

} // namespace kro
