#pragma once
// Rows that the system's database must hold, written by whichever program finds them missing: the server's
// schema tool when it creates the tables, a console when it finds no administrator. Both writers use these, so
// the rows look the same whoever wrote them.

#include "common/db/KroDatabase.h"

#include <QString>

#include <functional>

namespace kro {

class TServerKey;

// The key, identifier and name of the administrator seeded when there is none.
inline constexpr int kFirstOperatorKey = 0;
inline constexpr const char* kFirstOperatorID = "Admin";

// The root group of the device tree (identifier 0, named "Root"), with StoredCommunity (already in its stored
// form) as both SNMP communities. Raises EDbError when the statement fails.
void InsertRootRow(TKroDatabase& Database, const QString& StoredCommunity);

// The first administrator (key 0, "Admin") with its mail row, both or neither. Its password is stored only as
// the hash of Password, and its change date is "never", so that it counts as expired and the first login has to
// set the operator's own. Raises EDbError when the hash cannot be made or a statement fails (a row with key 0
// already there, for one).
// With the server's key the row is signed; without one (a console) it carries no signature, and the server
// refuses its logins until an administrator saves it. Hash makes the stored hash; the system's (HashPassword) when
// not given.
void InsertFirstOperator(TKroDatabase& Database, const QString& Password, const TServerKey* Key = nullptr,
                         const std::function<QString(const QString&)>& Hash = {});

} // namespace kro
