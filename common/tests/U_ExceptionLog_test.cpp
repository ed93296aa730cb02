/*
 * Exercises the daily log from outside: tests write entries through the public calls, then read
 * the day file back as raw bytes or through TIniFile. Entries are kept in a journal beside the day
 * file, which a background thread or a flush brings up to date, so a test flushes before reading
 * unless the timing or a crash is the point. Clock, folder, program name and size limit are
 * settings that outlast a single call; the fixture sets the name and clears the clock, and tests
 * that change the limit put it back. Setting the program name again stands for a restart.
 */
#include "common/CU_IniFile.h"
#include "common/CU_Trace.h"
#include "common/U_DayBook.h"
#include "common/U_ExceptionLog.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTime>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kro {
namespace {

class DailyLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetExceptionLogProgramName(QStringLiteral("KRO_TEST"));
        SetTraceEnabled(true);
    }
    // An empty function takes the fixed clock away, so the next test does not start on this one's
    // date.
    void TearDown() override { SetExceptionLogClock({}); }

    // The lambda holds its own copy of At, because the log goes on calling it after this method
    // has returned.
    void FixClock(const QDateTime& At) {
        SetExceptionLogClock([At] { return At; });
    }
    // The day file as readers see it once the log has written it out.
    QString LogFile(const QString& Date) const {
        // Asking for the name therefore has a side effect: it writes out what is pending, for
        // other days too. The check is an EXPECT because an ASSERT returns without a value and
        // would not compile in this method.
        EXPECT_TRUE(FlushExceptionLog());
        return QDir(ExceptionLogFolder()).filePath(QStringLiteral("KRO_TEST-") + Date + QStringLiteral(".Log"));
    }
    // A file that cannot be opened reads as empty, which lets a caller poll for a file that does
    // not exist yet.
    static QByteArray ReadAll(const QString& File) {
        QFile f(File);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it is there for both.
    test::TempHome FHome;
};

TEST_F(DailyLogTest, FileNameSectionsKeysAndValues) {
    FixClock(QDateTime(QDate(2026, 3, 4), QTime(13, 5, 7, 89)));
    EXPECT_EQ(ExceptionLogFileName(), LogFile(QStringLiteral("20260304")));
    // CR and LF each turn into a blank, hence the two blanks in the expected "bad  thing"; a raw
    // line break would split the entry over two lines of the file.
    ASSERT_TRUE(WriteExceptionLog(LogError, QStringLiteral("KRO_Server.DeleteByID"), QStringLiteral("bad\r\nthing")));
    ASSERT_TRUE(WriteExceptionLog(LogError, QStringLiteral("second"))); // same millisecond
    ASSERT_TRUE(WriteExceptionLog(LogDeviceConnect, QStringLiteral("dev"), QString()));
    // The number at the end of a key counts entries of the same millisecond within one section.
    // This entry therefore gets -0 again, although Error has already used -0 and -1 at the same
    // time.
    ASSERT_TRUE(WriteExceptionLogText(QStringLiteral("StartSrvice x"), QStringLiteral("t"), QStringLiteral("d")));
    // 200 has no section name of its own, so the entry is kept under Unknown instead of being
    // lost.
    ASSERT_TRUE(WriteExceptionLog(200, QStringLiteral("out of table")));

    TIniFile ini(LogFile(QStringLiteral("20260304")));
    // Sections come back in the order of their first entry. The DeviceConnect name is read here
    // without the leading blank that its header has in the file.
    EXPECT_EQ(ini.ReadSections(),
              (QStringList{"Error", "====== DeviceConnect ===========", "StartSrvice x", "Unknown"}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Error"), QStringLiteral("13:05:07:089-0"), QString()),
              QStringLiteral("KRO_Server.DeleteByID / bad  thing"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Error"), QStringLiteral("13:05:07:089-1"), QString()),
              QStringLiteral("second"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("StartSrvice x"), QStringLiteral("13:05:07:089-0"), QString()),
              QStringLiteral("t / d"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Unknown"), QStringLiteral("13:05:07:089-0"), QString()),
              QStringLiteral("out of table"));
}

TEST_F(DailyLogTest, ThirdEntryInOneMillisecondKeepsTheOthers) {
    FixClock(QDateTime(QDate(2026, 3, 4), QTime(1, 2, 3, 4)));
    // Four entries at one fixed time must get four keys, -0 to -3; with a repeated key, a reader
    // that looks up by key could not reach them all.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(WriteExceptionLog(LogEvent, QStringLiteral("e%1").arg(i)));
    }
    TIniFile ini(LogFile(QStringLiteral("20260304")));
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("Event")),
              (QStringList{"01:02:03:004-0=e0", "01:02:03:004-1=e1", "01:02:03:004-2=e2", "01:02:03:004-3=e3"}));
}

TEST_F(DailyLogTest, EntriesGoIntoTheirSectionAndLinesStayWhole) {
    FixClock(QDateTime(QDate(2026, 3, 4), QTime(1, 0, 0, 0)));
    WriteExceptionLog(LogLog, QStringLiteral("a"));
    WriteExceptionLog(LogError, QStringLiteral("b"));
    FixClock(QDateTime(QDate(2026, 3, 4), QTime(1, 0, 0, 1)));
    WriteExceptionLog(LogLog, QStringLiteral("c")); // into the first section, before [Error]
    QFile f(LogFile(QStringLiteral("20260304")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared as bytes because TIniFile drops the blank that follows the equals sign. The third
    // entry stands under [Log] although it was written after the one in [Error]: the file is
    // ordered by section first, then by time of writing.
    EXPECT_EQ(f.readAll(), QByteArray("[Log]\n01:00:00:000-0= a\n01:00:00:001-0= c\n[Error]\n01:00:00:000-0= b\n"));
}

TEST_F(DailyLogTest, MidnightOpensTheNewDaysFile) {
    FixClock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999)));
    WriteExceptionLog(LogLog, QStringLiteral("old"));
    FixClock(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 0)));
    WriteExceptionLog(LogLog, QStringLiteral("new"));
    // An entry belongs to the day on which it was written, not the day of the flush: the clock
    // already stands in 2027 when this flush writes out the entry of 2026.
    EXPECT_EQ(TIniFile(LogFile(QStringLiteral("20261231"))).ReadSectionValues(QStringLiteral("Log")),
              QStringList{"23:59:59:999-0=old"});
    EXPECT_EQ(TIniFile(LogFile(QStringLiteral("20270101"))).ReadSectionValues(QStringLiteral("Log")),
              QStringList{"00:00:00:000-0=new"});
}

TEST_F(DailyLogTest, TraceAndAssertions) {
    FixClock(QDateTime(QDate(2026, 3, 4), QTime(9, 0, 0, 0)));
    SetTraceHost(QStringLiteral("KRO Svc"));
    DebugTrace(QStringLiteral("Server Start"));
    // Trace lines written while tracing is off are dropped, not held back, so switching it on
    // again does not bring this one out.
    SetTraceEnabled(false);
    DebugTrace(QStringLiteral("not written"));
    SetTraceEnabled(true);
    // The condition is false on purpose. The macro logs the failure and lets the test go on, which
    // the checks below depend on.
    KRO_ASSERT(1 + 1 == 3, QStringLiteral("arithmetic"));

    TIniFile ini(LogFile(QStringLiteral("20260304")));
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("Debug")), QStringList{"09:00:00:000-0=/ Server Start"});
    const QStringList sections = ini.ReadSections();
    // An ASSERT, since the lines below index sections[1]. The failed assertion has opened a
    // section named after its source file, beside Debug.
    ASSERT_EQ(sections.size(), 2);
    // Named relative to the source tree, whatever folder the build ran in.
    EXPECT_EQ(sections[1], QStringLiteral("common/tests/U_ExceptionLog_test.cpp"));
    const QString entry = ini.ReadString(sections[1], QStringLiteral("09:00:00:000-0"), QString());
    // The pattern leaves the line number and the eight hex digits open, so edits further up in the
    // source do not break the test.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\[Line No : \\d+ / [0-9A-F]{8}\\] / arithmetic$")).match(entry).hasMatch())
        << qPrintable(entry);
}

TEST_F(DailyLogTest, ThreadsAndProcessesLoseNoEntry) {
    constexpr int kThreads = 4;
    constexpr int kPerWriter = 150;
    const QString file = ExceptionLogFileName();
    auto writeMany = [](const QString& Tag) {
        for (int i = 0; i < kPerWriter; ++i) {
            WriteExceptionLog(LogEvent, Tag + QString::number(i));
        }
    };
    // The fork comes before the threads start, so the child begins with a copy of this one thread
    // alone. Parent and child then write to the same day at the same time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return from the test body, or it would run the remaining tests and the
    // fixture's clean-up as a second process. _exit also skips static destructors. It does not
    // flush, so its entries must reach the day file through the parent's flush.
    if (child == 0) {
        writeMany(QStringLiteral("child-"));
        ::_exit(0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { writeMany(QStringLiteral("t%1-").arg(t)); });
    }
    for (auto& th : threads) {
        th.join();
    }
    int status = 0;
    // Waiting comes before the flush and the count, so that the child's 150 entries have been
    // handed over by then.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));

    // Entries around midnight could land in two files; count every file of the folder.
    ASSERT_TRUE(FlushExceptionLog());
    QStringList values;
    for (const QString& name : QDir(ExceptionLogFolder()).entryList({QStringLiteral("KRO_TEST-*.Log")})) {
        for (const QString& kv :
             TIniFile(QDir(ExceptionLogFolder()).filePath(name)).ReadSectionValues(QStringLiteral("Event"))) {
            // Takes what follows the first equals sign; the tag and number there are unique for
            // each write, whatever key the entry was given.
            values << kv.section(QLatin1Char('='), 1);
        }
    }
    // Five writers with 150 entries make 750. The count is taken twice because one lost and one
    // doubled entry would still add up to 750 here, but leave 749 once duplicates are removed.
    EXPECT_EQ(values.size(), (kThreads + 1) * kPerWriter) << qPrintable(file);
    values.removeDuplicates();
    EXPECT_EQ(values.size(), (kThreads + 1) * kPerWriter);
}

TEST_F(DailyLogTest, SectionHeadersKeepTheirLeadingBlank) {
    FixClock(QDateTime(QDate(2026, 3, 4), QTime(8, 0, 0, 0)));
    WriteExceptionLog(LogDeviceConnect, QStringLiteral("dev"));
    WriteExceptionLog(LogKROConnect, QStringLiteral("console"));
    // Needs the raw bytes, since reading the sections through TIniFile drops the blank this test
    // is about.
    EXPECT_EQ(ReadAll(LogFile(QStringLiteral("20260304"))),
              QByteArray("[ ====== DeviceConnect ===========]\n08:00:00:000-0= dev\n"
                         "[ ====== KRO Connect ======]\n08:00:00:000-0= console\n"));
}

TEST_F(DailyLogTest, DayFileIsWrittenWithoutBeingAsked) {
    FixClock(QDateTime(QDate(2026, 3, 5), QTime(8, 0, 0, 0)));
    WriteExceptionLog(LogLog, QStringLiteral("unasked"));
    // The path is built by hand because LogFile would flush, and the test would then no longer
    // show that the file appears by itself.
    const QString file = QDir(ExceptionLogFolder()).filePath(QStringLiteral("KRO_TEST-20260305.Log"));
    // The writer thread needs a fraction of a second; the bound only stops a broken test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline uses the steady clock, which changes of the system time do not move. On a
    // timeout the loop just ends, and the comparison below reports what the file holds.
    while (!ReadAll(file).contains("unasked") && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ReadAll(file), QByteArray("[Log]\n08:00:00:000-0= unasked\n"));
}

TEST_F(DailyLogTest, LaterEntriesReachANewFileWhenTheDayFileIsRemoved) {
    const struct {
        const char* Name;
        bool RemoveJournal;
        bool Replace;
    } cases[] = {
        {"day file deleted", false, false},
        {"day file and its journal deleted", true, false},
        {"day file replaced by another file", false, true},
    };
    int day = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A day for each case, 1 to 3 April, keeps the files of one case out of the next.
        const QDate date(2026, 4, day++);
        const QString name = date.toString(QStringLiteral("yyyyMMdd"));
        FixClock(QDateTime(date, QTime(10, 0, 0, 0)));
        ASSERT_TRUE(WriteExceptionLog(LogEvent, QStringLiteral("before")));
        const QString file = LogFile(name);
        // Shows that the day file really existed with its entry before it is taken away; otherwise
        // the cases would prove nothing.
        ASSERT_TRUE(ReadAll(file).contains("before"));

        if (c.Replace) {
            FHome.WriteFile(QStringLiteral("Log/other"), "[Other]\nx=y\n");
            // The old file goes first because QFile::rename does not overwrite an existing target.
            ASSERT_TRUE(QFile::remove(file));
            ASSERT_TRUE(QFile::rename(FHome.FilePath(QStringLiteral("Log/other")), file));
        } else {
            ASSERT_TRUE(QFile::remove(file));
        }
        if (c.RemoveJournal) {
            ASSERT_TRUE(QFile::remove(file + QStringLiteral(".journal")));
        }
        FixClock(QDateTime(date, QTime(10, 0, 1, 0)));
        ASSERT_TRUE(WriteExceptionLog(LogEvent, QStringLiteral("after")));
        ASSERT_TRUE(WriteExceptionLog(LogError, QStringLiteral("after too")));
        // The new file starts with what was written after the removal. "before" does not come
        // back, even where the journal that held it is still there, and the [Other] section of the
        // foreign file is not taken over.
        EXPECT_EQ(ReadAll(LogFile(name)),
                  QByteArray("[Event]\n10:00:01:000-0= after\n[Error]\n10:00:01:000-0= after too\n"));
    }
}

TEST_F(DailyLogTest, DayFileWithoutJournalKeepsItsEntries) {
    // A day file that was written before the journal existed.
    FHome.WriteFile(QStringLiteral("Log/KRO_TEST-20260306.Log"),
                    "[Event]\n07:00:00:000-0= old\n07:00:00:000-1= older\n[ ====== DeviceConnect ===========]\n"
                    "06:00:00:000-0= dev\n");
    // The clock is set to the time of the two old Event entries on purpose. Their keys -0 and -1
    // have to be found in the day file so that the new entry becomes -2; DeviceConnect has an
    // entry at 06:00 only, so its new one starts at -0.
    FixClock(QDateTime(QDate(2026, 3, 6), QTime(7, 0, 0, 0)));
    ASSERT_TRUE(WriteExceptionLog(LogEvent, QStringLiteral("new")));
    ASSERT_TRUE(WriteExceptionLog(LogDeviceConnect, QStringLiteral("dev2")));
    EXPECT_EQ(ReadAll(LogFile(QStringLiteral("20260306"))),
              QByteArray("[Event]\n07:00:00:000-0= old\n07:00:00:000-1= older\n07:00:00:000-2= new\n"
                         "[ ====== DeviceConnect ===========]\n06:00:00:000-0= dev\n07:00:00:000-0= dev2\n"));
}

TEST_F(DailyLogTest, KilledWriterLeavesEarlierEntriesWhole) {
    constexpr int kConfirmed = 1500;
    // Long entries make each write and rewrite take longer: 1500 of them carry 900,000 bytes of
    // padding alone.
    const QString pad(600, QLatin1Char('p'));
    const QString file = ExceptionLogFileName();
    // The pipe tells the parent that enough entries are written. The parent closes its own write
    // end before reading, so if the child dies early, read returns 0 and the test fails instead of
    // waiting forever.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // Writes and rewrites the day file without pause, so the kill lands in the middle of either.
        for (int i = 0;; ++i) {
            WriteExceptionLog(LogEvent, QStringLiteral("entry-%1").arg(i), pad);
            // Flushes come at i = 0, 25, 50 and so on. The last one before the signal is at 1475,
            // so entries 1476 to 1499 are confirmed without the child having flushed them itself.
            if (i % 25 == 0) {
                FlushExceptionLog();
            }
            if (i + 1 == kConfirmed) {
                (void)!::write(ready[1], "k", 1);
            }
        }
    }
    ::close(ready[1]);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms that the signal ended the child; its loop has no normal way out.
    ASSERT_TRUE(WIFSIGNALED(status));

    // What a reader finds right after the crash is a whole earlier version: every line a header or an entry.
    const QList<QByteArray> lines = ReadAll(file).split('\n');
    const QRegularExpression entry(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d{3}-\\d+= entry-\\d+ / p{600}$"));
    for (const QByteArray& line : lines.mid(0, lines.size() - 1)) {
        ASSERT_TRUE(line == "[Event]" || entry.match(QString::fromUtf8(line)).hasMatch()) << line.left(80).constData();
    }
    // After a closing line break, split yields one empty piece at the end. Text in that piece
    // would be a line cut short, which is why the loop above leaves it out.
    EXPECT_TRUE(lines.last().isEmpty());

    // The next start writes the day file again from the journal: no confirmed entry is missing.
    SetExceptionLogProgramName(QStringLiteral("KRO_TEST"));
    ASSERT_TRUE(FlushExceptionLog());
    QSet<QString> values;
    for (const QString& kv : TIniFile(file).ReadSectionValues(QStringLiteral("Event"))) {
        values.insert(kv.section(QLatin1Char('='), 1));
    }
    // Entries beyond the confirmed ones may be present too, as the child went on writing until it
    // was killed; only the first 1500 are required.
    for (int i = 0; i < kConfirmed; ++i) {
        ASSERT_TRUE(values.contains(QStringLiteral("entry-%1 / ").arg(i) + pad)) << i;
    }
}

TEST_F(DailyLogTest, TimeMetAgainAfterOthersTakesAKeyOfItsOwn) {
    // More distinct times than a section remembers, then the clock is set back to the first one.
    const QTime first(10, 0, 0, 5);
    QStringList expected;
    // Twelve times one millisecond apart, 10:00:00:005 to 10:00:00:016, and each entry is the
    // first of its time.
    for (int i = 0; i < 12; ++i) {
        FixClock(QDateTime(QDate(2026, 3, 7), first.addMSecs(i)));
        ASSERT_TRUE(WriteExceptionLog(LogEvent, QStringLiteral("e%1").arg(i)));
    }
    FixClock(QDateTime(QDate(2026, 3, 7), first));
    ASSERT_TRUE(WriteExceptionLog(LogEvent, QStringLiteral("back")));
    ASSERT_TRUE(WriteExceptionLog(LogEvent, QStringLiteral("back again")));
    const QStringList values = TIniFile(LogFile(QStringLiteral("20260307"))).ReadSectionValues(QStringLiteral("Event"));
    // Twelve entries plus the two written after the clock went back.
    ASSERT_EQ(values.size(), 14) << qPrintable(values.join(QLatin1Char('\n')));
    QSet<QString> keys;
    for (const QString& kv : values) {
        const QString key = kv.section(QLatin1Char('='), 0, 0);
        // The number after the dash is left open: the two late entries need keys that differ from
        // the rest, not particular ones. The set's size of 14 then proves that no key occurs
        // twice.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^10:00:00:0\\d\\d-\\d+$")).match(key).hasMatch())
            << qPrintable(key);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 14);
    EXPECT_TRUE(values.contains(QStringLiteral("10:00:00:005-0=e0")));
    EXPECT_TRUE(values.contains(QStringLiteral("10:00:00:016-0=e11")));
}

TEST_F(DailyLogTest, LostSectionBodiesAreMadeAgainFromTheJournal) {
    FixClock(QDateTime(QDate(2026, 3, 8), QTime(9, 0, 0, 0)));
    WriteExceptionLog(LogLog, QStringLiteral("a"));
    WriteExceptionLog(LogError, QStringLiteral("b"));
    WriteExceptionLog(LogLog, QStringLiteral("c"));
    const QString file = LogFile(QStringLiteral("20260308"));
    const QByteArray before = ReadAll(file);
    ASSERT_EQ(before, QByteArray("[Log]\n09:00:00:000-0= a\n09:00:00:000-1= c\n[Error]\n09:00:00:000-0= b\n"));
    const struct {
        const char* Name;
        QByteArray Index; // empty: the whole folder goes
    } cases[] = {{"folder removed", {}}, {"index damaged", "DAYBOOK1 x\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = file + QStringLiteral(".sections");
        ASSERT_TRUE(QDir(folder).exists());
        // An empty Index stands for removing the folder; otherwise its text replaces the index
        // file, while the section bodies stay in place.
        if (c.Index.isEmpty()) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        } else {
            FHome.WriteFile(QStringLiteral("Log/KRO_TEST-20260308.Log.sections/index"), c.Index);
        }
        ASSERT_TRUE(WriteExceptionLog(LogLog, QStringLiteral("d")));
        // The new entry gets -2, so the rebuild recovers not just the text of a and c but also how
        // many entries this millisecond already has.
        EXPECT_EQ(ReadAll(LogFile(QStringLiteral("20260308"))),
                  QByteArray("[Log]\n09:00:00:000-0= a\n09:00:00:000-1= c\n09:00:00:000-2= d\n[Error]\n"
                             "09:00:00:000-0= b\n"));
        // The next case starts from this file.
        ASSERT_TRUE(QFile::remove(file));
        ASSERT_TRUE(QFile::remove(file + QStringLiteral(".journal")));
        ASSERT_TRUE(QDir(folder).removeRecursively());
        WriteExceptionLog(LogLog, QStringLiteral("a"));
        WriteExceptionLog(LogError, QStringLiteral("b"));
        WriteExceptionLog(LogLog, QStringLiteral("c"));
        ASSERT_EQ(ReadAll(LogFile(QStringLiteral("20260308"))), before);
    }
}

// Headers, entry counts and each section's last line of a large day file, read in one pass.
struct DayFileShape {
    // Holds whole header lines with brackets and line break; the two maps use the same form as
    // their keys.
    QByteArrayList Headers;
    qint64 Entries = 0;
    QMap<QByteArray, qint64> CountOf;
    QMap<QByteArray, QByteArray> LastOf;
};
DayFileShape ShapeOf(const QString& File) {
    DayFileShape shape;
    QFile day(File);
    // An EXPECT because the function returns a value; a file that cannot be opened gives an empty
    // shape.
    EXPECT_TRUE(day.open(QIODevice::ReadOnly));
    const QByteArray all = day.readAll();
    QByteArray header;
    for (qsizetype pos = 0; pos < all.size();) {
        qsizetype end = all.indexOf('\n', pos);
        // end lies one past the line break, or at the end of the data if the last line has none.
        // With "[A]\nk= v\n" the lines are bytes 0 to 3 and 4 to 8.
        end = end < 0 ? all.size() : end + 1;
        const QByteArrayView line(all.constData() + pos, end - pos);
        if (line.startsWith('[')) {
            header = line.toByteArray();
            shape.Headers << header;
        } else {
            ++shape.Entries;
            ++shape.CountOf[header];
        }
        pos = end;
        // A line is the last of its section when the data ends after it or a new header follows.
        // Copying just that line saves a copy for each of a million entries. A header without
        // entries would be stored as its own last line.
        if (pos >= all.size() || all[pos] == '[') {
            shape.LastOf[header] = line.toByteArray();
        }
    }
    return shape;
}

TEST_F(DailyLogTest, DayOfAMillionEntriesIsWrittenInBoundedMemoryAndNotReadAgain) {
    constexpr int kEntries = 1000000;
    constexpr qint64 kBound = 8 << 20; // held in memory at most, whatever the day's size
    SetExceptionLogLimit(0);           // a day larger than the default limit allows
    const QString file = QDir(ExceptionLogFolder()).filePath(QStringLiteral("KRO_TEST-20260309.Log"));
    // The day so far, as a process that wrote it and died before writing the day file left it.
    {
        QFile journal(file + QStringLiteral(".journal"));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        const QByteArray sections[] = {"Event", "Error", " ====== DeviceConnect ==========="};
        QByteArray chunk;
        for (int i = 0; i < kEntries; ++i) {
            // The integer division gives two neighbouring entries the same time, 7 ms after the
            // pair before. For i = 999998 this is 499999 * 7 = 3499993 ms, or 00:58:19:993.
            // Neighbours go to different sections, so each of these entries is the first of its
            // time there.
            const int ms = i / 2 * 7;
            char time[16];
            std::snprintf(time, sizeof time, "%02d:%02d:%02d:%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                          ms % 1000);
            chunk += DayJournalEntry('E', time, sections[i % 3], " entry " + QByteArray::number(i));
            // Written out in pieces of about 4 MB, so the test does not hold the whole journal in
            // memory.
            if (chunk.size() > (4 << 20)) {
                ASSERT_EQ(journal.write(chunk), chunk.size());
                chunk.clear();
            }
        }
        ASSERT_EQ(journal.write(chunk), chunk.size());
    }
    const qint64 journalSize = QFileInfo(file + QStringLiteral(".journal")).size();
    // The journal must be far larger than the memory bound, or staying below the bound would prove
    // nothing.
    ASSERT_GT(journalSize, 6 * kBound);

    // The next start writes the day file from it.
    TakeExceptionLogUsage();
    FixClock(QDateTime(QDate(2026, 3, 9), QTime(23, 59, 0, 0)));
    SetExceptionLogProgramName(QStringLiteral("KRO_TEST"));
    ASSERT_TRUE(WriteExceptionLog(LogError, QStringLiteral("after the start")));
    ASSERT_TRUE(FlushExceptionLog());
    ExceptionLogUsage usage = TakeExceptionLogUsage();
    // This start has no earlier progress to build on, so it has to read the journal to its end.
    // Taking the usage also resets it, which lets the second start below be measured on its own.
    EXPECT_GE(usage.JournalBytesRead, journalSize);
    EXPECT_LT(usage.PeakHeldBytes, kBound);

    DayFileShape shape = ShapeOf(file);
    EXPECT_EQ(shape.Headers, (QByteArrayList{"[Event]\n", "[Error]\n", "[ ====== DeviceConnect ===========]\n"}));
    EXPECT_EQ(shape.Entries, kEntries + 1);
    EXPECT_EQ(shape.LastOf["[ ====== DeviceConnect ===========]\n"], QByteArray("00:58:19:993-0= entry 999998\n"));
    EXPECT_EQ(shape.LastOf["[Error]\n"], QByteArray("23:59:00:000-0= after the start\n"));

    // Another start on this day goes on from where the last one stopped: it reads only what is new.
    SetExceptionLogProgramName(QStringLiteral("KRO_TEST"));
    ASSERT_TRUE(WriteExceptionLog(LogError, QStringLiteral("after the second start")));
    ASSERT_TRUE(FlushExceptionLog());
    usage = TakeExceptionLogUsage();
    // The -1 expected further down shows that the number last used at 23:59:00:000 outlives the
    // restart without the journal being read again.
    EXPECT_LT(usage.JournalBytesRead, 4096);
    EXPECT_LT(usage.PeakHeldBytes, kBound);
    shape = ShapeOf(file);
    EXPECT_EQ(shape.Entries, kEntries + 2);
    // Entries 1, 4, 7 up to 999997 went to Error, which makes 333333, plus one from each start.
    EXPECT_EQ(shape.CountOf["[Error]\n"], kEntries / 3 + 2);
    EXPECT_EQ(shape.LastOf["[Error]\n"], QByteArray("23:59:00:000-1= after the second start\n"));
    SetExceptionLogLimit(100 * 1024 * 1024);
}

// A day that reaches the size limit drops its further entries: one line says the limit was reached, and one, at
// the day's end, how many entries were dropped; the next day starts afresh.
TEST_F(DailyLogTest, DayPastItsLimitDropsAndCountsTheRest) {
    SetExceptionLogLimit(8 * 1024);
    FixClock(QDateTime(QDate(2026, 3, 10), QTime(10, 0, 0, 0)));
    int written = 0;
    for (int i = 0; i < 400; ++i) {
        // The return value tells whether the entry was kept. The padding alone comes to 16000
        // bytes for 400 entries, so the limit of 8192 must be met on the way.
        written +=
            WriteExceptionLog(LogSocketErr, QStringLiteral("flood %1").arg(i), QString(40, QLatin1Char('x'))) ? 1 : 0;
    }
    ASSERT_GT(written, 10);
    ASSERT_LT(written, 400);
    // The line with the number of dropped entries is due when the day ends, so the clock has to
    // move on and an entry of the next day has to follow before the old file is read.
    FixClock(QDateTime(QDate(2026, 3, 11), QTime(0, 0, 1, 0)));
    ASSERT_TRUE(WriteExceptionLog(LogError, QStringLiteral("next day")));
    SetExceptionLogLimit(100 * 1024 * 1024);

    const QString full = LogFile(QStringLiteral("20260310"));
    const QByteArray text = ReadAll(full);
    // The extra 1024 bytes leave room for the lines about the limit itself.
    EXPECT_LT(QFileInfo(full).size(), 8 * 1024 + 1024);
    EXPECT_EQ(text.count("has reached its limit of 8 KB"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(QByteArray::number(400 - written) + " entries dropped past the limit of 8 KB"))
        << text.toStdString();
    const QByteArray next = ReadAll(LogFile(QStringLiteral("20260311")));
    EXPECT_TRUE(next.contains("next day"));
    EXPECT_FALSE(next.contains("Daily log limit"));
}

// Past the limit, what operators and the server do still goes into the day's file, into a reserve of a tenth of
// the limit; ordinary entries are dropped. Once the reserve is used, kept entries are dropped too, with a line
// that says so. The journal, the sections and the day file together stay within the limit and its reserve.
TEST_F(DailyLogTest, KeptEntriesGoOnPastTheLimitIntoAReserve) {
    constexpr qint64 kLimit = 30 * 1024;
    SetExceptionLogLimit(kLimit);
    FixClock(QDateTime(QDate(2026, 3, 12), QTime(10, 0, 0, 0)));
    const QString detail(60, QLatin1Char('x'));
    int ordinary = 0;
    // The loop ends with the first refused entry, which already counts as dropped; the bound
    // inside stops a log that would never refuse.
    while (WriteExceptionLog(LogSocketErr, QStringLiteral("stranger %1").arg(ordinary), detail)) {
        ++ordinary;
        ASSERT_LT(ordinary, 10000);
    }
    EXPECT_FALSE(WriteExceptionLog(LogError, QStringLiteral("after the limit")));
    EXPECT_TRUE(WriteKeptLog(LogKROConnect, QStringLiteral("Password changed"), QStringLiteral("operator 1")));
    EXPECT_TRUE(WriteKeptLogText(QStringLiteral("StartSrvice"), QStringLiteral("TCP_Server Start")));
    EXPECT_FALSE(WriteExceptionLog(LogError, QStringLiteral("still after the limit")));
    // Starts at 2 for the two kept entries written just above.
    int kept = 2;
    while (WriteKeptLog(LogFinishServer, QStringLiteral("kept %1").arg(kept), detail)) {
        ++kept;
        ASSERT_LT(kept, 10000);
    }
    // The reserve holds about a tenth as many entries as the day before the limit.
    EXPECT_GT(kept, ordinary / 20);
    EXPECT_LT(kept, ordinary / 5);
    EXPECT_FALSE(WriteKeptLog(LogFinishServer, QStringLiteral("past the reserve")));
    FixClock(QDateTime(QDate(2026, 3, 13), QTime(0, 0, 1, 0)));
    ASSERT_TRUE(WriteExceptionLog(LogError, QStringLiteral("next day")));
    SetExceptionLogLimit(100 * 1024 * 1024);

    const QByteArray text = ReadAll(LogFile(QStringLiteral("20260312")));
    EXPECT_TRUE(text.contains("Password changed / operator 1"));
    EXPECT_TRUE(text.contains("TCP_Server Start"));
    EXPECT_FALSE(text.contains("after the limit"));
    EXPECT_FALSE(text.contains("past the reserve"));
    EXPECT_EQ(text.count("has reached its limit of 30 KB"), 1) << text.toStdString();
    EXPECT_EQ(text.count("has used its reserve"), 1) << text.toStdString();
    // The five are the entry that ended the first loop, "after the limit", "still after the
    // limit", the kept entry that ended the second loop, and "past the reserve".
    EXPECT_TRUE(text.contains("5 entries dropped past the limit of 30 KB")) << text.toStdString();
    qint64 folder = 0;
    // The name filter matches the day file, its journal and its sections folder. The iterator does
    // not descend into folders by itself, so the section bodies are added separately.
    QDirIterator it(ExceptionLogFolder(), {QStringLiteral("KRO_TEST-20260312*")},
                    QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isDir()) {
            for (const QFileInfo& body : QDir(info.filePath()).entryInfoList(QDir::Files)) {
                folder += body.size();
            }
        } else {
            folder += info.size();
        }
    }
    // The upper bound is 30720 + 3072 + 1024 = 34816 bytes. The lower one, 23040, catches a log
    // that stops long before its space is used.
    EXPECT_LE(folder, kLimit + kLimit / 10 + 1024);
    EXPECT_GT(folder, kLimit * 3 / 4);
}

TEST_F(DailyLogTest, UnwritableFolderDoesNotCrash) {
    // Folders cannot be created under /proc, even by root, so the write fails whoever runs the
    // test.
    SetExceptionLogFolder(QStringLiteral("/proc/kro-no-such-place"));
    EXPECT_FALSE(WriteExceptionLog(LogError, QStringLiteral("lost"), QStringLiteral("but no crash")));
    SetExceptionLogFolder(FHome.FilePath(QStringLiteral("Log")));
    // A failed write must not switch the log off: once the folder is usable again, the next entry
    // is accepted.
    EXPECT_TRUE(WriteExceptionLog(LogError, QStringLiteral("back")));
}

TEST_F(DailyLogTest, InitReadsTheFolderFromTheIniFile) {
    // The file has to be there before InitExceptionLog runs, and Logs2 does not exist yet, so the
    // test also shows that the folder is created.
    FHome.WriteFile(QStringLiteral("KRO_SVC.INI"),
                    "[Init]\nLog=" + FHome.FilePath(QStringLiteral("Logs2")).toUtf8() + "\n");
    InitExceptionLog();
    EXPECT_EQ(ExceptionLogFolder(), FHome.FilePath(QStringLiteral("Logs2")));
    EXPECT_TRUE(QDir(FHome.FilePath(QStringLiteral("Logs2"))).exists());
    SetExceptionLogProgramName(QStringLiteral("KRO_TEST"));
}

} // namespace
} // namespace kro
