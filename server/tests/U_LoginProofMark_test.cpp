// The mark of the login proofs' file as the database keeps it, on each engine: made at the first read, raised only
// upwards (also when raises cross), read again by the next start, and rows that are not the server's one mark are
// replaced by one above them all.
#include "server/U_LoginProofMark.h"

#include "common/U_ExceptionLog.h"
#include "common/db/ColumnOps.h"
#include "common/db/KroQuery.h"
#include "common/db/tests/DbTestSupport.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace kro {
namespace {

class LoginProofMarkTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        FDb = std::make_unique<test::TestDatabase>(GetParam());
        if (!FDb->Ok()) {
            if (GetParam() == "postgres" && !test::PostgresRequired()) {
                GTEST_SKIP() << "no PostgreSQL fixture";
            }
            FAIL() << FDb->Error().toStdString();
        }
        TColumnOps(FDb->Db(), {}).CreateTable(QStringLiteral("KRO_INI"));
    }

    void Exec(const QString& Sql) {
        TKroQuery q(FDb->Db());
        ASSERT_TRUE(q.Exec(Sql)) << q.LastError().toStdString();
    }

    static QString LogText() {
        QFile f(ExceptionLogFileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    std::unique_ptr<test::TestDatabase> FDb;
};

TEST_P(LoginProofMarkTest, IsRaisedOnlyUpwardsAndOutlivesTheServer) {
    const auto before = static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch()) * 1000;
    TLoginProofMark_DB mark(FDb->Db());
    const std::optional<std::uint64_t> made = mark.Read();
    ASSERT_TRUE(made);
    EXPECT_GE(*made, before) << "a first mark is above any a count of logins reaches";
    EXPECT_EQ(mark.Read(), made);
    EXPECT_EQ(mark.Raise(0), *made + 1) << "above the mark kept";
    EXPECT_EQ(mark.Raise(*made + 10), *made + 11) << "above the mark the server knows";
    // Another server object on the database, as after a restart.
    EXPECT_EQ(TLoginProofMark_DB(FDb->Db()).Read(), *made + 11);
}

// Raises from many threads at once: each is above the mark read before it, and the mark ends at the highest raise.
TEST_P(LoginProofMarkTest, RaisesThatCrossNeverLowerIt) {
    TLoginProofMark_DB mark(FDb->Db());
    ASSERT_TRUE(mark.Read());
    constexpr int kThreads = 6;
    constexpr int kRaises = 10;
    std::vector<std::uint64_t> highest(kThreads, 0);
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < kRaises; ++n) {
                const std::optional<std::uint64_t> seen = mark.Read();
                const std::optional<std::uint64_t> raised = mark.Raise(0);
                if (!seen || !raised || *raised <= *seen) {
                    ++wrong[static_cast<std::size_t>(i)];
                    continue;
                }
                highest[static_cast<std::size_t>(i)] = std::max(highest[static_cast<std::size_t>(i)], *raised);
            }
            FDb->Db().CloseConnection();
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(wrong[static_cast<std::size_t>(i)], 0);
    }
    const std::optional<std::uint64_t> last = mark.Read();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, *std::max_element(highest.begin(), highest.end()));
}

// Rows that the server did not write, in KRO_INI where the mark is kept: replaced by one mark above them all (said in
// the log), never by a lower one; one mark as the server writes it is read as it is.
TEST_P(LoginProofMarkTest, RowsThatAreNotTheServersAreReplacedByAHigherMark) {
    const QString padded = TLoginProofMark_DB::Text(5);
    ASSERT_EQ(padded, QStringLiteral("00000000000000000005"));
    const QString far = TLoginProofMark_DB::Text(9000000000000000000ULL);
    struct Case {
        const char* Name;
        QStringList Values;
        std::uint64_t AtLeast; // 0: at least the time in microseconds
        bool Told;
    };
    const Case cases[] = {
        {"one mark as the server writes it", {padded}, 5, false},
        {"a value that is no number", {QStringLiteral("junk")}, 0, true},
        {"a number not written as the server writes it", {QStringLiteral("7")}, 0, true},
        {"two marks", {padded, far}, 9000000000000000001ULL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Exec(QStringLiteral("DELETE FROM KRO_INI"));
        for (const QString& value : c.Values) {
            Exec(QStringLiteral("INSERT INTO KRO_INI (Section, ItemName, ItemValue) VALUES ('LOGINPROOFS', "
                                "'Generation', '%1')")
                     .arg(value));
        }
        const int told = LogText().count(QStringLiteral("rows of the login proofs' mark"));
        const auto now = static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch()) * 1000;
        TLoginProofMark_DB mark(FDb->Db());
        const std::optional<std::uint64_t> read = mark.Read();
        ASSERT_TRUE(read);
        if (c.Told) {
            EXPECT_GE(*read, c.AtLeast == 0 ? now : c.AtLeast);
        } else {
            EXPECT_EQ(*read, c.AtLeast);
        }
        EXPECT_EQ(LogText().count(QStringLiteral("rows of the login proofs' mark")) - told, c.Told ? 1 : 0);
        EXPECT_EQ(mark.Read(), read) << "one mark is left";
        EXPECT_EQ(mark.Raise(0), *read + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, LoginProofMarkTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
