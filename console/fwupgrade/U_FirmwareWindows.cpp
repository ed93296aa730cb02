/*
 * Connects the firmware upgrade windows to the running console. RegisterFirmwareWindows hands a
 * TFirmwareOperations to the console services; its FirmwareUpgrade builds a context with
 * FromDataModule and runs the manager window with it. The context gathers values and callbacks
 * through which the server link, the database, the device list and the options can be reached.
 * Without a data module it carries only the messages, the questions, the clock and the file
 * dialog.
 */
#include "console/fwupgrade/U_FirmwareWindows.h"

#include "console/fwupgrade/UF_FWUpgrade.h"
#include "console/fwupgrade/UF_FWUpgradeSelectDevice.h"
#include "console/fwupgrade/UF_FWUpgradeSetup.h"

#include "console/admin/U_AdminContext.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMDevices.h"
#include "console/data/UD_DMSessions.h"
#include "console/services/U_ConsoleServices.h"

#include <QDeadlineTimer>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace kro::console {

namespace {

constexpr int kSubmitRetryMs = 20;

// Writes a New or Retry as soon as the link has no other answer outstanding (the task poll or a timer's request
// may be under way), trying again every moment until Until; false when the link is down or stays busy.
bool SubmitWhenFree(QPointer<TManageSocket> Link, std::int32_t Code, const QByteArray& Task,
                    TFWUpgradeContext::TTaskDone Done, QDeadlineTimer Until) {
    // The QPointer turns null when the socket is destroyed between two tries, so each try tests it
    // first.
    if (!Link || !Link->GetConnected()) {
        return false;
    }
    // Done is not moved here, since a refused attempt still needs it for the next one.
    if (Link->FirmwareTaskInBackground(Code, Task, Done)) {
        return true;
    }
    // A refusal with no answer outstanding has another cause than a busy link, so waiting would
    // not help and the attempt ends at once.
    if (!Link->Outstanding() || Until.hasExpired()) {
        return false;
    }
    // Link is also the timer's context object, so Qt drops the pending retry when the socket is
    // destroyed.
    QTimer::singleShot(kSubmitRetryMs, Link, [Link, Code, Task, Done, Until] {
        // The first call has returned true long before this runs, so a later refusal can reach the
        // caller only as Done(-1).
        if (!SubmitWhenFree(Link, Code, Task, Done, Until)) {
            Done(-1);
        }
    });
    return true;
}

class TFirmwareOperations final : public IFirmwareOperations {
public:
    TOperationResult FirmwareUpgrade(QWidget* Owner) override {
        return TFM_FWUpgrade::Execute(Owner, TFWUpgradeContext::FromDataModule()) ? TOperationResult::Ok
                                                                                  : TOperationResult::OpenSetupFirmware;
    }
};

} // namespace

TFWUpgradeContext TFWUpgradeContext::FromDataModule() {
    TFWUpgradeContext c;
    const TAdminContext admin = TAdminContext::FromDataModule();
    c.ShowError = admin.ShowError;
    c.AskYesNo = admin.AskYesNo;
    c.Now = [] { return QDateTime::currentDateTime(); };
    c.Ftp.ShowError = admin.ShowError;
    c.Ftp.ShowInfo = admin.ShowInfo;
    c.Ftp.AskYesNo = admin.AskYesNo;
    c.Ftp.ChooseImageFile = [] {
        return QFileDialog::getOpenFileName(nullptr, QStringLiteral("Append Firmware Image file"), QString(),
                                            QStringLiteral("Firmware Image File (system*.encrypted)"));
    };
    TeDM* dm = eDM();
    if (dm == nullptr) {
        // What is set above needs no data module; everything below keeps its default.
        return c;
    }
    TAppOptions& options = dm->Options();
    // The site texts are cut to 50 characters, and a port of 0 or less falls back to 21, the
    // standard FTP port.
    c.Ftp.Site.Host = options.FTPServerIP.left(50);
    c.Ftp.Site.Port = options.FTPServerPort > 0 ? options.FTPServerPort : 21;
    c.Ftp.Site.User = options.FTPUserID.left(50);
    c.Ftp.Site.Password = options.FTPUserPW.left(50);
    // With nobody logged in, the operator ID is empty and writing to the FTP server is not
    // allowed.
    const TUserObj* user = dm->UserList() != nullptr ? dm->UserList()->LogInUser() : nullptr;
    c.OperatorID = user != nullptr ? user->UserID : QString();
    c.Ftp.MayWrite = user != nullptr && user->IsAdmin();
    TManageSocket* link = dm->ManageSocket();
    // These callbacks hold the plain link pointer, so the socket must still exist whenever one is
    // called. Without a link they stay unset.
    if (link != nullptr) {
        c.SendTask = [link](std::int32_t Code, const QByteArray& Task) {
            return link->SendToServer_FWUpgradeData(Code, Task);
        };
        c.SubmitTask = [link](std::int32_t Code, const QByteArray& Task, TFWUpgradeContext::TTaskDone Done) {
            // The deadline is fixed at the first try and handed on, so all retries share one reply
            // time-out: 1000 ms would leave room for at most about 50 tries.
            return SubmitWhenFree(link, Code, Task, std::move(Done), QDeadlineTimer(link->ReplyTimeout()));
        };
        c.SendDevices = [link](std::int32_t TaskID, const std::vector<std::int32_t>& Devices) {
            return link->SendFirmwareTaskData(TaskID, Devices);
        };
        c.Poll = [link](TFWUpgradeContext::TPollDone Done) {
            return link->FirmwareTaskStateInBackground(std::move(Done));
        };
    }
    c.Database = dm->Sessions() != nullptr ? &dm->Sessions()->Server() : nullptr;
    c.Devices = dm->DeviceList();
    // The lambdas below capture this pointer rather than the local context, which is gone once the
    // function returns.
    TDeviceList* devices = c.Devices;
    c.Log.Database = c.Database;
    // The sessions are looked up again at each call, whereas the database pointer above is fixed
    // when the context is built.
    c.Log.TableExists = [dm](const QString& Table) {
        return dm->Sessions() != nullptr && dm->Sessions()->TableExists(Table);
    };
    c.Log.ListedDevice = [devices](int ID) -> std::optional<TFWUpgradeLogHooks::TListed> {
        // An unknown ID and an ID of an object that is no TKRODevice both give null here and so
        // count as not listed.
        auto* device = devices != nullptr ? dynamic_cast<TKRODevice*>(devices->GetObjectByID(ID)) : nullptr;
        if (device == nullptr) {
            return std::nullopt;
        }
        return TFWUpgradeLogHooks::TListed{device->Manage_Name, device->ModelCode()};
    };
    c.Log.MarkedName = [dm](int ID) {
        return dm->Devices() != nullptr ? dm->Devices()->GetDeviceNameMarked(ID) : QString();
    };
    c.Log.Today = [] { return QDate::currentDate(); };
    c.PickTargets = [devices](QWidget* Owner, TFirmwareTaskRec& Task, std::vector<std::int32_t>& Devices) {
        return TFM_FWUpgradeSelectDevice::Execute(Owner, devices, Task, Devices);
    };
    // The operator and the default times are copied now, so a later change of the options shows
    // only in a newly built context.
    const QString operatorID = c.OperatorID;
    const int from = options.FWUpdateTime1;
    const int to = options.FWUpdateTime2;
    const auto showError = admin.ShowError;
    c.SetupTask = [operatorID, from, to, showError](QWidget* Owner, TFirmwareTaskRec& Task,
                                                    const TFM_FTPClient* Images) {
        TFWUpgradeSetupContext setup;
        setup.Images = Images != nullptr ? Images->ImageGroups() : std::vector<TImageGroup>{};
        setup.OperatorID = operatorID;
        setup.DefaultFrom = from;
        setup.DefaultTo = to;
        setup.ShowError = showError;
        return TFM_FWUpgradeSetup::Execute(Owner, std::move(setup), Task);
    };
    return c;
}

void RegisterFirmwareWindows() {
    ConsoleServices().OperationGroups->SetFirmware(std::make_shared<TFirmwareOperations>());
}

} // namespace kro::console
