#include "server/U_SessionLog.h"

#include "common/U_ExceptionLog.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace kro {
namespace {

using namespace std::chrono_literals;

class SessionLogTest : public ::testing::Test {
protected:
    QString Log() const {
        QFile f(ExceptionLogFileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The lines that match Pattern, and the sum of their counts (the pattern's first group).
    static std::pair<int, qint64> Counted(const QString& Text, const QString& Pattern) {
        int lines = 0;
        qint64 sum = 0;
        QRegularExpressionMatchIterator it = QRegularExpression(Pattern).globalMatch(Text);
        while (it.hasNext()) {
            ++lines;
            sum += it.next().captured(1).toLongLong();
        }
        return {lines, sum};
    }
    void Advance(TRefusalLog::Clock::duration By) { FNowNs += std::chrono::nanoseconds(By).count(); }

    test::TempHome Home;
    std::atomic<std::int64_t> FNowNs{1'000'000'000};
    TSessionLog Counts{[this] { return TRefusalLog::Clock::time_point{} + std::chrono::nanoseconds(FNowNs.load()); }};
};

// A session refusing as fast as it is sent for a minute, and a second operator beside it: each operator's first
// refusal of a reason is written at once, the rest of the minute in one line when the minute is over, and the counts
// add up to every refusal.
TEST_F(SessionLogTest, RefusalsAreCountedPerOperatorAndMinute) {
    const QString flood = QStringLiteral("KRO_Linker.Refused / (\\d+) refused: operator 7: administrators only");
    const QString other = QStringLiteral("KRO_Linker.Refused / (\\d+) refused: operator 8: administrators only");
    const QString unknown = QStringLiteral("KRO : Unknown protocol / (\\d+) frames: operator 7 ");
    constexpr int kPerSecond = 2000;
    for (int second = 0; second < 60; ++second) {
        for (int i = 0; i < kPerSecond; ++i) {
            Counts.Refused.Count(QStringLiteral("operator 7: administrators only"),
                                 QStringLiteral("127.0.0.1, code %1").arg(1303 + i % 2));
        }
        Counts.UnknownCodes.Count(QStringLiteral("operator 7"), QStringLiteral("127.0.0.1, code 9999"));
        if (second % 20 == 0) {
            Counts.Refused.Count(QStringLiteral("operator 8: administrators only"),
                                 QStringLiteral("127.0.0.2, code 1009"));
        }
        // The listener writes what is due once a second.
        Counts.Flush();
        Advance(1s);
    }
    FlushExceptionLog();
    QString log = Log();
    EXPECT_EQ(Counted(log, flood), std::make_pair(1, qint64{1})) << log.toStdString();
    EXPECT_EQ(Counted(log, other), std::make_pair(1, qint64{1}));
    EXPECT_EQ(Counted(log, unknown), std::make_pair(1, qint64{1}));
    EXPECT_TRUE(log.contains(QStringLiteral("(last from 127.0.0.1, code 1303)")));

    // The minute is over: one line each for what it held.
    Advance(1s);
    Counts.Flush();
    FlushExceptionLog();
    log = Log();
    EXPECT_EQ(Counted(log, flood), std::make_pair(2, qint64{60 * kPerSecond})) << log.toStdString();
    EXPECT_EQ(Counted(log, other), std::make_pair(2, qint64{3}));
    EXPECT_EQ(Counted(log, unknown), std::make_pair(2, qint64{60}));
    EXPECT_TRUE(log.contains(QStringLiteral("(last from 127.0.0.1, code 1304)")));

    // A refusal after a quiet minute is written at once again; the server's stop writes what is left.
    Advance(60s);
    Counts.Refused.Count(QStringLiteral("operator 7: administrators only"), QStringLiteral("127.0.0.1, code 1007"));
    Counts.Refused.Count(QStringLiteral("operator 7: administrators only"), QStringLiteral("127.0.0.1, code 1008"));
    Counts.Flush();
    FlushExceptionLog();
    EXPECT_EQ(Counted(Log(), flood), std::make_pair(3, qint64{60 * kPerSecond + 1}));
    Counts.Flush(true);
    FlushExceptionLog();
    EXPECT_EQ(Counted(Log(), flood), std::make_pair(4, qint64{60 * kPerSecond + 2}));
    EXPECT_TRUE(Log().contains(QStringLiteral("(last from 127.0.0.1, code 1008)")));
}

// An operator's logouts: the first of a second is the caller's to write, the others of that second are counted in
// one line; another operator's logout is not held back by them.
TEST_F(SessionLogTest, LogoutsAreTakenOncePerOperatorAndSecond) {
    const auto start = std::chrono::steady_clock::now();
    int taken = 0;
    for (int i = 0; i < 50; ++i) {
        taken += Counts.Logouts.Take(7, QStringLiteral("127.0.0.1")) ? 1 : 0;
    }
    const bool second = Counts.Logouts.Take(8, QStringLiteral("127.0.0.2"));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(second);
    EXPECT_GE(taken, 1);
    EXPECT_LE(taken, seconds.count() + 1);
    Counts.Flush(true);
    FlushExceptionLog();
    const QString log = Log();
    const auto counted =
        Counted(log, QStringLiteral("Disconnect MGMT / operator 7: (\\d+) more logouts within a second "
                                    "\\(last from 127.0.0.1\\)"));
    EXPECT_EQ(counted.second + taken, 50) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Disconnect MGMT / operator 8")));
}

} // namespace
} // namespace kro
