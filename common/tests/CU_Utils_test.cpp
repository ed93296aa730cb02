/*
 * Runs the file, text, command line, file association and switch model helpers against real
 * temporary files and tables of expected results. The file tests write their own input into a
 * fresh temporary folder and read the outcome back from disk. The file association tests redirect
 * two process-wide environment variables for their duration, the one piece of state that could
 * reach beyond a test. The model tests go from data to use: first the model and port layout tables
 * are compared with text listings, then the path from model code to layout is followed, and last
 * free-form names are parsed into codes and option bits.
 */
#include "common/CU_Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace kro {
namespace {

// Builds the four-byte little-endian length that ends a trailer. The number counts these four
// bytes too, so a 13-byte text is stored with the length 17.
QByteArray LengthBytes(quint32 N) {
    char b[4];
    qToLittleEndian<quint32>(N, b);
    return QByteArray(b, 4);
}

// The ASSERT macros return from the function they stand in, so they need a void function, and a
// failure here ends only this helper: the calling test is marked failed but runs on.
void WriteBytes(const QString& FileName, const QByteArray& Data) {
    QFile f(FileName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(Data), Data.size());
}

// Googletest builds a new fixture object for each test, so every test here starts with an empty
// folder of its own, which QTemporaryDir removes when the object is destroyed.
class FileTrailer : public ::testing::Test {
protected:
    QString File(const char* Name) const { return FDir.filePath(QLatin1String(Name)); }
    QTemporaryDir FDir;
};

TEST_F(FileTrailer, LengthFieldDecidesWhatIsATrailer) {
    const QByteArray body("program code ");
    // The last four bytes decide: the length must be at least 4 and at most the file size. "abc"
    // plus its length field makes 7 bytes, so 7 takes in the whole file and 8 is refused. A length
    // of exactly 4 is a trailer that is found but empty, which differs from no trailer. 0xFFFFFFFF
    // would turn into -1 if it were read as signed, and must be refused as well.
    const struct {
        const char* Name;
        QByteArray Content;
        bool Found;
        QByteArray Trailer;
    } cases[] = {
        {"good", body + "AppTag=Site\r\n" + LengthBytes(4 + 13), true, "AppTag=Site\r\n"},
        {"whole file", "abc" + LengthBytes(7), true, "abc"},
        {"only length", LengthBytes(4), true, ""},
        {"zero", body + LengthBytes(0), false, ""},
        {"below four", body + LengthBytes(3), false, ""},
        {"one past file", "abc" + LengthBytes(8), false, ""},
        {"huge", body + LengthBytes(0xFFFFFFFF), false, ""},
        {"short file", QByteArray("\x05\x00\x00", 3), false, ""},
        {"empty file", QByteArray(), false, ""},
    };
    for (const auto& c : cases) {
        WriteBytes(File(c.Name), c.Content);
        // The marker text shows that a failed read leaves the caller's buffer as it was, instead
        // of clearing it or filling it halfway.
        QByteArray trailer("untouched");
        EXPECT_EQ(ReadFileTrailer(File(c.Name), trailer), c.Found) << c.Name;
        EXPECT_EQ(trailer, c.Found ? c.Trailer : QByteArray("untouched")) << c.Name;
    }
    QByteArray trailer;
    EXPECT_FALSE(ReadFileTrailer(File("missing"), trailer));
    EXPECT_FALSE(ReadFileTrailer(FDir.path(), trailer)); // a folder
}

TEST_F(FileTrailer, AppendedTextReadsBackAsLines) {
    const QString program = File("KRO_Server");
    // The literal is split after \x7f because a hex escape takes in all hex digits that follow,
    // and the E of ELF is one. The explicit size 16 is that byte plus the 15 characters of the
    // text.
    WriteBytes(program, QByteArray("\x7f"
                                   "ELF binary body",
                                   16));
    ASSERT_TRUE(AppendFileTrailer(program, QStringLiteral("AppTag=Seoul \uc11c\uc6b8\nSecond=2\n")));

    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    // On disk the text is UTF-8 with CR LF line ends, although it was passed in with plain LF. The
    // length therefore counts bytes, not characters: the two Hangul letters take three bytes each,
    // the text comes to 31 bytes, and the field holds 35.
    const QByteArray text = QStringLiteral("AppTag=Seoul \uc11c\uc6b8\r\nSecond=2\r\n").toUtf8();
    EXPECT_EQ(all, QByteArray("\x7f"
                              "ELF binary body",
                              16) +
                       text + LengthBytes(text.size() + 4));

    QString loaded;
    // Reading turns CR LF back into LF, so the text makes the round trip unchanged. LoadFileText
    // gives the same result for a file with a trailer: the trailer's text and not the program
    // bytes before it.
    LoadTrailerText(program, loaded);
    EXPECT_EQ(loaded, QStringLiteral("AppTag=Seoul \uc11c\uc6b8\nSecond=2\n"));
    EXPECT_EQ(LoadFileText(program), loaded);

    // Appending needs an existing file. Opening a missing one for writing would normally create
    // it, so the next check makes sure that no stray file is left behind.
    EXPECT_FALSE(AppendFileTrailer(File("missing"), QStringLiteral("AppTag=x")));
    EXPECT_FALSE(QFile::exists(File("missing")));
    EXPECT_EQ(LoadFileText(File("missing")), QString());
}

TEST(CU_Utils, TextAndNameHelpers) {
    // Positions count from 1, so that 0 can mean "not found". In "xabyab" the last "ab" starts at
    // index 4, which gives 5. An empty search text is never found.
    EXPECT_EQ(LastPos(QStringLiteral("ab"), QStringLiteral("xabyab")), 5);
    EXPECT_EQ(LastPos(QStringLiteral("ab"), QStringLiteral("xyz")), 0);
    EXPECT_EQ(LastPos(QString(), QStringLiteral("xyz")), 0);
    EXPECT_EQ(LastPos(QStringLiteral("x"), QStringLiteral("x")), 1);

    EXPECT_EQ(CompareTextLocale(QStringLiteral("abc"), QStringLiteral("ABC")), 0);
    EXPECT_EQ(CompareTextLocale(QStringLiteral("abc"), QStringLiteral("abd")), -1);
    // Plain character codes would put "B" (66) before "a" (97). The result 1 shows that letters
    // are ordered alphabetically with case ignored.
    EXPECT_EQ(CompareTextLocale(QStringLiteral("B"), QStringLiteral("a")), 1);

    EXPECT_EQ(Sign(-7), -1);
    EXPECT_EQ(Sign(0), 0);
    EXPECT_EQ(Sign(3), 1);

    // An empty Ext removes whatever extension there is. A given one is removed only if it matches,
    // ignoring case and with or without its dot, so ".txt" leaves a .hlp name whole. Only a dot in
    // the last path part counts, which keeps "/opt/kro.d/KRO_Server" intact, and only the last
    // extension goes: "archive.tar.gz" becomes "archive.tar". For ".hidden" the dot comes first,
    // so nothing remains.
    const struct {
        const char* Name;
        const char* Ext;
        const char* Removed;
        const char* Title;
    } cases[] = {
        {"/opt/kro/KRO_Server.hlp", "", "/opt/kro/KRO_Server", "KRO_Server"},
        {"/opt/kro/KRO_Server.hlp", ".HLP", "/opt/kro/KRO_Server", "KRO_Server"},
        {"/opt/kro/KRO_Server.hlp", "hlp", "/opt/kro/KRO_Server", "KRO_Server"},
        {"/opt/kro/KRO_Server.hlp", ".txt", "/opt/kro/KRO_Server.hlp", "KRO_Server.hlp"},
        {"/opt/kro.d/KRO_Server", "", "/opt/kro.d/KRO_Server", "KRO_Server"},
        {"archive.tar.gz", "", "archive.tar", "archive.tar"},
        {"noext", "", "noext", "noext"},
        {".hidden", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoveExtension(QLatin1String(c.Name), QLatin1String(c.Ext)), QLatin1String(c.Removed)) << c.Name;
        EXPECT_EQ(ExtractFileTitle(QLatin1String(c.Name), QLatin1String(c.Ext)), QLatin1String(c.Title)) << c.Name;
    }
}

// The copy descends into a subfolder only where the target already has a folder of that name.
// "sub" is created in the target beforehand and gets its file, while "nosuch" and "sub/deeper"
// exist only in the source and must not appear.
TEST(CU_Utils, CopyDirectoryIntoExistingFoldersOnly) {
    QTemporaryDir src;
    QTemporaryDir dst;
    const auto put = [](const QString& FileName, const QByteArray& Data) {
        // QFile does not create parent folders when it opens a file for writing, so the path has
        // to be made first.
        QDir().mkpath(QFileInfo(FileName).absolutePath());
        WriteBytes(FileName, Data);
    };
    put(src.filePath(QStringLiteral("a.cfg")), "new a");
    put(src.filePath(QStringLiteral("b.cfg")), "new b");
    put(src.filePath(QStringLiteral("sub/c.cfg")), "new c");
    put(src.filePath(QStringLiteral("sub/deeper/d.cfg")), "new d");
    put(src.filePath(QStringLiteral("nosuch/e.cfg")), "new e");
    put(dst.filePath(QStringLiteral("a.cfg")), "old a");
    QDir(dst.path()).mkpath(QStringLiteral("sub"));

    const auto read = [](const QString& FileName) {
        QFile f(FileName);
        // The marker keeps a file that cannot be opened apart from one that is merely empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    // With false, files already in the target win: a.cfg keeps its old content while the absent
    // b.cfg is still copied. The later call with true replaces a.cfg.
    CopyDirectory(src.path(), dst.path(), false);
    EXPECT_EQ(read(dst.filePath(QStringLiteral("a.cfg"))), QByteArray("old a"));
    EXPECT_EQ(read(dst.filePath(QStringLiteral("b.cfg"))), QByteArray("new b"));
    EXPECT_EQ(read(dst.filePath(QStringLiteral("sub/c.cfg"))), QByteArray("new c"));
    EXPECT_FALSE(QFileInfo::exists(dst.filePath(QStringLiteral("sub/deeper"))));
    EXPECT_FALSE(QFileInfo::exists(dst.filePath(QStringLiteral("nosuch"))));

    CopyDirectory(src.path(), dst.path(), true);
    EXPECT_EQ(read(dst.filePath(QStringLiteral("a.cfg"))), QByteArray("new a"));
    CopyDirectory(src.filePath(QStringLiteral("missing")), dst.path(), true); // nothing happens
}

TEST(CU_Utils, CommandLineSwitches) {
    // A switch starts with "/", "-" or "\", and the rest must equal the name as a whole, ignoring
    // case. So "/INSTALLX" and "/UNINSTALL" do not count as INSTALL, and neither does the bare
    // word. The search covers all arguments after the first. A lone "/" matches nothing, not even
    // an empty switch name.
    const struct {
        QStringList Args;
        const char* Switch;
        bool Found;
    } cases[] = {
        {{"prog", "/INSTALL"}, "INSTALL", true},
        {{"prog", "-install"}, "INSTALL", true},
        {{"prog", "\\Install"}, "INSTALL", true},
        {{"prog", "--home", "/x", "/silent", "/INSTALL"}, "INSTALL", true},
        {{"prog", "/UNINSTALL"}, "INSTALL", false},
        {{"prog", "/INSTALLX"}, "INSTALL", false},
        {{"prog", "INSTALL"}, "INSTALL", false},
        {{"/INSTALL"}, "INSTALL", false}, // the program's own name is no switch
        {{"prog", "+INSTALL"}, "INSTALL", false},
        {{"prog", "/"}, "", false},
        {{"prog", "/kro_install"}, "KRO_INSTALL", true},
        {{"prog", "-NoInteract"}, "NOINTERACT", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindCmdLineSwitch(c.Args, QLatin1String(c.Switch)), c.Found) << c.Args.join(' ').toStdString();
    }
    // The test program runs without switches.
    EXPECT_FALSE(IsInstallSwitch());
    EXPECT_FALSE(IsUninstallSwitch());
    EXPECT_TRUE(IsInteractive());
}

// Points the XDG data and config folders at a temporary folder, so that registering file types
// leaves the desktop settings of the user who runs the tests alone. The variables belong to the
// whole process, so the old values are saved first and put back in TearDown, which runs before
// FDir is destroyed and its folder removed.
class FileAssociation : public ::testing::Test {
protected:
    void SetUp() override {
        FOldData = qgetenv("XDG_DATA_HOME");
        FOldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(FDir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FDir.filePath(QStringLiteral("config"))));
    }
    void TearDown() override {
        Restore("XDG_DATA_HOME", FOldData);
        Restore("XDG_CONFIG_HOME", FOldConfig);
    }
    static void Restore(const char* Name, const QByteArray& Value) {
        // qgetenv gives a null array for a variable that was not set. Writing that back would
        // leave the variable set but empty, so it is removed instead.
        if (Value.isNull()) {
            qunsetenv(Name);
        } else {
            qputenv(Name, Value);
        }
    }
    QTemporaryDir FDir;
    QByteArray FOldData;
    QByteArray FOldConfig;
};

TEST_F(FileAssociation, RegistersOnceAndLeavesAnExistingOneAlone) {
    EXPECT_EQ(GetFileAssociation(QStringLiteral("KQRPT")), QString());
    RegisterFileAssociation(QStringLiteral("/opt/kro dir/Restavio"), QStringLiteral("KQRPT"));
    EXPECT_EQ(GetFileAssociation(QStringLiteral("KQRPT")), QStringLiteral("\"/opt/kro dir/Restavio\" %f"));
    EXPECT_TRUE(QFileInfo::exists(FDir.filePath(QStringLiteral("data/mime/packages/kroleth-kqrpt.xml"))));

    // The second call names another program and writes the extension in lower case. The first
    // command must survive, which shows both that an existing association is kept and that the
    // case of the extension does not matter.
    RegisterFileAssociation(QStringLiteral("/usr/bin/other"), QStringLiteral("kqrpt"));
    EXPECT_EQ(GetFileAssociation(QStringLiteral("kqrpt")), QStringLiteral("\"/opt/kro dir/Restavio\" %f"));

    // Quotes, "$" and "%" in the path stay literal for the desktop.
    RegisterFileAssociation(QStringLiteral("/opt/a\"b$c%d"), QStringLiteral("map"));
    // Without the C++ escapes, two backslashes stand before the inner quote and before the dollar
    // sign. A desktop entry undoes escapes twice, once for the string value and once for the
    // quoted argument, so a single backslash would be used up too early. The percent sign is
    // doubled because a single one starts a field code such as %f.
    EXPECT_EQ(GetFileAssociation(QStringLiteral("map")), QStringLiteral("\"/opt/a\\\\\"b\\\\$c%%d\" %f"));

    // An extension that cannot name a file registers nothing.
    RegisterFileAssociation(QStringLiteral("/opt/x"), QStringLiteral("../../evil"));
    EXPECT_EQ(GetFileAssociation(QStringLiteral("../../evil")), QString());
    // Desktop entries conventionally live in data/applications, and two steps up from there is the
    // temporary folder itself, where an unchecked name could have put its file.
    EXPECT_FALSE(QFileInfo::exists(FDir.filePath(QStringLiteral("evil.desktop"))));
}

// The model table and the layout profiles written out as text, read here independently of the code under test.
const char* const kModelListing =
    "0 IKQ202 (IKQ2020P); 1 IKQ205 (IKQ2050P); 2 IKQ203; 3 IKQ204; 4 IKQ206; 5 IKQ207; 6 IKQ208 (IKQ20800); "
    "7 IKQ210 (IKQ2100P); 8 IKQ209 (IKQ2090); 9 IKQ211 (IKQ21100); 10 IKQ213 (IKQ2130P); 11 IKQ212 (IKQ2120); "
    "12 IKQ214 (IKQ21400); 13 IKQ215 (IKQ2150P); 14 IKQ217 (IKQ21700R); 15 IKQ216 (IKQ2160PR); 16 KQ103 (KQ10300); "
    "17 KQ104 (KQ1040P); 18 KQ106 (KQ106000); 19 KQ107 (KQ10700); 20 KQ110 (KQ11000P); 21 KQ109 (KQ1090P); "
    "22 KQ108 (KQ1080); 23 KQ111 (KQ11100); 24 KQ112 (KQ1120P); 25 KQ113 (KQ113000); 26 KQ114 (KQ11400) [27]; "
    "27 KQ119 (KQ11900P) [26]; 28 KQ115 (KQ1150P); 29 KQ116 (KQ1160); 30 KQ118; 31 KQ117; 32 KQ120 (KQ12000); "
    "33 KQ121 (KQ1210) [32]; 34 KQ122 (KQ1220P) [33]; 35 KQ123 (KQ1230) [34]; 36 KQ125 [35]; 37 KQ124 [36]; "
    "38 KQ126 (KQ126000) [37]; 39 KQ129 (KQ12900P) [38]; 40 KQ127 (KQ1270) [39]; 41 KQ128 [40]; "
    "42 KQ130 (KQ13000) [41]; 43 KQ131 (KQ1310P) [42]; 44 KQ132 (KQ1320) [43]; 45 KQ133 [44]; "
    "46 KQ134 (KQ13400) [45]; 47 KQ135 (KQ1350P) [46]; 48 KQ136 (KQ13600) [47]; 49 KQ137 (KQ1370P) [48]; "
    "50 KQ138 (KQ1380) [49]; 51 KQ139 [50]; 52 KQ140 (KQ140000) [51]; 53 KQ143 (KQ14300P) [52]; "
    "54 KQ141 (KQ14100) [53]; 55 KQ142 (KQ1420P) [54]; 56 KQ173 (KQ17300) [55]; 57 KQ174 (KQ1740) [56]; "
    "58 KQ175 (KQ1750) [57]; 59 KQ176 [58]; 60 KQ177 (KQ17700) [59]; 61 KQ178 (KQ1780) [60]; "
    "62 KQ144 (KQ1440) [61]; 63 KQ145 [62]; 64 KQ146 (KQ1460) [63]; 65 KQ179 [64]; 66 KQ147 (KQ1470XQ) [65]; "
    "67 KQ148 (KQ14800) [66]; 68 KQ149 (KQ1490P) [67]; 69 KQ150 (KQ15000) [68]; 70 KQ151 (KQ1510P) [69]; "
    "71 KQ152 (KQ15200) [70]; 72 KQ153 (KQ1530P) [71]; 73 KQ154 (KQ1540) [72]; 74 KQ155 [73]; "
    "75 KQ156 (KQ1560) [74]; 76 KQ157 [75]; 77 KQ158 (KQ15800) [76]; 78 KQ159 (KQ1590P) [77]; "
    "79 KQ160 (KQ1600) [78]; 80 KQ161 [79]; 81 KQ162 (KQ1620) [80]; 82 KQ163 [81]; 83 KQ164 (KQ1640) [82]; "
    "84 KQ165 [83]; 85 KQ166 (KQ1660) [84]; 86 KQ168 [85]; 87 KQ167 [86]; 88 PX401 (PX40100) [87]; "
    "89 PX402 (PX4020P) [88]; 90 PX403 (PX40300) [89]; 91 PX404 (PX4040P) [90]; 92 PX409 (PX40900) [91]; "
    "93 PX410 (PX4100P) [92]; 94 PX405 (PX40500) [93]; 95 PX406 (PX4060P) [94]; 96 PX411 (PX41100) [95]; "
    "97 PX412 (PX4120P) [96]; 98 PX407 (PX4070) [97]; 99 PX408 [98]; 100 KQ101 (KQ10100) [99]; "
    "101 RKQ-301 (RKQ30100) [100]; 102 RKQ-302 (RKQ3020) [101]; 103 KQ180 (KQ180000) [18]; "
    "104 KQ181 (KQ18100) [19]; 105 KQ182 (KQ18200P) [20]; 106 KQ183 (KQ1830P) [21]; 107 KQ184 (KQ1840) [22]; "
    "108 KQ185 (KQ18500) [23]; 109 KQ186 (KQ1860P) [24]; 110 KQ187 (KQ187000) [25]; 111 KQ188 (KQ18800) [27]; "
    "112 KQ189 (KQ18900P) [26]; 113 KQ190 (KQ1900P) [28]; 114 KQ191 (KQ1910) [29]; 115 KQ192 [30]; "
    "116 KQ193 [31]; 117 KQ194 (KQ194000) [37]; 118 KQ195 (KQ19500P) [38]; 119 KQ196 (KQ1960) [39]; "
    "120 KQ197 [40]; 121 IBW606 (IBW606000) [18]; 122 IBW607 (IBW60700P) [20]; 123 IBW608 (IBW60800) [19]; "
    "124 IBW609 (IBW6090P) [21]; 125 IBW610 (IBW610X0) [39]; 126 IBW611 (IBW611XP) [40]; "
    "127 IBW612 (IBW612GXP) [30]; 128 IBW613 (IBW6130P) [54]; 129 BW601 (BW601000) [18]; "
    "130 BW603 (BW60300P) [20]; 131 BW604 (BW60400) [19]; 132 BW605 (BW60500) [23]; 133 KQ169 [102]; "
    "134 KQ170 [103]; 135 DV501 [18]; 136 Unregistered Model (Unknown) [18]; 137 OTHER_08 (OTHER08) [16]; "
    "138 OTHER_24 (OTHER24) [18]; 139 OTHER_48 (OTHER48) [23]";

// Each entry reads "number: ports", then an optional PoE port range and optional flags in
// brackets. Range and flag are independent: 14 has a range without the PoE flag, 58 the flag
// without a range. The flags 24 and 52 do not follow from the port count either, as 70 has 28
// ports and neither of them. Entries are ordered by profile number, not by position in the table.
const char* const kProfileListing =
    "0: 6 PoE 1-4 [PoE]; 1: 10 PoE 1-8 [PoE]; 2: 10; 3: 10; 4: 30; 5: 30; 6: 6; 7: 6 PoE 1-4 [PoE]; 8: 6; 9: 10; "
    "10: 10 PoE 1-8 [PoE]; 11: 10; 12: 12; 13: 12 PoE 1-8 [PoE]; 14: 12 PoE 1-4; 15: 12 PoE 1-8 [PoE]; 16: 10; "
    "17: 10 PoE 1-8 [PoE]; 18: 26 [24]; 19: 24 [24]; 20: 26 PoE 1-24 [24,PoE]; 21: 26 PoE 1-24 [24,PoE]; "
    "22: 24 [24]; 23: 48 [52]; 24: 48 PoE 1-48 [52,PoE]; 25: 28 [24]; 26: 24 [24]; 27: 28 PoE 1-24 [24,PoE]; "
    "28: 24 PoE 1-24 [24,PoE]; 29: 26 [24]; 30: 26 PoE 1-24 [24,PoE]; 31: 26 [24]; 32: 28 [24]; "
    "33: 28 PoE 1-24 [24,PoE]; 34: 28 [24,PS]; 35: 28 PoE 1-28 [24,PoE,PS]; 36: 28 [24,PS]; 37: 52 [52]; "
    "38: 52 PoE 1-48 [52,PoE]; 39: 50 [52]; 40: 50 PoE 1-48 [52,PoE]; 41: 52 [52]; 42: 52 PoE 1-48 [52,PoE]; "
    "43: 52 [52,PS]; 44: 52 PoE 1-48 [52,PoE,PS]; 45: 12; 46: 12 PoE 1-8 [PoE]; 47: 20; 48: 20 PoE 1-16 [PoE]; "
    "49: 26 [24]; 50: 26 PoE 1-24 [24,PoE]; 51: 28 [24]; 52: 28 PoE 1-24 [24,PoE,PS]; 53: 28 [24]; "
    "54: 28 PoE 1-24 [24,PoE,PS]; 55: 26 [24]; 56: 26 PoE 1-24 [24,PoE]; 57: 26 [24,PS]; 58: 26 [24,PoE,PS]; "
    "59: 28 [24]; 60: 28 PoE 1-24 [24,PoE]; 61: 28 [24,PS]; 62: 28 PoE 1-24 [24,PoE,PS]; 63: 50 [52,PS]; "
    "64: 50 PoE 1-48 [52,PoE,PS]; 65: 52 [52,PS]; 66: 12; 67: 12 PoE 1-8 [PoE]; 68: 20; 69: 20 PoE 1-16 [PoE]; "
    "70: 28; 71: 28 PoE 1-24 [PoE]; 72: 28; 73: 28 PoE 1-24 [PoE]; 74: 30 [24,PS]; 75: 30 PoE 1-24 [24,PoE,PS]; "
    "76: 52 [52]; 77: 52 PoE 1-48 [52,PoE]; 78: 52 [52]; 79: 52 PoE 1-48 [52,PoE]; 80: 56 [52,PS]; "
    "81: 56 PoE 1-48 [52,PoE,PS]; 82: 12 PoE 5-8 [PoE]; 83: 44 PoE 5-8 [PS]; 84: 26 [24,PS]; "
    "85: 26 PoE 1-24 [24,PoE,PS]; 86: 26 [24,PS]; 87: 10; 88: 10 PoE 1-8 [PoE]; 89: 28 [24]; "
    "90: 28 PoE 1-24 [24,PoE]; 91: 10; 92: 10 PoE 1-8 [PoE]; 93: 16; 94: 16 PoE 1-14 [PoE]; 95: 28 [24]; "
    "96: 28 PoE 1-24 [24,PoE]; 97: 28 [24]; 98: 28 PoE 1-24 [24,PoE]; 99: 5; 100: 13; 101: 13; 102: -1; 103: -1";

TEST(ModelTable, MatchesTheListing) {
    // Groups are code, display name, picture name in parentheses and layout index in brackets. The
    // name is matched lazily so that the optional parts are not swallowed by it; it may contain a
    // blank, as "Unregistered Model" does.
    const QRegularExpression entry(QStringLiteral(R"(^(\d+) (.+?)(?: \(([^)]+)\))?(?: \[(\d+)\])?$)"));
    const QStringList entries = QString::fromLatin1(kModelListing).split(QStringLiteral("; "));
    // The loop indexes entries by code, so a wrong count has to stop the test here.
    ASSERT_EQ(entries.size(), kModelCount);
    for (int code = 0; code < kModelCount; ++code) {
        const QRegularExpressionMatch m = entry.match(entries[code]);
        ASSERT_TRUE(m.hasMatch()) << entries[code].toStdString();
        ASSERT_EQ(m.captured(1).toInt(), code);
        const TModelRecord& r = ModelTable()[code];
        EXPECT_EQ(QLatin1String(r.DisplayName), m.captured(2)) << code;
        // The listing leaves out what can be derived: without parentheses the picture name equals
        // the display name, and without brackets the layout index equals the code. "2 IKQ203" thus
        // stands for picture IKQ203 and layout 2.
        EXPECT_EQ(QLatin1String(r.PictureName), m.hasCaptured(3) ? m.captured(3) : m.captured(2)) << code;
        EXPECT_EQ(r.LayoutIndex, m.hasCaptured(4) ? m.captured(4).toInt() : code) << code;
        // A layout index selects a row of the profile table, so it has to stay below the row
        // count.
        EXPECT_LT(r.LayoutIndex, kPortLayoutCount) << code;
        EXPECT_EQ(ModelDisplayName(code), m.captured(2));
    }
    EXPECT_EQ(ModelDisplayName(-1), QString());
    EXPECT_EQ(ModelDisplayName(kModelCount), QString());
}

TEST(ModelTable, ProfilesMatchTheListingByProfileNumber) {
    const QRegularExpression entry(QStringLiteral(R"(^(\d+): (-?\d+)(?: PoE (\d+)-(\d+))?(?: \[([^\]]+)\])?$)"));
    const QStringList entries = QString::fromLatin1(kProfileListing).split(QStringLiteral("; "));
    ASSERT_EQ(entries.size(), kPortLayoutCount);
    const auto& profiles = PortLayoutProfiles();
    std::set<int> numbers;
    for (int position = 0; position < kPortLayoutCount; ++position) {
        const TPortLayoutProfile& p = profiles[position];
        const int number = p.ProfileNumber;
        // The table holds profiles 26 and 27 in swapped places; everywhere else position and
        // number agree. Code that uses a position as a profile number goes wrong for just these
        // two rows.
        EXPECT_EQ(number, position == 26 ? 27 : (position == 27 ? 26 : position));
        numbers.insert(number);
        // The listing is looked up by the number stored in the profile, not by its position, or
        // the swapped pair would be compared with each other's entries.
        const QRegularExpressionMatch m = entry.match(entries[number]);
        ASSERT_TRUE(m.hasMatch()) << entries[number].toStdString();
        ASSERT_EQ(m.captured(1).toInt(), number);
        const QStringList flags = m.captured(5).split(QLatin1Char(','), Qt::SkipEmptyParts);
        EXPECT_EQ(p.PortCount, m.captured(2).toInt()) << number;
        // An entry without a range leaves these groups empty, and toInt gives 0 for an empty text,
        // so a profile without a range must store 0 for both ends.
        EXPECT_EQ(p.PoEFirst, m.captured(3).toInt()) << number;
        EXPECT_EQ(p.PoELast, m.captured(4).toInt()) << number;
        EXPECT_EQ(p.Is24PortClass(), flags.contains(QStringLiteral("24"))) << number;
        EXPECT_EQ(p.IsLarge(), flags.contains(QStringLiteral("52"))) << number;
        EXPECT_EQ(p.IsPoE(), flags.contains(QStringLiteral("PoE"))) << number;
        EXPECT_EQ(p.ReportsPowerState(), flags.contains(QStringLiteral("PS"))) << number;
        for (quint8 g : p.PortGroups) {
            EXPECT_EQ(g, 0);
        }
    }
    // A set drops duplicates, so a full count means that no profile number is used twice.
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kPortLayoutCount));
}

TEST(ModelTable, ProfileBytesAreLittleEndian) {
    const TPortLayoutProfile& chassis = PortLayoutProfiles()[102];
    const auto* bytes = reinterpret_cast<const quint8*>(&chassis);
    // The profile number 102 is 0x66 and its low byte comes first. The port count -1 follows as
    // four 0xff bytes. The explicit size 8 is needed because the literal contains zero bytes.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes), 8), QByteArray("\x66\0\0\0\xff\xff\xff\xff", 8));
    const TPortLayoutProfile& p = PortLayoutProfiles()[44]; // 52 ports, PoE 1-48, large, PoE, power states
    // The language allows an object to be viewed through unsigned char, which makes it possible to
    // check fixed offsets. Moving or resizing a member shifts these bytes and fails here even if
    // the accessors still work.
    const auto* b = reinterpret_cast<const quint8*>(&p);
    EXPECT_EQ(b[4], 52);
    EXPECT_EQ(b[24], 1);
    EXPECT_EQ(b[25], 48);
    EXPECT_EQ(b[26], 0);
    EXPECT_EQ(b[27], 0x04 | 0x08);
    EXPECT_EQ(b[28], 0x02);
}

// A model's layout index is a position in the profile table, not a profile number. Model 27 has
// index 26, and position 26 holds profile 27 with 28 ports and PoE; model 26 has index 27 and
// reaches profile 26 with 24 ports and no PoE. Putting the profiles in numeric order without
// changing the indexes would exchange the two.
TEST(ModelTable, ModelsReachTheirProfiles) {
    // PoE models (picture names with a "P" mark) land on PoE profiles, also across the swapped pair 26/27.
    EXPECT_TRUE(ModelLayout(27).IsPoE());  // KQ119, KQ11900P
    EXPECT_FALSE(ModelLayout(26).IsPoE()); // KQ114
    EXPECT_TRUE(ModelLayout(112).IsPoE()); // KQ189, KQ18900P
    EXPECT_FALSE(ModelLayout(111).IsPoE());
    EXPECT_EQ(ModelLayout(27).PortCount, 28);
    EXPECT_EQ(ModelLayout(26).PortCount, 24);
    EXPECT_EQ(ModelLayout(133).PortCount, -1);
    EXPECT_EQ(ModelLayout(139).PortCount, 48);
    EXPECT_TRUE(ModelLayout(139).IsLarge());
    // Codes outside the table do not fail but get the layout of the unknown model. Its index 18
    // leads to a profile with 26 ports, which is what code 500 returns.
    EXPECT_EQ(ModelLayout(-5).PortCount, ModelLayout(kModelUnknownName).PortCount);
    EXPECT_EQ(ModelLayout(500).PortCount, 26);
}

TEST(ModelParser, EveryDisplayNameParsesToItsCodeWithoutOptions) {
    for (int code = 0; code < kModelCount; ++code) {
        TModelOptions options;
        // A bit is set beforehand so that none() shows the parser clears old options, and not
        // merely that it adds none.
        options.set(3);
        const QString name = QLatin1String(ModelTable()[code].DisplayName);
        EXPECT_EQ(ParseSwitchModel(name, options), code) << name.toStdString();
        if (code != kModelAppliance) {
            EXPECT_TRUE(options.none()) << name.toStdString();
        }
    }
}

TEST(ModelParser, RulesByFamily) {
    // Code 18 is the answer for a text that matches no rule, while 136 needs the words
    // "Unregistered Model" in it. For group names the options are read after the first seven
    // characters: "PX108G-P/2-C" leaves "P/2-C" and sets both, but "PX208G-C" leaves a bare "C"
    // without its hyphen and sets none.
    const struct {
        const char* Name;
        int Code;
        bool OptionC;
        bool OptionP2;
    } cases[] = {
        // Unknown texts.
        {"", 18, false, false},
        {"   ", 18, false, false},
        {"XYZ-9000", 18, false, false},
        {"Unregistered Model", 136, false, false},
        {"Model: Unregistered Model v2", 136, false, false},
        // The appliance by its exact name; padded, through the exact lookup of trimmed names.
        {"DV501", 135, false, false},
        {" DV501 ", 135, false, false},
        // Exact names ignore case, blanks around and any "/" suffix.
        {" kq107 ", 19, false, false},
        {"ikq205", 1, false, false},
        {"KQ122/L3", 34, false, false},
        {"KQ169", 133, false, false},
        {"other_24", 138, false, false},
        // The RKQ series with or without hyphens.
        {"RKQ301", 101, false, false},
        {"rkq-302 outdoor", 102, false, false},
        {"RKQ-30-1", 101, false, false},
        {"R-K-Q-301", 18, false, false},
        {"RKQ-399", 18, false, false},
        // Groups: three-character head, two digits, "G"; every model of a group is its group's code.
        {"PX224G", 88, false, false},
        {"PX208GP-C", 88, true, false},
        {"PX208G-C", 88, false, false}, // the hyphen belongs to the seven-character model part
        {"PX124GX-C", 92, true, false},
        {"PX116G-POE", 92, false, false},
        {"PX108G-P/2-C", 92, true, true},
        {"KQ124G", 100, false, false},
        {"KQ152GP2", 100, false, true},
        {"PX24G", 18, false, false},
        // Variant marks after the model part.
        {"IKQ2020-POE", 0, false, false},
        {"IKQ2020P-C", 0, true, false},
        {"IKQ2050P/2", 1, false, true},
        {"IKQ2050P2 (C)", 1, true, true},
        {"IKQ2090 C", 8, true, false},
        {"KQ1040-PWR", 17, false, false},
        {"KQ1120P-BT", 24, false, false},
        // BW and iBW models never fall into a group and are found by their names.
        {"IBW606 -C", 121, true, false},
        {"BW603P", 130, false, false},
        // The first model in code order that occurs in the name wins.
        {"Switch KQ1960 rev.B", 119, false, false},
        {"xKQ103KQ104", 16, false, false},
    };
    for (const auto& c : cases) {
        TModelOptions options;
        EXPECT_EQ(ParseSwitchModel(QLatin1String(c.Name), options), c.Code) << c.Name;
        EXPECT_EQ(options.test(kModelOptionC), c.OptionC) << c.Name;
        EXPECT_EQ(options.test(kModelOptionP2), c.OptionP2) << c.Name;
        // The total catches any further bit that the two checks above do not ask for.
        EXPECT_EQ(options.count(), size_t(c.OptionC) + size_t(c.OptionP2)) << c.Name;
    }
}

// The two exact lookups respect case and answer 136 when nothing fits, whereas the search inside a
// text answers 18. ParseSwitchModel is more lenient and takes " kq107 " as well, so a caller that
// uses these helpers directly cannot count on that.
TEST(ModelParser, LookupHelpers) {
    EXPECT_EQ(FindApplianceModel(QStringLiteral("DV501")), 135);
    EXPECT_EQ(FindApplianceModel(QStringLiteral("dv501")), 136);
    EXPECT_EQ(FindModelExact(QStringLiteral("KQ170")), 134);
    EXPECT_EQ(FindModelExact(QStringLiteral("kq170")), 136);
    EXPECT_EQ(FindModelContained(QStringLiteral("abcKQ170x")), 134);
    EXPECT_EQ(FindModelContained(QStringLiteral("nothing")), 18);
}

} // namespace
} // namespace kro
