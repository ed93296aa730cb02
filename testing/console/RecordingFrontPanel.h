#pragma once
// A front panel that shows nothing and records what the screen asks of it in the stand-ins' call list
// ("FrontPanel.Create(TVFM_KQ104)", "FrontPanel.Set_Switch(1003)", "FrontPanel.Destroy(TVFM_KQ104)"), for the
// tests of the screens that make front panels; the registry itself holds no front-panel or chassis-view factory
// until the device views register the real ones.

#include "console/core/U_KRO_OBJ.h"
#include "console/services/U_ConsoleServices.h"
#include "testing/console/RecordingStandIns.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

namespace kro::test {

class TRecordingFrontPanel final : public console::IFrontPanel {
public:
    TRecordingFrontPanel(QWidget* Panel, const QString& Name, bool Backbone = false)
        : FWidget(new QWidget(Panel)), FName(Name), FBackbone(Backbone) {
        FWidget->setObjectName(Name);
    }
    ~TRecordingFrontPanel() override {
        console::RecordStubCall(QStringLiteral("FrontPanel.Destroy(%1)").arg(FName));
        delete FWidget.data();
    }
    QWidget* Widget() override { return FWidget.data(); }
    void SetIsActive(bool Active) override {
        console::RecordStubCall(QStringLiteral("FrontPanel.SetIsActive(%1)").arg(Active ? 1 : 0));
    }
    void Set_Switch(console::TKRODevice* Device) override {
        FDevice = Device;
        console::RecordStubCall(
            QStringLiteral("FrontPanel.Set_Switch(%1)")
                .arg(Device == nullptr ? QStringLiteral("null") : QString::number(Device->DEVICE_ID)));
    }
    console::TKRODevice* Device() const override { return FDevice; }
    // A port control made for every port number asked for.
    QWidget* GetPort(int Port) override {
        if (FWidget.isNull() || Port < 0) {
            return nullptr;
        }
        QPointer<QWidget>& control = FPorts[Port];
        if (control.isNull()) {
            control = new QWidget(FWidget.data());
            control->setObjectName(QStringLiteral("Port%1").arg(Port));
        }
        return control.data();
    }
    void RefreshTick() override { console::RecordStubCall(QStringLiteral("FrontPanel.RefreshTick")); }
    bool IsBackbone() const override { return FBackbone; }

private:
    QPointer<QWidget> FWidget;
    QString FName;
    bool FBackbone = false;
    console::TKRODevice* FDevice = nullptr;
    std::map<int, QPointer<QWidget>> FPorts;
};

// Puts the recording panel in the registry's front-panel slot.
inline void InstallRecordingFrontPanel() {
    console::ConsoleServices().Factories.FrontPanel = [](const QString& ClassName, QWidget*, bool AdminEnable,
                                                         console::TNetDeviceObserver*,
                                                         QWidget* Panel) -> std::unique_ptr<console::IFrontPanel> {
        console::RecordStubCall(QStringLiteral("FrontPanel.Create(%1)").arg(ClassName));
        console::RecordStubCall(QStringLiteral("FrontPanel.AdminEnable(%1)").arg(AdminEnable ? 1 : 0));
        return std::make_unique<TRecordingFrontPanel>(Panel, ClassName);
    };
}

// Puts a recording panel named "Chassis" in the registry's chassis-view slot ("BackboneView.Create(1001)",
// "BackboneView.AdminEnable(1)").
inline void InstallRecordingBackboneView() {
    console::ConsoleServices().Factories.BackboneView =
        [](QWidget*, QWidget* Panel, console::TKRODevice* Device, bool AdminEnable,
           console::TNetDeviceObserver*) -> std::unique_ptr<console::IFrontPanel> {
        console::RecordStubCall(
            QStringLiteral("BackboneView.Create(%1)")
                .arg(Device == nullptr ? QStringLiteral("null") : QString::number(Device->DEVICE_ID)));
        console::RecordStubCall(QStringLiteral("BackboneView.AdminEnable(%1)").arg(AdminEnable ? 1 : 0));
        return std::make_unique<TRecordingFrontPanel>(Panel, QStringLiteral("Chassis"), true);
    };
}

} // namespace kro::test
