#pragma once
// A closed list's rows are freed away from the GUI thread: deleting a model of 100,000 rows takes most of a second,
// which an operator closing the window would see as a frozen console.

#include <QStandardItemModel>

class QAbstractItemView;

namespace kro::console {

// The rows of a big list: a standard item model that can let go of every persistent index (a tree's expanded rows)
// in one pass, where a view that drops them one by one searches the model for each.
class TListModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;
    void DropPersistentIndexes();
};

// Takes Model off View and frees it on a worker; Model must not be used after. The model's signals are cut first:
// nothing reaches the closing window from the worker.
void ReleaseListModel(QAbstractItemView& View, TListModel* Model);

} // namespace kro::console
