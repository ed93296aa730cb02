// Exports of a grid and a tree list in every format, against golden files: cells with a comma, a quote, Korean
// text and a '<' must come out intact in each. The workbook is checked by its sheet XML, read with Python's
// zipfile (Debian's own interpreter). Set KRO_WRITE_GOLDEN=1 to write the golden files afresh from the output.

#include "console/data/UD_DMExport.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardItemModel>

#include <memory>
#include <optional>

namespace kro::console {
namespace {

QString GoldenPath(const QString& Name) {
    return qEnvironmentVariable("KRO_TEST_SOURCE_DIR") + QStringLiteral("/console/data/tests/golden/") + Name;
}

QByteArray ReadAll(const QString& FileName) {
    QFile file(FileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ExpectGolden(const QByteArray& Actual, const QString& Name) {
    if (qEnvironmentVariableIntValue("KRO_WRITE_GOLDEN") == 1) {
        ASSERT_FALSE(Actual.isEmpty()) << Name.toStdString();
        QFile file(GoldenPath(Name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Actual);
        return;
    }
    const QByteArray golden = ReadAll(GoldenPath(Name));
    ASSERT_FALSE(golden.isEmpty()) << "no golden file " << Name.toStdString();
    EXPECT_EQ(Actual.toStdString(), golden.toStdString()) << Name.toStdString();
}

// Caption, then cells that each need care in some format, and a number.
std::unique_ptr<QStandardItemModel> Grid() {
    auto model = std::make_unique<QStandardItemModel>(0, 3);
    model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral(" Note "), QStringLiteral("Count")});
    const QList<QStringList> rows = {
        {QStringLiteral("core, east"), QStringLiteral("plain")},
        {QStringLiteral("say \"hi\""), QStringLiteral("a < b & c > d")},
        {QStringLiteral("본사 스위치"), QStringLiteral("한국어 설명")},
        {QString(), QStringLiteral("<script>")},
    };
    int count = 10;
    for (const QStringList& cells : rows) {
        QList<QStandardItem*> items;
        for (const QString& cell : cells) {
            items << new QStandardItem(cell);
        }
        auto* number = new QStandardItem;
        number->setData(count++, Qt::DisplayRole);
        items << number;
        model->appendRow(items);
    }
    return model;
}

// Two top-level rows, the first with two children, one of which has a child of its own.
std::unique_ptr<QStandardItemModel> Tree() {
    auto model = std::make_unique<QStandardItemModel>(0, 2);
    model->setHorizontalHeaderLabels({QStringLiteral("Group"), QStringLiteral("Address")});
    auto row = [](const QString& A, const QString& B) {
        return QList<QStandardItem*>{new QStandardItem(A), new QStandardItem(B)};
    };
    QList<QStandardItem*> site = row(QStringLiteral("본사, HQ"), QString());
    QList<QStandardItem*> floor = row(QStringLiteral("floor <1>"), QString());
    floor.first()->appendRow(row(QStringLiteral("sw \"a\""), QStringLiteral("10.0.0.1")));
    site.first()->appendRow(floor);
    site.first()->appendRow(row(QStringLiteral("sw-b"), QStringLiteral("10.0.0.2")));
    model->appendRow(site);
    model->appendRow(row(QStringLiteral("branch"), QStringLiteral("10.1.0.1")));
    return model;
}

// An exporter in a temporary home whose dialog answers as the test says and records what it was offered.
class ExportTest : public ::testing::Test {
protected:
    ExportTest() : Exporter(Home.Path()) {
        Exporter.SetSaveDialog([this](const QString& Folder, const QString& Name, int Filter) {
            OfferedFolder = Folder;
            OfferedName = Name;
            OfferedFilter = Filter;
            return Answer;
        });
    }

    void Choose(const QString& Name, int Filter) {
        Answer = TDMExporter::TSaveChoice{QDir(Exporter.ExportFolder()).filePath(Name), Filter};
    }

    QStringList ExportedFiles() const {
        return QDir(Exporter.ExportFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    kro::test::TempHome Home;
    TDMExporter Exporter;
    std::optional<TDMExporter::TSaveChoice> Answer;
    QString OfferedFolder;
    QString OfferedName;
    int OfferedFilter = 0;
};

TEST(ExportFileName, CleanedOfWhatAFileNameCannotHold) {
    const struct {
        const char* Suggested;
        const char* Cleaned;
    } cases[] = {
        {"a:b/c?d", "abcd"},
        {"AlertLog(261214)", "AlertLog(261214)"},
        {R"(x*y\z|"q"<r>)", "xyzqr"},
        {"장비 목록: 1/2", "장비 목록 12"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TDMExporter::CleanFileName(QString::fromUtf8(c.Suggested)), QString::fromUtf8(c.Cleaned))
            << c.Suggested;
    }
}

// The dialog opens in Export below the home folder (made when missing) with the cleaned name, CSV preselected;
// the chosen path and index come back.
TEST_F(ExportTest, DialogProposesTheCleanedNameInTheExportFolder) {
    EXPECT_FALSE(QFileInfo::exists(Exporter.ExportFolder()));
    Choose(QStringLiteral("chosen.html"), efHTML);
    QString name = QStringLiteral("a:b/c?d");
    EXPECT_EQ(Exporter.AskExportFileName(name), efHTML);
    EXPECT_EQ(OfferedName, QStringLiteral("abcd"));
    EXPECT_EQ(QDir(OfferedFolder), QDir(QDir(Home.Path()).filePath(QStringLiteral("Export"))));
    EXPECT_TRUE(QFileInfo(OfferedFolder).isDir());
    EXPECT_EQ(OfferedFilter, efCSV);
    EXPECT_EQ(name, QDir(Exporter.ExportFolder()).filePath(QStringLiteral("chosen.html")));
}

// Cancelled: -1, the name as it was, nothing written.
TEST_F(ExportTest, CancelWritesNothing) {
    const auto grid = Grid();
    for (bool tree : {false, true}) {
        QString name = QStringLiteral("list");
        const int result = tree ? Exporter.ExportTreeList(name, *grid, true) : Exporter.ExportGrid(name, *grid, true);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(name, QStringLiteral("list"));
    }
    EXPECT_TRUE(ExportedFiles().isEmpty());
}

// CSV left to the caller: the name gains ".CSV" (once) and the result is 5; the data module writes no file.
TEST_F(ExportTest, CsvLeftToTheCallerOnlyNamesTheFile) {
    const auto grid = Grid();
    for (const QString& chosen : {QStringLiteral("hosts"), QStringLiteral("hosts.csv")}) {
        Choose(chosen, efCSV);
        QString name = QStringLiteral("IpHostList");
        EXPECT_EQ(Exporter.ExportTreeList(name, *grid, false), efCSV);
        EXPECT_TRUE(name.endsWith(QStringLiteral(".CSV"), Qt::CaseInsensitive)) << name.toStdString();
        EXPECT_FALSE(name.endsWith(QStringLiteral(".csv.CSV"), Qt::CaseInsensitive)) << name.toStdString();
    }
    EXPECT_TRUE(ExportedFiles().isEmpty());
}

struct TFormatCase {
    TExportFormat Format;
    const char* Extension;
    int Result;
};

const TFormatCase kTextFormats[] = {
    {efHTML, "html", efHTML},
    {efXML, "xml", efXML},
    {efText, "txt", efText},
    {efCSV, "CSV", -1},
};

// Each text format of the grid and of the tree against its golden file; the file name gains the format's
// extension.
TEST_F(ExportTest, TextFormatsMatchTheirGoldenFiles) {
    const auto grid = Grid();
    const auto tree = Tree();
    for (const TFormatCase& c : kTextFormats) {
        for (bool isTree : {false, true}) {
            const QString base = isTree ? QStringLiteral("tree") : QStringLiteral("grid");
            Choose(base, c.Format);
            QString name = base;
            QString error;
            const int result = isTree ? Exporter.ExportTreeList(name, *tree, true, &error)
                                      : Exporter.ExportGrid(name, *grid, true, &error);
            EXPECT_EQ(result, c.Result) << error.toStdString();
            const QString extension = QString::fromLatin1(c.Extension);
            EXPECT_EQ(name, QDir(Exporter.ExportFolder()).filePath(base + QLatin1Char('.') + extension));
            ExpectGolden(ReadAll(name), QStringLiteral("export-%1.%2").arg(base, extension.toLower()));
        }
    }
    EXPECT_EQ(ExportedFiles().size(), 8);
}

// A file of the workbook's zip archive, through Debian's Python.
QByteArray ZipMember(const QString& Archive, const QString& Member) {
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))"),
         Archive, Member});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << Member.toStdString() << ": " << python.readAllStandardError().toStdString();
        return {};
    }
    return python.readAllStandardOutput();
}

// The workbook: the sheet's cells (numbers as numbers, tree levels as outline levels) and the shared strings
// with every special character intact.
TEST_F(ExportTest, ExcelSheetMatchesItsGoldenXml) {
    const auto grid = Grid();
    const auto tree = Tree();
    for (bool isTree : {false, true}) {
        const QString base = isTree ? QStringLiteral("tree") : QStringLiteral("grid");
        Choose(base, efExcel);
        QString name = base;
        QString error;
        const int result = isTree ? Exporter.ExportTreeList(name, *tree, false, &error)
                                  : Exporter.ExportGrid(name, *grid, false, &error);
        ASSERT_EQ(result, efExcel) << error.toStdString();
        EXPECT_TRUE(name.endsWith(QStringLiteral(".xlsx")));
        ExpectGolden(ZipMember(name, QStringLiteral("xl/worksheets/sheet1.xml")),
                     QStringLiteral("export-%1-sheet1.xml").arg(base));
        ExpectGolden(ZipMember(name, QStringLiteral("xl/sharedStrings.xml")),
                     QStringLiteral("export-%1-sharedStrings.xml").arg(base));
    }
    EXPECT_EQ(ExportedFiles(), (QStringList{QStringLiteral("grid.xlsx"), QStringLiteral("tree.xlsx")}));
}

// A file that cannot be made: 0 with the reason and no half file in any format.
TEST_F(ExportTest, WriteFailureLeavesNoFile) {
    const auto grid = Grid();
    QDir().mkpath(Exporter.ExportFolder());
    {
        QFile blocker(QDir(Exporter.ExportFolder()).filePath(QStringLiteral("blocker")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    for (TExportFormat format : {efExcel, efHTML, efXML, efText, efCSV}) {
        Choose(QStringLiteral("blocker/inside"), format);
        QString name = QStringLiteral("x");
        QString error;
        EXPECT_EQ(Exporter.ExportGrid(name, *grid, true, &error), 0) << format;
        EXPECT_FALSE(error.isEmpty()) << format;
        // The chosen path, without the extension of a file that was not made.
        EXPECT_EQ(name, Answer->FileName) << format;
    }
    EXPECT_EQ(ExportedFiles(), QStringList{QStringLiteral("blocker")});
}

// An existing file of the chosen name is replaced whole (the dialog has asked before overwriting).
TEST_F(ExportTest, ExistingFileIsReplaced) {
    const auto grid = Grid();
    for (TExportFormat format : {efExcel, efCSV}) {
        const QString target =
            QDir(Exporter.ExportFolder()).filePath(QStringLiteral("old.") + TDMExporter::Extension(format));
        QDir().mkpath(Exporter.ExportFolder());
        {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("stale contents that are much longer than nothing at all");
        }
        Choose(QStringLiteral("old"), format);
        QString name;
        Exporter.ExportGrid(name, *grid, true);
        EXPECT_NE(ReadAll(target).left(5), QByteArray("stale")) << format;
    }
}

} // namespace
} // namespace kro::console
