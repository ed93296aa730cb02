/*
 * Places bands from top to bottom and puts off the drawing until Finish. PrintBand settles page
 * and position and queues the draw call; Finish, when there is a painter, has Render play the
 * queue back page by page, with the final page count for the footers.
 */
#include "reporter/U_BandEngine.h"

#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>

namespace kro::reporter {

TBandEngine::TBandEngine(const TPageMetrics& Metrics, QPagedPaintDevice* Device, QPainter* Painter, QPointF Origin)
    : FMetrics(Metrics), FDevice(Device), FPainter(Painter), FOrigin(Origin) {}

void TBandEngine::NewPage() {
    ++FPage;
    FPosition = 0;
    FPageOpen = true;
}

void TBandEngine::PrintBand(TPrintedBand Band, const TDrawBand& Draw) {
    if (!FPageOpen) {
        NewPage();
    }
    // With 50 units free, a band of 60 moves to a new page; at position 0 it stays, since another
    // page would offer no more room.
    if (Band.Height > FreeSpace() && FPosition > 0) {
        NewPage();
    }
    Band.Page = FPage;
    Band.Top = FPosition;
    if (FPainter != nullptr && Draw) {
        FPending.push_back({FPage, FPosition, Band.Height, Draw});
    }
    FPosition += Band.Height;
    if (FKeepPrinted) {
        FPrinted.push_back(std::move(Band));
    }
}

void TBandEngine::Render() {
    const double bottom = FMetrics.Height - FMetrics.FooterHeight;
    std::size_t next = 0;
    for (int page = 1; page <= FPage; ++page) {
        if (page > 1 && FDevice != nullptr) {
            FDevice->newPage();
        }
        // Page numbers only grow as bands are queued, so one index walks the queue through all
        // pages without a search.
        for (; next < FPending.size() && FPending[next].Page == page; ++next) {
            const TPending& band = FPending[next];
            const double visible = std::max(0.0, std::min(band.Height, bottom - band.Top));
            const QRectF area(FOrigin.x(), FOrigin.y() + band.Top, FMetrics.Width, band.Height);
            FPainter->save();
            // Only a band cut at the page's end needs a clip; a clip on every band costs each one a clip path.
            if (visible < band.Height) {
                FPainter->setClipRect(QRectF(area.left(), area.top(), area.width(), visible));
            }
            // The band gets its full area even when clipped, so its layout does not shrink at the
            // page's end.
            band.Draw(*FPainter, area);
            FPainter->restore();
        }
        if (FFooter) {
            const QRectF area(FOrigin.x(), FOrigin.y() + bottom, FMetrics.Width, FMetrics.FooterHeight);
            FPainter->save();
            FFooter(*FPainter, area, page, FPage);
            FPainter->restore();
        }
    }
    FPending.clear();
}

void TBandEngine::Finish() {
    if (!FPageOpen) {
        return;
    }
    FPageOpen = false;
    if (FPainter != nullptr) {
        Render();
    }
}

} // namespace kro::reporter
