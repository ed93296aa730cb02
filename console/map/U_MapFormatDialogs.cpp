/*
 * Builds dialogs that load formatting values when constructed and give the edited ones back only
 * through an Apply method or a getter, which the caller runs once the dialog is accepted. The
 * dialogs keep no reference to the item they were opened for. Values with an editor live in its
 * widget, while colours live in dialog fields that the colour buttons and the colour setters
 * update together with the button's background. Lists are tied to stored values by position: a
 * combo index is cast to an enum or looked up in kPenStyles, so names and values must keep the
 * same order.
 */
#include "console/map/U_MapFormatDialogs.h"

#include "console/map/U_KRO_MapItems.h"
#include "console/map/U_MapDocument.h"
#include "console/map/U_MapScene.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTranslator>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace kro::console {
namespace {

// Position is the link to PenStyleNames: index 2 is "Dash" there and Qt::DashLine here. A style
// added to one list must be added at the same place in the other.
constexpr std::array<Qt::PenStyle, 6> kPenStyles = {Qt::NoPen,   Qt::SolidLine,   Qt::DashLine,
                                                    Qt::DotLine, Qt::DashDotLine, Qt::DashDotDotLine};

// The shape dialog's texts: English as written, Japanese from the module's translation file.
class TShapeTexts {
public:
    explicit TShapeTexts(bool Japanese) {
        // The file is tried only when Japanese is asked for. If loading fails, FLoaded stays false
        // and the texts come out in English.
        FLoaded = Japanese && FTranslator.load(QStringLiteral(":/kro_console_map/i18n/kro_console_map_ja.qm"));
    }
    bool Loaded() const { return FLoaded; }
    QString operator()(const char* Text) const {
        // The translator is asked directly and is not installed in the application, so other
        // windows are unaffected. An empty answer means the text has no translation, and the
        // English source is used for that text alone.
        const QString t = FLoaded ? FTranslator.translate("TShapeDialog", Text) : QString();
        return t.isEmpty() ? QString::fromUtf8(Text) : t;
    }

private:
    QTranslator FTranslator;
    bool FLoaded = false;
};

void ShowColour(QPushButton& Button, const QColor& Colour) {
    // name() gives #rrggbb without alpha, so a half-transparent red shows as plain #ff0000 on the
    // button.
    Button.setStyleSheet(QStringLiteral("background-color: %1").arg(Colour.name()));
}

// A button in Dialog that shows Colour (a field of the dialog) and lets the operator choose another.
QPushButton* ColourButton(QDialog& Dialog, const QString& Text, QColor& Colour) {
    auto* button = new QPushButton(Text, &Dialog);
    ShowColour(*button, Colour);
    // The lambda keeps a reference to Colour, so callers must pass a member of the dialog and not
    // a local variable. With Dialog as the context object, the connection ends when the dialog is
    // destroyed.
    QObject::connect(button, &QPushButton::clicked, &Dialog, [&Dialog, button, &Colour] {
        const QColor c = QColorDialog::getColor(Colour, &Dialog);
        // A cancelled picker returns an invalid colour; the field and the button then stay as they
        // were.
        if (c.isValid()) {
            Colour = c;
            ShowColour(*button, c);
        }
    });
    return button;
}

// The dialog's OK and Cancel buttons as the last row of Form.
void AddOkCancel(QDialog& Dialog, QFormLayout& Form) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &Dialog);
    // The buttons only close the dialog with a result; neither writes any value back.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &Dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
    Form.addRow(buttons);
}

} // namespace

QStringList PenStyleNames() {
    return {QStringLiteral("Clear"), QStringLiteral("Solid"),    QStringLiteral("Dash"),
            QStringLiteral("Dot"),   QStringLiteral("Dash Dot"), QStringLiteral("Dash Dot Dot")};
}

Qt::PenStyle PenStyleAt(int Index) {
    // An index outside the table, including the -1 of a combo box with no current entry, gives a
    // solid line.
    return Index >= 0 && Index < static_cast<int>(kPenStyles.size()) ? kPenStyles[static_cast<std::size_t>(Index)]
                                                                     : Qt::SolidLine;
}

int PenStyleIndex(Qt::PenStyle Style) {
    for (std::size_t i = 0; i < kPenStyles.size(); ++i) {
        if (kPenStyles[i] == Style) {
            return static_cast<int>(i);
        }
    }
    // 1 is the place of Qt::SolidLine, the same fallback as in PenStyleAt. A style missing from
    // the table, such as Qt::CustomDashLine, is therefore shown as "Solid" and read back as solid.
    return 1;
}

QStringList LineStyleNames() {
    // The connection dialog casts the index to map::TMapLineStyle, so a sixth name needs its enum
    // value at the same place and a higher limit in the clamp of TConnectionDialog::Apply.
    return {QStringLiteral("&Automatic"), QStringLiteral("&Lines"), QStringLiteral("&Sides"),
            QStringLiteral("&Inverted sides"), QStringLiteral("&Curve")};
}

QStringList GradientDirectionNames() {
    return {QStringLiteral("Top Bottom"), QStringLiteral("Bottom Top"), QStringLiteral("Left Right"),
            QStringLiteral("Right Left"), QStringLiteral("From Center")};
}

QStringList PatternNames() {
    return {QStringLiteral("Solid"),         QStringLiteral("Horizontal"),  QStringLiteral("Vertical"),
            QStringLiteral("Diagonal /"),    QStringLiteral("Diagonal \\"), QStringLiteral("Cross"),
            QStringLiteral("Diagonal Cross")};
}

TConnectionDialog::TConnectionDialog(const TMapConnection& Line, QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("ConnectionDialog"));
    setWindowTitle(QStringLiteral("Connection"));
    auto* form = new QFormLayout(this);
    FStyle = new QComboBox(this);
    // The name is taken by value because remove edits it. The ampersand marks a menu shortcut and
    // would appear literally in a combo box.
    for (QString name : LineStyleNames()) {
        FStyle->addItem(name.remove(QLatin1Char('&')));
    }
    FStyle->setCurrentIndex(static_cast<int>(Line.LineStyle));
    FArrowFrom = new QCheckBox(QStringLiteral("From arrow"), this);
    FArrowFrom->setChecked(Line.ArrowFrom);
    FArrowTo = new QCheckBox(QStringLiteral("To arrow"), this);
    FArrowTo->setChecked(Line.ArrowTo);
    FText = new QLineEdit(Line.Text, this);
    // Qt cuts a text that is already longer than the limit, so what Apply writes never exceeds
    // kMaxMapText.
    FText->setMaxLength(map::kMaxMapText);
    form->addRow(QStringLiteral("Style"), FStyle);
    form->addRow(FArrowFrom);
    form->addRow(FArrowTo);
    form->addRow(QStringLiteral("Text"), FText);
    AddOkCancel(*this, *form);
}

void TConnectionDialog::Apply(TMapConnection& Line) const {
    // The clamp turns -1, no current entry, into 0, the automatic style, so the cast only sees 0
    // to 4.
    Line.LineStyle = static_cast<map::TMapLineStyle>(std::clamp(FStyle->currentIndex(), 0, 4));
    Line.ArrowFrom = FArrowFrom->isChecked();
    Line.ArrowTo = FArrowTo->isChecked();
    Line.Text = FText->text();
    // Comes after the fields are written, so that the line is rebuilt from the new style and
    // arrows.
    Line.Adjust();
    Line.update();
}

TPenDialog::TPenDialog(const QPen& Pen, QWidget* Parent) : QDialog(Parent), FColour(Pen.color()) {
    setObjectName(QStringLiteral("PenDialog"));
    setWindowTitle(QStringLiteral("Border"));
    auto* form = new QFormLayout(this);
    // FColour is set in the initialiser list, before the button shows it and binds to it.
    FColourButton = ColourButton(*this, QStringLiteral("&Color..."), FColour);
    FStyle = new QComboBox(this);
    FStyle->addItems(PenStyleNames());
    FStyle->setCurrentIndex(PenStyleIndex(Pen.style()));
    FWidth = new QSpinBox(this);
    // The range is set before the value, since a spin box clamps to its current range. A pen of
    // width 0, which Qt draws one pixel wide, is shown as 1, and one of width 30 as 20.
    FWidth->setRange(1, 20);
    FWidth->setValue(std::max(1, Pen.width()));
    form->addRow(QStringLiteral("Color"), FColourButton);
    form->addRow(QStringLiteral("Style"), FStyle);
    form->addRow(QStringLiteral("Width"), FWidth);
    AddOkCancel(*this, *form);
}

void TPenDialog::SetColor(const QColor& Colour) {
    FColour = Colour;
    // The button does not watch the field, so the setter must refresh it as well.
    ShowColour(*FColourButton, Colour);
}

QPen TPenDialog::Pen() const {
    // A new pen is built from colour, width and style alone; cap, join and any custom dash pattern
    // of the pen given to the constructor are not carried over.
    return QPen(FColour, FWidth->value(), PenStyleAt(FStyle->currentIndex()));
}

TShapeDialog::TShapeDialog(const TNetworkShape& Shape, bool Japanese, QWidget* Parent)
    : QDialog(Parent), FColour(Shape.Color), FFontColour(Shape.FontColor) {
    setObjectName(QStringLiteral("ShapeDialog"));
    // This local object hides QObject::tr, so the calls below use the module's translation file.
    // It is needed only while the widgets are being built.
    const TShapeTexts tr(Japanese);
    // True only if Japanese was asked for and its file loaded, so Japanese() tells what is shown
    // rather than what was requested.
    FJapanese = tr.Loaded();
    setWindowTitle(tr("Shape"));
    auto* form = new QFormLayout(this);
    FText = new QLineEdit(Shape.Text, this);
    FText->setMaxLength(1024);
    FFontSize = new QSpinBox(this);
    FFontSize->setRange(1, 200);
    // pointSize() is -1 for a font sized in pixels; 10 is shown instead, and Apply then gives the
    // shape that point size.
    FFontSize->setValue(Shape.Font.pointSize() > 0 ? Shape.Font.pointSize() : 10);
    QPushButton* colour = ColourButton(*this, tr("Color..."), FColour);
    QPushButton* fontColour = ColourButton(*this, tr("Font Color..."), FFontColour);
    FTransparent = new QCheckBox(tr("Transparent"), this);
    FTransparent->setChecked(Shape.Transparent);
    FBorder = new QCheckBox(tr("Border"), this);
    FBorder->setChecked(Shape.BorderVisible);
    form->addRow(tr("Text"), FText);
    form->addRow(tr("Font size"), FFontSize);
    form->addRow(colour, fontColour);
    form->addRow(FTransparent);
    form->addRow(FBorder);
    // Built by hand instead of through AddOkCancel so that the button texts come from the same
    // translation file. The roles make the box emit accepted and rejected.
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void TShapeDialog::Apply(TNetworkShape& Shape) const {
    Shape.Text = FText->text();
    // Changes the size in the shape's own font, so family, bold and other attributes stay.
    Shape.Font.setPointSize(FFontSize->value());
    Shape.Color = FColour;
    Shape.FontColor = FFontColour;
    Shape.Transparent = FTransparent->isChecked();
    Shape.BorderVisible = FBorder->isChecked();
    // Called last, so that it sees the new text and font.
    Shape.TextChanged();
}

TGradientDialog::TGradientDialog(const map::TMapGradient& Gradient, QWidget* Parent)
    : QDialog(Parent), FStart(QColor::fromRgba(Gradient.StartColor)), FEnd(QColor::fromRgba(Gradient.EndColor)) {
    setObjectName(QStringLiteral("GradientDialog"));
    setWindowTitle(QStringLiteral("Gradient"));
    auto* form = new QFormLayout(this);
    FVisible = new QCheckBox(QStringLiteral("&Visible"), this);
    FVisible->setChecked(Gradient.Visible);
    // The stored colours are 32-bit values with alpha. fromRgba in the initialiser list keeps that
    // alpha, which the QColor constructor taking a QRgb would drop.
    FStartButton = ColourButton(*this, QStringLiteral("&Start Color..."), FStart);
    FEndButton = ColourButton(*this, QStringLiteral("&End Color..."), FEnd);
    FDirection = new QComboBox(this);
    FDirection->addItems(GradientDirectionNames());
    // The stored enum value is the combo index, which works only while GradientDirectionNames
    // follows the enum's order.
    FDirection->setCurrentIndex(static_cast<int>(Gradient.Direction));
    form->addRow(FVisible);
    form->addRow(FStartButton, FEndButton);
    form->addRow(QStringLiteral("Direction"), FDirection);
    AddOkCancel(*this, *form);
}

void TGradientDialog::SetStartColor(const QColor& Colour) {
    FStart = Colour;
    ShowColour(*FStartButton, Colour);
}

void TGradientDialog::SetEndColor(const QColor& Colour) {
    FEnd = Colour;
    ShowColour(*FEndButton, Colour);
}

map::TMapGradient TGradientDialog::Gradient() const {
    map::TMapGradient g;
    g.Visible = FVisible->isChecked();
    g.StartColor = FStart.rgba();
    g.EndColor = FEnd.rgba();
    // Five directions exist, so the index is held to 0 to 4; with no current entry, -1 becomes 0,
    // "Top Bottom".
    g.Direction = static_cast<map::TMapGradientDirection>(std::clamp(FDirection->currentIndex(), 0, 4));
    return g;
}

TShadowDialog::TShadowDialog(const map::TMapShadow& Shadow, QWidget* Parent)
    : QDialog(Parent), FColour(QColor::fromRgba(Shadow.Color)) {
    setObjectName(QStringLiteral("ShadowDialog"));
    setWindowTitle(QStringLiteral("Shadow"));
    auto* form = new QFormLayout(this);
    FVisible = new QCheckBox(QStringLiteral("&Visible"), this);
    FVisible->setChecked(Shadow.Visible);
    FColourButton = ColourButton(*this, QStringLiteral("&Color..."), FColour);
    FX = new QSpinBox(this);
    FY = new QSpinBox(this);
    for (QSpinBox* box : {FX, FY}) {
        // Set before the values below, because a spin box starts with the range 0 to 99 and would
        // turn a negative offset into 0.
        box->setRange(-map::kMaxMapShadowOffset, map::kMaxMapShadowOffset);
    }
    FX->setValue(Shadow.X);
    FY->setValue(Shadow.Y);
    form->addRow(FVisible);
    form->addRow(QStringLiteral("Color"), FColourButton);
    form->addRow(QStringLiteral("Horizontal size"), FX);
    form->addRow(QStringLiteral("Vertical size"), FY);
    AddOkCancel(*this, *form);
}

void TShadowDialog::SetColor(const QColor& Colour) {
    FColour = Colour;
    ShowColour(*FColourButton, Colour);
}

map::TMapShadow TShadowDialog::Shadow() const {
    // The values are matched to the struct's fields by position. X and Y are both integers, so
    // swapping them would compile unnoticed.
    return map::TMapShadow{FVisible->isChecked(), FColour.rgba(), FX->value(), FY->value()};
}

TTextFontDialog::TTextFontDialog(const map::TMapFont& Font, const QFont& ViewFont, QWidget* Parent)
    : QDialog(Parent), FColour(QColor::fromRgba(Font.Color)) {
    setObjectName(QStringLiteral("TextFontDialog"));
    setWindowTitle(QStringLiteral("Font"));
    auto* form = new QFormLayout(this);
    const QFont shown = ApplyMapFont(Font, ViewFont);
    // Qt's chooser as a part of this dialog, without its own buttons.
    FChooser = new QFontDialog(shown, this);
    // A QDialog is a window of its own even when it has a parent; Qt::Widget makes it an ordinary
    // child that the form can lay out. The native font dialog cannot be embedded this way, hence
    // DontUseNativeDialog below.
    FChooser->setWindowFlags(Qt::Widget);
    FChooser->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    FColourButton = ColourButton(*this, QStringLiteral("&Color..."), FColour);
    form->addRow(FChooser);
    form->addRow(QStringLiteral("Color"), FColourButton);
    AddOkCancel(*this, *form);
}

void TTextFontDialog::SetColor(const QColor& Colour) {
    FColour = Colour;
    ShowColour(*FColourButton, Colour);
}

map::TMapFont TTextFontDialog::TextFont() const {
    // currentFont is read because the embedded chooser is never accepted itself, and selectedFont
    // is filled only on acceptance.
    const QFont f = FChooser->currentFont();
    map::TMapFont font;
    font.Family = f.family().left(128);
    // A font sized in pixels reports -1, which becomes 0; large sizes stop at kMaxMapFontSize.
    font.Size = std::clamp(f.pointSize(), 0, map::kMaxMapFontSize);
    font.Bold = f.bold();
    font.Italic = f.italic();
    font.Underline = f.underline();
    font.Strike = f.strikeOut();
    font.Color = FColour.rgba();
    return font;
}

TPointsDialog::TPointsDialog(const std::vector<map::TMapPointRecord>& Points, QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("PointsDialog"));
    setWindowTitle(QStringLiteral("Points"));
    auto* form = new QFormLayout(this);
    FTable = new QTableWidget(static_cast<int>(Points.size()), 3, this);
    FTable->setHorizontalHeaderLabels({QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Position")});
    FTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The order must match map::TMapPointMode, since the index is cast both ways.
    QStringList modes{QStringLiteral("Automatic"), QStringLiteral("Fixed"), QStringLiteral("Relative to start node"),
                      QStringLiteral("Relative to end node")};
    for (int row = 0; row < static_cast<int>(Points.size()); ++row) {
        const map::TMapPointRecord& p = Points[static_cast<std::size_t>(row)];
        for (int column = 0; column < 2; ++column) {
            auto* box = new QDoubleSpinBox(FTable);
            // Range and decimals precede the value, which is then rounded to one decimal: 12.34 is
            // shown as 12.3, and Points returns 12.3 even if the row was not edited.
            box->setRange(-map::kMaxMapCoordinate, map::kMaxMapCoordinate);
            box->setDecimals(1);
            box->setValue(column == 0 ? p.X : p.Y);
            // The table takes ownership of the widget. Points reads these widgets back by column,
            // so their types and places are fixed.
            FTable->setCellWidget(row, column, box);
        }
        auto* mode = new QComboBox(FTable);
        mode->addItems(modes);
        // Picking another mode does not convert X and Y: a 50 stored as a position stays 50 and is
        // then read as an offset.
        mode->setCurrentIndex(static_cast<int>(p.Mode));
        FTable->setCellWidget(row, 2, mode);
    }
    form->addRow(FTable);
    AddOkCancel(*this, *form);
}

std::vector<map::TMapPointRecord> TPointsDialog::Points() const {
    std::vector<map::TMapPointRecord> points;
    for (int row = 0; row < FTable->rowCount(); ++row) {
        map::TMapPointRecord p;
        // The static casts rely on the constructor's layout: spin boxes in columns 0 and 1 and a
        // combo box in column 2. A row added through Table() needs the same three widgets, or the
        // cast yields a null or wrong pointer.
        p.X = static_cast<QDoubleSpinBox*>(FTable->cellWidget(row, 0))->value();
        p.Y = static_cast<QDoubleSpinBox*>(FTable->cellWidget(row, 1))->value();
        p.Mode = static_cast<map::TMapPointMode>(
            std::clamp(static_cast<QComboBox*>(FTable->cellWidget(row, 2))->currentIndex(), 0, 3));
        points.push_back(p);
    }
    return points;
}

} // namespace kro::console
