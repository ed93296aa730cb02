#pragma once
// The second generic front panel, the parent of the faceplates whose ports the base binds by internal number
// (the KQ166 family, KQ164, KQ165 and the iKQ family): the model's front picture with its caption picture and
// labels, the ports' short names, the device's port tables shown on the port controls, the power, run and
// system LEDs, and a repaint whenever the port admin-state monitor has new PoE values. Attack marks do not
// blink here: a detected port shows its mark steadily.
//
// Main thread only.

#include "console/visual/UF_VisualSwitch.h"
#include "console/visual/U_PanelLabels.h"

#include <QImage>
#include <QPoint>

#include <cstdint>

namespace kro::console {

class TFM_VisualKQSwitchV2 : public TFM_VisualSwitch {
    Q_OBJECT

public:
    TFM_VisualKQSwitchV2(QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer, QWidget* ParentPanel);
    ~TFM_VisualKQSwitchV2() override;

    // ---- The base's operations
    void ModelInit(TKRODevice* Device) override;
    QString GetPortCaption(TCustomPort* Port, int PortNo) override;
    void DisplayState() override;
    void RefreshDevice(int DeviceID) override;
    void GetState() override {}
    void Set_Switch(TKRODevice* Device) override;

    // ---- Its own
    virtual QString GetPortAlias(TCustomPort* Port, int PortNo);
    virtual void PrepareDisplayState() {}
    virtual void FinishDisplayState() {}
    TCustomPort* GetPort(int Index) override { return PortAt(Index); }

    void SetModelImageOffset(TKRODevice* Device);
    void SetPowerState1(int State);
    void SetPowerState2(int State);
    void DisplayState_GF(TCustomPort* Port, int PortNo, std::uint64_t Mask);
    void DisplayState_XQ(TCustomPort* Port, int PortNo, std::uint64_t Mask);
    void Set_ComboPortState(TCustomPort* First, TCustomPort* Second, int Link, int Flag);
    void SetLabels(TTextDataAry Labels);

    // ---- For the faceplates and tests
    QPoint ModelImageOffsetNow() const { return FModelOffset; }
    int PictureOffsetY() const { return FExtraHeight; }
    const QImage& PanelBitmap() const { return FPanelBitmap; }
    int Repaints() const { return FRepaints; }

protected:
    void PoEAdminValuesArrived() override { repaint(); }
    void paintEvent(QPaintEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void FormPaint(QPainter& Canvas);

private:
    void FormCreate();
    void FormDestroy();
    bool Running() const;
    void SetPowerState(int Supply, int State);

    int FOffsetX = 0;
    QPoint FModelOffset;
    std::array<int, 2> FPowerStates{};
    TTextDataAry FLabels;
    int FRepaints = 0;
};

} // namespace kro::console
