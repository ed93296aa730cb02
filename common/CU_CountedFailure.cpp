/*
 * Turns a run of failed writes into a few log lines passed to FWrite. A valid FFirst marks an open
 * run, which Succeeded ends by telling the total and clearing the state. No timer runs here, so
 * failures held back are told by a later call only.
 */
#include "common/CU_CountedFailure.h"

#include <utility>

namespace kro {

namespace {

QString Clock(const QDateTime& At) {
    return At.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

TCountedFailure::TCountedFailure(QString What, qint64 PeriodSecs, TWrite Write)
    : FWhat(std::move(What)), FPeriodSecs(PeriodSecs), FWrite(std::move(Write)) {}

void TCountedFailure::Failed(const QDateTime& Now, const QString& Reason, qint64 Count) {
    if (Count <= 0) {
        return;
    }
    if (!FFirst.isValid()) {
        FFirst = Now;
    }
    FUntold += Count;
    FTotal += Count;
    FLastReason = Reason;
    // With a period of 60 seconds and failures at 0, 20 and 70, the first is told at once, the
    // second only counted, and the third writes "2 since" the first line, "3 in all".
    if (FToldAt.isValid() && FToldAt.secsTo(Now) < FPeriodSecs) {
        return;
    }
    TellUntold(Now, QString());
}

void TCountedFailure::TellUntold(const QDateTime& Now, const QString& Until) {
    // The reason is filled in by the last arg call, so a "%1" inside it stays as text.
    FWrite(QStringLiteral("%1 not stored: %2 since %3, %4 in all%5: %6")
               .arg(FWhat)
               .arg(FUntold)
               .arg(Clock(FToldAt.isValid() ? FToldAt : FFirst))
               .arg(FTotal)
               .arg(Until, FLastReason));
    FToldAt = Now;
    FUntold = 0;
}

void TCountedFailure::Succeeded(const QDateTime& Now) {
    if (!FFirst.isValid()) {
        return;
    }
    FWrite(QStringLiteral("%1 are stored again: %2 were not stored between %3 and %4")
               .arg(FWhat)
               .arg(FTotal)
               .arg(Clock(FFirst), Clock(Now)));
    FFirst = {};
    FToldAt = {};
    FLastReason.clear();
    FUntold = 0;
    FTotal = 0;
}

void TCountedFailure::Finish(const QDateTime& Now) {
    if (FUntold > 0) {
        TellUntold(Now, QStringLiteral(", until the stop at %1").arg(Clock(Now)));
    }
}

} // namespace kro
