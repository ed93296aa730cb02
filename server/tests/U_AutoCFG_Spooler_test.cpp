#include "server/U_AutoCFG_Spooler.h"

#include "server/U_KROServer.h"
#include "server/U_RefusalLog.h"
#include "server/tests/ServerTestSupport.h"
#include "server/tests/SpoolTestSupport.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <array>
#include <vector>

namespace kro {
namespace {

const QDateTime kStart(QDate(2025, 4, 7), QTime(10, 30, 0));

std::int64_t PackedOf(const QDateTime& T) {
    return DateTimeToPackedTime(ToDateValue(T));
}
// The tick stamp the server's timers hand to their handlers.
std::int64_t Time64Of(const QDateTime& T) {
    return DateTimeToSeconds(ToDateValue(T));
}

// A kind-71 message: the requesting MAC, then bytes that tell their offsets apart.
QByteArray Request(std::array<std::uint8_t, 6> Mac, std::uint8_t Fill = 0) {
    QByteArray m(kConfigRequestSize, '\0');
    m[0] = static_cast<char>(kConfigRequestKind);
    for (int i = 0; i < 6; ++i) {
        m[1 + i] = static_cast<char>(Mac[static_cast<std::size_t>(i)]);
    }
    for (int i = 7; i < kConfigRequestSize; ++i) {
        m[i] = static_cast<char>(i + Fill);
    }
    return m;
}

constexpr std::array<std::uint8_t, 6> kMacA = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
constexpr std::array<std::uint8_t, 6> kMacB = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
constexpr std::int64_t kKeyA = 0x001A2B3C4D5E;
constexpr std::int64_t kKeyB = 0x001A2B3C4D5F;

class ConfigSpoolerTest : public ::testing::Test {
protected:
    test::TempHome Home;
    test::HandClock Clock{kStart};
    TConfigSpooler Spool{Clock.Clock()};
};

TEST_F(ConfigSpoolerTest, AnItemRecordHoldsTheRequestAtTheFixedOffsets) {
    const QByteArray msg = Request(kMacA);
    const auto item = Spool.Add(msg, 1005);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->Key(), kKeyA);
    EXPECT_FALSE(item->Flag());
    EXPECT_EQ(item->DueTime(), PackedOf(kStart) + 180);
    const QByteArray r = item->Record();
    ASSERT_EQ(r.size(), kConfigItemSize);
    EXPECT_EQ(test::ReadLE<std::int32_t>(r, 0), 1005);
    EXPECT_EQ(test::ReadLE<std::uint32_t>(r, 4), static_cast<std::uint32_t>(PackedOf(kStart)));
    EXPECT_EQ(r.mid(8, 64), msg.mid(17, 64));
    EXPECT_EQ(test::ReadLE<std::int32_t>(r, 72), 180);
    EXPECT_EQ(r[76], '\0');
    EXPECT_EQ(r.mid(77, 16), msg.mid(1, 16)); // MAC, bytes 7 and 8, the two 32-bit values
    EXPECT_EQ(r.mid(93), QByteArray(kConfigItemSize - 93, '\0'));
    EXPECT_FALSE(Spool.IsEmpty());
}

TEST_F(ConfigSpoolerTest, ARepeatKeepsTheFirstContentAndMovesTheExpiry) {
    ASSERT_TRUE(Spool.Add(Request(kMacA, 1), 1005));
    Clock.Advance(100);
    const auto again = Spool.Add(Request(kMacA, 9), 1006);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(Spool.Count(), 1);
    EXPECT_EQ(again->GetDeviceId(), 1005);
    EXPECT_EQ(again->Record().mid(8, 64), Request(kMacA, 1).mid(17, 64));
    EXPECT_EQ(again->DueTime(), PackedOf(kStart.addSecs(100)) + 180);
    // Another MAC is another item.
    ASSERT_TRUE(Spool.Add(Request(kMacB), 1006));
    EXPECT_EQ(Spool.Count(), 2);
    EXPECT_EQ(Spool.FindByKey(kKeyB)->GetDeviceId(), 1006);
    EXPECT_FALSE(Spool.FindByKey(0x0102).has_value());
}

// Requests naming ever new MACs (a stranger's random frames) fill the spool up to its places and no further; a MAC
// already held is still refreshed, and the refusals come to one log line.
TEST_F(ConfigSpoolerTest, AFullSpoolRefusesNewMacsButRefreshesHeldOnes) {
    constexpr int kPlaces = 3;
    TConfigSpooler spool{Clock.Clock(), kPlaces};
    for (std::uint8_t n = 1; n <= kPlaces; ++n) {
        ASSERT_TRUE(spool.Add(Request({0x00, 0x1A, 0x2B, 0x3C, 0x4D, n}), 1005).has_value());
    }
    for (std::uint8_t n = 100; n < 110; ++n) {
        EXPECT_FALSE(spool.Add(Request({0x00, 0x1A, 0x2B, 0x3C, 0x4D, n}), 1005).has_value());
    }
    EXPECT_EQ(spool.Count(), kPlaces);
    Clock.Advance(30);
    const auto refreshed = spool.Add(Request({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 2}), 1005);
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(refreshed->DueTime(), PackedOf(kStart) + 30 + 180);
    FlushExceptionLog();
    EXPECT_EQ(QString::fromUtf8(test::DailyLogText()).count(QStringLiteral("places is held")), 1);
}

TEST_F(ConfigSpoolerTest, AMessageThatIsNoRequestChangesNothing) {
    struct Case {
        const char* Name;
        QByteArray Message;
    };
    QByteArray otherKind = Request(kMacA);
    otherKind[0] = 72;
    const std::vector<Case> cases = {
        {"short", Request(kMacA).left(80)}, {"long", Request(kMacA) + 'x'},          {"empty", QByteArray()},
        {"other kind", otherKind},          {"no MAC", Request({0, 0, 0, 0, 0, 0})},
    };
    // Any registered switch may relay them, a stranger's too: they are counted, a line per second with the count.
    const auto counted = [] {
        FlushExceptionLog();
        const QString text = QString::fromUtf8(test::DailyLogText());
        std::pair<qsizetype, qsizetype> linesAndCount{text.count(QStringLiteral("TConfigSpooler.Add")), 0};
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral("(\\d+) refused: TConfigSpooler.Add")).globalMatch(text);
        while (it.hasNext()) {
            linesAndCount.second += it.next().captured(1).toLongLong();
        }
        return linesAndCount;
    };
    AgentRecordRefusals().Flush(true);
    const auto before = counted();
    for (const Case& c : cases) {
        EXPECT_FALSE(Spool.Add(c.Message, 1005).has_value()) << c.Name;
    }
    AgentRecordRefusals().Flush(true);
    EXPECT_EQ(Spool.Count(), 0);
    EXPECT_TRUE(Spool.IsEmpty());
    const auto after = counted();
    EXPECT_EQ(after.second - before.second, static_cast<qsizetype>(cases.size()));
    EXPECT_LE(after.first - before.first, 2);
}

TEST_F(ConfigSpoolerTest, ListAnswerAndRegistrationOfTheSwitch) {
    ASSERT_TRUE(Spool.Add(Request(kMacA), 1005));
    ASSERT_TRUE(Spool.Add(Request(kMacB), 1006));
    const QByteArray list = Spool.ListRecords(); // reply 1570
    ASSERT_EQ(list.size(), 2 * kConfigItemSize);
    EXPECT_EQ(test::ReadLE<std::int32_t>(list, 0), 1005);
    EXPECT_EQ(test::ReadLE<std::int32_t>(list, kConfigItemSize), 1006);

    // Command 1572 writes the configuration block, the 16-bit value and the byte.
    QByteArray answer(kConfigAnswerSize, '\0');
    for (int i = 0; i < kConfigAnswerSize; ++i) {
        answer[i] = static_cast<char>(0x80 + i);
    }
    Spool.Lock();
    TConfigItem* item = Spool.FindInList(MacBytes(kMacB));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->SetAnswer(answer.left(170)));
    EXPECT_TRUE(item->SetAnswer(answer));
    Spool.Unlock();
    const QByteArray r = Spool.FindByKey(kKeyB)->Record();
    EXPECT_EQ(r.mid(kConfigAnswerOffset), answer);
    EXPECT_EQ(test::ReadLE<std::int32_t>(r, 0), 1006); // the head is kept

    // The switch registers: its item goes, the other stays.
    Spool.DeleteDeviceData(kKeyB);
    EXPECT_EQ(Spool.Count(), 1);
    EXPECT_EQ(Spool.FindInList(MacBytes(kMacB)), nullptr);
    Spool.ClearList();
    EXPECT_EQ(Spool.Count(), 0);
    EXPECT_TRUE(Spool.IsEmpty());
    EXPECT_TRUE(Spool.ListRecords().isEmpty());
}

// The server's "Auto_CFG_Saver" over a real spool; its tick stamp comes from the same hand clock.
TEST_F(ConfigSpoolerTest, TheSaverCountsDownAndRemovesAnItem180SecondsAfterItsLastArrival) {
    auto owned = std::make_unique<TConfigSpooler>(Clock.Clock());
    TConfigSpooler& spool = *owned;
    TKRO_ServerParts parts;
    parts.ConfigSpool = std::move(owned);
    parts.TimerClock = std::make_shared<test::TickClock>();
    parts.Time64 = [this] { return Time64Of(Clock.Now()); };
    parts.BlockSuffix = test::UniqueBlockName("");
    TKRO_Server server(3, 0, 300000, false, {}, std::move(parts));

    ASSERT_TRUE(spool.Add(Request(kMacA), 1001));
    ASSERT_TRUE(spool.Add(Request(kMacB), 1002));
    struct Tick {
        int At;                                // seconds after the first arrival
        bool Repeat;                           // MAC B asks again before the tick
        std::vector<std::int32_t> SecondsLeft; // of the items left, in list order
    };
    const std::vector<Tick> ticks = {
        {1, false, {179, 179}}, {100, true, {80, 180}}, {180, false, {0, 100}}, // due, not yet past it
        {181, false, {99}}, // A is gone on the tick after it reached 0
        {280, false, {0}},      {281, false, {}},
    };
    for (const Tick& t : ticks) {
        Clock.Advance(t.At - static_cast<int>(kStart.secsTo(Clock.Now())));
        if (t.Repeat) {
            ASSERT_TRUE(spool.Add(Request(kMacB), 1002));
        }
        server.On_AutoCfgSaverTimer(Time64Of(Clock.Now()));
        std::vector<std::int32_t> left;
        const QByteArray list = spool.ListRecords();
        for (int at = 0; at < list.size(); at += kConfigItemSize) {
            left.push_back(test::ReadLE<std::int32_t>(list, static_cast<std::size_t>(at + kConfigItemSecondsLeft)));
        }
        EXPECT_EQ(left, t.SecondsLeft) << "tick at " << t.At;
    }
    EXPECT_TRUE(spool.IsEmpty());
}

} // namespace
} // namespace kro
