#include "console/ipm/U_ListRelease.h"

#include <QAbstractItemView>
#include <QThread>
#include <QThreadPool>

namespace kro::console {

void TListModel::DropPersistentIndexes() {
    // A reset marks every persistent index invalid at once; the views then free theirs without asking the model.
    beginResetModel();
    endResetModel();
}

void ReleaseListModel(QAbstractItemView& View, TListModel* Model) {
    if (Model != nullptr && View.model() == Model) {
        Model->DropPersistentIndexes();
    }
    View.setModel(nullptr);
    if (Model == nullptr) {
        return;
    }
    QObject::disconnect(Model, nullptr, nullptr, nullptr);
    Model->setParent(nullptr);
    // Without a thread the worker may take it: an object is deleted on its own thread.
    Model->moveToThread(nullptr);
    QThreadPool::globalInstance()->start([Model] {
        Model->moveToThread(QThread::currentThread());
        delete Model;
    });
}

} // namespace kro::console
