#pragma once
// New device alerts as rows of CurrentAlert. Alerts open one at a time as their messages come; while a drain's
// batch handles a message on a thread, the alerts it opens are gathered instead of written, and the batch writes
// the alerts of all its messages in one multi-row statement. When the database refuses that statement, each
// message's alerts are written again on their own, so only a refused message's alerts are lost.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace kro {

class TKroDatabase;

// One new alert: open (State 0), its ticket already taken.
struct TAlertRow {
    std::int32_t Ticket = 0;
    int LogDate = 0; // day number
    int LogTime = 0; // seconds since midnight
    std::int32_t DeviceID = 0;
    int LogType = 0;
    int LogCode = 0;
    int LogCode2 = 0;
    int LogCode3 = 0;
    QDateTime UpdateTime;
    QString Msg;
};

// Writes Rows into CurrentAlert, in groups of up to a few hundred rows per statement. False, with Error set,
// when a statement failed (the rows before it may be written: run it inside a transaction or savepoint).
bool InsertAlertRows(TKroDatabase& Database, const std::vector<TAlertRow>& Rows, QString* Error);

// Gathers the alerts this thread opens into Into for as long as it lives; the alerts are not written. Scopes
// nest: the inner one gathers, and the outer one gathers again once it ends. Into may be null: written at once.
class TAlertGathering {
public:
    explicit TAlertGathering(std::vector<TAlertRow>* Into);
    ~TAlertGathering();
    TAlertGathering(const TAlertGathering&) = delete;
    TAlertGathering& operator=(const TAlertGathering&) = delete;

    // Where this thread's new alerts go; null when they are written at once.
    static std::vector<TAlertRow>* OnThisThread();

private:
    std::vector<TAlertRow>* FOuter;
};

// The alerts a drain's messages opened, one entry per message (the device it came from and its alerts), in the
// order the messages came.
class TAlertRowGroup {
public:
    using TRow = std::pair<std::int64_t, std::vector<TAlertRow>>;

    void Add(std::int64_t DeviceID, std::vector<TAlertRow> Alerts) { FRows.emplace_back(DeviceID, std::move(Alerts)); }
    bool Empty() const { return FRows.empty(); }
    int Size() const { return static_cast<int>(FRows.size()); }
    const std::vector<TRow>& Rows() const { return FRows; }
    // Every message's alerts, in order.
    std::vector<TAlertRow> All() const;
    // Whether a message of the device opened alerts that are not written yet.
    bool Holds(std::int64_t DeviceID) const;
    // Forgets the first Count entries (they were written).
    void DropFirst(int Count) { FRows.erase(FRows.begin(), FRows.begin() + Count); }
    void Clear() { FRows.clear(); }

private:
    std::vector<TRow> FRows;
};

} // namespace kro
