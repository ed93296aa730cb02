/*
 * Fits saved window places and column widths to the screens present now. Window fitting is plain
 * geometry: FitShownWindow measures the frame of a shown window and FitToScreen picks a screen and
 * clamps to it. Column fitting keeps state: RestoreColumnWidth gives a view one TColumnBound,
 * which applies the stored widths again as the viewport is laid out. The bound tells its own
 * resizing from others' by the width it set last, so that width must be recorded before the header
 * is resized.
 */
#include "common/ui/CU_ScreenFit.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

#include <algorithm>
#include <map>
#include <vector>

namespace kro {

namespace {

// RestoreColumnWidth finds a view's bound by this name and casts it unchecked, so no other direct
// child of a view may bear it.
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

// The restored columns of a view, kept within their bound as the view's width changes while it is shown, each
// until it is sized to a width other than the one given here.
class TColumnBound : public QObject {
public:
    // The view is the parent and deletes the bound. The filter sits on the viewport because its
    // width is what MaxStoredColumnWidth halves.
    explicit TColumnBound(QAbstractItemView& View) : QObject(&View), FView(&View) {
        setObjectName(kBoundName);
        View.viewport()->installEventFilter(this);
        if (QHeaderView* header = ColumnHeader(View)) {
            // Also runs during the bound's own resizeSection, where the size equals FApplied and
            // the column stays bound. A column given 400 and dragged to 300 leaves both maps.
            connect(header, &QHeaderView::sectionResized, this, [this](int Column, int, int Size) {
                const auto it = FApplied.find(Column);
                if (it != FApplied.end() && it->second != Size) {
                    FApplied.erase(it);
                    FStored.erase(Column);
                }
            });
        }
    }

    void Add(int Column, int Width) {
        FStored[Column] = Width;
        Apply(Column);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        const bool laidOut = Event->type() == QEvent::Resize || Event->type() == QEvent::Show;
        if (laidOut && FView != nullptr && Watched == FView->viewport() && FView->isVisible()) {
            // Copied first, since Apply resizes the header and its signal can erase entries of
            // FStored in mid-loop.
            std::vector<int> columns;
            for (const auto& [column, width] : FStored) {
                columns.push_back(column);
            }
            for (const int column : columns) {
                Apply(column);
            }
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    void Apply(int Column) {
        QHeaderView* header = FView != nullptr ? ColumnHeader(*FView) : nullptr;
        const auto stored = FStored.find(Column);
        if (header == nullptr || stored == FStored.end()) {
            return;
        }
        // Starts from the stored width, not the last applied one, so a column can grow back: 900
        // stored gives 400 in a view 800 wide and 900 at 2000, if its caption needs no more.
        const int width = std::min(stored->second, MaxStoredColumnWidth(*FView, Column));
        FApplied[Column] = width;
        header->resizeSection(Column, width);
    }

    QPointer<QAbstractItemView> FView;
    std::map<int, int> FStored;  // the widths as stored
    std::map<int, int> FApplied; // the widths given here last
};

} // namespace

QRect FitToScreen(const QRect& Stored, const QMargins& Frame) {
    const QRect outer = Stored.marginsAdded(Frame);
    const QScreen* screen = nullptr;
    qint64 most = 0;
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->availableGeometry().intersected(outer);
        // A screen without overlap gives area 0 and is not chosen; of equal areas the first wins.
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
    // Cutting the size first keeps each upper limit below from falling under the lower one, as
    // std::clamp requires. On an area 1920 wide from 0, a window 800 wide at 1900 moves to 1120.
    const QSize size = outer.size().boundedTo(room.size());
    const int left = std::clamp(outer.left(), room.left(), room.left() + room.width() - size.width());
    const int top = std::clamp(outer.top(), room.top(), room.top() + room.height() - size.height());
    return QRect(QPoint(left, top), size).marginsRemoved(Frame);
}

void FitShownWindow(QWidget& Window) {
    if (Window.isMaximized() || Window.isFullScreen()) {
        return;
    }
    const QRect frame = Window.frameGeometry();
    const QRect client = Window.geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    if (const QRect fitted = FitToScreen(client, margins); fitted != client) {
        Window.setGeometry(fitted);
    }
}

int MaxStoredColumnWidth(const QAbstractItemView& View, int Column) {
    int shown = 0;
    if (View.isVisible()) {
        shown = View.viewport()->width();
    } else if (const QScreen* screen = View.screen()) {
        shown = screen->availableGeometry().width();
    }
    const QHeaderView* header = ColumnHeader(View);
    int least = 0;
    if (header != nullptr) {
        least = header->minimumSectionSize();
        if (Column >= 0 && Column < header->count()) {
            least = std::max(least, header->sectionSizeHint(Column));
        }
    }
    // A viewport of 800 gives 400, or 450 if the caption needs that much.
    return std::max(least, shown / 2);
}

void RestoreColumnWidth(QAbstractItemView& View, int Column, int Width) {
    if (ColumnHeader(View) == nullptr || Width <= 0) {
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
