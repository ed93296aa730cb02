#include "common/db/KroQuery.h"

#include "common/db/SqlErrorText.h"
#include "common/db/TableNames.h"

#include "common/U_ExceptionLog.h"

#include <QSqlDriver>
#include <QSqlError>

#include <utility>

namespace kro {

namespace {

// Errors by which PostgreSQL ends a session (connection exceptions, administrator or crash shut-down).
bool SessionEnded(const QSqlError& Error) {
    const QString code = Error.nativeErrorCode();
    return code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01") || code == QLatin1String("57P02") ||
           code == QLatin1String("57P03");
}

QString StripColon(const QString& Name) {
    return Name.startsWith(QLatin1Char(':')) ? Name.mid(1) : Name;
}

// TIMESTAMP columns hold the local date and time. Qt's PostgreSQL driver sends a date-time in UTC, which a
// column without time zone would keep as if it were local, so it goes as the local wall-clock text instead.
QVariant EngineValue(const QVariant& Value, TDbEngine Engine) {
    if (Engine == TDbEngine::Postgres && Value.typeId() == QMetaType::QDateTime && !Value.isNull()) {
        const QDateTime at = Value.toDateTime();
        if (at.isValid()) {
            return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        }
    }
    return Value;
}

// Reads change nothing a batch would have to write again.
bool IsRead(const QString& Text) {
    const QString start = Text.trimmed().left(7);
    return start.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive) &&
           (start.size() == 6 || start.at(6).isSpace());
}

} // namespace

TKroQuery::TKroQuery(TKroDatabase& Database, QString Purpose, bool Cached)
    : FDatabase(Database), FPurpose(std::move(Purpose)), FCached(Cached) {}

TKroQuery TKroQuery::Cached(TKroDatabase& Database, QString Purpose) {
    return TKroQuery(Database, std::move(Purpose), true);
}

TKroQuery::~TKroQuery() {
    KeepCached(false);
}

bool TKroQuery::Fail(const QString& Text) {
    FError = Text;
    FPassing = false;
    return false;
}

bool TKroQuery::EngineFail(const QString& Text, bool Passing, const QString& Reason) {
    FDatabase.NoteStatementFailure(Passing, Text, Reason);
    Fail(Text);
    FPassing = Passing;
    return false;
}

void TKroQuery::KeepCached(bool Reuse) {
    if (!FCached || !FPrepared || FSource.isEmpty() || FThread != std::this_thread::get_id()) {
        return;
    }
    FDatabase.KeepStatement(FConnection, TCachedStatement{FSource, FSourceText, FParameters, std::move(FQuery)});
    if (Reuse) {
        FQuery = QSqlQuery(QSqlDatabase::database(FConnection, false));
        FQuery.setForwardOnly(true);
    }
    FPrepared = false;
    FSource.clear();
}

// Adopts the statement the thread's connection keeps for Source, already prepared.
bool TKroQuery::TakeCached(const QString& Source) {
    auto kept = FDatabase.TakeStatement(FConnection, Source);
    if (!kept) {
        return false;
    }
    FQuery = std::move(kept->Query);
    FParameters = kept->Parameters;
    FValues.assign(FParameters.size(), QVariant());
    FBound.assign(FParameters.size(), false);
    FSourceText = kept->Text;
    FSource = Source;
    FSourcePurpose = Source.simplified().left(80);
    FWrites = !IsRead(FSourceText);
    FPrepared = true;
    return true;
}

QString TKroQuery::Purpose() const {
    return FPurpose.isEmpty() ? FSourcePurpose : FPurpose;
}

// Binds FQuery to the calling thread's connection. A query made on another thread starts afresh; one whose
// session was replaced (the server ended the old one) prepares its statement again on the new session, which
// cannot have run anything of it yet. On SQLite a prepared query on its own thread needs nothing more.
bool TKroQuery::Ready(bool Quick) {
    const bool sameThread = FThread == std::this_thread::get_id();
    if (Quick && FPrepared && sameThread && FDatabase.Engine() == TDbEngine::SQLite && FQuery.driver() != nullptr &&
        FQuery.driver()->isOpen()) {
        return true;
    }
    QString err;
    QSqlDatabase db = FDatabase.LiveConnection(Purpose(), &err);
    if (!db.isOpen()) {
        return EngineFail(err, true); // the server is out of reach for now
    }
    if (db.connectionName() != FConnection || FQuery.driver() != db.driver()) {
        const bool prepareAgain = FPrepared && sameThread;
        FQuery = QSqlQuery(db);
        FQuery.setForwardOnly(true);
        FConnection = db.connectionName();
        FThread = std::this_thread::get_id();
        if (prepareAgain) {
            return PrepareOnEngine();
        }
        FPrepared = false;
        FSource.clear();
    }
    return true;
}

// PostgreSQL prepares only data statements; others run as sent (they carry no parameters).
bool TKroQuery::PrepareOnEngine() {
    if (FParameters.isEmpty() && FDatabase.Engine() == TDbEngine::Postgres) {
        return true;
    }
    if (!FQuery.prepare(FSourceText)) {
        FPrepared = false;
        FSource.clear();
        // PostgreSQL takes the table's lock while it prepares: a table locked by another session fails here.
        const QSqlError error = FQuery.lastError();
        const QString reason = PassingFailureReason(error);
        return EngineFail(SqlErrorText(error), !reason.isEmpty(), reason);
    }
    return true;
}

bool TKroQuery::Prepare(const QString& Sql, const QString& TableName) {
    FError.clear();
    FPassing = false;
    QString source = Sql;
    if (Sql.contains(QLatin1String("[TableName]"))) {
        const auto canonical = TableNames::Canonical(TableName);
        if (!canonical) {
            return Fail(QStringLiteral("\"%1\" is not one of the system's tables").arg(TableName));
        }
        source.replace(QLatin1String("[TableName]"), FDatabase.Quote(*canonical));
    }
    if (!Ready(false)) {
        return false;
    }
    if (FPrepared && source == FSource) {
        return true;
    }
    KeepCached(true);
    FPrepared = false;
    FSource.clear();
    if (FCached && TakeCached(source)) {
        return true;
    }
    const auto statement = RewriteStatement(source, FDatabase.Engine());
    if (!statement) {
        return Fail(QStringLiteral("malformed statement: %1").arg(Sql.simplified()));
    }
    FParameters = statement->Parameters;
    FValues.assign(FParameters.size(), QVariant());
    FBound.assign(FParameters.size(), false);
    FSourceText = statement->Text;
    FWrites = !IsRead(FSourceText);
    FSource = source;
    FSourcePurpose = source.simplified().left(80);
    FQuery.finish();
    if (!PrepareOnEngine()) {
        // Preparing changes nothing on the server: a session that ended meanwhile is replaced and asked again.
        if (!TKroDatabase::LinkLost(QSqlDatabase::database(FConnection, false)) || !Ready(false)) {
            return false;
        }
        FSource = source;
        if (!PrepareOnEngine()) {
            return false;
        }
    }
    FPrepared = true;
    return true;
}

bool TKroQuery::Bind(const QString& Name, const QVariant& Value) {
    const QString name = StripColon(Name);
    bool found = false;
    for (qsizetype i = 0; i < FParameters.size(); ++i) {
        if (FParameters[i].compare(name, Qt::CaseInsensitive) == 0) {
            FValues[static_cast<size_t>(i)] = Value;
            FBound[static_cast<size_t>(i)] = true;
            found = true;
        }
    }
    if (!found) {
        FError = QStringLiteral("the statement has no parameter %1").arg(Name);
    }
    return found;
}

bool TKroQuery::BindAt(int Index, const QVariant& Value) {
    if (Index < 0 || Index >= FParameters.size()) {
        FError = QStringLiteral("the statement has no parameter at %1").arg(Index);
        return false;
    }
    FValues[static_cast<size_t>(Index)] = Value;
    FBound[static_cast<size_t>(Index)] = true;
    return true;
}

bool TKroQuery::Exec() {
    if (!FPrepared) {
        return Fail(FError.isEmpty() ? QStringLiteral("no statement prepared") : FError);
    }
    if (FThread != std::this_thread::get_id()) {
        return Fail(QStringLiteral("the statement was prepared on another thread"));
    }
    if (!Ready(true) || !FPrepared) {
        return Fail(FError.isEmpty() ? QStringLiteral("the statement is not prepared") : FError);
    }
    bool ok = false;
    const bool direct = FParameters.isEmpty() && FDatabase.Engine() == TDbEngine::Postgres;
    TStatementJournal* journal = FWrites ? FDatabase.Journal() : nullptr;
    std::vector<QVariant> sent;
    if (direct) {
        ok = FQuery.exec(FSourceText);
    } else {
        if (journal != nullptr) {
            sent.reserve(FValues.size());
        }
        for (size_t i = 0; i < FValues.size(); ++i) {
            if (!FBound[i]) {
                return Fail(QStringLiteral("parameter %1 is not bound").arg(FParameters[static_cast<qsizetype>(i)]));
            }
            QVariant value = EngineValue(FValues[i], FDatabase.Engine());
            FQuery.bindValue(static_cast<int>(i), value);
            if (journal != nullptr) {
                sent.push_back(std::move(value));
            }
        }
        ok = FQuery.exec();
    }
    if (!ok) {
        const QSqlError error = FQuery.lastError();
        const QString text = SqlErrorText(error);
        if (FDatabase.Engine() == TDbEngine::Postgres &&
            (SessionEnded(error) || TKroDatabase::LinkLost(QSqlDatabase::database(FConnection, false)))) {
            // The statement may have reached the server before the session ended: it is reported, never sent
            // again. The session is given up, so that the next statement opens a new one.
            FDatabase.DropSession();
            const QString lost =
                QStringLiteral("the connection to the database server was lost while the statement ran; it is "
                               "not run again (%1)")
                    .arg(text);
            WriteExceptionLog(LogError, QStringLiteral("TKroQuery.Exec"), Purpose() + QStringLiteral(": ") + lost);
            return EngineFail(lost, true);
        }
        const QString reason = PassingFailureReason(error);
        return EngineFail(text, !reason.isEmpty(), reason);
    }
    if (journal != nullptr) {
        journal->push_back(TRecordedStatement{FSourceText, std::move(sent), direct});
    }
    FError.clear();
    FPassing = false;
    return true;
}

bool TKroQuery::Exec(const QString& Sql, const QString& TableName) {
    return Prepare(Sql, TableName) && Exec();
}

bool TKroQuery::Next() {
    return FQuery.next();
}

QVariant TKroQuery::Value(const QString& Column) const {
    const int index = FQuery.record().indexOf(Column);
    return index < 0 ? QVariant() : FQuery.value(index);
}

QVariant TKroQuery::Value(int Index) const {
    return FQuery.value(Index);
}

QSqlRecord TKroQuery::Record() const {
    return FQuery.record();
}

int TKroQuery::NumRowsAffected() const {
    return FQuery.numRowsAffected();
}

void TKroQuery::Close() {
    FQuery.finish();
}

TKroTransaction::TKroTransaction(TKroDatabase& Database) : FDatabase(Database) {
    FDb = Database.LiveConnection(QStringLiteral("transaction"), &FError);
    if (!FDb.isOpen()) {
        return;
    }
    const int depth = Database.TransactionDepth();
    if (depth == 0) {
        FActive = FDb.transaction();
        if (!FActive) {
            FError = SqlErrorText(FDb.lastError());
        }
    } else {
        // A transaction inside another is a savepoint of the outer one: its rollback undoes its own part only.
        FSavepoint = QStringLiteral("kro_savepoint_%1").arg(depth);
        FJournal = Database.Journal();
        FJournalMark = FJournal != nullptr ? FJournal->size() : 0;
        FFailures = Database.StatementFailures();
        QSqlQuery q(FDb);
        FActive = q.exec(QStringLiteral("SAVEPOINT ") + FSavepoint);
        if (!FActive) {
            FError = SqlErrorText(q.lastError());
            Database.NoteStatementFailure();
        }
    }
    if (FActive) {
        FLevel = depth + 1;
        Database.SetTransactionDepth(FLevel);
    }
}

TKroTransaction::~TKroTransaction() {
    Rollback();
}

// A savepoint rolled back takes its recorded writes along; its failures no longer void anything, unless the
// rollback itself failed.
void TKroTransaction::UndoneTo(bool RolledBack) {
    if (FJournal != nullptr && FDatabase.Journal() == FJournal && FJournal->size() > FJournalMark) {
        FJournal->resize(FJournalMark);
    }
    if (RolledBack) {
        FDatabase.SetStatementFailures(FFailures);
    }
}

void TKroTransaction::Leave() {
    FActive = false;
    FDatabase.SetTransactionDepth(FLevel - 1);
}

bool TKroTransaction::Commit() {
    if (!FActive) {
        return false;
    }
    Leave();
    if (!FSavepoint.isEmpty()) {
        QSqlQuery q(FDb);
        if (!q.exec(QStringLiteral("RELEASE SAVEPOINT ") + FSavepoint)) {
            FError = SqlErrorText(q.lastError());
            FDatabase.NoteStatementFailure();
            UndoneTo(q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + FSavepoint));
            return false;
        }
        return true;
    }
    if (!FDb.commit()) {
        const QSqlError error = FDb.lastError();
        FError = SqlErrorText(error);
        const QString reason = PassingFailureReason(error);
        FPassing = !reason.isEmpty();
        if (FPassing) {
            FDatabase.NotePassingFailure(FError, reason);
        }
        FDb.rollback();
        return false;
    }
    return true;
}

void TKroTransaction::Rollback() {
    if (!FActive) {
        return;
    }
    Leave();
    if (!FSavepoint.isEmpty()) {
        QSqlQuery q(FDb);
        if (q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + FSavepoint)) {
            q.exec(QStringLiteral("RELEASE SAVEPOINT ") + FSavepoint);
            UndoneTo(true);
        }
        return;
    }
    FDb.rollback();
}

} // namespace kro

namespace kro {

TKroBatch::TKroBatch(TKroDatabase& Database) : FDatabase(Database) {
    Begin();
}

TKroBatch::~TKroBatch() {
    End();
}

bool TKroBatch::Begin() {
    FJournal.clear();
    FUnits.clear();
    FTx.emplace(FDatabase);
    if (!FTx->Active()) {
        FError = FTx->LastError();
        return false;
    }
    // The transaction above recorded where the outer journal stood; this batch's writes go to its own.
    FOuterJournal = FDatabase.SetJournal(&FJournal);
    FRecording = true;
    return true;
}

void TKroBatch::Abandon() {
    End();
    if (FTx) {
        FTx->Rollback();
        FTx.reset();
    }
    FJournal.clear();
    FUnits.clear();
    FPassing = true;
}

void TKroBatch::End() {
    if (FRecording) {
        FDatabase.SetJournal(FOuterJournal);
        FRecording = false;
    }
}

bool TKroBatch::Run(const std::function<void()>& Unit, QString* Error) {
    const std::size_t start = FJournal.size();
    const quint64 failures = FDatabase.StatementFailures();
    const quint64 passing = FDatabase.PassingFailures();
    std::exception_ptr thrown;
    try {
        Unit();
    } catch (...) {
        thrown = std::current_exception();
    }
    if (FDatabase.PassingFailures() != passing) {
        // Busy or out of reach: running the other units again would fail the same way, so the whole batch is
        // given up. The writes of the units before this one are handed to the caller to run again later.
        FJournal.resize(start);
        FUnstored.insert(FUnstored.end(), FJournal.begin(), FJournal.end());
        Abandon();
        FDatabase.SetStatementFailures(failures);
        FError = FDatabase.LastPassingReason();
        if (Error != nullptr) {
            *Error = FError;
        }
        return false;
    }
    const bool failed = FDatabase.StatementFailures() != failures;
    if (!failed && (!thrown || FJournal.size() == start)) {
        if (FJournal.size() > start) {
            FUnits.push_back(start);
        } else {
            FJournal.resize(start);
        }
        if (thrown) {
            std::rethrow_exception(thrown);
        }
        return true;
    }
    if (Active()) {
        Undo(start);
        // The failure was the unit's own and is undone with it.
        FDatabase.SetStatementFailures(failures);
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    if (Error != nullptr) {
        *Error = QStringLiteral("a statement of it failed");
    }
    return false;
}

TStatementJournal TKroBatch::TakeUnstored() {
    return std::exchange(FUnstored, {});
}

bool TKroBatch::RunAgain(TKroDatabase& Database, const TStatementJournal& Writes, QString* Error, bool* Passing) {
    *Passing = false;
    TKroTransaction tx(Database);
    if (!tx.Active()) {
        *Error = tx.LastError();
        *Passing = true; // no transaction: the server is out of reach or busy
        return false;
    }
    for (const TRecordedStatement& statement : Writes) {
        QSqlError failure;
        if (!RunRecorded(Database, statement, Error, &failure)) {
            *Passing = IsPassingFailure(failure);
            return false;
        }
    }
    if (!tx.Commit()) {
        *Error = tx.LastError();
        *Passing = tx.Passing();
        return false;
    }
    return true;
}

bool TKroBatch::RunRecorded(const TRecordedStatement& Statement, QString* Error) {
    return RunRecorded(FDatabase, Statement, Error, nullptr);
}

bool TKroBatch::RunRecorded(TKroDatabase& Database, const TRecordedStatement& Statement, QString* Error,
                            QSqlError* Failure) {
    QSqlDatabase db = Database.LiveConnection(QStringLiteral("run a batch again"), Error);
    QSqlQuery q(db);
    bool ok = false;
    if (Statement.Direct) {
        ok = q.exec(Statement.Text);
    } else if (q.prepare(Statement.Text)) {
        for (std::size_t i = 0; i < Statement.Values.size(); ++i) {
            q.bindValue(static_cast<int>(i), Statement.Values[i]);
        }
        ok = q.exec();
    }
    if (!ok && Error != nullptr) {
        *Error = SqlErrorText(q.lastError());
    }
    if (!ok && Failure != nullptr) {
        // Not open: the connection class of SQLSTATE, which tells a passing failure.
        *Failure = db.isOpen() ? q.lastError()
                               : QSqlError(QString(), QString(), QSqlError::ConnectionError, QStringLiteral("08006"));
    }
    return ok;
}

void TKroBatch::Undo(std::size_t UnitStart) {
    TStatementJournal journal = std::move(FJournal);
    journal.resize(UnitStart);
    std::vector<std::size_t> units = std::move(FUnits);
    End();
    FTx->Rollback();
    FTx.reset();
    if (!Begin()) {
        WriteExceptionLog(LogError, QStringLiteral("TKroBatch"),
                          QStringLiteral("%1 units of a batch were lost with it: %2").arg(units.size()).arg(FError));
        return;
    }
    // Run again unrecorded: what is stored here is committed right away.
    End();
    for (std::size_t u = 0; u < units.size(); ++u) {
        const std::size_t end = u + 1 < units.size() ? units[u + 1] : journal.size();
        TKroTransaction one(FDatabase);
        QString why = one.LastError();
        bool ok = one.Active();
        for (std::size_t i = units[u]; ok && i < end; ++i) {
            ok = RunRecorded(journal[i], &why);
        }
        if (!ok || !one.Commit()) {
            WriteExceptionLog(
                LogError, QStringLiteral("TKroBatch"),
                QStringLiteral("the writes of a unit of a batch failed when run again and are dropped: %1")
                    .arg(why.isEmpty() ? one.LastError() : why));
        }
        ++FReplayed;
    }
    if (!FTx->Commit()) {
        WriteExceptionLog(
            LogError, QStringLiteral("TKroBatch"),
            QStringLiteral("%1 units of a batch were not stored: %2").arg(units.size()).arg(FTx->LastError()));
    }
    FTx.reset();
    Begin();
}

bool TKroBatch::Commit() {
    if (!Active()) {
        End();
        return false;
    }
    End();
    if (!FTx->Commit()) {
        FError = FTx->LastError();
        FPassing = FTx->Passing();
        if (FPassing) {
            FUnstored.insert(FUnstored.end(), FJournal.begin(), FJournal.end());
            FJournal.clear();
            FUnits.clear();
        }
        return false;
    }
    if (FOuterJournal != nullptr && FDatabase.Journal() == FOuterJournal) {
        // An enclosing batch may have to run these again too.
        FOuterJournal->insert(FOuterJournal->end(), FJournal.begin(), FJournal.end());
    }
    FJournal.clear();
    FUnits.clear();
    return true;
}

} // namespace kro
