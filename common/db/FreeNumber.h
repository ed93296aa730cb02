#pragma once
// The lowest free number of a numbered column, as SQL: the one rule by which a table numbers a row given no
// number (the PostgreSQL trigger function and the SQLite triggers), the server reserves its IP user codes, and the
// start and the server's counters find a number that no row holds. Built here for both engines and every caller.

#include <QString>

namespace kro {

// An SQL expression: the lowest number from From up to Top that no row of Table holds in Column, NULL when every
// one is taken. Table and Column stand as they do in the statement (quoted names, "[TableName]", or the
// placeholders of a format text); From and Top are SQL expressions of the statement's own (parameters, numbers,
// subqueries). Rows, when given, is a condition on Table's unqualified columns that limits the rows whose numbers
// count (the rows of one key of a two-column key). The search reads the column's index only: one probe at From,
// and, when From is taken, the run of numbers that follows it up to its first gap. It holds no join over the
// whole table, so a table whose size the planner underestimates is searched in the same few steps.
QString FreeNumberSql(const QString& Table, const QString& Column, const QString& From, const QString& Top,
                      const QString& Rows = QString());

// An SQL expression: the number that a row given none takes in Column of Table (an AUTOINC column), Mark being the
// column's high-water mark: the lowest free number above both Mark and the highest number of the range's lower
// half (numbers given above that half count only where they are taken); when nothing is free up to Top, the lowest
// free number above the lower half's highest. NULL when no number is left.
QString NextNumberSql(const QString& Table, const QString& Column, const QString& Mark, const QString& Top);

} // namespace kro
