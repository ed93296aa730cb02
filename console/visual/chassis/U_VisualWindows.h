#pragma once
// The device views' entries in the console's registry.

namespace kro::console {

class TeDM;

// Puts the port admin-state monitor of the running console, the faceplate factory (a front panel by its form
// class name) and the chassis view's factory in the registry (5024 goes to the data module's bus), and installs the
// model layout (the home folder's model-layout.json when it reads) as the model record provider.
void RegisterVisualWindows(TeDM& DataModule);
// Frees what RegisterVisualWindows made, before the data module goes: the monitor's thread must not outlive the
// device list.
void UnregisterVisualWindows();

} // namespace kro::console
