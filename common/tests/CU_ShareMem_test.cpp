/*
 * Exercises named shared memory blocks: creating, opening, locking, permissions, and what is left
 * after a process dies. Much of it runs in forked children, because a kill, a fault, a changed
 * user id or a private mount would otherwise hit the test process itself; a child reports back
 * through its exit code. Blocks meet by name, so a test picks one name, creates the block and then
 * opens that name from another object or process. The fixture supplies a temporary home, in which
 * a failed open leaves its failure file.
 */
#include "common/CU_ShareMem.h"
#include "common/tests/ProcessTestSupport.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kro {
namespace {

// Names unique to this process and test, so parallel test runs never meet.
QString BlockName(const char* Tag) {
    // The counter separates blocks made by one process and the pid separates processes. A child
    // that is to share a block must use a name made before the fork, since a call in the child
    // would put another pid into it.
    static int counter = 0;
    return QStringLiteral("KroTest_%1_%2_%3").arg(::getpid()).arg(++counter).arg(QLatin1String(Tag));
}

// Folds both ways of ending into one number: exit code 3 gives 3, death by SIGKILL (9) gives 128 +
// 9 = 137, and a failed waitpid gives -1. The call reaps the child, so its status can be fetched
// once.
int WaitChild(pid_t Child) {
    int status = 0;
    if (::waitpid(Child, &status, 0) != Child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Forks a child that runs Hold (which takes a block's lock and keeps it), waits until it holds the lock, then
// kills it there.
void KillChildHoldingTheLock(const std::function<void()>& Hold) {
    // The pipe is the handshake: the child writes one byte after Hold has returned. If Hold
    // throws, the child exits with 2 and the read gives 0, so the assertion fails instead of
    // killing a child that holds nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        try {
            Hold();
        } catch (...) {
            ::_exit(2);
        }
        const char ok = 'k';
        (void)!::write(ready[1], &ok, 1);
        // Keeps the lock held until SIGKILL arrives. That signal cannot be caught, so no
        // destructor or exit handler gets a chance to release the lock.
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    // The parent has closed its own copy of the write end by now. With that copy open, an early
    // exit of the child would not give end of file and the read would wait forever.
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ASSERT_EQ(WaitChild(child), 128 + SIGKILL);
}

// Runs Body in a forked child and gives its exit code (128 + signal when a signal ended it).
template <typename Body> int RunInChild(Body&& body) {
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        int rc = 100;
        // An exception must not leave the child, or the copied process would go on running the
        // parent's tests. Ending through _exit also skips exit handlers and the destructors of
        // objects inherited from the parent.
        try {
            rc = body();
        } catch (...) {
            rc = 101;
        }
        ::_exit(rc);
    }
    return WaitChild(child);
}

// The child's exit code when it could not get a mount namespace of its own.
constexpr int kNoNamespace = 77;

// Hands the text over in a single write, because the kernel accepts an id map as one write; a
// short write counts as failure.
bool WriteProcFile(const char* File, const std::string& Text) {
    const int fd = ::open(File, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    ::close(fd);
    return ok;
}

// In a (single-threaded) forked child: a private mount namespace whose /dev/shm is a tmpfs of Bytes bytes.
// Root gets the namespace directly; anyone else through a user namespace, where that is allowed.
bool MountSmallShm(std::size_t Bytes) {
    if (::unshare(CLONE_NEWNS) != 0) {
        // The ids are read before entering the user namespace, since without a map they would show
        // up there as the overflow id.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        // The order is fixed by the kernel: an unprivileged process may write gid_map after
        // setgroups has been denied. A map line such as "0 1000 1" shows outer id 1000 as id 0
        // inside, for a range of one id.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return false;
        }
    }
    const std::string options = "size=" + std::to_string(Bytes);
    // The mount tree is made private first, so that the tmpfs laid over /dev/shm does not spread
    // to the namespace the process came from.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

class SharedMemTest : public ::testing::Test {
protected:
    QString FailureFile() const { return FHome.FilePath(QStringLiteral("Log/ShareMem.Txt")); }

    test::TempHome FHome;
};

TEST_F(SharedMemTest, NewBlockIsZeroFilledAndSecondObjectSeesItsBytes) {
    const QString name = BlockName("zero");
    // 1045 is no multiple of the page size, so the size checks below show that neither Size() nor
    // the file is rounded up to whole pages.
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
    // Offsets 1041 to 1044 are the last four of the 1045 bytes, so this write and the compare
    // below reach the very end of the view.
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

// A block that is not there is "not found" in both open modes (its owner is not running), not a failure to make it.
TEST_F(SharedMemTest, OpeningAMissingBlockWritesTheFailureFileAndRaises) {
    for (const ShareMemMode mode : {ShareMemMode::OpenOnly, ShareMemMode::OpenReadOnly}) {
        const QString name = BlockName("missing");
        try {
            TSharedMem mem(name, mode, false, 113);
            FAIL() << "opened a block that does not exist";
        } catch (const EShareMemError& e) {
            EXPECT_EQ(e.Code(), ENOENT);
            EXPECT_EQ(e.Message(), QStringLiteral("Shared memory not found : %1 - (%2) - %3 ")
                                       .arg(name)
                                       .arg(ENOENT)
                                       .arg(QString::fromLocal8Bit(std::strerror(ENOENT))));
            QFile f(FailureFile());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            // Group 1 takes what follows the dash after the time stamp, including the message's
            // trailing space, so it can be compared with the exception's text unchanged.
            const QRegularExpression line(
                QStringLiteral("^Detet : \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d -(.*)$"));
            const auto m = line.match(text);
            ASSERT_TRUE(m.hasMatch()) << text.toStdString();
            EXPECT_EQ(m.captured(1), e.Message());
        }
    }
}

TEST_F(SharedMemTest, FailureFileReplacesAnEarlierOneAndTheLogFolderIsMadeWhenMissing) {
    // With the folder gone, the first raise has to make it before it can write; the second then
    // finds a file to replace.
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
    // Opening and creating both end up at the existing 16-byte block, and both must compare its
    // size with the 4096 bytes asked for. The refusals leave the block usable, as the open with
    // the matching size shows.
    EXPECT_THROW(TSharedMem(name, false, false, 4096), EShareMemError);
    EXPECT_THROW(TSharedMem(name, true, false, 4096), EShareMemError);
    TSharedMem same(name, false, false, 16);
    EXPECT_FALSE(same.Created());
}

TEST_F(SharedMemTest, BlockLargerThanTheFreeSpaceRaisesInsteadOfFaulting) {
    const QString small = BlockName("fits");
    const QString big = BlockName("toobig");
    constexpr std::size_t kBig = 4u << 20;
    // A child is needed because the new mount namespace stays with the process that enters it, and
    // because a SIGBUS would end the whole test run.
    const int rc = RunInChild([&] {
        if (!MountSmallShm(1u << 20)) {
            return kNoNamespace;
        }
        {
            // 256 KiB fits into the 1 MiB tmpfs, which shows that blocks can be made there at all.
            // The inner scope frees it before the 4 MiB attempt.
            TSharedMem fits(small, ShareMemMode::CreateFresh, false, 256u << 10);
            std::memset(fits.Data(), 0x11, fits.Size());
        }
        try {
            TSharedMem mem(big, ShareMemMode::CreateFresh, false, kBig);
            std::memset(mem.Data(), 0x22, mem.Size()); // touches pages that tmpfs cannot give: SIGBUS
            return 10;
        } catch (const EShareMemError& e) {
            // The shortage has to surface in the constructor. Setting the length of a tmpfs file
            // reserves no pages, so without an explicit reservation the first touch of a missing
            // page would raise SIGBUS.
            if (e.Code() != ENOSPC) {
                return 11;
            }
            if (!e.Message().contains(QStringLiteral("%1 bytes").arg(kBig))) {
                return 12;
            }
        }
        // The failed attempt leaves no name behind for others to open.
        const int fd = ::shm_open(TSharedMem::SystemName(big).c_str(), O_RDONLY, 0);
        return fd < 0 && errno == ENOENT ? 0 : 13;
    });
    if (rc == kNoNamespace) {
        GTEST_SKIP() << "no mount namespace with a small /dev/shm can be made here (needs root or user namespaces)";
    }
    EXPECT_EQ(rc, 0) << "10: no error raised, 11: wrong code, 12: size not named, 13: block left behind, "
                     << 128 + SIGBUS << ": bus error";
}

TEST_F(SharedMemTest, ReadOnlyViewIsMappedForReadingOnly) {
    const QString name = BlockName("rview");
    TSharedMem owner(name, ShareMemMode::CreateFresh, false, 64);
    std::memcpy(owner.Data(), "owner", 5);
    TSharedMem view(name, ShareMemMode::OpenReadOnly, false, 64);
    EXPECT_TRUE(view.ReadOnly());
    EXPECT_FALSE(view.Created());
    EXPECT_EQ(std::memcmp(view.Data(), "owner", 5), 0);
    // Both objects map the same memory, so a write by the owner after the view was opened shows up
    // without reopening it.
    owner.Data()[10] = 0x42;
    EXPECT_EQ(view.Data()[10], 0x42);
    // A write through the view must fault rather than change the owner's data.
    EXPECT_EQ(RunInChild([&] {
                  ::signal(SIGSEGV, SIG_DFL); // the fault itself ends the child, not a sanitizer's report of it
                  // On a read-only mapping this store raises SIGSEGV and the child ends with 128 +
                  // 11 = 139. Reaching the return would give 0 and fail the expectation.
                  view.Data()[0] = 'X';
                  return 0;
              }),
              128 + SIGSEGV);
    EXPECT_EQ(owner.Data()[0], 'o');

    // A reader never creates nor grows a block.
    try {
        TSharedMem missing(BlockName("rmissing"), ShareMemMode::OpenReadOnly, false, 64);
        ADD_FAILURE() << "read-only open made a block";
    } catch (const EShareMemError& e) {
        EXPECT_EQ(e.Code(), ENOENT);
    }
    EXPECT_THROW(TSharedMem(name, ShareMemMode::OpenReadOnly, false, 4096), EShareMemError);
}

TEST_F(SharedMemTest, GroupMemberOpensA0640BlockReadOnlyButNotForWriting) {
    const QString name = BlockName("group");
    TSharedMem owner(name, ShareMemMode::CreateFresh, true, 128);
    std::memcpy(owner.Data(), "shared", 6);
    const std::string block = "/dev/shm" + TSharedMem::SystemName(name);
    // The lock is a second shared memory object whose name carries the suffix _Lock. A reader that
    // locks needs access to both, so group and mode are changed on both.
    const std::string lock = "/dev/shm" + TSharedMem::SystemName(name + QStringLiteral("_Lock"));
    // Root passes every permission check: the reader is a child that becomes another user of the block's group.
    // Without root the owner itself is the reader of a 0440 block.
    const bool root = ::geteuid() == 0;
    constexpr gid_t kGroup = 4242;
    constexpr uid_t kReader = 4243;
    if (root) {
        ASSERT_EQ(::chown(block.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chown(lock.c_str(), 0, kGroup), 0);
    } else {
        // Permissions are checked when a block is opened, so the mapping that owner already has is
        // not affected by losing the write bit.
        ASSERT_EQ(::chmod(block.c_str(), 0440), 0);
        ASSERT_EQ(::chmod(lock.c_str(), 0440), 0);
    }
    const int rc = RunInChild([&] {
        // The user id is dropped last: after setuid the process would no longer have the right to
        // change its groups.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kReader) != 0)) {
            return 20;
        }
        try {
            TSharedMem writer(name, ShareMemMode::OpenOnly, false, 128);
            return 21; // the permission check did not bind
        } catch (const EShareMemError& e) {
            if (e.Code() != EACCES) {
                return 22;
            }
        }
        // The companion grants this user read access alone, so taking the lock must not depend on
        // opening it for writing.
        TSharedMem reader(name, ShareMemMode::OpenReadOnly, true, 128);
        reader.Lock();
        const bool same = std::memcmp(reader.Data(), "shared", 6) == 0;
        reader.Unlock();
        return same ? 0 : 23;
    });
    EXPECT_EQ(rc, 0) << "20: cannot drop to the reader, 21: read-write open allowed, 22: wrong error, 23: wrong bytes, "
                        "101: read-only open or its lock failed";
}

TEST_F(SharedMemTest, LockOfAKilledHolderIsFreeForTheNextProcess) {
    const QString name = BlockName("holder");
    TSharedMem owner(name, ShareMemMode::CreateFresh, true, 16);
    ASSERT_NO_FATAL_FAILURE(KillChildHoldingTheLock([&] {
        // Allocated and not deleted, so no destructor runs when Hold returns and the lock stays
        // taken until the kill.
        auto* mem = new TSharedMem(name, ShareMemMode::OpenOnly, true, 16);
        mem->Lock();
    }));

    // Taken in another process, so a lock that stays held fails the test instead of hanging it.
    const pid_t taker = ::fork();
    ASSERT_GE(taker, 0);
    if (taker == 0) {
        try {
            TSharedMem mem(name, ShareMemMode::OpenOnly, true, 16);
            mem.Lock();
            mem.Unlock();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    // A taker that is still waiting is killed and reaped before the test fails, so no stuck
    // process stays behind. WaitForExit must leave the exit status uncollected, because WaitChild
    // fetches it afterwards.
    if (!test::WaitForExit(taker)) {
        ::kill(taker, SIGKILL);
        WaitChild(taker);
        FAIL() << "the lock of the killed holder was never released";
    }
    EXPECT_EQ(WaitChild(taker), 0);
    owner.Lock();
    owner.Unlock();
}

TEST_F(SharedMemTest, LockKeepsThreadsOfOneObjectApart) {
    const QString name = BlockName("threads");
    TSharedMem mem(name, ShareMemMode::CreateFresh, true, 16);
    // Plain variables on purpose: the block's lock is the one thing that orders the threads'
    // access to them.
    int inside = 0;
    int overlaps = 0;
    long counter = 0;
    constexpr int kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                mem.Lock();
                overlaps += inside;
                inside = 1;
                // The increment is split into read and write so that an intruder loses counts: if
                // two threads both read 7, both write 8. The occasional yield makes such a meeting
                // more likely, and the total then falls short of 3 * 5000 = 15000.
                const long seen = counter;
                if (i % 64 == 0) {
                    std::this_thread::yield();
                }
                counter = seen + 1;
                inside = 0;
                mem.Unlock();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(counter, 3L * kRounds);
}

TEST_F(SharedMemTest, LockWithoutCompanionReturnsAtOnce) {
    TSharedMem mem(BlockName("nolock"), ShareMemMode::CreateFresh, false, 8);
    // Without a companion, Lock and Unlock take and release nothing, so the two locks and one
    // unlock below need not balance.
    EXPECT_FALSE(mem.UseLock());
    mem.Lock();
    mem.Lock(); // would block forever if it took anything
    mem.Unlock();
}

TEST(SharedMemNames, SystemNamesKeepSeparatorsApart) {
    // The slash is escaped because a POSIX name should hold just the leading one. The percent sign
    // is escaped too, which keeps "KRO/server" (/KRO%2Fserver) apart from a literal "KRO%2Fserver"
    // (/KRO%252Fserver).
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
            // Opens the block by name instead of using the mapping inherited through fork, so the
            // lookup between processes is tested as well.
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
        // Volatile makes the compiler carry out each read and write in memory, so an overlap can
        // be seen by the other process. Mutual exclusion still comes from the lock alone.
        volatile int Inside;
        volatile int Overlaps;
        volatile long Counter;
    };
    const QString name = BlockName("lock");
    // A new block is zero-filled, so the three fields start at 0 without any setup.
    TSharedMem owner(name, ShareMemMode::CreateFresh, true, sizeof(Shared));
    ASSERT_TRUE(owner.UseLock());
    constexpr int kRounds = 20000;
    auto writer = [&name] {
        // The object is made after the fork, so each writer has its own and the lock is contested
        // between processes, not within one object.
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
    // Two writers of 20000 rounds make 40000; a lost update would leave the count lower.
    EXPECT_EQ(s->Counter, 2L * kRounds);
}

TEST_F(SharedMemTest, BlockOfAKilledOwnerIsRecreatedClean) {
    const QString name = BlockName("killed");
    ASSERT_NO_FATAL_FAILURE(KillChildHoldingTheLock([&] {
        // Dies holding the lock, with the block full of its data.
        auto* mem = new TSharedMem(name, ShareMemMode::CreateFresh, true, 64);
        std::memset(mem->Data(), 0xEE, 64);
        mem->Lock();
    }));

    {
        // Opened without the lock, because the block's bytes are all that matters here.
        TSharedMem stale(name, false, false, 64);
        EXPECT_EQ(stale.Data()[10], 0xEE); // the crash left the block behind
    }
    TSharedMem fresh(name, ShareMemMode::CreateFresh, true, 64);
    // CreateFresh replaces a leftover block, whereas plain create, as the first test shows, opens
    // it and reports Created() as false.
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
    // The size matches the one created, so the throw comes from the missing name and not from the
    // size check.
    EXPECT_THROW(TSharedMem(name, false, false, 32), EShareMemError);
}

} // namespace
} // namespace kro
