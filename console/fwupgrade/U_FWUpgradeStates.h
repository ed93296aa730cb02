#pragma once
// What the task list shows of the server's firmware upgrade: the state cell of a task and of a device, and which
// of the task commands a task allows.

#include "common/FirmwareRecords.h"

#include <QColor>
#include <QString>

#include <cstdint>

namespace kro::console {

struct TStateCell {
    enum class Tone { Plain, Failed, Done };
    QString Text;
    Tone Colour = Tone::Plain;
};

// A device's cell from its job state and its upgrade result.
TStateCell DeviceStateCell(std::uint8_t JobState, std::uint8_t Result);
// A task's state text without the counts, and its cell: the text followed by "( done / devices )".
QString TaskStateText(const TFirmwareTaskRec& Task);
TStateCell TaskStateCell(const TFirmwareTaskRec& Task);
// The colour of a tone; Focused: the focused row of the list that has the input focus.
QColor ToneColour(TStateCell::Tone Tone, bool Focused, const QColor& Plain);

// Which commands a task allows: retry and delete once its devices all ended or none works now, pause as well
// unless it is paused, failed, completed or succeeded.
struct TTaskCommands {
    bool Retry = false;
    bool Delete = false;
    bool Pause = false;
};
TTaskCommands TaskCommands(const TFirmwareTaskRec& Task);

} // namespace kro::console
