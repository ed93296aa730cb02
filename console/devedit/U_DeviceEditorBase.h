#pragma once
// The base form of the three device editors: their context, the key throttle held off while one is open, the
// SNMP settings block's controls, the profile button, and the system-information query on the editor's own
// observer, with the busy cursor until its answer arrives.

#include "common/ui/CU_BaseWin.h"

#include "console/data/U_NetDeviceObserver.h"
#include "console/devedit/U_DeviceEditorCommon.h"
#include "console/devedit/U_SystemInfoQuery.h"

#include <QString>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QTreeWidget;

namespace kro::console {

class TManageObj;

// The agents' time-out in the editors, in seconds.
inline constexpr int kEditorAgentTimeout = 3;
// Width of the Device column EnterpriseID: a longer id from a device is cut.
inline constexpr int kEnterpriseIDWidth = 20;

// The controls of an editor's SNMP settings block.
struct TSNMPBlock {
    QComboBox* Version = nullptr;
    QLineEdit* CommunityR = nullptr;
    QLineEdit* CommunityW = nullptr;
    QLabel* LabelR = nullptr;
    QLabel* LabelW = nullptr;
    QComboBox* Profile = nullptr;
    QToolButton* ProfileButton = nullptr;
};

class TDeviceEditorBase : public kro::TFM_BaseWin {
    Q_OBJECT
public:
    TDeviceEditorBase(QWidget* Owner, TDeviceEditorContext Context, int Width, int Height);
    ~TDeviceEditorBase() override;

    TNetDeviceObserver& Observer() { return *FObserver; }
    // The enterprise id of the last successful query; empty before one.
    const QString& EnterpriseID() const { return FEnterpriseID; }
    bool QueryRunning() const { return FQueryRunning; }
    const TDeviceEditorContext& Context() const { return FContext; }

    // The SNMP block's enabling for its version box; InUse: SNMP used at all.
    void ApplySNMPBlock(bool InUse);
    // Opens the profile editor on the chosen profile (nothing for "None").
    void BTN_UserProfileClick();

Q_SIGNALS:
    // A system-information query ended, whatever its outcome.
    void QueryDone();

protected:
    // Wires the block's version box and profile button; fills the profile box with Selected chosen.
    void SetUpSNMPBlock(const TSNMPBlock& Block, const std::shared_ptr<const TSNMPUserProfile>& Selected);
    // The communities from a parent (new objects) or the editor's default community when there is none.
    void FillCommunities(const TManageObj* Source);
    // The agent's target from the block, at Host.
    TObserverTarget BlockTarget(const QString& Host) const;
    int VersionIndex() const;
    std::shared_ptr<const TSNMPUserProfile> ChosenBlockProfile() const;
    // Runs the query into Grid (its own rows stay); "Invalid IP !" and false for an invalid host. Done runs with
    // the result after the rows are shown.
    bool StartQuery(QTreeWidget& Grid, const TSystemInfoRequest& Request,
                    std::function<void(const TSystemInfoResult&)> Done);
    // The save buttons work only for an administrator.
    bool MaySave() const;
    // Writes the Device row through Write: a new row (Insert) with an id from the server, loaded into the device
    // list and selected, or the row of ID. The id, or -1 after an error box and a log line under Where (nothing
    // written without an id).
    int WriteRow(bool Insert, int ID, const std::function<bool(std::int32_t ID, QString& Error)>& Write,
                 const QString& Where);

    TDeviceEditorContext FContext;
    TSNMPBlock FBlock;
    QString FEnterpriseID;

private:
    TKeyThrottleOff FThrottle;
    std::unique_ptr<TNetDeviceObserver> FObserver;
    bool FQueryRunning = false;
};

// The IP text without any blank.
QString WithoutBlanks(const QString& Text);
// Parent name of a tree object: its name, "Root" for none.
QString ParentNameOf(const TManageObj* Parent);

} // namespace kro::console
