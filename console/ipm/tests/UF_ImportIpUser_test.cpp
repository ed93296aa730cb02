// The import of users and hosts: the file's records as the list shows them, and what an import stores on each
// engine: groups level by level, users found or made, hosts registered or updated, detected hosts marked, all or
// nothing; and an export of the lists reading back to the same rows from UTF-8 and from code page 949.

#include "console/ipm/UF_ImportIpUser.h"

#include "console/ipm/U_HostStore.h"
#include "console/ipm/tests/IpmFixture.h"

#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include "common/CU_Cp949.h"
#include "common/CU_CsvWriter.h"

#include <QLabel>
#include <QTableWidget>
#include <QTest>

namespace kro::console {
namespace {

// Joins the lines as a file with a UTF-8 mark and CRLF line ends, the last line closed as well.
// The element at index i becomes file line i + 1, which is the number the expected messages name.
QByteArray Utf8File(const QStringList& Lines) {
    return QByteArray("\xEF\xBB\xBF") + Lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

// D lives through the whole run, so a test that uses the database calls Open() first to drop what
// the test before it recorded. Records and SummaryTexts check plain functions and need no
// database.
class UF_ImportIpUserTest : public QObject {
    Q_OBJECT
    test::TIpmDatabase D;
    // Handed by pointer to each window and filled once in initTestCase, so it must outlive the
    // windows and keep its entry between tests.
    TSortedList Vendors;

    // Clears the recorded notices and boxes, which otherwise pile up from test to test, and the
    // key counters: the expected codes starting at 100 depend on counting afresh. False means the
    // engine could not be opened, and the callers then skip.
    bool Open(const QString& Engine) {
        D.Notices.clear();
        D.Boxes.clear();
        D.NextKeys.clear();
        return D.Open(Engine.toStdString());
    }
    // Imports the lines through the window, as Apply does; the window's answer.
    bool Import(const QByteArray& File, bool KeepUsers = false) {
        // The window is gone when this returns, so what the import did is read from D: its tables,
        // Boxes and Notices.
        TFM_ImportIpUser form(nullptr, D.Context(), KeepUsers, &Vendors, QString());
        // The content is passed as bytes and the name is only a label here; no list.csv has to
        // exist.
        form.BeforeImoprt(QStringLiteral("list.csv"), File);
        return form.ImportRows();
    }

private Q_SLOTS:
    // The key is the first six hex digits of a MAC. UsersAndHosts expects "Some Vendor" for
    // 00-1A-2B-3C-4D-5E and an empty company for the MACs starting with 00-AA-00.
    void initTestCase() { Vendors.Add(QStringLiteral("001A2B=Some Vendor")); }

    // Damaged and sound records are mixed to show that a bad one costs only itself, and that the
    // cells of a sound one arrive cleaned up.
    void Records() {
        const QByteArray file = Utf8File({
            QStringLiteral("Kim,10.0.0.1,00:1a:2b:3c:4d:5e,,Office,010,kim@x,desk"),
            QStringLiteral("\"Lee, Jr.\",10.0.0.2,001A2B000002,3,\"The \"\"A\"\" team\",,,two<CR><LF>lines"),
            QStringLiteral("Broken,\"10.0.0.3,00-00-00-00-00-03"),
            QStringLiteral("Bad\"quote,10.0.0.4,zz"),
            QStringLiteral("\"Multi"),
            QStringLiteral("line\",10.0.0.5,not a mac,'=1+1"),
            QStringLiteral("Short"),
            QStringLiteral("\"Open,10.0.0.6"),
        });
        const TImportFile read = ParseImportFile(file);
        QCOMPARE(read.Errors, (QStringList{QStringLiteral("line 3: text after a closing quote"),
                                           QStringLiteral("line 4: a quote inside an unquoted field"),
                                           QStringLiteral("line 8: a quote that is never closed")}));
        QCOMPARE(read.Lines.size(), std::size_t{4});
        // The MAC written with colons and small letters comes out in the dashed upper-case form,
        // and the empty host type becomes 9.
        QCOMPARE(read.Lines[0].Cells,
                 (QStringList{QStringLiteral("Kim"), QStringLiteral("10.0.0.1"), QStringLiteral("00-1A-2B-3C-4D-5E"),
                              QStringLiteral("9"), QStringLiteral("Office"), QStringLiteral("010"),
                              QStringLiteral("kim@x"), QStringLiteral("desk")}));
        // A comma inside quotes belongs to the field, a doubled quote stands for one quote, and
        // the marks <CR><LF> turn into a real line break.
        QCOMPARE(read.Lines[1].Cells[icUserName], QStringLiteral("Lee, Jr."));
        QCOMPARE(read.Lines[1].Cells[icGroup], QStringLiteral("The \"A\" team"));
        QCOMPARE(read.Lines[1].Cells[icDescript], QStringLiteral("two\r\nlines"));
        QCOMPARE(read.Lines[1].Cells[icHostType], QStringLiteral("3"));
        QCOMPARE(read.Lines[2].LineNo, 5);
        QCOMPARE(read.Lines[2].Cells[icUserName], QStringLiteral("Multi\r\nline"));
        // Reading keeps a MAC it cannot parse as it was typed, so the user sees it in the list;
        // the import is what refuses it, as BadLinesAreNamed shows.
        QCOMPARE(read.Lines[2].Cells[icMac], QStringLiteral("not a mac"));
        // One leading apostrophe is taken off. The text is not checked as a number at this stage
        // either.
        QCOMPARE(read.Lines[2].Cells[icHostType], QStringLiteral("=1+1"));
        // "Short" has a single field, yet the record is filled up to the full count, so cells can
        // be indexed without checking the size.
        QCOMPARE(read.Lines[3].Cells.size(), int{kImportCellCount});

        int level = 0;
        QString name;
        struct TCase {
            const char* Cell;
            bool Group;
            int Level;
            const char* Name;
        };
        // The result tells only whether the cell has the form of a group line. A missing, negative
        // or non-numeric level still gives true, with level -1, so "{G/x}X" is not mistaken for a
        // user of that name; the import drops it later. For "Kim" the level and name are not
        // compared, as they mean something only after true.
        for (const TCase& c :
             {TCase{"{G/0}A", true, 0, "A"}, TCase{"{G/12}Lab, 2", true, 12, "Lab, 2"}, TCase{"{G/}X", true, -1, "X"},
              TCase{"{G/-1}X", true, -1, "X"}, TCase{"{G/x}X", true, -1, "X"}, TCase{"Kim", false, 0, ""}}) {
            QCOMPARE(ParseGroupLine(QString::fromLatin1(c.Cell), level, name), c.Group);
            if (c.Group) {
                QCOMPARE(level, c.Level);
                QCOMPARE(name, QString::fromUtf8(c.Name));
            }
        }
    }

    void SummaryTexts() {
        struct TCase {
            TImportSummary S;
            const char* Text;
        };
        // Arguments in the order new hosts, old hosts, new users, other users.
        const auto s = [](int NewHosts, int OldHosts, int NewUsers, int OtherUsers) {
            TImportSummary r;
            r.NewHosts = NewHosts;
            r.OldHosts = OldHosts;
            r.NewUsers = NewUsers;
            r.OtherUsers = OtherUsers;
            return r;
        };
        // A part appears only when something new was counted in it, as new / (new + old): 2 new
        // and 1 old host give "2 / 3", while 3 other users without a new one add no user part.
        // Counts without anything new give the "already registerd" text, and four zeros give an
        // empty one.
        for (const TCase& c : {
                 TCase{s(2, 1, 0, 3), " Import has been finished up.\r\r    Registration IP : 2 / 3"},
                 TCase{s(0, 0, 2, 1), " Import has been finished up.\r\r  Registration User : 2 / 3"},
                 TCase{s(1, 0, 1, 0),
                       " Import has been finished up.\r\r    Registration IP : 1 / 1\r\r  Registration User : 1 / 1"},
                 TCase{s(0, 2, 0, 2), "This data was already registerd."},
                 TCase{s(0, 0, 0, 1), "This data was already registerd."},
                 TCase{s(0, 0, 0, 0), ""},
             }) {
            QCOMPARE(ImportSummaryText(c.S), QString::fromLatin1(c.Text));
        }
    }

    // Qt Test runs a slot named X_data before X and repeats X for each row it adds. There is no
    // test called Engines; this is the shared source of the Engine column for the tests below.
    void Engines_data() { test::EngineRows(); }

    void GroupsOnly_data() { Engines_data(); }
    void GroupsOnly() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        // Subgroups before their parents in the file; a line without a level and one below 0 are dropped.
        QVERIFY(Import(Utf8File({QStringLiteral("{G/2}C,,,,B,,,deep"), QStringLiteral("{G/1}B,,,,A,,,"),
                                 QStringLiteral("{G/0}A,,,,,,,top"), QStringLiteral("{G/}N,,,,,,,"),
                                 QStringLiteral("{G/-1}M,,,,,,,")})));
        // The codes follow the levels and not the file: A is made first as 100 under parent 0, so
        // B can find 100 as its parent and C can find 101. In file order C would come first,
        // before its parent B had a code.
        QCOMPARE(D.Rows(QStringLiteral("SELECT GroupCode, GroupName, ParentCode, Descript FROM MgmtGroup "
                                       "WHERE GroupType = 30 ORDER BY GroupCode")),
                 (QStringList{QStringLiteral("100|A|0|top"), QStringLiteral("101|B|100|"),
                              QStringLiteral("102|C|101|deep")}));
        // Only the lines left out are said, each once.
        QCOMPARE(D.Boxes, QStringList{QStringLiteral(
                              "Import IP & User list:   Lines left out : 2\r   line 4: the group line \"{G/}N\" has no "
                              "level from 0 up or no name\r   line 5: the group line \"{G/-1}M\" has no level from 0 "
                              "up or no name")});
        // The notice concerns detected hosts that became registered; groups alone give no cause
        // for it.
        QVERIFY(D.Notices.empty());
        // Again: the groups are found and described, none is added.
        QVERIFY(Import(Utf8File({QStringLiteral("{G/0}A,,,,,,,changed")})));
        // The count of 1 shows that no second A was added, and so MAX(Descript) is the description
        // of that one row.
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*), MAX(Descript) FROM MgmtGroup WHERE GroupName = 'A'")),
                 QStringList{QStringLiteral("1|changed")});
    }

    void UsersAndHosts_data() { Engines_data(); }
    void UsersAndHosts() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        QVERIFY(D.Exec(QStringLiteral("INSERT INTO IPM_DATA (Mgmt_ID, IP_No, IP_No_v6, Mac_No, Registerd, Changed) "
                                      "VALUES (40, %1, 0, %2, 0, 0)")
                           .arg(0x0A000001)
                           .arg(0x001A2B3C4D5E)));
        // The cases lean on one another: Kim appears twice to show which line wins, and Cho twice,
        // both times with a host that must be refused while the user is kept.
        const QByteArray file = Utf8File({
            QStringLiteral("Kim,10.0.0.1,00-1A-2B-3C-4D-5E,,Office,010,kim@x,desk"), // empty type: 9
            QStringLiteral("Kim,,,,Office,011,kim@y,user line"),                     // user only
            QStringLiteral("Park,,,,,,,"),                                           // a user without MAC
            QStringLiteral(",::,00-AA-00-00-00-01,1,,,,"),                           // no user, DHCP by "::"
            QStringLiteral("Lee,0.0.0.0,00-AA-00-00-00-02,2,Lab,,,"),                // DHCP by "0.0.0.0"
            QStringLiteral("Cho,10.0.0.300,00-AA-00-00-00-03,1,Lab,,,"),             // bad address: user only
            QStringLiteral("Cho,,00-AA-00-00-00-04,1,Lab,,,"),                       // no address: user only
            QStringLiteral("Han,2001:db8::9,00-AA-00-00-00-05,10,Lab,,,"),
        });
        // Lines left out do not make the import fail; the answer is true and the box names them.
        QVERIFY(Import(file));
        // Kept apart because the second import of the same file must report the same two lines
        // again.
        const QString leftOut = QStringLiteral("\r\r  Lines left out : 2\r   line 6: host left out: the address "
                                               "\"10.0.0.300\" cannot be read\r   line 7: host left out: the "
                                               "address \"\" cannot be read");
        QCOMPARE(D.Boxes, QStringList{QStringLiteral("Import IP & User list:  Import has been finished up.\r\r    "
                                                     "Registration IP : 4 / 4\r\r  Registration User : 5 / 8") +
                                      leftOut});
        // One notice for the import, caused by the detected host inserted above.
        QCOMPARE(D.Notices, std::vector<std::int32_t>{kDetectedRegistered});
        QCOMPARE(D.Rows(QStringLiteral("SELECT IPUserCode, IPUserName, GroupName, PHONE, EMAIL, Descript FROM IP_Users "
                                       "ORDER BY IPUserCode")),
                 (QStringList{QStringLiteral("100|Kim|Office|011|kim@y|user line"),
                              QStringLiteral("101|Park|||"
                                             "|"),
                              QStringLiteral("102|Lee|Lab|||"), QStringLiteral("103|Cho|Lab|||"),
                              QStringLiteral("104|Han|Lab|||")}));
        // The IPv6 address is stored as two numbers. They are taken from the parser here, so the
        // comparison below checks that both halves reach their columns, not how they are computed.
        const THostAddress v6 = ParseHostAddress(QStringLiteral("2001:db8::9"));
        QCOMPARE(
            D.Rows(QStringLiteral("SELECT Mgmt_ID, Mac_Addr, IP_No, IP_No_V6, IsDHCP, DeviceType, UserCode, "
                                  "UserName, MacCompany, VLAN, Changed FROM RegIP_DATA ORDER BY Mgmt_ID")),
            (QStringList{
                QStringLiteral("100|00-1A-2B-3C-4D-5E|167772161|0|0|9|100|Kim|Some Vendor|-1|1221"),
                QStringLiteral("101|00-AA-00-00-00-01|0|0|1|1|0|||-1|1221"),
                QStringLiteral("102|00-AA-00-00-00-02|0|0|1|2|102|Lee||-1|1221"),
                QStringLiteral("103|00-AA-00-00-00-05|%1|%2|0|10|104|Han||-1|1221").arg(v6.IP_No).arg(v6.IP_No_v6)}));
        // The detected host with the same address and MAC went from Registerd 0 to 1.
        QCOMPARE(D.Rows(QStringLiteral("SELECT Registerd, Changed FROM IPM_DATA")),
                 QStringList{QStringLiteral("1|1231")});

        // The same file again: nothing new.
        D.Boxes.clear();
        // The database is not opened anew, so the file now meets its own rows. The boxes were
        // cleared because the list would still hold the first import's text.
        QVERIFY(Import(file));
        QCOMPARE(D.Boxes,
                 QStringList{QStringLiteral("Import IP & User list: This data was already registerd.") + leftOut});
        // All four hosts were written again rather than skipped or added: their rows held 1221
        // after the first import and hold 1241 now.
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM RegIP_DATA WHERE Changed = 1241")),
                 QStringList{QStringLiteral("4")});
        // The users were found again, so their number stays at five.
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM IP_Users")), QStringList{QStringLiteral("5")});
    }

    // The same four records read alike from UTF-8 and UTF-16 with their byte-order marks and from code page 949; a
    // NUL byte leaves out its own line only, and says so.
    void FileEncodings_data() {
        // Only the first line has Hangul in its name and group, so it is the one that shows
        // whether the decoding was right; the others show that nothing after it was lost or
        // shifted.
        const QStringList lines{QStringLiteral("김철수,10.0.0.1,00-1A-2B-3C-4D-5E,1,영업부,,,"),
                                QStringLiteral("Lee,10.0.0.2,00-1A-2B-3C-4D-5F,2,,,,"),
                                QStringLiteral("Park,10.0.0.3,00-1A-2B-3C-4D-60,3,,,,"),
                                QStringLiteral("Cho,10.0.0.4,00-1A-2B-3C-4D-61,4,,,,")};
        const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        // Writes the byte-order mark and then each 16-bit unit by hand. 김 is U+AE40, so it becomes
        // AE 40 in big-endian order and 40 AE in little-endian order.
        const auto utf16 = [&](bool BigEndian) {
            QByteArray bytes(BigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
            for (const QChar c : text) {
                const char high = char(c.unicode() >> 8);
                const char low = char(c.unicode() & 0xFF);
                // The length 1 is required: high and low are single characters without a
                // terminator, and for ASCII text the high byte is itself 0.
                bytes +=
                    BigEndian ? QByteArray{&high, 1} + QByteArray{&low, 1} : QByteArray{&low, 1} + QByteArray{&high, 1};
            }
            return bytes;
        };
        QByteArray withNul = StringToCp949(text);
        withNul.insert(withNul.indexOf("Lee") + 1, '\0');
        QTest::addColumn<QByteArray>("File");
        QTest::addColumn<QList<int>>("LinesRead");
        QTest::addColumn<QStringList>("Errors");
        const QList<int> all{1, 2, 3, 4};
        QTest::newRow("utf-8 with its mark") << Utf8File(lines) << all << QStringList{};
        QTest::newRow("utf-16 little-endian") << utf16(false) << all << QStringList{};
        QTest::newRow("utf-16 big-endian") << utf16(true) << all << QStringList{};
        QTest::newRow("code page 949") << StringToCp949(text) << all << QStringList{};
        QTest::newRow("NUL in line 2") << withNul << QList<int>{1, 3, 4}
                                       << QStringList{QStringLiteral("line 2: a NUL byte")};
        // As editors and spreadsheets on this system save it: UTF-8 without a mark, a line in code page 949 among
        // UTF-8 ones, and a line that is neither, which is named and never stored with replacement characters.
        QTest::newRow("utf-8 without a mark") << text.toUtf8() << all << QStringList{};
        const QByteArray utf8Tail = text.toUtf8().mid(text.toUtf8().indexOf("Lee"));
        QTest::newRow("code page 949 line among utf-8")
            << StringToCp949(lines.front() + QStringLiteral("\r\n")) + utf8Tail << all << QStringList{};
        QByteArray neither = text.toUtf8();
        neither.insert(neither.indexOf("Lee") + 1, "\xB0 ");
        QTest::newRow("neither in line 2")
            << neither << QList<int>{1, 3, 4}
            << QStringList{QStringLiteral("line 2: bytes that are neither UTF-8 nor code page 949")};
    }
    void FileEncodings() {
        QFETCH(QByteArray, File);
        QFETCH(QList<int>, LinesRead);
        QFETCH(QStringList, Errors);
        const TImportFile read = ParseImportFile(File);
        QCOMPARE(read.Errors, Errors);
        QList<int> numbers;
        for (const TImportLine& l : read.Lines) {
            numbers << l.LineNo;
        }
        QCOMPARE(numbers, LinesRead);
        QCOMPARE(read.Lines.front().Cells.at(icUserName), QStringLiteral("김철수"));
        QCOMPARE(read.Lines.front().Cells.at(icGroup), QStringLiteral("영업부"));
        QCOMPARE(read.Lines.back().Cells.at(icMac), QStringLiteral("00-1A-2B-3C-4D-61"));
        // The window shows the lines read and, once applied, names the line it could not read.
        D.Boxes.clear();
        if (!Open(QStringLiteral("sqlite"))) {
            QSKIP("engine not available");
        }
        TFM_ImportIpUser form(nullptr, D.Context(), false, &Vendors, QString());
        form.BeforeImoprt(QStringLiteral("list.csv"), File);
        // Lines that could not be read have no row in the list; they are named only after the
        // import.
        QCOMPARE(form.cxDataList->rowCount(), LinesRead.size());
        // A MAC on one line, in a column as wide as it.
        QVERIFY(!form.cxDataList->wordWrap());
        QVERIFY(form.cxDataList->columnWidth(icMac) >
                form.cxDataList->fontMetrics().horizontalAdvance(QStringLiteral("00-1A-2B-3C-4D-61")));
        QVERIFY(form.ImportRows());
        // Each line has its own address and MAC, so every line read must give one registered host.
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM RegIP_DATA")),
                 QStringList{QString::number(LinesRead.size())});
        // Names from both tables go into one string, so the search for the replacement character
        // covers the users and the hosts.
        const QString stored = D.Rows(QStringLiteral("SELECT IPUserName, GroupName FROM IP_Users")).join('|') +
                               D.Rows(QStringLiteral("SELECT UserName FROM RegIP_DATA")).join('|');
        QVERIFY2(stored.contains(QStringLiteral("김철수|영업부")), qPrintable(stored));
        QVERIFY2(!stored.contains(QChar::ReplacementCharacter), qPrintable(stored));
        QCOMPARE(D.Boxes.size(), 1);
        // Does nothing for the rows without an error. The others have exactly one, hence the fixed
        // "Lines left out : 1".
        for (const QString& e : Errors) {
            QVERIFY2(D.Boxes.front().contains(QStringLiteral("Lines left out : 1\r   ") + e),
                     qPrintable(D.Boxes.front()));
        }
    }

    // A file without a byte-order mark is UTF-8 when it is valid UTF-8 throughout, though code page 949 would read
    // its Latin letters and signs as Hangul ("é" is "챕", "20°C" is "20째C"); else code page 949, where syllables whose
    // bytes are also valid UTF-8 ("책채" is UTF-8 "åä") are read as Hangul and a line only UTF-8 reads as UTF-8.
    // The preview shows what is stored.
    void OneEncodingPerFile_data() {
        QTest::addColumn<QByteArray>("File");
        QTest::addColumn<QStringList>("Stored");
        int n = 0;
        // Each call raises n, which gives every line its own address and MAC, so that no host
        // meets another one's row. User is filled in first, so a user text with a percent sign and
        // a digit would be taken for a placeholder by the next arg().
        const auto line = [&n](const QString& User, const QString& Group) {
            ++n;
            return QStringLiteral("%1,10.0.0.%2,00-1A-2B-3C-4D-%3,1,%4,,,\r\n")
                .arg(User)
                .arg(n)
                .arg(n, 2, 16, QLatin1Char('0'))
                .arg(Group);
        };
        // UTF-8.
        const QStringList latin{QStringLiteral("ÄÖÜ"),  QStringLiteral("é"),      QStringLiteral("Ñ"),
                                QStringLiteral("ß"),    QStringLiteral("Ø"),      QStringLiteral("ØÆ"),
                                QStringLiteral("20°C"), QStringLiteral("© ACME"), QStringLiteral("Müller")};
        QString all;
        QStringList allStored;
        // Each text is tried alone, where there is little else to judge the encoding by, and is
        // also collected for one file that holds them all.
        for (const QString& t : latin) {
            QTest::newRow(qPrintable(QStringLiteral("utf-8 ") + t))
                << line(t, QStringLiteral("Server room 20°C")).toUtf8()
                << QStringList{t + QStringLiteral("|Server room 20°C")};
            all += line(t, t);
            allStored << t + QLatin1Char('|') + t;
        }
        // The test sorts what it shows and stores before comparing, so the expected list must be
        // in the same string order.
        allStored.sort();
        QTest::newRow("utf-8, a file of such lines") << all.toUtf8() << allStored;
        QTest::newRow("utf-8 café") << line(QStringLiteral("café"), QStringLiteral("Müller")).toUtf8()
                                    << QStringList{QStringLiteral("café|Müller")};
        // The bytes are made by the code page 949 writer, C3 A5 C3 A4 for the name and C2 AF for
        // the group, but they are valid UTF-8 from end to end, so the file is read as "åä" and
        // "¯".
        QTest::newRow("utf-8 of c3a5c3a4, not code page 949")
            << StringToCp949(line(QStringLiteral("책채"), QStringLiteral("짱"))) << QStringList{QStringLiteral("åä|¯")};
        // The first line makes the file invalid as UTF-8, so the choice falls to each line: the
        // first is read as code page 949 and the second still as UTF-8.
        QTest::newRow("utf-8 Hangul line in a code page 949 file")
            << StringToCp949(line(QStringLiteral("김철수"), QStringLiteral("영업부"))) +
                   line(QStringLiteral("박영희"), QStringLiteral("개발부")).toUtf8()
            << QStringList{QStringLiteral("김철수|영업부"), QStringLiteral("박영희|개발부")};
        // Code page 949.
        QTest::newRow("code page 949 영업부서")
            << StringToCp949(line(QStringLiteral("Kim"), QStringLiteral("영업부서")))
            << QStringList{QStringLiteral("Kim|영업부서")};
        // The same name and group as in the "c3a5c3a4" row, now read as Hangul: the second line is
        // not valid UTF-8, and that alone changes how the first one is read.
        QTest::newRow("code page 949 책채 beside a line that is no utf-8")
            << StringToCp949(line(QStringLiteral("책채"), QStringLiteral("짱")) +
                             line(QStringLiteral("김철수"), QStringLiteral("영업부")))
            << QStringList{QStringLiteral("김철수|영업부"), QStringLiteral("책채|짱")};
    }
    void OneEncodingPerFile() {
        QFETCH(QByteArray, File);
        QFETCH(QStringList, Stored);
        // The rows already vary the file, so the engines are looped over here. An engine that does
        // not open is passed over with continue, as QSKIP would leave the function and with it the
        // engines that follow.
        for (const std::string& engine : kro::test::DatabaseEngines()) {
            if (!Open(QString::fromStdString(engine))) {
                continue;
            }
            TFM_ImportIpUser form(nullptr, D.Context(), false, &Vendors, QString());
            form.BeforeImoprt(QStringLiteral("list.csv"), File);
            QStringList shown;
            // Joined as name|group, the form D.Rows gives, so that the list and the table can both
            // be compared with Stored.
            for (int row = 0; row < form.cxDataList->rowCount(); ++row) {
                shown << form.cxDataList->item(row, icUserName)->text() + QLatin1Char('|') +
                             form.cxDataList->item(row, icGroup)->text();
            }
            shown.sort();
            QCOMPARE(shown, Stored);
            QVERIFY(form.ImportRows());
            QStringList stored = D.Rows(QStringLiteral("SELECT IPUserName, GroupName FROM IP_Users"));
            stored.sort();
            QCOMPARE(stored, Stored);
        }
    }

    // Every line is checked before anything is written: a name as long as the user tables hold is stored whole, a
    // longer one and each host that cannot be read is left out and named with its line, a host type below 1 is
    // stored as the editor stores it, and the rest is imported.
    void BadLinesAreNamed_data() { Engines_data(); }
    void BadLinesAreNamed() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        const QString name31 = QString(31, QLatin1Char('n'));
        // One character over the 80 that the message names as the limit.
        const QString name81 = QString(81, QLatin1Char('m'));
        QVERIFY(Import(Utf8File({
            name31 + QStringLiteral(",10.0.0.1,00-1A-2B-3C-4D-01,1,,,,"),
            name81 + QStringLiteral(",10.0.0.2,00-1A-2B-3C-4D-02,1,,,,"),
            QStringLiteral(",10.0.0.999,00-1A-2B-3C-4D-03,1,,,,"),
            QStringLiteral(",,00-1A-2B-3C-4D-04,1,,,,"),
            QStringLiteral(",10.0.0.5,ZZ-ZZ,1,,,,"),
            QStringLiteral(",10.0.0.6,00-00-00-00-00-00,1,,,,"),
            QStringLiteral(",10.0.0.7,00-1A-2B-3C-4D-07,abc,,,,"),
            QStringLiteral(",10.0.0.8,00-1A-2B-3C-4D-08,12345678901234567890,,,,"),
            QStringLiteral("Neg,10.0.0.9,00-1A-2B-3C-4D-09,-3,,,,"),
        })));
        QCOMPARE(D.Boxes,
                 QStringList{QStringLiteral(
                     "Import IP & User list:  Import has been finished up.\r\r    Registration IP : 2 / 2\r\r  "
                     "Registration User : 2 / 8\r\r  Lines left out : 7"
                     "\r   line 2: left out: the user name has 81 characters, more than the 80 it may have"
                     "\r   line 3: host left out: the address \"10.0.0.999\" cannot be read"
                     "\r   line 4: host left out: the address \"\" cannot be read"
                     "\r   line 5: host left out: the MAC \"ZZ-ZZ\" cannot be read"
                     "\r   line 6: host left out: the MAC \"00-00-00-00-00-00\" cannot be read"
                     "\r   line 7: host left out: the host type \"abc\" is no number"
                     "\r   line 8: host left out: the host type \"12345678901234567890\" is no number")});
        // Type -3 is a number below 1 and so is replaced by 9 instead of costing the line.
        QCOMPARE(D.Rows(QStringLiteral("SELECT UserName, DeviceType FROM RegIP_DATA ORDER BY Mgmt_ID")),
                 (QStringList{name31 + QStringLiteral("|1"), QStringLiteral("Neg|9")}));
        QCOMPARE(D.Rows(QStringLiteral("SELECT IPUserName FROM IP_Users ORDER BY IPUserCode")),
                 (QStringList{name31, QStringLiteral("Neg")}));
    }

    // A failure in the middle of the import leaves every table as it was and tells the server nothing.
    void AllOrNothing_data() { Engines_data(); }
    void AllOrNothing() {
        QFETCH(QString, Engine);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        // Without this table the marking of detected hosts fails, although the list itself is
        // sound and has something to write for groups, users and hosts.
        QVERIFY(D.Exec(QStringLiteral("DROP TABLE IPM_DATA")));
        QVERIFY(!Import(Utf8File({QStringLiteral("{G/0}A,,,,,,,"), QStringLiteral("Kim,,,,A,,,"),
                                  QStringLiteral("Kim,10.0.0.1,00-1A-2B-3C-4D-5E,1,A,,,")})));
        QCOMPARE(D.Boxes.size(), 1);
        // Only the start is compared; the reason that follows the colon is left open.
        QVERIFY(D.Boxes.front().startsWith(QStringLiteral("Import IP & User list: Nothing was imported: ")));
        QVERIFY(D.Notices.empty());
        // These are the tables the three lines would have filled; a single row left in one of them
        // would mean that part of the import was kept.
        for (const char* table : {"MgmtGroup", "IP_Users", "RegIP_DATA"}) {
            QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM ") + QString::fromLatin1(table)),
                     QStringList{QStringLiteral("0")});
        }
    }

    // The lists' export (fields through the CSV writer) reads back to the same rows, from the console's UTF-8
    // files and from files in code page 949.
    void ExportReadsBack_data() {
        QTest::addColumn<QString>("Engine");
        QTest::addColumn<bool>("Utf8");
        for (const std::string& e : kro::test::DatabaseEngines()) {
            QTest::newRow((e + " utf-8").c_str()) << QString::fromStdString(e) << true;
            QTest::newRow((e + " cp949").c_str()) << QString::fromStdString(e) << false;
        }
    }
    void ExportReadsBack() {
        QFETCH(QString, Engine);
        QFETCH(bool, Utf8);
        if (!Open(Engine)) {
            QSKIP("engine not available");
        }
        // Cells in the order of the import's columns. The group's name holds a comma and quotes,
        // and the user lines must find the group by exactly that name after reading. Kim's
        // counterpart here comes first as a user alone and then with a host.
        const QList<QStringList> rows{
            {QStringLiteral("{G/0}영업부, \"본사\""), {}, {}, {}, {}, {}, {}, QStringLiteral("sales")},
            {QStringLiteral("김철수"),
             {},
             {},
             {},
             QStringLiteral("영업부, \"본사\""),
             QStringLiteral("010-1"),
             QStringLiteral("k@x"),
             QStringLiteral("-note, \"q\"")},
            {QStringLiteral("김철수"),
             QStringLiteral("10.0.0.1"),
             QStringLiteral("00-1A-2B-3C-4D-5E"),
             {},
             QStringLiteral("영업부, \"본사\""),
             QStringLiteral("010-1"),
             {},
             QStringLiteral("a\r\nb")},
        };
        QStringList lines;
        // A copy of each row, so that the replacement below leaves the expected data alone.
        for (QStringList fields : rows) {
            for (QString& f : fields) {
                // Line breaks are written as the marks that ParseImportFile turns back, so
                // "a\r\nb" becomes "a<CR><LF>b" and the record stays on one line.
                f.replace(QLatin1String("\r"), QLatin1String("<CR>"))
                    .replace(QLatin1String("\n"), QLatin1String("<LF>"));
            }
            lines << TCsvWriter::FormatRow(fields);
        }
        // The code page 949 file has neither a mark nor a closing line break, so its last record
        // ends with the file.
        const QByteArray file = Utf8 ? Utf8File(lines) : StringToCp949(lines.join(QStringLiteral("\r\n")));
        QVERIFY(Import(file));
        QCOMPARE(D.Rows(QStringLiteral("SELECT GroupName, Descript FROM MgmtGroup")),
                 QStringList{QStringLiteral("영업부, \"본사\"|sales")});
        // The user keeps the mail and the description of the user-only line: the host line that
        // follows has an empty mail and another description, and those do not overwrite a user
        // already there. "-note" must come back with its minus and nothing added.
        QCOMPARE(D.Rows(QStringLiteral("SELECT IPUserName, GroupName, PHONE, EMAIL, Descript FROM IP_Users")),
                 QStringList{QStringLiteral("김철수|영업부, \"본사\"|010-1|k@x|-note, \"q\"")});
        // The third line's description went to the host with its line break restored, and the
        // empty type became 9.
        QCOMPARE(D.Rows(QStringLiteral("SELECT UserName, IP_Addr, PhoneNo, Descript, DeviceType FROM RegIP_DATA")),
                 QStringList{QStringLiteral("김철수|10.0.0.1|010-1|a\r\nb|9")});
    }

    void Window() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        TFM_ImportIpUser form(nullptr, D.Context(), false, &Vendors, QString());
        // PickFile stands in for the file dialog, so the test can run without anyone choosing a
        // file.
        form.PickFile = [](QWidget*) { return QStringLiteral("/nonexistent/list.txt"); };
        QVERIFY(!form.OpenFile()); // not a CSV file
        form.BeforeImoprt(QStringLiteral("/tmp/list.csv"),
                          Utf8File({QStringLiteral("Kim,10.0.0.1,00-1A-2B-3C-4D-5E,1,Office,,,"),
                                    QStringLiteral("Lee,,00-1A-2B-3C-4D-5F,1,Office,,,")}));
        QCOMPARE(form.La_RecCount->text(), QStringLiteral(" - Record Count : 2"));
        // The cell keeps the number 1, and its tooltip gives the type's name.
        QCOMPARE(form.cxDataList->item(0, icHostType)->toolTip(), QStringLiteral("PC"));
        form.show();
        kro::test::SaveWidgetShot(form, QStringLiteral("FM_ImportIpUser"));
        // DeleteRow works on the current row, here Lee's.
        form.cxDataList->setCurrentCell(1, 0);
        // Answer is the reply to the question DeleteRow asks; with false the row must stay.
        D.Answer = false;
        form.DeleteRow();
        QCOMPARE(form.cxDataList->rowCount(), 2);
        D.Answer = true;
        form.DeleteRow();
        // Questions are recorded in Boxes like messages, and this one names the row by its MAC.
        QCOMPARE(D.Boxes.last(),
                 QStringLiteral("Delete ?? Do you want to delete selected row ?\r\r[00-1A-2B-3C-4D-5F]"));
        QCOMPARE(form.cxDataList->rowCount(), 1);
        // A corrected cell is what is stored.
        form.cxDataList->item(0, icUserName)->setText(QStringLiteral("Kang"));
        // The import takes the list as it stands now, so the deleted row is not stored and the
        // edited name is.
        QVERIFY(form.ImportRows());
        QCOMPARE(D.Rows(QStringLiteral("SELECT UserName FROM RegIP_DATA")), QStringList{QStringLiteral("Kang")});
    }

    void NoRightNoImport() {
        QVERIFY(Open(QStringLiteral("sqlite")));
        // Context(false) is a context without the right to change anything here.
        TFM_ImportIpUser form(nullptr, D.Context(false), false, &Vendors, QString());
        QVERIFY(!form.BTN_Apply->isEnabled());
        form.BeforeImoprt(QStringLiteral("list.csv"), Utf8File({QStringLiteral("Kim,,,,,,,")}));
        // The disabled button is not the only barrier: ImportRows, called directly, refuses as
        // well, even with a line loaded.
        QVERIFY(!form.ImportRows());
        QCOMPARE(D.Rows(QStringLiteral("SELECT COUNT(*) FROM IP_Users")), QStringList{QStringLiteral("0")});
    }
};

// The class has Q_OBJECT in a .cpp file, so the generated .moc has to be included below it;
// without that its meta-object code would be missing.
KRO_WIDGET_TEST(UF_ImportIpUserTest)

} // namespace
} // namespace kro::console

#include "UF_ImportIpUser_test.moc"
