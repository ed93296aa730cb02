/*
 * Puts a usable first operator back into the Manager table. A row that is present is read, signed
 * with its new password hash, level and change date, and only then updated. A missing row is
 * inserted from the seed instead. A failure on the way returns early with Error, before the update
 * is attempted.
 */
#include "server/U_AdminReset.h"

#include "common/CU_Password.h"
#include "common/db/KroQuery.h"
#include "common/db/SeedRows.h"

#include <exception>

namespace kro {

bool ResetFirstOperator(TKroDatabase& Database, const TServerKey& Key, const QString& Password, QString& Error) {
    if (Password.isEmpty()) {
        Error = QStringLiteral("the new password is empty");
        return false;
    }
    TKroQuery read(Database, QStringLiteral("read the first operator's row"));
    if (!read.Prepare(QStringLiteral("SELECT User_ID, PWChangeTerm FROM Manager WHERE UserIDX = :pKey")) ||
        !read.Bind(QStringLiteral("pKey"), kFirstOperatorKey) || !read.Exec()) {
        Error =
            QStringLiteral("the operators' table cannot be read (has the server ever started on this database?): ") +
            read.LastError();
        return false;
    }
    // Without a row there is nothing to sign here: the seed insert gets the plain password and the
    // key, and reports failure by an exception, which becomes Error.
    if (!read.Next()) {
        read.Close();
        try {
            InsertFirstOperator(Database, Password, &Key);
            return true;
        } catch (const std::exception& e) {
            Error = QString::fromLocal8Bit(e.what());
            return false;
        }
    }
    // The administrator's level again; the ID and the password's term stay as the operators left them.
    TAccountRow row{kFirstOperatorKey, read.Value(0).toString(), 1, HashPassword(Password), 0, read.Value(1).toInt()};
    read.Close();
    if (row.PasswordHash.isEmpty()) {
        Error = QStringLiteral("the password cannot be hashed");
        return false;
    }
    // The signature is made from row, so its level 1 and change date 0 must stay equal to the
    // literals in the UPDATE below; changing one side alone would store a signature made for other
    // values.
    const std::optional<QString> mac = Key.SignAccount(row, Error);
    if (!mac) {
        return false;
    }
    TKroQuery write(Database, QStringLiteral("sign the first operator anew"));
    if (!write.Prepare(QStringLiteral("UPDATE Manager SET PW = :pPW, PowerLevel = 1, PWChangeDate = 0, "
                                      "AccountMAC = :pMac WHERE UserIDX = :pKey")) ||
        !write.Bind(QStringLiteral("pPW"), row.PasswordHash) || !write.Bind(QStringLiteral("pMac"), *mac) ||
        !write.Bind(QStringLiteral("pKey"), kFirstOperatorKey) || !write.Exec()) {
        Error = QStringLiteral("the first operator's row cannot be written: ") + write.LastError();
        return false;
    }
    return true;
}

} // namespace kro
