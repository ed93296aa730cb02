/*
 * Runs the editor's commands directly on the items of a live scene and keeps no state between
 * calls. Commands on shapes mostly start from SelectedShapes, which drops state lamps, and then
 * copy, change or delete what it returns. The clipboard path turns shapes into map JSON and back,
 * parsing fully before the scene is touched. Gradient, shadow and transparency share ChangeShapes,
 * whose callback stores the new value and reports whether the old one differed.
 */
#include "console/map/U_MapEditCommands.h"

#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapDocument.h"
#include "console/map/U_MapScene.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace kro::console::mapedit {
namespace {

bool IsLamp(const QGraphicsItem* Item) {
    return dynamic_cast<const TStateLamp*>(Item) != nullptr;
}

// The selected shapes followed by their child shapes, as the document stores them.
QList<TNetworkShape*> WithLamps(const QList<TNetworkShape*>& Shapes) {
    QList<TNetworkShape*> all;
    for (TNetworkShape* shape : Shapes) {
        all.append(shape);
        for (QGraphicsItem* child : shape->childItems()) {
            // Only direct children that are shapes are taken; other child items are skipped and
            // deeper levels are not visited.
            if (auto* s = dynamic_cast<TNetworkShape*>(child)) {
                all.append(s);
            }
        }
    }
    return all;
}

} // namespace

QList<TNetworkShape*> SelectedShapes(const TMapScene& Scene) {
    QList<TNetworkShape*> list;
    for (TNetworkShape* shape : Scene.Shapes()) {
        // A lamp can be selected in its own right, so it is filtered here, once for the commands
        // that build on this list.
        if (shape->isSelected() && !IsLamp(shape)) {
            list.append(shape);
        }
    }
    return list;
}

QList<TMapConnection*> SelectedConnections(const TMapScene& Scene) {
    QList<TMapConnection*> list;
    for (TMapConnection* line : Scene.Connections()) {
        if (line->isSelected()) {
            list.append(line);
        }
    }
    return list;
}

std::unique_ptr<QMimeData> CopySelection(const TMapScene& Scene) {
    const QList<TNetworkShape*> shapes = SelectedShapes(Scene);
    // Only shapes count: a selection of lines alone also yields null, so the caller must test the
    // result before using it.
    if (shapes.isEmpty()) {
        return nullptr;
    }
    const QByteArray json = map::WriteMapJson(Scene.SaveShapes(WithLamps(shapes)));
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(kMapMimeType), json);
    data->setText(QString::fromUtf8(json));
    return data;
}

TPasteResult PasteMapData(TMapScene& Scene, const QMimeData* Data, const QPointF& Offset) {
    TPasteResult result;
    QByteArray json;
    // The map's own format wins over plain text. Null data or data in neither format leave json
    // empty and end in the first error below.
    if (Data != nullptr && Data->hasFormat(QString::fromLatin1(kMapMimeType))) {
        json = Data->data(QString::fromLatin1(kMapMimeType));
    } else if (Data != nullptr && Data->hasText()) {
        json = Data->text().toUtf8();
    }
    if (json.trimmed().isEmpty()) {
        result.Error = QStringLiteral("The clipboard holds no map shapes.");
        return result;
    }
    const map::TMapReadResult read = map::ReadMapJson(json);
    if (!read.Document) {
        result.Error = QStringLiteral("The clipboard does not hold map shapes: %1").arg(read.Error);
        return result;
    }
    // Cleared only after the parse succeeded, so a failed paste keeps the old selection and a good
    // one leaves just the new shapes selected.
    Scene.clearSelection();
    result.Shapes = Scene.AddDocumentShapes(*read.Document, Offset);
    for (TNetworkShape* shape : result.Shapes) {
        if (!IsLamp(shape)) {
            shape->setSelected(true);
        }
    }
    return result;
}

bool DeleteSelection(TMapScene& Scene) {
    if (!Scene.AllowDelete) {
        return false;
    }
    for (TNetworkShape* shape : Scene.Shapes()) {
        if (IsLamp(shape)) {
            shape->setSelected(false);
        }
    }
    const QList<TNetworkShape*> shapes = SelectedShapes(Scene);
    QList<TMapConnection*> lines = SelectedConnections(Scene);
    // A line points to the shapes at its ends, so lines touching a doomed shape must go too. The
    // contains check keeps a line that is both selected and attached from entering the list twice
    // and being deleted twice.
    for (TMapConnection* line : Scene.Connections()) {
        if (!lines.contains(line) && (shapes.contains(line->From()) || shapes.contains(line->To()))) {
            lines.append(line);
        }
    }
    // Lines go before shapes, so that no line is left with an end that has been destroyed.
    for (TMapConnection* line : lines) {
        delete line;
    }
    for (TNetworkShape* shape : shapes) {
        delete shape; // its lamp is its child and goes with it
    }
    // Both lists now hold dangling pointers; only their sizes may be used from here on.
    return !shapes.isEmpty() || !lines.isEmpty();
}

void SelectAllShapes(TMapScene& Scene) {
    for (TNetworkShape* shape : Scene.Shapes()) {
        // Lamps are actively deselected, while lines keep whatever selection they had.
        shape->setSelected(!IsLamp(shape));
    }
}

int SearchShapes(TMapScene& Scene, const QString& Text) {
    Scene.clearSelection();
    int found = 0;
    // An empty string is contained in every text and would select every shape. The selection is
    // already cleared here, so an empty search deselects all.
    if (Text.isEmpty()) {
        return 0;
    }
    for (TNetworkShape* shape : Scene.Shapes()) {
        if (!IsLamp(shape) && shape->Text.contains(Text, Qt::CaseInsensitive)) {
            shape->setSelected(true);
            ++found;
        }
    }
    return found;
}

bool AlignToGrid(TMapScene& Scene, int Step) {
    // Rules out a division by zero and negative steps.
    if (Step < 1) {
        return false;
    }
    bool moved = false;
    for (TNetworkShape* shape : SelectedShapes(Scene)) {
        const QPointF at = shape->pos();
        // Rounds to the nearest multiple, halves away from zero: with Step 10, (14, 15) becomes
        // (10, 20) and -15 becomes -20.
        const QPointF snapped(std::round(at.x() / Step) * Step, std::round(at.y() / Step) * Step);
        if (snapped != at) {
            shape->setPos(snapped);
            moved = true;
        }
    }
    // Runs after the loop because a line may join two shapes that both moved.
    AdjustConnections(Scene);
    return moved;
}

bool ChangeZOrder(TMapScene& Scene, bool ToFront) {
    const QList<TNetworkShape*> shapes = SelectedShapes(Scene);
    if (shapes.isEmpty()) {
        return false;
    }
    // Both bounds start at 0, so they always enclose 0: with z-values 2 and 5, to front gives 6
    // and to back gives -1. The selected shapes are measured too, so repeating the command raises
    // a front shape further and still returns true.
    qreal lowest = 0;
    qreal highest = 0;
    for (TNetworkShape* shape : Scene.Shapes()) {
        lowest = std::min(lowest, shape->zValue());
        highest = std::max(highest, shape->zValue());
    }
    for (TNetworkShape* shape : shapes) {
        shape->setZValue(ToFront ? highest + 1 : lowest - 1);
    }
    return true;
}

bool SetStyle(TMapScene& Scene, int Style) {
    bool changed = false;
    for (TNetworkShape* shape : SelectedShapes(Scene)) {
        // A shape that already has the style is neither repainted nor counted, so setting the same
        // style again returns false.
        if (!shape->IsManagementShape() && shape->Style != Style) {
            shape->Style = Style;
            shape->update();
            changed = true;
        }
    }
    return changed;
}

bool SetPattern(TMapScene& Scene, map::TMapPattern Pattern) {
    bool changed = false;
    for (TNetworkShape* shape : SelectedShapes(Scene)) {
        if (shape->DeviceType() == nit_None && shape->Pattern != Pattern) {
            shape->Pattern = Pattern;
            shape->update();
            changed = true;
        }
    }
    return changed;
}

bool NetworkShapeSelected(const TMapScene& Scene) {
    const QList<TNetworkShape*> shapes = SelectedShapes(Scene);
    return shapes.size() == 1 && shapes.first()->DeviceType() != nit_None;
}

bool ChangeShapes(TMapScene& Scene, const std::function<bool(TNetworkShape&)>& Change) {
    bool changed = false;
    for (TNetworkShape* shape : SelectedShapes(Scene)) {
        shape->TextChanged(); // before the change: it may move the shape's bounds
        // Change stands left of the || on purpose: the other way round, short-circuiting would
        // skip the remaining shapes after the first change.
        changed = Change(*shape) || changed;
    }
    return changed;
}

bool SetGradient(TMapScene& Scene, const map::TMapGradient& Gradient) {
    // std::exchange stores the new gradient and returns the old one, so the comparison tells
    // whether the value really changed. Capturing by reference works because the callback runs
    // before ChangeShapes returns.
    return ChangeShapes(
        Scene, [&Gradient](TNetworkShape& Shape) { return !(std::exchange(Shape.Gradient, Gradient) == Gradient); });
}

bool SetShadow(TMapScene& Scene, const map::TMapShadow& Shadow) {
    return ChangeShapes(Scene,
                        [&Shadow](TNetworkShape& Shape) { return !(std::exchange(Shape.Shadow, Shadow) == Shadow); });
}

bool SetTransparent(TMapScene& Scene, bool Transparent) {
    return ChangeShapes(Scene, [Transparent](TNetworkShape& Shape) {
        return std::exchange(Shape.Transparent, Transparent) != Transparent;
    });
}

TMapConnection* ConnectShapes(TMapScene& Scene, TNetworkShape* From, TNetworkShape* To) {
    if (From == nullptr || To == nullptr || From == To) {
        return nullptr;
    }
    auto* line = new TMapConnection(From, To);
    line->setPen(QPen(QColor(Qt::black), 1, Qt::SolidLine));
    // Must precede setSelected, which Qt ignores on an item that is not selectable.
    line->setFlag(QGraphicsItem::ItemIsSelectable);
    // The scene owns the line from here on; the returned pointer is only for access.
    Scene.addItem(line);
    Scene.clearSelection();
    line->setSelected(true);
    return line;
}

void AdjustConnections(TMapScene& Scene) {
    for (TMapConnection* line : Scene.Connections()) {
        line->Adjust();
    }
}

QImage DiagramPicture(TMapScene& Scene) {
    // The unit square keeps the picture at least 1 by 1 for an empty scene. It also pulls in the
    // origin: items spanning (100, 50) to (300, 200) give a 300 by 200 picture with a blank margin
    // left and above.
    const QRectF area = Scene.itemsBoundingRect().united(QRectF(0, 0, 1, 1));
    QImage picture(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is filled before painting.
    picture.fill(Scene.backgroundBrush().color());
    QPainter painter(&picture);
    Scene.render(&painter, QRectF(QPointF(0, 0), area.size()), area);
    return picture;
}

} // namespace kro::console::mapedit
