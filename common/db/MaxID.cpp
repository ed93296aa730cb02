#include "common/db/MaxID.h"

#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "common/db/TableNames.h"

#include <algorithm>

namespace kro {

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
    const QVariant max = q.Value(QStringLiteral("Max_ID"));
    return max.isNull() ? 0 : max.toLongLong();
}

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
        const auto marks = Database.TableExists(QStringLiteral("sqlite_sequence"), &err);
        if (!marks) {
            return fail(err);
        }
        if (!*marks) {
            return 0;
        }
        if (!q.Prepare(QStringLiteral("SELECT MAX(seq) FROM sqlite_sequence WHERE name = :pTable COLLATE NOCASE")) ||
            !q.Bind(QStringLiteral("pTable"), *canonical) || !q.Exec() || !q.Next()) {
            return fail(q.LastError());
        }
        return q.Value(0).isNull() ? 0 : q.Value(0).toLongLong();
    }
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
        !q.Prepare(
            QStringLiteral(
                "SELECT MIN(f.n) FROM (SELECT CAST(:pFrom AS BIGINT) AS n UNION ALL SELECT CAST(%1 AS BIGINT) + 1 "
                "FROM [TableName] WHERE %1 >= :pFrom2) AS f WHERE f.n <= :pTop AND NOT EXISTS "
                "(SELECT 1 FROM [TableName] AS o WHERE o.%1 = f.n)")
                .arg(column),
            Table) ||
        !q.Bind(QStringLiteral("pFrom"), From) || !q.Bind(QStringLiteral("pFrom2"), From) ||
        !q.Bind(QStringLiteral("pTop"), KroSchema::AutoIncTop) || !q.Exec() || !q.Next()) {
        if (Error != nullptr) {
            *Error = column.isEmpty() ? QStringLiteral("\"%1\" is not a column name").arg(Column) : q.LastError();
        }
        return std::nullopt;
    }
    // None free up to the top: From, as NextID starts over from 1 past the top.
    return q.Value(0).isNull() ? From : q.Value(0).toLongLong();
}

std::optional<TMaxIDs> Load_Max_ID(TKroDatabase& Database, const QDate& Today, QString* Error) {
    struct Source {
        int Kind; // 0: the switch maximum, -1: the ticket base
        QString Table;
        const char* Field;
        const char* Where;
        qint64 Default;
        std::vector<std::pair<QString, QVariant>> Params;
    };
    const std::vector<Source> sources{
        {1, QStringLiteral("Device"), "DEVICE_ID", "WHERE DeviceType=0", 1, {}},
        {0, QStringLiteral("Device"), "DEVICE_ID", "WHERE DEVICE_ID >= 1000", 0, {}},
        {5, QStringLiteral("Manager"), "UserIDX", "", 1, {}},
        // Numbers a writer gave above the mark's limit are not counted, as the table's own numbering does not.
        {6,
         QStringLiteral("IP_Users"),
         "IpUserCode",
         "WHERE IpUserCode <= :pLimit",
         1,
         {{QStringLiteral("pLimit"), KroSchema::AutoIncMarkLimit}}},
        {11, QStringLiteral("RegIP_DATA"), "Mgmt_ID", "", 1, {}},
        {8,
         QStringLiteral("MgmtGroup"),
         "GroupCode",
         "WHERE GroupType=:pGroupType",
         0,
         {{QStringLiteral("pGroupType"), 80}}},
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
    TMaxIDs ids;
    for (const Source& s : sources) {
        QString err;
        const auto max = Get_Max_ID(Database, s.Table, QString::fromLatin1(s.Field), QString::fromLatin1(s.Where),
                                    s.Default, s.Params, &err);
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
            if (!free) {
                const QString text = QStringLiteral("cannot read the numbering of %1: %2").arg(s.Table, err);
                WriteExceptionLog(LogError, QStringLiteral("DM_KRO.Load_Max_ID"), text);
                if (Error != nullptr) {
                    *Error = text;
                }
                return std::nullopt;
            }
            highest = *free - 1;
        }
        if (s.Kind > 0) {
            ids.Counters[s.Kind] = highest;
        } else if (s.Kind == 0) {
            ids.MaxSwitchID = *max;
        } else {
            ids.TicketBase = std::max(ids.TicketBase, *max);
        }
    }
    return ids;
}

std::optional<int> RaisedMaxDeviceCount(qint64 MaxSwitchID, int MaxDeviceCount) {
    if (MaxSwitchID > 0 && MaxSwitchID - 1000 >= MaxDeviceCount) {
        return static_cast<int>(MaxSwitchID - 1000 + 200);
    }
    return std::nullopt;
}

} // namespace kro
