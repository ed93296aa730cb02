#pragma once
// TFM_Setup: the console's setup dialog. It edits the console's own options (KRO.INI), the alert sounds, and the
// management server's settings, which it queues as requests on the server link and, for the site settings,
// writes into SiteInfo through the data module. Only an administrator may change what lives on the server;
// folders only from a console on the server's host.

#include "console/services/U_ConsoleServices.h"

#include "common/ui/CU_BaseWin.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class TFM_Setup;
}

namespace kro::console {

class TAppOptions;
class TManageSocket;
class TServerState;
class TUserObj;
struct TSpoolMsg;

// What a test answers instead of the operator, and what plays a sound.
struct TSetupHooks {
    // The stop box of an out-of-range value (" Confirm" and the text).
    std::function<void(const QString& Caption, const QString& Text)> ShowStop;
    // The error box (GF_ShowErrorText).
    std::function<void(const QString& Text)> ShowError;
    // The information box ("KRO Setup" and the text).
    std::function<void(const QString& Caption, const QString& Text)> ShowInfo;
    // Folder selection ("Folder Select"); empty when cancelled.
    std::function<QString(const QString& Start)> SelectFolder;
    // File selection: caption, start folder or file, filter; empty when cancelled.
    std::function<QString(const QString& Start, const QString& Filter)> SelectFile;
    // Plays a sound file; Finished is called when it has played to its end. None: nothing is played.
    std::function<bool(const QString& File, std::function<void()> Finished)> PlaySound;
    std::function<void()> StopSound;
    // Now in the server's unit for the restart moment (seconds since 1899-12-30, local time).
    std::function<std::int64_t()> NowSeconds;
    // Writes the site settings (the data module's SaveSiteInfo by default).
    std::function<bool(QString* Error)> SaveSiteInfo;
};

struct TSetupContext {
    TAppOptions* Options = nullptr;        // none: the console's options
    TServerState* State = nullptr;         // none: no restart pending, no reported address
    TManageSocket* Link = nullptr;         // where requests are queued; none: they are logged and dropped
    const TUserObj* Operator = nullptr;    // the logged-in operator; none: treated as a non-administrator
    IAlertSoundSettings* Sounds = nullptr; // none: the sound page is disabled
    TSetupHooks Hooks;
};

class TFM_Setup : public TFM_BaseWin {
    Q_OBJECT
public:
    // Page indexes of cxPageControl1.
    enum TPage { pgGeneral = 0, pgServer, pgSound, pgTelnet, pgFirmware, pgData, pgIPT };
    // Node indexes of TL_VSMenu.
    static constexpr int kNodeBackup = 1000;
    static constexpr int kNodeRotate = 2000;
    static constexpr int kNodeRestart = 3000;
    static constexpr int kNodeSize = 4000;
    // The FTP block holds each text in a zero-terminated 50-byte field.
    static constexpr int kFTPFieldBytes = 50;

    explicit TFM_Setup(const TSetupContext& Context, QWidget* Owner = nullptr);
    ~TFM_Setup() override;

    // Builds the dialog, shows it modally and frees it; true when it closed with Save. FirmwarePage: the firmware
    // page's tab shows; FirstPage: the page to open (-1: the first). RunModal replaces exec() in tests.
    static bool ShowSetup(QWidget* Owner, bool FirmwarePage, int FirstPage, const TSetupContext& Context,
                          const std::function<int(TFM_Setup&)>& RunModal = {});
    // What ShowSetup does before the dialog is shown.
    void PrepareShow(bool FirmwarePage, int FirstPage);

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void BTN_SaveClick();
    void BTN_CancelClick();
    void BTN_SoundOnClick();
    void BTN_TelnetPathClick();
    void cb_UseTelnetClick();
    void BTN_DataManageClick();
    void TL_VSMenuFocusedNodeChanged();
    void CB_Folder_SizePropertiesEditValueChanged();
    void CB_RestartEnablePropertiesEditValueChanged();
    void CB_ShowPasswordClick();
    void cxPageControl1Change(int Page);
    void EB_AlertMailSnadIntervalPropertiesValidate();
    void EB_AlertRefTimePropertiesValidate();
    void SE_DeleteDataPropertiesValidate();
    void SE_OverPropertiesValidate();
    void EB_SoundPropertiesChange(int Level);
    // The reply of 1611 arrived (the options hold its texts).
    void IPTSettingsArrived();

    // Methods.
    void PickSoundFile(int Level);
    bool IsSoundButtonOn() const { return FSoundOn; }
    void SetSoundButton(bool On);
    bool SaveFirmwareServer(bool& Changed);
    // Sends the phone-list settings (1612) when the page changed them; false when they cannot be sent.
    bool SaveIPTSettings(bool& Changed);
    static int IPTBoxIndexOf(std::uint8_t Vendor);
    static std::uint8_t IPTVendorOfBox(int Index);
    void ResetTestButton();
    void PlayTestSound(int Level);
    // The level whose test sound plays (0: none).
    int PlayingLevel() const { return FPlayingLevel; }
    void PlayFinished();

    // The operator may change the server's settings (an administrator).
    bool MayChangeServer() const;
    // Folders may be changed: an administrator on the server's host.
    bool MayChangeFolders() const;
    std::int32_t PendingRestartDelay() const { return FRestartDelay; }

    std::unique_ptr<Ui::TFM_Setup> ui;

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void Post(TSpoolMsg Msg);
    void PostText(std::int32_t Code, const QString& Text);
    void ApplyRights();
    void FillFromOptions();
    // Refuses what the server cannot hold: a folder that is not absolute or that its request cannot carry whole, an
    // FTP text longer than its field.
    // The offending page is shown with an error box; false then.
    bool CheckEntries();
    QString SoundBox(int Level) const;
    void SetSoundBox(int Level, const QString& Text);
    QString FTPPasswordEntered() const;

    TAppOptions* FOptions;
    TServerState* FState;
    TManageSocket* FLink;
    const TUserObj* FOperator;
    IAlertSoundSettings* FSounds;
    TSetupHooks FHooks;
    bool FInitialSoundOn = false;
    bool FSoundOn = false;
    int FPlayingLevel = 0;
    std::int32_t FRestartDelay = 0;
    std::int32_t FRestartMode = 0;
    bool FClosed = false;
};

} // namespace kro::console
