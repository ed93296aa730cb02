#pragma once
// Stored window places and column widths fitted to the screen the program now runs on: a window or a column sized
// on a larger screen, or placed on a monitor since removed, would otherwise open partly or wholly out of reach.

#include <QMargins>
#include <QRect>

class QAbstractItemView;
class QWidget;

namespace kro {

// Stored (a window's client rectangle) moved and shrunk into the available area of the screen it overlaps most,
// the primary screen when it overlaps none, so that the window with its Frame lies wholly inside that area; a
// rectangle that fits is kept as it is. With no screen at all, Stored is returned unchanged.
QRect FitToScreen(const QRect& Stored, const QMargins& Frame = {});

// A shown window, not maximised or full screen, moved and shrunk by FitToScreen with its frame as the window
// system drew it (known only once shown), so that the whole window stays on one screen.
void FitShownWindow(QWidget& Window);

// The widest a stored width of Column may come back as in View: half the width the view shows (the available
// width of its screen while the view is not yet shown), so that the columns beside it keep room; never below the
// width its caption needs or the header's minimum section size.
int MaxStoredColumnWidth(const QAbstractItemView& View, int Column);

// Sets a stored width of Column in View (a tree or a table), bounded by MaxStoredColumnWidth. Until the column is
// sized otherwise (by the operator or the list), the bound follows the view's width as it is laid out: a view first
// shown small does not keep its columns cut once it has its real size.
void RestoreColumnWidth(QAbstractItemView& View, int Column, int Width);

} // namespace kro
