/*
 * Writes the rows a new database starts with: the root of the device tree, and the first operator
 * with its mail row. Both functions prepare a statement, bind its named parameters and execute it,
 * while Run and PrepareOrRaise turn a false return into an EDbError carrying the query's message.
 * The operator's two inserts share one transaction, so an exception before the commit leaves
 * neither.
 */
#include "common/db/SeedRows.h"

#include "common/CU_Password.h"
#include "common/CU_ServerKey.h"
#include "common/CU_Str.h"
#include "common/db/ColumnOps.h"
#include "common/db/KroQuery.h"

#include <QStringList>

namespace kro {

namespace {

void Run(TKroQuery& Query) {
    if (!Query.Exec()) {
        throw EDbError(Query.LastError());
    }
}

void PrepareOrRaise(TKroQuery& Query, const QString& Sql) {
    if (!Query.Prepare(Sql)) {
        throw EDbError(Query.LastError());
    }
}

} // namespace

void InsertRootRow(TKroDatabase& Database, const QString& StoredCommunity) {
    TKroQuery q(Database, QStringLiteral("insert the root of the device tree"));
    // The three PID columns hold 0, which is the row's own DEVICE_ID.
    PrepareOrRaise(q, QStringLiteral("INSERT INTO Device\r\n(DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, "
                                     "PID_Department, DeviceType, IPMGMTMODE, IP, Is_PoE, SNMP_Ver, ProfileIDX, "
                                     "Comunity_R, Comunity_W, DELETED)\r\nVALUES (0, :pName, 0, 0, 0, 0, 0, :pIP, 0, "
                                     "1, 0, :pComR, :pComW, 0)"));
    q.Bind(QStringLiteral("pName"), QStringLiteral("Root"));
    q.Bind(QStringLiteral("pIP"), QStringLiteral("Root"));
    q.Bind(QStringLiteral("pComR"), StoredCommunity);
    q.Bind(QStringLiteral("pComW"), StoredCommunity);
    Run(q);
}

void InsertFirstOperator(TKroDatabase& Database, const QString& Password, const TServerKey* Key,
                         const std::function<QString(const QString&)>& Hash) {
    const QString hash = Hash ? Hash(Password) : HashPassword(Password);
    // An empty result means the hashing failed; stopping here, before the transaction opens, keeps
    // an account without a password hash out of the table.
    if (hash.isEmpty()) {
        throw EDbError(QStringLiteral("cannot hash the first operator's password"));
    }
    QStringList lines;
    QString sql;
    // AccountMAC is listed under the same condition as its bind below, so the two must change
    // together.
    BuildInsertSQL(lines, QStringLiteral("Manager"), QString(), sql,
                   QStringLiteral("UserIDX, User_ID, IDKey, UserName, PW, PowerLevel, PWChangeDate, PWChangeTerm") +
                       (Key != nullptr ? QStringLiteral(", AccountMAC") : QString()));
    TKroTransaction transaction(Database);
    if (!transaction.Active()) {
        throw EDbError(transaction.LastError());
    }
    TKroQuery account(Database, QStringLiteral("insert the first operator"));
    PrepareOrRaise(account, sql);
    account.Bind(QStringLiteral("pUserIDX"), kFirstOperatorKey);
    account.Bind(QStringLiteral("pUser_ID"), QString::fromLatin1(kFirstOperatorID));
    account.Bind(QStringLiteral("pIDKey"), QStringLiteral("ADMIN"));
    account.Bind(QStringLiteral("pUserName"), QString::fromLatin1(kFirstOperatorID));
    account.Bind(QStringLiteral("pPW"), hash);
    account.Bind(QStringLiteral("pPowerLevel"), 1);
    // Changed "never": the built-in password is expired, so the first login must set the operator's own.
    account.Bind(QStringLiteral("pPWChangeDate"), 0);
    // The column's default, written out: the row's signature covers it.
    constexpr int kTerm = 30;
    account.Bind(QStringLiteral("pPWChangeTerm"), kTerm);
    if (Key != nullptr) {
        QString error;
        // The signature is made over the same values that are bound above: key 0, Admin, power
        // level 1, the hash, change date 0 and term 30. A value changed in only one of the two
        // places would leave a signature that does not match the row.
        const std::optional<QString> mac =
            Key->SignAccount({kFirstOperatorKey, QString::fromLatin1(kFirstOperatorID), 1, hash, 0, kTerm}, error);
        if (!mac) {
            throw EDbError(error);
        }
        account.Bind(QStringLiteral("pAccountMAC"), *mac);
    }
    Run(account);
    TKroQuery mail(Database, QStringLiteral("insert the first operator's mail row"));
    PrepareOrRaise(mail, QStringLiteral("INSERT INTO Manager2\r\n  (UserIDX) \r\n  VALUES(:pUserIDX) "));
    mail.Bind(QStringLiteral("pUserIDX"), kFirstOperatorKey);
    Run(mail);
    // The rows count only once the commit succeeds, so its failure is raised like that of a
    // statement.
    if (!transaction.Commit()) {
        throw EDbError(transaction.LastError());
    }
}

} // namespace kro
