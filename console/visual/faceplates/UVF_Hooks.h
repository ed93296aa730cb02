#pragma once
// The handlers of the few faceplate forms with code of their own. A form runs the handler of the nearest
// class in its parent chain that has one (a child form without its own takes its parent's).

#include "common/ui/LumaSwitchPort.h"

class QPainter;

namespace kro::console {

class TKRODevice;
class TVFM_Faceplate1;
class TVFM_Faceplate2;
class TVFM_iKQ201;

// True when ClassName or one of its parents is Ancestor.
bool FaceplateInherits(const QString& ClassName, const QString& Ancestor);

// Port-group backgrounds after the generic picture (KQ147's quad cages, the KQ158 and KQ162 families' groups).
void RunPaintHook(TVFM_Faceplate1& Form, QPainter& Canvas);
// KQ162 and its child draw the second slot from top 86.
void RunBackPanelHook(TVFM_Faceplate1& Form);
// PX407's DisplayState (the 10G LEDs of fibre ports 25 to 28); false when the form has none of its own.
bool RunDisplayStateHook(TVFM_Faceplate1& Form);
// KQ166 and its children: the uplink speed LEDs of ports 25 and 26 after each refresh.
void RunAfterRefreshHook(TVFM_Faceplate2& Form);
// iKQ211 and its children: the system LED on from creation on.
void RunIKQCreateHook(TVFM_iKQ201& Form);

// From port Port's state value: link 0 turns both off, speed code 2 shows 1G, 3 shows 10G, others leave both.
void SetUplinkSpeedLeds(const TKRODevice& Device, int Port, kro::ports::TSpeedLed* Led1G,
                        kro::ports::TSpeedLed* Led10G);

} // namespace kro::console
