#pragma once
// The map editor's standard commands on a diagram: the clipboard (our map document as JSON, read back through
// the stored map's bounded reader), deleting (a state lamp only with its shape), selecting, searching, the grid,
// z-order, the outline style, lines between shapes and the picture of the whole diagram. Each returns whether it
// changed the diagram, so that the editor marks the map modified only then.

#include "console/map/U_MapDocument.h"

#include <QImage>
#include <QList>
#include <QMimeData>
#include <QPointF>
#include <QString>

#include <array>
#include <functional>
#include <memory>

namespace kro::console {

class TMapConnection;
class TMapScene;
class TNetworkShape;

namespace mapedit {

// The clipboard format of copied shapes; the same JSON also goes as text.
inline constexpr const char* kMapMimeType = "application/x-kroleth-map+json";
// Zoom steps of the view menu, in percent.
inline constexpr std::array<int, 9> kZoomSteps = {200, 100, 75, 50, 25, 15, 10, 5, 1};

// The selected shapes that are not state lamps, in diagram order.
QList<TNetworkShape*> SelectedShapes(const TMapScene& Scene);
QList<TMapConnection*> SelectedConnections(const TMapScene& Scene);

// The selected shapes with their lamps and the lines between them; none when nothing is selected.
std::unique_ptr<QMimeData> CopySelection(const TMapScene& Scene);
struct TPasteResult {
    QList<TNetworkShape*> Shapes; // the shapes added, lamps included
    QString Error;                // why nothing was added
};
// Adds what Data holds moved by Offset and selects it. Data that are not our document change nothing.
TPasteResult PasteMapData(TMapScene& Scene, const QMimeData* Data, const QPointF& Offset);

// Deletes the selected lines and shapes (with their lamps and lines) when the diagram allows deleting. Selected
// lamps are deselected first: a lamp goes only with its shape.
bool DeleteSelection(TMapScene& Scene);
void SelectAllShapes(TMapScene& Scene);
// Selects every shape whose text contains Text, case ignored; the number selected.
int SearchShapes(TMapScene& Scene, const QString& Text);
// Moves the selected shapes onto the grid.
bool AlignToGrid(TMapScene& Scene, int Step);
bool ChangeZOrder(TMapScene& Scene, bool ToFront);
// Sets the outline style of the selected shapes that are not management shapes or lamps.
bool SetStyle(TMapScene& Scene, int Style);
bool SetTransparent(TMapScene& Scene, bool Transparent);
// Sets the fill pattern of the selected plain shapes (a network shape draws its picture and takes none).
bool SetPattern(TMapScene& Scene, map::TMapPattern Pattern);
// Whether the selection is one network shape (the pattern does not apply to it).
bool NetworkShapeSelected(const TMapScene& Scene);
// Runs Change on every selected shape (lamps left out); a shape it changed (it says so) is measured and painted
// again. Whether any changed.
bool ChangeShapes(TMapScene& Scene, const std::function<bool(TNetworkShape&)>& Change);
// Gives every selected shape the gradient or the shadow.
bool SetGradient(TMapScene& Scene, const map::TMapGradient& Gradient);
bool SetShadow(TMapScene& Scene, const map::TMapShadow& Shadow);
// A straight, solid line of width 1 without arrows from From to To, selected; none for the same shape twice.
TMapConnection* ConnectShapes(TMapScene& Scene, TNetworkShape* From, TNetworkShape* To);
// Lines follow their shapes after a move.
void AdjustConnections(TMapScene& Scene);
// The whole diagram as a picture (design look).
QImage DiagramPicture(TMapScene& Scene);

} // namespace mapedit
} // namespace kro::console
