#pragma once
// What the firmware windows share on screen: a page placed to fill a sheet of the manager, and a time of day
// from seconds after midnight.

#include <QTime>

class QWidget;

namespace kro::console {

// Puts Page into Sheet (none: nothing), filling it without margins.
void PlaceInSheet(QWidget* Sheet, QWidget* Page);
// Seconds after midnight as a time; -1 (no window) as 0:00.
QTime TimeOfSeconds(int Seconds);

} // namespace kro::console
