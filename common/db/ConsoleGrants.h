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

} // namespace ConsoleGrants
} // namespace kro
