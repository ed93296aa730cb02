#include "common/ui/CU_ScreenFit.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <map>

namespace kro {

namespace {

const QString kBoundName = QStringLiteral("kroColumnBound");

QHeaderView* ColumnHeader(const QAbstractItemView& View) {
    if (const auto* tree = qobject_cast<const QTreeView*>(&View)) {
        return tree->header();
    }
    if (const auto* table = qobject_cast<const QTableView*>(&View)) {
        return table->horizontalHeader();
    }
    return nullptr;
}

// A view's restored columns, bounded again when the view is first shown or resized while shown (the layout gives
// it its real width only then); it goes once it has done so.
class TColumnBound : public QObject {
public:
    explicit TColumnBound(QAbstractItemView& View) : QObject(&View), FView(&View) {
        setObjectName(kBoundName);
        View.viewport()->installEventFilter(this);
    }

    void Add(int Column, int Width) { FStored[Column] = Width; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        const bool laidOut = Event->type() == QEvent::Resize || Event->type() == QEvent::Show;
        if (laidOut && FView != nullptr && Watched == FView->viewport() && FView->isVisible()) {
            Watched->removeEventFilter(this);
            if (QHeaderView* header = ColumnHeader(*FView)) {
                const int bound = MaxStoredColumnWidth(*FView);
                for (const auto& [column, width] : FStored) {
                    if (column < header->count() && header->sectionSize(column) > bound) {
                        header->resizeSection(column, bound);
                    }
                }
            }
            deleteLater();
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    QPointer<QAbstractItemView> FView;
    std::map<int, int> FStored;
};

} // namespace

QRect FitToScreen(const QRect& Stored, const QMargins& Frame) {
    const QRect outer = Stored.marginsAdded(Frame);
    const QScreen* screen = nullptr;
    qint64 most = 0;
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->availableGeometry().intersected(outer);
        const qint64 area = static_cast<qint64>(common.width()) * common.height();
        if (area > most) {
            most = area;
            screen = s;
        }
    }
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return Stored;
    }
    const QRect room = screen->availableGeometry();
    const QSize size = outer.size().boundedTo(room.size());
    const int left = std::clamp(outer.left(), room.left(), room.left() + room.width() - size.width());
    const int top = std::clamp(outer.top(), room.top(), room.top() + room.height() - size.height());
    return QRect(QPoint(left, top), size).marginsRemoved(Frame);
}

int MaxStoredColumnWidth(const QAbstractItemView& View) {
    int shown = 0;
    if (View.isVisible()) {
        shown = View.viewport()->width();
    } else if (const QScreen* screen = View.screen()) {
        shown = screen->availableGeometry().width();
    }
    const QHeaderView* header = ColumnHeader(View);
    const int least = header != nullptr ? header->minimumSectionSize() : 0;
    return std::max(least, shown / 2);
}

void RestoreColumnWidth(QAbstractItemView& View, int Column, int Width) {
    QHeaderView* header = ColumnHeader(View);
    if (header == nullptr || Width <= 0) {
        return;
    }
    header->resizeSection(Column, std::min(Width, MaxStoredColumnWidth(View)));
    if (View.isVisible()) {
        return;
    }
    // The view's own bound, made at its first stored width.
    auto* bound = static_cast<TColumnBound*>(View.findChild<QObject*>(kBoundName, Qt::FindDirectChildrenOnly));
    if (bound == nullptr) {
        bound = new TColumnBound(View);
    }
    bound->Add(Column, Width);
}

} // namespace kro
