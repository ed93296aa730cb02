#include "common/db/KroQuery.h"

#include "common/db/TableNames.h"

#include <QSqlError>

namespace kro {

namespace {

QString ErrorText(const QSqlError& Error) {
    QString text = Error.databaseText();
    if (text.isEmpty()) {
        text = Error.text();
    }
    return text.trimmed();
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

} // namespace

TKroQuery::TKroQuery(TKroDatabase& Database) : FDatabase(Database) {}

bool TKroQuery::Fail(const QString& Text) {
    FError = Text;
    return false;
}

// Binds FQuery to the calling thread's connection; a query made on another thread starts afresh.
bool TKroQuery::Ready(bool Quick) {
    if (Quick && FPrepared && FThread == std::this_thread::get_id()) {
        return true;
    }
    QString err;
    QSqlDatabase db = FDatabase.Connection(&err);
    if (!db.isOpen()) {
        return Fail(err);
    }
    if (db.connectionName() != FConnection || FQuery.driver() != db.driver()) {
        FQuery = QSqlQuery(db);
        FQuery.setForwardOnly(true);
        FConnection = db.connectionName();
        FThread = std::this_thread::get_id();
        FPrepared = false;
        FSource.clear();
    }
    return true;
}

bool TKroQuery::Prepare(const QString& Sql, const QString& TableName) {
    FError.clear();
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
    FPrepared = false;
    FSource.clear();
    const auto statement = RewriteStatement(source, FDatabase.Engine());
    if (!statement) {
        return Fail(QStringLiteral("malformed statement: %1").arg(Sql.simplified()));
    }
    FParameters = statement->Parameters;
    FValues.assign(FParameters.size(), QVariant());
    FBound.assign(FParameters.size(), false);
    FQuery.finish();
    // PostgreSQL prepares only data statements; others run as sent (they carry no parameters).
    if (!FParameters.isEmpty() || FDatabase.Engine() == TDbEngine::SQLite) {
        if (!FQuery.prepare(statement->Text)) {
            return Fail(ErrorText(FQuery.lastError()));
        }
    }
    FSource = source;
    FSourceText = statement->Text;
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

bool TKroQuery::Exec() {
    if (!FPrepared) {
        return Fail(FError.isEmpty() ? QStringLiteral("no statement prepared") : FError);
    }
    if (!Ready(true) || !FPrepared) {
        return Fail(FError.isEmpty() ? QStringLiteral("the statement was prepared on another thread") : FError);
    }
    if (FParameters.isEmpty() && FDatabase.Engine() == TDbEngine::Postgres) {
        if (!FQuery.exec(FSourceText)) {
            return Fail(ErrorText(FQuery.lastError()));
        }
        FError.clear();
        return true;
    }
    for (size_t i = 0; i < FValues.size(); ++i) {
        if (!FBound[i]) {
            return Fail(QStringLiteral("parameter %1 is not bound").arg(FParameters[static_cast<qsizetype>(i)]));
        }
        FQuery.bindValue(static_cast<int>(i), EngineValue(FValues[i], FDatabase.Engine()));
    }
    if (!FQuery.exec()) {
        return Fail(ErrorText(FQuery.lastError()));
    }
    FError.clear();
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

TKroTransaction::TKroTransaction(TKroDatabase& Database) {
    FDb = Database.Connection(&FError);
    if (FDb.isOpen()) {
        FActive = FDb.transaction();
        if (!FActive) {
            FError = ErrorText(FDb.lastError());
        }
    }
}

TKroTransaction::~TKroTransaction() {
    Rollback();
}

bool TKroTransaction::Commit() {
    if (!FActive) {
        return false;
    }
    FActive = false;
    if (!FDb.commit()) {
        FError = ErrorText(FDb.lastError());
        FDb.rollback();
        return false;
    }
    return true;
}

void TKroTransaction::Rollback() {
    if (FActive) {
        FActive = false;
        FDb.rollback();
    }
}

} // namespace kro
