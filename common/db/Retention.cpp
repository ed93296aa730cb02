#include "common/db/Retention.h"

#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

namespace kro {

QDate RetentionCutOff(const QDate& Today, int KeepDays) {
    return Today.addDays(-std::max(KeepDays, 0));
}

namespace {

// True when Name is Prefix followed by nothing but a real day written yyyyMMdd: a copy, a test table or a name of
// another family that merely starts alike is never a daily table.
bool IsDailyName(const QString& Name, const QString& Prefix) {
    if (Name.size() != Prefix.size() + 8 || !Name.startsWith(Prefix, Qt::CaseSensitive)) {
        return false;
    }
    const QString day = Name.mid(Prefix.size());
    for (QChar c : day) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return QDate::fromString(day, QStringLiteral("yyyyMMdd")).isValid();
}

} // namespace

QStringList ExpiredTables(const QStringList& Tables, const QDate& CutOff) {
    static const char* const prefixes[] = {"Trf_", "TrfB_", "Alert_", "AlertMgmt_", "MDS_", "MDSL_", "MDSS_", "SLog_"};
    const QString day = CutOff.toString(QStringLiteral("yyyyMMdd"));
    QStringList left = Tables;
    QStringList expired;
    for (const char* p : prefixes) {
        const QString prefix = QString::fromLatin1(p);
        const QString limit = prefix + day;
        for (qsizetype i = left.size() - 1; i >= 0; --i) {
            const QString& name = left[i];
            if (IsDailyName(name, prefix) && name.compare(limit, Qt::CaseSensitive) < 0) {
                expired << name;
                left.removeAt(i);
            }
        }
    }
    return expired;
}

int DeleteOldFiles(const QString& Folder, const QString& Pattern, int KeepDays, const QDateTime& Now) {
    const QString limit = RetentionCutOff(Now.date(), KeepDays).toString(QStringLiteral("yyyyMMdd"));
    const QDir dir(Folder);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    int deleted = 0;
    const QFileInfoList files =
        dir.entryInfoList({Pattern}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        const QDateTime written = file.lastModified().toUTC();
        if (!written.isValid()) {
            continue;
        }
        // Standard time all year round, as the retention of these files has always counted.
        const QDateTime local = written.addSecs(zone.standardTimeOffset(written));
        if (local.toString(QStringLiteral("yyyyMMdd")) >= limit) {
            continue;
        }
        if (QFile::remove(file.filePath())) {
            ++deleted;
        } else {
            WriteExceptionLog(LogError, QStringLiteral("DeleteOldFiles"),
                              QStringLiteral("cannot delete %1").arg(file.filePath()));
        }
    }
    return deleted;
}

} // namespace kro
