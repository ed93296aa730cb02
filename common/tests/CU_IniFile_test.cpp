/*
 * Checks how an INI file is read and changed by section and key: name matching, number parsing and
 * defaults, what a write leaves alone, and failures. Each test writes below its own temporary home
 * and then checks through TIniFile or, where the layout matters, against the bytes on disk.
 * Several objects may stand for one path, and each must see what another has written.
 */
#include "common/CU_IniFile.h"
#include "testing/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kro {
namespace {

// Reads the bytes past the parser and without text mode, so comments, order and line ends can be
// checked. A file that cannot be opened gives the same empty array as an empty one.
QByteArray ReadAll(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(TIniFile, CaseInsensitiveNamesAndDefaults) {
    test::TempHome home;
    // The blanks around the equals sign and at the end of the Log line, and the CR of each line
    // end, must not become part of a name or value.
    home.WriteFile(QStringLiteral("a.ini"), "; comment\r\n[Init]\r\nLog = /var/log/kro \r\nLang=KOR\r\n[Port]\r\nMgmtPort=8085\r\n");
    TIniFile ini(home.FilePath(QStringLiteral("a.ini")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("init"), QStringLiteral("LOG"), QString()), QStringLiteral("/var/log/kro"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("PORT"), QStringLiteral("mgmtport"), 0), 8085);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Init"), QStringLiteral("Missing"), QStringLiteral("dflt")),
              QStringLiteral("dflt"));
    // Lang exists, but in another section; a missing section gives the default and starts no
    // search elsewhere.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Nowhere"), QStringLiteral("Lang"), QStringLiteral("d")), QStringLiteral("d"));
    // Lookups ignore case, but listings keep the file's own spelling and order.
    EXPECT_EQ(ini.ReadSections(), (QStringList{"Init", "Port"}));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("init")), (QStringList{"Log", "Lang"}));
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("INIT"), QStringLiteral("lang")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Other")));
}

TEST(TIniFile, NumbersAndBooleans) {
    test::TempHome home;
    home.WriteFile(QStringLiteral("n.ini"), "[S]\nhex=$1F\nhex2=0x10\nbad=12ab\nbig=99999999999\nyes=1\nno=0\nword=true\nf=2.5\n");
    TIniFile ini(home.FilePath(QStringLiteral("n.ini")));
    const QString s = QStringLiteral("S");
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("hex"), 0), 31);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("hex2"), 0), 16);
    // The whole text must be a number: 12ab gives the default 7, not its leading 12.
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("bad"), 7), 7);
    // 99999999999 is above the 32-bit limit of 2147483647, so ReadInteger falls back to the
    // default instead of cutting the value; ReadInt64 reads it in full.
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("big"), 7), 7);
    EXPECT_EQ(ini.ReadInt64(s, QStringLiteral("big"), 7), 99999999999LL);
    // The default is the opposite of the expected result, so only a value really read from the
    // file can pass.
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("yes"), false));
    EXPECT_FALSE(ini.ReadBool(s, QStringLiteral("no"), true));
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("word"), true)); // not a number: the default
    EXPECT_DOUBLE_EQ(ini.ReadFloat(s, QStringLiteral("f"), 0), 2.5);
}

TEST(TIniFile, RawValuesSurviveAndOtherLinesStay) {
    test::TempHome home;
    const QString path = home.FilePath(QStringLiteral("w.ini"));
    home.WriteFile(QStringLiteral("w.ini"), "; keep me\n[Mail]\nHost=smtp\n\n# also kept\n[Other]\nx=1\n");
    TIniFile ini(path);
    // Holds characters with a meaning in INI files: quotes, a second equals sign and a semicolon.
    // The value must come back exactly, so only the first equals sign splits the line and the
    // quotes are not removed.
    const QString raw = QStringLiteral("\"a,b\" = c;d 'e' 가");
    ASSERT_TRUE(ini.WriteString(QStringLiteral("MAIL"), QStringLiteral("Subject"), raw));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("mail"), QStringLiteral("HOST"), QStringLiteral("mx")));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("New"), QStringLiteral("k"), QStringLiteral("v")));
    // A line end inside a value would split the entry in two, so CR and LF are each replaced by
    // one blank, which is why two stand between a and b below.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Mail"), QStringLiteral("Multi"), QStringLiteral("a\r\nb")));

    // A new object has to take everything from the disk, so this checks the file and not what the
    // first object remembers.
    TIniFile again(path);
    EXPECT_EQ(again.ReadString(QStringLiteral("Mail"), QStringLiteral("Subject"), QString()), raw);
    EXPECT_EQ(again.ReadString(QStringLiteral("Mail"), QStringLiteral("Host"), QString()), QStringLiteral("mx"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Mail"), QStringLiteral("Multi"), QString()), QStringLiteral("a  b"));
    EXPECT_EQ(again.ReadString(QStringLiteral("Other"), QStringLiteral("x"), QString()), QStringLiteral("1"));
    const QByteArray text = ReadAll(path);
    // Host is replaced in its place and keeps its spelling although it was written as HOST. The
    // new key Subject follows it directly, above the comment that leads to the next section.
    EXPECT_TRUE(text.startsWith("; keep me\n[Mail]\nHost=mx\nSubject="));
    EXPECT_TRUE(text.contains("\n# also kept\n[Other]\nx=1\n"));
    EXPECT_TRUE(text.endsWith("[New]\nk=v\n"));

    EXPECT_TRUE(again.DeleteKey(QStringLiteral("mail"), QStringLiteral("subject")));
    EXPECT_TRUE(again.EraseSection(QStringLiteral("other")));
    // The deletions went through the other object; this one must notice them although it wrote the
    // file earlier.
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Mail"), QStringLiteral("Subject")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Other")));
    EXPECT_TRUE(ReadAll(path).startsWith("; keep me\n"));
}

TEST(TIniFile, MissingAndUnwritableFiles) {
    test::TempHome home;
    // Neither the file nor its folder exists. Reading treats that as an empty file and gives the
    // default.
    TIniFile missing(home.FilePath(QStringLiteral("none/x.ini")));
    EXPECT_EQ(missing.ReadString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_TRUE(missing.WriteInteger(QStringLiteral("a"), QStringLiteral("b"), 5)); // folder made on write
    EXPECT_EQ(missing.ReadInteger(QStringLiteral("a"), QStringLiteral("b"), 0), 5);

    // No folder can be created below /proc, whatever rights the test runs with, so the write must
    // report false.
    TIniFile blocked(QStringLiteral("/proc/kro-no-such-place/x.ini"));
    EXPECT_FALSE(blocked.WriteString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")));
}

TEST(TIniFile, SeesChangesMadeByAnotherWriter) {
    test::TempHome home;
    const QString path = home.FilePath(QStringLiteral("s.ini"));
    // Both objects are made before the file exists, so neither can start out with its contents.
    TIniFile a(path);
    TIniFile b(path);
    ASSERT_TRUE(a.WriteString(QStringLiteral("S"), QStringLiteral("k1"), QStringLiteral("1")));
    EXPECT_EQ(b.ReadString(QStringLiteral("S"), QStringLiteral("k1"), QString()), QStringLiteral("1"));
    ASSERT_TRUE(b.WriteString(QStringLiteral("S"), QStringLiteral("k2"), QStringLiteral("2")));
    // This object last wrote when only k1 was there. It must take in the current file before
    // writing, or k2 would be lost.
    ASSERT_TRUE(a.WriteString(QStringLiteral("S"), QStringLiteral("k3"), QStringLiteral("3")));
    EXPECT_EQ(b.ReadSection(QStringLiteral("S")), (QStringList{"k1", "k2", "k3"}));
}

} // namespace
} // namespace kro
