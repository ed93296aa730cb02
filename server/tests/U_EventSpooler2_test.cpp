#include "server/U_EventSpooler2.h"

#include "server/U_KROServer.h"
#include "server/U_RefusalLog.h"
#include "server/tests/ServerTestSupport.h"
#include "server/tests/SpoolTestSupport.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QtEndian>

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kro {
namespace {

using namespace std::chrono_literals;

const QDateTime kStart(QDate(2025, 4, 7), QTime(10, 30, 0));

// The drain of the server, for the tests that look at the spooler alone.
template <typename Consume> int DrainOnce(TEventSpooler& S, Consume Consumer) {
    S.UpdateStatistics();
    const int count = S.TakeBatch();
    if (count > 0) {
        Consumer(count);
    }
    S.EndBatch();
    return count;
}

int CountOf(const QByteArray& Text, const char* Needle) {
    return static_cast<int>(Text.count(Needle));
}

class EventSpoolerTest : public ::testing::Test {
protected:
    std::unique_ptr<TEventSpooler> Make(int Capacity, TDeviceIDOfData IDOf = {},
                                        const QString& Name = QStringLiteral("EventSpooler")) {
        TEventSpoolerSupport support;
        support.Clock = Clock.Clock();
        support.TimerClock = Timer; // never ticked here: the tests drain by hand
        support.DeviceIDOf = std::move(IDOf);
        support.Cuts = &Cuts;
        return TEventSpooler::CreateNew(Name, TThreadPriority::tpNormal, {}, false, 1, Capacity, std::move(support));
    }

    test::TempHome Home;
    test::HandClock Clock{kStart};
    std::shared_ptr<test::TickClock> Timer = std::make_shared<test::TickClock>();
    // The cut lines of the test's spoolers, paced by the hand clock.
    TRefusalLog Cuts{LogError, QStringLiteral("EventSpooler Buffer"), QStringLiteral("cut"), [this] {
                         return TRefusalLog::Clock::time_point{} +
                                std::chrono::milliseconds(kStart.msecsTo(Clock.Now()));
                     }};
};

TEST_F(EventSpoolerTest, FullBufferCountsCutEventsInOneLineASecondAndTheNextDrainFreesIt) {
    auto s = Make(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(s->Add(nullptr, 0, 10 + i, "event"));
    }
    // A flood within one second: the first cut is logged at once, the rest are counted.
    for (int i = 0; i < 500; ++i) {
        EXPECT_FALSE(s->Add(nullptr, 0, 20, "refused"));
    }
    // The console form reports a full buffer itself: neither counted nor logged.
    EXPECT_FALSE(s->Add(1572, 1001, nullptr, "refused"));
    EXPECT_EQ(s->GetCount(), 3);
    EXPECT_EQ(s->CutFrames(), 500);
    QByteArray log = test::DailyLogText();
    EXPECT_EQ(CountOf(log, "EventSpooler Buffer"), 1) << log.constData();
    EXPECT_EQ(CountOf(log, "EventSpooler Buffer / 1 cut: EventSpooler, Max Buffer : 3 (last from no device)\n"), 1)
        << log.constData();

    // The drain's tick within the same second writes nothing; a second later it writes the rest.
    s->UpdateStatistics();
    EXPECT_EQ(CountOf(test::DailyLogText(), "EventSpooler Buffer"), 1);
    Clock.Advance(1);
    s->UpdateStatistics();
    s->UpdateStatistics();
    log = test::DailyLogText();
    EXPECT_EQ(CountOf(log, "EventSpooler Buffer"), 2) << log.constData();
    EXPECT_EQ(CountOf(log, "EventSpooler Buffer / 499 cut: EventSpooler, Max Buffer : 3 (last from no device)\n"), 1)
        << log.constData();

    std::vector<int> codes;
    DrainOnce(*s, [&](int Count) {
        for (int i = 0; i < Count; ++i) {
            codes.push_back(s->GetItem(i)->EventCode);
        }
    });
    EXPECT_EQ(codes, (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(s->GetCount(), 0);
    EXPECT_TRUE(s->Add(nullptr, 0, 30, "again"));
    EXPECT_EQ(s->GetCount(), 1);
}

TEST_F(EventSpoolerTest, PayloadLongerThanASlotIsRefusedAndChangesNothing) {
    auto s = Make(2);
    const QByteArray whole(kEventPayloadSize, '\x7F');
    ASSERT_TRUE(s->Add(nullptr, 0, 1, whole));
    EXPECT_FALSE(s->Add(nullptr, 0, 2, QByteArray(kEventPayloadSize + 1, 'x')));
    EXPECT_FALSE(s->Add(1572, 1001, nullptr, QByteArray(kEventPayloadSize + 100, 'x')));
    EXPECT_EQ(s->GetCount(), 1);
    EXPECT_EQ(CountOf(test::DailyLogText(), "EventSpooler.Add / Payload of 2063 bytes for code 2 exceeds"), 1);
    ASSERT_EQ(s->TakeBatch(), 1);
    EXPECT_EQ(s->GetItem(0)->Data(), QByteArrayView(whole));
    EXPECT_EQ(s->GetItem(1), nullptr);
    s->EndBatch();
}

TEST_F(EventSpoolerTest, NoSlotsAtAllRefusesEveryEvent) {
    for (const int capacity : {0, -5}) {
        auto s = Make(capacity);
        EXPECT_EQ(s->Capacity(), 0);
        EXPECT_FALSE(s->Add(nullptr, 0, 1, "x"));
        EXPECT_EQ(s->GetCount(), 0);
    }
}

TEST_F(EventSpoolerTest, SlotsKeepWhatTheProducerGave) {
    std::array<TDeviceDataRec, 4> block{};
    auto s = Make(8, DeviceIDOfBlock(block.data(), static_cast<int>(block.size())));
    TDeviceDataRec stranger{};
    struct Case {
        TDeviceDataRec* Data;
        bool ConsoleForm;
        std::int32_t GivenID; // console form only
        std::int32_t Code;
        QByteArray Payload;
        std::int32_t DeviceID;
        std::int32_t Extra;
    };
    const std::vector<Case> cases = {
        {&block[0], false, 0, 3, QByteArray(200, 'a'), 1001, 0},
        {&block[3], false, 0, 513, "snmp", 1004, 0},
        {nullptr, false, 0, 7, "", 0, 0},
        {&stranger, false, 0, 8, "x", 0, 0}, // a record outside the block names no device
        {&block[1], true, 1777, 1572, QByteArray(211, 'c'), 1777, -1},
    };
    for (const Case& c : cases) {
        const bool ok =
            c.ConsoleForm ? s->Add(c.Code, c.GivenID, c.Data, c.Payload) : s->Add(c.Data, c.Extra, c.Code, c.Payload);
        ASSERT_TRUE(ok);
        Clock.Advance(1);
    }
    DrainOnce(*s, [&](int Count) {
        ASSERT_EQ(Count, static_cast<int>(cases.size()));
        for (int i = 0; i < Count; ++i) {
            const TEventSpoolerItem* item = s->GetItem(i);
            const Case& c = cases[static_cast<std::size_t>(i)];
            SCOPED_TRACE(i);
            EXPECT_EQ(item->EventCode, c.Code);
            EXPECT_EQ(item->DeviceID, c.DeviceID);
            EXPECT_EQ(item->Extra, c.Extra);
            EXPECT_EQ(item->Device, c.Data);
            EXPECT_EQ(item->Data(), QByteArrayView(c.Payload));
            EXPECT_EQ(item->Time, ToDateValue(kStart.addSecs(i)));
        }
    });

    // A shorter event in a slot that held a longer one leaves no bytes of the old one behind it.
    // Two drains: the slot comes back to the producers' side after the other array had its turn.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(s->Add(nullptr, 0, 9, "short"));
        ASSERT_EQ(s->TakeBatch(), 1);
        const TEventSpoolerItem* item = s->GetItem(0);
        EXPECT_EQ(item->Data(), QByteArrayView("short"));
        EXPECT_EQ(QByteArrayView(item->Payload + 5, kEventPayloadSize - 5), QByteArray(kEventPayloadSize - 5, '\0'));
        s->EndBatch();
    }
}

// A frame's events are added with one read of the clock, in order; the first that does not fit cuts the rest of
// the frame, and the cut frame counts once.
TEST_F(EventSpoolerTest, AFrameOfEventsTakesOneTimeAndIsCutWhereTheBufferEnds) {
    std::array<TDeviceDataRec, 2> block{};
    int reads = 0;
    TEventSpoolerSupport support;
    support.Clock = [&] {
        ++reads;
        return Clock.Now();
    };
    support.TimerClock = Timer;
    support.DeviceIDOf = DeviceIDOfBlock(block.data(), static_cast<int>(block.size()));
    support.Cuts = &Cuts;
    auto s = TEventSpooler::CreateNew(QStringLiteral("EventSpooler"), TThreadPriority::tpNormal, {}, false, 1, 6,
                                      std::move(support));
    const QByteArray tooLong(kEventPayloadSize + 1, 'x');
    const struct {
        std::vector<TSpoolEvent> Frame;
        int Added;
        std::int64_t CutAfter;
    } frames[] = {
        {{{&block[0], 3, "a"}, {&block[1], 9, "bb"}, {nullptr, 54, "ccc"}}, 3, 0},
        {{{&block[0], 5, "d"}, {&block[0], 6, tooLong}, {&block[0], 7, "e"}}, 1, 0}, // refused, not cut
        {{{&block[1], 11, "f"}, {&block[1], 12, "g"}, {&block[1], 15, "h"}}, 2, 1},
        {{{&block[1], 16, "i"}}, 0, 2},
        {{}, 0, 2},
    };
    std::vector<std::int32_t> codes;
    std::vector<std::int32_t> ids;
    for (const auto& f : frames) {
        reads = 0;
        const std::int64_t cutBefore = s->CutFrames();
        EXPECT_EQ(s->AddFrame(f.Frame), f.Added);
        EXPECT_EQ(s->CutFrames(), f.CutAfter);
        // One read for the frame, and one more for the rate of the cut line when the frame was cut.
        EXPECT_LE(reads, 1 + (s->CutFrames() - cutBefore));
        for (int i = 0; i < f.Added; ++i) {
            codes.push_back(f.Frame[static_cast<std::size_t>(i)].Code);
        }
        Clock.Advance(1);
    }
    DrainOnce(*s, [&](int Count) {
        ASSERT_EQ(Count, 6);
        for (int i = 0; i < Count; ++i) {
            const TEventSpoolerItem* item = s->GetItem(i);
            EXPECT_EQ(item->EventCode, codes[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(item->Extra, 0);
            ids.push_back(item->DeviceID);
        }
        EXPECT_EQ(s->GetItem(2)->Data(), QByteArrayView("ccc"));
        // The three events of the first frame share its one time; the next frame has the next second.
        EXPECT_EQ(s->GetItem(0)->Time, ToDateValue(kStart));
        EXPECT_EQ(s->GetItem(2)->Time, ToDateValue(kStart));
        EXPECT_EQ(s->GetItem(3)->Time, ToDateValue(kStart.addSecs(1)));
    });
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1001, 1002, 0, 1001, 1002, 1002}));
    // Each cut frame came a second after the last line, so each has its line, naming the device of its cut event.
    const QByteArray log = test::DailyLogText();
    EXPECT_EQ(CountOf(log, "EventSpooler Buffer / 1 cut: EventSpooler, Max Buffer : 6 (last from device 1002)\n"), 2)
        << log.constData();
}

// Full buffers under a flood of events that goes on for seconds: each spooler name writes at most one line a
// second, whose counts add up to every event cut; spoolers of one name (the server's three buffers fill alike)
// share their lines instead of writing one each.
TEST_F(EventSpoolerTest, AFloodOfCutEventsWritesCountedLinesAtMostOneASecondPerName) {
    constexpr int kSeconds = 10;
    constexpr int kPerSecond = 1000;
    const struct {
        const char* Name;
        QString Second; // the other spooler's name
        int Names;
    } cases[] = {{"one name", QStringLiteral("EventSpooler"), 1}, {"two names", QStringLiteral("IPMDataSpooler"), 2}};
    static const QRegularExpression line(
        QStringLiteral("EventSpooler Buffer / (\\d+) cut: (\\w+), Max Buffer : 2 \\(last from device 7\\)\n"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const qsizetype logBefore = test::DailyLogText().size();
        Clock.Advance(60); // whatever the last case left is due
        std::vector<std::unique_ptr<TEventSpooler>> spoolers;
        spoolers.push_back(Make(2, [](const TDeviceDataRec*) { return 7; }));
        spoolers.push_back(Make(
            2, [](const TDeviceDataRec*) { return 7; }, c.Second));
        TDeviceDataRec data{};
        for (auto& s : spoolers) {
            ASSERT_TRUE(s->Add(&data, 0, 1, "a") && s->Add(&data, 0, 1, "b"));
        }
        for (int second = 0; second < kSeconds; ++second) {
            for (int i = 0; i < kPerSecond; ++i) {
                for (auto& s : spoolers) {
                    EXPECT_FALSE(s->Add(&data, 0, 2, "cut"));
                }
            }
            for (auto& s : spoolers) {
                s->UpdateStatistics();
            }
            Clock.Advance(1);
        }
        spoolers.front()->UpdateStatistics();
        std::map<QString, std::pair<int, qint64>> byName; // lines, events cut
        int lines = 0;
        const QString written = QString::fromUtf8(test::DailyLogText().mid(logBefore));
        for (auto m = line.globalMatch(written); m.hasNext(); ++lines) {
            const QRegularExpressionMatch found = m.next();
            ++byName[found.captured(2)].first;
            byName[found.captured(2)].second += found.captured(1).toLongLong();
        }
        ASSERT_EQ(static_cast<int>(byName.size()), c.Names) << written.toStdString();
        for (const auto& [name, counted] : byName) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_GE(counted.first, kSeconds);
            EXPECT_LE(counted.first, kSeconds + 1);
            EXPECT_EQ(counted.second, std::int64_t{kSeconds} * kPerSecond * (c.Names == 1 ? 2 : 1));
        }
        // No line of another form.
        EXPECT_EQ(written.count(QStringLiteral("EventSpooler Buffer")), lines) << written.toStdString();
    }
}

TEST_F(EventSpoolerTest, StatisticsAverageEveryFiveDrainsAndKeepThePeak) {
    auto s = Make(100);
    struct Step {
        int Queued;
        int Average; // after the drain
        int Peak;
    };
    const std::vector<Step> steps = {
        {10, 0, 0},  {20, 0, 0},  {30, 0, 0},  {40, 0, 0},  {50, 30, 30}, // (10+20+30+40+50) / 5
        {0, 30, 30}, {0, 30, 30}, {0, 30, 30}, {0, 30, 30}, {0, 0, 30},   // empty drains still sample
        {7, 0, 30},  {7, 0, 30},  {7, 0, 30},  {7, 0, 30},  {8, 7, 30},   // 36 / 5 rounds down
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (int n = 0; n < steps[i].Queued; ++n) {
            ASSERT_TRUE(s->Add(nullptr, 0, 1, "e"));
        }
        DrainOnce(*s, [](int) {});
        EXPECT_EQ(s->GetAverage(), steps[i].Average) << "drain " << i;
        EXPECT_EQ(s->GetPeak(), steps[i].Peak) << "drain " << i;
    }
}

TEST_F(EventSpoolerTest, KeptSlotsComeFirstInTheNextBatchThenTheNewOnesInOrder) {
    auto s = Make(4);
    const auto codes = [&](int Count) {
        std::vector<int> out;
        for (int i = 0; i < Count; ++i) {
            out.push_back(s->GetItem(i)->EventCode);
        }
        return out;
    };
    for (int code : {1, 2, 3}) {
        ASSERT_TRUE(s->Add(nullptr, 0, code, QByteArray(1, static_cast<char>(code))));
    }
    ASSERT_EQ(s->TakeBatch(), 3);
    // Filled while the batch is out: the producers have an array of their own.
    for (int code : {4, 5, 6, 7}) {
        ASSERT_TRUE(s->Add(nullptr, 0, code, QByteArray(1, static_cast<char>(code))));
    }
    EXPECT_FALSE(s->Add(nullptr, 0, 8, "full"));
    s->KeepFrom(2);
    s->KeepFrom(5); // a later keep never lowers an earlier one
    EXPECT_EQ(s->KeptCount(), 0);
    s->EndBatch();
    EXPECT_EQ(s->KeptCount(), 1);

    // Slot 3 kept, then as many new ones as the array holds; the rest wait for the batch after.
    ASSERT_EQ(s->TakeBatch(), 4);
    EXPECT_EQ(codes(4), (std::vector<int>{3, 4, 5, 6}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s->GetItem(i)->Data(), QByteArray(1, static_cast<char>(s->GetItem(i)->EventCode)));
    }
    EXPECT_EQ(s->GetCount(), 1);
    s->KeepFrom(0); // nothing stored at all
    s->EndBatch();
    EXPECT_EQ(s->KeptCount(), 4);
    ASSERT_EQ(s->TakeBatch(), 4);
    EXPECT_EQ(codes(4), (std::vector<int>{3, 4, 5, 6}));
    s->EndBatch();
    EXPECT_EQ(s->KeptCount(), 0);
    ASSERT_EQ(s->TakeBatch(), 1);
    EXPECT_EQ(codes(1), std::vector<int>{7});
    s->KeepFrom(9); // beyond the batch: everything was stored
    s->EndBatch();
    EXPECT_EQ(s->TakeBatch(), 0);
    s->EndBatch();
}

TEST_F(EventSpoolerTest, ProducersNeverWaitForADrainThatIsStoring) {
    auto s = Make(10);
    ASSERT_TRUE(s->Add(nullptr, 0, 1, "first"));
    std::promise<void> storing;
    std::promise<void> release;
    std::thread drain([&] {
        DrainOnce(*s, [&](int) {
            storing.set_value();
            release.get_future().wait(); // the database holds the drain
        });
    });
    storing.get_future().wait();
    auto added = std::async(std::launch::async, [&] { return s->Add(nullptr, 0, 2, "second"); });
    const bool answered = added.wait_for(10s) == std::future_status::ready;
    release.set_value();
    drain.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(added.get());
    EXPECT_EQ(s->GetCount(), 1);
}

TEST_F(EventSpoolerTest, TheDrainRunsOnAThreadNamedAfterTheSpooler) {
    std::promise<std::string> name;
    std::atomic<bool> once{false};
    TEventSpoolerSupport support;
    support.TimerClock = Timer;
    auto s = TEventSpooler::CreateNew(
        QStringLiteral("SNMPEventSpooler"), TThreadPriority::tpNormal,
        [&](std::int64_t) {
            if (!once.exchange(true)) {
                std::array<char, 16> buf{};
                pthread_getname_np(pthread_self(), buf.data(), buf.size());
                name.set_value(buf.data());
            }
        },
        false, 1, 10, support);
    Timer->Tick();
    auto got = name.get_future();
    // A generous bound: only a timer that never runs waits it out.
    ASSERT_EQ(got.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(got.get(), "SNMPEventSpoole"); // the system keeps 15 bytes of a thread name
}

// Producers of single events (the console form) and of whole agent frames (a cut frame's rest offered again).
TEST_F(EventSpoolerTest, EightProducersWhileDrainingLoseNothingAndKeepTheirOrder) {
    constexpr int kProducers = 8;
    constexpr int kEach = 3000;
    constexpr int kPerFrame = 10;
    for (const bool frames : {false, true}) {
        SCOPED_TRACE(frames ? "frames" : "single events");
        auto s = Make(500);
        std::atomic<bool> producing{true};
        std::array<std::vector<std::int32_t>, kProducers> seen;
        int torn = 0;
        auto consume = [&](int Count) {
            ForEachSpooledItem(*s, Count, QStringLiteral("Test.Drain"), [&](const TEventSpoolerItem& Item) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(Item.Payload);
                const auto seq = qFromLittleEndian<std::int32_t>(p + 4);
                // Every byte of an event is the producer's: a torn copy would mix two events.
                if (Item.Size != 64 || Item.EventCode != qFromLittleEndian<std::int32_t>(p) ||
                    QByteArrayView(Item.Payload + 8, 56) != QByteArray(56, static_cast<char>(seq & 0x7F))) {
                    ++torn;
                }
                seen[static_cast<std::size_t>(Item.EventCode)].push_back(seq);
            });
        };
        std::thread drain([&] {
            while (producing.load()) {
                DrainOnce(*s, consume);
                std::this_thread::sleep_for(1ms);
            }
        });
        std::vector<std::thread> producers;
        for (int t = 0; t < kProducers; ++t) {
            producers.emplace_back([&, t] {
                std::vector<QByteArray> events(kPerFrame, QByteArray(64, '\0'));
                std::vector<TSpoolEvent> frame;
                for (int n = 0; n < kEach; ++n) {
                    QByteArray& event = events[static_cast<std::size_t>(n % kPerFrame)];
                    auto* p = reinterpret_cast<std::uint8_t*>(event.data());
                    qToLittleEndian<std::int32_t>(t, p);
                    qToLittleEndian<std::int32_t>(n, p + 4);
                    std::memset(p + 8, n & 0x7F, 56);
                    if (!frames) {
                        // The console form does not log a full buffer; the producer tries again after the drain.
                        while (!s->Add(t, 1001 + t, nullptr, event)) {
                            std::this_thread::yield();
                        }
                        continue;
                    }
                    frame.push_back({nullptr, t, event});
                    if (static_cast<int>(frame.size()) < kPerFrame) {
                        continue;
                    }
                    for (std::span<const TSpoolEvent> rest(frame); !rest.empty();) {
                        rest = rest.subspan(static_cast<std::size_t>(s->AddFrame(rest)));
                        if (!rest.empty()) {
                            std::this_thread::yield();
                        }
                    }
                    frame.clear();
                }
            });
        }
        for (auto& p : producers) {
            p.join();
        }
        producing = false;
        drain.join();
        DrainOnce(*s, consume);

        EXPECT_EQ(torn, 0);
        for (int t = 0; t < kProducers; ++t) {
            const auto& got = seen[static_cast<std::size_t>(t)];
            ASSERT_EQ(got.size(), static_cast<std::size_t>(kEach)) << "producer " << t;
            for (int n = 0; n < kEach; ++n) {
                ASSERT_EQ(got[static_cast<std::size_t>(n)], n) << "producer " << t;
            }
        }
    }
}

// The server's own drain over a real spooler, with a consumer that walks the batch slot by slot.
class ServerDrainTest : public ::testing::Test {
protected:
    void Make(std::function<void(TServerEventSpooler&, int)> Consumer) {
        TKRO_ServerEvents events;
        events.OnSNMPEventSpooling = std::move(Consumer);
        TKRO_ServerParts parts;
        parts.TimerClock = std::make_shared<test::TickClock>();
        parts.Time64 = [] { return std::int64_t{3955000000}; };
        parts.BlockSuffix = test::UniqueBlockName("");
        parts.MakeEventSpooler = [this](const QString& Name, int Capacity, TOnThreadTimerEvent Drain) {
            TEventSpoolerSupport support;
            support.TimerClock = std::make_shared<test::TickClock>();
            auto s = TEventSpooler::CreateNew(Name, TThreadPriority::tpNormal, std::move(Drain), false, 1, Capacity,
                                              std::move(support));
            if (Name == QStringLiteral("SNMPEventSpooler")) {
                Spooler = s.get();
            }
            return s;
        };
        Server = std::make_unique<TKRO_Server>(3, 0, 300000, false, std::move(events), std::move(parts));
    }

    test::TempHome Home;
    TEventSpooler* Spooler = nullptr;
    std::unique_ptr<TKRO_Server> Server;
};

TEST_F(ServerDrainTest, AFailingSlotMidBatchIsLoggedAndTheRestOfTheBatchIsStored) {
    std::vector<int> stored;
    int handled = -1;
    Make([&](TServerEventSpooler& S, int Count) {
        handled = ForEachSpooledItem(S, Count, QStringLiteral("DM_SNMPEvent.SNMPEventProcess"),
                                     [&](const TEventSpoolerItem& Item) {
                                         if (Item.EventCode == 103) {
                                             throw std::runtime_error("bad record");
                                         }
                                         stored.push_back(Item.EventCode);
                                     });
    });
    ASSERT_NE(Spooler, nullptr);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Spooler->Add(nullptr, 0, 100 + i, "e"));
    }
    Server->ProcessSNMPEventSpoolingData(3955000001);
    EXPECT_EQ(stored, (std::vector<int>{100, 101, 102, 104, 105, 106, 107, 108, 109}));
    EXPECT_EQ(handled, 9);
    EXPECT_EQ(Spooler->GetCount(), 0);
    // Counted, a line per reason and second, with the last one's text.
    AgentRecordRefusals().Flush(true);
    EXPECT_EQ(CountOf(test::DailyLogText(), "1 refused: DM_SNMPEvent.SNMPEventProcess (last from Slot 3 / Code 103 / "
                                            "Device 0 : bad record)"),
              1);
}

TEST_F(ServerDrainTest, AConsumerThatStopsEarlyStillLeavesTheBufferEmpty) {
    std::vector<int> stored;
    Make([&](TServerEventSpooler& S, int Count) {
        ForEachSpooledItem(
            S, Count, QStringLiteral("Test.Drain"),
            [&](const TEventSpoolerItem& Item) { stored.push_back(Item.EventCode); },
            [&] { return stored.size() == 4; }); // the server starts finishing after slot 3
    });
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Spooler->Add(nullptr, 0, i, "e"));
    }
    Server->ProcessSNMPEventSpoolingData(3955000001);
    EXPECT_EQ(stored, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Spooler->GetCount(), 0); // slots 4-9 are discarded
    EXPECT_TRUE(Spooler->Add(nullptr, 0, 50, "e"));
}

TEST_F(ServerDrainTest, AConsumerThatRaisesStillLeavesTheBufferEmptyAndUnlocked) {
    Make([&](TServerEventSpooler&, int) { throw std::runtime_error("database gone"); });
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(Spooler->Add(nullptr, 0, i, "e"));
    }
    Server->ProcessSNMPEventSpoolingData(3955000001);
    EXPECT_EQ(Spooler->GetCount(), 0);
    // Another thread can add: the drain left the lock.
    auto other = std::async(std::launch::async, [&] { return Spooler->Add(nullptr, 0, 9, "e"); });
    ASSERT_EQ(other.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(other.get());
}

} // namespace
} // namespace kro
