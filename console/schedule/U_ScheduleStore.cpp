/*
 * Reads and changes the rows of table Schedule and queues the matching requests to the server.
 * Save and Delete first check that a request can be queued, then run the SQL statement, then post.
 * RunOnce posts without touching the table. Failures found here go through Fail, which logs them
 * and tells the operator. The INSERT and UPDATE texts are generated from one column list, whose
 * names must match the parameters bound in BindTask.
 */
#include "console/schedule/U_ScheduleStore.h"

#include "console/core/U_ManageSocket.h"
#include "console/data/UD_DMSessions.h"

#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

#include <utility>

namespace kro::console {

namespace {

const QString kClass = QStringLiteral("TScheduleStore");
// Separated by a comma and one blank, which InsertText and UpdateText rely on to split the list. A
// column added here also needs a Bind in BindTask and a read in Load.
const QString kColumns = QStringLiteral("TaskType, ScheduleName, ScheduleType, DayOfWeek, RunTime, Data");

// The statement's values from the record; Data bound as a blob (an empty one for the phone-list update).
bool BindTask(TKroQuery& Query, const TScheduleTaskData& Task, const QByteArray& Data, bool WithOverride) {
    // Each parameter is named after its column with a leading p. The chain stops at the first
    // failed Bind, so LastError still belongs to that one. A null Data is exchanged for a non-null
    // array before it is bound.
    bool ok = Query.Bind(QStringLiteral("pID"), Task.ID) &&
              Query.Bind(QStringLiteral("pTaskType"), static_cast<int>(Task.TaskType)) &&
              Query.Bind(QStringLiteral("pScheduleName"), Task.Name()) &&
              Query.Bind(QStringLiteral("pScheduleType"), static_cast<int>(Task.ScheduleType)) &&
              Query.Bind(QStringLiteral("pDayOfWeek"), Task.DayOfWeek) &&
              Query.Bind(QStringLiteral("pRunTime"), Task.RunTime) &&
              Query.Bind(QStringLiteral("pData"), Data.isNull() ? QByteArray("") : Data);
    if (ok && WithOverride) {
        // Bound only when the statement was built with the same flag; otherwise it has no such
        // parameter.
        ok = Query.Bind(QStringLiteral("pIsOverride"), Task.Overwrite);
    }
    return ok;
}

QString InsertText(bool WithOverride) {
    QString columns = kColumns;
    if (WithOverride) {
        columns += QStringLiteral(", IsOverride");
    }
    // Turns "TaskType, ScheduleName" into ":TaskType, :pScheduleName". The replacement misses the
    // first name, which has no separator before it, so the next line inserts its p and gives
    // ":pTaskType".
    QString params = QLatin1Char(':') + QString(columns).replace(QStringLiteral(", "), QStringLiteral(", :p"));
    params.insert(1, QLatin1Char('p'));
    return QStringLiteral("INSERT INTO Schedule (ID, %1)\r\nVALUES (:pID, %2)").arg(columns, params);
}

QString UpdateText(bool WithOverride) {
    QStringList sets;
    QString columns = kColumns;
    if (WithOverride) {
        columns += QStringLiteral(", IsOverride");
    }
    for (const QString& c : columns.split(QStringLiteral(", "))) {
        // Gives pairs such as "DayOfWeek = :pDayOfWeek". ID is not in the list and appears only in
        // the WHERE clause, so an update never changes it.
        sets << c + QStringLiteral(" = :p") + c;
    }
    return QStringLiteral("UPDATE Schedule SET ") + sets.join(QStringLiteral(", ")) +
           QStringLiteral("\r\nWHERE ID = :pID");
}

} // namespace

std::optional<std::vector<TStoredTask>> TScheduleStore::Load(std::uint8_t TaskType, QString* Error) const {
    if (FContext.Admin.Sessions == nullptr) {
        if (Error != nullptr) {
            *Error = QStringLiteral("no database session");
        }
        return std::nullopt;
    }
    TKroQuery q(FContext.Admin.Sessions->Server(), QStringLiteral("read the scheduled tasks"));
    if (!q.Prepare(QStringLiteral("SELECT * FROM Schedule\r\nWHERE TaskType=:pTaskType ORDER BY ID")) ||
        !q.Bind(QStringLiteral("pTaskType"), static_cast<int>(TaskType)) || !q.Exec()) {
        if (Error != nullptr) {
            *Error = q.LastError();
        }
        return std::nullopt;
    }
    std::vector<TStoredTask> rows;
    while (q.Next()) {
        // Starts from a default record, so fields that have no column keep the values New gave
        // them. The record is built from the columns; the blob is carried along undecoded.
        TStoredTask row{TScheduleTaskData::New(TaskType), q.Value(QStringLiteral("Data")).toByteArray()};
        row.Task.ID = q.Value(QStringLiteral("ID")).toInt();
        row.Task.TaskType = static_cast<std::uint8_t>(q.Value(QStringLiteral("TaskType")).toInt());
        row.Task.SetName(q.Value(QStringLiteral("ScheduleName")).toString());
        row.Task.ScheduleType = static_cast<std::uint8_t>(q.Value(QStringLiteral("ScheduleType")).toInt());
        row.Task.DayOfWeek = q.Value(QStringLiteral("DayOfWeek")).toInt();
        row.Task.RunTime = q.Value(QStringLiteral("RunTime")).toInt();
        const QVariant over = q.Value(QStringLiteral("IsOverride"));
        row.Task.Overwrite = over.isNull() ? 0 : over.toInt();
        rows.push_back(std::move(row));
    }
    return rows;
}

// The log entry is written first and does not depend on the error box, which is optional.
void TScheduleStore::Fail(const QString& Where, const QString& Text) const {
    WriteExceptionLog(LogError, kClass + QLatin1Char('.') + Where, Text);
    if (FContext.Admin.ShowError) {
        FContext.Admin.ShowError(QStringLiteral(" Error"), Text);
    }
}

// Called before any statement runs, so that a missing link or a full queue stops the change while
// the table is still untouched.
bool TScheduleStore::CanPost(const QString& Where) const {
    TManageSocket* link = FContext.Admin.Link;
    if (link == nullptr) {
        Fail(Where, QStringLiteral("The schedule is not changed: there is no link to the server."));
        return false;
    }
    if (link->Spool().Count() >= link->Spool().Capacity()) {
        Fail(Where, QStringLiteral("The schedule is not changed: the request queue to the server is full."));
        return false;
    }
    return true;
}

bool TScheduleStore::Post(std::int32_t Code, const TScheduleTaskData& Task, const QString& Where) const {
    TSpoolMsg msg;
    msg.Code = Code;
    msg.Value12 = Task.ID;
    // A copy is sent, with OptionData and NextRunTime cleared just as in the record that Save
    // stores. The caller's task keeps its own values.
    TScheduleTaskData sent = Task;
    sent.OptionData = 0;
    sent.NextRunTime = 0;
    msg.Record = sent.ToBytes();
    return FContext.Post(std::move(msg), kClass + QLatin1Char('.') + Where);
}

bool TScheduleStore::Save(TScheduleTaskData& Task, const std::optional<QByteArray>& Data, bool WithOverride) const {
    const QString where = QStringLiteral("Save");
    // Besides the record's own check, kinds above skMonthly are refused: a manual run belongs to
    // RunOnce and never becomes a row.
    if (const QString why = Task.Invalid(); !why.isEmpty() || Task.ScheduleType > skMonthly) {
        Fail(where, QStringLiteral("The task is not saved: ") +
                        (why.isEmpty() ? QStringLiteral("a stored task runs daily, weekly or monthly") : why) +
                        QLatin1Char('.'));
        return false;
    }
    if (FContext.Admin.Sessions == nullptr || !CanPost(where)) {
        return false;
    }
    // A negative ID marks a new task. It is remembered now because Task.ID is overwritten before
    // the request code is chosen.
    const bool isNew = Task.ID < 0;
    QString error;
    // Shared by insert and update. The ID comes in as an argument because a new task gets it only
    // inside WithNextID. The default blob is made from stored, after the ID is set, so the blob
    // carries the final ID too.
    const auto write = [&](std::int32_t ID) {
        TScheduleTaskData stored = Task;
        stored.ID = ID;
        stored.OptionData = 0;
        stored.NextRunTime = 0;
        TKroQuery q(FContext.Admin.Sessions->Server(),
                    isNew ? QStringLiteral("add a scheduled task") : QStringLiteral("change a scheduled task"));
        if (!q.Prepare(isNew ? InsertText(WithOverride) : UpdateText(WithOverride)) ||
            !BindTask(q, stored, Data ? *Data : stored.ToBytes(), WithOverride) || !q.Exec()) {
            error = q.LastError();
            return false;
        }
        return true;
    };
    if (isNew) {
        const std::optional<std::int32_t> id = FContext.WithNextID(kIdentifierKind, write, &error);
        if (!id) {
            Fail(where, QStringLiteral("The task is not saved: ") + error);
            return false;
        }
        // Taken over only after the insert succeeded; after a failed one the task still counts as
        // new and can be saved again.
        Task.ID = *id;
    } else if (!write(Task.ID)) {
        Fail(where, QStringLiteral("The task is not saved: ") + error);
        return false;
    }
    return Post(isNew ? cmdScheduleTaskAdd : cmdScheduleTaskChange, Task, where);
}

bool TScheduleStore::Delete(std::int32_t ID) const {
    const QString where = QStringLiteral("Delete");
    if (FContext.Admin.Sessions == nullptr || !CanPost(where)) {
        return false;
    }
    TKroQuery q(FContext.Admin.Sessions->Server(), QStringLiteral("delete a scheduled task"));
    if (!q.Prepare(QStringLiteral("DELETE FROM Schedule\r\nWHERE ID = :pID")) || !q.Bind(QStringLiteral("pID"), ID) ||
        !q.Exec()) {
        Fail(where, QStringLiteral("The task is not deleted: ") + q.LastError());
        return false;
    }
    TSpoolMsg msg;
    msg.Code = cmdScheduleTaskDelete;
    // The ID alone identifies the task to be removed, so no record is attached.
    msg.Value12 = ID;
    return FContext.Post(std::move(msg), kClass + QLatin1Char('.') + where);
}

bool TScheduleStore::RunOnce(std::uint8_t TaskType) const {
    const QString where = QStringLiteral("RunOnce");
    if (!CanPost(where)) {
        return false;
    }
    QString error;
    // The callback writes nothing and reports success, so an identifier is obtained without a row
    // being stored for it.
    const std::optional<std::int32_t> id = FContext.WithNextID(
        kIdentifierKind, [](std::int32_t) { return true; }, &error);
    if (!id) {
        Fail(where, QStringLiteral("The server was not asked: ") + error);
        return false;
    }
    TScheduleTaskData task = TScheduleTaskData::New(TaskType);
    task.ID = *id;
    // The request uses the same code as a newly added task; the manual kind is what sets it apart
    // from the daily, weekly and monthly tasks that Save sends.
    task.ScheduleType = skManually;
    return Post(cmdScheduleTaskAdd, task, where);
}

} // namespace kro::console
