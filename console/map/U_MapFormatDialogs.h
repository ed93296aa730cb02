#pragma once
// The map editor's own format dialogs: the pen of a shape's border or of a line (colour, style, width), and the
// shape dialog (text, font size, colours, transparency, border), the latter with Japanese texts for a Japanese
// console from the module's translation file, the connection dialog (how the line runs, its arrows, its text) and
// the gradient dialog (shown or not, its two colours and its direction) and the shadow dialog.
// Colours and fonts themselves come from Qt's dialogs.

#include "console/map/U_MapDocument.h"

#include <QDialog>
#include <QPen>

class QCheckBox;
class QFontDialog;
class QTableWidget;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kro::console {

class TMapConnection;
class TNetworkShape;

// The pen styles in the order of the format toolbar's list.
QStringList PenStyleNames();
Qt::PenStyle PenStyleAt(int Index);
int PenStyleIndex(Qt::PenStyle Style);
// The line styles of a connection in the order of its popup: "&Automatic", "&Lines", "&Sides", "&Inverted sides",
// "&Curve".
QStringList LineStyleNames();
// The gradient directions in the order of TMapGradientDirection.
QStringList GradientDirectionNames();
// The fill patterns in the order of TMapPattern.
QStringList PatternNames();

class TPenDialog : public QDialog {
    Q_OBJECT
public:
    TPenDialog(const QPen& Pen, QWidget* Parent = nullptr);
    QPen Pen() const;
    QComboBox* StyleBox() const { return FStyle; }
    QSpinBox* WidthBox() const { return FWidth; }
    void SetColor(const QColor& Colour);

private:
    QColor FColour;
    QPushButton* FColourButton = nullptr;
    QComboBox* FStyle = nullptr;
    QSpinBox* FWidth = nullptr;
};

class TShapeDialog : public QDialog {
    Q_OBJECT
public:
    TShapeDialog(const TNetworkShape& Shape, bool Japanese, QWidget* Parent = nullptr);
    // Writes the dialog's values into Shape.
    void Apply(TNetworkShape& Shape) const;
    bool Japanese() const { return FJapanese; }
    QLineEdit* TextEdit() const { return FText; }
    QSpinBox* FontSizeBox() const { return FFontSize; }
    QCheckBox* TransparentBox() const { return FTransparent; }
    QCheckBox* BorderBox() const { return FBorder; }

private:
    bool FJapanese = false;
    QColor FColour;
    QColor FFontColour;
    QLineEdit* FText = nullptr;
    QSpinBox* FFontSize = nullptr;
    QCheckBox* FTransparent = nullptr;
    QCheckBox* FBorder = nullptr;
};

// A connection's line style, arrows and text.
class TConnectionDialog : public QDialog {
    Q_OBJECT
public:
    TConnectionDialog(const TMapConnection& Line, QWidget* Parent = nullptr);
    // Writes the dialog's values into Line (and rebuilds it).
    void Apply(TMapConnection& Line) const;
    QComboBox* StyleBox() const { return FStyle; }
    QCheckBox* ArrowFromBox() const { return FArrowFrom; }
    QCheckBox* ArrowToBox() const { return FArrowTo; }
    QLineEdit* TextEdit() const { return FText; }

private:
    QComboBox* FStyle = nullptr;
    QCheckBox* FArrowFrom = nullptr;
    QCheckBox* FArrowTo = nullptr;
    QLineEdit* FText = nullptr;
};

// A gradient: whether it is shown, its start and end colours and its direction.
class TGradientDialog : public QDialog {
    Q_OBJECT
public:
    TGradientDialog(const map::TMapGradient& Gradient, QWidget* Parent = nullptr);
    map::TMapGradient Gradient() const;
    QCheckBox* VisibleBox() const { return FVisible; }
    QComboBox* DirectionBox() const { return FDirection; }
    void SetStartColor(const QColor& Colour);
    void SetEndColor(const QColor& Colour);

private:
    QColor FStart;
    QColor FEnd;
    QCheckBox* FVisible = nullptr;
    QPushButton* FStartButton = nullptr;
    QPushButton* FEndButton = nullptr;
    QComboBox* FDirection = nullptr;
};

// A shape's shadow: whether it is shown, its colour and how far down and to the right it lies.
class TShadowDialog : public QDialog {
    Q_OBJECT
public:
    TShadowDialog(const map::TMapShadow& Shadow, QWidget* Parent = nullptr);
    map::TMapShadow Shadow() const;
    QCheckBox* VisibleBox() const { return FVisible; }
    QSpinBox* XBox() const { return FX; }
    QSpinBox* YBox() const { return FY; }
    void SetColor(const QColor& Colour);

private:
    QColor FColour;
    QCheckBox* FVisible = nullptr;
    QPushButton* FColourButton = nullptr;
    QSpinBox* FX = nullptr;
    QSpinBox* FY = nullptr;
};

// The font of a connection's text: family, size and styles (Qt's font chooser) and its colour.
class TTextFontDialog : public QDialog {
    Q_OBJECT
public:
    // ViewFont stands for the parts the font leaves to the view.
    TTextFontDialog(const map::TMapFont& Font, const QFont& ViewFont, QWidget* Parent = nullptr);
    map::TMapFont TextFont() const;
    QFontDialog* Chooser() const { return FChooser; }
    void SetColor(const QColor& Colour);

private:
    QColor FColour;
    QFontDialog* FChooser = nullptr;
    QPushButton* FColourButton = nullptr;
};

// The points of a connection: where each stands and how it stays when the shapes move. Each row holds x and y as
// the point's mode stores them (a position, or an offset from the start or end shape's centre) and the mode.
class TPointsDialog : public QDialog {
    Q_OBJECT
public:
    TPointsDialog(const std::vector<map::TMapPointRecord>& Points, QWidget* Parent = nullptr);
    std::vector<map::TMapPointRecord> Points() const;
    QTableWidget* Table() const { return FTable; }

private:
    QTableWidget* FTable = nullptr;
};

} // namespace kro::console
