#pragma once
// The generic front panel of the maker's switches: the model's front picture with the faceplate's port
// controls, optionally a back row under it (two plug-in uplink module slots, fan modules, power-supply covers),
// the ports' short names, the model's label texts, and the device's port table shown as port states, uplink,
// PoE, slot and power LEDs. Faceplates derive from it and place their ports, named "UTP_nn", "SFP_nn",
// "SFPQ_nn" and "Wifi_nn" by port number.
//
// Ports are found by their port number (GetPort), for the attack marks, the hover panels and the main form
// too: many faceplates give their controls internal numbers that are 0 or shifted.
//
// Main thread only.

#include "console/visual/UF_VisualSwitch.h"
#include "console/visual/U_PanelLabels.h"

#include <QImage>
#include <QPointer>
#include <QRect>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kro::console {

class TFM_VisualKQSwitch;

using kro::ports::TSFP_Port;
using kro::ports::TSwitchPort;

// One plug-in uplink module in a back-row slot: two fibre ports with their speed LEDs and, for module type 3,
// two copper ports paired with them. The ports belong to the panel; the slot frees them.
class TSwitchBackPlainSlot {
public:
    TSwitchBackPlainSlot(TFM_VisualKQSwitch& Panel, std::uint8_t ModuleType, int SlotIndex);
    ~TSwitchBackPlainSlot();
    TSwitchBackPlainSlot(const TSwitchBackPlainSlot&) = delete;
    TSwitchBackPlainSlot& operator=(const TSwitchBackPlainSlot&) = delete;

    void SetInstalled(bool Value);
    bool Installed() const { return FInstalled; }
    std::uint8_t ModuleType() const { return FModuleType; }
    int SlotIndex() const { return FSlotIndex; }
    int XBase() const { return FXBase; }
    TSFP_Port* Fibre(int I) const { return FFibre[static_cast<std::size_t>(I)]; }
    TSwitchPort* Copper(int I) const { return FCopper[static_cast<std::size_t>(I)]; }

    static constexpr int kYBase = 83;

private:
    void InstalledChanged() {}
    void Place();

    TFM_VisualKQSwitch& FPanel;
    std::uint8_t FModuleType = 0;
    int FSlotIndex = 0;
    bool FInstalled = false;
    int FXBase = 0;
    std::array<QPointer<TSFP_Port>, 2> FFibre{};
    std::array<QPointer<TSwitchPort>, 2> FCopper{};
};

class TFM_VisualKQSwitch : public TFM_VisualSwitch {
    Q_OBJECT

public:
    TFM_VisualKQSwitch(QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer, QWidget* ParentPanel);
    ~TFM_VisualKQSwitch() override;

    // ---- The base's operations
    QString GetPortCaption(TCustomPort* Port, int PortNo) override;
    void DisplayState() override;
    void RefreshDevice(int DeviceID) override;
    void GetState() override;
    void Set_Switch(TKRODevice* Device) override;
    void ModelInit(TKRODevice* Device) override;
    TCustomPort* GetDetectPort(int PortNo) override { return GetPort(PortNo); }
    int HoverPortNo(TCustomPort* Port) const override { return Port->PortID(); }
    TCustomPort* ComboMaster(TCustomPort* Slave) const override;

    // ---- Its own
    virtual QString GetPortAlias(TCustomPort* Port, int PortNo);
    virtual void SetBackPanelDrawRect(int ModelCode);
    // The port control of port number PortNo; none while inactive or without a device.
    TCustomPort* GetPort(int PortNo) override;

    void Set_BackplainState();
    void Init_BackplainSlot(TKRODevice* Device);
    void SetSlotType1(std::uint8_t Type);
    void SetSlotType2(std::uint8_t Type);
    void SetPowerState1(int State);
    void SetPowerState2(int State);
    void DisplayState_GF(TCustomPort* Port, int PortNo, std::uint64_t Mask);
    void DisplayState_XQ(TCustomPort* Port, int PortNo, std::uint64_t Mask);
    void Set_ComboPortState(TCustomPort* First, TCustomPort* Second, int Link, int Flag);
    void LoadLabelIni(int ModelCode);
    void DrawLabels(QPainter& Canvas) const;
    TCustomPort* FindPort(const QString& Prefix, int Number);
    void SetModelImageOffset(TKRODevice* Device);
    int GetOffsetY() const { return FExtraHeight; }
    void SetOffsetX(int Value) { FOffsetX = Value; }
    void SetOffsetY(int Value) { FExtraHeight = Value; }

    // Registers a back-plane module's port in the second SFP array (skipped outside it).
    void RegisterModulePort(TCustomPort* Port);

    // ---- For the faceplates and tests
    int OffsetX() const { return FOffsetX; }
    QPoint ModelImageOffsetNow() const { return FModelOffset; }
    const QImage& PanelBitmap() const { return FPanelBitmap; }
    const TTextDataAry& Labels() const { return FLabels; }
    const std::vector<QPointer<TCustomPort>>& CopperPorts() const { return FCopper; }
    const std::vector<QPointer<TCustomPort>>& SFPPorts() const { return FSFP; }
    const std::vector<QPointer<TCustomPort>>& SFP2Ports() const { return FSFP2; }
    const std::vector<QPointer<TCustomPort>>& SFPQPorts() const { return FSFPQ; }
    const std::vector<QPointer<TCustomPort>>& WifiPorts() const { return FWifi; }
    TSwitchBackPlainSlot* Slot(int Index) const { return FSlots[static_cast<std::size_t>(Index)].get(); }
    std::uint8_t SlotType(int Index) const { return FSlotTypes[static_cast<std::size_t>(Index)]; }
    // The two LEDs of a power supply (1 or 2); null while the supply shows none.
    TSpeedLed* SupplyLed(int Supply, int Index) const;
    QRect Power1Rect() const { return FPower1Rect; }
    QRect Slot2Rect() const { return FSlot2Rect; }
    QRect Power2Rect() const { return FPower2Rect; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void FormPaint(QPainter& Canvas);
    // A faceplate whose second slot sits lower moves the top of its rectangle.
    void SetSlot2RectTop(int Top) { FSlot2Rect.setTop(Top); }

private:
    friend class TSwitchBackPlainSlot;
    void FormCreate();
    void FormDestroy();
    bool Running() const;
    void PaintBackRow(QPainter& Canvas);
    void ClearArrays();
    std::vector<QPointer<TCustomPort>> FindRange(const QString& Prefix, int First, int Last);
    void SetPowerState(int Supply, int State);

    int FOffsetX = 0;
    QPoint FModelOffset;
    std::array<std::uint8_t, 2> FSlotTypes{255, 255};
    std::array<std::unique_ptr<TSwitchBackPlainSlot>, 2> FSlots;
    std::array<QPointer<TSpeedLed>, 2> FSlotLeds{};
    std::array<bool, 2> FSlotLedLooked{};
    std::array<int, 2> FPowerStates{};
    std::array<std::array<QPointer<TSpeedLed>, 2>, 2> FSupplyLeds{};
    QRect FPower1Rect, FSlot2Rect, FPower2Rect;
    std::vector<QPointer<TCustomPort>> FCopper, FSFP, FSFP2, FSFPQ, FWifi;
    TTextDataAry FLabels;
    // The back-row pictures and the module picture table (types 1 to 3).
    QImage Img_BackPanel, Img_FanModule, Img_FanModule02, Img_FanModule03, Img_Slot_UM2SFP, Img_Slot_UM2FC,
        Img_Slot_UM2SFPX, Img_Slot_Blank, Image_24Serise, Img_Blank_R, Img_Blank_Slot;
    std::array<const QImage*, 4> FModulePictures{};
};

} // namespace kro::console
