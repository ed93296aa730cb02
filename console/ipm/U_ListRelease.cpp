#include "console/ipm/U_ListRelease.h"

#include <QAbstractItemView>
#include <QStandardItemModel>
#include <QThread>
#include <QThreadPool>

namespace kro::console {

void ReleaseListModel(QAbstractItemView& View, QStandardItemModel* Model) {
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
