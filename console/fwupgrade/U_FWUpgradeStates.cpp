/*
 * Turns the state codes and device counts of a firmware task into what a list shows: text, tone
 * and allowed commands. TaskStateCell builds on TaskStateText, and both count busy devices through
 * Working. Cells carry a tone rather than a colour, which ToneColour resolves once the focus is
 * known.
 */
#include "console/fwupgrade/U_FWUpgradeStates.h"

#include "common/U_KROCommProtocols.h"

namespace kro::console {

TStateCell DeviceStateCell(std::uint8_t JobState, std::uint8_t Result) {
    TStateCell cell;
    cell.Text = FwJobStateName(JobState);
    switch (JobState) {
    case fjsUpgradeFail:
    case fjsUpgradeStop:
        cell.Colour = TStateCell::Tone::Failed;
        cell.Text += QStringLiteral("(") + FwStepResultName(Result) + QStringLiteral(")");
        break;
    case fjsUpgrading:
    case fjsUpgradeComplete:
    case fjsRebootStandBy:
    case fjsRebootStandByOnly:
    case fjsUpgradeRebootComplete:
    case fjsRebootCompleteOnly:
        cell.Colour = TStateCell::Tone::Done;
        break;
    default:
        break;
    }
    return cell;
}

namespace {

// The devices working now: rebooting only for a reboot-only task.
int Working(const TFirmwareTaskRec& Task) {
    return Task.RebootOnly != 0 ? Task.Rebooting : Task.Upgrading + Task.Rebooting;
}

} // namespace

QString TaskStateText(const TFirmwareTaskRec& Task) {
    // A state above 7 is treated as 0 before it reaches the text lookup.
    const std::uint8_t state = Task.TaskState > 7 ? 0 : Task.TaskState;
    // A busy device outweighs the stored state: state 5 with one device rebooting still reads
    // "Working...".
    if (state == 2 || Working(Task) >= 1) {
        return QStringLiteral("Working...");
    }
    return FirmwareTaskStateText(state);
}

TStateCell TaskStateCell(const TFirmwareTaskRec& Task) {
    TStateCell cell;
    cell.Text = TaskStateText(Task) + QStringLiteral(" ( %1 / %2 )").arg(Working(Task)).arg(Task.DeviceCount);
    return cell;
}

QColor ToneColour(TStateCell::Tone Tone, bool Focused, const QColor& Plain) {
    switch (Tone) {
    case TStateCell::Tone::Failed:
        return Qt::red;
    case TStateCell::Tone::Done:
        return Focused ? QColor(Qt::yellow) : QColor(Qt::blue);
    case TStateCell::Tone::Plain:
        break;
    }
    return Plain;
}

TTaskCommands TaskCommands(const TFirmwareTaskRec& Task) {
    TTaskCommands c;
    // Of 10 devices, 7 completed and 3 failed allow a retry; so do 4 completed with none upgrading
    // or rebooting.
    c.Retry = Task.Completed + Task.Failed == Task.DeviceCount || Task.Upgrading + Task.Rebooting == 0;
    c.Delete = c.Retry;
    c.Pause = c.Retry && Task.TaskState != 3 && Task.TaskState != 5 && Task.TaskState != 6 && Task.TaskState != 7;
    return c;
}

} // namespace kro::console
