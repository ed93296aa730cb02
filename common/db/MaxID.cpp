/*
 * Works out which numbers are still free for new rows, at start and while running. Load_Max_ID
 * walks the list built by NumberSources, reads the highest key of each entry through Get_Max_ID
 * and collects the results in one TMaxIDs; for kind 6 it also consults the numbering mark and the
 * rows above it. Take_Free_ID later finds one number for a positive kind from the same list, with
 * kind 6 going through ReserveUserCode, which moves the mark inside a transaction. Functions that
 * query the database return nullopt on failure and put the reason in Error when the caller gave
 * one.
 */
#include "common/db/MaxID.h"

#include "common/U_ExceptionLog.h"
#include "common/db/FreeNumber.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/TableNames.h"

#include <algorithm>

namespace kro {

// Three outcomes must be kept apart: a missing table gives Default, a table without matching rows
// gives 0, and a failure gives nullopt. With Default 1, an absent table yields 1 but an empty one
// yields 0. Where is pasted into the statement as it stands, so values belong in Params, under the
// placeholder names Where uses.
std::optional<qint64> Get_Max_ID(TKroDatabase& Database, const QString& Table, const QString& Field,
                                 const QString& Where, qint64 Default,
                                 const std::vector<std::pair<QString, QVariant>>& Params, QString* Error) {
    auto fail = [&](const QString& Message) -> std::optional<qint64> {
        WriteExceptionLog(LogDebug, QStringLiteral(" Get_Max_ID : ") + Message, Table + QLatin1Char('.') + Field);
        if (Error != nullptr) {
            *Error = Message;
        }
        return std::nullopt;
    };
    // A column name cannot be a bound parameter, so it goes into the SQL text and has to be quoted
    // first; an empty result means the name was refused.
    const QString field = Database.Quote(Field);
    if (field.isEmpty()) {
        return fail(QStringLiteral("\"%1\" is not a column name").arg(Field));
    }
    QString err;
    const auto exists = Database.TableExists(Table, &err);
    if (!exists) {
        return fail(err);
    }
    if (!*exists) {
        return Default;
    }
    QString sql = QStringLiteral("SELECT Max(") + field + QStringLiteral(") as Max_ID FROM [TableName]");
    if (!Where.isEmpty()) {
        sql += QStringLiteral("\r\n") + Where;
    }
    TKroQuery q(Database);
    if (!q.Prepare(sql, Table)) {
        return fail(q.LastError());
    }
    for (const auto& [name, value] : Params) {
        q.Bind(name, value);
    }
    if (!q.Exec()) {
        return fail(q.LastError());
    }
    if (!q.Next()) {
        return fail(QStringLiteral("no result row"));
    }
    // An aggregate without GROUP BY returns one row even when nothing matches, with NULL in it.
    // That NULL is the empty case and becomes 0.
    const QVariant max = q.Value(QStringLiteral("Max_ID"));
    return max.isNull() ? 0 : max.toLongLong();
}

// Reads the high-water mark itself, not the highest row, so numbers freed by a delete still count.
// A table that does not exist, or has no mark yet, gives 0; nullopt is kept for a refused name or
// a failed query.
std::optional<qint64> Get_AutoInc_Mark(TKroDatabase& Database, const QString& Table, const QString& Column,
                                       QString* Error) {
    auto fail = [&](const QString& Message) -> std::optional<qint64> {
        if (Error != nullptr) {
            *Error = Message;
        }
        return std::nullopt;
    };
    const auto canonical = TableNames::Canonical(Table);
    if (!canonical || Database.Quote(Column).isEmpty()) {
        return fail(QStringLiteral("\"%1.%2\" is not a column of the system").arg(Table, Column));
    }
    QString err;
    const auto exists = Database.TableExists(*canonical, &err);
    if (!exists) {
        return fail(err);
    }
    if (!*exists) {
        return 0;
    }
    TKroQuery q(Database, QStringLiteral("read the numbering of ") + *canonical);
    if (Database.Engine() == TDbEngine::SQLite) {
        // SQLite creates sqlite_sequence only when the first AUTOINCREMENT table is made, so its
        // absence means that nothing has been numbered and is no error.
        const auto marks = Database.TableExists(QStringLiteral("sqlite_sequence"), &err);
        if (!marks) {
            return fail(err);
        }
        if (!*marks) {
            return 0;
        }
        // MAX makes the query return a row even when the table has no entry; the NULL then reads
        // as 0 below.
        if (!q.Prepare(QStringLiteral("SELECT MAX(seq) FROM sqlite_sequence WHERE name = :pTable COLLATE NOCASE")) ||
            !q.Bind(QStringLiteral("pTable"), *canonical) || !q.Exec() || !q.Next()) {
            return fail(q.LastError());
        }
        return q.Value(0).isNull() ? 0 : q.Value(0).toLongLong();
    }
    // PostgreSQL parses the first argument as an identifier, so it is passed quoted, but takes the
    // second literally without folding its case, which is why the column is lowered here.
    if (!q.Prepare(QStringLiteral("SELECT pg_get_serial_sequence(:pTable, :pColumn)")) ||
        !q.Bind(QStringLiteral("pTable"), Database.Quote(*canonical)) ||
        !q.Bind(QStringLiteral("pColumn"), Column.toLower()) || !q.Exec() || !q.Next()) {
        return fail(q.LastError());
    }
    const QVariant sequence = q.Value(0);
    q.Close();
    if (sequence.isNull()) {
        return 0; // an older layout without its mark
    }
    // The name comes from the catalogue, already quoted where it needs it.
    if (!q.Exec(QStringLiteral("SELECT last_value FROM ") + sequence.toString()) || !q.Next()) {
        return fail(q.LastError());
    }
    return q.Value(0).toLongLong();
}

// Only looks; nothing is reserved, so another writer may take the number before the caller uses
// it. A missing table has no rows in the way and gives From back.
std::optional<qint64> Get_Free_ID(TKroDatabase& Database, const QString& Table, const QString& Column, qint64 From,
                                  QString* Error) {
    QString err;
    const auto exists = Database.TableExists(Table, &err);
    if (!exists) {
        if (Error != nullptr) {
            *Error = err;
        }
        return std::nullopt;
    }
    if (!*exists) {
        return From;
    }
    const QString column = Database.Quote(Column);
    TKroQuery q(Database, QStringLiteral("find a free number of ") + Table);
    if (column.isEmpty() ||
        !q.Prepare(QStringLiteral("SELECT ") + FreeNumberSql(QStringLiteral("[TableName]"), column,
                                                             QStringLiteral("CAST(:pFrom AS BIGINT)"),
                                                             QString::number(KroSchema::AutoIncTop)),
                   Table) ||
        !q.Bind(QStringLiteral("pFrom"), From) || !q.Exec() || !q.Next()) {
        // A refused column name ends the condition above before any statement ran, so q has no
        // error to report and the message is made here.
        if (Error != nullptr) {
            *Error = column.isEmpty() ? QStringLiteral("\"%1\" is not a column name").arg(Column) : q.LastError();
        }
        return std::nullopt;
    }
    // None free up to the top: From, as NextID starts over from 1 past the top.
    return q.Value(0).isNull() ? From : q.Value(0).toLongLong();
}

namespace {

// Where the start reads a counter from, and where the numbers of a counted kind live.
struct TNumberSource {
    // Positive kinds index TMaxIDs::Counters and can be asked for through Take_Free_ID; 0 and -1
    // serve the load at start alone.
    int Kind; // 0: the switch maximum, -1: the ticket base
    QString Table;
    const char* Field;
    const char* Where; // the rows the start's highest key comes from
    // The starting value when the table does not exist; an existing table without matching rows
    // starts from 0 instead.
    qint64 Default;
    // Values for the placeholders in Where. KeyRows gets none of them, because Take_Free_ID binds
    // just pFrom, so a condition there must spell its values out, as kind 8 does with 80. Change
    // both together.
    std::vector<std::pair<QString, QVariant>> Params;
    // The rows among which a number must be free (the other part of a two-column key); empty: every row.
    const char* KeyRows = "";
};

std::vector<TNumberSource> NumberSources(const QDate& Today) {
    // Where narrows the highest key read at start, while KeyRows narrows the search for a free
    // number. Kind 1 counts from the rows with DeviceType 0, yet has no KeyRows, so its free
    // number must be unused by every row of Device.
    return {
        {1, QStringLiteral("Device"), "DEVICE_ID", "WHERE DeviceType=0", 1, {}},
        {0, QStringLiteral("Device"), "DEVICE_ID", "WHERE DEVICE_ID >= 1000", 0, {}},
        {5, QStringLiteral("Manager"), "UserIDX", "", 1, {}},
        {6, QStringLiteral("IP_Users"), "IpUserCode", "", 1, {}},
        {11, QStringLiteral("RegIP_DATA"), "Mgmt_ID", "", 1, {}},
        {8,
         QStringLiteral("MgmtGroup"),
         "GroupCode",
         "WHERE GroupType=:pGroupType",
         0,
         {{QStringLiteral("pGroupType"), 80}},
         "GroupType = 80"},
        {9, QStringLiteral("PermitRule"), "Rule_ID", "", 0, {}},
        {10, QStringLiteral("PermitDevice"), "Mgmt_ID", "", 0, {}},
        {21, QStringLiteral("SNMPUserProfile"), "ProfileIDX", "", 0, {}},
        {31, QStringLiteral("Schedule"), "ID", "", 0, {}},
        {41, QStringLiteral("SL_AlertProfile"), "ProfileID", "", 0, {}},
        {42, QStringLiteral("FWUpgradeProfile"), "TaskID", "", 0, {}},
        {-1, TableNames::Dated(QStringLiteral("Alert_"), Today), "TicketNo", "", 0, {}},
        // Alerts an earlier run left open are closed into today's table after this load: their numbers are taken.
        {-1, QStringLiteral("CurrentAlert"), "TicketNo", "", 0, {}},
    };
}

// The null date is harmless: it only shapes the dated alert table's name, and that entry has kind
// -1, which the test for a positive kind keeps from being returned.
std::optional<TNumberSource> NumberSourceOf(int Kind) {
    for (TNumberSource& s : NumberSources(QDate())) {
        if (s.Kind == Kind && Kind > 0) {
            return std::move(s);
        }
    }
    return std::nullopt;
}

// Kind 6: the IP users' own numbering gives the number, in one transaction with the writers of the table (the
// trigger's advisory lock on PostgreSQL, the write lock on SQLite), and the mark moves to it. Past the top, where
// nothing above the mark is free, the mark goes back to the number taken, as the start lowers a mark at the top.
std::optional<TFreeID> ReserveUserCode(TKroDatabase& Database, const TNumberSource& Source, qint64 Top,
                                       QString* Error) {
    auto fail = [&](const QString& Message) -> std::optional<TFreeID> {
        if (Error != nullptr) {
            *Error = Message;
        }
        return std::nullopt;
    };
    const QString table = Database.Quote(Source.Table);
    const QString column = Database.Quote(QString::fromLatin1(Source.Field));
    const QString top = QString::number(Top);
    TKroTransaction tx(Database);
    if (!tx.Active()) {
        return fail(tx.LastError());
    }
    TKroQuery q(Database, QStringLiteral("reserve a number of ") + Source.Table);
    if (Database.Engine() == TDbEngine::Postgres) {
        // The lock is keyed by the table's oid and held until the transaction ends. Taking it in a
        // statement of its own matters: under PostgreSQL's default isolation the next statement
        // then sees the rows committed by whoever held the lock before.
        if (!q.Prepare(QStringLiteral("SELECT pg_get_serial_sequence(:pTable, :pColumn), "
                                      "pg_advisory_xact_lock(CAST(CAST(to_regclass(:pTable) AS oid) AS bigint))")) ||
            !q.Bind(QStringLiteral("pTable"), table) ||
            !q.Bind(QStringLiteral("pColumn"), QString::fromLatin1(Source.Field).toLower()) || !q.Exec() || !q.Next()) {
            return fail(q.LastError());
        }
        const QVariant sequence = q.Value(0);
        q.Close();
        // Get_AutoInc_Mark reads this case as 0, but here there would be no mark to move, and so
        // nothing to reserve the number with.
        if (sequence.isNull()) {
            return fail(QStringLiteral("%1 has no numbering mark").arg(Source.Table));
        }
        // The name comes from the catalogue, already quoted where it needs it.
        const QString mark = QStringLiteral("(SELECT last_value FROM %1)").arg(sequence.toString());
        // setval returns the value it sets, so the row read below is the number taken, and the
        // sequence continues above it. PostgreSQL does not undo setval on rollback: a failed
        // commit skips a number and does not hand it out twice.
        if (!q.Prepare(QStringLiteral("SELECT setval(CAST(:pSequence AS regclass), %1)")
                           .arg(NextNumberSql(table, column, mark, top))) ||
            !q.Bind(QStringLiteral("pSequence"), sequence) || !q.Exec() || !q.Next()) {
            return fail(q.LastError());
        }
    } else {
        const QString mark = QStringLiteral("(SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence WHERE name = :pTable)");
        // The UPDATE that follows needs a row to change, and sqlite_sequence has no unique
        // constraint on name, so a zero mark is inserted only where none exists.
        if (!q.Prepare(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT :pTable, 0 "
                                      "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = :pTable)")) ||
            !q.Bind(QStringLiteral("pTable"), Source.Table) || !q.Exec() ||
            !q.Prepare(QStringLiteral("UPDATE sqlite_sequence SET seq = %1 WHERE name = :pTable")
                           .arg(NextNumberSql(table, column, mark, top))) ||
            !q.Bind(QStringLiteral("pTable"), Source.Table) || !q.Exec() ||
            !q.Prepare(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = :pTable")) ||
            !q.Bind(QStringLiteral("pTable"), Source.Table) || !q.Exec() || !q.Next()) {
            return fail(q.LastError());
        }
    }
    const QVariant number = q.Value(0);
    q.Close();
    // NULL means the search found no number up to Top. Leaving before Commit keeps an empty mark
    // from being committed on SQLite.
    if (number.isNull()) {
        return fail(QStringLiteral("no number is left in %1").arg(Source.Table));
    }
    // The number is handed out only after the commit succeeds, since on SQLite the moved mark
    // counts for other connections only from then on.
    if (!tx.Commit()) {
        return fail(tx.LastError());
    }
    return TFreeID{number.toLongLong(), true};
}

} // namespace

bool HasNumberTable(int Kind) {
    return NumberSourceOf(Kind).has_value();
}

// Searches from After + 1 up to Top and, if that range is full, again from 1: with After 2999 it
// tries 3000 and up first, then the low numbers. Unlike Get_Free_ID, a missing table is a failure
// here.
std::optional<TFreeID> Take_Free_ID(TKroDatabase& Database, int Kind, qint64 After, qint64 Top, QString* Error) {
    auto fail = [&](const QString& Message) -> std::optional<TFreeID> {
        if (Error != nullptr) {
            *Error = Message;
        }
        return std::nullopt;
    };
    const std::optional<TNumberSource> source = NumberSourceOf(Kind);
    if (!source) {
        return fail(QStringLiteral("kind %1 has no table").arg(Kind));
    }
    QString err;
    const auto exists = Database.TableExists(source->Table, &err);
    if (!exists) {
        return fail(err);
    }
    if (!*exists) {
        return fail(QStringLiteral("%1 does not exist").arg(source->Table));
    }
    // After is not passed on, because for this kind the stored mark decides where the search
    // begins.
    if (Kind == 6) {
        return ReserveUserCode(Database, *source, Top, Error);
    }
    const QString column = Database.Quote(QString::fromLatin1(source->Field));
    const QString rows = QString::fromLatin1(source->KeyRows);
    const QString top = QString::number(Top);
    TKroQuery q(Database, QStringLiteral("find a free number of ") + source->Table);
    if (!q.Prepare(QStringLiteral("SELECT COALESCE(%1, %2)")
                       .arg(FreeNumberSql(QStringLiteral("[TableName]"), column,
                                          QStringLiteral("CAST(:pFrom AS BIGINT)"), top, rows),
                            FreeNumberSql(QStringLiteral("[TableName]"), column, QStringLiteral("1"), top, rows)),
                   source->Table) ||
        !q.Bind(QStringLiteral("pFrom"), After + 1) || !q.Exec() || !q.Next()) {
        return fail(q.LastError());
    }
    if (q.Value(0).isNull()) {
        return fail(QStringLiteral("no number is left in %1").arg(source->Table));
    }
    // False, in contrast to the true from ReserveUserCode: the number was found free but no mark
    // moved, so it stays open to others until a row uses it.
    return TFreeID{q.Value(0).toLongLong(), false};
}

// All or nothing: the first source that cannot be read ends the load with nullopt, so no counter
// starts from a partial result. Today selects the dated alert table.
std::optional<TMaxIDs> Load_Max_ID(TKroDatabase& Database, const QDate& Today, QString* Error) {
    TMaxIDs ids;
    for (const TNumberSource& s : NumberSources(Today)) {
        QString err;
        // A counter counts the lower half of the range only: a number given at the top is no counter's start.
        QString where = QString::fromLatin1(s.Where);
        std::vector<std::pair<QString, QVariant>> params = s.Params;
        // The limit is 1073741823, half the range. Kind 9 has no condition and gets "WHERE Rule_ID
        // <= :pLimit"; kind 1 has one and gets the limit after AND. Kinds 0 and -1 are read
        // without a limit.
        if (s.Kind > 0) {
            where += (where.isEmpty() ? QStringLiteral("WHERE ") : QStringLiteral(" AND ")) +
                     QString::fromLatin1(s.Field) + QStringLiteral(" <= :pLimit");
            params.emplace_back(QStringLiteral("pLimit"), KroSchema::AutoIncMarkLimit);
        }
        const auto max = Get_Max_ID(Database, s.Table, QString::fromLatin1(s.Field), where, s.Default, params, &err);
        if (!max) {
            const QString text =
                QStringLiteral("cannot read the highest %1 of %2: %3").arg(QString::fromLatin1(s.Field), s.Table, err);
            WriteExceptionLog(LogError, QStringLiteral("DM_KRO.Load_Max_ID"), text);
            if (Error != nullptr) {
                *Error = text;
            }
            return std::nullopt;
        }
        qint64 highest = *max;
        if (s.Kind == 6) {
            // An AUTOINC column: numbers freed by a delete are not handed out again either.
            const auto mark = Get_AutoInc_Mark(Database, s.Table, QString::fromLatin1(s.Field), &err);
            // A mark at the top (moved there by an earlier release) leaves the lower numbers to count from.
            if (mark && *mark < KroSchema::AutoIncTop) {
                highest = std::max(highest, *mark);
            }
            // Numbers a writer gave above the limit move no mark: the count goes past those taken right above it,
            // to the number the table's own numbering gives next.
            const auto free =
                mark ? Get_Free_ID(Database, s.Table, QString::fromLatin1(s.Field), highest + 1, &err) : std::nullopt;
            // Also reached when the mark could not be read: Get_Free_ID is then skipped, and err
            // still holds the reason from Get_AutoInc_Mark.
            if (!free) {
                const QString text = QStringLiteral("cannot read the numbering of %1: %2").arg(s.Table, err);
                WriteExceptionLog(LogError, QStringLiteral("DM_KRO.Load_Max_ID"), text);
                if (Error != nullptr) {
                    *Error = text;
                }
                return std::nullopt;
            }
            // Counters hold the last number used, hence one less than the free one. With highest
            // row 40, mark 45 and rows 46 and 47 given by a writer above the limit of the mark,
            // the free number is 48 and the counter starts at 47.
            highest = *free - 1;
        }
        if (s.Kind > 0) {
            ids.Counters[s.Kind] = highest;
        } else if (s.Kind == 0) {
            ids.MaxSwitchID = *max;
        } else {
            // Two sources share kind -1, today's alert table and CurrentAlert, so the larger is
            // kept whichever is read first.
            ids.TicketBase = std::max(ids.TicketBase, *max);
        }
    }
    return ids;
}

// Switch numbers are counted from 1000, and the limit is raised once the highest reaches it, with
// 200 to spare. For a limit of 500, switch 1500 gives 1500 - 1000 + 200 = 700, while 1499 gives
// nullopt and the limit stays. A maximum of 0, meaning no switch was found, also changes nothing.
std::optional<int> RaisedMaxDeviceCount(qint64 MaxSwitchID, int MaxDeviceCount) {
    if (MaxSwitchID > 0 && MaxSwitchID - 1000 >= MaxDeviceCount) {
        return static_cast<int>(MaxSwitchID - 1000 + 200);
    }
    return std::nullopt;
}

} // namespace kro
