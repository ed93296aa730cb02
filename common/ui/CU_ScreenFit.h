#pragma once
// Stored window places and column widths fitted to the screen the program now runs on: a window or a column sized
// on a larger screen, or placed on a monitor since removed, would otherwise open partly or wholly out of reach.

#include <QMargins>
#include <QRect>

class QAbstractItemView;

namespace kro {

// Stored (a window's client rectangle) moved and shrunk into the available area of the screen it overlaps most,
// the primary screen when it overlaps none, so that the window with its Frame lies wholly inside that area; a
// rectangle that fits is kept as it is. With no screen at all, Stored is returned unchanged.
QRect FitToScreen(const QRect& Stored, const QMargins& Frame = {});

// The widest a stored column width may come back as in View: half the width the view shows (the available width
// of its screen while the view is not yet laid out), so that the columns beside it keep room; never below the
// header's minimum section size.
int MaxStoredColumnWidth(const QAbstractItemView& View);

// Sets a stored width of Column in View (a tree or a table), bounded by MaxStoredColumnWidth; while the view is
// not yet shown, the bound is taken again once it is laid out with its real width.
void RestoreColumnWidth(QAbstractItemView& View, int Column, int Width);

} // namespace kro
