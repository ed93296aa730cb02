#pragma once
// The way back of the server's own first operator (Admin, key 0) when its row no longer matches the ledger of
// signatures (a database file changed or copied back): run by hand while the server is stopped, it gives the row
// a new password that must be changed at the first login, the administrator's level, and a signature of the
// server's key. Nothing else of the row or of other accounts changes.

#include "common/CU_ServerKey.h"
#include "common/db/KroDatabase.h"

#include <QString>

namespace kro {

// Signs the first operator anew in Database with Key: PW the hash of Password, PowerLevel 1, PWChangeDate 0
// (expired), the signature; a Manager table without the row gets the first operator's seed row. False with Error
// when the password is empty, the table cannot be read or written or the ledger not written.
bool ResetFirstOperator(TKroDatabase& Database, const TServerKey& Key, const QString& Password, QString& Error);

} // namespace kro
