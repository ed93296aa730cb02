/*
 * Runs a modal editor on a diagram borrowed from its caller: the operator places, links, formats
 * and deletes shapes, and the result is stored as the object's MAP_DATA. The view turns mouse,
 * wheel and key events into calls on the dialog, which changes the scene, partly through the
 * mapedit helpers, and marks the map modified. FormShow takes the scene over and FormClose gives
 * it back with its earlier flags, so the two must stay paired. Saving first turns the scene into
 * bytes, then writes them in a job that ends with SaveFinished. Questions to the operator mostly
 * go through hooks, which have standard dialogs as defaults.
 */
#include "console/map/UF_MapEditor.h"

#include "ui_UF_MapEditor.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSessions.h"
#include "console/map/UF_Map.h"
#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapDocument.h"
#include "console/map/U_MapEditCommands.h"
#include "console/map/U_MapFormatDialogs.h"
#include "console/map/U_MapRuler.h"
#include "console/map/U_MapScene.h"

#include "common/U_ExceptionLog.h"
#include "common/db/KroQuery.h"
#include "common/ui/CU_MsgDlg.h"

#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontComboBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QImageReader>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace kro::console {
namespace {

// The placeholder takes the object's name, or ROOT for the map with identifier 0; UpdateCaption
// fills it.
const QString kCaptionFormat = QStringLiteral("Network Map Editing - %1");
const QString kQuestionCaption = QStringLiteral(" KRO - Map Editor ");
// The largest background picture taken: the stored map's reader refuses larger ones.
// The largest picture file the editor opens.
constexpr qsizetype kMaxPictureFile = 64 * 1024 * 1024;

// A style with its English name. The name is the menu text, the tool tip and the button's object
// name, so changing it also changes what GalleryButton finds.
struct TBasicStyle {
    const char* Name;
    int Style;
};
// The order here is the order of the gallery buttons and of the Style menu. The size is part of
// the type, so one more style also needs a larger number.
constexpr std::array<TBasicStyle, 12> kBasicStyles = {{{"Rectangle", ss_Rectangle},
                                                       {"Ellipse", ss_Ellipse},
                                                       {"Triangle Top", ss_TriangleTop},
                                                       {"Triangle Bottom", ss_TriangleBottom},
                                                       {"Triangle Left", ss_TriangleLeft},
                                                       {"Triangle Right", ss_TriangleRight},
                                                       {"Line", ss_Line},
                                                       {"Horiz.Line", ss_HorizLine},
                                                       {"Vert.Line", ss_VertLine},
                                                       {"Inverted Line", ss_InvertedLine},
                                                       {"Diamond", ss_Diamond},
                                                       {"Round Rectangle", ss_RoundRectangle}}};

// The free shapes of the tab "Other": drawn outlines and a text, stored as plain shapes.
struct TFreeShape {
    const char* Name;
    int Style;
    bool Text;
};
// The name "Text" is compared in the button's painting and in AddGalleryShape, which drops fill
// and border for it; renaming the entry would turn it into an ordinary rounded rectangle.
constexpr std::array<TFreeShape, 3> kFreeShapes = {
    {{"Polygon", ss_Polygon, false}, {"PolyLine", ss_PolyLine, false}, {"Text", ss_RoundRectangle, true}}};

// The line in which a shape's text is edited in place: Escape drops the edit, Enter and leaving keep it.
class TInPlaceEdit : public QLineEdit {
public:
    // Done is called at most once, with true to keep the text and false to drop it. It is also the
    // place where the line is hidden and scheduled for deletion.
    TInPlaceEdit(QWidget* Parent, std::function<void(bool Keep)> Done) : QLineEdit(Parent), FDone(std::move(Done)) {}
    // Ends the edit from a key, from a loss of focus or from outside, whichever comes first; later
    // calls find no callback and do nothing.
    void Finish(bool Keep) {
        if (FDone) {
            // The callback is taken out before it runs because it hides the line and moves the
            // focus, which brings focusOutEvent back here. Without this, Escape would be followed
            // by a second Finish(true) that keeps the text.
            auto done = std::move(FDone);
            FDone = nullptr;
            done(Keep);
        }
    }

protected:
    void keyPressEvent(QKeyEvent* Event) override {
        if (Event->key() == Qt::Key_Escape || Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
            // The key ends here. If it travelled up to the dialog, Escape would ask to close the
            // whole editor and Enter could press a default button.
            Event->accept();
            Finish(Event->key() != Qt::Key_Escape);
            return;
        }
        QLineEdit::keyPressEvent(Event);
    }
    void focusOutEvent(QFocusEvent* Event) override {
        QLineEdit::focusOutEvent(Event);
        // Clicking elsewhere counts as keeping the text. After Escape the callback is already
        // gone, so this call changes nothing.
        Finish(true);
    }

private:
    std::function<void(bool)> FDone;
};

const QString kNetworkItemTab = QStringLiteral("Network Item");
const QString kOtherTab = QStringLiteral("Other");

// The switch families told apart by model name; they matter in map mode 0, where the object's own
// model decides its shape and label.
enum class TSeries { KQ, BW, iBW };

// Compares the beginning of the model name without regard to case: "ibw602" gives iBW and "BW601"
// gives BW. A name with neither beginning, an empty one included, counts as KQ.
TSeries SeriesOf(const TKRODevice& Device) {
    const QString model = Device.GetModelName().toUpper();
    if (model.startsWith(QLatin1String("IBW"))) {
        return TSeries::iBW;
    }
    if (model.startsWith(QLatin1String("BW"))) {
        return TSeries::BW;
    }
    return TSeries::KQ;
}

// IsDevice is tested first because the cast to TKRODevice is valid just for devices; a group must
// not reach it.
bool IsChassis(const TManageObj& Object) {
    return Object.IsDevice && static_cast<const TKRODevice&>(Object).IsBackboneModel();
}

// The own switch's shape class for the map mode; empty for a mode that places none.
QString OwnSwitchKind(const TKRODevice& Device, int MapMode) {
    // Modes 1 to 3 force one class whatever the model is, and mode 0 lets the model decide. In
    // mode 2 a BW switch is therefore drawn as TKQ106.
    switch (MapMode) {
    case 1:
        return QStringLiteral("TBW601");
    case 2:
        return QStringLiteral("TKQ106");
    case 3:
        return QStringLiteral("TiBW602");
    case 0:
        switch (SeriesOf(Device)) {
        case TSeries::BW:
            return QStringLiteral("TBW601");
        case TSeries::iBW:
            return QStringLiteral("TiBW602");
        case TSeries::KQ:
            return QStringLiteral("TKQ106");
        }
        break;
    default:
        break;
    }
    return {};
}

// The shape class "Place All" gives an object, empty for none.
QString PlaceKind(const TManageObj& Object, int MapMode) {
    // Groups are answered before the device type is looked at, so the cast to TKRODevice below is
    // reached by an own switch and not by a group.
    if (Object.IsGroup()) {
        return QStringLiteral("TManagementGroup");
    }
    switch (Object.DeviceType) {
    case kDeviceTypeOwnSwitch:
        return OwnSwitchKind(static_cast<const TKRODevice&>(Object), MapMode);
    case 2:
        return QStringLiteral("TRouter");
    case 3:
        return QStringLiteral("TSwitch");
    case 4:
        return QStringLiteral("THub");
    case 5:
        return QStringLiteral("TFirewall");
    case 6:
        return QStringLiteral("TServer");
    case 8:
        return QStringLiteral("TOtherDevice");
    default:
        return {}; // 7 is an access point: no shape
    }
}

// The own-switch classes a map mode keeps in the gallery.
bool GalleryKeeps(const QString& Kind, int MapMode) {
    // The filter concerns the three own-switch classes; other kinds stay in the gallery whatever
    // the mode. In mode 2, for example, TKQ106 and TRouter stay while TBW601 and TiBW602 go.
    const bool own =
        Kind == QLatin1String("TBW601") || Kind == QLatin1String("TKQ106") || Kind == QLatin1String("TiBW602");
    if (!own) {
        return true;
    }
    switch (MapMode) {
    case 0:
        return true;
    case 1:
        return Kind == QLatin1String("TBW601");
    case 2:
        return Kind == QLatin1String("TKQ106");
    case 3:
        return Kind == QLatin1String("TiBW602");
    default:
        return false;
    }
}

// The options' run-time lock for a walk over the shapes; released on every way out, never across I/O.
class TOptionsLock {
public:
    // A null pointer is allowed and means no locking, which is the case when there is neither a
    // data module nor an options hook.
    explicit TOptionsLock(TAppOptions* Options) : FOptions(Options) {
        if (FOptions != nullptr) {
            FOptions->Lock();
        }
    }
    ~TOptionsLock() {
        if (FOptions != nullptr) {
            FOptions->Unlock();
        }
    }
    // A copy would unlock the same options a second time, so copying is ruled out.
    TOptionsLock(const TOptionsLock&) = delete;
    TOptionsLock& operator=(const TOptionsLock&) = delete;

private:
    TAppOptions* FOptions;
};

// Builds the filter for the file dialog from the formats Qt can read here, with a joint entry
// first. For bmp and png it gives "All (*.bmp *.png);;BMP (*.bmp);;PNG (*.png)".
QString PictureFilter() {
    QStringList patterns;
    QStringList entries;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        const QString pattern = QStringLiteral("*.") + QString::fromLatin1(format);
        patterns << pattern;
        entries << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(format).toUpper(), pattern);
    }
    return QStringLiteral("All (%1);;").arg(patterns.join(QLatin1Char(' '))) + entries.join(QStringLiteral(";;"));
}

} // namespace

// ---- TTreeSpeedButton

TTreeSpeedButton::TTreeSpeedButton(bool Basic, int Style, QString Kind, QWidget* Parent)
    : QToolButton(Parent), FBasic(Basic), FStyle(Style), FKind(std::move(Kind)) {
    setCheckable(true);
    setAutoRaise(true);
    setFixedSize(40, 40);
}

TTreeSpeedButton::~TTreeSpeedButton() = default;

// The area for the drawing inside the 40 by 40 button: 32 by 32 pixels, or 32 by 23 for the lamp
// (40 less 8 above and 9 below).
QRect TTreeSpeedButton::PreviewRect() const {
    if (FKind == QLatin1String("TStateLamp")) {
        return rect().adjusted(4, 8, -4, -9);
    }
    return rect().adjusted(4, 4, -4, -4);
}

// A caption that is not empty makes paintEvent write the word in place of the shape.
QString TTreeSpeedButton::Caption() const {
    return FKind == QLatin1String("TInternet") ? QStringLiteral("Internet") : QString();
}

QFont TTreeSpeedButton::CaptionFont() const {
    // 10 points where they fit, smaller on a screen whose font is wider than the button.
    QFont caption = font();
    // Tries 10, 9, 8, 7 and 6 points and stops at the first that fits the preview's width. If none
    // fits, 6 points remain and the text may be cut.
    for (int points = 10; points > 5; --points) {
        caption.setPointSize(points);
        if (QFontMetrics(caption).horizontalAdvance(Caption()) <= PreviewRect().width()) {
            break;
        }
    }
    return caption;
}

// Draws the button's frame and state through the base class, then one of three contents: the
// letter A for "Text", a caption, or a small picture of the shape the button would place.
void TTreeSpeedButton::paintEvent(QPaintEvent* Event) {
    QToolButton::paintEvent(Event);
    QPainter painter(this);
    const QRect area = PreviewRect();
    if (objectName() == QLatin1String("Text")) {
        QFont bold = font();
        bold.setBold(true);
        bold.setPointSize(16);
        painter.setFont(bold);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("A"));
        return;
    }
    if (!Caption().isEmpty()) {
        painter.setFont(CaptionFont());
        painter.drawText(area, Qt::AlignCenter, Caption());
        return;
    }
    // The sample shape is made at the first painting and kept for later ones. When the class name
    // yields no shape, the button stays blank and the next painting tries again.
    if (!FPreview) {
        FPreview = CreateMapShape(FKind);
        if (!FPreview) {
            return;
        }
        FPreview->Style = FStyle;
        FPreview->Text.clear();
        // The plain outlines are given a fill and a border so that their form can be seen on the
        // button; network shapes keep the look they are created with.
        if (FBasic || FKind == QLatin1String("TTreeNodeShape")) {
            FPreview->Transparent = false;
            FPreview->BorderVisible = true;
        }
    }
    // The shape scaled into the area.
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF size = FPreview->Size();
    // The smaller ratio keeps the proportions. A shape of 100 by 50 in an area of 32 by 32 gives
    // min(0.32, 0.64) = 0.32 and is drawn 32 by 16. The lower bound of 1.0 prevents a division by
    // zero for a shape without size.
    const double scale =
        std::min(area.width() / std::max(1.0, size.width()), area.height() / std::max(1.0, size.height()));
    // The painter applies these to the shape in reverse order: its middle is moved to the origin,
    // scaled there, and then placed in the middle of the area. Another order would push the
    // drawing off centre.
    painter.translate(area.center());
    painter.scale(scale, scale);
    painter.translate(-size.width() / 2, -size.height() / 2);
    FPreview->TNetworkShape::paint(&painter, nullptr, nullptr); // the drawing only: a preview has no object
}

// ---- TMapEditView

TMapEditView::TMapEditView(TFM_MapEditor& Editor, QWidget* Parent) : QGraphicsView(Parent), FEditor(Editor) {
    setObjectName(QStringLiteral("MapEditView"));
    setRenderHint(QPainter::Antialiasing);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A drag that starts on empty ground selects by rubber band; drags for a new link are caught
    // in mousePressEvent before the base class sees them.
    setDragMode(QGraphicsView::RubberBandDrag);
    // Without tracking, move events would arrive just while a button is held, and the status bar
    // and rulers could not follow the pointer.
    setMouseTracking(true);
}

namespace {

// Finds the topmost network shape at a view position, or null. A lamp sitting on a device answers
// with the device, so that linking and text editing reach the device and not its small lamp.
TNetworkShape* ShapeAt(QGraphicsView& View, const QPoint& At) {
    for (QGraphicsItem* item : View.items(At)) {
        if (auto* shape = dynamic_cast<TNetworkShape*>(item)) {
            if (auto* lamp = dynamic_cast<TStateLamp*>(shape); lamp != nullptr && lamp->parentItem() != nullptr) {
                return static_cast<TNetworkShape*>(lamp->parentItem());
            }
            return shape;
        }
    }
    return nullptr;
}

} // namespace

// A left press has one of three meanings, tested in this order: place the gallery shape whose
// button is down, start a link, or the normal selecting and moving of the base class.
void TMapEditView::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton && scene() != nullptr) {
        const QPoint at = Event->position().toPoint();
        if (TTreeSpeedButton* button = FEditor.ShapeButtonDown()) {
            FEditor.AddGalleryShape(*button, mapToScene(at));
            Event->accept();
            return;
        }
        if (FEditor.LinkButtonDown()) {
            TNetworkShape* from = ShapeAt(*this, at);
            // The start of a link waits in a dynamic property until the release. It goes through
            // void*, so it must be stored from and read back as exactly TNetworkShape*. A press on
            // empty ground stores null, and the release then links nothing.
            setProperty("linkFrom", QVariant::fromValue(static_cast<void*>(from)));
            Event->accept();
            return;
        }
    }
    QGraphicsView::mousePressEvent(Event);
}

void TMapEditView::mouseMoveEvent(QMouseEvent* Event) {
    // The status bar and the rulers get scene coordinates, so their numbers stay the same at each
    // zoom.
    FEditor.ShowMouseAt(mapToScene(Event->position().toPoint()));
    QGraphicsView::mouseMoveEvent(Event);
}

void TMapEditView::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton && FEditor.LinkButtonDown()) {
        auto* from = static_cast<TNetworkShape*>(property("linkFrom").value<void*>());
        // Cleared before anything else happens, so that a pointer from this drag cannot serve a
        // later release.
        setProperty("linkFrom", QVariant());
        TNetworkShape* to = ShapeAt(*this, Event->position().toPoint());
        // The start shape may have gone meanwhile (a key deleted it): only shapes still on the map connect.
        if (from != nullptr && to != nullptr && scene() != nullptr && scene()->items().contains(from)) {
            FEditor.ConnectNodes(from, to);
        }
        Event->accept();
        return;
    }
    // Must be read before the base class handles the release, because that lets go of the grabbed
    // item. A grabbed item means shapes may have been dragged, and then they are put on the grid
    // if snapping is on.
    const bool moving =
        Event->button() == Qt::LeftButton && scene() != nullptr && scene()->mouseGrabberItem() != nullptr;
    QGraphicsView::mouseReleaseEvent(Event);
    if (moving) {
        FEditor.SnapToGrid();
    }
}

// The editor's own keys come first; what it does not take goes on to the scene and the view.
void TMapEditView::keyPressEvent(QKeyEvent* Event) {
    if (FEditor.DiagramKeyDown(*Event)) {
        Event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(Event);
}

void TMapEditView::contextMenuEvent(QContextMenuEvent* Event) {
    if (scene() != nullptr) {
        // The menu lives until the end of this block, so RunPopup must not return before the
        // operator has finished with it. Preview gives no menu, and the event then goes to the
        // base class.
        if (std::unique_ptr<QMenu> menu = FEditor.DiagramPopup(mapToScene(Event->pos()))) {
            FEditor.RunPopup(*menu, Event->globalPos());
            Event->accept();
            return;
        }
    }
    QGraphicsView::contextMenuEvent(Event);
}

void TMapEditView::leaveEvent(QEvent* Event) {
    // An empty position tells the scene that the pointer is no longer over the diagram.
    FEditor.Scene().SetMousePos(std::nullopt);
    QGraphicsView::leaveEvent(Event);
}

// Starts editing in place when the chosen mouse button hits a shape. If the button does not match,
// or an edit is already open, the double click is handled normally.
void TMapEditView::mouseDoubleClickEvent(QMouseEvent* Event) {
    TNetworkShape* shape = ShapeAt(*this, Event->position().toPoint());
    if (shape != nullptr && FEditor.TextEditButton(Event->button()) && FEditor.StartTextEdit(*shape)) {
        Event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(Event);
}

void TMapEditView::wheelEvent(QWheelEvent* Event) {
    // The wheel zooms with Ctrl held, or without it when the wheel setting says so, and in both
    // cases just while zooming is allowed. Otherwise it scrolls.
    if ((Event->modifiers().testFlag(Qt::ControlModifier) || FEditor.WheelZooms()) && FEditor.ZoomAllowed()) {
        // The present zoom is read from the view itself: a scale of 1.1 is 110 percent, and a step
        // of 10 leads to 120 or 100. SetZoom keeps the result in its range.
        const int now = static_cast<int>(std::lround(transform().m11() * 100));
        const int step = FEditor.WheelStep();
        FEditor.SetZoom(Event->angleDelta().y() > 0 ? now + step : now - step);
        Event->accept();
        return;
    }
    QGraphicsView::wheelEvent(Event);
}

// ---- TFM_MapEditor

TFM_MapEditor::TFM_MapEditor(QWidget* Owner, TMapScene& Scene, qint64 MapID, TMapEditorHooks Hooks)
    : QDialog(Owner), ui(std::make_unique<Ui::FM_MapEditor>()), FScene(Scene), FHooks(std::move(Hooks)),
      FViewer(qobject_cast<TFM_Map*>(Owner)), FCurrentID(MapID) {
    ui->setupUi(this);
    TeDM* dm = eDM();
    // Hooks left empty by the caller are filled here. The pointers come from the data module and
    // stay null without one, which is why later code tests Options and Devices before use; the
    // functions get standard dialogs.
    if (FHooks.Database == nullptr && dm != nullptr && dm->Sessions() != nullptr) {
        FHooks.Database = &dm->Sessions()->Server();
    }
    if (FHooks.Options == nullptr && dm != nullptr) {
        FHooks.Options = &dm->Options();
    }
    if (FHooks.Devices == nullptr && dm != nullptr) {
        FHooks.Devices = dm->DeviceList();
    }
    if (!FHooks.AskYesNoCancel) {
        FHooks.AskYesNoCancel = [](const QString& Caption, const QString& Text) {
            return GF_AskYesNoCancel(Caption, Text);
        };
    }
    if (!FHooks.ShowError) {
        FHooks.ShowError = [](const QString& Caption, const QString& Text) { GF_ShowError(Caption, Text); };
    }
    if (!FHooks.ChoosePicture) {
        FHooks.ChoosePicture = [](QWidget* Parent, const QString& Filter) {
            return QFileDialog::getOpenFileName(Parent, QStringLiteral("Back Image"), QString(), Filter);
        };
    }
    if (!FHooks.AskSearch) {
        FHooks.AskSearch = [](QWidget* Parent) {
            // Cancelling gives an empty text, which SearchShapes treats as nothing to search for.
            return QInputDialog::getText(Parent, QStringLiteral("Search"), QStringLiteral("Text"));
        };
    }
    if (!FHooks.AskConnectionText) {
        // Cancelling returns no value, while an empty text confirmed with OK is a value and
        // removes the connection's text. The length is cut to what a map may hold.
        FHooks.AskConnectionText = [](QWidget* Parent, const QString& Current) -> std::optional<QString> {
            bool ok = false;
            const QString text = QInputDialog::getText(Parent, QStringLiteral("Text"), QStringLiteral("Text"),
                                                       QLineEdit::Normal, Current, &ok);
            return ok ? std::optional<QString>(text.left(map::kMaxMapText)) : std::nullopt;
        };
    }
    if (!FHooks.AskGradient) {
        FHooks.AskGradient = [](QWidget* Parent, const map::TMapGradient& Current) -> std::optional<map::TMapGradient> {
            TGradientDialog dialog(Current, Parent);
            return dialog.exec() == QDialog::Accepted ? std::optional(dialog.Gradient()) : std::nullopt;
        };
    }
    if (!FHooks.AskShadow) {
        FHooks.AskShadow = [](QWidget* Parent, const map::TMapShadow& Current) -> std::optional<map::TMapShadow> {
            TShadowDialog dialog(Current, Parent);
            return dialog.exec() == QDialog::Accepted ? std::optional(dialog.Shadow()) : std::nullopt;
        };
    }
    if (!FHooks.AskTextFont) {
        FHooks.AskTextFont = [](QWidget* Parent, const map::TMapFont& Current,
                                const QFont& ViewFont) -> std::optional<map::TMapFont> {
            TTextFontDialog dialog(Current, ViewFont, Parent);
            return dialog.exec() == QDialog::Accepted ? std::optional(dialog.TextFont()) : std::nullopt;
        };
    }
    if (!FHooks.AskPoints) {
        FHooks.AskPoints =
            [](QWidget* Parent,
               const std::vector<map::TMapPointRecord>& Current) -> std::optional<std::vector<map::TMapPointRecord>> {
            TPointsDialog dialog(Current, Parent);
            return dialog.exec() == QDialog::Accepted ? std::optional(dialog.Points()) : std::nullopt;
        };
    }
    if (!FHooks.AskColor) {
        FHooks.AskColor = [](QWidget* Parent, const QColor& Current) {
            // A cancelled dialog returns an invalid colour; callers test isValid before they use
            // it.
            return QColorDialog::getColor(Current, Parent, QString(), QColorDialog::ShowAlphaChannel);
        };
    }
    if (!FHooks.RunPopup) {
        // exec blocks until the menu closes. A replacement hook has to finish with the menu before
        // it returns as well, since the caller destroys it afterwards.
        FHooks.RunPopup = [](QMenu& Menu, const QPoint& ScreenPos) { Menu.exec(ScreenPos); };
    }
    // The controls must exist before FormShow connects them to the scene and fills them.
    FormCreate();
    FormShow();
}

TFM_MapEditor::~TFM_MapEditor() {
    // Gives the diagram back however the dialog ends, including when an exception leaves exec.
    // FormClose does nothing if that has already happened.
    FormClose();
}

// Builds the parts that do not come from the form file and connects the controls. The diagram is
// not shown yet; the view gets its scene in FormShow.
void TFM_MapEditor::FormCreate() {
    ui->TabControl1->addTab(QStringLiteral("Design"));
    ui->TabControl1->addTab(QStringLiteral("Preview"));
    // The view with its rulers above and to the left.
    auto* ruled = new QWidget(ui->PanelTree);
    // Two rows and two columns without gaps, so that each ruler lies directly against the view it
    // measures. The upper left cell stays empty.
    auto* grid = new QGridLayout(ruled);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    FView = new TMapEditView(*this, ruled);
    FHorizRuler = new TMapRuler(Qt::Horizontal, *FView, ruled);
    FVertRuler = new TMapRuler(Qt::Vertical, *FView, ruled);
    grid->addWidget(FHorizRuler, 0, 1);
    grid->addWidget(FVertRuler, 1, 0);
    grid->addWidget(FView, 1, 1);
    ui->PanelTreeLayout->addWidget(ruled);
    // The status bar's fields by index: 0 the shape's class, 1 its text, 2 position and size, 3
    // the zoom and 4 the state of saving.
    for (std::size_t i = 0; i < FPanels.size(); ++i) {
        FPanels[i] = new QLabel(ui->StatusBar1);
        FPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        FPanels[i]->setMinimumWidth(i == 4 ? 70 : 120);
        ui->StatusBar1->addWidget(FPanels[i]);
    }
    ui->SpeedNormal->setAutoExclusive(true);
    ui->SpeedLink->setAutoExclusive(true);
    // This order matters: the toolbar's pattern button uses the menu made in BuildMenus, and the
    // View menu needs the rulers made above.
    BuildGallery();
    BuildMenus();
    BuildToolbars();

    connect(ui->TabControl1, &QTabBar::currentChanged, this, [this](int Index) { SetPreview(Index == 1); });
    connect(ui->CB_LinkObject, &QComboBox::activated, this, &TFM_MapEditor::LinkObjectChosen);
    connect(ui->BTN_PlaceAll, &QPushButton::clicked, this, &TFM_MapEditor::BTN_PlaceAllClick);
    connect(ui->BBackImage, &QPushButton::clicked, this, &TFM_MapEditor::BBackImageClick);
    connect(ui->CBImageStyle, &QComboBox::activated, this, &TFM_MapEditor::CBImageStyleChange);
    connect(ui->BkImage_X, &QSpinBox::valueChanged, this, [this](int X) {
        FScene.BackImagePos.setX(X);
        FScene.update();
    });
    connect(ui->BkImage_Y, &QSpinBox::valueChanged, this, [this](int Y) {
        FScene.BackImagePos.setY(Y);
        FScene.update();
    });
    connect(ui->TrackBarZoom, &QSlider::valueChanged, this, [this](int Value) { SetZoom(Value); });
    connect(ui->UDZoom, &QSpinBox::valueChanged, this, [this](int Value) { SetZoom(Value); });
    connect(ui->CBGrid, &QCheckBox::toggled, this, [this](bool On) {
        FScene.ShowGrid = On;
        FScene.update();
    });
    // The comparison keeps the map unmodified when the box is merely set to the value the scene
    // already has.
    connect(ui->GridStep, &QSpinBox::valueChanged, this, [this](int Step) {
        if (FScene.GridStep != Step) {
            FScene.GridStep = Step;
            DiagramSettingChanged();
        }
    });
    // The first pen style is left out of the grid's list, so entry 0 of the box is style 1. The
    // handler adds one to the index and FillSettings takes one away.
    ui->CBGridStyle->addItems(PenStyleNames().mid(1));
    connect(ui->CBGridStyle, &QComboBox::activated, this, [this](int Index) {
        if (FScene.GridStyle != PenStyleAt(Index + 1)) {
            FScene.GridStyle = PenStyleAt(Index + 1);
            DiagramSettingChanged();
        }
    });
    connect(ui->ButtonGridColor, &QPushButton::clicked, this,
            [this] { ChooseDiagramColor(FScene.GridColor, FScene.GridColor); });
    // This box uses clicked and not toggled, as do the panel's boxes below: FillSettings sets them
    // from code, and that must not count as a change by the operator.
    connect(ui->CBGridSnap, &QCheckBox::clicked, this, [this](bool On) {
        FScene.GridSnap = On;
        DiagramSettingChanged();
    });
    connect(ui->ButtonSelColor, &QPushButton::clicked, this,
            [this] { ChooseDiagramColor(FScene.SelectedColor, FScene.SelectedColor); });
    connect(ui->ButtonSelTextColor, &QPushButton::clicked, this,
            [this] { ChooseDiagramColor(FScene.SelectedTextColor, FScene.SelectedTextColor); });
    connect(ui->BDefaultColors, &QPushButton::clicked, this, [this] {
        // A new scene is made just to read its default colours, so that these are not repeated
        // here.
        const TMapScene fresh;
        if (FScene.SelectedColor != fresh.SelectedColor || FScene.SelectedTextColor != fresh.SelectedTextColor) {
            FScene.SelectedColor = fresh.SelectedColor;
            FScene.SelectedTextColor = fresh.SelectedTextColor;
            DiagramSettingChanged();
        }
    });
    connect(ui->CBAllowDelete, &QCheckBox::toggled, this, [this](bool On) { FScene.AllowDelete = On; });
    // One handler serves both boxes: entry 1 shows the bar at all times, entry 2 hides it, and the
    // others show it when needed.
    for (QComboBox* bar : {ui->CBHorizScroll, ui->CBVertScroll}) {
        connect(bar, &QComboBox::activated, this, [this, bar](int Index) {
            const Qt::ScrollBarPolicy policy = Index == 1   ? Qt::ScrollBarAlwaysOn
                                               : Index == 2 ? Qt::ScrollBarAlwaysOff
                                                            : Qt::ScrollBarAsNeeded;
            if (bar == ui->CBHorizScroll) {
                FView->setHorizontalScrollBarPolicy(policy);
            } else {
                FView->setVerticalScrollBarPolicy(policy);
            }
        });
    }
    // The box's entries have the same order as TextEditorKeys, and DiagramKeyDown finds the chosen
    // key by index. The two lists must not be sorted or filtered separately.
    for (const QKeySequence& key : TextEditorKeys()) {
        ui->CBTextEditKey->addItem(key.toString(QKeySequence::PortableText));
    }
    // F2 is the default. It sits at index 53: 52 letter combinations come first, then F1 at 52.
    ui->CBTextEditKey->setCurrentIndex(static_cast<int>(TextEditorKeys().indexOf(QKeySequence(Qt::Key_F2))));
    // Entry 1 is the left button, as TextEditButton reads it.
    ui->CBTextEditMouse->setCurrentIndex(1);
    connect(ui->CBMouseZoom, &QCheckBox::toggled, this, [this](bool On) { FZoomAllowed = On; });
    connect(ui->ButtonColor1, &QPushButton::clicked, this, &TFM_MapEditor::EditPanelColor);
    connect(ui->CBBorder, &QCheckBox::clicked, this, &TFM_MapEditor::SetPanelBorder);
    connect(ui->BGradPanel, &QPushButton::clicked, this, &TFM_MapEditor::EditPanelGradient);
    connect(ui->CBHotTrack, &QCheckBox::clicked, this, &TFM_MapEditor::SetHotTrack);
    connect(ui->CBShowHints, &QCheckBox::clicked, this, &TFM_MapEditor::SetShowHints);
    connect(ui->NodeTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* Item) {
        // The tree keeps bare pointers, and a shape may have been deleted since the tree was
        // built. The pointer is therefore looked up among the scene's shapes before it is used.
        auto* shape = static_cast<TNetworkShape*>(Item->data(0, Qt::UserRole).value<void*>());
        if (shape != nullptr && FScene.Shapes().contains(shape)) {
            FScene.clearSelection();
            shape->setSelected(true);
            FView->ensureVisible(shape);
        }
    });
}

void TFM_MapEditor::BuildGallery() {
    // "Other": the basic styles, then the free shapes; "Network Item": the map's shapes. A map mode above 3
    // adds no shape classes at all.
    const int mode = FHooks.Options != nullptr ? FHooks.Options->MapMode : 0;
    QWidget* other = GalleryTab(kOtherTab, true);
    // Puts a button on its tab and into FButtons, the list searched by the lookups below.
    // Auto-exclusive buttons exclude each other among those with the same parent, thus within one
    // tab.
    auto add = [this](QWidget* Tab, TTreeSpeedButton* Button, const QString& Name) {
        Button->setObjectName(Name);
        Button->setToolTip(Name);
        Button->setAutoExclusive(true);
        Tab->layout()->addWidget(Button);
        FButtons.append(Button);
    };
    for (const TBasicStyle& style : kBasicStyles) {
        add(other, new TTreeSpeedButton(true, style.Style, QStringLiteral("TTreeNodeShape"), other),
            QString::fromLatin1(style.Name));
    }
    if (mode <= 3) {
        QWidget* items = GalleryTab(kNetworkItemTab, true);
        for (const TGalleryEntry& entry : NetworkItemGallery()) {
            const QString kind = QString::fromLatin1(entry.Kind);
            if (!GalleryKeeps(kind, mode)) {
                continue;
            }
            auto* button = new TTreeSpeedButton(false, ss_RoundRectangle, kind, items);
            add(items, button, NetworkDeviceTypeName(entry.Type));
            // The object name set by the lambda is replaced by the class name, so that
            // GalleryButton finds these buttons by class. The tool tip keeps the readable name.
            button->setObjectName(kind);
            // The lamp is not offered for placing, but its hidden button must exist:
            // AddGalleryShape and "Place All" take its presence on the active tab as the sign that
            // devices get a lamp.
            button->setVisible(kind != QLatin1String("TStateLamp"));
        }
        for (const TFreeShape& shape : kFreeShapes) {
            add(other, new TTreeSpeedButton(false, shape.Style, QStringLiteral("TTreeNodeShape"), other),
                QString::fromLatin1(shape.Name));
        }
    }
    // The stretch comes last so that the buttons stay packed at the left. In a mode above 3 there
    // is no "Network Item" tab, hence the test for null.
    for (QWidget* tab : {GalleryTab(kOtherTab, false), GalleryTab(kNetworkItemTab, false)}) {
        if (tab != nullptr) {
            static_cast<QBoxLayout*>(tab->layout())->addStretch(1);
        }
    }
}

// Finds a tab by its title without regard to case. If it is missing, it is made on request;
// otherwise the result is null. The tab's layout is a box layout, which other methods rely on when
// they cast it.
QWidget* TFM_MapEditor::GalleryTab(const QString& Name, bool Create) {
    for (int i = 0; i < ui->PageShapes->count(); ++i) {
        if (ui->PageShapes->tabText(i).compare(Name, Qt::CaseInsensitive) == 0) {
            return ui->PageShapes->widget(i);
        }
    }
    if (!Create) {
        return nullptr;
    }
    auto* tab = new QWidget(ui->PageShapes);
    auto* layout = new QHBoxLayout(tab);
    layout->setSpacing(4);
    ui->PageShapes->addTab(tab, Name);
    return tab;
}

void TFM_MapEditor::BuildMenus() {
    auto* bar = new QMenuBar(this);
    layout()->setMenuBar(bar);
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&New"), this, &TFM_MapEditor::NewMap);
    file->addAction(QStringLiteral("&Save"), this, &TFM_MapEditor::Save);
    file->addAction(QStringLiteral("&Close"), this, &QWidget::close);
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    // Cutting is copying followed by deleting; the copy has to come first, while the shapes still
    // exist and are selected.
    edit->addAction(QStringLiteral("C&ut"), this, [this] {
        CopyToClipboard();
        DeleteSelected();
    });
    edit->addAction(QStringLiteral("&Copy"), this, &TFM_MapEditor::CopyToClipboard);
    edit->addAction(QStringLiteral("&Paste"), this, &TFM_MapEditor::PasteFromClipboard);
    edit->addAction(QStringLiteral("&Delete"), this, &TFM_MapEditor::DeleteSelected);
    edit->addAction(QStringLiteral("Select &All"), this, [this] { mapedit::SelectAllShapes(FScene); });
    edit->addAction(QStringLiteral("&Search..."), this, &TFM_MapEditor::SearchShapes);
    edit->addAction(QStringLiteral("Align to &Grid"), this, [this] {
        if (mapedit::AlignToGrid(FScene, FScene.GridStep)) {
            SetModified(true);
        }
    });
    edit->addAction(QStringLiteral("Copy as picture"), this,
                    [this] { QGuiApplication::clipboard()->setImage(mapedit::DiagramPicture(FScene)); });
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    QMenu* zoom = view->addMenu(QStringLiteral("&Zoom"));
    for (int step : mapedit::kZoomSteps) {
        zoom->addAction(QStringLiteral("%1 %").arg(step), this, [this, step] { SetZoom(step); });
    }
    // Makes a checkable entry that shows and hides one widget. It is checked before the connection
    // is made, so building the menu does not itself change the widget's visibility.
    auto toggle = [](QMenu* Menu, const QString& Text, QWidget* Target) {
        QAction* a = Menu->addAction(Text);
        a->setCheckable(true);
        a->setChecked(true);
        connect(a, &QAction::toggled, Target, &QWidget::setVisible);
        return a;
    };
    QAction* lines = view->addAction(QStringLiteral("&Connections"));
    lines->setCheckable(true);
    lines->setChecked(true);
    connect(lines, &QAction::toggled, this, [this](bool On) {
        // Applies to the lines on the map at this moment.
        for (TMapConnection* line : FScene.Connections()) {
            line->setVisible(On);
        }
    });
    toggle(view, QStringLiteral("&Font"), ui->PanelFont);
    toggle(view, QStringLiteral("F&ormat"), ui->PanelShape);
    toggle(view, QStringLiteral("&Shapes"), ui->PageShapes);
    QAction* grid = view->addAction(QStringLiteral("&Grid"));
    grid->setCheckable(true);
    // The menu entry and the check box drive each other. This does not run in circles, because
    // toggled is emitted just when the state really changes.
    connect(grid, &QAction::toggled, ui->CBGrid, &QCheckBox::setChecked);
    connect(ui->CBGrid, &QCheckBox::toggled, grid, &QAction::setChecked);
    QAction* rulers = toggle(view, QStringLiteral("&Rulers"), FHorizRuler);
    // The first ruler was connected by toggle; the second follows the same entry, so both appear
    // and vanish together.
    connect(rulers, &QAction::toggled, FVertRuler, &QWidget::setVisible);
    toggle(view, QStringLiteral("St&atus bar"), ui->StatusBar1);
    QAction* nodes = toggle(view, QStringLiteral("&Node Tree"), ui->PanelNodes);
    connect(nodes, &QAction::toggled, this, [this](bool On) {
        if (On) {
            // The tree is built anew when it is shown again, so that it matches the shapes as they
            // are now.
            BuildNodeTree();
        }
    });
    toggle(view, QStringLiteral("&Editor tabs"), ui->PageTree);
    QMenu* format = bar->addMenu(QStringLiteral("F&ormat"));
    QMenu* style = format->addMenu(QStringLiteral("&Style"));
    for (const TBasicStyle& s : kBasicStyles) {
        const int value = s.Style;
        style->addAction(QString::fromLatin1(s.Name), this, [this, value] {
            // The helper reports whether something changed, and the map is marked modified just
            // then. The other Format entries follow the same pattern.
            if (mapedit::SetStyle(FScene, value)) {
                SetModified(true);
            }
        });
    }
    format->addAction(QStringLiteral("&Border..."), this, &TFM_MapEditor::EditBorder);
    format->addAction(QStringLiteral("Bac&k Color..."), this, &TFM_MapEditor::EditShapeBackColor);
    FClipTextAction = format->addAction(QStringLiteral("Clip &Text"));
    FClipTextAction->setCheckable(true);
    // Connected to triggered, which a click emits and setChecked does not. SelectionChanged can
    // therefore show the state of the selected shape without changing that shape.
    connect(FClipTextAction, &QAction::triggered, this, &TFM_MapEditor::SetClipText);
    format->addAction(QStringLiteral("&Color..."), this, &TFM_MapEditor::EditShapeColor);
    format->addAction(QStringLiteral("&Font..."), this, &TFM_MapEditor::EditShapeFont);
    format->addAction(QStringLiteral("&Gradient..."), this, &TFM_MapEditor::EditShapeGradient);
    format->addAction(QStringLiteral("&Image..."), this, &TFM_MapEditor::ChooseShapeImage);
    format->addAction(QStringLiteral("Clear I&mage"), this, &TFM_MapEditor::ClearShapeImage);
    // Kept as a member because the toolbar's pattern button opens this same menu and
    // SelectionChanged enables or disables it.
    FPatternMenu = format->addMenu(QStringLiteral("&Pattern"));
    FPatternMenu->setObjectName(QStringLiteral("MenuPattern"));
    const QStringList patterns = PatternNames();
    for (int i = 0; i < patterns.size(); ++i) {
        FPatternMenu->addAction(patterns.at(i), this, [this, i] { SetShapePattern(static_cast<map::TMapPattern>(i)); });
    }
    format->addAction(QStringLiteral("&Shadow..."), this, &TFM_MapEditor::EditShapeShadow);
    format->addAction(QStringLiteral("Transparent"), this, [this] {
        if (mapedit::SetTransparent(FScene, true)) {
            SetModified(true);
        }
    });
    format->addAction(QStringLiteral("Bring to &Front"), this, [this] {
        if (mapedit::ChangeZOrder(FScene, true)) {
            SetModified(true);
        }
    });
    format->addAction(QStringLiteral("Send to &Back"), this, [this] {
        if (mapedit::ChangeZOrder(FScene, false)) {
            SetModified(true);
        }
    });
    format->addAction(QStringLiteral("&Edit..."), this, &TFM_MapEditor::EditSelectedShape);
    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    // Pressing the button from the menu is enough: the view asks LinkButtonDown at each press and
    // release.
    tools->addAction(QStringLiteral("&Link nodes..."), this, [this] { ui->SpeedLink->setChecked(true); });
}

void TFM_MapEditor::BuildToolbars() {
    auto* fonts = new QFontComboBox(ui->PanelFont);
    fonts->setObjectName(QStringLiteral("ComboFonts"));
    auto* sizes = new QComboBox(ui->PanelFont);
    sizes->setObjectName(QStringLiteral("ComboFontSize"));
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) {
        sizes->addItem(QString::number(size));
    }
    // Applies one change to the font of each selected shape and lets the shape react through
    // TextChanged. With nothing selected the map stays unmodified. The handlers below copy this
    // lambda, since it is gone once the method returns.
    auto applyFont = [this](const std::function<void(QFont&)>& Change) {
        const QList<TNetworkShape*> shapes = mapedit::SelectedShapes(FScene);
        for (TNetworkShape* shape : shapes) {
            Change(shape->Font);
            shape->TextChanged();
        }
        if (!shapes.isEmpty()) {
            SetModified(true);
        }
    };
    connect(fonts, &QFontComboBox::currentFontChanged, this,
            [applyFont](const QFont& F) { applyFont([&F](QFont& Font) { Font.setFamily(F.family()); }); });
    connect(sizes, &QComboBox::textActivated, this, [applyFont](const QString& Size) {
        const int points = Size.toInt();
        // A text that is no number becomes 0 here and is ignored, as are sizes above 200.
        if (points >= 1 && points <= 200) {
            applyFont([points](QFont& Font) { Font.setPointSize(points); });
        }
    });
    ui->PanelFontLayout->addWidget(fonts);
    ui->PanelFontLayout->addWidget(sizes);
    // One table for the four font switches: object name, label and the QFont setter to call.
    struct TFlag {
        const char* Name;
        const char* Text;
        void (QFont::*Set)(bool);
    };
    for (const TFlag& flag :
         {TFlag{"FontBold", "B", &QFont::setBold}, TFlag{"FontItalic", "I", &QFont::setItalic},
          TFlag{"FontUnderline", "U", &QFont::setUnderline}, TFlag{"FontStrike", "S", &QFont::setStrikeOut}}) {
        auto* b = new QToolButton(ui->PanelFont);
        b->setObjectName(QString::fromLatin1(flag.Name));
        b->setText(QString::fromLatin1(flag.Text));
        b->setCheckable(true);
        const auto set = flag.Set;
        connect(b, &QToolButton::toggled, this,
                [applyFont, set](bool On) { applyFont([&](QFont& F) { (F.*set)(On); }); });
        ui->PanelFontLayout->addWidget(b);
    }
    auto* gradient = new QToolButton(ui->PanelFont);
    gradient->setObjectName(QStringLiteral("PaintBox1"));
    gradient->setText(QStringLiteral("Gradient"));
    gradient->setToolTip(QStringLiteral("Font Gradient"));
    connect(gradient, &QToolButton::clicked, this, &TFM_MapEditor::EditFontGradient);
    FFontSpacing = new QSpinBox(ui->PanelFont);
    FFontSpacing->setObjectName(QStringLiteral("EditFontInter"));
    FFontSpacing->setToolTip(QStringLiteral("Spacing"));
    // The range is set before the connection is made, so a value corrected by it does not reach
    // SetFontSpacing.
    FFontSpacing->setRange(map::kMinMapFontSpacing, map::kMaxMapFontSpacing);
    connect(FFontSpacing, &QSpinBox::valueChanged, this, &TFM_MapEditor::SetFontSpacing);
    ui->PanelFontLayout->addWidget(gradient);
    ui->PanelFontLayout->addWidget(FFontSpacing);
    ui->PanelFontLayout->addStretch(1);

    auto* penStyle = new QComboBox(ui->PanelShape);
    penStyle->setObjectName(QStringLiteral("ComboPenStyle"));
    penStyle->setToolTip(QStringLiteral("Border Style"));
    penStyle->addItems(PenStyleNames());
    penStyle->setCurrentIndex(1);
    auto* width = new QSpinBox(ui->PanelShape);
    width->setObjectName(QStringLiteral("BorderWidth"));
    width->setRange(1, 20);
    auto* transparent = new QCheckBox(QStringLiteral("Transparent"), ui->PanelShape);
    transparent->setObjectName(QStringLiteral("CBTransp"));
    FPatternButton = new QToolButton(ui->PanelShape);
    FPatternButton->setObjectName(QStringLiteral("BTN_Brush"));
    FPatternButton->setText(QStringLiteral("Pattern"));
    FPatternButton->setToolTip(QStringLiteral("Brush Pattern"));
    FPatternButton->setPopupMode(QToolButton::InstantPopup);
    // The button and the Format menu share one menu, so the patterns need to be listed in one
    // place.
    FPatternButton->setMenu(FPatternMenu);
    auto* border = new QToolButton(ui->PanelShape);
    border->setObjectName(QStringLiteral("ShapeBorderColor"));
    border->setText(QStringLiteral("Border Color"));
    // Connections take the chosen pen style itself. Shapes take from it just whether their border
    // is drawn.
    connect(penStyle, &QComboBox::activated, this, [this](int Index) {
        bool changed = false;
        for (TMapConnection* line : mapedit::SelectedConnections(FScene)) {
            QPen pen = line->pen();
            pen.setStyle(PenStyleAt(Index));
            line->setPen(pen);
            changed = true;
        }
        for (TNetworkShape* shape : mapedit::SelectedShapes(FScene)) {
            shape->BorderVisible = PenStyleAt(Index) != Qt::NoPen;
            shape->update();
            changed = true;
        }
        if (changed) {
            SetModified(true);
        }
    });
    // The width applies to connections; selected shapes are left alone and do not mark the map
    // modified.
    connect(width, &QSpinBox::valueChanged, this, [this](int Width) {
        bool changed = false;
        for (TMapConnection* line : mapedit::SelectedConnections(FScene)) {
            QPen pen = line->pen();
            pen.setWidth(Width);
            line->setPen(pen);
            changed = true;
        }
        if (changed) {
            SetModified(true);
        }
    });
    connect(transparent, &QCheckBox::clicked, this, [this](bool On) {
        if (mapedit::SetTransparent(FScene, On)) {
            SetModified(true);
        }
    });
    connect(border, &QToolButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(Qt::black, this);
        if (!c.isValid()) {
            return;
        }
        for (TNetworkShape* shape : mapedit::SelectedShapes(FScene)) {
            shape->BorderColor = c;
            shape->BorderVisible = true;
            shape->update();
        }
        SetModified(true);
    });
    for (QWidget* w : std::initializer_list<QWidget*>{border, penStyle, width, FPatternButton, transparent}) {
        ui->PanelShapeLayout->addWidget(w);
    }
    ui->PanelShapeLayout->addStretch(1);
}

// Takes the diagram over: remembers the flags it will change, attaches the view, makes shapes
// movable and lines selectable, and fills the controls. FTakenOver makes a second call harmless
// and tells FormClose that there is something to give back.
void TFM_MapEditor::FormShow() {
    if (FTakenOver) {
        return;
    }
    FTakenOver = true;
    // Must be read before SetDesignMode and ShowGrid are changed below, or the editor's own values
    // would be put back at the end.
    FEarlier.DesignMode = FScene.DesignMode();
    FEarlier.ShowGrid = FScene.ShowGrid;
    if (FViewer) {
        FEarlier.ViewerSelect = FViewer->SelectAttached();
        // While the editor has the diagram, a selection must not also trigger the viewer's own
        // answer to it. The viewer is null when the owner is another kind of widget.
        FViewer->SetSelectAttached(false);
    }
    FView->setScene(&FScene);
    FScene.SetDesignMode(true);
    FScene.ShowGrid = true;
    ui->CBGrid->setChecked(true);
    for (TNetworkShape* shape : FScene.Shapes()) {
        // Shapes attached to another shape stay fixed, so that they move with their parent and
        // cannot be pulled off it.
        if (shape->parentItem() == nullptr) {
            shape->setFlag(QGraphicsItem::ItemIsMovable, true);
        }
    }
    for (TMapConnection* line : FScene.Connections()) {
        line->setFlag(QGraphicsItem::ItemIsSelectable, true);
    }
    // The scene outlives the dialog, so its connections are collected here and cut in FormClose.
    FConnections << connect(&FScene, &QGraphicsScene::selectionChanged, this, &TFM_MapEditor::SelectionChanged);
    // A change in the scene, such as a shape being dragged, makes the lines follow their end
    // shapes.
    FConnections << connect(&FScene, &QGraphicsScene::changed, this, [this] { mapedit::AdjustConnections(FScene); });
    ApplyPanelFrame(*FView, FScene);
    FConnections << connect(&FScene, &TMapScene::PanelChanged, this, [this] { ApplyPanelFrame(*FView, FScene); });
    FillSettings();
    ui->PageTree->setCurrentIndex(0);
    BuildNodeTree();
    UpdateCaption();
    FillLinkObjects();
    // "Network Item" first and active, with the selection and connection buttons on it.
    if (QWidget* items = GalleryTab(kNetworkItemTab, false)) {
        // The tab is moved to the front after the gallery is complete; its page moves with it.
        const int index = ui->PageShapes->indexOf(items);
        ui->PageShapes->tabBar()->moveTab(index, 0);
        ui->PageShapes->setCurrentWidget(items);
        auto* layout = static_cast<QBoxLayout*>(items->layout());
        // Putting the two buttons into this layout also gives them the tab as parent. As
        // auto-exclusive buttons they then exclude the shape buttons here: pressing Link releases
        // a pressed shape, and the reverse.
        layout->insertWidget(0, ui->SpeedNormal);
        layout->insertWidget(1, ui->SpeedLink);
    }
    // Called by hand once, because the selection may already exist and no signal has announced it
    // to this dialog.
    SelectionChanged();
    ShowZoom();
}

// Undoes what FormShow did and detaches the view. It runs from the destructor, so it must leave
// nothing in the scene that points to this dialog.
void TFM_MapEditor::FormClose() {
    if (!FTakenOver) {
        return;
    }
    FTakenOver = false;
    // An edit in place is dropped: the editor lets go of the diagram.
    if (FTextEditor) {
        // Ended while the scene is still attached, since the callback gives the focus back to the
        // view and looks at the scene's shapes if the text is to be kept.
        static_cast<TInPlaceEdit*>(FTextEditor.data())->Finish(false);
    }
    FView->setProperty("linkFrom", QVariant());
    // Done before the selection is cleared below, so that SelectionChanged no longer runs for a
    // dialog that is closing.
    for (const QMetaObject::Connection& c : FConnections) {
        disconnect(c);
    }
    FConnections.clear();
    FScene.SetMousePos(std::nullopt);
    for (TNetworkShape* shape : FScene.Shapes()) {
        shape->setFlag(QGraphicsItem::ItemIsMovable, false);
    }
    FScene.clearSelection();
    // Puts back what FormShow found. Under EditMap that is design mode on, and the scope there
    // turns it off afterwards.
    FScene.SetDesignMode(FEarlier.DesignMode);
    FScene.ShowGrid = FEarlier.ShowGrid;
    // The scene belongs to the caller; the view lets go of it and does not delete it.
    FView->setScene(nullptr);
    if (FViewer) {
        // Switched back on last, after the selection was cleared, so the viewer does not answer
        // the editor's own clean-up.
        FViewer->SetSelectAttached(FEarlier.ViewerSelect);
    }
}

void TFM_MapEditor::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (!FShownOnce) {
        FShownOnce = true;
        if (FHooks.Shown) {
            // Queued, so the hook runs from the event loop after the window has finished showing
            // and not in the middle of the show event.
            QMetaObject::invokeMethod(
                this, [this] { FHooks.Shown(*this); }, Qt::QueuedConnection);
        }
    }
}

// Copies the scene's settings into the controls, never the other way. It is called after each
// change that can affect what the controls should show.
void TFM_MapEditor::FillSettings() {
    const bool picture = !FScene.BackImage.isNull();
    ui->BBackImage->setText(picture ? QStringLiteral("Clear &Back Image") : QStringLiteral("&Back Image..."));
    ui->CBImageStyle->setEnabled(picture);
    ui->CBImageStyle->setCurrentIndex(static_cast<int>(FScene.BackImageMode));
    // The two offset boxes have a meaning just for a picture placed at a custom position, so they
    // are hidden in the other modes.
    const bool custom = picture && FScene.BackImageMode == map::TMapBackImageMode::Custom;
    {
        // setValue emits valueChanged. Without the blockers, filling in X and Y would run the
        // handlers that write the position back into the scene.
        const QSignalBlocker bx(ui->BkImage_X);
        const QSignalBlocker by(ui->BkImage_Y);
        ui->BkImage_X->setValue(FScene.BackImagePos.x());
        ui->BkImage_Y->setValue(FScene.BackImagePos.y());
    }
    for (QWidget* w : std::initializer_list<QWidget*>{ui->BkImage_X, ui->BkImage_Y, ui->LabelLeft, ui->LabelTop}) {
        w->setVisible(custom);
    }
    {
        const QSignalBlocker step(ui->GridStep);
        ui->GridStep->setValue(FScene.GridStep);
    }
    // Turns a pen style into an entry of the shortened list. A style at index 0 would give -1 and
    // is shown as entry 0.
    ui->CBGridStyle->setCurrentIndex(std::max(0, PenStyleIndex(FScene.GridStyle) - 1));
    ui->CBGridSnap->setChecked(FScene.GridSnap);
    ui->CBAllowDelete->setChecked(FScene.AllowDelete);
    ui->CBMouseZoom->setChecked(FZoomAllowed);
    ui->CBBorder->setChecked(FScene.Border);
    ui->CBHotTrack->setChecked(FScene.HotTrack);
    ui->CBShowHints->setChecked(FScene.ShowHints);
}

// The common end of a changed grid or colour setting: redraw, mark as modified, bring the controls
// into line. Settings of the panel itself end in PanelSettingChanged.
void TFM_MapEditor::DiagramSettingChanged() {
    FScene.update();
    SetModified(true);
    FillSettings();
}

// The callers pass the same scene colour for both parameters. That works because the question is
// asked and answered before Setting is written.
void TFM_MapEditor::ChooseDiagramColor(const QColor& Current, QColor& Setting) {
    const QColor c = FHooks.AskColor(this, Current);
    if (c.isValid() && c != Setting) {
        Setting = c;
        DiagramSettingChanged();
    }
}

void TFM_MapEditor::ShowZoom() {
    // The scale is equal in both directions, so the horizontal one stands for the zoom: 1.25 is
    // shown as 125%. The rulers are redrawn because their marks depend on it.
    FPanels[3]->setText(QStringLiteral("%1%").arg(std::lround(FView->transform().m11() * 100)));
    FHorizRuler->update();
    FVertRuler->update();
}

bool TFM_MapEditor::WheelZooms() const {
    return ui->CBWheel->currentIndex() == 1;
}

int TFM_MapEditor::WheelStep() const {
    return ui->WheelSteps->value();
}

void TFM_MapEditor::SnapToGrid() {
    // The settings are tested first, so nothing moves when snapping is off. The map counts as
    // modified just when a shape really changed its place.
    if (FScene.GridSnap && mapedit::AlignToGrid(FScene, FScene.GridStep)) {
        SetModified(true);
    }
}

void TFM_MapEditor::PanelSettingChanged() {
    // The scene announces the change, and the connection made in FormShow then applies the frame
    // to the editor's view. Other listeners of the scene hear it as well.
    FScene.NotifyPanelChanged();
    SetModified(true);
    FillSettings();
}

void TFM_MapEditor::SetBevel(map::TMapBevel Bevel) {
    // As in the three setters below, an equal value ends here, so choosing the entry that is
    // already set does not mark the map modified.
    if (FScene.Bevel != Bevel) {
        FScene.Bevel = Bevel;
        PanelSettingChanged();
    }
}

void TFM_MapEditor::SetPanelBorder(bool Border) {
    if (FScene.Border != Border) {
        FScene.Border = Border;
        PanelSettingChanged();
    }
}

void TFM_MapEditor::SetHotTrack(bool HotTrack) {
    if (FScene.HotTrack != HotTrack) {
        FScene.HotTrack = HotTrack;
        PanelSettingChanged();
    }
}

void TFM_MapEditor::SetShowHints(bool ShowHints) {
    if (FScene.ShowHints != ShowHints) {
        FScene.ShowHints = ShowHints;
        PanelSettingChanged();
    }
}

void TFM_MapEditor::EditPanelGradient() {
    const std::optional<map::TMapGradient> gradient = FHooks.AskGradient(this, FScene.Gradient);
    // Closing the dialog with OK but without a change leaves the map as it is.
    if (gradient && !(*gradient == FScene.Gradient)) {
        FScene.Gradient = *gradient;
        PanelSettingChanged();
    }
}

void TFM_MapEditor::EditShapeGradient() {
    const QList<TNetworkShape*> shapes = mapedit::SelectedShapes(FScene);
    if (shapes.isEmpty()) {
        return;
    }
    // The dialog starts from the first selected shape, but the result goes to the whole selection.
    // The shadow, the font gradient and the colours work the same way.
    const std::optional<map::TMapGradient> gradient = FHooks.AskGradient(this, shapes.first()->Gradient);
    if (gradient && mapedit::SetGradient(FScene, *gradient)) {
        SetModified(true);
    }
}

void TFM_MapEditor::EditShapeShadow() {
    const QList<TNetworkShape*> shapes = mapedit::SelectedShapes(FScene);
    if (shapes.isEmpty()) {
        return;
    }
    const std::optional<map::TMapShadow> shadow = FHooks.AskShadow(this, shapes.first()->Shadow);
    if (shadow && mapedit::SetShadow(FScene, *shadow)) {
        SetModified(true);
    }
}

void TFM_MapEditor::SetShapePattern(map::TMapPattern Pattern) {
    if (mapedit::SetPattern(FScene, Pattern)) {
        SetModified(true);
    }
}

// The lambda sets the new value and compares it with the old one that exchange returns, so it
// reports true just for a shape that really changed.
void TFM_MapEditor::SetClipText(bool Clip) {
    if (mapedit::ChangeShapes(FScene,
                              [Clip](TNetworkShape& Shape) { return std::exchange(Shape.ClipText, Clip) != Clip; })) {
        SetModified(true);
    }
}

// Gives the selected shapes a picture from a file. It returns false, after telling the operator
// why, when the file cannot be used; true does not mean that a shape changed, since all may have
// had this picture already.
bool TFM_MapEditor::LoadShapeImage(const QString& File) {
    QString why;
    const QImage picture = ReadMapPictureFile(File, kMaxPictureFile, &why);
    QByteArray png;
    if (!picture.isNull()) {
        QBuffer buffer(&png);
        // The picture is stored as PNG whatever the file's format was, and the size limit applies
        // to these bytes, not to the file.
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        if (png.size() > map::kMaxMapShapeImage) {
            why = QStringLiteral("a shape's picture may take at most %1 KiB").arg(map::kMaxMapShapeImage / 1024);
            png.clear();
        }
    }
    // An empty array stands for both failures, a file that could not be read and a picture that is
    // too large. It is tested before a shape is touched, so the selection stays whole.
    if (png.isEmpty()) {
        FHooks.ShowError(
            kQuestionCaption,
            QStringLiteral("The picture %1 cannot be used (%2); the shapes stay as they were.").arg(File, why));
        return false;
    }
    if (mapedit::ChangeShapes(
            FScene, [&png](TNetworkShape& Shape) { return Shape.OwnImage() != png && Shape.SetOwnImage(png); })) {
        SetModified(true);
    }
    return true;
}

void TFM_MapEditor::ClearShapeImage() {
    if (mapedit::ChangeShapes(FScene, [](TNetworkShape& Shape) {
            // Shapes without a picture of their own are passed over, so clearing them does not
            // mark the map modified.
            return !Shape.OwnImage().isEmpty() && Shape.SetOwnImage(QByteArray());
        })) {
        SetModified(true);
    }
}

void TFM_MapEditor::EditShapeBackColor() {
    const QList<TNetworkShape*> shapes = mapedit::SelectedShapes(FScene);
    if (shapes.isEmpty()) {
        return;
    }
    // A fully transparent back colour is offered as white; otherwise the dialog would start from a
    // colour that cannot be seen.
    const QColor c =
        FHooks.AskColor(this, shapes.first()->BackColor.alpha() != 0 ? shapes.first()->BackColor : QColor(Qt::white));
    if (c.isValid() &&
        mapedit::ChangeShapes(FScene, [&c](TNetworkShape& Shape) { return std::exchange(Shape.BackColor, c) != c; })) {
        SetModified(true);
    }
}

void TFM_MapEditor::EditFontGradient() {
    const QList<TNetworkShape*> shapes = mapedit::SelectedShapes(FScene);
    if (shapes.isEmpty()) {
        return;
    }
    const std::optional<map::TMapGradient> gradient = FHooks.AskGradient(this, shapes.first()->FontGradient);
    if (gradient && mapedit::ChangeShapes(FScene, [&gradient](TNetworkShape& Shape) {
            return !(std::exchange(Shape.FontGradient, *gradient) == *gradient);
        })) {
        SetModified(true);
    }
}

void TFM_MapEditor::SetFontSpacing(int Pixels) {
    if (mapedit::ChangeShapes(FScene, [Pixels](TNetworkShape& Shape) {
            // Compared as whole pixels, as SelectionChanged shows them: a spacing of 2.5 counts as
            // 2, and choosing 2 leaves it alone.
            if (static_cast<int>(Shape.Font.letterSpacing()) == Pixels) {
                return false;
            }
            Shape.Font.setLetterSpacing(QFont::AbsoluteSpacing, Pixels);
            return true;
        })) {
        SetModified(true);
    }
}

void TFM_MapEditor::EditPanelColor() {
    const QColor c = QColorDialog::getColor(FScene.backgroundBrush().color(), this);
    if (c.isValid()) {
        FScene.setBackgroundBrush(c);
        SetModified(true);
    }
}

QString TFM_MapEditor::ObjectName(qint64 ID) const {
    // Without a device list the name is empty, and the caption then ends after its dash.
    return FHooks.Devices != nullptr ? FHooks.Devices->GetNameByID(ID) : QString();
}

void TFM_MapEditor::UpdateCaption() {
    setWindowTitle(kCaptionFormat.arg(FCurrentID != 0 ? ObjectName(FCurrentID) : QStringLiteral("ROOT")));
}

void TFM_MapEditor::SetCurrentID(qint64 ID) {
    FCurrentID = ID;
    UpdateCaption();
}

// Sets the mark and its text in the status bar. A change during a running save is remembered
// separately, because that save holds an older state and must not clear the mark when it ends.
void TFM_MapEditor::SetModified(bool Modified) {
    FModified = Modified;
    if (Modified && FSaveJob.Running()) {
        FChangedWhileSaving = true;
    }
    FPanels[4]->setText(Modified ? QStringLiteral("Modified") : QString());
}

QLabel* TFM_MapEditor::StatusPanel(int Index) const {
    // An index outside the fields gives null, and so does a negative one; the sign is tested
    // before the cast to an unsigned type.
    return Index >= 0 && Index < static_cast<int>(FPanels.size()) ? FPanels[static_cast<std::size_t>(Index)] : nullptr;
}

// The entry of the link box for one object, with its kind in front, such as "[Group] " before the
// name. An own switch in an unknown map mode gives an empty text, and FillLinkObjects leaves such
// an object out.
QString TFM_MapEditor::LinkObjectText(const TManageObj& Object, int MapMode) {
    if (Object.IsGroup()) {
        return QStringLiteral("[Group] ") + Object.Manage_Name;
    }
    if (Object.DeviceType == kDeviceTypeOwnSwitch) {
        QString label;
        switch (MapMode) {
        case 0:
            switch (SeriesOf(static_cast<const TKRODevice&>(Object))) {
            case TSeries::BW:
                label = QStringLiteral("[BW Switch] ");
                break;
            case TSeries::iBW:
                label = QStringLiteral("[iBW Switch] ");
                break;
            case TSeries::KQ:
                label = QStringLiteral("[ KQ Switch] ");
                break;
            }
            break;
        case 1:
            label = QStringLiteral("[BW Switch] ");
            break;
        case 2:
            label = QStringLiteral("[KQ Switch] ");
            break;
        case 3:
            label = QStringLiteral("[iBW Switch] ");
            break;
        default:
            return {};
        }
        return label + Object.Manage_Name;
    }
    return QStringLiteral("[OtherDevice] ") + Object.Manage_Name;
}

// Lists the objects that a shape on this map can stand for. Each entry carries the object's
// DEVICE_ID, from which the object is looked up again when needed. "Place All" walks this same
// list.
void TFM_MapEditor::FillLinkObjects() {
    ui->CB_LinkObject->clear();
    if (FHooks.Devices == nullptr || FHooks.Devices->GetCount() < 1) {
        return;
    }
    TManageObj* self = FHooks.Devices->GetObjectByID(FCurrentID);
    if (self == nullptr) {
        return;
    }
    const TTreeNode* node = &self->TreeNode;
    // The candidates are the children of the map's object. A device without children offers its
    // parent's children instead, while a group without children leaves the list empty.
    if (node->Children.empty()) {
        node = self->IsDevice ? self->TreeNode.Parent : nullptr;
    }
    if (node == nullptr) {
        return;
    }
    const int mode = FHooks.Options != nullptr ? FHooks.Options->MapMode : 0;
    for (const TTreeNode* child : node->Children) {
        if (child == nullptr || child->Object == nullptr) {
            continue;
        }
        const QString text = LinkObjectText(*child->Object, mode);
        if (!text.isEmpty()) {
            ui->CB_LinkObject->addItem(text, child->Object->DEVICE_ID);
        }
    }
    // Adding to an empty box selects its first entry. That is undone, since no shape is linked at
    // this point.
    ui->CB_LinkObject->setCurrentIndex(-1);
}

// Brings the controls into line with the selection, after cutting it down to one item if single
// selection is set. The controls are changed so that this does not act back on the shapes.
void TFM_MapEditor::SelectionChanged() {
    QList<QGraphicsItem*> selected = FScene.selectedItems();
    if (ui->CBSingleSelection->isChecked() && selected.size() > 1) {
        // Only the newest stays selected (the first that was not selected before).
        QGraphicsItem* keep = selected.first();
        for (QGraphicsItem* item : selected) {
            if (!FSelectedBefore.contains(item)) {
                keep = item;
                break;
            }
        }
        // Deselecting the others would emit selectionChanged and enter this method again. The
        // blocker holds back the scene's other signals too, so the scene is redrawn by hand below.
        const QSignalBlocker quiet(&FScene);
        for (QGraphicsItem* item : selected) {
            item->setSelected(item == keep);
        }
        selected = {keep};
        FScene.update();
    }
    // Kept for the next call. These pointers are just compared, never followed, because their
    // items may be deleted in the meantime.
    FSelectedBefore = selected;
    if (ui->CBScrollToView->isChecked() && selected.size() == 1) {
        FView->ensureVisible(selected.first());
    }
    TManagementShape* management = nullptr;
    if (selected.size() == 1) {
        if (auto* shape = dynamic_cast<TNetworkShape*>(selected.first());
            shape != nullptr && shape->IsManagementShape()) {
            management = static_cast<TManagementShape*>(shape);
        }
    }
    ui->CB_LinkObject->setEnabled(management != nullptr);
    // A network shape draws its picture: no pattern for it.
    const bool pattern = !mapedit::NetworkShapeSelected(FScene);
    FPatternButton->setEnabled(pattern);
    FPatternMenu->setEnabled(pattern);
    const QList<TNetworkShape*> shapes = mapedit::SelectedShapes(FScene);
    FClipTextAction->setChecked(!shapes.isEmpty() && shapes.first()->ClipText);
    {
        // Showing the first shape's spacing must not run SetFontSpacing, which would write that
        // value to the whole selection.
        const QSignalBlocker spacing(FFontSpacing);
        FFontSpacing->setValue(shapes.isEmpty() ? 0 : static_cast<int>(shapes.first()->Font.letterSpacing()));
    }
    const QSignalBlocker quiet(ui->CB_LinkObject);
    // An object that is not in the list gives -1 from findData, which leaves the box empty just as
    // for a shape without a link.
    ui->CB_LinkObject->setCurrentIndex(management != nullptr && management->Link() != nullptr
                                           ? ui->CB_LinkObject->findData(management->Link()->DEVICE_ID)
                                           : -1);
    if (selected.size() == 1) {
        if (auto* shape = dynamic_cast<TNetworkShape*>(selected.first())) {
            FPanels[0]->setText(shape->KindName());
            FPanels[1]->setText(shape->Text);
        }
    }
}

void TFM_MapEditor::LinkObjectChosen(int Index) {
    const QList<TNetworkShape*> selected = mapedit::SelectedShapes(FScene);
    if (selected.isEmpty() || !selected.first()->IsManagementShape() || FHooks.Devices == nullptr || Index < 0) {
        return;
    }
    // Looked up by identifier, so an object that has gone since the list was filled gives null and
    // the shape keeps its link.
    TManageObj* object = FHooks.Devices->GetObjectByID(ui->CB_LinkObject->itemData(Index).toLongLong());
    if (object != nullptr) {
        static_cast<TManagementShape*>(selected.first())->SetLinkObj(object);
    }
}

// Searches all tabs by object name: the class for a network shape, the readable name for a basic
// or free shape.
TTreeSpeedButton* TFM_MapEditor::GalleryButton(const QString& KindOrName) const {
    for (TTreeSpeedButton* button : FButtons) {
        if (button->objectName() == KindOrName) {
            return button;
        }
    }
    return nullptr;
}

// Looks just at the tab in front. A kind that the map mode removed, or that sits on the other tab,
// gives null.
TTreeSpeedButton* TFM_MapEditor::ActiveTabButton(const QString& Kind) const {
    QWidget* active = ui->PageShapes->currentWidget();
    for (TTreeSpeedButton* button : FButtons) {
        if (button->Kind() == Kind && button->parentWidget() == active) {
            return button;
        }
    }
    return nullptr;
}

bool TFM_MapEditor::LinkButtonDown() const {
    return ui->SpeedLink->isChecked();
}

TTreeSpeedButton* TFM_MapEditor::ShapeButtonDown() const {
    for (TTreeSpeedButton* button : FButtons) {
        if (button->isChecked()) {
            return button;
        }
    }
    return nullptr;
}

void TFM_MapEditor::PressSelection() {
    for (TTreeSpeedButton* button : FButtons) {
        button->setChecked(false);
    }
    ui->SpeedLink->setChecked(false);
    ui->SpeedNormal->setChecked(true);
}

// Gives a new or pasted shape the same rule that FormShow applied to the existing ones: movable
// unless it is attached to another shape.
void TFM_MapEditor::AttachNewShape(TNetworkShape& Shape) {
    Shape.setFlag(QGraphicsItem::ItemIsMovable, Shape.parentItem() == nullptr);
}

// Creates the button's shape, adds it to the scene and leaves it as the one selected shape. A
// valid Rect decides place and size; otherwise the shape keeps its own size and has its corner at
// Point. The result is null when the class is unknown, and it belongs to the scene.
TNetworkShape* TFM_MapEditor::AddGalleryShape(TTreeSpeedButton& Button, const QPointF& Point, const QRectF& Rect) {
    std::unique_ptr<TNetworkShape> made = CreateMapShape(Button.Kind());
    if (!made) {
        return nullptr;
    }
    TNetworkShape* shape = made.get();
    shape->Style = Button.ShapeStyle();
    if (Button.objectName() == QLatin1String("Text")) {
        shape->Transparent = true;
        shape->BorderVisible = false;
    }
    // From here on the scene owns the shape, and the plain pointer taken before stays valid.
    FScene.addItem(made.release());
    if (Rect.isValid()) {
        shape->setPos(Rect.topLeft());
        shape->SetSize(Rect.size());
    } else {
        shape->setPos(Point);
    }
    if (shape->Text.isEmpty()) {
        // The class name without its leading T and a running number: the first router becomes
        // "Router1". The counter goes on across all kinds, so a hub placed next is "Hub2".
        shape->Text = Button.Kind().mid(1) + QString::number(++FNameCounter);
    }
    // In a triangle the text goes to the side opposite the one in the style's name, for example to
    // the bottom for TriangleTop.
    switch (shape->Style) {
    case ss_TriangleTop:
        shape->VAlign = TTextVAlign::Bottom;
        break;
    case ss_TriangleBottom:
        shape->VAlign = TTextVAlign::Top;
        break;
    case ss_TriangleLeft:
        shape->HAlign = TTextHAlign::Right;
        break;
    case ss_TriangleRight:
        shape->HAlign = TTextHAlign::Left;
        break;
    default:
        break;
    }
    if (dynamic_cast<TStateLamp*>(shape) != nullptr) {
        // A lamp carries no text, so the name given above is taken away again.
        shape->Text.clear();
    }
    shape->TextChanged();
    AttachNewShape(*shape);
    FScene.clearSelection();
    shape->setSelected(true);

    // A management shape gets its lamp when the active tab offers one: centred on the shape, its top half its
    // height above the shape's middle and 3 pixels higher (an other device's exactly centred).
    if (shape->IsManagementShape() && ActiveTabButton(QStringLiteral("TStateLamp")) != nullptr) {
        auto* device = static_cast<TManagementShape*>(shape);
        auto* lamp = new TStateLamp();
        lamp->Text.clear();
        device->SetStateLamp(lamp);
        const QSizeF s = device->Size();
        const QSizeF l = lamp->Size();
        const double lift = device->KindName() == QLatin1String("TOtherDevice") ? 0 : 3;
        // For a device of 60 by 40 and a lamp of 10 by 10 this gives x = 30 - 5 = 25 and y = 20 -
        // 5 - 3 = 12, or 15 without the lift.
        lamp->setPos(s.width() / 2 - l.width() / 2, s.height() / 2 - l.height() / 2 - lift);
        lamp->setSelected(false);
        // The device and not its lamp should be the selected shape, since linking and formatting
        // work on the selection.
        device->setSelected(true);
    }
    // The scene's area grows to take in the new shape, so that the view can scroll to it; it is
    // not made smaller here.
    FScene.setSceneRect(FScene.sceneRect().united(shape->sceneBoundingRect()));
    if (!FPlacing) {
        BuildNodeTree(); // "Place All" builds it once at its end
    }
    SetModified(true);
    PressSelection();
    return shape;
}

// Places a shape for each listed object that has none on the map yet, below the existing shapes.
// Ordinary objects come first and chassis in a second pass with wider spacing. It relies on the
// gallery tab in front, because the shapes are made from its buttons.
void TFM_MapEditor::BTN_PlaceAllClick() {
    if (FHooks.Devices == nullptr) {
        return;
    }
    // Drawing is held back until the end, so the view does not repaint after each shape.
    FView->setUpdatesEnabled(false);
    FPlacing = true;
    const int mode = FHooks.Options != nullptr ? FHooks.Options->MapMode : 0;
    QPointF origin;
    QSet<const TManageObj*> linked;
    {
        // The lock covers just this walk over the shapes and is released before new ones are
        // added.
        TOptionsLock lock(FHooks.Options);
        // Attached shapes are skipped, as their positions are relative to their parent. An empty
        // map gives the origin (50, 50); with a lowest edge at 300 and a leftmost shape at 20 it
        // is (20, 350).
        double left = 50;
        double bottom = 0;
        for (TNetworkShape* shape : FScene.Shapes()) {
            if (shape->parentItem() != nullptr) {
                continue;
            }
            left = std::min(left, shape->pos().x());
            bottom = std::max(bottom, shape->pos().y() + shape->Size().height());
            if (shape->IsManagementShape() && static_cast<TManagementShape*>(shape)->Link() != nullptr) {
                linked.insert(static_cast<TManagementShape*>(shape)->Link());
            }
        }
        origin = QPointF(left, bottom + 50);
    }
    TNetworkShape* last = nullptr;
    const int count = ui->CB_LinkObject->count();
    // Makes one shape and links it. It does nothing if the object has gone or if the front tab has
    // no button of that kind.
    auto place = [&](int Index, const QString& Kind, const QPointF& At) {
        TManageObj* object = FHooks.Devices->GetObjectByID(ui->CB_LinkObject->itemData(Index).toLongLong());
        TTreeSpeedButton* button = ActiveTabButton(Kind);
        if (object == nullptr || button == nullptr) {
            return;
        }
        TNetworkShape* shape = AddGalleryShape(*button, At);
        if (shape == nullptr || !shape->IsManagementShape()) {
            return;
        }
        static_cast<TManagementShape*>(shape)->SetLinkObj(object);
        // The link is followed by the object's name as text, in place of the running name given by
        // AddGalleryShape. Adding the object to the set keeps it from being placed twice if it is
        // listed again.
        shape->Text = object->Manage_Name;
        shape->TextChanged();
        linked.insert(object);
        last = shape;
    };
    for (int i = 0; i < count; ++i) {
        TManageObj* object = FHooks.Devices->GetObjectByID(ui->CB_LinkObject->itemData(i).toLongLong());
        if (object == nullptr || linked.contains(object) || IsChassis(*object)) {
            continue;
        }
        const QString kind = PlaceKind(*object, mode);
        if (!kind.isEmpty()) {
            // Five in a row, 100 units apart: entry 7 lies at column 2, row 1, thus 200 to the
            // right and 100 down. The index is that of the list, so skipped objects leave their
            // places empty.
            place(i, kind, origin + QPointF((i % 5) * 100, (i / 5) * 100));
        }
    }
    // The chassis use steps of 200 and 300: entry 7 lies 400 to the right and 300 down.
    for (int i = 0; i < count; ++i) {
        TManageObj* object = FHooks.Devices->GetObjectByID(ui->CB_LinkObject->itemData(i).toLongLong());
        if (object == nullptr || linked.contains(object) || !IsChassis(*object)) {
            continue;
        }
        const auto model = static_cast<const TKRODevice*>(object)->ModelCode();
        place(i, model == 133 ? QStringLiteral("TKQBackbone169") : QStringLiteral("TKQBackbone170"),
              origin + QPointF((i % 5) * 200, (i / 5) * 300));
    }
    // Of all the placed shapes just the last one stays selected, and the view is scrolled to it
    // once the tree is built.
    FScene.clearSelection();
    if (last != nullptr) {
        last->setSelected(true);
    }
    FPlacing = false;
    BuildNodeTree();
    if (last != nullptr) {
        FView->ensureVisible(last);
    }
    FView->setUpdatesEnabled(true);
}

// Writes the map's bytes to the object's row and returns an empty text on success, otherwise the
// reason. It uses its parameters and nothing of the dialog, so it can run in the save job.
QString TFM_MapEditor::WriteMapData(TKroDatabase* Database, qint64 ID, const QByteArray& Blob) {
    if (Database == nullptr) {
        return QStringLiteral("No database.");
    }
    TKroQuery q(*Database, QStringLiteral("save a map"));
    if (!q.Prepare(QStringLiteral("UPDATE Device SET MAP_DATA = :pMAP_DATA WHERE DEVICE_ID = :pDEVICE_ID"),
                   QStringLiteral("Device")) ||
        !q.Bind(QStringLiteral("pMAP_DATA"), Blob) || !q.Bind(QStringLiteral("pDEVICE_ID"), ID) || !q.Exec()) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_MapEditor.SaveMapToDevice"), q.LastError());
        const QString error = q.LastError();
        // An empty text means success, so a failure without a message from the database must get
        // one here.
        return error.isEmpty() ? QStringLiteral("the database refused it") : error;
    }
    return QString();
}

// Starts a save and returns true once it is started; whether it succeeded comes later through
// SaveFinished. While one save is running, a second is refused with false.
bool TFM_MapEditor::Save() {
    if (FSaveJob.Running()) {
        return false;
    }
    FZoomAllowed = false;
    QByteArray blob;
    {
        // The lock is held while the scene is turned into bytes, and is released before the
        // database is touched.
        TOptionsLock lock(FHooks.Options);
        blob = map::WriteMapDocument(FScene.SaveDocument());
    }
    // Reset before the job starts, so that it records just the changes made after these bytes were
    // taken.
    FChangedWhileSaving = false;
    FPanels[4]->setText(QStringLiteral("Saving..."));
    TKroDatabase* db = FHooks.Database;
    const qint64 id = FCurrentID;
    // The job gets copies of the pointer, the identifier and the bytes. The operator can go on
    // editing, or another map can become current, without changing what is written.
    FSaveJob.Start([db, id, blob] { return WriteMapData(db, id, blob); },
                   [this](const QString& Error) {
                       UpdateCaption();
                       if (!Error.isEmpty()) {
                           SetModified(true);
                           FHooks.ShowError(kQuestionCaption,
                                            QStringLiteral("The map could not be saved: %1").arg(Error));
                           Q_EMIT SaveFinished(false);
                           return;
                       }
                       // If something changed during the save, the map stays marked as modified,
                       // because the stored state is already behind. This comes before the signal,
                       // so its receivers see the right state.
                       SetModified(FChangedWhileSaving);
                       Q_EMIT SaveFinished(true);
                   });
    return true;
}

// Asks whether to keep unsaved changes and returns true if the caller may go on at once. With Yes
// it returns false and calls AfterSave when the save has succeeded; the caller must then do its
// work from there. Cancel also returns false, but nothing follows.
bool TFM_MapEditor::FormCloseQuery(std::function<void()> AfterSave) {
    if (FSaveJob.Running()) {
        return false; // the save ends first
    }
    if (!FModified) {
        return true;
    }
    const QString text = QStringLiteral("   ") + QStringLiteral("Do you want to save %1?").arg(ObjectName(FCurrentID)) +
                         QString(10, QLatin1Char(' '));
    switch (FHooks.AskYesNoCancel(kQuestionCaption, text)) {
    case mrYes:
        if (Save() && AfterSave) {
            // A helper object ties the connection to one save: it deletes itself at the first
            // SaveFinished, failed or not, and the connection goes with it. A later save by the
            // operator therefore does not run AfterSave again.
            auto* once = new QObject(this);
            connect(this, &TFM_MapEditor::SaveFinished, once, [once, AfterSave](bool Saved) {
                once->deleteLater();
                if (Saved) {
                    AfterSave();
                }
            });
        }
        return false;
    case mrNo:
        // The changes are given up, so a further question, for example on closing, is not asked
        // for them.
        SetModified(false);
        return true;
    default:
        return false;
    }
}

void TFM_MapEditor::NewMap() {
    // On Yes this method runs again after the save and asks once more if the map was changed in
    // the meantime.
    if (!FormCloseQuery([this] { NewMap(); })) {
        return;
    }
    UpdateCaption();
    FScene.ClearMap();
    // The tree's items hold pointers to shapes that have just left the map, so they must go as
    // well.
    ui->NodeTree->clear();
    FZoomAllowed = false;
    FScene.SelectedColor = QColor(179, 217, 255);
    FScene.SelectedTextColor = QColor(0, 0, 255);
    FScene.ShowGrid = ui->CBGrid->isChecked();
    FillSettings();
}

// Closing the window, Escape and "&Close" all come here (QDialog's close goes through reject).
void TFM_MapEditor::reject() {
    FView->setProperty("linkFrom", QVariant()); // a pending connection is cancelled
    // After a successful save the dialog closes through the base class directly and does not ask
    // again.
    if (FormCloseQuery([this] { QDialog::reject(); })) {
        QDialog::reject();
    }
}

// One button with two meanings, as its text shows: with a picture present it removes it, without
// one it asks for a file.
void TFM_MapEditor::BBackImageClick() {
    if (!FScene.BackImage.isNull()) {
        FScene.BackImage = QImage();
        FScene.update();
        SetModified(true);
        FillSettings();
        return;
    }
    const QString file = FHooks.ChoosePicture(this, PictureFilter());
    if (!file.isEmpty()) {
        LoadBackImage(file);
    }
}

bool TFM_MapEditor::LoadBackImage(const QString& File) {
    QString why;
    // The picture is read completely before the scene is touched, so a bad file leaves the old
    // background in place.
    const QImage picture = ReadMapPictureFile(File, kMaxPictureFile, &why);
    if (picture.isNull()) {
        FHooks.ShowError(
            kQuestionCaption,
            QStringLiteral("The picture %1 cannot be read (%2); the background stays as it was.").arg(File, why));
        return false;
    }
    FScene.BackImage = picture;
    FScene.update();
    SetModified(true);
    FillSettings();
    return true;
}

void TFM_MapEditor::CBImageStyleChange(int Index) {
    // The range is tested before the cast, so that the scene never gets a mode outside the four
    // entries.
    if (FScene.BackImage.isNull() || Index < 0 || Index > 3) {
        return;
    }
    FScene.BackImageMode = static_cast<map::TMapBackImageMode>(Index);
    FScene.update();
    SetModified(true);
    FillSettings();
}

void TFM_MapEditor::CopyToClipboard() {
    std::unique_ptr<QMimeData> data = mapedit::CopySelection(FScene);
    if (data) {
        // The clipboard takes ownership of the data. With nothing to copy, its earlier content
        // stays.
        QGuiApplication::clipboard()->setMimeData(data.release());
    }
}

void TFM_MapEditor::PasteFromClipboard() {
    const mapedit::TPasteResult pasted =
        mapedit::PasteMapData(FScene, QGuiApplication::clipboard()->mimeData(), QPointF(10, 10));
    if (!pasted.Error.isEmpty()) {
        FHooks.ShowError(kQuestionCaption, pasted.Error);
        return;
    }
    // Pasted shapes keep their objects; their texts stay as copied.
    const bool loading = MapLoading();
    // The loading flag is up while the shapes are linked, and its earlier value is put back
    // afterwards rather than plain false, in case it was already set.
    SetMapLoading(true);
    for (TNetworkShape* shape : pasted.Shapes) {
        AttachNewShape(*shape);
        if (shape->IsManagementShape() && FHooks.Devices != nullptr && shape->DeviceID >= 0) {
            static_cast<TManagementShape*>(shape)->SetLinkObj(FHooks.Devices->GetObjectByID(shape->DeviceID));
        }
    }
    SetMapLoading(loading);
    if (!pasted.Shapes.isEmpty()) {
        BuildNodeTree();
        SetModified(true);
    }
}

void TFM_MapEditor::DeleteSelected() {
    // The helper tells whether something was deleted; the tree and the mark are left alone
    // otherwise.
    if (mapedit::DeleteSelection(FScene)) {
        BuildNodeTree();
        SetModified(true);
    }
}

void TFM_MapEditor::SearchShapes() {
    const QString text = FHooks.AskSearch(this);
    if (!text.isEmpty()) {
        mapedit::SearchShapes(FScene, text);
    }
}

void TFM_MapEditor::EditSelectedShape() {
    const QList<TNetworkShape*> shapes = mapedit::SelectedShapes(FScene);
    if (shapes.isEmpty()) {
        return;
    }
    const bool japanese = FHooks.Options != nullptr && FHooks.Options->Language == kLangJapanese;
    TShapeDialog dialog(*shapes.first(), japanese, this);
    // The dialog works on the first selected shape alone. The tree is rebuilt because it shows the
    // shapes' texts, which may have changed.
    if (dialog.exec() == QDialog::Accepted) {
        dialog.Apply(*shapes.first());
        BuildNodeTree();
        SetModified(true);
    }
}

void TFM_MapEditor::EditBorder() {
    const QList<TMapConnection*> lines = mapedit::SelectedConnections(FScene);
    const QList<TNetworkShape*> shapes = mapedit::SelectedShapes(FScene);
    if (lines.isEmpty() && shapes.isEmpty()) {
        return;
    }
    // The dialog starts from the first line's pen. With just shapes selected it starts from a pen
    // in the first shape's border colour.
    const QPen pen = !lines.isEmpty() ? lines.first()->pen() : QPen(shapes.first()->BorderColor);
    TPenDialog dialog(pen, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    for (TMapConnection* line : lines) {
        line->setPen(dialog.Pen());
    }
    // A shape stores no pen: it takes the colour and whether a border is drawn, while width and
    // line style affect the connections.
    for (TNetworkShape* shape : shapes) {
        shape->BorderColor = dialog.Pen().color();
        shape->BorderVisible = dialog.Pen().style() != Qt::NoPen;
        shape->update();
    }
    SetModified(true);
}

void TFM_MapEditor::ConnectNodes(TNetworkShape* From, TNetworkShape* To) {
    // The helper may refuse the link and return null, in which case nothing changes.
    if (mapedit::ConnectShapes(FScene, From, To) != nullptr) {
        BuildNodeTree();
        SetModified(true);
    }
}

void TFM_MapEditor::RunPopup(QMenu& Menu, const QPoint& ScreenPos) {
    FHooks.RunPopup(Menu, ScreenPos);
}

void TFM_MapEditor::EditShapeColor() {
    const QList<TNetworkShape*> shapes = mapedit::SelectedShapes(FScene);
    if (shapes.isEmpty()) {
        return;
    }
    const QColor c = FHooks.AskColor(this, shapes.first()->Color);
    if (c.isValid()) {
        for (TNetworkShape* shape : shapes) {
            shape->Color = c;
            // A transparent shape would not show its new fill colour, so choosing a colour also
            // ends the transparency.
            shape->Transparent = false;
            shape->update();
        }
        SetModified(true);
    }
}

void TFM_MapEditor::EditShapeFont() {
    const QList<TNetworkShape*> shapes = mapedit::SelectedShapes(FScene);
    if (shapes.isEmpty()) {
        return;
    }
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, shapes.first()->Font, this);
    if (ok) {
        for (TNetworkShape* shape : shapes) {
            shape->Font = f;
            shape->TextChanged();
        }
        SetModified(true);
    }
}

void TFM_MapEditor::ChooseShapeImage() {
    if (!mapedit::SelectedShapes(FScene).isEmpty()) {
        const QString file = FHooks.ChoosePicture(this, PictureFilter());
        if (!file.isEmpty()) {
            LoadShapeImage(file);
        }
    }
}

std::unique_ptr<QMenu> TFM_MapEditor::ShapePopup(TNetworkShape& Shape) {
    // The popup acts on the selection; a shape outside it becomes the selection.
    if (!Shape.isSelected()) {
        FScene.clearSelection();
        Shape.setSelected(true);
    }
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("PopupShape"));
    // Lets each entry pass on the helper's answer, so that an action without effect does not mark
    // the map modified. The entries copy this lambda, because they run after the method has
    // returned.
    const auto marking = [this](bool Changed) {
        if (Changed) {
            SetModified(true);
        }
    };
    menu->addAction(QStringLiteral("&Edit..."), this, &TFM_MapEditor::EditSelectedShape);
    menu->addAction(QStringLiteral("C&ut"), this, [this] {
        CopyToClipboard();
        DeleteSelected();
    });
    menu->addAction(QStringLiteral("&Copy"), this, &TFM_MapEditor::CopyToClipboard);
    menu->addAction(QStringLiteral("&Paste"), this, &TFM_MapEditor::PasteFromClipboard);
    menu->addAction(QStringLiteral("&Delete"), this, &TFM_MapEditor::DeleteSelected)->setEnabled(FScene.AllowDelete);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Bring to &Front"), this,
                    [this, marking] { marking(mapedit::ChangeZOrder(FScene, true)); });
    menu->addAction(QStringLiteral("Send to &Back"), this,
                    [this, marking] { marking(mapedit::ChangeZOrder(FScene, false)); });
    menu->addAction(QStringLiteral("Ali&gn to grid"), this,
                    [this, marking] { marking(mapedit::AlignToGrid(FScene, FScene.GridStep)); });
    QMenu* format = menu->addMenu(QStringLiteral("F&ormat"));
    format->addAction(QStringLiteral("&Autosize"), this, [this, marking] {
        marking(mapedit::ChangeShapes(FScene, [](TNetworkShape& S) {
            // AutoSize does not report whether it did something, so the sizes before and after are
            // compared.
            const QSizeF before = S.Size();
            S.AutoSize();
            return S.Size() != before;
        }));
    });
    format->addAction(QStringLiteral("Bac&k Color..."), this, &TFM_MapEditor::EditShapeBackColor);
    format->addAction(QStringLiteral("&Border..."), this, &TFM_MapEditor::EditBorder);
    QAction* clip = format->addAction(QStringLiteral("C&lip text"), this, &TFM_MapEditor::SetClipText);
    clip->setCheckable(true);
    clip->setChecked(Shape.ClipText);
    format->addAction(QStringLiteral("&Color..."), this, &TFM_MapEditor::EditShapeColor);
    format->addAction(QStringLiteral("&Font..."), this, &TFM_MapEditor::EditShapeFont);
    format->addAction(QStringLiteral("&Gradient..."), this, &TFM_MapEditor::EditShapeGradient);
    format->addAction(QStringLiteral("&Image..."), this, &TFM_MapEditor::ChooseShapeImage);
    QMenu* patterns = format->addMenu(QStringLiteral("&Pattern..."));
    const QStringList names = PatternNames();
    for (int i = 0; i < names.size(); ++i) {
        patterns->addAction(names.at(i), this, [this, i] { SetShapePattern(static_cast<map::TMapPattern>(i)); });
    }
    // Follows the Format menu, where SelectionChanged has switched the patterns off if a network
    // shape is selected. That is up to date here, since the selection was settled at the top.
    patterns->setEnabled(FPatternMenu->isEnabled());
    format->addAction(QStringLiteral("S&hadow..."), this, &TFM_MapEditor::EditShapeShadow);
    QAction* transparent = format->addAction(QStringLiteral("&Transparent"), this, [this, marking](bool On) {
        marking(mapedit::SetTransparent(FScene, On));
    });
    transparent->setCheckable(true);
    transparent->setChecked(Shape.Transparent);
    return menu;
}

// Chooses the menu for a place on the diagram: a point of a line, a line, a shape, or the panel
// where there is nothing. In preview there is none. A line or shape that was hit is selected
// first, because many entries act on the selection.
std::unique_ptr<QMenu> TFM_MapEditor::DiagramPopup(const QPointF& ScenePos) {
    if (FPreview) {
        return nullptr;
    }
    // A selected connection's points come first: they lie on the line.
    for (TMapConnection* line : mapedit::SelectedConnections(FScene)) {
        if (const int point = line->PointAt(ScenePos); point >= 0) {
            return PointPopup(*line, point, ScenePos);
        }
    }
    for (QGraphicsItem* item : FScene.items(ScenePos)) {
        // A line at this place is found before a shape is looked for, even if the shape lies above
        // it.
        if (item->type() == TMapConnection::Type) {
            auto* line = static_cast<TMapConnection*>(item);
            FScene.clearSelection();
            line->setSelected(true);
            if (const int point = line->PointAt(ScenePos); point >= 0) {
                return PointPopup(*line, point, ScenePos);
            }
            return ConnectionPopup(*line, ScenePos);
        }
    }
    TNetworkShape* shape = FScene.ShapeAt(ScenePos);
    return shape == nullptr ? PanelPopup() : ShapePopup(*shape);
}

std::unique_ptr<QMenu> TFM_MapEditor::PanelPopup() {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("PopupPanel"));
    menu->addAction(QStringLiteral("Back &Image..."), this, [this] {
        const QString file = FHooks.ChoosePicture(this, PictureFilter());
        if (!file.isEmpty()) {
            LoadBackImage(file);
        }
    });
    QMenu* bevel = menu->addMenu(QStringLiteral("Be&vel"));
    // The group makes the three entries exclude each other. It belongs to the menu and goes with
    // it.
    auto* bevels = new QActionGroup(menu.get());
    for (const auto& [text, value] :
         {std::pair{"&Lowered", map::TMapBevel::Lowered}, std::pair{"&Raised", map::TMapBevel::Raised},
          std::pair{"&None", map::TMapBevel::None}}) {
        const map::TMapBevel to = value;
        QAction* a = bevel->addAction(QString::fromLatin1(text), this, [this, to] { SetBevel(to); });
        a->setCheckable(true);
        a->setChecked(FScene.Bevel == to);
        bevels->addAction(a);
    }
    // Adds a checkable entry that passes its new state to one of the panel setters. It captures
    // the local menu by reference and is used just within this method; the connected lambda
    // captures no such reference.
    const auto flag = [this, &menu](const QString& Text, bool On, void (TFM_MapEditor::*Set)(bool)) {
        QAction* a = menu->addAction(Text);
        a->setCheckable(true);
        a->setChecked(On);
        connect(a, &QAction::triggered, this, [this, Set](bool Checked) { (this->*Set)(Checked); });
    };
    flag(QStringLiteral("&Border"), FScene.Border, &TFM_MapEditor::SetPanelBorder);
    menu->addAction(QStringLiteral("&Color..."), this, &TFM_MapEditor::EditPanelColor);
    menu->addAction(QStringLiteral("&Gradient..."), this, &TFM_MapEditor::EditPanelGradient);
    flag(QStringLiteral("&HotTrack"), FScene.HotTrack, &TFM_MapEditor::SetHotTrack);
    flag(QStringLiteral("&Show Hints"), FScene.ShowHints, &TFM_MapEditor::SetShowHints);
    return menu;
}

std::unique_ptr<QMenu> TFM_MapEditor::ConnectionPopup(TMapConnection& Line, const QPointF& ScenePos) {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("PopupConnection"));
    TMapConnection* line = &Line;
    // The line may go before an item runs (a key deletes it); each item checks that it is still on the map.
    const auto alive = [this, line] { return FScene.Connections().contains(line); };
    // What must follow a change of the line: its course is worked out again, it is redrawn, and
    // the map is marked. It uses the line, so alive has to be asked before it.
    const auto changed = [this, line] {
        line->Adjust();
        line->update();
        SetModified(true);
    };
    menu->addAction(QStringLiteral("&Edit Connection..."), this, [this, line, alive] {
        if (alive()) {
            EditConnection(*line);
        }
    });
    menu->addAction(QStringLiteral("&Delete Connection"), this,
                    [this, line, alive] {
                        // Both conditions are tested again when the entry runs, as they may have
                        // changed since the menu was built.
                        if (alive() && FScene.AllowDelete) {
                            // Removing an item from the scene gives its ownership to the caller,
                            // so it has to be deleted here.
                            FScene.removeItem(line);
                            delete line;
                            BuildNodeTree();
                            SetModified(true);
                        }
                    })
        ->setEnabled(FScene.AllowDelete);
    menu->addSeparator();
    auto* styles = new QActionGroup(menu.get());
    const QStringList names = LineStyleNames();
    for (int i = 0; i < names.size(); ++i) {
        QAction* a = menu->addAction(names.at(i), this, [line, alive, changed, i] {
            // The order of the names matches the values of TMapLineStyle, so the index can be
            // cast. Choosing the present style changes nothing.
            if (alive() && line->LineStyle != static_cast<map::TMapLineStyle>(i)) {
                line->LineStyle = static_cast<map::TMapLineStyle>(i);
                changed();
            }
        });
        a->setCheckable(true);
        a->setChecked(static_cast<int>(Line.LineStyle) == i);
        styles->addAction(a);
    }
    menu->addAction(QStringLiteral("&Add new point"), this, [line, alive, changed, ScenePos] {
        // The stored map has a limit on points per connection; at the limit the entry does
        // nothing.
        if (alive() && line->Points.size() < static_cast<std::size_t>(map::kMaxMapConnectionPoints)) {
            line->AddPoint(ScenePos);
            changed();
        }
    });
    menu->addSeparator();
    QMenu* format = menu->addMenu(QStringLiteral("F&ormat"));
    format->addAction(QStringLiteral("&Border..."), this, [this, line, alive] {
        if (alive()) {
            // EditBorder works on the selection, so the line is made the whole selection first.
            // Otherwise other selected items would get the same border.
            FScene.clearSelection();
            line->setSelected(true);
            EditBorder();
        }
    });
    // One helper for both ends: the pointer to member says which arrow flag is shown and switched.
    const auto arrow = [this, format, line, alive, changed](const QString& Text, bool TMapConnection::*End) {
        QAction* a = format->addAction(Text, this, [line, alive, changed, End] {
            if (alive()) {
                line->*End = !(line->*End);
                changed();
            }
        });
        a->setCheckable(true);
        a->setChecked(line->*End);
    };
    format->addAction(QStringLiteral("&Font..."), this, [this, line, alive, changed] {
        if (!alive()) {
            return;
        }
        const std::optional<map::TMapFont> font = FHooks.AskTextFont(this, line->Font, FScene.font());
        // The line is looked up a second time because the dialog ran an event loop, during which
        // it may have been deleted.
        if (font && alive() && !(*font == line->Font)) {
            line->SetFont(*font);
            changed();
        }
    });
    arrow(QStringLiteral("From &Arrow..."), &TMapConnection::ArrowFrom);
    format->addAction(QStringLiteral("&Points..."), this, [this, line, alive, changed] {
        if (!alive()) {
            return;
        }
        const std::optional<std::vector<map::TMapPointRecord>> points = FHooks.AskPoints(this, line->Points);
        if (points && alive() && *points != line->Points &&
            points->size() <= static_cast<std::size_t>(map::kMaxMapConnectionPoints)) {
            line->Points = *points;
            changed();
        }
    });
    format->addAction(QStringLiteral("&Text..."), this, [this, line, alive, changed] {
        if (!alive()) {
            return;
        }
        const std::optional<QString> text = FHooks.AskConnectionText(this, line->Text);
        if (text && alive() && *text != line->Text) {
            line->Text = text->left(map::kMaxMapText);
            changed();
        }
    });
    arrow(QStringLiteral("T&o Arrow..."), &TMapConnection::ArrowTo);
    return menu;
}

std::unique_ptr<QMenu> TFM_MapEditor::PointPopup(TMapConnection& Line, int Point, const QPointF&) {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("PopupPoint"));
    TMapConnection* line = &Line;
    // The point is known by its index, so the menu also checks that the line still has that many
    // points before using it.
    const auto alive = [this, line, Point] {
        return FScene.Connections().contains(line) && Point < static_cast<int>(line->Points.size());
    };
    const auto changed = [this, line] {
        line->update();
        SetModified(true);
    };
    QMenu* position = menu->addMenu(QStringLiteral("&Position"));
    auto* modes = new QActionGroup(menu.get());
    const QStringList names{QStringLiteral("&Automatic"), QStringLiteral("Fixed"),
                            QStringLiteral("Relative to start node"), QStringLiteral("Relative to end node")};
    for (int i = 0; i < names.size(); ++i) {
        QAction* a = position->addAction(names.at(i), this, [line, alive, changed, Point, i] {
            // The order of the four names has to match the values of TMapPointMode, because the
            // index is cast.
            const auto mode = static_cast<map::TMapPointMode>(i);
            if (alive() && line->Points[static_cast<std::size_t>(Point)].Mode != mode) {
                line->SetPointMode(Point, mode);
                changed();
            }
        });
        a->setCheckable(true);
        a->setChecked(static_cast<int>(Line.Points.at(static_cast<std::size_t>(Point)).Mode) == i);
        modes->addAction(a);
    }
    menu->addAction(QStringLiteral("&Delete point"), this, [line, alive, changed, Point] {
        if (alive()) {
            line->DeletePoint(Point);
            changed();
        }
    });
    menu->addAction(QStringLiteral("&Add new point"), this, [line, alive, changed, Point] {
        if (alive() && line->Points.size() < static_cast<std::size_t>(map::kMaxMapConnectionPoints)) {
            // Halfway to the next point (or the end), where the stretch after this point takes it.
            const QPointF next =
                Point + 1 < static_cast<int>(line->Points.size()) ? line->PointPosition(Point + 1) : line->EndPoint();
            // For this point at (0, 0) and the next at (100, 40), the new one lies at (50, 20).
            line->AddPoint((line->PointPosition(Point) + next) / 2);
            changed();
        }
    });
    return menu;
}

void TFM_MapEditor::EditConnection(TMapConnection& Line) {
    TConnectionDialog dialog(Line, this);
    // The dialog runs an event loop, so the line is looked up again before the result is written
    // to it. Just its address is compared, which is allowed even if it is gone.
    if (dialog.exec() != QDialog::Accepted || !FScene.Connections().contains(&Line)) {
        return;
    }
    dialog.Apply(Line);
    SetModified(true);
}

// Switches between editing and a view without grid, gallery and node tree. The scene leaves design
// mode for the preview, and the grid comes back afterwards just if its box is checked.
void TFM_MapEditor::SetPreview(bool Preview) {
    FPreview = Preview;
    FScene.SetDesignMode(!Preview);
    FScene.ShowGrid = !Preview && ui->CBGrid->isChecked();
    ui->PageTree->setEnabled(!Preview);
    ui->PageShapes->setEnabled(!Preview);
    ui->PageShapes->setFixedHeight(Preview ? 0 : 80);
    ui->PanelNodes->setVisible(!Preview);
    // Keeps the tabs right when the call comes from elsewhere. Changing the tab calls this method
    // again, but then the index already matches and it ends there.
    if (ui->TabControl1->currentIndex() != (Preview ? 1 : 0)) {
        ui->TabControl1->setCurrentIndex(Preview ? 1 : 0);
    }
    FScene.update();
}

// The one place where the zoom is set, for slider, box, menu and wheel alike. Values outside 1 to
// 400 percent are brought to the nearest limit.
void TFM_MapEditor::SetZoom(int Percent) {
    Percent = std::clamp(Percent, 1, 400);
    // The slider and the box both call SetZoom when they change, so they are silenced while they
    // are set to the common value.
    const QSignalBlocker a(ui->TrackBarZoom);
    const QSignalBlocker b(ui->UDZoom);
    ui->TrackBarZoom->setValue(Percent);
    ui->UDZoom->setValue(Percent);
    // The middle of the visible part must be taken before the scale changes; afterwards the same
    // pixel would belong to another place on the map.
    const QPointF centre = FView->mapToScene(FView->viewport()->rect().center());
    FView->setTransform(QTransform::fromScale(Percent / 100.0, Percent / 100.0));
    if (ui->CBZoomCentered->isChecked()) {
        FView->centerOn(centre);
    }
    ShowZoom();
}

// Builds the list of shapes from nothing, with attached shapes below their parent. It has to be
// called after shapes are added, removed or renamed, as the items hold pointers and copies of the
// texts.
void TFM_MapEditor::BuildNodeTree() {
    if (!ui->PanelNodes->isVisibleTo(this) && FPreview) {
        return;
    }
    ui->NodeTree->clear();
    for (TNetworkShape* shape : FScene.Shapes()) {
        // Shapes() also contains attached shapes. They are passed over here and added below their
        // parent, where lamps are left out.
        if (shape->parentItem() != nullptr) {
            continue;
        }
        auto* item = new QTreeWidgetItem(ui->NodeTree, {shape->Text});
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(shape)));
        for (QGraphicsItem* child : shape->childItems()) {
            auto* sub = dynamic_cast<TNetworkShape*>(child);
            if (sub == nullptr || dynamic_cast<TStateLamp*>(sub) != nullptr) {
                continue;
            }
            auto* node = new QTreeWidgetItem(item, {sub->Text});
            node->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(sub)));
        }
    }
    ui->NodeTree->expandAll();
}

// Returns true if the key was used. The fixed keys are tested before the chosen text key, so
// Ctrl+C copies even if it is also chosen there.
bool TFM_MapEditor::DiagramKeyDown(QKeyEvent& Event) {
    // Just Ctrl, Shift and Alt are looked at. A key from the number pad carries a further flag,
    // which would otherwise make the comparisons fail.
    const Qt::KeyboardModifiers mods = Event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    const int key = Event.key();
    if ((key == Qt::Key_Insert && mods == Qt::ControlModifier) || (key == Qt::Key_C && mods == Qt::ControlModifier)) {
        CopyToClipboard();
        return true;
    }
    if ((key == Qt::Key_Insert && mods == Qt::ShiftModifier) || (key == Qt::Key_V && mods == Qt::ControlModifier)) {
        PasteFromClipboard();
        return true;
    }
    if (key == Qt::Key_F11 && mods == Qt::NoModifier) {
        ui->NodeTree->setFocus();
        return true;
    }
    if (key == Qt::Key_Delete && mods == Qt::NoModifier) {
        DeleteSelected();
        return true;
    }
    const int chosen = ui->CBTextEditKey->currentIndex();
    const QList<QKeySequence> keys = TextEditorKeys();
    if (chosen >= 0 && chosen < keys.size() && QKeySequence(QKeyCombination(mods, Qt::Key(key))) == keys.at(chosen)) {
        const QList<TNetworkShape*> shapes = mapedit::SelectedShapes(FScene);
        // Editing needs exactly one selected shape. In other cases false is returned and the key
        // goes on to the view.
        return shapes.size() == 1 && StartTextEdit(*shapes.first());
    }
    return false;
}

// The keys offered for editing a text: 52 with letters, 48 function keys and 8 with Insert, Delete
// or Backspace, 108 in all. The order counts, because the choice is kept as an index.
QList<QKeySequence> TFM_MapEditor::TextEditorKeys() {
    QList<QKeySequence> keys;
    for (const Qt::KeyboardModifiers mods :
         {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)}) {
        for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key) {
            keys << QKeySequence(QKeyCombination(mods, Qt::Key(key)));
        }
    }
    for (const Qt::KeyboardModifiers mods :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)}) {
        for (int key = Qt::Key_F1; key <= Qt::Key_F12; ++key) {
            keys << QKeySequence(QKeyCombination(mods, Qt::Key(key)));
        }
    }
    for (const QKeyCombination combination :
         {QKeyCombination(Qt::Key_Insert), QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert),
          QKeyCombination(Qt::ControlModifier, Qt::Key_Insert), QKeyCombination(Qt::Key_Delete),
          QKeyCombination(Qt::ShiftModifier, Qt::Key_Delete), QKeyCombination(Qt::ControlModifier, Qt::Key_Delete),
          QKeyCombination(Qt::AltModifier, Qt::Key_Backspace),
          QKeyCombination(Qt::ShiftModifier | Qt::AltModifier, Qt::Key_Backspace)}) {
        keys << QKeySequence(combination);
    }
    return keys;
}

// Compares the button with the chosen entry: 1 left, 2 right, 3 middle. Another entry, such as 0,
// matches no button.
bool TFM_MapEditor::TextEditButton(Qt::MouseButton Button) const {
    const int chosen = ui->CBTextEditMouse->currentIndex();
    return ui->CBTextEditEnabled->isChecked() &&
           ((chosen == 1 && Button == Qt::LeftButton) || (chosen == 2 && Button == Qt::RightButton) ||
            (chosen == 3 && Button == Qt::MiddleButton));
}

// Opens a line over the shape's text. It returns false when editing is switched off or another
// edit is open, so there is at most one at a time.
bool TFM_MapEditor::StartTextEdit(TNetworkShape& Shape) {
    if (!ui->CBTextEditEnabled->isChecked() || FTextEditor) {
        return false;
    }
    TNetworkShape* shape = &Shape;
    auto* edit = new TInPlaceEdit(FView->viewport(), [this, shape](bool Keep) {
        const QString text = FTextEditor ? FTextEditor->text().left(map::kMaxMapText) : QString();
        // deleteLater is used because this runs inside one of the line's own event handlers;
        // deleting it at once would destroy the object that is still executing.
        if (FTextEditor) {
            FTextEditor->hide();
            FTextEditor->deleteLater();
        }
        FTextEditor = nullptr;
        FView->setFocus();
        // The shape may have gone meanwhile.
        if (!Keep || !FScene.Shapes().contains(shape) || shape->Text == text) {
            return;
        }
        shape->TextChanged();
        shape->Text = text;
        BuildNodeTree();
        SelectionChanged(); // the status bar shows the new text
        SetModified(true);
    });
    edit->setObjectName(QStringLiteral("TextEditor"));
    edit->setMaxLength(map::kMaxMapText);
    edit->setText(Shape.Text);
    QFont font = ui->CBTextEditFont->currentFont();
    font.setPointSize(ui->TextEditSize->value());
    // The line uses the shape's font if that is set, otherwise the font and size chosen in the
    // settings.
    edit->setFont(ui->CBTextEditNodeFormat->isChecked() ? Shape.Font : font);
    // The line is a child of the viewport, so the text's area is taken from the shape through the
    // scene into view coordinates, which include zoom and scrolling.
    const QRect at = FView->mapFromScene(Shape.mapToScene(Shape.TextRect())).boundingRect();
    const int wide = edit->fontMetrics().horizontalAdvance(Shape.Text) + 24;
    // The widest of three values wins: an area of 40 and a text of 90 pixels give max(64, 114, 80)
    // = 114. A short or empty text still gets 80 pixels to type in.
    edit->setGeometry(at.x() - 2, at.y() - 2, std::max({at.width() + 24, wide, 80}), edit->sizeHint().height());
    // Set before the line is shown and focused, because the callback reads the text through this
    // member.
    FTextEditor = edit;
    edit->show();
    edit->selectAll();
    edit->setFocus();
    return true;
}

// Passes the pointer's place to the scene and fills the status bar: class, text, position and size
// of the topmost shape there. Over empty ground it shows the pointer's own coordinates.
void TFM_MapEditor::ShowMouseAt(const QPointF& ScenePoint) {
    FScene.SetMousePos(ScenePoint);
    TNetworkShape* shape = nullptr;
    for (QGraphicsItem* item : FScene.items(ScenePoint)) {
        if ((shape = dynamic_cast<TNetworkShape*>(item)) != nullptr) {
            break;
        }
    }
    if (shape == nullptr) {
        FPanels[0]->clear();
        FPanels[1]->clear();
        FPanels[2]->setText(QStringLiteral("%1,%2").arg(qRound(ScenePoint.x())).arg(qRound(ScenePoint.y())));
        return;
    }
    const QPointF at = shape->scenePos();
    FPanels[0]->setText(shape->KindName());
    FPanels[1]->setText(shape->Text);
    // A shape at (120, 80) with a size of 60 by 40 is shown as "120,80 60,40".
    FPanels[2]->setText(QStringLiteral("%1,%2 %3,%4")
                            .arg(qRound(at.x()))
                            .arg(qRound(at.y()))
                            .arg(qRound(shape->Size().width()))
                            .arg(qRound(shape->Size().height())));
}

// Runs the editor until it is closed. An exception ends it with an entry in the log and does not
// reach the caller; the editor's destructor has given the diagram back by then.
void TFM_MapEditor::Execute(QWidget* Owner, TMapScene& Scene, qint64 MapID, TMapEditorHooks Hooks) {
    try {
        TFM_MapEditor editor(Owner, Scene, MapID, std::move(Hooks));
        editor.exec();
    } catch (const std::exception& e) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_MapEditor.Execute"), QString::fromUtf8(e.what()));
    }
}

void EditMap(QWidget* Owner, TMapScene& Scene, qint64 MapID, TMapEditorHooks Hooks) {
    // Design mode and deleting are the editor's only: off again on every way out.
    struct TDesignScope {
        // Prepares the scene before the editor opens: deleting is allowed and each shape is made
        // visible, so that hidden ones can be edited too.
        explicit TDesignScope(TMapScene& S) : Scene(S) {
            Scene.AllowDelete = true;
            Scene.SetDesignMode(true);
            for (TNetworkShape* shape : Scene.Shapes()) {
                shape->setVisible(true);
            }
        }
        // Runs after the editor is gone and has put back the design mode it found, which was on
        // because of this scope. This sets the final state.
        ~TDesignScope() {
            Scene.SetDesignMode(false);
            Scene.AllowDelete = false;
        }
        // A copy would switch the scene back a second time when it is destroyed, possibly too
        // early.
        TDesignScope(const TDesignScope&) = delete;
        TDesignScope& operator=(const TDesignScope&) = delete;
        TMapScene& Scene;
    } scope(Scene);
    TFM_MapEditor::Execute(Owner, Scene, MapID, std::move(Hooks));
}

} // namespace kro::console
