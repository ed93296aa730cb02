/*
 * Checks tree searches over an item model, the writing of port lists as ranges, and the text of a
 * cell for a CSV line. The search tests share one small tree, which the fixture builds anew for
 * each test from a flat list of rows with depths. The port tests go both ways: flags or check
 * boxes become text such as "ge1-4,ge6", and a list of single ports is compacted into ranges or
 * refused with an error text. Most tests are tables of input and expected text, with a label or
 * the input printed on failure.
 */
#include "console/core/U_KRO_Func.h"

#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <vector>

namespace kro::console {
namespace {

// A tree of three columns (name, number, text) built from rows of (depth, name, number, text); a row's parent
// is the last row one level up.
struct TRow {
    int Depth;
    const char* Name;
    QVariant Number;
    QVariant Text;
};

// Builds the tree in one pass, with lastAt holding the latest row at each depth. The first row
// must have depth 0, and a row may go at most one level deeper than the row before it, because its
// parent is looked up in lastAt without a check.
std::unique_ptr<QStandardItemModel> MakeTree(const std::vector<TRow>& Rows) {
    auto model = std::make_unique<QStandardItemModel>(0, 3);
    std::vector<QStandardItem*> lastAt;
    for (const TRow& row : Rows) {
        QList<QStandardItem*> items;
        items << new QStandardItem(QString::fromUtf8(row.Name));
        auto* number = new QStandardItem;
        // Setting the value as a variant keeps its type, so the number column holds real integers
        // and the searches by int and int64 are tested on numbers. The text constructor of
        // QStandardItem would store a string.
        number->setData(row.Number, Qt::DisplayRole);
        auto* text = new QStandardItem;
        text->setData(row.Text, Qt::DisplayRole);
        items << number << text;
        if (row.Depth == 0) {
            // appendRow hands the items to the model, or to their parent item further down, so
            // lastAt only borrows its pointers.
            model->appendRow(items);
        } else {
            lastAt[static_cast<std::size_t>(row.Depth - 1)]->appendRow(items);
        }
        // Shrinking drops the deeper rows of a finished branch. After A11 at depth 2, row A2 at
        // depth 1 cuts the list to two entries and takes the place of A1 in the next line.
        lastAt.resize(static_cast<std::size_t>(row.Depth) + 1);
        // Children hang below the item in column 0, so that item is the one remembered as a
        // possible parent.
        lastAt[static_cast<std::size_t>(row.Depth)] = items.front();
    }
    return model;
}

// Turns a search result into text, so that a miss can stand in the expected column like any name.
// The name is right only for an index in column 0.
QString NameOf(const QModelIndex& Node) {
    return Node.isValid() ? Node.data().toString() : QStringLiteral("<none>");
}

class U_KRO_Func : public ::testing::Test {
protected:
    void SetUp() override {
        // Names are unique but texts are not: "beta" stands at A11 and B, and "Beta" at A1. This
        // lets a test tell the visiting order and the case rule apart. B1 has an empty text cell,
        // and the number at C does not fit into 32 bits.
        FTree = MakeTree({
            {0, "A", 1, "alpha"},
            {1, "A1", 11, "Beta"},
            {2, "A11", 111, "beta"},
            {1, "A2", 12, "gamma"},
            {0, "B", 2, "beta"},
            {1, "B1", 21, QVariant()},
            {0, "C", qint64(5000000000LL), "delta"},
        });
    }
    std::unique_ptr<QStandardItemModel> FTree;
};

TEST_F(U_KRO_Func, TreeSearchesGoDepthFirstAndCompareByValue) {
    struct Case {
        const char* What;
        QModelIndex Found;
        const char* Expected;
    };
    const QModelIndex topB = FindTreeChildNode(*FTree, {}, QStringLiteral("B"), 0);
    const QModelIndex a = FTree->index(0, 0);
    // The searches run while this table is being filled, so the loop below only compares. In the
    // last two cases the first text is the node's own: if it equals the wanted text, nothing is
    // found although A11 and B bear it, and if it differs, the first bearer A11 is returned.
    const Case cases[] = {
        // A child is visited before the next sibling of its parent.
        {"depth first", FindTreeNode(*FTree, QStringLiteral("beta"), 2), "A11"},
        {"case counts", FindTreeNode(*FTree, QStringLiteral("Beta"), 2), "A1"},
        {"numeric cell and its text", FindTreeNode(*FTree, QStringLiteral("12"), 1), "A2"},
        {"numeric cell and a non-number", FindTreeNode(*FTree, QStringLiteral("x12"), 1), "<none>"},
        {"empty cell equals no text", FindTreeNode(*FTree, QString(), 2), "<none>"},
        {"by int", FindTreeNodeByInt(*FTree, 111, 1), "A11"},
        {"by int, a column that does not exist", FindTreeNodeByInt(*FTree, 111, 7), "<none>"},
        {"top level only", FindTreeChildNode(*FTree, {}, QStringLiteral("A11"), 0), "<none>"},
        {"top level", topB, "B"},
        {"children of a node", FindTreeChildNode(*FTree, a, QStringLiteral("A2"), 0), "A2"},
        {"children only, not grandchildren", FindChildNode(a, QStringLiteral("A11"), 0), "<none>"},
        {"child by a cell of another column", FindChildNode(a.siblingAtColumn(2), QStringLiteral("gamma"), 2), "A2"},
        {"by int64 above 32 bits", FindTreeChildNodeByInt64(*FTree, {}, 1, 5000000000LL), "C"},
        {"by int64 under a parent", FindTreeChildNodeByInt64(*FTree, topB, 1, 21), "B1"},
        {"other node: same own text and text",
         FindOtherTreeNode(*FTree, QStringLiteral("beta"), QStringLiteral("beta"), 2), "<none>"},
        {"other node: first bearing the text",
         FindOtherTreeNode(*FTree, QStringLiteral("alpha"), QStringLiteral("beta"), 2), "A11"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameOf(c.Found), QString::fromUtf8(c.Expected)) << c.What;
        if (c.Found.isValid()) {
            // Whatever column was searched, the hit is reported as column 0 of its row.
            EXPECT_EQ(c.Found.column(), 0) << c.What;
        }
    }
}

TEST_F(U_KRO_Func, PortFlagsMakeRangedEntries) {
    struct Case {
        std::vector<std::uint8_t> Flags;
        int High;
        const char* Expected;
    };
    // Flag i stands for port i + 1, and High is the index of the last flag to read, not a count.
    // In the first case flags 0 to 3 and 5 are set, which gives ports 1-4 and 6. A High of -1
    // reads nothing.
    const Case cases[] = {
        {{1, 1, 1, 1, 0, 1}, 5, "ge1-4,ge6"},
        {{0, 1, 0}, 2, "ge2"},
        {{0, 0, 0, 0}, 3, ""},
        {{1, 1, 1, 1, 1, 1, 1, 1}, 7, "ge1-8"},
        {{1, 1}, -1, ""},
        {{1, 0, 1, 1}, 2, "ge1,ge3"}, // flags above High are not read
        {{1, 0, 1}, 40, "ge1,ge3"},   // nor beyond the array
        {{}, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortFlagsToText(PortKindPrefix(true), c.Flags, c.High), QString::fromUtf8(c.Expected))
            << "high " << c.High;
    }
    EXPECT_EQ(PortKindPrefix(false), QStringLiteral("fe"));

    // Check boxes: the prefix is the first box's caption, box i is port i + 1 whatever its caption says.
    const std::vector<TPortCheckBox> boxes = {{QStringLiteral("fe1"), true},
                                              {QStringLiteral("ge9"), true},
                                              {QStringLiteral(""), false},
                                              {QStringLiteral("x"), true}};
    // Boxes 0, 1 and 3 are checked, so ports 1, 2 and 4 are written. The caption "ge9" changes
    // neither the prefix nor the number.
    EXPECT_EQ(PortCheckBoxesToText(boxes, 3), QStringLiteral("fe1-2,fe4"));
    EXPECT_EQ(PortCheckBoxesToText(boxes, -1), QString());
}

TEST(U_KRO_FuncCompact, SinglePortsBecomeRanges) {
    struct Case {
        const char* Input;
        const char* Expected;
    };
    // Kinds are written in the order in which they first appear, and the numbers within a kind are
    // sorted. Leading zeros go, repeated ports count once and empty entries are skipped. With one
    // kind only, the comma that would separate the second kind stays at the end, as in "ge3-4,".
    const Case cases[] = {
        {"ge01,ge02,ge05,fe03", "ge1-2,ge5,fe3"},
        {"ge05,ge01,ge02,fe03", "ge1-2,ge5,fe3"},
        {"fe03,ge01", "fe3,ge1"},
        {"ge1", "ge1,"},
        {"ge03,ge04", "ge3-4,"},
        {",", ""},
        {"", ""},
        {"ge2,ge2,,ge3,", "ge2-3,"},
        // A third kind is counted with the second and written with its prefix.
        {"ge1,fe2,xe3", "ge1,fe2-3"},
    };
    for (const Case& c : cases) {
        const TPortTextResult result = CompactPortText(QString::fromUtf8(c.Input));
        // The assertion ends the test on a missing text, because the next check dereferences the
        // optional.
        ASSERT_TRUE(result.Text.has_value()) << c.Input << ": " << result.Error.toStdString();
        EXPECT_EQ(*result.Text, QString::fromUtf8(c.Expected)) << c.Input;
    }
}

TEST(U_KRO_FuncCompact, BadEntriesGiveAnErrorResult) {
    QString hundredAndOne;
    for (int i = 1; i <= 100; ++i) {
        hundredAndOne += QStringLiteral("ge%1,").arg(i);
    }
    // The 101st entry repeats ge1, a number accepted elsewhere, so it is the number of entries
    // that is refused here and not a port out of range.
    hundredAndOne += QStringLiteral("ge1");
    // These lack a number, have a zero, negative or too large one, or one that overflows an int. A
    // single bad entry fails the whole list, even after good ones as in "ge1,fe2,fe".
    const char* inputs[] = {"ge1,gex", "ge", "ge0", "ge-3", "ge101", "ge99999999999", "ge1,fe2,fe"};
    for (const char* input : inputs) {
        const TPortTextResult result = CompactPortText(QString::fromUtf8(input));
        EXPECT_FALSE(result.Text.has_value()) << input;
        EXPECT_FALSE(result.Error.isEmpty()) << input;
    }
    const TPortTextResult many = CompactPortText(hundredAndOne);
    EXPECT_FALSE(many.Text.has_value());
    EXPECT_TRUE(many.Error.contains(QStringLiteral("100"))) << many.Error.toStdString();
}

TEST(U_KRO_FuncCsv, CellTextForAnExportLine) {
    struct Case {
        QVariant Value;
        const char* Expected;
    };
    // A comma or a quote puts the text in quotes, with inner quotes doubled. Line breaks are
    // spelled out, so a cell can't split the export line. A leading equals sign gets an apostrophe
    // in front, which keeps a spreadsheet from taking the cell as a formula.
    const Case cases[] = {
        {QVariant(), ""},
        {QStringLiteral("plain"), "plain"},
        {QStringLiteral("a,b"), "\"a,b\""},
        {QStringLiteral("line1\r\nline2"), "line1<CR><LF>line2"},
        {QStringLiteral("say \"hi\", then"), "\"say \"\"hi\"\", then\""},
        {QStringLiteral("5\" disk"), "\"5\"\" disk\""},
        {42, "42"},
        {QStringLiteral("=1+2"), "'=1+2"},
    };
    for (const Case& c : cases) {
        QStandardItemModel model(1, 2);
        model.setData(model.index(0, 1), c.Value);
        // The index passed in points at column 0 while the value is in column 1: the index
        // supplies the row and the second argument the column.
        EXPECT_EQ(TreeCellCsvText(model.index(0, 0), 1), QString::fromUtf8(c.Expected)) << c.Expected;
    }
    EXPECT_EQ(TreeCellCsvText(QModelIndex(), 1), QString());
}

} // namespace
} // namespace kro::console
