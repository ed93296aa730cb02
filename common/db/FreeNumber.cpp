#include "common/db/FreeNumber.h"

#include "common/db/KroSchema.h"

namespace kro {

QString FreeNumberSql(const QString& Table, const QString& Column, const QString& From, const QString& Top,
                      const QString& Rows) {
    const QString only = Rows.isEmpty() ? QString() : QStringLiteral(" AND (%1)").arg(Rows);
    // From itself when no row holds it; else the first number after From's run of taken numbers (a row whose
    // next number is free). LEAD walks the index from From and the first gap ends the walk; repeated numbers of a
    // column that is not a key alone find their next row equal, which is no gap.
    return QStringLiteral("(CASE WHEN %3 > %4 THEN NULL "
                          "WHEN NOT EXISTS (SELECT 1 FROM %1 WHERE %2 = %3%5) THEN %3 "
                          "ELSE (SELECT g.n + 1 FROM (SELECT CAST(%2 AS BIGINT) AS n, LEAD(%2) OVER (ORDER BY %2) "
                          "AS nx FROM %1 WHERE %2 >= %3%5) AS g WHERE (g.nx IS NULL OR g.nx > g.n + 1) AND g.n < %4 "
                          "ORDER BY g.n LIMIT 1) END)")
        .arg(Table, Column, From, Top, only);
}

QString NextNumberSql(const QString& Table, const QString& Column, const QString& Mark, const QString& Top) {
    // One arg() each: the names may be a format text's placeholders, which a second arg() would fill.
    const QString low = QStringLiteral("(SELECT COALESCE(MAX(%1), 0) FROM %2 WHERE %1 <= %3)")
                            .arg(Column, Table, QString::number(KroSchema::AutoIncMarkLimit));
    // Neither engine has the other's two-value maximum (GREATEST, MAX(a, b)).
    const QString above = QStringLiteral("(CASE WHEN %1 > %2 THEN %1 ELSE %2 END) + 1").arg(low, Mark);
    return QStringLiteral("COALESCE(%1, %2)")
        .arg(FreeNumberSql(Table, Column, above, Top), FreeNumberSql(Table, Column, low + QStringLiteral(" + 1"), Top));
}

} // namespace kro
