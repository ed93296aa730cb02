#pragma once
// The base form of the three device editors: their context, the key throttle held off while one is open, the
// SNMP settings block's controls, the profile button, and the system-information query on the editor's own
// observer, with the busy cursor until its answer arrives.

#include "common/ui/CU_BaseWin.h"

#include "console/data/U_NetDeviceObserver.h"
#include "console/devedit/UE_SetSNMPOid.h"
#include "console/devedit/U_DeviceEditorCommon.h"
#include "console/devedit/U_SystemInfoQuery.h"
#include "console/services/U_ConsoleServices.h"

#include <QString>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QTreeWidget;

namespace kro::console {

class TKRODevice;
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

// The fields every device editor's form has besides its SNMP block.
struct TDeviceFields {
    QLineEdit* Parent = nullptr;
    QLineEdit* IP = nullptr;
    QLineEdit* Name = nullptr;
    QLineEdit* MAC = nullptr;
    QLineEdit* Memo = nullptr;
    QComboBox* Manager1 = nullptr;
    QComboBox* Manager2 = nullptr;
};

// What every device editor writes to the Device row and, on an edit, to the device object.
struct TDeviceValues {
    QString Name;
    QString IP;
    QString Memo;
    QString CommunityR; // in clear; sealed in the row
    QString CommunityW;
    int VersionIndex = 1;
    std::shared_ptr<const TSNMPUserProfile> Profile; // only under v3
    TManagerChoice Manager1;
    TManagerChoice Manager2;
    bool IPGathering = false;
};

// The further columns of a whole Device row, written by the editors that register devices.
struct TDeviceRegistration {
    bool SupportSNMP = true;
    QString MAC;
    QString SNMPIndex;
    QString SNMPOptions;
    TGatheringRecord Gathering; // its OIDs and OK value; the flags go in SNMPOptions
    int TotalMemory = 0;
    int DeviceType = 0;
    QString EnterpriseID;
    int Model = 0;
    TDeviceRow Extra; // the editor's own columns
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
    TEditMode Mode() const { return FMode; }
    int DeviceID() const { return FDeviceID; }
    const TDeviceEditorContext& Context() const { return FContext; }

    // The SNMP block's enabling for its version box; InUse: SNMP used at all.
    void ApplySNMPBlock(bool InUse);
    // Opens the profile editor on the chosen profile (nothing for "None").
    void BTN_UserProfileClick();

Q_SIGNALS:
    // A system-information query ended, whatever its outcome.
    void QueryDone();

protected:
    // Builds the form from its designer class (named Name, " Device Info " over the body) and takes its common
    // fields, its SNMP block and its result grid.
    template <class TUi> void SetUpForm(TUi& Ui, const QString& Name) {
        Ui.setupUi(StartForm(Name));
        SetUpResultGrid(*Ui.TL_Result);
        FFields = {Ui.EB_Parent, Ui.EB_IP, Ui.EB_Name, Ui.EB_MAC, Ui.EB_Memo, Ui.CB_Manager1, Ui.CB_Manager2};
        FBlock = {Ui.cb_SNMPVersion, Ui.EB_CommunityR,  Ui.EB_CommunityW,  Ui.La_CommunityR,
                  Ui.La_CommunityW,  Ui.CB_UserProfile, Ui.BTN_UserProfile};
    }
    // Shows Device's common fields and SNMP block for an edit.
    void LoadDevice(TKRODevice& Device);
    // Starts a new device below Parent (none: the root): its managers and communities, SNMP v2c.
    void LoadNew(TManageObj* Parent);
    // The common fields as typed; without SNMP, no communities, no profile and v2c.
    TDeviceValues ReadDeviceValues(bool SNMPUsed) const;
    // Writes the Device row (with Registration, the whole row; without, only the common columns of the edited
    // row), then on an edit gives the device object the common values. The id as WriteRow gives it.
    int WriteDevice(const TDeviceValues& Values, const TDeviceRegistration* Registration, const QString& Where);
    // The duplicate search's finding for Name (and IP when given) among the other devices, empty when neither is
    // used; a failed search is logged under Where and is a finding.
    QString DuplicateFinding(const QString& Name, const QString* IP, const QString& Where) const;
    // Wires the block's profile button; fills the profile box with Selected chosen.
    void SetUpSNMPBlock(const std::shared_ptr<const TSNMPUserProfile>& Selected);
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
    TDeviceFields FFields;
    TSNMPBlock FBlock;
    QString FEnterpriseID;
    TEditMode FMode = TEditMode::New;
    TKRODevice* FDevice = nullptr; // edit
    TManageObj* FParent = nullptr;
    int FDeviceID = 0;

private:
    QWidget* StartForm(const QString& Name);

    TKeyThrottleOff FThrottle;
    std::unique_ptr<TNetDeviceObserver> FObserver;
    bool FQueryRunning = false;
};

// The IP text without any blank.
QString WithoutBlanks(const QString& Text);
// Parent name of a tree object: its name, "Root" for none.
QString ParentNameOf(const TManageObj* Parent);

} // namespace kro::console
