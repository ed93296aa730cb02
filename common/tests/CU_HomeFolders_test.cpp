// The folders of a home's KRO_SVC.INI as every program reads them: the defaults, relative folders, the absolute
// defaults that earlier releases wrote below the folder the home then had (read below this home once it is moved or
// copied), and absolute folders that the site set (kept as set, also when they look like defaults).

#include "common/CU_HomeFolders.h"
#include "common/CU_IniFile.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace kro {
namespace {

constexpr std::array<THomeFolder, 6> kAll = {THomeFolder::DB,     THomeFolder::Cfg,    THomeFolder::Log,
                                             THomeFolder::Report, THomeFolder::Backup, THomeFolder::TempDir};

// The home the INI is read for, and the one an earlier release wrote it in.
const char* const kHome = "/srv/b/site";

// What the INI of an earlier release held after its first start in /srv/a/site.
const char* const kEarlierRelease = "[Init]\nDB=/srv/a/site/Data\nCfg=/srv/a/site/CFG/\nLog=/srv/a/site/Log/\n"
                                    "Report=/srv/a/site/ReportData/\nTempDir=/srv/a/site/Data/TempData\n"
                                    "[Backup]\nData=/srv/a/site/Data_backup\n";

struct FolderCase {
    const char* Name;
    const char* Ini;
    // Per folder in kAll order: where it lies ("~/" for below the home) and the text written (nullptr: none).
    std::array<const char*, 6> Folders;
    std::array<const char*, 6> Writes;
    const char* FormerHome;
};

const FolderCase kCases[] = {
    {"NoIniGivesTheDefaultsWrittenRelative",
     "",
     {"~/Data", "~/CFG", "~/Log", "~/ReportData", "~/Data_backup", "~/Data/TempData"},
     {"Data", "CFG/", "Log/", "ReportData/", "Data_backup", "Data/TempData"},
     ""},
    {"RelativeFoldersLieBelowTheHomeAndStay",
     "[Init]\nDB=rel db\nCfg=c\nLog=logs/\nReport=r\nTempDir=tmp\n[Backup]\nData=bk\n",
     {"~/rel db", "~/c", "~/logs", "~/r", "~/bk", "~/tmp"},
     {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
     ""},
    {"TheTemporaryFolderFollowsARelativeDatabaseFolder",
     "[Init]\nDB=rel db\n",
     {"~/rel db", "~/CFG", "~/Log", "~/ReportData", "~/Data_backup", "~/rel db/TempData"},
     {nullptr, "CFG/", "Log/", "ReportData/", "Data_backup", "rel db/TempData"},
     ""},
    {"AnEarlierReleasesHomeMovedHereUsesItsOwnFolders",
     kEarlierRelease,
     {"~/Data", "~/CFG", "~/Log", "~/ReportData", "~/Data_backup", "~/Data/TempData"},
     {"Data", "CFG/", "Log/", "ReportData/", "Data_backup", "Data/TempData"},
     "/srv/a/site"},
    {"AnEarlierReleasesHomeThatStayedGetsItsDefaultsRelative",
     "[Init]\nDB=/srv/b/site/Data\nCfg=/srv/b/site/CFG/\nLog=/srv/b/site/Log/\nReport=/srv/b/site/ReportData/\n"
     "TempDir=/srv/b/site/Data/TempData\n[Backup]\nData=/srv/b/site/Data_backup\n",
     {"~/Data", "~/CFG", "~/Log", "~/ReportData", "~/Data_backup", "~/Data/TempData"},
     {"Data", "CFG/", "Log/", "ReportData/", "Data_backup", "Data/TempData"},
     ""},
    {"FoldersTheSiteSetOutsideTheOldHomeStay",
     "[Init]\nDB=/big/Data\nCfg=/srv/a/site/CFG/\nLog=/srv/a/site/Log/\nReport=/srv/a/site/ReportData/\n"
     "TempDir=/big/Data/TempData\n[Backup]\nData=/nas/Data_backup\n",
     {"/big/Data", "~/CFG", "~/Log", "~/ReportData", "/nas/Data_backup", "/big/Data/TempData"},
     {nullptr, "CFG/", "Log/", "ReportData/", nullptr, nullptr},
     "/srv/a/site"},
    {"TwoFoldersTheSiteSetBelowOneFolderStay",
     "[Init]\nDB=/srv/data/Data\nLog=/srv/data/Log\n",
     {"/srv/data/Data", "~/CFG", "/srv/data/Log", "~/ReportData", "~/Data_backup", "/srv/data/Data/TempData"},
     {nullptr, "CFG/", nullptr, "ReportData/", "Data_backup", "/srv/data/Data/TempData"},
     ""},
    {"OneAbsoluteDefaultAloneIsTheSites",
     "[Init]\nDB=/srv/other/Data\n",
     {"/srv/other/Data", "~/CFG", "~/Log", "~/ReportData", "~/Data_backup", "/srv/other/Data/TempData"},
     {nullptr, "CFG/", "Log/", "ReportData/", "Data_backup", "/srv/other/Data/TempData"},
     ""},
    {"TwoFoldersNamingTheirDefaultsAsOftenAsTwoOthersStay",
     "[Init]\nDB=/x/Data\nCfg=/x/CFG\nLog=/y/Log\nReport=/y/ReportData\nTempDir=/x/Data/TempData\n",
     {"/x/Data", "/x/CFG", "/y/Log", "/y/ReportData", "~/Data_backup", "/x/Data/TempData"},
     {nullptr, nullptr, nullptr, nullptr, "Data_backup", nullptr},
     ""},
    {"TheInstallAssistantsBackupFolderMovesWithTheHome",
     "[Init]\nDB=/srv/a/site/Data\nCfg=/srv/a/site/CFG/\n[Backup]\nData=/srv/a/site/Backup\n",
     {"~/Data", "~/CFG", "~/Log", "~/ReportData", "~/Backup", "~/Data/TempData"},
     {"Data", "CFG/", "Log/", "ReportData/", "Backup", "Data/TempData"},
     "/srv/a/site"},
    {"ARelativeDatabaseFolderOfTheOldHomeTakesItsTemporaryFolderAlong",
     "[Init]\nDB=rel db\nCfg=/srv/a/site/CFG/\nLog=/srv/a/site/Log/\nReport=/srv/a/site/ReportData\n"
     "TempDir=/srv/a/site/rel db/TempData\n",
     {"~/rel db", "~/CFG", "~/Log", "~/ReportData", "~/Data_backup", "~/rel db/TempData"},
     {nullptr, "CFG/", "Log/", "ReportData/", "Data_backup", "rel db/TempData"},
     "/srv/a/site"},
};

QString Expected(const char* Folder) {
    const QString text = QString::fromUtf8(Folder);
    return text.startsWith(QLatin1String("~/")) ? QLatin1String(kHome) + text.mid(1) : text;
}

class HomeFoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(HomeFoldersTest, FoldersAndTheTextsWrittenForThem) {
    const FolderCase& c = GetParam();
    test::TempHome files;
    files.WriteFile(QStringLiteral("KRO_SVC.INI"), QByteArray(c.Ini));
    const THomeFolders folders(QString::fromLatin1(kHome), TIniFile(files.FilePath(QStringLiteral("KRO_SVC.INI"))));
    EXPECT_EQ(folders.FormerHome(), QString::fromLatin1(c.FormerHome));
    for (std::size_t i = 0; i < kAll.size(); ++i) {
        const THomeFolder which = kAll[i];
        SCOPED_TRACE(THomeFolders::Key(which).toStdString());
        EXPECT_EQ(folders.Folder(which), Expected(c.Folders[i]));
        const std::optional<QString> write = folders.TextToWrite(which);
        if (c.Writes[i] == nullptr) {
            EXPECT_FALSE(write) << write->toStdString();
        } else {
            EXPECT_EQ(write.value_or(QStringLiteral("<none>")), QString::fromUtf8(c.Writes[i]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ini, HomeFoldersTest, ::testing::ValuesIn(kCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Once written, the texts name the same folders, and a second reading writes nothing more.
TEST(HomeFolders, WrittenTextsReadBackTheSameAndAreNotWrittenAgain) {
    test::TempHome files;
    files.WriteFile(QStringLiteral("KRO_SVC.INI"), kEarlierRelease);
    TIniFile ini(files.FilePath(QStringLiteral("KRO_SVC.INI")));
    const THomeFolders first(QString::fromLatin1(kHome), ini);
    for (THomeFolder which : kAll) {
        ASSERT_TRUE(first.TextToWrite(which));
        ASSERT_TRUE(ini.WriteString(THomeFolders::Section(which), THomeFolders::Key(which), *first.TextToWrite(which)));
    }
    const THomeFolders second(QString::fromLatin1(kHome), ini);
    for (THomeFolder which : kAll) {
        EXPECT_EQ(second.Folder(which), first.Folder(which));
        EXPECT_FALSE(second.TextToWrite(which)) << THomeFolders::Key(which).toStdString();
    }
}

// The site table's backup folder is judged by the same rule: a default written below this home or below the former
// one, never a folder of the site's.
TEST(HomeFolders, WrittenDefaultsOfTheBackupFolder) {
    test::TempHome files;
    files.WriteFile(QStringLiteral("KRO_SVC.INI"), kEarlierRelease);
    const THomeFolders moved(QString::fromLatin1(kHome), TIniFile(files.FilePath(QStringLiteral("KRO_SVC.INI"))));
    const struct {
        const char* Path;
        bool Written;
    } cases[] = {
        {"/srv/a/site/Data_backup", true},
        {"/srv/a/site/Data_backup/", true},
        {"/srv/b/site/Data_backup", true},
        {"/srv/a/site/Backup", true},
        {"/nas/Data_backup", false},
        {"/srv/a/site/bk", false},
        {"Data_backup", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moved.IsWrittenDefault(THomeFolder::Backup, QString::fromUtf8(c.Path)), c.Written) << c.Path;
    }
    // Without a former home only this home's default is one.
    files.WriteFile(QStringLiteral("new.ini"), "[Backup]\nData=Data_backup\n");
    const THomeFolders fresh(QString::fromLatin1(kHome), TIniFile(files.FilePath(QStringLiteral("new.ini"))));
    EXPECT_TRUE(fresh.IsWrittenDefault(THomeFolder::Backup, QStringLiteral("/srv/b/site/Data_backup")));
    EXPECT_FALSE(fresh.IsWrittenDefault(THomeFolder::Backup, QStringLiteral("/srv/a/site/Data_backup")));
}

} // namespace
} // namespace kro
