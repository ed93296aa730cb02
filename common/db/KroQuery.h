#pragma once
// A statement on the calling thread's connection of a TKroDatabase: "[TableName]" filled only with one of
// the system's table names, ":p" parameters (also the quoted form ":"pName"" of the text builders) bound as
// values and never pasted into the text, results read by column name on either engine. And a transaction
// on the calling thread's connection that rolls back unless committed, and a batch of units of work in one
// transaction where a unit whose write fails is undone alone.

#include "common/db/KroDatabase.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace kro {

class TKroQuery {
public:
    // Purpose names the statement in the log ("store an alert"); without one the statement's text stands.
    explicit TKroQuery(TKroDatabase& Database, QString Purpose = QString(), bool Cached = false);
    // A query whose statements are prepared once per connection of the thread and kept there for the next query
    // of the same text (on PostgreSQL a one-shot query costs a round trip each to prepare and to free its
    // statement). For statements of a fixed text run often; a text built with changing parts (dated table
    // names) only churns the cache.
    // Cached(Database, Purpose) is the same as constructing with Cached true.
    static TKroQuery Cached(TKroDatabase& Database, QString Purpose = QString());
    ~TKroQuery();
    TKroQuery(const TKroQuery&) = delete;
    TKroQuery& operator=(const TKroQuery&) = delete;
    void SetPurpose(const QString& Purpose) { FPurpose = Purpose; }
    QString Purpose() const;

    // Prepares Sql. "[TableName]" is replaced by TableName, which must be one of the system's table names
    // (fixed or dated); anything else fails. Preparing the same text again keeps the prepared statement.
    bool Prepare(const QString& Sql, const QString& TableName = QString());
    // Binds a parameter by name, with or without the colon, in any case ("pName", ":pName").
    // Returns false when the prepared statement has no such parameter.
    bool Bind(const QString& Name, const QVariant& Value);
    // Binds the Index-th parameter as the statement names them, from 0 (a statement of many rows binds each
    // value without a search through every name).
    bool BindAt(int Index, const QVariant& Value);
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
    // The last failure may pass (see IsPassingFailure): the database was out of reach, busy or full, and the
    // statement is worth running again later.
    bool Passing() const { return FPassing; }

private:
    bool Fail(const QString& Text);
    // A failure of the engine: counted for the thread's connection (a batch tells by it that a unit failed).
    // Passing: see IsPassingFailure.
    // Reason: what a passing failure was (see PassingFailureReason; empty: out of reach).
    bool EngineFail(const QString& Text, bool Passing = false, const QString& Reason = QString());
    bool Ready(bool Quick);
    bool PrepareOnEngine();
    bool TakeCached(const QString& Source);
    // Gives a kept statement back to the connection's cache; with Reuse FQuery is a fresh query afterwards.
    void KeepCached(bool Reuse);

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
    bool FCached = false;
    bool FWrites = false; // the statement is not a plain SELECT: a batch records it
    QString FError;
    bool FPassing = false;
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
    // The commit failed for a passing reason (see IsPassingFailure): the work may be done again later.
    bool Passing() const { return FPassing; }

private:
    void Leave();
    void UndoneTo(bool RolledBack);

    TKroDatabase& FDatabase;
    QSqlDatabase FDb;
    QString FSavepoint; // empty for the outermost transaction
    int FLevel = 0;
    bool FActive = false;
    // A savepoint's rollback undoes what it recorded in the thread's journal and the failures inside it.
    TStatementJournal* FJournal = nullptr;
    std::size_t FJournalMark = 0;
    quint64 FFailures = 0;
    bool FPassing = false;
    QString FError;
};

// One transaction for many units of work (the messages of a drain) that stand or fall each on its own, without
// the round trips of a savepoint per unit: the units' writes are recorded as they run. When a statement of a
// unit fails (on PostgreSQL that voids the whole transaction) or the unit throws, the transaction is rolled
// back, the writes of the units before it run again in a new one, each unit in a savepoint (one that fails
// again is dropped and logged), and that is committed; the batch goes on in a fresh transaction. The units'
// writes must not depend on values the engine makes (sequence numbers, clock) read back within the batch.
// A failure that may pass (another session's lock, a time-out, a lost connection) gives the whole batch up
// instead: Passing tells the caller to run all its units again later.
class TKroBatch {
public:
    explicit TKroBatch(TKroDatabase& Database);
    ~TKroBatch(); // rolls back what was not committed
    TKroBatch(const TKroBatch&) = delete;
    TKroBatch& operator=(const TKroBatch&) = delete;

    bool Active() const { return FTx && FTx->Active(); }
    // Runs Unit. False, with Error set, when a statement of it failed: its writes are undone, those of the other
    // units are kept. An exception of Unit is passed on after its writes were undone.
    bool Run(const std::function<void()>& Unit, QString* Error = nullptr);
    bool Commit();
    const QString& LastError() const { return FError; }
    // A unit or the commit failed for a passing reason (busy, lock or statement time-out, connection lost): the
    // batch was given up whole, nothing of it is stored, and it is worth running again later.
    bool Passing() const { return FPassing; }
    // After a passing failure: the writes of the units that ran before it, which the rollback undid (their units
    // are not run again, so their writes must be, with RunAgain). Taken once.
    TStatementJournal TakeUnstored();
    // Runs recorded writes again in one transaction. False when one failed or the commit did; Passing tells
    // whether that may pass (then they are worth running again later).
    static bool RunAgain(TKroDatabase& Database, const TStatementJournal& Writes, QString* Error, bool* Passing);
    // Units run again after a failure (for tests and logs).
    int Replayed() const { return FReplayed; }

private:
    bool Begin();
    void End();
    // Rolls back everything and forgets the units (after a passing failure).
    void Abandon();
    // Rolls back, runs the recorded writes of the units before the failed one again and commits them.
    void Undo(std::size_t UnitStart);
    bool RunRecorded(const TRecordedStatement& Statement, QString* Error);
    static bool RunRecorded(TKroDatabase& Database, const TRecordedStatement& Statement, QString* Error,
                            QSqlError* Failure);

    TKroDatabase& FDatabase;
    std::optional<TKroTransaction> FTx;
    TStatementJournal FJournal;
    std::vector<std::size_t> FUnits; // where each unit's writes start in FJournal
    TStatementJournal* FOuterJournal = nullptr;
    bool FRecording = false;
    int FReplayed = 0;
    bool FPassing = false;
    TStatementJournal FUnstored;
    QString FError;
};

} // namespace kro
