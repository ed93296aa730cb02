#pragma once
// Stand-ins for the windows other console libraries provide. Each records what is asked of it as a short text
// ("Detection.SetActiveItem(1003)", "FrontPanel.Create(TVFM_KQ104)") in one list, so the
// main screen runs (and its tests see the order of its calls) before those libraries are linked in. Stand-in
// widgets are plain QWidgets with a centered label naming what will stand there.

#include "console/services/U_ConsoleServices.h"

#include <QStringList>

namespace kro::console {

// The calls recorded since the last ClearStubCalls, oldest first.
const QStringList& StubCalls();
void ClearStubCalls();
void RecordStubCall(const QString& Call);

// What the stand-in device operations give back (Ok until changed; ResetConsoleServices puts Ok back).
void SetStubOperationResult(TOperationResult Result);
// What the stand-in detection page's RefreshOK gives (true until changed; reset with the registry).
void SetStubDetectionRefreshOK(bool Ok);

// The registry filled with stand-ins in every slot.
TConsoleServices MakeStubServices();

} // namespace kro::console
