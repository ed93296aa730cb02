#pragma once
// The failures of one repeated write told in the daily log by count: the first at once, those that follow within a
// period as one line with their count when the next failure comes after it, and the first success after them as
// one line with the count in all; at the owner's stop, the failures not told yet as one line. A database that
// refuses every login row writes a few lines, not one per login.
// Not locked: the owner calls it under the lock that orders its writes.

#include <QDateTime>
#include <QString>

#include <functional>

namespace kro {

class TCountedFailure {
public:
    using TWrite = std::function<void(const QString& Text)>;

    // What: the things written, in the plural ("rows of the operators' log").
    TCountedFailure(QString What, qint64 PeriodSecs, TWrite Write);

    // Count things failed at once for Reason.
    void Failed(const QDateTime& Now, const QString& Reason, qint64 Count = 1);
    void Succeeded(const QDateTime& Now);
    // The owner stops: the failures since the last line, if any, are told with the last reason.
    void Finish(const QDateTime& Now);

private:
    // One line with the failures since the last one; Until follows the count in all.
    void TellUntold(const QDateTime& Now, const QString& Until);
    QString FWhat;
    qint64 FPeriodSecs;
    TWrite FWrite;
    QDateTime FFirst; // the first failure since the last success; invalid while writes succeed
    QDateTime FToldAt;
    QString FLastReason;
    qint64 FUntold = 0; // since FToldAt
    qint64 FTotal = 0;  // since FFirst
};

} // namespace kro
