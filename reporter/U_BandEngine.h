#pragma once
// The report's band engine: bands of fixed height printed one below the other on pages of a paint device, a
// new page when a band does not fit, the page footer drawn at the foot of every page. Bands are placed as they
// come and drawn when the report is finished, so that each footer knows the number of pages. Without a painter
// it only places the bands, which lets the layout rules be checked against any page size.

#include <QColor>
#include <QHash>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QPainter;
class QPagedPaintDevice;

namespace kro::reporter {

// The four lines of a framed object, switched one by one by the build.
struct TFrameLines {
    bool Left = false;
    bool Right = false;
    bool Top = false;
    bool Bottom = false;
    bool operator==(const TFrameLines&) const = default;
};

// What a printed band showed: its place and the state of its objects when it was printed.
struct TPrintedBand {
    QString Name;
    int Page = 0; // from 1
    double Top = 0;
    double Height = 0;
    TFrameLines Frame;   // the band's framed object (top-10 frame, blank filler, detail group column)
    double BarWidth = 0; // PercentBar of a signature row
    QColor BarColor;
    QHash<QString, QString> Vars; // the report variables at the time
    QStringList Cells;            // the texts of a table row, in column order
};

// Page geometry in report units (1/96 inch).
struct TPageMetrics {
    double Width = 0;        // printable width
    double Height = 0;       // printable height
    double FooterHeight = 0; // the page's footer bands (column footer and page footer)
};

class TBandEngine {
public:
    using TDrawBand = std::function<void(QPainter& Painter, const QRectF& Area)>;

    // Device and Painter may be null together (placement only). With a painter, Origin is the page's top left
    // corner of the printable area in device units (report units, the device at 96 dots per inch).
    TBandEngine(const TPageMetrics& Metrics, QPagedPaintDevice* Device, QPainter* Painter, QPointF Origin = QPointF());

    // Drawn in the footer area of each page, with the page's number and the number of pages.
    using TDrawFooter = std::function<void(QPainter&, const QRectF&, int Page, int Pages)>;
    void SetPageFooter(TDrawFooter Footer) { FFooter = std::move(Footer); }
    // The paint device (null when only placing): the device whose font metrics the drawing will have.
    QPagedPaintDevice* Device() const { return FDevice; }

    const TPageMetrics& Metrics() const { return FMetrics; }
    // The page height less the footer bands less the current position.
    double FreeSpace() const { return FMetrics.Height - FMetrics.FooterHeight - FPosition; }
    double Position() const { return FPosition; }
    int Page() const { return FPage; }

    // Starts the first page, or a new one after the current. The first call does not leave a page.
    void NewPage();
    // Prints Band at the current position; a band that does not fit the free space of a page that already holds
    // something starts a new page first. A band taller than an empty page is cut at the page's end. Draw is kept
    // until Finish: it must not refer to anything that ends before.
    void PrintBand(TPrintedBand Band, const TDrawBand& Draw = {});
    // Ends the last page and draws every page: its bands, then its footer.
    void Finish();

    // The bands printed so far, kept unless switched off (a long report on paper needs no record of them).
    const std::vector<TPrintedBand>& Printed() const { return FPrinted; }
    void SetKeepPrinted(bool Keep) { FKeepPrinted = Keep; }
    bool KeepsPrinted() const { return FKeepPrinted; }

private:
    // A band waiting to be drawn.
    struct TPending {
        int Page = 0;
        double Top = 0;
        double Height = 0;
        TDrawBand Draw;
    };
    void Render();

    TPageMetrics FMetrics;
    QPagedPaintDevice* FDevice;
    QPainter* FPainter;
    QPointF FOrigin;
    TDrawFooter FFooter;
    std::vector<TPending> FPending;
    double FPosition = 0;
    int FPage = 0;
    bool FPageOpen = false;
    bool FKeepPrinted = true;
    std::vector<TPrintedBand> FPrinted;
};

} // namespace kro::reporter
