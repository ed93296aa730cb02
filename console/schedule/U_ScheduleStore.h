#pragma once
// The console's side of the scheduled tasks: the rows of table Schedule of one task type, and the statements and
// requests that add, change and delete a task or ask the server to run a job once. A request is queued only after
// its statement succeeded, and a statement runs only while the request queue has room, so that the table and the
// server's task list never part.

#include "console/devedit/U_DeviceEditorCommon.h"

#include "common/ScheduleRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kro::console {

// One row of table Schedule: its record and its Data blob.
struct TStoredTask {
    TScheduleTaskData Task;
    QByteArray Data;
};

class TScheduleStore {
public:
    static constexpr std::int32_t kIdentifierKind = 31;

    explicit TScheduleStore(TDeviceEditorContext Context) : FContext(std::move(Context)) {}

    const TDeviceEditorContext& Context() const { return FContext; }

    // The rows of TaskType in the order of their IDs; none (Error says why) when the statement failed.
    std::optional<std::vector<TStoredTask>> Load(std::uint8_t TaskType, QString* Error) const;
    // A new task (ID -1) is inserted with a fresh identifier, which Task takes; a stored one is updated. Then
    // 1602 or 1603 is queued. Data: the blob; none: the record itself as stored. WithOverride: the data backup's
    // column IsOverride is written too. False (the operator told) when nothing was stored and nothing sent.
    bool Save(TScheduleTaskData& Task, const std::optional<QByteArray>& Data, bool WithOverride) const;
    // Deletes the row of ID, then queues 1604. False (the operator told) when the row stays.
    bool Delete(std::int32_t ID) const;
    // Queues a run-once request of TaskType with a fresh identifier; the table does not change.
    bool RunOnce(std::uint8_t TaskType) const;

private:
    // True when a request can be queued; else the operator is told.
    bool CanPost(const QString& Where) const;
    bool Post(std::int32_t Code, const TScheduleTaskData& Task, const QString& Where) const;
    void Fail(const QString& Where, const QString& Text) const;

    TDeviceEditorContext FContext;
};

} // namespace kro::console
