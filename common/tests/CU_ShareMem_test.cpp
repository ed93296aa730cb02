#include "common/CU_ShareMem.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kro {
namespace {

// Names unique to this process and test, so parallel test runs never meet.
QString BlockName(const char* Tag) {
    static int counter = 0;
    return QStringLiteral("KroTest_%1_%2_%3").arg(::getpid()).arg(++counter).arg(QLatin1String(Tag));
}

int WaitChild(pid_t Child) {
    int status = 0;
    if (::waitpid(Child, &status, 0) != Child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SharedMemTest : public ::testing::Test {
protected:
    QString FailureFile() const { return FHome.FilePath(QStringLiteral("Log/ShareMem.Txt")); }

    test::TempHome FHome;
};

TEST_F(SharedMemTest, NewBlockIsZeroFilledAndSecondObjectSeesItsBytes) {
    const QString name = BlockName("zero");
    TSharedMem owner(name, ShareMemMode::CreateFresh, false, 1045);
    ASSERT_TRUE(owner.Created());
    ASSERT_NE(owner.Data(), nullptr);
    EXPECT_EQ(owner.Size(), 1045u);
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + TSharedMem::SystemName(name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_size, 1045);
    for (std::size_t i = 0; i < owner.Size(); ++i) {
        ASSERT_EQ(owner.Data()[i], 0) << i;
    }
    std::memcpy(owner.Data() + 1041, "\x01\x02\x03\x04", 4);

    TSharedMem again(name, true, false, 1045); // create of an existing name opens it
    EXPECT_FALSE(again.Created());
    EXPECT_EQ(std::memcmp(again.Data() + 1041, "\x01\x02\x03\x04", 4), 0);
    again.Data()[0] = 0x5A;
    EXPECT_EQ(owner.Data()[0], 0x5A);

    TSharedMem reader(name, false, false, 1045);
    EXPECT_FALSE(reader.Created());
    EXPECT_EQ(reader.Data()[0], 0x5A);
}

TEST_F(SharedMemTest, OpeningAMissingBlockWritesTheFailureFileAndRaises) {
    const QString name = BlockName("missing");
    try {
        TSharedMem mem(name, false, false, 113);
        FAIL() << "opened a block that does not exist";
    } catch (const EShareMemError& e) {
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_EQ(e.Message(), QStringLiteral("Error creating shared memory : %1 - (%2) - %3 ")
                                   .arg(name)
                                   .arg(ENOENT)
                                   .arg(QString::fromLocal8Bit(std::strerror(ENOENT))));
        QFile f(FailureFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        const QRegularExpression line(QStringLiteral("^Detet : \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d -(.*)$"));
        const auto m = line.match(text);
        ASSERT_TRUE(m.hasMatch()) << text.toStdString();
        EXPECT_EQ(m.captured(1), e.Message());
    }
}

TEST_F(SharedMemTest, FailureFileReplacesAnEarlierOneAndTheLogFolderIsMadeWhenMissing) {
    QDir(FHome.FilePath(QStringLiteral("Log"))).removeRecursively();
    EXPECT_THROW(RaiseShareMemError(QStringLiteral("first"), 1), EShareMemError);
    EXPECT_THROW(RaiseShareMemError(QStringLiteral("second"), 2), EShareMemError);
    QFile f(FailureFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.endsWith(QStringLiteral(" -second"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("first")));
}

TEST_F(SharedMemTest, ExistingBlockShorterThanTheViewIsRefused) {
    const QString name = BlockName("short");
    TSharedMem small(name, ShareMemMode::CreateFresh, false, 16);
    EXPECT_THROW(TSharedMem(name, false, false, 4096), EShareMemError);
    EXPECT_THROW(TSharedMem(name, true, false, 4096), EShareMemError);
    TSharedMem same(name, false, false, 16);
    EXPECT_FALSE(same.Created());
}

TEST_F(SharedMemTest, LockWithoutCompanionReturnsAtOnce) {
    TSharedMem mem(BlockName("nolock"), ShareMemMode::CreateFresh, false, 8);
    EXPECT_FALSE(mem.UseLock());
    mem.Lock();
    mem.Lock(); // would block forever if it took anything
    mem.Unlock();
}

TEST(SharedMemNames, SystemNamesKeepSeparatorsApart) {
    const struct {
        const char* Name;
        const char* Expected;
    } cases[] = {
        {"ShareMem_AppConfigData", "/ShareMem_AppConfigData"},
        {"KRO/server-1", "/KRO%2Fserver-1"},
        {"KRO\\server", "/KRO%5Cserver"},
        {"KRO%2Fserver", "/KRO%252Fserver"},
        {"WatchDogFlag_Lock", "/WatchDogFlag_Lock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TSharedMem::SystemName(QString::fromUtf8(c.Name)), c.Expected) << c.Name;
    }
}

TEST_F(SharedMemTest, ForkedChildReadsAndWritesTheBlock) {
    const QString name = BlockName("fork");
    TSharedMem owner(name, ShareMemMode::CreateFresh, false, 189);
    std::memcpy(owner.Data(), "parent", 6);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int rc = 1;
        try {
            TSharedMem mem(name, false, false, 189);
            if (std::memcmp(mem.Data(), "parent", 6) == 0 && !mem.Created()) {
                std::memcpy(mem.Data() + 100, "child", 5);
                rc = 0;
            }
        } catch (...) {
            rc = 2;
        }
        ::_exit(rc);
    }
    ASSERT_EQ(WaitChild(child), 0);
    EXPECT_EQ(std::memcmp(owner.Data() + 100, "child", 5), 0);
}

TEST_F(SharedMemTest, LockCompanionSerialisesTwoWriters) {
    struct Shared {
        volatile int Inside;
        volatile int Overlaps;
        volatile long Counter;
    };
    const QString name = BlockName("lock");
    TSharedMem owner(name, ShareMemMode::CreateFresh, true, sizeof(Shared));
    ASSERT_TRUE(owner.UseLock());
    constexpr int kRounds = 20000;
    auto writer = [&name] {
        TSharedMem mem(name, false, true, sizeof(Shared));
        auto* s = reinterpret_cast<Shared*>(mem.Data());
        for (int i = 0; i < kRounds; ++i) {
            mem.Lock();
            if (s->Inside != 0) {
                s->Overlaps = s->Overlaps + 1;
            }
            s->Inside = 1;
            const long seen = s->Counter;
            if (i % 64 == 0) {
                sched_yield(); // widen the window a missing lock would let the other writer into
            }
            s->Counter = seen + 1;
            s->Inside = 0;
            mem.Unlock();
        }
    };
    pid_t children[2];
    for (pid_t& c : children) {
        c = ::fork();
        ASSERT_GE(c, 0);
        if (c == 0) {
            try {
                writer();
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
    }
    for (pid_t c : children) {
        EXPECT_EQ(WaitChild(c), 0);
    }
    const auto* s = reinterpret_cast<const Shared*>(owner.Data());
    EXPECT_EQ(s->Overlaps, 0);
    EXPECT_EQ(s->Counter, 2L * kRounds);
}

TEST_F(SharedMemTest, BlockOfAKilledOwnerIsRecreatedClean) {
    const QString name = BlockName("killed");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        try {
            // Dies holding the lock, with the block full of its data.
            auto* mem = new TSharedMem(name, ShareMemMode::CreateFresh, true, 64);
            std::memset(mem->Data(), 0xEE, 64);
            mem->Lock();
        } catch (...) {
            ::_exit(2);
        }
        const char ok = 'k';
        (void)!::write(ready[1], &ok, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ASSERT_EQ(WaitChild(child), 128 + SIGKILL);

    {
        TSharedMem stale(name, false, false, 64);
        EXPECT_EQ(stale.Data()[10], 0xEE); // the crash left the block behind
    }
    TSharedMem fresh(name, ShareMemMode::CreateFresh, true, 64);
    EXPECT_TRUE(fresh.Created());
    for (std::size_t i = 0; i < fresh.Size(); ++i) {
        ASSERT_EQ(fresh.Data()[i], 0) << i;
    }
    fresh.Lock(); // the dead owner's hold is gone with the old lock
    fresh.Unlock();
}

TEST_F(SharedMemTest, OwnerRemovesTheNameWhenFreed) {
    const QString name = BlockName("gone");
    { TSharedMem owner(name, ShareMemMode::CreateFresh, true, 32); }
    EXPECT_THROW(TSharedMem(name, false, false, 32), EShareMemError);
}

} // namespace
} // namespace kro
