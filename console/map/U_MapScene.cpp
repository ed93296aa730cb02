#include "console/map/U_MapScene.h"

#include "console/map/U_KRO_MapItems.h"

#include <QBuffer>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <unordered_map>

namespace kro::console {
namespace {

constexpr QRgb kDiagramColour = qRgb(243, 243, 243);

map::TMapShapeRecord ShapeRecord(const TNetworkShape& S, int Parent) {
    map::TMapShapeRecord r;
    r.Kind = S.KindName();
    r.Parent = Parent;
    r.DeviceID = S.DeviceID;
    r.DeviceName = S.DeviceName;
    r.DeviceType = S.DeviceType();
    r.IP = S.IP;
    r.Mac = S.Mac;
    const QPointF at = S.scenePos();
    r.X = at.x();
    r.Y = at.y();
    r.Width = S.Size().width();
    r.Height = S.Size().height();
    r.Text = S.Text;
    r.FontFamily = S.Font.family();
    r.FontSize = S.Font.pointSize() > 0 ? S.Font.pointSize() : 10;
    r.FontBold = S.Font.bold();
    r.FontItalic = S.Font.italic();
    r.FontColor = S.FontColor.rgba();
    r.Color = S.Color.rgba();
    r.BorderColor = S.BorderColor.rgba();
    r.BorderVisible = S.BorderVisible;
    r.Transparent = S.Transparent;
    r.Style = S.Style;
    r.HAlign = static_cast<map::TMapHAlign>(S.HAlign);
    r.VAlign = static_cast<map::TMapVAlign>(S.VAlign);
    r.TextOffsetH = S.TextOffsetH;
    r.TextOffsetV = S.TextOffsetV;
    return r;
}

void ApplyRecord(TNetworkShape& S, const map::TMapShapeRecord& R) {
    S.SetDeviceType(R.DeviceType);
    S.DeviceID = R.DeviceID;
    S.DeviceName = R.DeviceName;
    S.IP = R.IP;
    S.Mac = R.Mac;
    S.Text = R.Text;
    if (!R.FontFamily.isEmpty()) {
        S.Font.setFamily(R.FontFamily);
    }
    S.Font.setPointSize(R.FontSize);
    S.Font.setBold(R.FontBold);
    S.Font.setItalic(R.FontItalic);
    S.FontColor = QColor::fromRgba(R.FontColor);
    S.Color = QColor::fromRgba(R.Color);
    S.BorderColor = QColor::fromRgba(R.BorderColor);
    S.BorderVisible = R.BorderVisible;
    S.Transparent = R.Transparent;
    S.Style = R.Style;
    S.HAlign = static_cast<TTextHAlign>(R.HAlign);
    S.VAlign = static_cast<TTextVAlign>(R.VAlign);
    S.TextOffsetH = R.TextOffsetH;
    S.TextOffsetV = R.TextOffsetV;
    if (R.Width > 0 && R.Height > 0) {
        S.SetSize(QSizeF(R.Width, R.Height));
    }
}

// Shapes in the order they are stored: each top-level shape, then its lamp.
void CollectShapes(const QList<QGraphicsItem*>& Items, QList<TNetworkShape*>& Out) {
    for (QGraphicsItem* item : Items) {
        if (auto* shape = dynamic_cast<TNetworkShape*>(item)) {
            Out.append(shape);
            QList<QGraphicsItem*> children = shape->childItems();
            CollectShapes(children, Out);
        }
    }
}

} // namespace

TMapConnection::TMapConnection(TNetworkShape* From, TNetworkShape* To) : FFrom(From), FTo(To) {
    setZValue(-1);
    Adjust();
}

void TMapConnection::Adjust() {
    if (FFrom == nullptr || FTo == nullptr) {
        return;
    }
    setLine(QLineF(FFrom->mapToScene(FFrom->ShapeRect().center()), FTo->mapToScene(FTo->ShapeRect().center())));
}

TMapScene::TMapScene(QObject* Parent) : QGraphicsScene(Parent) {
    setBackgroundBrush(QColor(kDiagramColour));
    setSceneRect(0, 0, 1000, 1058);
}

void TMapScene::SetDesignMode(bool Design) {
    FDesignMode = Design;
    update();
}

QList<TNetworkShape*> TMapScene::Shapes() const {
    QList<QGraphicsItem*> top;
    for (QGraphicsItem* item : items(Qt::AscendingOrder)) {
        if (item->parentItem() == nullptr) {
            top.append(item);
        }
    }
    QList<TNetworkShape*> shapes;
    CollectShapes(top, shapes);
    return shapes;
}

QList<TManagementShape*> TMapScene::ManagementShapes() const {
    QList<TManagementShape*> list;
    for (TNetworkShape* shape : Shapes()) {
        if (shape->IsManagementShape()) {
            list.append(static_cast<TManagementShape*>(shape));
        }
    }
    return list;
}

QList<TMapConnection*> TMapScene::Connections() const {
    QList<TMapConnection*> list;
    for (QGraphicsItem* item : items(Qt::AscendingOrder)) {
        if (item->type() == TMapConnection::Type) {
            list.append(static_cast<TMapConnection*>(item));
        }
    }
    return list;
}

void TMapScene::ClearMap() {
    // Lines first: they point at the shapes.
    for (TMapConnection* line : Connections()) {
        delete line;
    }
    clear();
    setBackgroundBrush(QColor(kDiagramColour));
    setSceneRect(0, 0, 1000, 1058);
    SelectedColor = QColor(179, 217, 255);
    SelectedTextColor = QColor(0, 0, 255);
    BackImageMode = map::TMapBackImageMode::Custom;
    BackImagePos = QPoint();
    BackImage = QImage();
    ShowGrid = false;
}

void TMapScene::LoadDocument(const map::TMapDocument& D) {
    setBackgroundBrush(QColor::fromRgba(D.Color));
    SelectedColor = QColor::fromRgba(D.SelectedColor);
    SelectedTextColor = QColor::fromRgba(D.SelectedTextColor);
    ShowGrid = D.ShowGrid;
    BackImageMode = D.BackImageMode;
    BackImagePos = QPoint(D.BackImageX, D.BackImageY);
    BackImage = D.BackImagePng.isEmpty() ? QImage() : QImage::fromData(D.BackImagePng, "PNG");
    AddDocumentShapes(D, QPointF());
}

QList<TNetworkShape*> TMapScene::AddDocumentShapes(const map::TMapDocument& D, const QPointF& Offset) {
    std::vector<TNetworkShape*> made(D.Shapes.size(), nullptr);
    QList<TNetworkShape*> added;
    QRectF bounds = sceneRect().united(QRectF(0, 0, 1000, 1058));
    for (std::size_t i = 0; i < D.Shapes.size(); ++i) {
        const map::TMapShapeRecord& r = D.Shapes[i];
        std::unique_ptr<TNetworkShape> shape = CreateMapShape(r.Kind);
        if (!shape) {
            continue;
        }
        ApplyRecord(*shape, r);
        TNetworkShape* raw = shape.get();
        TNetworkShape* parent = r.Parent >= 0 ? made[static_cast<std::size_t>(r.Parent)] : nullptr;
        auto* lamp = dynamic_cast<TStateLamp*>(raw);
        const QPointF at = QPointF(r.X, r.Y) + Offset;
        if (lamp != nullptr && parent != nullptr && parent->IsManagementShape()) {
            static_cast<TManagementShape*>(parent)->SetStateLamp(lamp);
            shape.release();
            raw->setPos(parent->mapFromScene(at));
        } else {
            addItem(shape.release());
            raw->setPos(at);
        }
        bounds = bounds.united(raw->sceneBoundingRect());
        made[i] = raw;
        added.append(raw);
    }
    for (const map::TMapConnectionRecord& c : D.Connections) {
        TNetworkShape* from = made[static_cast<std::size_t>(c.From)];
        TNetworkShape* to = made[static_cast<std::size_t>(c.To)];
        if (from == nullptr || to == nullptr) {
            continue;
        }
        auto* line = new TMapConnection(from, to);
        line->setPen(QPen(QColor::fromRgba(c.Color), c.Width,
                          c.Style == 0 ? Qt::SolidLine : static_cast<Qt::PenStyle>(c.Style)));
        addItem(line);
    }
    setSceneRect(bounds);
    return added;
}

map::TMapDocument TMapScene::SaveDocument() const {
    map::TMapDocument d;
    d.Color = backgroundBrush().color().rgba();
    d.SelectedColor = SelectedColor.rgba();
    d.SelectedTextColor = SelectedTextColor.rgba();
    d.ShowGrid = ShowGrid;
    d.BackImageMode = BackImageMode;
    d.BackImageX = BackImagePos.x();
    d.BackImageY = BackImagePos.y();
    if (!BackImage.isNull()) {
        QBuffer buffer(&d.BackImagePng);
        buffer.open(QIODevice::WriteOnly);
        BackImage.save(&buffer, "PNG");
    }
    map::TMapDocument shapes = SaveShapes(Shapes());
    d.Shapes = std::move(shapes.Shapes);
    d.Connections = std::move(shapes.Connections);
    return d;
}

map::TMapDocument TMapScene::SaveShapes(const QList<TNetworkShape*>& Shapes) const {
    map::TMapDocument d;
    std::unordered_map<const TNetworkShape*, int> index;
    for (TNetworkShape* shape : Shapes) {
        int parent = -1;
        if (auto* owner = dynamic_cast<TNetworkShape*>(shape->parentItem())) {
            auto found = index.find(owner);
            parent = found != index.end() ? found->second : -1;
        }
        index.emplace(shape, static_cast<int>(d.Shapes.size()));
        d.Shapes.push_back(ShapeRecord(*shape, parent));
    }
    for (TMapConnection* line : Connections()) {
        auto from = index.find(line->From());
        auto to = index.find(line->To());
        if (from == index.end() || to == index.end()) {
            continue;
        }
        map::TMapConnectionRecord c;
        c.From = from->second;
        c.To = to->second;
        c.Color = line->pen().color().rgba();
        c.Width = line->pen().width();
        c.Style = line->pen().style() == Qt::SolidLine ? 0 : static_cast<int>(line->pen().style());
        d.Connections.push_back(c);
    }
    return d;
}

void TMapScene::Tick() {
    for (TNetworkShape* shape : Shapes()) {
        shape->Tick();
    }
    update();
}

void TMapScene::drawBackground(QPainter* Painter, const QRectF& Rect) {
    QGraphicsScene::drawBackground(Painter, Rect);
    DrawBackImage(*Painter);
    if (ShowGrid && FDesignMode && GridStep > 1) {
        Painter->setPen(QPen(QColor(128, 128, 128), 0, Qt::DotLine));
        const double left = std::floor(Rect.left() / GridStep) * GridStep;
        const double top = std::floor(Rect.top() / GridStep) * GridStep;
        for (double x = left; x < Rect.right(); x += GridStep) {
            Painter->drawLine(QPointF(x, Rect.top()), QPointF(x, Rect.bottom()));
        }
        for (double y = top; y < Rect.bottom(); y += GridStep) {
            Painter->drawLine(QPointF(Rect.left(), y), QPointF(Rect.right(), y));
        }
    }
}

void TMapScene::DrawBackImage(QPainter& Painter) {
    QPainter* P = &Painter;
    if (BackImage.isNull()) {
        return;
    }
    const QRectF area = sceneRect();
    switch (BackImageMode) {
    case map::TMapBackImageMode::Stretch:
        P->drawImage(area, BackImage);
        break;
    case map::TMapBackImageMode::Tile:
        P->drawTiledPixmap(area, QPixmap::fromImage(BackImage));
        break;
    case map::TMapBackImageMode::Center:
        P->drawImage(area.center() - QPointF(BackImage.width() / 2.0, BackImage.height() / 2.0), BackImage);
        break;
    case map::TMapBackImageMode::Custom:
        P->drawImage(BackImagePos, BackImage);
        break;
    }
}

} // namespace kro::console
