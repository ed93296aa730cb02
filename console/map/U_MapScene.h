#pragma once
// The map's diagram: the shapes and connection lines of one stored map, the diagram's colours and background
// picture, and design mode (the editor's), in which shapes paint without their states. Built from a stored
// document and written back to one; Tick advances every shape's blink counter once per repaint of the map.

#include "console/map/U_MapDocument.h"

#include <QColor>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QImage>

namespace kro::console {

class TNetworkShape;
class TManagementShape;

// A line between two shapes that follows them.
class TMapConnection : public QGraphicsLineItem {
public:
    enum { Type = UserType + 170 };
    TMapConnection(TNetworkShape* From, TNetworkShape* To);
    int type() const override { return Type; }
    TNetworkShape* From() const { return FFrom; }
    TNetworkShape* To() const { return FTo; }
    void Adjust();

private:
    TNetworkShape* FFrom;
    TNetworkShape* FTo;
};

class TMapScene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit TMapScene(QObject* Parent = nullptr);

    bool DesignMode() const { return FDesignMode; }
    void SetDesignMode(bool Design);
    QColor SelectedColor{179, 217, 255};
    QColor SelectedTextColor{0, 0, 255};
    map::TMapBackImageMode BackImageMode = map::TMapBackImageMode::Custom;
    QPoint BackImagePos;
    QImage BackImage;
    bool ShowGrid = false;
    int GridStep = 10;
    // The editor allows deleting only while it runs.
    bool AllowDelete = false;

    // Every shape, in the order the map stores them (lamps after their shape).
    QList<TNetworkShape*> Shapes() const;
    QList<TManagementShape*> ManagementShapes() const;
    QList<TMapConnection*> Connections() const;
    // Removes every item and puts the diagram's settings back to a new diagram's.
    void ClearMap();
    // Builds the diagram of a document (after ClearMap); shapes get their kind, fields, geometry and look.
    void LoadDocument(const map::TMapDocument& Document);
    // Adds the shapes and lines of a document moved by Offset (a paste); the shapes made, in document order.
    QList<TNetworkShape*> AddDocumentShapes(const map::TMapDocument& Document, const QPointF& Offset);
    map::TMapDocument SaveDocument() const;
    // The document of the given shapes (with their lamps) and the lines between them, without diagram settings.
    map::TMapDocument SaveShapes(const QList<TNetworkShape*>& Shapes) const;
    // One repaint tick: every shape's counter advances once, then everything is repainted.
    void Tick();

protected:
    void drawBackground(QPainter* Painter, const QRectF& Rect) override;

private:
    void DrawBackImage(QPainter& Painter);
    bool FDesignMode = false;
};

} // namespace kro::console
