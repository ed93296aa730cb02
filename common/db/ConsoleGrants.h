#pragma once
// The rights of the consoles' database account on PostgreSQL: what the console's own code reads and writes, table
// by table and, where a table holds what a console must not read, column by column. The operators' password
// hashes and the rows' signatures are never readable, and no console writes an operator's row (the server adds,
// edits and deletes operators and changes passwords on a session's checked request), the operators' log takes rows but
// gives none back and keeps them, and the server's own settings and ledgers are out of reach. The server applies them
// to the role at its start and to every table it makes later.

#include <QString>
#include <QStringList>

namespace kro {

class TKroDatabase;

namespace ConsoleGrants {

// The statements that leave Role with exactly the consoles' rights on Tables (names of the system's tables as
// the database lists them): everything it held on the schema's tables and sequences revoked, the server's
// default rights for it withdrawn, then the rights of each table granted. It keeps no right on any sequence.
// Empty when Role is not a plain name.
QStringList Statements(const QString& Role, const QStringList& Tables);

// The privileges Role gets on Table (one "GRANT ... ON ... TO" clause's list, columns named where a right is
// limited to some); empty for a table the consoles have no right on.
QString TablePrivileges(const QString& Table);

// Applies Statements in one transaction when the database is PostgreSQL and Role exists; true when applied or
// nothing was to be done (Applied tells which), false with Error when a statement failed.
bool Apply(TKroDatabase& Database, const QString& Role, const QStringList& Tables, bool* Applied, QString* Error);

// What PostgreSQL gives every account on a database (to connect and to make temporary tables; before version 15
// also to create tables in the public schema) taken back, and the right to connect given to the calling account
// (the server's) and to Role, so that the consoles' account makes no table of any kind and no other account
// connects. Empty when Role is not a plain name.
QStringList DatabaseStatements(const QString& Role);

// Applies DatabaseStatements when the database is PostgreSQL and Role exists. Only the database's owner (or a
// superuser) can take these rights back; for another account PostgreSQL changes nothing. Kept receives what is
// still open afterwards ("every account may connect", "<Role> may make temporary tables", "<Role> may create
// tables"), empty when nothing. True when applied or nothing was to be done, false with Error when a statement
// failed.
bool ApplyDatabaseRights(TKroDatabase& Database, const QString& Role, QStringList* Kept, QString* Error);

} // namespace ConsoleGrants
} // namespace kro
