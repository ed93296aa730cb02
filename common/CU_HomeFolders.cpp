/*
 * Works out where the system's folders lie from the texts in KRO_SVC.INI, and which of those texts
 * should be replaced. Everything happens in Read, called by the constructor: it loads the stored
 * texts, finds by majority the home they were written in, and moves defaults below that former
 * home to the present one. The temporary folder comes last because its default depends on the
 * database folder. Nothing is written here; TextToWrite hands the new text to the caller.
 */
#include "common/CU_HomeFolders.h"

#include "common/CU_IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace kro {

namespace {

const QString kServerIni = QStringLiteral("KRO_SVC.INI");
const QString kTempData = QStringLiteral("TempData");

struct TFolderKey {
    const char* Section;
    const char* Key;
    // The default's folder names below the home (TempDir: below the database folder); the first is the one the
    // server writes, the others are those the programs of the system wrote too (the install assistant's "Backup").
    std::array<const char*, 2> Tails;
    bool Separator; // the server writes the text with a trailing separator
};

// KeyOf and Read index this table by the number of the THomeFolder value, so the rows must keep
// the enumeration's order.
constexpr std::array<TFolderKey, 6> kKeys = {{
    {"Init", "DB", {"Data", nullptr}, false},
    {"Init", "Cfg", {"CFG", nullptr}, true},
    {"Init", "Log", {"Log", nullptr}, true},
    {"Init", "Report", {"ReportData", nullptr}, true},
    {"Backup", "Data", {"Data_backup", "Backup"}, false},
    {"Init", "TempDir", {"TempData", nullptr}, false},
}};

const TFolderKey& KeyOf(THomeFolder Which) {
    return kKeys[static_cast<std::size_t>(Which)];
}

// TempDir is left out because its default lies below the database folder; it neither votes in
// FindFormerHome nor goes through the common loop in Read.
constexpr std::array<THomeFolder, 5> kBelowHome = {THomeFolder::DB, THomeFolder::Cfg, THomeFolder::Log,
                                                   THomeFolder::Report, THomeFolder::Backup};

// QDir::filePath returns an absolute Relative unchanged, so folders outside Base survive.
// cleanPath drops a trailing separator, which lets "CFG/" and "CFG" compare equal.
QString Below(const QString& Base, const QString& Relative) {
    return QDir::cleanPath(QDir(Base).filePath(Relative));
}

QString TextOf(const TFolderKey& Key, const QString& Tail) {
    return Key.Separator ? Tail + QLatin1Char('/') : Tail;
}

} // namespace

THomeFolders::THomeFolders(const QString& Home) : THomeFolders(Home, TIniFile(QDir(Home).filePath(kServerIni))) {}

// FHome is made absolute and clean before Read runs, since Read compares cleaned paths with it as
// text.
THomeFolders::THomeFolders(const QString& Home, const TIniFile& Ini)
    : FHome(QDir::cleanPath(QDir(Home).absolutePath())) {
    Read(Ini);
}

QString THomeFolders::Section(THomeFolder Which) {
    return QLatin1String(KeyOf(Which).Section);
}

QString THomeFolders::Key(THomeFolder Which) {
    return QLatin1String(KeyOf(Which).Key);
}

QString THomeFolders::Folder(THomeFolder Which) const {
    return Entry(Which).Folder;
}

QString THomeFolders::Stored(THomeFolder Which) const {
    return Entry(Which).Stored;
}

// Empty when the stored text can stay as it is.
std::optional<QString> THomeFolders::TextToWrite(THomeFolder Which) const {
    return Entry(Which).Write;
}

QString THomeFolders::Text(THomeFolder Which) const {
    const TEntry& e = Entry(Which);
    return e.Write.value_or(e.Stored);
}

std::optional<QString> THomeFolders::DefaultTailBelow(THomeFolder Which, const QString& Base,
                                                      const QString& Path) const {
    // An empty Base means that no former home was found. A relative path follows the home by
    // itself and needs no translation.
    if (Base.isEmpty() || !QDir::isAbsolutePath(Path)) {
        return std::nullopt;
    }
    const QString path = QDir::cleanPath(Path);
    for (const char* tail : KeyOf(Which).Tails) {
        if (tail != nullptr && path == Below(Base, QLatin1String(tail))) {
            return QString::fromLatin1(tail);
        }
    }
    return std::nullopt;
}

// Each absolute stored path that ends in one of its default names votes for the folder above it.
// "D:/Old/Data", "D:/Old/CFG/" and "D:/Old/Log/" give "D:/Old" three votes.
void THomeFolders::FindFormerHome() {
    QHash<QString, int> votes;
    for (THomeFolder which : kBelowHome) {
        const QString& stored = Entry(which).Stored;
        if (!QDir::isAbsolutePath(stored)) {
            continue;
        }
        const QString path = QDir::cleanPath(stored);
        for (const char* tail : KeyOf(which).Tails) {
            if (tail == nullptr) {
                continue;
            }
            const QString suffix = QLatin1Char('/') + QLatin1String(tail);
            // The length test refuses a path that is nothing but the suffix, such as "/Data",
            // which would vote for an empty home.
            if (path.endsWith(suffix) && path.size() > suffix.size()) {
                ++votes[path.chopped(suffix.size())];
                break;
            }
        }
    }
    int best = 0;
    bool tied = false;
    for (auto it = votes.cbegin(); it != votes.cend(); ++it) {
        if (it.value() > best) {
            best = it.value();
            FFormerHome = it.key();
            tied = false;
        } else if (it.value() == best) {
            tied = true;
        }
    }
    // The server wrote five of these at once: most of them name the home they were written in. A folder that stands
    // and is no home (it holds no KRO_SVC.INI) is one the site chose for them.
    const bool standsAsNoHome =
        QFileInfo::exists(FFormerHome) && !QFileInfo(QDir(FFormerHome).filePath(kServerIni)).isFile();
    // Three votes are a majority of the five folders; with fewer, a folder the site chose itself
    // could pass for a former home.
    if (best < 3 || tied || FFormerHome == FHome || standsAsNoHome) {
        FFormerHome.clear();
    }
}

void THomeFolders::Read(const TIniFile& Ini) {
    for (std::size_t i = 0; i < kCount; ++i) {
        // All texts are loaded before anything is resolved, because the vote needs them together.
        FEntries[i].Stored =
            Ini.ReadString(QLatin1String(kKeys[i].Section), QLatin1String(kKeys[i].Key), QString()).trimmed();
    }
    FindFormerHome();

    for (THomeFolder which : kBelowHome) {
        TEntry& e = Entry(which);
        const TFolderKey& key = KeyOf(which);
        if (e.Stored.isEmpty()) {
            e.Folder = Below(FHome, QLatin1String(key.Tails[0]));
            e.Write = TextOf(key, QLatin1String(key.Tails[0]));
            continue;
        }
        // The present home is tried first, then the former one. With home "C:/New" and former home
        // "D:/Old", "D:/Old/Log/" becomes folder "C:/New/Log" and text "Log/".
        std::optional<QString> tail = DefaultTailBelow(which, FHome, e.Stored);
        if (!tail) {
            tail = DefaultTailBelow(which, FFormerHome, e.Stored);
        }
        if (tail) {
            e.Folder = Below(FHome, *tail);
            e.Write = TextOf(key, *tail);
        } else {
            e.Folder = Below(FHome, e.Stored); // an absolute one stays as it is
        }
    }

    // The temporary folder's default lies below the database folder, wherever that is.
    TEntry& temp = Entry(THomeFolder::TempDir);
    // Needs the database entry resolved by the loop above: Folder gives its present place, Text
    // the wording its INI entry will have.
    const QString database = Folder(THomeFolder::DB);
    const QString defaultText = Text(THomeFolder::DB) + QLatin1Char('/') + kTempData;
    if (temp.Stored.isEmpty() || IsWrittenDefault(THomeFolder::TempDir, temp.Stored)) {
        temp.Folder = Below(database, kTempData);
        // A stored text that already matches the default is not written again; an empty one
        // differs and gets the default, for instance "Data/TempData".
        if (QDir::cleanPath(temp.Stored) != QDir::cleanPath(defaultText)) {
            temp.Write = defaultText;
        }
    } else {
        temp.Folder = Below(FHome, temp.Stored);
    }
}

bool THomeFolders::IsWrittenDefault(THomeFolder Which, const QString& Path) const {
    if (Which != THomeFolder::TempDir) {
        return DefaultTailBelow(Which, FHome, Path) || DefaultTailBelow(Which, FFormerHome, Path);
    }
    if (DefaultTailBelow(Which, Folder(THomeFolder::DB), Path)) {
        return true;
    }
    if (FFormerHome.isEmpty()) {
        return false;
    }
    // Below the database folder as the former home placed it.
    const QString database = Stored(THomeFolder::DB);
    // Starts from the stored database text, since Folder already points below the present home. If
    // that text is "D:/Old/Data", a stored "D:/Old/Data/TempData" is recognised as the former
    // default; an empty or relative text is placed below the former home first.
    const QString formerDatabase = database.isEmpty()
                                       ? Below(FFormerHome, QLatin1String(KeyOf(THomeFolder::DB).Tails[0]))
                                   : QDir::isAbsolutePath(database) ? QDir::cleanPath(database)
                                                                    : Below(FFormerHome, database);
    return DefaultTailBelow(Which, formerDatabase, Path).has_value();
}

} // namespace kro
