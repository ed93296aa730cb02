/*
 * Collects a tree's rows per parent and, in Finish, refills each of those parents in key order.
 * Rows already in the model stay there until then, remembered by their first cell; new rows wait
 * outside it, owned here. HoldModelRows has to run before the first Place if existing rows are to
 * precede new ones of equal key.
 */
#include "console/ipm/U_SortedRowFill.h"

#include <QStandardItemModel>

#include <algorithm>
#include <utility>

namespace kro::console {
namespace {

// As the model's sort compares two keys: a missing key after any other, texts by their characters.
bool KeyLess(const QVariant& A, const QVariant& B) {
    // Tested first so that two missing keys compare as equal, which stable_sort needs. Keys "b",
    // missing, "B", "a" end up as "B", "a", "b", missing.
    if (!A.isValid()) {
        return false;
    }
    if (!B.isValid()) {
        return true;
    }
    return A.toString().compare(B.toString(), Qt::CaseSensitive) < 0;
}

} // namespace

TSortedRowFill::TSortedRowFill(QStandardItemModel& Model, int KeyColumn, int KeyRole)
    : FModel(Model), FKeyColumn(KeyColumn), FKeyRole(KeyRole) {}

TSortedRowFill::~TSortedRowFill() {
    for (auto& [parent, rows] : FRows) {
        for (TEntry& row : rows) {
            // Only placed rows carry cells here; a held row's list is empty, so the model's own
            // items are not deleted.
            qDeleteAll(row.Cells);
        }
    }
}

std::vector<TSortedRowFill::TEntry>& TSortedRowFill::RowsOf(QStandardItem* Parent) {
    QStandardItem* parent = Parent != nullptr ? Parent : FModel.invisibleRootItem();
    const auto [found, made] = FRows.try_emplace(parent);
    if (made) {
        FParents.push_back(parent);
    }
    return found->second;
}

void TSortedRowFill::HoldModelRows() {
    Hold(FModel.invisibleRootItem());
}

void TSortedRowFill::Hold(QStandardItem* Parent) {
    std::vector<TEntry>& rows = RowsOf(Parent);
    for (int r = 0; r < Parent->rowCount(); ++r) {
        QStandardItem* row = Parent->child(r, 0);
        const QStandardItem* key = Parent->child(r, FKeyColumn);
        rows.push_back({key != nullptr ? key->data(FKeyRole) : QVariant(), row, {}});
        // The recursion adds to FRows, but an unordered_map keeps references to its elements
        // valid, so rows stays usable.
        Hold(row);
    }
}

void TSortedRowFill::Joined(QStandardItem* Parent, QStandardItem* Row) {
    // A joined row is the last of its parent's rows.
    QStandardItem* parent = Parent != nullptr ? Parent : FModel.invisibleRootItem();
    const QStandardItem* key = parent->child(parent->rowCount() - 1, FKeyColumn);
    RowsOf(Parent).push_back({key != nullptr ? key->data(FKeyRole) : QVariant(), Row, {}});
    RowsOf(Row);
}

QStandardItem* TSortedRowFill::Place(QStandardItem* Parent, QList<QStandardItem*> Cells, const QString& Key) {
    QStandardItem* first = Cells.value(0);
    RowsOf(Parent).push_back({Key, nullptr, std::move(Cells)});
    return first;
}

QStandardItem* TSortedRowFill::FirstTopRow() const {
    const auto top = FRows.find(FModel.invisibleRootItem());
    if (top == FRows.end() || top->second.empty()) {
        return nullptr;
    }
    const TEntry& first = top->second.front();
    return first.Held != nullptr ? first.Held : first.Cells.value(0);
}

// Pause must be callable and must not add rows here: RowsOf could grow FParents while the loop
// walks it.
void TSortedRowFill::Finish(const std::function<void()>& Pause) {
    QStandardItem* root = FModel.invisibleRootItem();
    // The top level's rows leave the model first: below them the rows are put in order with no model to tell.
    std::vector<TEntry> top;
    if (const auto found = FRows.find(root); found != FRows.end()) {
        top = std::move(found->second);
        FRows.erase(found);
    }
    THeldRows topRows = TakeRows(root);
    for (QStandardItem* parent : FParents) {
        const auto rows = FRows.find(parent);
        // The root's entry was erased above, so the root is passed over here and refilled last,
        // when its rows bring their ordered subtrees into the model.
        if (rows != FRows.end()) {
            THeldRows taken = TakeRows(parent);
            PutBack(parent, rows->second, taken, Pause);
        }
    }
    FRows.clear();
    FParents.clear();
    PutBack(root, top, topRows, Pause);
}

TSortedRowFill::THeldRows TSortedRowFill::TakeRows(QStandardItem* Parent) {
    THeldRows held;
    // Runs from the last row up, so no remaining row has to shift. takeRow hands ownership of the
    // cells to the caller.
    for (int r = Parent->rowCount() - 1; r >= 0; --r) {
        QList<QStandardItem*> cells = Parent->takeRow(r);
        QStandardItem* first = cells.value(0);
        held.emplace(first, std::move(cells));
    }
    return held;
}

void TSortedRowFill::PutBack(QStandardItem* Parent, std::vector<TEntry>& Rows, THeldRows& Held,
                             const std::function<void()>& Pause) {
    std::stable_sort(Rows.begin(), Rows.end(), [](const TEntry& A, const TEntry& B) { return KeyLess(A.Key, B.Key); });
    for (TEntry& row : Rows) {
        if (row.Held != nullptr) {
            // A held row that has left this parent since is not found and is skipped; its pointer
            // serves only as a lookup key.
            const auto cells = Held.find(row.Held);
            if (cells != Held.end()) {
                Parent->appendRow(cells->second);
                Held.erase(cells);
            }
        } else {
            // The parent owns the cells from here; emptying the entry keeps the destructor from
            // deleting them as well.
            Parent->appendRow(std::exchange(row.Cells, {}));
        }
        Pause();
    }
    // A row taken out that nobody held (none should be) goes back after them.
    for (auto& [first, cells] : Held) {
        Parent->appendRow(cells);
    }
}

} // namespace kro::console
