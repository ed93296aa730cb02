#pragma once
// The common parent of the iKQ forms, on the second generic panel: ports are found by their internal number,
// captions read "xle" in the qe range, and every port with link shows one colour whatever its speed.

#include "console/visual/faceplates/UVF_Faceplate.h"

namespace kro::console {

class TVFM_iKQ201 : public TFM_VisualKQSwitchV2 {
    Q_OBJECT

public:
    TVFM_iKQ201(const TFaceplatePlan& Plan, QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer,
                QWidget* ParentPanel);

    const TFaceplatePlan& Plan() const { return FPlan; }
    QString FaceplateClass() const override { return FPlan.ClassName; }

    void ModelInit(TKRODevice* Device) override { BindPorts(Device); }
    QString GetPortCaption(TCustomPort* Port, int PortNo) override;
    TCustomPort* GetPort(int PortNo) override;
    TCustomPort* GetDetectPort(int PortNo) override { return GetPort(PortNo); }
    void DisplayState() override;
    void RefreshDevice(int DeviceID) override;
    void GetState() override {}
    void Set_Switch(TKRODevice* Device) override;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void MarkFibreNumbers();

    const TFaceplatePlan& FPlan;
};

} // namespace kro::console
