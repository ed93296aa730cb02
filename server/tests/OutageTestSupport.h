#pragma once
// What the tests of a server meeting a database outage read back: single figures of the detection tables, and the
// entries of the daily log that hold a text.

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/TableNames.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <cstdint>

namespace kro::test {

// The single number a statement gives; -1 when it cannot be read.
inline qint64 NumberOf(const TDbSettings& Database, const QString& Sql) {
    TKroDatabase db(Database);
    TKroQuery q(db);
    return q.Exec(Sql) && q.Next() ? q.Value(0).toLongLong() : -1;
}

// Open detections of a sequence number (rows of MDS_Tmp), and the drops such a row counts.
inline qint64 OpenDetections(const TDbSettings& Database, std::int32_t Seq) {
    return NumberOf(Database, QStringLiteral("SELECT COUNT(*) FROM MDS_Tmp WHERE SeqNo = %1").arg(Seq));
}
inline qint64 OpenDrops(const TDbSettings& Database, std::int32_t Seq) {
    return NumberOf(Database, QStringLiteral("SELECT drop_sum FROM MDS_Tmp WHERE SeqNo = %1").arg(Seq));
}
// Per-minute rows of a detection today, and their drops.
inline qint64 MinuteRows(const TDbSettings& Database, std::int32_t Seq) {
    return NumberOf(Database, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE SeqNo = %2")
                                  .arg(TableNames::Dated(QStringLiteral("MDSS_"), QDate::currentDate()))
                                  .arg(Seq));
}
inline qint64 MinuteDrops(const TDbSettings& Database, std::int32_t Seq) {
    return NumberOf(Database, QStringLiteral("SELECT COALESCE(SUM(DropSum), 0) FROM %1 WHERE SeqNo = %2")
                                  .arg(TableNames::Dated(QStringLiteral("MDSS_"), QDate::currentDate()))
                                  .arg(Seq));
}

// The times of the entries of a daily log that hold Text (every entry when Text is empty). The log is kept in more
// than one form: an entry is told by its time (to the millisecond).
inline QSet<QString> LogEntryTimes(const QString& Log, const QString& Text = QString()) {
    static const QRegularExpression time(QStringLiteral("\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d"));
    QSet<QString> entries;
    for (const QString& line : Log.split(QLatin1Char('\n'))) {
        const QString at = time.match(line).captured();
        if (!at.isEmpty() && line.contains(Text)) {
            entries.insert(at);
        }
    }
    return entries;
}

} // namespace kro::test
