#pragma once
// A closed list's rows are freed away from the GUI thread: deleting a model of 100,000 rows takes most of a second,
// which an operator closing the window would see as a frozen console.

class QAbstractItemView;
class QStandardItemModel;

namespace kro::console {

// Takes Model off View and frees it on a worker; Model must not be used after. The model's signals are cut first:
// nothing reaches the closing window from the worker.
void ReleaseListModel(QAbstractItemView& View, QStandardItemModel* Model);

} // namespace kro::console
