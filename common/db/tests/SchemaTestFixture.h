#pragma once
// Fixture of the schema tool's tests: a fresh database on each engine, a schema tool with an injected clock
// whose log lines are kept, and small readers of tables and columns.

#include "common/db/DM_TableCreate.h"
#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"

#include <QSet>

#include <gtest/gtest.h>

#include <memory>

namespace kro::test {

class SchemaTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        FDb = std::make_unique<TestDatabase>(GetParam());
        ASSERT_TRUE(FDb->Ok()) << qPrintable(FDb->Error());
    }

    TKroDatabase& Db() { return FDb->Db(); }

    TSchemaOptions Options() {
        TSchemaOptions o;
        o.VersionText = QStringLiteral("Ver 1.0.7.537");
        o.SiteName = QStringLiteral("Tag Site");
        o.Clock = [this] { return FNow; };
        o.DebugLog = [this](const QString& Line) { FLog << Line; };
        o.DataKeepDays = [this] { return FKeepDays; };
        o.BackupFolder = FHome.FilePath(QStringLiteral("Data_backup"));
        o.LogFolder = FHome.FilePath(QStringLiteral("Log"));
        return o;
    }

    // The schema tool, made on first use with Options() and whatever FAdjust changes.
    TDM_Create& Schema() {
        if (!FSchema) {
            TSchemaOptions o = Options();
            if (FAdjust) {
                FAdjust(o);
            }
            FSchema = std::make_unique<TDM_Create>(Db(), o);
        }
        return *FSchema;
    }

    void BaseRun() {
        QString err;
        ASSERT_TRUE(Schema().CreateBaseTables(&err)) << qPrintable(err);
    }

    void Exec(const QString& Sql, const QList<QPair<QString, QVariant>>& Params = {}) {
        TKroQuery q(Db());
        ASSERT_TRUE(q.Prepare(Sql)) << qPrintable(q.LastError()) << " " << qPrintable(Sql);
        for (const auto& p : Params) {
            q.Bind(p.first, p.second);
        }
        ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError()) << " " << qPrintable(Sql);
    }

    // The first column of the first row of Sql; invalid when there is none.
    QVariant Scalar(const QString& Sql) {
        TKroQuery q(Db());
        if (!q.Exec(Sql)) {
            ADD_FAILURE() << qPrintable(q.LastError()) << " " << qPrintable(Sql);
            return {};
        }
        return q.Next() ? q.Value(0) : QVariant();
    }

    qint64 Count(const QString& Table) {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM ") + Db().Quote(Table)).toLongLong();
    }

    QSet<QString> Tables() {
        QString err;
        const auto names = Db().TableNames(&err);
        EXPECT_TRUE(names.has_value()) << qPrintable(err);
        return names ? QSet<QString>(names->begin(), names->end()) : QSet<QString>();
    }

    // Column names of a table in creation order, lower case (as both engines compare them).
    QStringList ColumnNames(const QString& Table) {
        QString err;
        const auto columns = Db().Columns(Table, &err);
        EXPECT_TRUE(columns.has_value()) << qPrintable(err);
        QStringList names;
        for (const TColumnInfo& c : columns.value_or(std::vector<TColumnInfo>{})) {
            names << c.Name.toLower();
        }
        return names;
    }

    static QStringList LayoutNames(const TTableDef& Def) {
        QStringList names;
        for (const TColumnDef& c : Def.Columns) {
            names << c.Name.toLower();
        }
        return names;
    }

    TempHome FHome;
    std::unique_ptr<TestDatabase> FDb;
    std::unique_ptr<TDM_Create> FSchema;
    std::function<void(TSchemaOptions&)> FAdjust;
    QDateTime FNow{QDate(2024, 12, 30), QTime(10, 0, 0)};
    int FKeepDays = 365;
    QStringList FLog;
};

} // namespace kro::test
