#pragma once
// A statement on the calling thread's connection of a TKroDatabase: "[TableName]" filled only with one of
// the system's table names, ":p" parameters (also the quoted form ":"pName"" of the text builders) bound as
// values and never pasted into the text, results read by column name on either engine. And a transaction
// on the calling thread's connection that rolls back unless committed.

#include "common/db/KroDatabase.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <thread>
#include <vector>

namespace kro {

class TKroQuery {
public:
    // Purpose names the statement in the log ("store an alert"); without one the statement's text stands.
    explicit TKroQuery(TKroDatabase& Database, QString Purpose = QString());
    void SetPurpose(const QString& Purpose) { FPurpose = Purpose; }
    QString Purpose() const;

    // Prepares Sql. "[TableName]" is replaced by TableName, which must be one of the system's table names
    // (fixed or dated); anything else fails. Preparing the same text again keeps the prepared statement.
    bool Prepare(const QString& Sql, const QString& TableName = QString());
    // Binds a parameter by name, with or without the colon, in any case ("pName", ":pName").
    // Returns false when the prepared statement has no such parameter.
    bool Bind(const QString& Name, const QVariant& Value);
    // Runs the prepared statement; every parameter must be bound. Bound values stay for the next run.
    // On PostgreSQL a session that the server ended is noticed before the statement is sent and replaced; the
    // statement is prepared again on the new session and runs there. A session that ends while the statement
    // runs makes it fail (logged once with the purpose): it may have taken effect, so it is never sent again.
    bool Exec();
    // Prepare and run in one step (a statement without parameters).
    bool Exec(const QString& Sql, const QString& TableName = QString());

    bool Next();
    // A column of the current row by name (any case) or by position; an invalid value when there is none.
    QVariant Value(const QString& Column) const;
    QVariant Value(int Index) const;
    QSqlRecord Record() const;
    int NumRowsAffected() const;
    // Ends the result set and frees its rows; the statement stays prepared.
    void Close();

    const QString& LastError() const { return FError; }

private:
    bool Fail(const QString& Text);
    bool Ready(bool Quick);
    bool PrepareOnEngine();

    TKroDatabase& FDatabase;
    QString FPurpose;
    QSqlQuery FQuery;
    QString FConnection;     // name of the connection FQuery belongs to
    std::thread::id FThread; // the thread whose connection FQuery uses
    QString FSource;         // the statement as the caller gave it, with the table name filled in
    QString FSourceText;     // the same as sent to the engine
    QString FSourcePurpose;  // the statement's start, naming it in the log when no purpose is given
    QStringList FParameters;
    std::vector<QVariant> FValues;
    std::vector<bool> FBound;
    bool FPrepared = false;
    QString FError;
};

// A transaction on the calling thread's connection. One begun while the thread holds another is a savepoint
// of it: committing keeps its work for the outer one to commit, rolling back undoes only its own part.
class TKroTransaction {
public:
    explicit TKroTransaction(TKroDatabase& Database);
    ~TKroTransaction();
    TKroTransaction(const TKroTransaction&) = delete;
    TKroTransaction& operator=(const TKroTransaction&) = delete;

    bool Active() const { return FActive; }
    bool Commit();
    void Rollback();
    const QString& LastError() const { return FError; }

private:
    void Leave();

    TKroDatabase& FDatabase;
    QSqlDatabase FDb;
    QString FSavepoint; // empty for the outermost transaction
    int FLevel = 0;
    bool FActive = false;
    QString FError;
};

} // namespace kro
