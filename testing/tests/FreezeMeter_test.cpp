// The freeze meter sees a GUI thread that is busy as well as one that waits without serving its events, and does
// not count a thread that serves its events while it waits.
#include "testing/FreezeMeter.h"
#include "testing/WidgetTest.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <chrono>
#include <ctime>

using namespace std::chrono_literals;

namespace {

long long CpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

class FreezeMeterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void BusyAndBlockedThreadsShowAsGaps_data() {
        QTest::addColumn<int>("Kind");
        QTest::newRow("busy on the processor") << 0;
        QTest::newRow("blocked in a wait") << 1;
    }

    void BusyAndBlockedThreadsShowAsGaps() {
        QFETCH(int, Kind);
        const auto gap = kro::test::LargestGapOver(
            [Kind] {
                if (Kind == 1) {
                    QThread::msleep(300);
                    return;
                }
                // 300 ms of the thread's own processor time, however loaded the machine is.
                const long long start = CpuMs();
                volatile unsigned spin = 0;
                while (CpuMs() - start < 300)
                    spin = spin + 1;
            },
            [] { return true; });
        QVERIFY2(gap >= 290ms, qPrintable(QStringLiteral("gap %1 ms").arg(gap.count())));
    }

    void AThreadThatServesItsEventsShowsNoGap() {
        QElapsedTimer clock;
        const auto gap =
            kro::test::LargestGapOver([&clock] { clock.start(); }, [&clock] { return clock.elapsed() >= 300; });
        QVERIFY2(gap < 200ms, qPrintable(QStringLiteral("gap %1 ms").arg(gap.count())));
    }
};

KRO_WIDGET_TEST(FreezeMeterTest)
#include "FreezeMeter_test.moc"
