#pragma once
// A port admin-state monitor that polls nothing and records what the screen asks of it in the stand-ins' call
// list ("PortMonitor.SetTimerEnabled(0)", "PortMonitor.SetDevice(1003)"), for the tests of the screens that
// drive the monitor; the registry itself holds none until the device views register the real one.

#include "console/core/U_KRO_OBJ.h"
#include "console/services/U_ConsoleServices.h"
#include "testing/console/RecordingFrontPanel.h"
#include "testing/console/RecordingStandIns.h"
#include "testing/console/RecordingSummary.h"

#include <memory>

namespace kro::test {

class TRecordingPortMonitor final : public console::IPortAdminStateMonitor {
public:
    void SetTimerEnabled(bool Enabled) override {
        console::RecordStubCall(QStringLiteral("PortMonitor.SetTimerEnabled(%1)").arg(Enabled ? 1 : 0));
    }
    void SetDevice(console::TKRODevice* Device) override {
        console::RecordStubCall(
            QStringLiteral("PortMonitor.SetDevice(%1)")
                .arg(Device == nullptr ? QStringLiteral("null") : QString::number(Device->DEVICE_ID)));
    }
};

// The registry's recording stand-ins, with the recording monitor in the monitor's slot and the recording summary,
// front panel and chassis view in theirs (the registry holds none of them until the device views register theirs).
inline void ResetServicesWithRecordingMonitor() {
    console::ResetRecordingServices();
    console::ConsoleServices().PortMonitor = std::make_shared<TRecordingPortMonitor>();
    InstallRecordingSummary();
    InstallRecordingFrontPanel();
    InstallRecordingBackboneView();
}

} // namespace kro::test
