#pragma once
// A faceplate made from its entry: the entry's port controls, per-port LEDs, named LEDs and wireless panels
// placed on one of the generic panels. TVFM_Faceplate1 and TVFM_Faceplate2 are the forms without code of their
// own on the first and second generic panel; the few forms with code run their handlers through UVF_Hooks.

#include "console/visual/UF_VisualKQSwitch.h"
#include "console/visual/UF_VisualKQSwitchV2.h"
#include "console/visual/faceplates/U_FaceplatePlan.h"

class QLabel;

namespace kro::console {

// Makes the controls of Plan on Form (ports, their LEDs, combo pairs, named and extra LEDs, panels).
void BuildFaceplateControls(QWidget& Form, const TFaceplatePlan& Plan);
// The LED named Name (case aside), left as it is (the form's FindLed also switches it off); null for none.
kro::ports::TSpeedLed* NamedLed(const QWidget& Form, const QString& Name);
// A port control's hint: "#" becomes its port number.
QString PortHint(const TFaceplatePort& Port);

class TVFM_Faceplate1 : public TFM_VisualKQSwitch {
    Q_OBJECT

public:
    TVFM_Faceplate1(const TFaceplatePlan& Plan, QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer,
                    QWidget* ParentPanel);

    const TFaceplatePlan& Plan() const { return FPlan; }
    QString FaceplateClass() const override { return FPlan.ClassName; }
    void Set_Switch(TKRODevice* Device) override;
    void DisplayState() override;
    void SetBackPanelDrawRect(int ModelCode) override;
    // The first generic panel's DisplayState (the hooks that replace it call it for the other forms).
    void GenericDisplayState() { TFM_VisualKQSwitch::DisplayState(); }
    void SetSlot2Top(int Top) { SetSlot2RectTop(Top); }
    using TFM_VisualSwitch::FindLeds;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    const TFaceplatePlan& FPlan;
    bool FLabelsLoaded = false;
};

class TVFM_Faceplate2 : public TFM_VisualKQSwitchV2 {
    Q_OBJECT

public:
    TVFM_Faceplate2(const TFaceplatePlan& Plan, QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer,
                    QWidget* ParentPanel);

    const TFaceplatePlan& Plan() const { return FPlan; }
    QString FaceplateClass() const override { return FPlan.ClassName; }
    void RefreshDevice(int DeviceID) override;

private:
    const TFaceplatePlan& FPlan;
};

} // namespace kro::console
