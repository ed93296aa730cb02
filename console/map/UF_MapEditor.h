#pragma once
// The modal map editor: an administrator draws the map of one group on the viewer's own diagram (shapes from the
// gallery, lines, texts, a background picture), binds shapes to objects ("Link Objects"), places every object at
// once ("Place All"), and saves the map into MAP_DATA of the group's row of table Device. The diagram's earlier
// state is taken over at the start and given back at the end; the viewer reloads the stored map afterwards, so
// only saved changes remain. Main thread only.

#include "console/core/U_BackgroundJob.h"
#include "console/map/U_MapDocument.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QGraphicsView>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class FM_MapEditor;
}

class QComboBox;
class QLabel;
class QMenu;
class QSpinBox;

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TAppOptions;
class TDeviceList;
class TFM_Map;
class TManageObj;
class TMapConnection;
class TMapRuler;
class TMapScene;
class TNetworkShape;
class TFM_MapEditor;

// What the editor reaches of the console; the data module's parts unless a test gives its own.
struct TMapEditorHooks {
    TKroDatabase* Database = nullptr;
    TAppOptions* Options = nullptr;
    TDeviceList* Devices = nullptr;
    // The Yes/No/Cancel question (mrYes, mrNo, mrCancel); the common question box by default.
    std::function<int(const QString& Caption, const QString& Text)> AskYesNoCancel;
    // An error the operator must see (a failed save, a picture that cannot be read, refused clipboard data).
    std::function<void(const QString& Caption, const QString& Text)> ShowError;
    // The picture file for the background; empty when the operator cancels.
    std::function<QString(QWidget* Parent, const QString& Filter)> ChoosePicture;
    // The text to search for; empty when the operator cancels.
    std::function<QString(QWidget* Parent)> AskSearch;
    // A connection's new text; none when the operator cancels.
    std::function<std::optional<QString>(QWidget* Parent, const QString& Current)> AskConnectionText;
    // A gradient edited from Current; none when the operator cancels (the gradient dialog by default).
    std::function<std::optional<map::TMapGradient>(QWidget* Parent, const map::TMapGradient& Current)> AskGradient;
    // A shadow edited from Current; none when the operator cancels (the shadow dialog by default).
    std::function<std::optional<map::TMapShadow>(QWidget* Parent, const map::TMapShadow& Current)> AskShadow;
    // A connection's text font edited from Current (ViewFont for what it leaves to the view); none when the
    // operator cancels (our font dialog by default).
    std::function<std::optional<map::TMapFont>(QWidget* Parent, const map::TMapFont& Current, const QFont& ViewFont)>
        AskTextFont;
    // A connection's points edited; none when the operator cancels (the points dialog by default).
    std::function<std::optional<std::vector<map::TMapPointRecord>>(QWidget* Parent,
                                                                   const std::vector<map::TMapPointRecord>& Current)>
        AskPoints;
    // A colour chosen from Current; invalid when the operator cancels (Qt's colour dialog by default).
    std::function<QColor(QWidget* Parent, const QColor& Current)> AskColor;
    // Runs a popup menu at a screen position (a test answers it instead).
    std::function<void(QMenu& Menu, const QPoint& ScreenPos)> RunPopup;
    // Called once the editor is shown (a test drives the modal editor from here).
    std::function<void(TFM_MapEditor& Editor)> Shown;
};

// A gallery button: a basic style or a shape class, drawn as a preview of its shape.
class TTreeSpeedButton : public QToolButton {
    Q_OBJECT
public:
    TTreeSpeedButton(bool Basic, int Style, QString Kind, QWidget* Parent);
    ~TTreeSpeedButton() override;
    bool Basic() const { return FBasic; }
    int ShapeStyle() const { return FStyle; }
    const QString& Kind() const { return FKind; }
    // The rectangle the preview is drawn in: the button less 4 pixels (a lamp: 8 at the top, 9 at the bottom).
    QRect PreviewRect() const;
    // The word a button shows instead of a preview ("Internet"), empty for none, and the font that fits it into
    // the preview's width.
    QString Caption() const;
    QFont CaptionFont() const;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    bool FBasic;
    int FStyle;
    QString FKind;
    std::unique_ptr<TNetworkShape> FPreview;
};

// The diagram's view in the editor: gallery clicks add shapes, a drag with "Connect nodes" draws a line, keys
// go to the editor.
class TMapEditView : public QGraphicsView {
    Q_OBJECT
public:
    TMapEditView(TFM_MapEditor& Editor, QWidget* Parent);

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

private:
    TFM_MapEditor& FEditor;
};

class TFM_MapEditor : public QDialog {
    Q_OBJECT
public:
    TFM_MapEditor(QWidget* Owner, TMapScene& Scene, qint64 MapID, TMapEditorHooks Hooks = {});
    ~TFM_MapEditor() override;

    // Runs the editor modally on Scene; an error while it is shown is logged and the diagram given back.
    static void Execute(QWidget* Owner, TMapScene& Scene, qint64 MapID, TMapEditorHooks Hooks = {});

    qint64 CurrentID() const { return FCurrentID; }
    void SetCurrentID(qint64 ID);
    bool Modified() const { return FModified; }
    void SetModified(bool Modified);
    TMapScene& Scene() const { return FScene; }
    TMapEditView* View() const { return FView; }
    Ui::FM_MapEditor& Form() const { return *ui; }

    // The gallery button of a shape class or of a basic style's name, on any tab; none when the map mode
    // removed it.
    TTreeSpeedButton* GalleryButton(const QString& KindOrName) const;
    TTreeSpeedButton* ActiveTabButton(const QString& Kind) const;
    // Adds the button's shape at Point (or in Rect, which fixes its size), with its lamp; the shape added.
    TNetworkShape* AddGalleryShape(TTreeSpeedButton& Button, const QPointF& Point, const QRectF& Rect = QRectF());
    void BTN_PlaceAllClick();
    void LinkObjectChosen(int Index);
    // The entry of the list for an object's kind and the map mode, empty for none.
    static QString LinkObjectText(const TManageObj& Object, int MapMode);

    // Writes a stored diagram into MAP_DATA of row ID on the calling thread's connection: empty, or the reason it
    // failed.
    static QString WriteMapData(TKroDatabase* Database, qint64 ID, const QByteArray& Blob);
    // "&Save": the diagram is written off the GUI thread, as another program may hold the database's lock;
    // SaveFinished tells how it ended. A failure is shown and the map stays modified. False when nothing was
    // started (a save runs already).
    bool Save();
    bool Saving() const { return FSaveJob.Running(); }
    // True when the editor may close (asking first when the map changed). Answered Yes, the map is saved and
    // false returned: AfterSave runs once the save succeeded.
    bool FormCloseQuery(std::function<void()> AfterSave = {});
    void NewMap();
    void BBackImageClick();
    // Loads a picture file as the background; false (and said) when Qt cannot read it.
    bool LoadBackImage(const QString& File);
    void CBImageStyleChange(int Index);

    void CopyToClipboard();
    void PasteFromClipboard();
    void DeleteSelected();
    void SearchShapes();
    void EditSelectedShape();
    void EditBorder();
    void ConnectNodes(TNetworkShape* From, TNetworkShape* To);
    // The popups of a connection and of one of its points (at ScenePos); each item acts on Line.
    std::unique_ptr<QMenu> ConnectionPopup(TMapConnection& Line, const QPointF& ScenePos);
    std::unique_ptr<QMenu> PointPopup(TMapConnection& Line, int Point, const QPointF& ScenePos);
    // The popup of a shape (with its format items); it acts on the selection, which the shape joins.
    std::unique_ptr<QMenu> ShapePopup(TNetworkShape& Shape);
    // The panel's popup: background picture, bevel, border, colour, gradient, hot-tracking and hints.
    std::unique_ptr<QMenu> PanelPopup();
    // The popup of a right click at ScenePos in design: a connection point's, a connection's (which gets
    // selected), a shape's, the panel's on empty ground.
    std::unique_ptr<QMenu> DiagramPopup(const QPointF& ScenePos);
    // The panel's settings; each change marks the map modified.
    void SetBevel(map::TMapBevel Bevel);
    void SetPanelBorder(bool Border);
    void SetHotTrack(bool HotTrack);
    void SetShowHints(bool ShowHints);
    void EditPanelGradient();
    void EditPanelColor();
    // The fill of the selected shapes: gradient, shadow and (plain shapes) pattern; each change marks the map.
    void EditShapeGradient();
    void EditShapeShadow();
    void SetShapePattern(map::TMapPattern Pattern);
    // The selected shapes' text cut at their edges, picture of their own (a file; false and said when it cannot
    // be one), colour behind the pattern, text gradient and spacing between characters.
    void SetClipText(bool Clip);
    void EditShapeColor();
    void EditShapeFont();
    // "&Image...": a picture file chosen for the selected shapes.
    void ChooseShapeImage();
    bool LoadShapeImage(const QString& File);
    void ClearShapeImage();
    void EditShapeBackColor();
    void EditFontGradient();
    void SetFontSpacing(int Pixels);
    // The format toolbar's brush-pattern button and the format menu's pattern list.
    QToolButton* PatternButton() const { return FPatternButton; }
    QMenu* PatternMenu() const { return FPatternMenu; }
    // "&Edit Connection...": the connection dialog for Line.
    void EditConnection(TMapConnection& Line);
    // Runs a popup through the hook (a plain exec by default).
    void RunPopup(QMenu& Menu, const QPoint& ScreenPos);
    void SetPreview(bool Preview);
    void SetZoom(int Percent);
    void BuildNodeTree();
    // Handles a key on the diagram; false when it is not one of the editor's.
    bool DiagramKeyDown(QKeyEvent& Event);
    void ShowMouseAt(const QPointF& ScenePoint);
    QLabel* StatusPanel(int Index) const;

    bool LinkButtonDown() const;
    // The gallery shape button that is down, none when "Selection" or "Connect nodes" is.
    TTreeSpeedButton* ShapeButtonDown() const;
    void PressSelection();
    bool ZoomAllowed() const { return FZoomAllowed; }
    // The shortcuts the text editor may be started with, in the order of its list.
    static QList<QKeySequence> TextEditorKeys();
    // Edits Shape's text in place (the text editor's settings: enabled, font); Enter or leaving keeps the text,
    // Escape drops it. False when the text editor is off.
    bool StartTextEdit(TNetworkShape& Shape);
    QLineEdit* TextEditor() const { return FTextEditor; }
    // Whether a double click of Button starts the text editor.
    bool TextEditButton(Qt::MouseButton Button) const;
    // After shapes were moved with the mouse: onto the grid when it snaps.
    void SnapToGrid();
    // The mouse wheel: whether it zooms without Ctrl, and by how many percent a step.
    bool WheelZooms() const;
    // Status panel 3 and the rulers follow the zoom.
    void ShowZoom();
    int WheelStep() const;
    TMapRuler* HorizRuler() const { return FHorizRuler; }
    TMapRuler* VertRuler() const { return FVertRuler; }

protected:
    void reject() override;
    void showEvent(QShowEvent* Event) override;

Q_SIGNALS:
    void SaveFinished(bool Saved);

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void BuildGallery();
    void BuildMenus();
    void BuildToolbars();
    void FillLinkObjects();
    void FillSettings();
    void PanelSettingChanged();
    // A setting of the diagram changed (grid, selection colours): repainted, marked, the tabs refreshed.
    void DiagramSettingChanged();
    void ChooseDiagramColor(const QColor& Current, QColor& Setting);
    void UpdateCaption();
    void SelectionChanged();
    void AttachNewShape(TNetworkShape& Shape);
    QString ObjectName(qint64 ID) const;
    QWidget* GalleryTab(const QString& Name, bool Create);

    std::unique_ptr<Ui::FM_MapEditor> ui;
    TMapScene& FScene;
    TMapEditorHooks FHooks;
    TMapEditView* FView = nullptr;
    QPointer<TFM_Map> FViewer;
    qint64 FCurrentID = 0;
    bool FModified = false;
    bool FTakenOver = false;
    bool FShownOnce = false;
    bool FZoomAllowed = true;
    bool FPreview = false;
    bool FPlacing = false;
    int FNameCounter = 0;
    QList<TTreeSpeedButton*> FButtons;
    QList<QMetaObject::Connection> FConnections;
    // The diagram's state before editing.
    struct TEarlier {
        bool DesignMode = false;
        bool ShowGrid = false;
        bool ViewerSelect = true;
    } FEarlier;
    std::array<QLabel*, 5> FPanels{};
    QToolButton* FPatternButton = nullptr;
    QMenu* FPatternMenu = nullptr;
    QAction* FClipTextAction = nullptr;
    QPointer<QLineEdit> FTextEditor;
    TMapRuler* FHorizRuler = nullptr;
    TMapRuler* FVertRuler = nullptr;
    // The selection before its last change (single selection keeps the newest shape).
    QList<QGraphicsItem*> FSelectedBefore;
    QSpinBox* FFontSpacing = nullptr;
    TBackgroundJob<QString> FSaveJob{this};
    bool FChangedWhileSaving = false;
};

// Opens the editor on the viewer's diagram: deleting allowed, design mode on and every shape visible while it
// runs, and off again afterwards, also after an error.
void EditMap(QWidget* Owner, TMapScene& Scene, qint64 MapID, TMapEditorHooks Hooks = {});

} // namespace kro::console
