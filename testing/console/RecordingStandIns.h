#pragma once
// The registry's stand-ins as the screens' tests see them: each records what is asked of it as a short text
// ("Detection.SetActiveItem(1003)", "Operations.EditGroup(New)") in one list, so a test sees the order of the
// screen's calls before the windows' own libraries are linked in. The pages are the console's own stand-in pages.

#include "console/services/U_ConsoleServices.h"

#include <QStringList>

#include <functional>

namespace kro::console {

// The calls recorded since the last ClearStubCalls, oldest first.
const QStringList& StubCalls();
void ClearStubCalls();
void RecordStubCall(const QString& Call);

// What the recording device operations give back (Ok until changed; ResetRecordingServices puts Ok back).
void SetStubOperationResult(TOperationResult Result);
// What the recording device operations do before they answer, as an editor would (none until changed).
void SetStubOperationAction(std::function<void()> Action);
// What the recording detection page's RefreshOK gives (true until changed; reset with the registry).
void SetStubDetectionRefreshOK(bool Ok);

// The registry filled with the recording stand-ins in every slot that has a stand-in.
TConsoleServices MakeRecordingServices();
// Puts the recording stand-ins into the console's registry (and their settings back to the first values).
void ResetRecordingServices();

} // namespace kro::console
