#pragma once
// Rows of a tree model gathered away from the model and handed to it already in the order a sort of the model by a
// text key would give them: per parent a stable order by the key, the rows the parent held before the new ones and
// the new ones in the order they were placed. A sort of many thousand model rows holds the console for the whole
// sort, and leaves every moved row's place for the model to search for again; rows that join in order need neither.

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <unordered_map>
#include <vector>

class QStandardItem;
class QStandardItemModel;

namespace kro::console {

class TSortedRowFill {
public:
    // Rows are ordered by the KeyRole data of their KeyColumn cell, a text.
    TSortedRowFill(QStandardItemModel& Model, int KeyColumn, int KeyRole);
    // Rows placed and never handed to the model are deleted.
    ~TSortedRowFill();
    TSortedRowFill(const TSortedRowFill&) = delete;
    TSortedRowFill& operator=(const TSortedRowFill&) = delete;

    // Every row the model holds now, at every level: ordered with the rows placed beside it.
    void HoldModelRows();
    // A row that joined the model under Parent (null: the top level) since: ordered where it joined.
    void Joined(QStandardItem* Parent, QStandardItem* Row);
    // A new row, its cells not in any model, under Parent (null: the top level, else a held or placed row's first
    // cell); its first cell. The rows below a placed row are the caller's and keep their order.
    QStandardItem* Place(QStandardItem* Parent, QList<QStandardItem*> Cells, const QString& Key);
    // The first row of the top level as held and placed, before ordering; null when there is none.
    QStandardItem* FirstTopRow() const;
    // Orders every parent's rows and hands them to the model. Pause runs between rows, so that a fill of many
    // thousand rows lets other events run.
    void Finish(const std::function<void()>& Pause);

private:
    struct TEntry {
        QVariant Key;
        // A row of the model (its first cell), or the cells of a new one.
        QStandardItem* Held = nullptr;
        QList<QStandardItem*> Cells;
    };
    std::vector<TEntry>& RowsOf(QStandardItem* Parent);
    void Hold(QStandardItem* Parent);
    // Rows taken out of a parent, by their first cell.
    using THeldRows = std::unordered_map<QStandardItem*, QList<QStandardItem*>>;
    static THeldRows TakeRows(QStandardItem* Parent);
    // Puts Parent's held rows back with the new ones, in order.
    static void PutBack(QStandardItem* Parent, std::vector<TEntry>& Rows, THeldRows& Held,
                        const std::function<void()>& Pause);

    QStandardItemModel& FModel;
    int FKeyColumn;
    int FKeyRole;
    // Per parent (the model's root item for the top level) its rows, in the order held and placed.
    std::unordered_map<QStandardItem*, std::vector<TEntry>> FRows;
    std::vector<QStandardItem*> FParents;
};

} // namespace kro::console
