#pragma once
// Small file and text routines the programs share, the tests of the command-line switches, the program-file
// trailer, file associations, and the model table with its port-layout profiles and the parser that turns
// the model name a switch reports into the system's model code.

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

namespace kro {

// ---- Files and texts

inline const QString PathDelim = QStringLiteral("/");
inline const QString ExtensionSeparator = QStringLiteral(".");
constexpr int Sign(qint64 Value) {
    return Value < 0 ? -1 : (Value > 0 ? 1 : 0);
}

// The program-file trailer: the last four bytes hold a little-endian length N that counts the text and
// those four bytes. True and the N - 4 text bytes in Trailer when N fits the file; a length that does not
// fit (or a file shorter than four bytes) is no trailer.
bool ReadFileTrailer(const QString& FileName, QByteArray& Trailer);
// The trailer as lines, each ended by "\n"; empty when there is none.
void LoadTrailerText(const QString& FileName, QString& Text);
inline QString LoadFileText(const QString& FileName) {
    QString text;
    LoadTrailerText(FileName, text);
    return text;
}
// Appends Text to an existing file as a trailer (each line ended by CR LF, then the length). False when the
// file is missing or cannot be written.
bool AppendFileTrailer(const QString& FileName, const QString& Text);

// 1-based position of the last SubText in Text, 0 when none.
int LastPos(const QString& SubText, const QString& Text);
// -1, 0 or 1, ignoring case, in the user's locale.
int CompareTextLocale(const QString& A, const QString& B);
// FileName without the part from its last "." when that "." lies in the name part and the part equals Ext
// (ignoring case; Ext with or without its dot) or Ext is empty; otherwise FileName unchanged.
QString RemoveExtension(const QString& FileName, const QString& Ext);
// RemoveExtension of the name without its folder.
QString ExtractFileTitle(const QString& FileName, const QString& Ext);
// Copies the files of Source into Dest and of each subfolder into Dest's subfolder of the same name when it
// exists (no folder is made); existing files are replaced only with Overwrite. Single failures are skipped.
void CopyDirectory(const QString& Source, const QString& Dest, bool Overwrite);

// ---- Command-line switches: an argument made of "-", "/" or "\" and the switch, any letter case

bool FindCmdLineSwitch(const QStringList& Arguments, const QString& Switch);
// The same on this program's arguments.
bool FindCmdLineSwitch(const QString& Switch);
bool IsInstallSwitch();
bool IsUninstallSwitch();
bool IsInteractive(); // NOINTERACT is absent

// ---- File associations (the desktop's MIME database of the user)

// The command that opens files with this extension as registered here; empty when none.
QString GetFileAssociation(const QString& Ext);
// Registers ProgramPath as the opener of files with Ext (without its dot) unless an opener is registered;
// errors are ignored.
void RegisterFileAssociation(const QString& ProgramPath, const QString& Ext);

// ---- Models

constexpr int kModelCount = 140;
constexpr int kPortLayoutCount = 104;

// Model codes with a meaning of their own.
constexpr int kModelRKQ301 = 101;
constexpr int kModelRKQ302 = 102;
constexpr int kModelChassis1 = 133;
constexpr int kModelChassis2 = 134;
constexpr int kModelAppliance = 135;
constexpr int kModelUnregistered = 136;
constexpr int kModelOther08 = 137;
constexpr int kModelOther24 = 138;
constexpr int kModelOther48 = 139;
constexpr int kModelUnknownName = 18; // what the parser gives a name it does not know

struct TModelRecord {
    const char* DisplayName; // as shown and as matched by the parser
    const char* PictureName; // base name of the front-panel picture
    quint8 LayoutIndex;      // the model's port-layout profile
};

// Bits of the port-layout profile read by the server.
constexpr quint8 kLayoutClass24Port = 0x40; // ClassBits: the 24-port class (smaller traffic layout)
constexpr quint8 kLayoutLarge = 0x04;       // FeatureBits: 48 ports or more
constexpr quint8 kLayoutPoE = 0x08;         // FeatureBits: PoE model
constexpr quint32 kLayoutPowerState = 0x02; // FeatureBits32: reports the state of its power supplies

#pragma pack(push, 1)
struct TPortLayoutProfile {
    qint32_le ProfileNumber;
    qint32_le PortCount;   // -1 for the chassis profiles
    quint8 PortGroups[16]; // eight pairs of first and last port number (0, 0: none)
    quint8 PoEFirst;
    quint8 PoELast;
    quint8 ClassBits;
    quint8 FeatureBits;
    quint32_le FeatureBits32;

    bool Is24PortClass() const { return (ClassBits & kLayoutClass24Port) != 0; }
    bool IsLarge() const { return (FeatureBits & kLayoutLarge) != 0; }
    bool IsPoE() const { return (FeatureBits & kLayoutPoE) != 0; }
    bool ReportsPowerState() const { return (quint32(FeatureBits32) & kLayoutPowerState) != 0; }
};
#pragma pack(pop)
static_assert(sizeof(TPortLayoutProfile) == 32);
static_assert(offsetof(TPortLayoutProfile, PortCount) == 4);
static_assert(offsetof(TPortLayoutProfile, PortGroups) == 8);
static_assert(offsetof(TPortLayoutProfile, PoEFirst) == 24);
static_assert(offsetof(TPortLayoutProfile, PoELast) == 25);
static_assert(offsetof(TPortLayoutProfile, ClassBits) == 26);
static_assert(offsetof(TPortLayoutProfile, FeatureBits) == 27);
static_assert(offsetof(TPortLayoutProfile, FeatureBits32) == 28);

// Record n is model code n.
const std::array<TModelRecord, kModelCount>& ModelTable();
const std::array<TPortLayoutProfile, kPortLayoutCount>& PortLayoutProfiles();
// The profile of a model code; a code outside the table gives the profile of kModelUnknownName.
const TPortLayoutProfile& ModelLayout(int ModelCode);
// The display name of a model code; empty outside the table.
QString ModelDisplayName(int ModelCode);

// Options that the parser reads from a model name beside its code.
using TModelOptions = std::bitset<40>;
constexpr int kModelOptionC = 16;  // the name carries the "C" variant mark
constexpr int kModelOptionP2 = 17; // the name carries the "P2" mark

int FindApplianceModel(const QString& Name); // 135 for its exact display name, else 136
int FindModelExact(const QString& Name);     // first exact (case-sensitive) display name, else 136
int FindModelContained(const QString& Name); // first display name contained in Name, else 18
// The model code of a reported model name; 18 for a name it does not know.
int ParseSwitchModel(const QString& Name, TModelOptions& Options);

// The telephone country code of the locale's territory for the territories the programs' whois tables know (0
// for the others, as for a system that names none).
int LocaleCountryCode(const QLocale& Locale);
// The whois server of a telephone country code of that table; empty for the others.
QString WhoisServerOfCountry(int CountryCode);

} // namespace kro
