#pragma once
// The wireless switch forms: a copper port or two and two radios shown as antennas, the wireless mode (and on
// the second model the mesh state) as captions, and the power, DC and PoE boxes of the second model. Each
// refresh also asks for the device's wireless information.

#include "console/visual/faceplates/UVF_Faceplate.h"

class QLabel;

namespace kro::console {

class TVFM_RKQ301 : public TFM_VisualKQSwitch {
    Q_OBJECT

public:
    TVFM_RKQ301(const TFaceplatePlan& Plan, QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer,
                QWidget* ParentPanel);

    const TFaceplatePlan& Plan() const { return FPlan; }
    QString FaceplateClass() const override { return FPlan.ClassName; }

    bool Load_PortState() override;
    void DisplayState() override;
    void GetState() override;

    void SetWifiMode(std::uint32_t Mode);
    void SetWirelessStatus(std::uint32_t Power, std::uint32_t PoEClass);
    std::uint32_t WifiMode() const { return FWifiMode; }
    std::uint32_t PowerFlag() const { return FPower; }
    std::uint32_t PoEClass() const { return FPoEClass; }

    // Asks for the device's wireless information (1857); Done runs once it came. Tests replace it.
    std::function<void(const TKRODevice* Device, std::function<void(std::int32_t)> Done)> RequestWirelessInfo;

protected:
    bool DeviceRunning() const;
    // Whether this model sets the ports' admin states in DisplayState.
    virtual bool ShowsAdminState() const { return true; }

    const TFaceplatePlan& FPlan;
    QLabel* PN_WiFIMode = nullptr;
    std::uint32_t FWifiMode = 0;
    std::uint32_t FPower = 0;
    std::uint32_t FPoEClass = 0;
};

class TVFM_RKQ302 : public TVFM_RKQ301 {
    Q_OBJECT

public:
    TVFM_RKQ302(const TFaceplatePlan& Plan, QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer,
                QWidget* ParentPanel);

    void BeforeRefresh() override;
    void GetState() override;
    void SetMeshStatus(std::uint32_t State);
    std::uint32_t MeshStatus() const { return FMesh; }
    // The status boxes: POWER always, DC lit while the power flag is set, the PoE box for a class not 0.
    void PaintStatusBoxes(QPainter& Canvas) const;

protected:
    void paintEvent(QPaintEvent* Event) override;
    bool ShowsAdminState() const override { return false; }

private:
    QLabel* PN_MeshStatus = nullptr;
    QWidget* Panel1 = nullptr;
    std::uint32_t FMesh = 0;
};

} // namespace kro::console
