#pragma once
// The front panel of the two chassis switches (model codes 133 and 134): the chassis as a column of drawn cards
// (management, switch-fabric and line cards, power bays) and beside it a tree of every unit's resources and
// operating states. Everything shown comes from the chassis block the server keeps per chassis (request 1129);
// a card's look is read from the card definition of its unit kind in the model folder.
//
// Main thread only; the refresh counter is changed under the options' lock.

#include "console/visual/UF_VisualSwitch.h"
#include "console/visual/chassis/U_BackboneBlock.h"
#include "console/visual/chassis/U_LumaSwitch2.h"
#include "console/visual/chassis/U_SwitchDefinition.h"
#include "console/visual/chassis/U_SwitchImages.h"

#include <QHash>
#include <QPointer>

#include <array>
#include <functional>
#include <map>

class QLabel;
class QScrollArea;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class TVFM_KQBackbone;
}

namespace kro::chassis {
class TLed;
class TKR_ImageList;
} // namespace kro::chassis

namespace kro::console {

// What the view asks of the running console beyond the base form's hooks; unset members go to the data module.
struct TBackboneHooks {
    // 1129 sent without waiting: Done gets the inflated reply (empty: none came) once it has arrived. False when
    // nothing was sent (the link is busy or down); Done is then not called.
    std::function<bool(std::int32_t DeviceID, std::function<void(const QByteArray& Block)> Done)> RequestBackboneData;
    // Folders searched for card definitions, first match wins (the home's and the program's Model/ when empty).
    QStringList ModelFolders;
    // The assertion log.
    std::function<void(const QString& Text)> LogAssertion;
};

// The view's own data of a card: the unit kind it shows and its two tree nodes.
struct TBackboneUnitData {
    std::uint8_t UnitKind = 0;
    bool LoadFailed = false; // the kind's definition could not be read
    QTreeWidgetItem* ResourceNode = nullptr;
    QTreeWidgetItem* StateNode = nullptr;
};

class TVFM_KQBackbone final : public TFM_VisualSwitch {
    Q_OBJECT

public:
    TVFM_KQBackbone(QWidget* Owner, bool EnableAdmin, TNetDeviceObserver* Observer, QWidget* ParentPanel);
    ~TVFM_KQBackbone() override;

    bool IsBackbone() const override { return true; }
    QString GetPortCaption(TCustomPort*, int) override { return QString(); }
    void DisplayState() override {}
    void RefreshDevice(int) override {}
    void BeforeRefresh() override {}
    void GetState() override;
    void Set_Switch(TKRODevice* Device) override;
    void TimerRefresh() override;

    // Lays the view out for the device's model code (133: four line cards, 134: eight).
    void Prepare(TKRODevice* Device);
    void ShowUnits();
    void ShowPortLinks();
    void ShowResources();
    void ShowOperatingState();
    void SetUnitKind(chassis::TCustomSwitch* Card, int Kind);
    void SelectUnit(chassis::TCustomSwitch* Card);
    void ShowUnitInfo();

    QTreeWidgetItem* FindOrAddNode(QTreeWidgetItem* Parent, const QString& Name,
                                   QHash<QString, QTreeWidgetItem*>& Nodes);
    QTreeWidgetItem* SetValueRow(QTreeWidgetItem* Parent, int Icon, const QString& Text, const QString& Name);
    void SetIcon(QTreeWidgetItem* Node, int Icon) const;

    TBackboneHooks BackboneHooks;

    // The line card of slot s (1 to 8); none for an unused slot.
    chassis::TKRO_Switch* LineCard(int Slot) const;
    chassis::TCustomSwitch* SelectedCard() const { return FSelected; }
    const TBackboneUnitData* UnitData(const chassis::TCustomSwitch* Card) const;
    int RefreshCounter() const { return FRefreshCount; }
    // A chassis block asked of the server has not come yet.
    bool Fetching() const { return FFetching; }
    // Chassis blocks the server's answers brought to this view.
    int BlocksTaken() const { return FBlocksTaken; }

Q_SIGNALS:
    // A refresh has shown the chassis block (the fresh one, or the last one when none came).
    void StateShown();

public:
    QString ModelFolder() const { return FModelFolder; }

    // ---- Form resource
    QSplitter* Splitter = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QWidget* PN_Tree = nullptr;
    QTreeWidget* cxTreeList1 = nullptr;
    QWidget *PN_Diplay = nullptr, *PN_MP01 = nullptr, *PN_MP0 = nullptr, *PN_MP1 = nullptr;
    std::array<QWidget*, 8> PN_LP{};
    std::array<QLabel*, 8> Img_LP{}; // the side pictures naming the line-card rows
    QWidget *PN_SF0 = nullptr, *PN_SF1 = nullptr, *Panel1 = nullptr, *Panel12 = nullptr;
    QLabel* Img_Header = nullptr;
    chassis::TBackboneMP *MP_169_1 = nullptr, *MP_169_2 = nullptr, *MP_170_1 = nullptr, *MP_170_2 = nullptr;
    std::array<chassis::TKRO_Switch*, 8> KRO_Switch{};
    chassis::TBackboneFabric *SwitchFabric_1 = nullptr, *SwitchFabric_2 = nullptr;
    std::array<QLabel*, 4> Img_Power{};
    std::array<chassis::TLed*, 4> PowerLED{};
    chassis::TSwitchPortImages* FiberPortImages = nullptr;
    chassis::TSwitchPortImages* CoperPortImages = nullptr;
    chassis::TKR_ImageList* KR_ImageList1 = nullptr;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    // Asks the server for the device's chassis block without waiting; false when nothing was sent.
    bool FetchBlock();
    void TakeBlock(std::int32_t DeviceID, const QByteArray& Block);
    void ShowState();
    // The tree panel beside the 880 pixels of cards, unless the operator moved the splitter.
    void PlaceSplitter();
    // Both tree columns as wide as their texts, the unit column taking what the tree has to spare.
    void FitTreeColumns();
    void BuildRows();
    QWidget* AddRow(const QString& Name, const QString& Side, int Height);
    chassis::TBackboneMP* ManagementCard(int Unit) const;
    bool Is134() const;
    int ShownSlots() const;
    void ShowPowerBays(const chassis::TBackboneUnits& Units);
    void Log(const QString& Text) const;
    QByteArray ReadDefinition(int Kind, QString* Path) const;
    void ExpandPaths(chassis::TCustomSwitch* Card, bool Expand);
    void AddMemoryRows(QTreeWidgetItem* Unit, const chassis::TBackboneUnitValues& Values);
    void AddUnitResource(QTreeWidgetItem* Unit, const chassis::TBackboneUnitValues& Values, bool TwoCpus);
    QIcon TreeIcon(int Icon) const;
    TBackboneUnitData& DataOf(chassis::TCustomSwitch* Card);
    chassis::TBackboneUnits Units() const;

    std::unique_ptr<Ui::TVFM_KQBackbone> ui;
    std::array<chassis::TKRO_Switch*, 8> FLineCards{};
    QPointer<chassis::TCustomSwitch> FSelected;
    QTreeWidgetItem* FResourceRoot = nullptr;
    QTreeWidgetItem* FStateRoot = nullptr;
    QHash<QString, QTreeWidgetItem*> FResourceNodes;
    QHash<QString, QTreeWidgetItem*> FStateNodes;
    QString FModelFolder;
    int FRefreshCount = 5;
    bool FFetching = false;
    int FBlocksTaken = 0;
    bool FSplitterMoved = false;
    std::map<const chassis::TCustomSwitch*, TBackboneUnitData> FUnitData;
};

// The entry of the main screen: the view made inside Panel for the chassis Device.
std::unique_ptr<IFrontPanel> CreateBackboneView(QWidget* Screen, QWidget* Panel, TKRODevice* Device, bool AdminEnable,
                                                TNetDeviceObserver* Observer);

} // namespace kro::console
