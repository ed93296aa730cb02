#include "reporter/U_BandEngine.h"

#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>

namespace kro::reporter {

TBandEngine::TBandEngine(const TPageMetrics& Metrics, QPagedPaintDevice* Device, QPainter* Painter, QPointF Origin)
    : FMetrics(Metrics), FDevice(Device), FPainter(Painter), FOrigin(Origin) {}

void TBandEngine::NewPage() {
    if (FPageOpen) {
        EndPage();
        if (FDevice != nullptr) {
            FDevice->newPage();
        }
    }
    ++FPage;
    FPosition = 0;
    FPageOpen = true;
}

void TBandEngine::PrintBand(TPrintedBand Band, const TDrawBand& Draw) {
    if (!FPageOpen) {
        NewPage();
    }
    if (Band.Height > FreeSpace() && FPosition > 0) {
        NewPage();
    }
    Band.Page = FPage;
    Band.Top = FPosition;
    if (FPainter != nullptr && Draw) {
        const double visible =
            std::max(0.0, std::min(Band.Height, FMetrics.Height - FMetrics.FooterHeight - FPosition));
        const QRectF area(FOrigin.x(), FOrigin.y() + FPosition, FMetrics.Width, Band.Height);
        FPainter->save();
        // Only a band cut at the page's end needs a clip; a clip on every band costs each one a clip path.
        if (visible < Band.Height) {
            FPainter->setClipRect(QRectF(area.left(), area.top(), area.width(), visible));
        }
        Draw(*FPainter, area);
        FPainter->restore();
    }
    FPosition += Band.Height;
    if (FKeepPrinted) {
        FPrinted.push_back(std::move(Band));
    }
}

void TBandEngine::EndPage() {
    if (FPainter != nullptr && FFooter) {
        const QRectF area(FOrigin.x(), FOrigin.y() + FMetrics.Height - FMetrics.FooterHeight, FMetrics.Width,
                          FMetrics.FooterHeight);
        FPainter->save();
        FFooter(*FPainter, area, FPage);
        FPainter->restore();
    }
}

void TBandEngine::Finish() {
    if (FPageOpen) {
        EndPage();
        FPageOpen = false;
    }
}

} // namespace kro::reporter
