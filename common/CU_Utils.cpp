/*
 * Reads and writes a text trailer at the end of program files, tests command-line switches, ties
 * file extensions to a program on the desktop, and turns reported switch names into model codes
 * with their port layouts. A model name runs through the parser to a code, the code picks a row of
 * the constant model table, and that row's layout index picks a profile from an array built once
 * on first use. The trailer writer and reader share one size limit and one line splitter, so text
 * written by one can be read by the other. For associations, the desktop file in the user's data
 * folder doubles as the record that an extension is taken. Failures mostly come back as false, an
 * empty text or a default code.
 */
#include "common/CU_Utils.h"

#include "common/CU_IniFile.h"
#include "common/CU_SysAPI.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace kro {

namespace {

// A trailer is a few lines of text; a length field beyond this is not one.
constexpr quint32 kMaxTrailerLength = 1024 * 1024;

// Code n = record n: display name, picture name, layout index.
const std::array<TModelRecord, kModelCount> kModels = {{
    {"IKQ202", "IKQ2020P", 0},             // 0
    {"IKQ205", "IKQ2050P", 1},             // 1
    {"IKQ203", "IKQ203", 2},               // 2
    {"IKQ204", "IKQ204", 3},               // 3
    {"IKQ206", "IKQ206", 4},               // 4
    {"IKQ207", "IKQ207", 5},               // 5
    {"IKQ208", "IKQ20800", 6},             // 6
    {"IKQ210", "IKQ2100P", 7},             // 7
    {"IKQ209", "IKQ2090", 8},              // 8
    {"IKQ211", "IKQ21100", 9},             // 9
    {"IKQ213", "IKQ2130P", 10},            // 10
    {"IKQ212", "IKQ2120", 11},             // 11
    {"IKQ214", "IKQ21400", 12},            // 12
    {"IKQ215", "IKQ2150P", 13},            // 13
    {"IKQ217", "IKQ21700R", 14},           // 14
    {"IKQ216", "IKQ2160PR", 15},           // 15
    {"KQ103", "KQ10300", 16},              // 16
    {"KQ104", "KQ1040P", 17},              // 17
    {"KQ106", "KQ106000", 18},             // 18
    {"KQ107", "KQ10700", 19},              // 19
    {"KQ110", "KQ11000P", 20},             // 20
    {"KQ109", "KQ1090P", 21},              // 21
    {"KQ108", "KQ1080", 22},               // 22
    {"KQ111", "KQ11100", 23},              // 23
    {"KQ112", "KQ1120P", 24},              // 24
    {"KQ113", "KQ113000", 25},             // 25
    {"KQ114", "KQ11400", 27},              // 26
    {"KQ119", "KQ11900P", 26},             // 27
    {"KQ115", "KQ1150P", 28},              // 28
    {"KQ116", "KQ1160", 29},               // 29
    {"KQ118", "KQ118", 30},                // 30
    {"KQ117", "KQ117", 31},                // 31
    {"KQ120", "KQ12000", 32},              // 32
    {"KQ121", "KQ1210", 32},               // 33
    {"KQ122", "KQ1220P", 33},              // 34
    {"KQ123", "KQ1230", 34},               // 35
    {"KQ125", "KQ125", 35},                // 36
    {"KQ124", "KQ124", 36},                // 37
    {"KQ126", "KQ126000", 37},             // 38
    {"KQ129", "KQ12900P", 38},             // 39
    {"KQ127", "KQ1270", 39},               // 40
    {"KQ128", "KQ128", 40},                // 41
    {"KQ130", "KQ13000", 41},              // 42
    {"KQ131", "KQ1310P", 42},              // 43
    {"KQ132", "KQ1320", 43},               // 44
    {"KQ133", "KQ133", 44},                // 45
    {"KQ134", "KQ13400", 45},              // 46
    {"KQ135", "KQ1350P", 46},              // 47
    {"KQ136", "KQ13600", 47},              // 48
    {"KQ137", "KQ1370P", 48},              // 49
    {"KQ138", "KQ1380", 49},               // 50
    {"KQ139", "KQ139", 50},                // 51
    {"KQ140", "KQ140000", 51},             // 52
    {"KQ143", "KQ14300P", 52},             // 53
    {"KQ141", "KQ14100", 53},              // 54
    {"KQ142", "KQ1420P", 54},              // 55
    {"KQ173", "KQ17300", 55},              // 56
    {"KQ174", "KQ1740", 56},               // 57
    {"KQ175", "KQ1750", 57},               // 58
    {"KQ176", "KQ176", 58},                // 59
    {"KQ177", "KQ17700", 59},              // 60
    {"KQ178", "KQ1780", 60},               // 61
    {"KQ144", "KQ1440", 61},               // 62
    {"KQ145", "KQ145", 62},                // 63
    {"KQ146", "KQ1460", 63},               // 64
    {"KQ179", "KQ179", 64},                // 65
    {"KQ147", "KQ1470XQ", 65},             // 66
    {"KQ148", "KQ14800", 66},              // 67
    {"KQ149", "KQ1490P", 67},              // 68
    {"KQ150", "KQ15000", 68},              // 69
    {"KQ151", "KQ1510P", 69},              // 70
    {"KQ152", "KQ15200", 70},              // 71
    {"KQ153", "KQ1530P", 71},              // 72
    {"KQ154", "KQ1540", 72},               // 73
    {"KQ155", "KQ155", 73},                // 74
    {"KQ156", "KQ1560", 74},               // 75
    {"KQ157", "KQ157", 75},                // 76
    {"KQ158", "KQ15800", 76},              // 77
    {"KQ159", "KQ1590P", 77},              // 78
    {"KQ160", "KQ1600", 78},               // 79
    {"KQ161", "KQ161", 79},                // 80
    {"KQ162", "KQ1620", 80},               // 81
    {"KQ163", "KQ163", 81},                // 82
    {"KQ164", "KQ1640", 82},               // 83
    {"KQ165", "KQ165", 83},                // 84
    {"KQ166", "KQ1660", 84},               // 85
    {"KQ168", "KQ168", 85},                // 86
    {"KQ167", "KQ167", 86},                // 87
    {"PX401", "PX40100", 87},              // 88
    {"PX402", "PX4020P", 88},              // 89
    {"PX403", "PX40300", 89},              // 90
    {"PX404", "PX4040P", 90},              // 91
    {"PX409", "PX40900", 91},              // 92
    {"PX410", "PX4100P", 92},              // 93
    {"PX405", "PX40500", 93},              // 94
    {"PX406", "PX4060P", 94},              // 95
    {"PX411", "PX41100", 95},              // 96
    {"PX412", "PX4120P", 96},              // 97
    {"PX407", "PX4070", 97},               // 98
    {"PX408", "PX408", 98},                // 99
    {"KQ101", "KQ10100", 99},              // 100
    {"RKQ-301", "RKQ30100", 100},          // 101
    {"RKQ-302", "RKQ3020", 101},           // 102
    {"KQ180", "KQ180000", 18},             // 103
    {"KQ181", "KQ18100", 19},              // 104
    {"KQ182", "KQ18200P", 20},             // 105
    {"KQ183", "KQ1830P", 21},              // 106
    {"KQ184", "KQ1840", 22},               // 107
    {"KQ185", "KQ18500", 23},              // 108
    {"KQ186", "KQ1860P", 24},              // 109
    {"KQ187", "KQ187000", 25},             // 110
    {"KQ188", "KQ18800", 27},              // 111
    {"KQ189", "KQ18900P", 26},             // 112
    {"KQ190", "KQ1900P", 28},              // 113
    {"KQ191", "KQ1910", 29},               // 114
    {"KQ192", "KQ192", 30},                // 115
    {"KQ193", "KQ193", 31},                // 116
    {"KQ194", "KQ194000", 37},             // 117
    {"KQ195", "KQ19500P", 38},             // 118
    {"KQ196", "KQ1960", 39},               // 119
    {"KQ197", "KQ197", 40},                // 120
    {"IBW606", "IBW606000", 18},           // 121
    {"IBW607", "IBW60700P", 20},           // 122
    {"IBW608", "IBW60800", 19},            // 123
    {"IBW609", "IBW6090P", 21},            // 124
    {"IBW610", "IBW610X0", 39},            // 125
    {"IBW611", "IBW611XP", 40},            // 126
    {"IBW612", "IBW612GXP", 30},           // 127
    {"IBW613", "IBW6130P", 54},            // 128
    {"BW601", "BW601000", 18},             // 129
    {"BW603", "BW60300P", 20},             // 130
    {"BW604", "BW60400", 19},              // 131
    {"BW605", "BW60500", 23},              // 132
    {"KQ169", "KQ169", 102},               // 133
    {"KQ170", "KQ170", 103},               // 134
    {"DV501", "DV501", 18},                // 135
    {"Unregistered Model", "Unknown", 18}, // 136
    {"OTHER_08", "OTHER08", 16},           // 137
    {"OTHER_24", "OTHER24", 18},           // 138
    {"OTHER_48", "OTHER48", 23},           // 139
}};

// The values the server reads, listed by the profile number that a record holds: port count, PoE range
// and flag bits.
enum : quint8 { k24 = 1, k52 = 2, kPoE = 4, kPS = 8 };
// The PoE range and the kPoE flag are set independently, so neither may be derived from the other:
// seed 14 has the range 1 to 4 without the flag, seed 58 has the flag with the range 0 to 0.
struct LayoutSeed {
    qint32 PortCount;
    quint8 PoEFirst;
    quint8 PoELast;
    quint8 Flags;
};
// The index is the profile number, which differs from the position in the finished array for 26
// and 27. The size flags do not follow from the port count: seed 4 has 30 ports and neither flag,
// seed 18 has 26 ports and k24.
const LayoutSeed kLayoutSeeds[kPortLayoutCount] = {
    {6, 1, 4, kPoE},               // 0
    {10, 1, 8, kPoE},              // 1
    {10, 0, 0, 0},                 // 2
    {10, 0, 0, 0},                 // 3
    {30, 0, 0, 0},                 // 4
    {30, 0, 0, 0},                 // 5
    {6, 0, 0, 0},                  // 6
    {6, 1, 4, kPoE},               // 7
    {6, 0, 0, 0},                  // 8
    {10, 0, 0, 0},                 // 9
    {10, 1, 8, kPoE},              // 10
    {10, 0, 0, 0},                 // 11
    {12, 0, 0, 0},                 // 12
    {12, 1, 8, kPoE},              // 13
    {12, 1, 4, 0},                 // 14
    {12, 1, 8, kPoE},              // 15
    {10, 0, 0, 0},                 // 16
    {10, 1, 8, kPoE},              // 17
    {26, 0, 0, k24},               // 18
    {24, 0, 0, k24},               // 19
    {26, 1, 24, k24 | kPoE},       // 20
    {26, 1, 24, k24 | kPoE},       // 21
    {24, 0, 0, k24},               // 22
    {48, 0, 0, k52},               // 23
    {48, 1, 48, k52 | kPoE},       // 24
    {28, 0, 0, k24},               // 25
    {24, 0, 0, k24},               // 26
    {28, 1, 24, k24 | kPoE},       // 27
    {24, 1, 24, k24 | kPoE},       // 28
    {26, 0, 0, k24},               // 29
    {26, 1, 24, k24 | kPoE},       // 30
    {26, 0, 0, k24},               // 31
    {28, 0, 0, k24},               // 32
    {28, 1, 24, k24 | kPoE},       // 33
    {28, 0, 0, k24 | kPS},         // 34
    {28, 1, 28, k24 | kPoE | kPS}, // 35
    {28, 0, 0, k24 | kPS},         // 36
    {52, 0, 0, k52},               // 37
    {52, 1, 48, k52 | kPoE},       // 38
    {50, 0, 0, k52},               // 39
    {50, 1, 48, k52 | kPoE},       // 40
    {52, 0, 0, k52},               // 41
    {52, 1, 48, k52 | kPoE},       // 42
    {52, 0, 0, k52 | kPS},         // 43
    {52, 1, 48, k52 | kPoE | kPS}, // 44
    {12, 0, 0, 0},                 // 45
    {12, 1, 8, kPoE},              // 46
    {20, 0, 0, 0},                 // 47
    {20, 1, 16, kPoE},             // 48
    {26, 0, 0, k24},               // 49
    {26, 1, 24, k24 | kPoE},       // 50
    {28, 0, 0, k24},               // 51
    {28, 1, 24, k24 | kPoE | kPS}, // 52
    {28, 0, 0, k24},               // 53
    {28, 1, 24, k24 | kPoE | kPS}, // 54
    {26, 0, 0, k24},               // 55
    {26, 1, 24, k24 | kPoE},       // 56
    {26, 0, 0, k24 | kPS},         // 57
    {26, 0, 0, k24 | kPoE | kPS},  // 58
    {28, 0, 0, k24},               // 59
    {28, 1, 24, k24 | kPoE},       // 60
    {28, 0, 0, k24 | kPS},         // 61
    {28, 1, 24, k24 | kPoE | kPS}, // 62
    {50, 0, 0, k52 | kPS},         // 63
    {50, 1, 48, k52 | kPoE | kPS}, // 64
    {52, 0, 0, k52 | kPS},         // 65
    {12, 0, 0, 0},                 // 66
    {12, 1, 8, kPoE},              // 67
    {20, 0, 0, 0},                 // 68
    {20, 1, 16, kPoE},             // 69
    {28, 0, 0, 0},                 // 70
    {28, 1, 24, kPoE},             // 71
    {28, 0, 0, 0},                 // 72
    {28, 1, 24, kPoE},             // 73
    {30, 0, 0, k24 | kPS},         // 74
    {30, 1, 24, k24 | kPoE | kPS}, // 75
    {52, 0, 0, k52},               // 76
    {52, 1, 48, k52 | kPoE},       // 77
    {52, 0, 0, k52},               // 78
    {52, 1, 48, k52 | kPoE},       // 79
    {56, 0, 0, k52 | kPS},         // 80
    {56, 1, 48, k52 | kPoE | kPS}, // 81
    {12, 5, 8, kPoE},              // 82
    {44, 5, 8, kPS},               // 83
    {26, 0, 0, k24 | kPS},         // 84
    {26, 1, 24, k24 | kPoE | kPS}, // 85
    {26, 0, 0, k24 | kPS},         // 86
    {10, 0, 0, 0},                 // 87
    {10, 1, 8, kPoE},              // 88
    {28, 0, 0, k24},               // 89
    {28, 1, 24, k24 | kPoE},       // 90
    {10, 0, 0, 0},                 // 91
    {10, 1, 8, kPoE},              // 92
    {16, 0, 0, 0},                 // 93
    {16, 1, 14, kPoE},             // 94
    {28, 0, 0, k24},               // 95
    {28, 1, 24, k24 | kPoE},       // 96
    {28, 0, 0, k24},               // 97
    {28, 1, 24, k24 | kPoE},       // 98
    {5, 0, 0, 0},                  // 99
    {13, 0, 0, 0},                 // 100
    {13, 0, 0, 0},                 // 101
    {-1, 0, 0, 0},                 // 102
    {-1, 0, 0, 0},                 // 103
};

// Records 26 and 27 hold each other's profile number; every other record holds its own position.
constexpr qint32 ProfileNumberAt(int Position) {
    // The swap is its own inverse, so the function also turns a number back into its position.
    // Position 26 takes seed 27 (28 ports, PoE 1 to 24) and position 27 takes seed 26 (24 ports,
    // no PoE).
    return Position == 26 ? 27 : (Position == 27 ? 26 : Position);
}

// Expands the compact seeds into the 32-byte records. It walks by position and fetches each seed
// by number, so that the swapped pair lands where the model table's layout indexes expect it.
std::array<TPortLayoutProfile, kPortLayoutCount> BuildProfiles() {
    // The empty braces zero every record; PortGroups is not assigned below and so stays all 0,
    // which means no groups.
    std::array<TPortLayoutProfile, kPortLayoutCount> profiles{};
    for (int i = 0; i < kPortLayoutCount; ++i) {
        const qint32 number = ProfileNumberAt(i);
        const LayoutSeed& seed = kLayoutSeeds[number];
        TPortLayoutProfile& p = profiles[i];
        p.ProfileNumber = number;
        p.PortCount = seed.PortCount;
        p.PoEFirst = seed.PoEFirst;
        p.PoELast = seed.PoELast;
        // The seed's flags are spread over three fields here. Seed 24 (k52 and kPoE) gives
        // ClassBits 0, FeatureBits 0x04 | 0x08 = 0x0C and FeatureBits32 0.
        p.ClassBits = (seed.Flags & k24) ? kLayoutClass24Port : 0;
        p.FeatureBits =
            static_cast<quint8>(((seed.Flags & k52) ? kLayoutLarge : 0) | ((seed.Flags & kPoE) ? kLayoutPoE : 0));
        p.FeatureBits32 = (seed.Flags & kPS) ? kLayoutPowerState : 0;
    }
    return profiles;
}

// Works before the application object exists too: the arguments then come from the Linux process
// file, where each one ends with a zero byte. If that file cannot be opened the list is empty, and
// no switch is found.
QStringList ProgramArguments() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::arguments();
    }
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    QStringList args;
    if (cmdline.open(QIODevice::ReadOnly)) {
        QByteArray all = cmdline.readAll();
        // Without this the split would yield an extra empty argument after the last zero byte.
        // Just one byte is cut, so an empty last argument that was really passed is kept.
        if (all.endsWith('\0')) {
            all.chop(1);
        }
        for (const QByteArray& a : all.split('\0')) {
            args << QString::fromLocal8Bit(a);
        }
    }
    return args;
}

// Splits at CR LF, LF or a lone CR, so "a\r\nb\rc\n" gives a, b, c. An empty text gives no lines,
// and "a\n\n" gives a and one empty line, because a single trailing empty piece is dropped.
QStringList TextLines(const QString& Text) {
    QString t = Text;
    // CR LF has to be replaced first; the other way round it would become two line ends and add an
    // empty line after each real one.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = t.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast(); // a text that ends with a line end has no further line
    }
    return lines;
}

// The extension as a safe part of file and MIME type names, or empty.
QString AssociationKey(const QString& Ext) {
    // The \A and \z anchors make the pattern cover the whole text, and unlike "$" the \z does not
    // let a final line break through. An extension given with its dot fails the test. Lower case
    // makes "ABC" and "abc" share one set of files.
    static const QRegularExpression valid(QStringLiteral("\\A[A-Za-z0-9_+-]{1,32}\\z"));
    return valid.match(Ext).hasMatch() ? Ext.toLower() : QString();
}

// Both the lookup and the registration take the path from here, so they agree on which file marks
// an extension as registered. Key has to be a non-empty result of AssociationKey, since it goes
// into the file name as it is.
QString DesktopFileOf(const QString& Key) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications/kroleth-") + Key + QStringLiteral(".desktop");
}

// A program path as the quoted first word of a desktop entry's Exec line.
QString DesktopExecWord(const QString& Path) {
    QString quoted;
    // Two levels of escaping are built, this loop doing the inner one for the quoted word. A "$"
    // becomes "\$" here and "\\$" after the doubling below; a backslash in the path ends up as
    // four. The doubling has to come second so that it also covers the backslashes added here.
    for (QChar c : Path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    // Entry values unescape "\\" once more, and "%" starts a field code.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// QSaveFile writes to a temporary file and replaces the target on commit, so a failed open or
// write leaves an earlier file as it was. The result of mkpath is not checked because a missing
// folder makes the open fail.
bool WriteTextFile(const QString& FileName, const QString& Text) {
    QDir().mkpath(QFileInfo(FileName).absolutePath());
    QSaveFile out(FileName);
    return out.open(QIODevice::WriteOnly) && out.write(Text.toUtf8()) >= 0 && out.commit();
}

bool IsBWSeries(const QString& S) {
    return S.startsWith(QLatin1String("BW")) || S.startsWith(QLatin1String("IBW"));
}

// Group names as the devices report them: the group's three-character head, two digits, then "G".
bool InModelGroup(const QString& S, QLatin1String Head) {
    return S.size() >= 6 && S.startsWith(Head) && S[3].isDigit() && S[4].isDigit() && S[5] == QLatin1Char('G');
}

} // namespace

// Reads from the end backwards: first the length, then the text it covers. Trailer is assigned on
// success alone, so on false the caller's bytes are unchanged.
bool ReadFileTrailer(const QString& FileName, QByteArray& Trailer) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const qint64 size = file.size();
    if (size < 4 || !file.seek(size - 4)) {
        return false;
    }
    const QByteArray lengthBytes = file.read(4);
    if (lengthBytes.size() != 4) {
        return false;
    }
    const quint32 n = qFromLittleEndian<quint32>(lengthBytes.constData());
    // The length counts its own four bytes, so a value below 4 is impossible and would wrap around
    // in the unsigned n - 4 below. The upper limits are tested before the read, which keeps
    // arbitrary final bytes of a file without a trailer from causing a huge allocation.
    if (n < 4 || n > size || n > kMaxTrailerLength || !file.seek(size - n)) {
        return false;
    }
    // In a 100-byte file whose last four bytes say 14, the text is the 10 bytes from offset 86 to
    // 95. A length of exactly 4 is a valid trailer with empty text.
    const QByteArray text = file.read(n - 4);
    if (text.size() != static_cast<qsizetype>(n - 4)) {
        return false;
    }
    Trailer = text;
    return true;
}

// The CR LF ends that AppendFileTrailer writes become plain "\n" here. Text is cleared first, so a
// file without a trailer and one with an empty trailer give the same empty result.
void LoadTrailerText(const QString& FileName, QString& Text) {
    Text.clear();
    QByteArray trailer;
    if (!ReadFileTrailer(FileName, trailer)) {
        return;
    }
    for (const QString& line : TextLines(QString::fromUtf8(trailer))) {
        Text += line + QLatin1Char('\n');
    }
}

// Text "a\nb" becomes "a\r\nb\r\n", 6 bytes, followed by the length 10. Nothing is removed from
// the file: after a second call the older trailer remains in front of the new one, and
// ReadFileTrailer finds the new one because it starts from the end.
bool AppendFileTrailer(const QString& FileName, const QString& Text) {
    // Opening for append would create a missing file, which would then consist of nothing but a
    // trailer.
    if (!QFileInfo(FileName).isFile()) {
        return false;
    }
    QByteArray data;
    for (const QString& line : TextLines(Text)) {
        data += line.toUtf8() + "\r\n";
    }
    // The same limit as in ReadFileTrailer, counted with the length field, so no trailer is
    // written that the reader would refuse.
    if (static_cast<quint64>(data.size()) + 4 > kMaxTrailerLength) {
        return false;
    }
    char length[4];
    qToLittleEndian<quint32>(static_cast<quint32>(data.size() + 4), length);
    data.append(length, 4);
    QFile file(FileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    // QFile buffers its writes, so the flush is needed for a write error to show up in the result
    // and not go unnoticed when the file closes.
    return file.write(data) == data.size() && file.flush();
}

// The position of "/" in "a/b/c" is 4: index 3 plus 1. The same addition turns the -1 of a failed
// search into 0.
int LastPos(const QString& SubText, const QString& Text) {
    // An empty search text would otherwise be found at the end of Text and give a position above
    // 0.
    if (SubText.isEmpty()) {
        return 0;
    }
    return static_cast<int>(Text.lastIndexOf(SubText) + 1);
}

int CompareTextLocale(const QString& A, const QString& B) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // QCollator promises only a negative, zero or positive result, so Sign brings it to the fixed
    // values callers may compare with.
    return Sign(collator.compare(A, B));
}

QString RemoveExtension(const QString& FileName, const QString& Ext) {
    const qsizetype dot = FileName.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder name: "/a.b/c" has no extension and is
    // returned unchanged.
    if (dot < 0 || dot < FileName.lastIndexOf(QLatin1Char('/'))) {
        return FileName;
    }
    const QString wanted = (Ext.isEmpty() || Ext.startsWith(QLatin1Char('.'))) ? Ext : QLatin1Char('.') + Ext;
    // Just the part from the last dot is compared, so "x.TXT" with "txt" gives "x", while
    // "a.tar.gz" with "tar.gz" stays whole. With an empty Ext a name such as ".profile" loses
    // everything, as its only dot is the first character.
    if (Ext.isEmpty() || FileName.mid(dot).compare(wanted, Qt::CaseInsensitive) == 0) {
        return FileName.left(dot);
    }
    return FileName;
}

// Without a slash lastIndexOf gives -1, and the added 1 makes the name start at 0, so a bare file
// name works as well.
QString ExtractFileTitle(const QString& FileName, const QString& Ext) {
    return RemoveExtension(FileName.mid(FileName.lastIndexOf(QLatin1Char('/')) + 1), Ext);
}

// Copies a folder's own files first and then calls itself for the subfolders. Nothing is reported
// back: a missing Source, a missing Dest or a file that cannot be copied simply leaves less
// copied.
void CopyDirectory(const QString& Source, const QString& Dest, bool Overwrite) {
    const QDir source(Source);
    if (!source.exists()) {
        return;
    }
    const auto option =
        Overwrite ? std::filesystem::copy_options::overwrite_existing : std::filesystem::copy_options::skip_existing;
    for (const QFileInfo& f : source.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        // Passing an error code selects the copy_file overload that reports failures there instead
        // of throwing, so one unreadable file does not end the loop.
        std::error_code ignored;
        std::filesystem::copy_file(QFile::encodeName(f.filePath()).toStdString(),
                                   QFile::encodeName(QDir(Dest).filePath(f.fileName())).toStdString(), option, ignored);
    }
    // NoSymLinks keeps the recursion out of linked folders, where a link back to a parent could
    // make it run without end. NoDotAndDotDot does the same for the folder itself and its parent.
    for (const QFileInfo& d :
         source.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        const QString target = QDir(Dest).filePath(d.fileName());
        // This test limits the recursion to folders that Dest already has; the subtree below a
        // folder missing there is skipped as a whole.
        if (QFileInfo(target).isDir()) {
            CopyDirectory(d.filePath(), target, Overwrite);
        }
    }
}

bool FindCmdLineSwitch(const QStringList& Arguments, const QString& Switch) {
    // Starts at 1 because the first entry is the program's own path.
    for (qsizetype i = 1; i < Arguments.size(); ++i) {
        const QString& a = Arguments[i];
        // The size test guards a[0] against an empty argument. The whole rest after one leading
        // character must equal the switch, so "-install" matches INSTALL but "--install" and
        // "-installer" do not.
        if (a.size() > 1 && QStringLiteral("-/\\").contains(a[0]) &&
            QStringView(a).mid(1).compare(Switch, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Can be called before the application object is created, since ProgramArguments has its own
// source for that case.
bool FindCmdLineSwitch(const QString& Switch) {
    return FindCmdLineSwitch(ProgramArguments(), Switch);
}

bool IsInstallSwitch() {
    return FindCmdLineSwitch(QStringLiteral("INSTALL"));
}

// The two switches do not overlap: the comparison covers the whole argument, so "-UNINSTALL" does
// not count as INSTALL.
bool IsUninstallSwitch() {
    return FindCmdLineSwitch(QStringLiteral("UNINSTALL"));
}

bool IsInteractive() {
    return !FindCmdLineSwitch(QStringLiteral("NOINTERACT"));
}

// Looks only at the desktop file that RegisterFileAssociation writes, so an opener set up by
// another program for the same extension is not seen. An invalid extension counts as having none.
QString GetFileAssociation(const QString& Ext) {
    const QString key = AssociationKey(Ext);
    if (key.isEmpty()) {
        return QString();
    }
    QFile file(DesktopFileOf(key));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return QString();
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Exec="))) {
            // The value is returned as it stands in the file, with its quotes, its escapes and the
            // trailing "%f", so it is not a plain path. The 5 is the length of "Exec=".
            return line.mid(5);
        }
    }
    return QString();
}

// Writes the MIME type, then the desktop file that opens it, then the default entry that links the
// two. The later steps refer to names set up by the earlier ones, so the order matters.
void RegisterFileAssociation(const QString& ProgramPath, const QString& Ext) {
    const QString key = AssociationKey(Ext);
    // An existing registration is kept even if it names another program path, so a moved program
    // does not replace its old entry through this call.
    if (key.isEmpty() || !GetFileAssociation(Ext).isEmpty() || ProgramPath.isEmpty()) {
        return;
    }
    // A line break in the path would end the Exec line early and turn the remainder into a line of
    // its own, so paths with control characters are not registered.
    for (QChar c : ProgramPath) {
        if (c.unicode() < 0x20) {
            return;
        }
    }
    const QString mimeType = QStringLiteral("application/x-kroleth-") + key;
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString glob = QStringLiteral("*.") + key;
    const QString mimeXml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"%1\">\n"
                       "    <comment>%2 file</comment>\n"
                       "    <glob pattern=\"%3\" case-sensitive=\"false\"/>\n"
                       "  </mime-type>\n"
                       "</mime-info>\n")
            .arg(mimeType, Ext.toUpper(), glob);
    // All values go into one arg call, which fills the places in a single pass. With chained calls
    // a "%1" inside the program path could be taken for a place marker. The "%f" has no digit and
    // so stays in the text for the desktop to fill with the file.
    const QString desktop = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nNoDisplay=true\n"
                                           "MimeType=%2;\nExec=%3 %f\n")
                                .arg(QFileInfo(ProgramPath).completeBaseName(), mimeType, DesktopExecWord(ProgramPath));
    // Stops before the default entry is written if either file failed, so the entry does not point
    // to a missing desktop file. As long as that file is missing, GetFileAssociation stays empty
    // and a later call tries again.
    if (!WriteTextFile(dataHome + QStringLiteral("/mime/packages/kroleth-") + key + QStringLiteral(".xml"), mimeXml) ||
        !WriteTextFile(DesktopFileOf(key), desktop)) {
        return;
    }
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QDir().mkpath(configHome);
    TIniFile(configHome + QStringLiteral("/mimeapps.list"))
        .WriteString(QStringLiteral("Default Applications"), mimeType, QStringLiteral("kroleth-") + key + ".desktop");
    // Refreshes the desktop's caches where the tool is installed; without it the files take effect at the next scan.
    RunCommand(QStringLiteral("update-mime-database"), {dataHome + QStringLiteral("/mime")});
}

const std::array<TModelRecord, kModelCount>& ModelTable() {
    return kModels;
}

// The array is built on the first call, once even with several threads, and lives until the
// program ends, so references into it may be kept.
const std::array<TPortLayoutProfile, kPortLayoutCount>& PortLayoutProfiles() {
    static const std::array<TPortLayoutProfile, kPortLayoutCount> profiles = BuildProfiles();
    return profiles;
}

// The layout index is a position in the profile array, not a profile number. Code 26 has index 27,
// where the record with number 26 and 24 ports lies. A code such as 500 is read as 18 and gets the
// 26-port profile 18.
const TPortLayoutProfile& ModelLayout(int ModelCode) {
    if (ModelCode < 0 || ModelCode >= kModelCount) {
        ModelCode = kModelUnknownName;
    }
    return PortLayoutProfiles()[kModels[ModelCode].LayoutIndex];
}

QString ModelDisplayName(int ModelCode) {
    if (ModelCode < 0 || ModelCode >= kModelCount) {
        return QString();
    }
    return QLatin1String(kModels[ModelCode].DisplayName);
}

int FindApplianceModel(const QString& Name) {
    return Name == QLatin1String(kModels[kModelAppliance].DisplayName) ? kModelAppliance : kModelUnregistered;
}

// 136 means no match, but it is also the code of the record "Unregistered Model", so the result
// alone does not tell these two apart.
int FindModelExact(const QString& Name) {
    for (int code = 0; code < kModelCount; ++code) {
        if (Name == QLatin1String(kModels[code].DisplayName)) {
            return code;
        }
    }
    return kModelUnregistered;
}

// The first hit in table order wins, not the longest name, so the order of the records matters for
// names that contain several. "IBW601" has no record of its own but contains "BW601" and gives
// 129.
int FindModelContained(const QString& Name) {
    for (int code = 0; code < kModelCount; ++code) {
        if (Name.contains(QLatin1String(kModels[code].DisplayName))) {
            return code;
        }
    }
    return kModelUnknownName;
}

// Tries the narrow rules first and returns at the first hit: the appliance name, the RKQ models,
// the exact name, then group heads, the name with its suffix normalised, and last any contained
// name. Option marks are read only after the exact name has failed, so "KQ103/2" gives 16 with no
// option set.
int ParseSwitchModel(const QString& Name, TModelOptions& Options) {
    int code = FindApplianceModel(Name);
    if (code == kModelAppliance) {
        return code;
    }
    Options.reset();
    const QString s = Name.trimmed().toUpper();

    // The RKQ series reports its models with or without the hyphen.
    if (s.contains(QLatin1String("RKQ"))) {
        // The hyphens are removed from a copy, because the steps below still need them in s, for
        // example to find "-C". An RKQ name that is neither of the two models goes on through the
        // general rules.
        const QString plain = QString(s).remove(QLatin1Char('-'));
        if (plain.contains(QLatin1String("RKQ301"))) {
            return kModelRKQ301;
        }
        if (plain.contains(QLatin1String("RKQ302"))) {
            return kModelRKQ302;
        }
    }

    // The exact name before any "/" suffix.
    code = FindModelExact(s.left(s.indexOf(QLatin1Char('/'))));
    if (code != kModelUnregistered) {
        return code;
    }

    // -1 stands for no group. A group code replaces the table search below, but the suffix is
    // still read for its options. "KQ112G" followed by anything gives 100, as "KQ1" is followed by
    // two digits and "G".
    int group = -1;
    if (!IsBWSeries(s)) {
        if (InModelGroup(s, QLatin1String("PX2"))) {
            group = 88;
        } else if (InModelGroup(s, QLatin1String("PX1"))) {
            group = 92;
        } else if (InModelGroup(s, QLatin1String("KQ1"))) {
            group = 100;
        }
    }
    if (s.isEmpty()) {
        return kModelUnknownName;
    }

    // The length decides where the suffix starts, and with it which characters the option tests
    // and replacements below can see. A shorter name leaves the suffix empty.
    const qsizetype modelLength = s.startsWith(QLatin1String("KQ")) ? 6 : 7;
    const QString model = s.left(modelLength);
    QString rest = s.mid(modelLength);
    // The C mark has to be read before the clean-up below removes "-" and "(C)" from the suffix.
    if (rest.contains(QLatin1String("(C)")) || rest.contains(QLatin1String("-C")) ||
        rest.contains(QLatin1String(" C"))) {
        Options.set(kModelOptionC);
    }
    // Both long spellings are shortened to "P" before the P2 test, so "POE2" becomes "P2" and
    // "PWR/2" becomes "P/2", and both are recognised there.
    if (!rest.isEmpty()) {
        rest.replace(QLatin1String("POE"), QLatin1String("P")).replace(QLatin1String("PWR"), QLatin1String("P"));
    }
    if (rest.contains(QLatin1String("P2")) || rest.contains(QLatin1String("P/2"))) {
        Options.set(kModelOptionP2);
        rest.replace(QLatin1String("P2"), QLatin1String("P")).replace(QLatin1String("P/2"), QLatin1String("P"));
    }
    if (!rest.isEmpty()) {
        // The order of the marks counts: "/2" goes before "2", since removing "2" first would
        // leave a stray "/". A suffix "P-BT/2" shrinks to "PBT/2", then "PBT", then "P".
        for (const char* mark : {"-", "/L3", "(C)", "/2", "2", "BT"}) {
            rest.remove(QLatin1String(mark));
        }
    }

    code = group >= 0 ? group : FindModelExact(model + rest);
    if (code == kModelUnregistered) {
        // Searches the name as reported, not the upper-case copy. "KQ112 POE" has become "KQ112
        // P", which no record matches, but the reported name contains "KQ112" and gives 24. If
        // nothing is contained the result is 18, so a failed search does not come back as 136.
        code = FindModelContained(Name);
    }
    return code;
}

int LocaleCountryCode(const QLocale& Locale) {
    switch (Locale.territory()) {
    case QLocale::UnitedStates:
        return 1;
    // Canada shares the telephone code 1 with the United States; the 2 keeps them apart, so that
    // WhoisServerOfCountry can give each its own server.
    case QLocale::Canada:
        return 2;
    case QLocale::Austria:
        return 43;
    case QLocale::UnitedKingdom:
        return 44;
    case QLocale::Germany:
        return 49;
    case QLocale::Australia:
        return 61;
    case QLocale::Japan:
        return 81;
    case QLocale::SouthKorea:
        return 82;
    case QLocale::China:
        return 86;
    default:
        return 0;
    }
}

// Takes the codes that LocaleCountryCode returns: a German locale gives 49 and with it
// whois.denic.de. The 0 of an unlisted territory ends in the default branch, so callers have to
// expect an empty name.
QString WhoisServerOfCountry(int CountryCode) {
    switch (CountryCode) {
    case 1:
        return QStringLiteral("whois.arin.net");
    case 2:
        return QStringLiteral("whois.cira.ca");
    case 43:
        return QStringLiteral("whois.auda.org.au");
    case 44:
        return QStringLiteral("whois.nic.uk");
    case 49:
        return QStringLiteral("whois.denic.de");
    case 81:
        return QStringLiteral("whois.jprs.jp");
    case 82:
        return QStringLiteral("whois.kr");
    case 86:
        return QStringLiteral("whois.cnnic.cn");
    default:
        return QString();
    }
}

} // namespace kro
