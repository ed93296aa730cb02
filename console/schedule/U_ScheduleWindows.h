#pragma once
// The scheduled-task lists and the data backup schedule, registered as the report group of the console's
// operations.

namespace kro::console {

void RegisterScheduleWindows();

} // namespace kro::console
