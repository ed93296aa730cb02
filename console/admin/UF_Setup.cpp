/*
 * Shows the console's and the server's settings in one tabbed dialog and, on OK, stores what
 * changed and posts a request for most server settings. ShowSetup builds the form, whose
 * constructor fills the boxes from the options, the server state and the sound object, then limits
 * them by the operator's rights. BTN_SaveClick checks first, then compares box by box with the
 * options, so an untouched setting causes no request. Alert sounds are silenced while the dialog
 * is up; FInitialSoundOn and FClosed make sure that OK, Cancel or destruction sets them again.
 */
#include "console/admin/UF_Setup.h"

#include "console/admin/U_ServerHost.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/core/U_ManageSocket.h"
#include "console/core/U_MsgSpooler.h"
#include "console/core/U_ServerState.h"
#include "console/core/U_UserList.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMSite.h"

#include "common/CU_Cp949.h"
#include "common/CU_DateUtils.h"
#include "common/U_ExceptionLog.h"
#include "common/U_FolderRequest.h"
#include "common/U_MgmtCommands.h"
#include "common/ui/CU_MsgDlg.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QPointer>
#include <QtEndian>

#include <algorithm>
#include <exception>

#include "ui_UF_Setup.h"

namespace kro::console {

namespace {

constexpr int kHeaderSpace = 58; // the base form's header band and a gap
// Byte offset in the connect info where FillFromOptions reads the 32-bit device limit.
constexpr int kConnectInfoMaxDevices = 181;
constexpr int kSecondsPerDay = 86400;
const QString kTelnet = QStringLiteral("Telnet");
const QString kAlert = QStringLiteral("Alert");

// An invalid time counts as 0, and milliseconds are cut off: 01:30:00 gives 5400.
int SecondsOf(const QTime& Time) {
    return Time.isValid() ? Time.msecsSinceStartOfDay() / 1000 : 0;
}

// The clamp matters because QTime::addSecs wraps at midnight: 86400 would show as 00:00:00, but is
// held at 86399, which is 23:59:59.
QTime TimeOf(int Seconds) {
    return QTime(0, 0).addSecs(std::clamp(Seconds, 0, kSecondsPerDay - 1));
}

QString WithSeparator(const QString& Folder) {
    return Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
}

// A folder as its request carries it: the report, log and configuration folders end with a separator.
QString FolderAsSent(const QString& Folder, bool Separator) {
    // An empty folder stays empty; adding the separator would turn it into "/", the root folder.
    return Separator && !Folder.isEmpty() ? WithSeparator(Folder) : Folder;
}

// Bytes a text takes in a field of the FTP block (the code page the server reads).
qsizetype FieldBytes(const QString& Text) {
    // Counts encoded bytes and not characters: a Hangul syllable is one QChar but takes two bytes
    // in code page 949.
    return StringToCp949(Text).size();
}

} // namespace

// The order counts. The hooks are completed first because FormCreate reaches NowSeconds through
// FillFromOptions, and the signals are connected before the boxes are filled, so handlers on
// toggled and textChanged run during the filling.
TFM_Setup::TFM_Setup(const TSetupContext& Context, QWidget* Owner)
    : TFM_BaseWin(Owner, 700, 470), ui(std::make_unique<Ui::TFM_Setup>()),
      FOptions(Context.Options != nullptr ? Context.Options : AppOptions()), FState(Context.State), FLink(Context.Link),
      FOperator(Context.Operator), FSounds(Context.Sounds), FHooks(Context.Hooks) {
    ui->setupUi(this);
    if (QLayout* l = layout()) {
        QMargins m = l->contentsMargins();
        m.setTop(kHeaderSpace);
        l->setContentsMargins(m);
    }
    // Empty hooks get the real dialogs and the real clock. PlaySound and StopSound get no fallback
    // here, so the code that calls them tests them first.
    if (!FHooks.ShowStop) {
        FHooks.ShowStop = [](const QString& Caption, const QString& Text) { GF_ShowStop(Caption, Text); };
    }
    if (!FHooks.ShowError) {
        FHooks.ShowError = [](const QString& Text) { GF_ShowErrorText(Text); };
    }
    if (!FHooks.ShowInfo) {
        FHooks.ShowInfo = [](const QString& Caption, const QString& Text) { GF_ShowInfo(Caption, Text); };
    }
    if (!FHooks.SelectFolder) {
        FHooks.SelectFolder = [this](const QString& Start) {
            return QFileDialog::getExistingDirectory(this, QStringLiteral("Folder Select"), Start);
        };
    }
    if (!FHooks.SelectFile) {
        FHooks.SelectFile = [this](const QString& Start, const QString& Filter) {
            return QFileDialog::getOpenFileName(this, QString(), Start, Filter);
        };
    }
    if (!FHooks.NowSeconds) {
        FHooks.NowSeconds = [] { return GetLocalTime64(); };
    }
    if (!FHooks.SaveSiteInfo) {
        FHooks.SaveSiteInfo = [](QString* Error) {
            // The data module or its site part may be absent. That is reported through Error,
            // which the caller may leave null.
            TeDM* dm = eDM();
            if (dm == nullptr || dm->Site() == nullptr) {
                if (Error != nullptr) {
                    *Error = QStringLiteral("no data module");
                }
                return false;
            }
            return dm->Site()->SaveSiteInfo(Error);
        };
    }

    connect(ui->BTN_Save, &QPushButton::clicked, this, &TFM_Setup::BTN_SaveClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &TFM_Setup::BTN_CancelClick);
    connect(ui->BTN_SoundOn, &QPushButton::clicked, this, &TFM_Setup::BTN_SoundOnClick);
    connect(ui->BTN_TelnetPath, &QPushButton::clicked, this, &TFM_Setup::BTN_TelnetPathClick);
    // QCheckBox::clicked is not emitted by setChecked, so FillFromOptions has to call this handler
    // itself. CB_Folder_Size and CB_RestartEnable use toggled, which does fire when code changes
    // the box.
    connect(ui->cb_UseTelnet, &QCheckBox::clicked, this, &TFM_Setup::cb_UseTelnetClick);
    connect(ui->BTN_DataManage, &QPushButton::clicked, this, &TFM_Setup::BTN_DataManageClick);
    connect(ui->TL_VSMenu, &QTreeWidget::currentItemChanged, this, &TFM_Setup::TL_VSMenuFocusedNodeChanged);
    connect(ui->CB_Folder_Size, &QCheckBox::toggled, this, &TFM_Setup::CB_Folder_SizePropertiesEditValueChanged);
    connect(ui->CB_RestartEnable, &QCheckBox::toggled, this, &TFM_Setup::CB_RestartEnablePropertiesEditValueChanged);
    connect(ui->CB_ShowPassword, &QCheckBox::clicked, this, &TFM_Setup::CB_ShowPasswordClick);
    connect(ui->cxPageControl1, &QTabWidget::currentChanged, this, &TFM_Setup::cxPageControl1Change);
    // editingFinished comes when the box loses the focus or Enter is pressed, so a half-typed
    // number is not judged.
    connect(ui->EB_AlertMailSnadInterval, &QSpinBox::editingFinished, this,
            &TFM_Setup::EB_AlertMailSnadIntervalPropertiesValidate);
    connect(ui->EB_PWChangeTerm, &QSpinBox::editingFinished, this, &TFM_Setup::EB_AlertRefTimePropertiesValidate);
    connect(ui->SE_DeleteData, &QSpinBox::editingFinished, this, &TFM_Setup::SE_DeleteDataPropertiesValidate);
    connect(ui->SE_Over, &QSpinBox::editingFinished, this, &TFM_Setup::SE_OverPropertiesValidate);
    const std::array<QLineEdit*, 3> boxes = {ui->EB_Sound1, ui->EB_Sound2, ui->EB_Sound3};
    const std::array<QPushButton*, 3> picks = {ui->BTN_Sound1, ui->BTN_Sound2, ui->BTN_Sound3};
    const std::array<QPushButton*, 3> tests = {ui->BTN_Test1, ui->BTN_Test2, ui->BTN_Test3};
    for (int i = 0; i < 3; ++i) {
        // Levels count from 1 while the arrays count from 0. The lambdas take a copy of the level,
        // as the loop variable is gone when they run.
        const int level = i + 1;
        connect(boxes[i], &QLineEdit::textChanged, this, [this, level] { EB_SoundPropertiesChange(level); });
        connect(picks[i], &QPushButton::clicked, this, [this, level] { PickSoundFile(level); });
        connect(tests[i], &QPushButton::clicked, this, [this, level] { PlayTestSound(level); });
    }
    const std::array<std::pair<QPushButton*, QLineEdit*>, 5> folders = {
        std::pair{ui->BTN_Backup, ui->TE_Backup}, std::pair{ui->BTN_Data, ui->TE_Data},
        std::pair{ui->BTN_LOG, ui->TE_LOG}, std::pair{ui->BTN_CFG, ui->TE_CFG},
        std::pair{ui->BTN_Report, ui->TE_Report}};
    for (const auto& [button, edit] : folders) {
        // A plain pointer is made for the lambda because structured bindings could not be captured
        // before C++20.
        QLineEdit* const box = edit;
        connect(button, &QPushButton::clicked, this, [this, box] {
            const QString folder = FHooks.SelectFolder(box->text());
            // A cancelled folder dialog returns an empty string, and the box then keeps its text.
            if (!folder.isEmpty()) {
                box->setText(folder);
            }
        });
    }
    FormCreate();
    // Must follow FormCreate: the filling enables some boxes, such as te_Time, without looking at
    // the operator's rights.
    ApplyRights();
}

TFM_Setup::~TFM_Setup() {
    // Hiding the dialog on its way out ends the edits of the focused box: no handler may run then.
    for (QObject* child : findChildren<QObject*>()) {
        child->disconnect(this);
    }
    FormDestroy();
}

// Without a link the request is logged and dropped, and the caller gets no sign of it.
void TFM_Setup::Post(TSpoolMsg Msg) {
    if (FLink == nullptr) {
        WriteExceptionLog(LogError, QStringLiteral("TFM_Setup.Post"),
                          QStringLiteral("no server link: request %1 dropped").arg(Msg.Code));
        return;
    }
    FLink->PostRequest(std::move(Msg));
}

// For requests whose whole content is a text; the numeric fields keep the defaults of TSpoolMsg.
void TFM_Setup::PostText(std::int32_t Code, const QString& Text) {
    TSpoolMsg m;
    m.Code = Code;
    m.Text = Text;
    Post(std::move(m));
}

// An unknown operator has no rights, so the form opened without one shows the server settings
// disabled.
bool TFM_Setup::MayChangeServer() const {
    return FOperator != nullptr && FOperator->IsAdmin();
}

// The folders are paths on the server's disk, while the folder dialog shows this machine's disks.
// Being an administrator is therefore not enough: ConsoleOnServerHost must agree as well.
bool TFM_Setup::MayChangeFolders() const {
    return MayChangeServer() && FOptions != nullptr && ConsoleOnServerHost(*FOptions, FState);
}

void TFM_Setup::FormCreate() {
    setWindowTitle(QStringLiteral("  KRO Setup"));
    ui->CB_EnSnd_1->setText((FOptions != nullptr ? FOptions->GetMDSTitle() : QStringLiteral("MDS")) +
                            QStringLiteral(" Detecting"));
    // A starting value: PrepareShow sets the visibility of this tab again from its argument.
    ui->cxPageControl1->setTabVisible(pgFirmware, FOptions != nullptr && FOptions->FWU);
    ui->EB_AlertRefTime->hide();
    ui->La_AlertRefTime->hide();
    ui->cb_ShowInactiveDevice->hide();
    ui->se_NewMaxDeviceCount->hide();

    // Keeps the alert sounds off while the operator works here and remembers the state for Cancel
    // and FormDestroy. The button shows the remembered state, not the temporary silence.
    FInitialSoundOn = FSounds != nullptr && FSounds->SoundOn();
    if (FInitialSoundOn) {
        FSounds->SetSoundOn(false);
    }
    SetSoundButton(FInitialSoundOn);
    ui->TS_Sound->setEnabled(FSounds != nullptr);

    ui->TL_VSMenu->clear();
    // The number stored under Qt::UserRole is what TL_VSMenuFocusedNodeChanged switches on, so the
    // labels can change freely but the numbers must match its cases.
    for (const auto& [name, index] :
         {std::pair{"Backup Path", kNodeBackup}, std::pair{"Data Rotate", kNodeRotate},
          std::pair{"Server Restart", kNodeRestart}, std::pair{"KRO Size Check", kNodeSize}}) {
        auto* node = new QTreeWidgetItem(ui->TL_VSMenu, QStringList(QString::fromLatin1(name)));
        node->setData(0, Qt::UserRole, index);
    }

    if (FOptions != nullptr) {
        FillFromOptions();
    }

    TSpoolMsg ipt;
    ipt.Code = cmdGetIPTListDownloadURL;
    // The reply can come after the dialog has been destroyed. QPointer becomes null then, where a
    // captured this would dangle.
    QPointer<TFM_Setup> self(this);
    // The reply lands in the options; the dialog reads it from there if it is still open.
    ipt.Done = [self](std::int32_t) {
        if (self) {
            self->IPTSettingsArrived();
        }
    };
    Post(std::move(ipt));
    // Off for the life of the dialog; FormDestroy switches it back on.
    if (FOptions != nullptr) {
        FOptions->KeyThrottle = false;
    }
    ui->BTN_SoundOn->setVisible(ui->cxPageControl1->currentIndex() == pgSound);
}

// Needs FOptions, which FormCreate tests before the call. The values shown here are also the ones
// BTN_SaveClick compares with, so a box that is filled differently from its option would count as
// an edit.
void TFM_Setup::FillFromOptions() {
    IPTSettingsArrived();
    TAppOptions& o = *FOptions;
    ui->EB_CompanyName->setText(o.SiteName);
    ui->EB_CompanyName->setEnabled(!o.SiteNameFromServer);
    ui->EB_PWChangeTerm->setValue(o.PWChangeTerm);
    ui->EB_Whois->setText(o.WhoIS);

    ui->EB_IP->setText(ServerHostText(o));
    ui->EB_Port->setValue(o.GetMgmtPort());
    // The options hold seconds and the box minutes: 600 shows as 10, and BTN_SaveClick multiplies
    // by 60 again.
    ui->EB_AlertMailSnadInterval->setValue(o.AlertMailInterval / 60);
    int maxDevices = o.MaxDeviceCount;
    // Four bytes are read at offset 181, so the block must hold at least 185; a shorter one leaves
    // the limit from the options. The box is for information, since saving does not read it.
    if (FState != nullptr && FState->ConnectInfo().size() >= kConnectInfoMaxDevices + 4) {
        maxDevices = qFromLittleEndian<std::int32_t>(FState->ConnectInfo().constData() + kConnectInfoMaxDevices);
    }
    ui->se_OldMaxDeviceCount->setValue(maxDevices);
    ui->EB_QELMServer->setText(o.QELMServerIP);
    ui->EB_QELMPort->setValue(o.QELMPort);

    if (FSounds != nullptr) {
        const std::array<QCheckBox*, 3> enabled = {ui->CB_EnSnd_1, ui->CB_EnSnd_2, ui->CB_EnSnd_3};
        for (int level = 1; level <= 3; ++level) {
            SetSoundBox(level, FSounds->SoundFile(level));
            enabled[level - 1]->setChecked(FSounds->LevelEnabled(level));
            // Called directly because textChanged is not emitted when the new text equals the old
            // one; an empty file name in an empty box would leave the Test button unset.
            EB_SoundPropertiesChange(level);
        }
    }

    TIniFile& ini = o.IniFile();
    ui->cb_UseTelnet->setChecked(ini.ReadInteger(kTelnet, QStringLiteral("OtherTelnet"), 0) == 1);
    ui->EB_Telnet->setText(ini.ReadString(kTelnet, QStringLiteral("AppName"), QStringLiteral("DEFAULT")));
    ui->eb_Params->setText(ini.ReadString(kTelnet, QStringLiteral("Params"), QStringLiteral("[HOST]")));
    // The terminal the device list starts by default; only OK writes the settings.
    if (!ui->cb_UseTelnet->isChecked() || ui->EB_Telnet->text() == QLatin1String("DEFAULT")) {
        // While the check box is off these two texts are for display: BTN_SaveClick then writes
        // empty entries in their place.
        ui->EB_Telnet->setText(kDefaultTerminal);
        ui->eb_Params->setText(kDefaultTerminalParams);
    }
    cb_UseTelnetClick();

    ui->EB_FTRServerIP->setText(o.FTPServerIP);
    // The stored port stays unless the operator changes it; a site without one takes the FTP port.
    ui->EB_FTRServerPort->setValue(o.FTPServerPort > 0 ? o.FTPServerPort : 21);
    ui->EB_FTPUserID->setText(o.FTPUserID);
    // A stored password is never shown back: the box holds only what is typed now.
    ui->EB_FTPUserPW->clear();
    ui->EB_FTPUserPW->setPlaceholderText(o.FTPUserPW.isEmpty() ? QString() : QStringLiteral("(unchanged)"));
    // Two zero times mean that none were stored, and the boxes then offer 00:00 to 23:59. Saving
    // reads 23:59 back as 86340 seconds.
    if (o.FWUpdateTime1 + o.FWUpdateTime2 != 0) {
        ui->EB_UpdateTime1->setTime(TimeOf(o.FWUpdateTime1));
        ui->EB_UpdateTime2->setTime(TimeOf(o.FWUpdateTime2));
    } else {
        ui->EB_UpdateTime1->setTime(QTime(0, 0));
        ui->EB_UpdateTime2->setTime(QTime(23, 59));
    }

    ui->CB_Folder_Size->setChecked(o.SizeCheck);
    ui->SE_DeleteData->setEnabled(o.SizeCheck);
    ui->SE_Over->setValue(o.DataOver);
    ui->TE_Backup->setText(o.BackupPath);
    ui->TE_Data->setText(o.DataPath);
    ui->TE_LOG->setText(o.LogPath);
    ui->TE_CFG->setText(o.CfgPath);
    ui->TE_Report->setText(o.ReportPath);
    ui->SE_DeleteData->setValue(o.DataDay);

    FRestartMode = FState != nullptr ? FState->RestartMode() : 0;
    if (FRestartMode == 1) {
        const std::int64_t moment = FState->RestartTime();
        // The server gives a moment and the box shows the time left: a restart 5400 seconds ahead
        // appears as 01:30:00. A moment already past gives 0, and anything beyond a day is held at
        // 23:59:59. The delay must be set before the check box, whose toggled handler reads it.
        FRestartDelay =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(moment - FHooks.NowSeconds(), 0, kSecondsPerDay - 1));
        ui->CB_RestartEnable->setChecked(true);
        ui->te_Time->setTime(TimeOf(FRestartDelay));
        ui->te_Time->setEnabled(true);
        ui->La_ServerRestart->setText(QStringLiteral("KRO Server Restart at ") +
                                      FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), IntToDateTime(moment)));
        ui->La_ServerRestart->show();
    } else {
        FRestartDelay = 0;
        ui->CB_RestartEnable->setChecked(false);
        ui->te_Time->setTime(QTime(0, 0));
        ui->te_Time->setEnabled(false);
        ui->La_ServerRestart->hide();
    }
}

// Sets the boxes both ways, so it can run repeatedly; FormShow calls it again before the dialog
// appears. It has the last word over the enabling done while the form was filled.
void TFM_Setup::ApplyRights() {
    const bool admin = MayChangeServer();
    // What lives on the server: the server refuses it from other levels as well.
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->EB_PWChangeTerm, ui->EB_AlertMailSnadInterval, ui->GB_IPMServer, ui->CB_RestartEnable,
             ui->BTN_DataManage, ui->SE_Over, ui->EB_FTRServerIP, ui->EB_FTPUserID, ui->EB_FTPUserPW,
             ui->EB_UpdateTime1, ui->EB_UpdateTime2, ui->CB_IPTServerType, ui->EB_IPTServerIP, ui->EB_IPTUserID,
             ui->EB_IPTUserPW}) {
        w->setEnabled(admin);
    }
    // A site name that comes from the server stays locked, even for an administrator.
    ui->EB_CompanyName->setEnabled(admin && (FOptions == nullptr || !FOptions->SiteNameFromServer));
    // Two conditions meet here: the right to change the server and the check box that gives the
    // value a meaning.
    ui->te_Time->setEnabled(admin && ui->CB_RestartEnable->isChecked());
    ui->SE_DeleteData->setEnabled(admin && ui->CB_Folder_Size->isChecked());
    // The size check stays as the server has it.
    ui->CB_Folder_Size->setEnabled(false);
    const bool folders = MayChangeFolders();
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui->TE_Backup, ui->BTN_Backup, ui->TE_Data, ui->BTN_Data, ui->TE_LOG,
                                         ui->BTN_LOG, ui->TE_CFG, ui->BTN_CFG, ui->TE_Report, ui->BTN_Report}) {
        w->setEnabled(folders);
    }
}

void TFM_Setup::FormShow() {
    ApplyRights();
}

// Sets the general title first, so it remains when no valid first page is given; -1 asks for the
// current page to stay.
void TFM_Setup::PrepareShow(bool FirmwarePage, int FirstPage) {
    SetTitle(QStringLiteral(" Connection Configuration "));
    SetComment(QStringLiteral(" Server and Alert refresh time Configuration "));
    ui->cxPageControl1->setTabVisible(pgFirmware, FirmwarePage);
    if (FirstPage != -1 && FirstPage >= 0 && FirstPage < ui->cxPageControl1->count()) {
        ui->cxPageControl1->setCurrentIndex(FirstPage);
        // Called directly because currentChanged is not emitted when the wanted page is already
        // the current one, and its title would be missing.
        cxPageControl1Change(FirstPage);
    }
    FormShow();
}

// RunModal lets a caller replace exec(), for example with a function that works the form and
// returns a result. The form lives on the stack, so it is destroyed before the caller sees the
// answer.
bool TFM_Setup::ShowSetup(QWidget* Owner, bool FirmwarePage, int FirstPage, const TSetupContext& Context,
                          const std::function<int(TFM_Setup&)>& RunModal) {
    TFM_Setup form(Context, Owner);
    form.PrepareShow(FirmwarePage, FirstPage);
    const int result = RunModal ? RunModal(form) : form.exec();
    return result == QDialog::Accepted;
}

// Run by the destructor, and so on every way out. If neither a successful save nor Cancel has set
// FClosed, the sound state from the start is put back here; otherwise the state they chose must
// not be overwritten.
void TFM_Setup::FormDestroy() {
    if (FPlayingLevel != 0 && FHooks.StopSound) {
        FHooks.StopSound();
    }
    FPlayingLevel = 0;
    if (!FClosed && FSounds != nullptr) {
        FSounds->SetSoundOn(FInitialSoundOn);
    }
    FClosed = true;
    if (FOptions != nullptr) {
        FOptions->KeyThrottle = true;
    }
}

// Stops a test sound when the window is closed. FormDestroy covers a sound that is still playing
// when the form goes away without this event.
void TFM_Setup::closeEvent(QCloseEvent* Event) {
    if (FPlayingLevel != 0) {
        if (FHooks.StopSound) {
            FHooks.StopSound();
        }
        ResetTestButton();
    }
    TFM_BaseWin::closeEvent(Event);
}

// Runs from FillFromOptions and again when the reply is in, and each run sets the boxes to what
// the options hold. The reply handler can call it on a form without options, hence the test.
void TFM_Setup::IPTSettingsArrived() {
    if (FOptions == nullptr) {
        return;
    }
    ui->CB_IPTServerType->setCurrentIndex(IPTBoxIndexOf(FOptions->IPTVendor));
    ui->EB_IPTServerIP->setText(FOptions->IPTURL);
    ui->EB_IPTUserID->setText(FOptions->IPTText2);
    // The phone-list password stays out of the box.
    ui->EB_IPTUserPW->clear();
}

void TFM_Setup::cxPageControl1Change(int Page) {
    // Indexed by page number, so the order of the pairs must follow the order of the tabs.
    static const std::array<std::pair<const char*, const char*>, 7> texts = {{
        {"   General Configuration ", "  Set the alert refresh time and default WhoIs domain Configuration "},
        {" Server Configuration ", "  Set the server Configuration "},
        {" Alert Sound Configuration ", " Set the warning signal with each of alarm step"},
        {" Telnet Configuration ", " Set the Telnet Application."},
        {" Firmware Upgrade Configuration ", " Set the Firmware Upgrade server property."},
        {" Data Path Configuration ", " Set the Data Path."},
        {" Interlocking with  IPT NMS Server Configuration ", " Set the IPT NMS Server property."},
    }};
    if (Page >= 0 && Page < static_cast<int>(texts.size())) {
        SetTitle(QString::fromLatin1(texts[Page].first));
        SetComment(QString::fromLatin1(texts[Page].second));
    }
    // The on/off button stands outside the pages, so it has to be shown and hidden by hand.
    ui->BTN_SoundOn->setVisible(Page == pgSound);
}

// ---- sound page ----

QString TFM_Setup::SoundBox(int Level) const {
    switch (Level) {
    case 1:
        return ui->EB_Sound1->text();
    case 2:
        return ui->EB_Sound2->text();
    case 3:
        return ui->EB_Sound3->text();
    default:
        return QString();
    }
}

// A level outside 1 to 3 is ignored. Setting a different text emits textChanged, which also brings
// the Test button up to date.
void TFM_Setup::SetSoundBox(int Level, const QString& Text) {
    const std::array<QLineEdit*, 3> boxes = {ui->EB_Sound1, ui->EB_Sound2, ui->EB_Sound3};
    if (Level >= 1 && Level <= 3) {
        boxes[Level - 1]->setText(Text);
    }
}

// Runs at each change of the text, so Test becomes available as soon as the box names an existing
// file.
void TFM_Setup::EB_SoundPropertiesChange(int Level) {
    const std::array<QPushButton*, 3> tests = {ui->BTN_Test1, ui->BTN_Test2, ui->BTN_Test3};
    if (Level >= 1 && Level <= 3) {
        const QString file = SoundBox(Level).trimmed();
        tests[Level - 1]->setEnabled(!file.isEmpty() && QFileInfo(file).isFile());
    }
}

void TFM_Setup::PickSoundFile(int Level) {
    const QString current = SoundBox(Level).trimmed();
    QString start;
    // The file dialog starts in the folder of the current file if that exists, else at the typed
    // text, else in "Sound" below AppPath. AppPath is joined without a separator and has to bring
    // its own.
    if (!current.isEmpty() && QFileInfo(current).isFile()) {
        start = QFileInfo(current).absolutePath();
    } else if (!current.isEmpty()) {
        start = current;
    } else {
        start = (FOptions != nullptr ? FOptions->AppPath : QString()) + QStringLiteral("Sound");
    }
    const QString chosen = FHooks.SelectFile(start, QStringLiteral("Wave Files (*.wav *.WAV)"));
    if (!chosen.isEmpty()) {
        SetSoundBox(Level, chosen);
        focusNextChild();
    }
}

// Records the operator's wish and changes the caption; the sound object itself is not touched
// before BTN_SaveClick.
void TFM_Setup::SetSoundButton(bool On) {
    FSoundOn = On;
    ui->BTN_SoundOn->setText(QStringLiteral(" Alert Sound ") + (On ? QStringLiteral("On") : QStringLiteral("Off")));
}

void TFM_Setup::BTN_SoundOnClick() {
    SetSoundButton(!FSoundOn);
}

void TFM_Setup::ResetTestButton() {
    const std::array<QPushButton*, 3> tests = {ui->BTN_Test1, ui->BTN_Test2, ui->BTN_Test3};
    // The level picks the button whose caption goes back, so it must be read before it is cleared.
    if (FPlayingLevel >= 1 && FPlayingLevel <= 3) {
        tests[FPlayingLevel - 1]->setText(QStringLiteral("Test"));
    }
    FPlayingLevel = 0;
}

void TFM_Setup::PlayFinished() {
    ResetTestButton();
}

void TFM_Setup::PlayTestSound(int Level) {
    if (FPlayingLevel != 0) {
        // Kept in a local because ResetTestButton clears FPlayingLevel. Pressing the playing
        // level's button just stops it; with level 1 playing, pressing 2 stops 1 and goes on to
        // play 2.
        const int was = FPlayingLevel;
        if (FHooks.StopSound) {
            FHooks.StopSound();
        }
        ResetTestButton();
        if (was == Level) {
            return;
        }
    }
    const QString file = SoundBox(Level).trimmed();
    if (file.isEmpty() || !QFileInfo(file).isFile() || !FHooks.PlaySound) {
        return;
    }
    // The player may report the end after the dialog is gone, so the callback holds a QPointer, as
    // the request in FormCreate does.
    QPointer<TFM_Setup> self(this);
    if (FHooks.PlaySound(file, [self] {
            if (self) {
                self->PlayFinished();
            }
        })) {
        // Set after PlaySound has returned true, so a sound that did not start leaves the button
        // on "Test".
        FPlayingLevel = Level;
        const std::array<QPushButton*, 3> tests = {ui->BTN_Test1, ui->BTN_Test2, ui->BTN_Test3};
        tests[Level - 1]->setText(QStringLiteral("Stop"));
    }
}

// ---- telnet, data pages ----

void TFM_Setup::cb_UseTelnetClick() {
    const bool on = ui->cb_UseTelnet->isChecked();
    ui->EB_Telnet->setEnabled(on);
    ui->eb_Params->setEnabled(on);
    ui->BTN_TelnetPath->setEnabled(on);
}

// The typed path is the starting point; an empty box starts in "telnet" below AppPath. Cancelling
// keeps the old text.
void TFM_Setup::BTN_TelnetPathClick() {
    QString start = ui->EB_Telnet->text().trimmed();
    if (start.isEmpty()) {
        start = (FOptions != nullptr ? FOptions->AppPath : QString()) + QStringLiteral("telnet");
    }
    const QString chosen = FHooks.SelectFile(start, QStringLiteral("Application (*);;All Files (*)"));
    if (!chosen.isEmpty()) {
        ui->EB_Telnet->setText(chosen);
    }
}

void TFM_Setup::TL_VSMenuFocusedNodeChanged() {
    const QTreeWidgetItem* node = ui->TL_VSMenu->currentItem();
    if (node == nullptr) {
        return;
    }
    // Reads back the number that FormCreate stored in the node; a number without a case leaves the
    // shown page as it is.
    switch (node->data(0, Qt::UserRole).toInt()) {
    case 1000:
    case 1001:
        ui->TS_VSMenu->setCurrentWidget(ui->TS_VSBackup);
        break;
    case 1002:
        ui->TS_VSMenu->setCurrentWidget(ui->TS_VSData);
        break;
    case 1003:
        ui->TS_VSMenu->setCurrentWidget(ui->TS_VSLog);
        break;
    case 1004:
        ui->TS_VSMenu->setCurrentWidget(ui->TS_VSCFG);
        break;
    case 1005:
        ui->TS_VSMenu->setCurrentWidget(ui->TS_VSReport);
        break;
    case kNodeRotate:
        ui->TS_VSMenu->setCurrentWidget(ui->TS_VSLotate);
        break;
    case kNodeRestart:
        ui->TS_VSMenu->setCurrentWidget(ui->TS_VSRestart);
        break;
    case kNodeSize:
        ui->TS_VSMenu->setCurrentWidget(ui->TS_VSKROSize);
        break;
    default:
        break;
    }
}

void TFM_Setup::BTN_DataManageClick() {
    // The right is tested again here, so the request does not depend on the button having been
    // disabled.
    if (!MayChangeServer()) {
        return;
    }
    PostText(cmdStartDataManage, QStringLiteral("Start"));
}

void TFM_Setup::CB_Folder_SizePropertiesEditValueChanged() {
    const bool on = ui->CB_Folder_Size->isChecked() && MayChangeServer();
    ui->SE_Over->setEnabled(on);
    ui->SE_DeleteData->setEnabled(on);
}

// The time box doubles as the message to BTN_SaveClick. With a restart due in 5400 seconds,
// unchecking sets 00:00:00; 0 differs from the 5400 in FRestartDelay, so a request with Value12 =
// 0 goes out. Checking again brings the 5400 back, which counts as no change.
void TFM_Setup::CB_RestartEnablePropertiesEditValueChanged() {
    if (ui->CB_RestartEnable->isChecked()) {
        ui->te_Time->setEnabled(MayChangeServer());
        ui->te_Time->setTime(TimeOf(FRestartDelay));
    } else {
        ui->te_Time->setEnabled(false);
        ui->te_Time->setTime(QTime(0, 0));
    }
}

void TFM_Setup::CB_ShowPasswordClick() {
    ui->EB_IPTUserPW->setEchoMode(ui->CB_ShowPassword->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

// ---- validation ----

void TFM_Setup::EB_AlertMailSnadIntervalPropertiesValidate() {
    const int v = ui->EB_AlertMailSnadInterval->value();
    // The limits are in minutes, from one minute to one day. A bad value is replaced by the stored
    // interval, or by 1 without options.
    if (v < 1 || v > 1440) {
        FHooks.ShowStop(QStringLiteral(" Confirm"), QStringLiteral("Alert mail send interval is out of bound."));
        ui->EB_AlertMailSnadInterval->setValue(FOptions != nullptr ? FOptions->AlertMailInterval / 60 : 1);
    }
}

// The box checked here is EB_PWChangeTerm, whatever the method's name says: 0 to 90 is accepted,
// and anything else becomes 90.
void TFM_Setup::EB_AlertRefTimePropertiesValidate() {
    const int v = ui->EB_PWChangeTerm->value();
    if (v < 0 || v > 90) {
        FHooks.ShowStop(QStringLiteral(" Confirm"), QStringLiteral("Alert Refresh Time is out of bound."));
        ui->EB_PWChangeTerm->setValue(90);
    }
}

void TFM_Setup::SE_DeleteDataPropertiesValidate() {
    const int v = ui->SE_DeleteData->value();
    // A wrong value is not moved to the nearest limit: 20 becomes 500, not 30. The length test
    // looks at the displayed text, so more than three characters are refused whatever their value.
    if (ui->SE_DeleteData->text().size() > 3 || v < 30 || v > 500) {
        ui->SE_DeleteData->setValue(500);
    }
}

// Two different corrections: 100 has three characters and becomes 10, while 45 passes the length
// test, is above 10 and becomes 0.
void TFM_Setup::SE_OverPropertiesValidate() {
    if (ui->SE_Over->text().size() > 2) {
        ui->SE_Over->setValue(10);
    } else if (ui->SE_Over->value() < 0 || ui->SE_Over->value() > 10) {
        ui->SE_Over->setValue(0);
    }
}

// ---- save ----

QString TFM_Setup::FTPPasswordEntered() const {
    const QString typed = ui->EB_FTPUserPW->text().trimmed();
    // An empty box means that the stored password stays. Without options there is nothing to fall
    // back on, and the empty text is returned.
    return !typed.isEmpty() || FOptions == nullptr ? typed : FOptions->FTPUserPW;
}

// Runs before BTN_SaveClick changes an option or posts a request, so a refusal here leaves both
// the options and the server as they were. It opens the page with the bad entry and reports the
// first problem found.
bool TFM_Setup::CheckEntries() {
    if (MayChangeServer()) {
        const std::array<std::pair<const char*, QString>, 3> ftp = {
            std::pair{"FTP Server IP", ui->EB_FTRServerIP->text().trimmed()},
            std::pair{"FTP User ID", ui->EB_FTPUserID->text().trimmed()},
            std::pair{"FTP User Password", ui->EB_FTPUserPW->text().trimmed()}};
        for (const auto& [name, text] : ftp) {
            // One byte of the field stays free. The limit counts encoded bytes, so ten Hangul
            // syllables use twenty of them.
            if (FieldBytes(text) > kFTPFieldBytes - 1) {
                ui->cxPageControl1->setCurrentIndex(pgFirmware);
                FHooks.ShowError(QStringLiteral("%1 is too long: at most %2 bytes fit.")
                                     .arg(QLatin1String(name))
                                     .arg(kFTPFieldBytes - 1));
                return false;
            }
        }
    }
    if (MayChangeFolders() && FOptions != nullptr) {
        const TAppOptions& o = *FOptions;
        // The last value tells whether the folder is sent with a closing separator. It must agree
        // with the folder calls in BTN_SaveClick, or the text checked here would not be the text
        // sent.
        const std::array<std::tuple<QLineEdit*, QWidget*, QString, bool>, 5> folders = {
            std::tuple{ui->TE_Data, ui->TS_VSData, o.DataPath, false},
            std::tuple{ui->TE_Report, ui->TS_VSReport, o.ReportPath, true},
            std::tuple{ui->TE_LOG, ui->TS_VSLog, o.LogPath, true},
            std::tuple{ui->TE_CFG, ui->TS_VSCFG, o.CfgPath, true},
            std::tuple{ui->TE_Backup, ui->TS_VSBackup, o.BackupPath, false}};
        for (const auto& [box, page, stored, separator] : folders) {
            const QString text = box->text().trimmed();
            // An untouched folder is not checked, so a stored path that would be refused today
            // does not block the saving of other settings.
            if (text == stored) {
                continue;
            }
            QString error;
            // This also refuses an emptied box, since an empty text is not an absolute path.
            if (!QDir::isAbsolutePath(text)) {
                error = QStringLiteral("The folder \"%1\" is not an absolute path.").arg(text);
            } else if (const QString refusal = FolderRequestRefusal(FolderAsSent(text, separator));
                       !refusal.isEmpty()) {
                error = QStringLiteral("The folder \"%1\" cannot be sent to the server: %2.").arg(text, refusal);
            }
            if (!error.isEmpty()) {
                ui->cxPageControl1->setCurrentIndex(pgData);
                ui->TS_VSMenu->setCurrentWidget(page);
                FHooks.ShowError(error);
                return false;
            }
        }
    }
    return true;
}

// Returns false just for an incomplete entry; nothing to do counts as success. Changed is set when
// a request was posted and is otherwise left alone, so earlier changes are not forgotten. FOptions
// must be set.
bool TFM_Setup::SaveFirmwareServer(bool& Changed) {
    TAppOptions& o = *FOptions;
    const QString address = ui->EB_FTRServerIP->text().trimmed();
    const QString user = ui->EB_FTPUserID->text().trimmed();
    const QString password = FTPPasswordEntered();
    QStringList empty;
    if (address.isEmpty()) {
        empty << QStringLiteral("FTP Server IP");
    }
    if (user.isEmpty()) {
        empty << QStringLiteral("FTP User ID");
    }
    if (password.isEmpty()) {
        empty << QStringLiteral("FTP User Password");
    }
    // All three empty means that no FTP server is configured, which is allowed. The password comes
    // from FTPPasswordEntered, so a stored one counts as filled even though its box is blank.
    if (empty.size() == 3) {
        return true;
    }
    if (!empty.isEmpty()) {
        ui->cxPageControl1->setCurrentIndex(pgFirmware);
        FHooks.ShowError(QStringLiteral("Please set correctly the properties of Upgrade FTP servers."));
        return false;
    }
    const int port = ui->EB_FTRServerPort->value();
    const int t1 = SecondsOf(ui->EB_UpdateTime1->time());
    const int t2 = SecondsOf(ui->EB_UpdateTime2->time());
    if (address == o.FTPServerIP && port == o.FTPServerPort && user == o.FTPUserID && password == o.FTPUserPW &&
        t1 == o.FWUpdateTime1 && t2 == o.FWUpdateTime2) {
        return true;
    }
    // The message below carries its code and no values, so the options must hold the new ones
    // before it is posted.
    o.FTPServerIP = address;
    o.FTPServerPort = port;
    o.FTPUserID = user;
    o.FTPUserPW = password;
    o.FWUpdateTime1 = t1;
    o.FWUpdateTime2 = t2;
    TSpoolMsg m;
    m.Code = cmdSetFirmwareServer;
    Post(std::move(m));
    Changed = true;
    return true;
}

// The box offers "None", "Pelvoxv2" and "PelvoxE": list kinds 0, 2 and 3.
int TFM_Setup::IPTBoxIndexOf(std::uint8_t Vendor) {
    // Kinds 0 and 1 both give index 0, 2 gives 1 and 3 gives 2; larger kinds are held at 2.
    return std::clamp(static_cast<int>(Vendor) - 1, 0, 2);
}

std::uint8_t TFM_Setup::IPTVendorOfBox(int Index) {
    // Index 0 gives kind 0, 1 gives 2 and 2 gives 3. Kind 1 cannot come out, so this is not a full
    // inverse of IPTBoxIndexOf. A box without a selection (-1) counts as kind 0.
    return Index <= 0 ? 0 : static_cast<std::uint8_t>(std::min(Index, 2) + 1);
}

bool TFM_Setup::SaveIPTSettings(bool& Changed) {
    TAppOptions& o = *FOptions;
    // A kind the box cannot show (a list of the "LG" kind) stays as it is while the box is left alone.
    const int index = ui->CB_IPTServerType->currentIndex();
    // Example: a stored kind 1 shows as index 0. If the box still stands at 0, kind 1 is kept;
    // converting the index would have changed it to 0.
    const std::uint8_t vendor = index == IPTBoxIndexOf(o.IPTVendor) ? o.IPTVendor : IPTVendorOfBox(index);
    const QString address = ui->EB_IPTServerIP->text().trimmed();
    const QString user = ui->EB_IPTUserID->text().trimmed();
    // The password never comes into the box: an empty box keeps the one the server holds.
    const QString typed = ui->EB_IPTUserPW->text();
    const QString password = typed.isEmpty() ? o.IPTText3 : typed;
    if (vendor == o.IPTVendor && address == o.IPTURL && user == o.IPTText2 && password == o.IPTText3) {
        return true;
    }
    // The server splits the three texts at tabs.
    for (const QString* text : {&address, &user, &password}) {
        // Tested before the setters below run, so a refusal leaves the options unchanged. A tab
        // inside the user text would give the server four parts instead of three.
        if (text->contains(QLatin1Char('\t'))) {
            ui->cxPageControl1->setCurrentIndex(pgIPT);
            FHooks.ShowError(QStringLiteral("The IPT NMS Server settings may not contain a tab character."));
            return false;
        }
    }
    o.SetIPTVendor(vendor);
    o.SetIPTURL(address);
    o.SetIPTText2(user);
    o.SetIPTText3(password);
    TSpoolMsg m;
    m.Code = cmdSetIPTListSettings;
    m.Value12 = vendor;
    m.Text = address + QLatin1Char('\t') + user + QLatin1Char('\t') + password;
    Post(std::move(m));
    Changed = true;
    return true;
}

// Validates, saves the administrator's settings, then those open to everyone, and closes if all
// went well. Options are updated as the requests are posted, so a later failure does not take back
// what has already been sent.
void TFM_Setup::BTN_SaveClick() {
    if (FOptions == nullptr) {
        FHooks.ShowInfo(QStringLiteral("KRO Setup"), QStringLiteral("Setup Not OK"));
        return;
    }
    try {
        // These repeat the checks made on leaving the boxes and correct a bad value instead of
        // stopping the save, so the comparisons below work with values in range.
        EB_AlertMailSnadIntervalPropertiesValidate();
        EB_AlertRefTimePropertiesValidate();
        if (!CheckEntries()) {
            return;
        }
        TAppOptions& o = *FOptions;
        const bool admin = MayChangeServer();
        bool changed = false;
        bool ok = true;
        if (admin) {
            const QString site = ui->EB_CompanyName->text().trimmed();
            if (site != o.SiteName) {
                o.SiteName = site;
                PostText(cmdSetSiteName, site);
                changed = true;
            }

            const int t = SecondsOf(ui->te_Time->time());
            const bool restart = ui->CB_RestartEnable->isChecked();
            // The second condition is for a restart without delay: with no restart pending, 0
            // equals FRestartDelay and would look unchanged, though the box is checked. Value12
            // carries the switch and Value16 the delay in seconds. The local flag changed is not
            // set, so a restart alone does not run SaveSiteInfo.
            if (t != FRestartDelay || (t == 0 && restart)) {
                TSpoolMsg m;
                m.Code = cmdSetServerRestart;
                m.Value12 = restart ? 1 : 0;
                m.Value16 = restart ? t : 0;
                m.Text = QStringLiteral("0");
                Post(std::move(m));
            }

            if (ui->CB_Folder_Size->isChecked() != o.SizeCheck) {
                o.SizeCheck = ui->CB_Folder_Size->isChecked();
                PostText(cmdSetFolderSizeCheck, o.SizeCheck ? QStringLiteral("1") : QStringLiteral("0"));
                changed = true;
            }

            if (MayChangeFolders()) {
                const auto folder = [&](QLineEdit* Box, QString& Stored, std::int32_t Code, bool Separator) {
                    const QString text = FolderAsSent(Box->text().trimmed(), Separator);
                    // Both forms are compared so that the separator alone is no change: with
                    // "/srv/log/" stored, typing "/srv/log" sends nothing. An untouched box is
                    // skipped too, even if its stored path lacks the separator.
                    if (Box->text().trimmed() != Stored && text != Stored) {
                        Stored = text;
                        PostText(Code, text);
                        changed = true;
                    }
                };
                folder(ui->TE_Data, o.DataPath, cmdSetDataPath, false);
                folder(ui->TE_Report, o.ReportPath, cmdSetReportPath, true);
                folder(ui->TE_LOG, o.LogPath, cmdSetLogPath, true);
                folder(ui->TE_CFG, o.CfgPath, cmdSetCfgPath, true);
                folder(ui->TE_Backup, o.BackupPath, cmdSetBackupPath, false);
            }

            // Must come before the two comparisons, so that corrected values are stored and sent.
            SE_OverPropertiesValidate();
            SE_DeleteDataPropertiesValidate();
            if (ui->SE_Over->value() != o.DataOver) {
                o.DataOver = ui->SE_Over->value();
                PostText(cmdSetDataOver, QString::number(o.DataOver));
                changed = true;
            }
            if (ui->SE_DeleteData->value() != o.DataDay) {
                o.DataDay = ui->SE_DeleteData->value();
                PostText(cmdSetDataKeepDays, QString::number(o.DataDay));
                changed = true;
            }

            const QString ipm = ui->EB_QELMServer->text().trimmed();
            // These three settings share one test and post no request here; setting changed hands
            // them to SaveSiteInfo further down.
            if (ui->EB_PWChangeTerm->value() != o.PWChangeTerm || ipm != o.QELMServerIP ||
                ui->EB_QELMPort->value() != o.QELMPort) {
                o.SiteName = site;
                o.PWChangeTerm = ui->EB_PWChangeTerm->value();
                o.SetQELMServerIP(ipm);
                o.SetQELMPort(ui->EB_QELMPort->value());
                changed = true;
            }

            // Back from minutes to seconds: 10 in the box gives 600, the unit of the option and of
            // Value8.
            const int interval = ui->EB_AlertMailSnadInterval->value() * 60;
            if (interval != o.AlertMailInterval) {
                o.SetAlertMailInterval(interval);
                TSpoolMsg m;
                m.Code = cmdSetAlertMailInterval;
                m.Value8 = interval;
                Post(std::move(m));
            }
        }

        // From here to the telnet entries the settings belong to this console, so they are saved
        // without the administrator's right. File names are cut to 255 characters.
        if (FSounds != nullptr) {
            const std::array<QCheckBox*, 3> enabled = {ui->CB_EnSnd_1, ui->CB_EnSnd_2, ui->CB_EnSnd_3};
            for (int level = 1; level <= 3; ++level) {
                FSounds->SetSoundFile(level, SoundBox(level).trimmed().left(255));
                FSounds->SetLevelEnabled(level, enabled[level - 1]->isChecked());
            }
        }

        // The server's address and port take effect at the next start.
        const QString host = ui->EB_IP->text().trimmed();
        // An emptied box keeps the old host, as a console without one could not find its server.
        if (!host.isEmpty() && host != ServerHostText(o)) {
            o.SetHost(host);
        }
        if (ui->EB_Port->value() != o.GetMgmtPort()) {
            o.SetMgmtPort(ui->EB_Port->value());
        }

        TIniFile& ini = o.IniFile();
        if (ui->cb_UseTelnet->isChecked()) {
            ini.WriteInteger(kTelnet, QStringLiteral("OtherTelnet"), 1);
            ini.WriteString(kTelnet, QStringLiteral("AppName"), ui->EB_Telnet->text().trimmed());
            ini.WriteString(kTelnet, QStringLiteral("Params"), ui->eb_Params->text().trimmed());
        } else {
            // Writing 0 and two empty texts clears an earlier choice, so FillFromOptions shows the
            // default terminal next time.
            ini.WriteInteger(kTelnet, QStringLiteral("OtherTelnet"), 0);
            ini.WriteString(kTelnet, QStringLiteral("AppName"), QString());
            ini.WriteString(kTelnet, QStringLiteral("Params"), QString());
        }

        if (admin) {
            // The && stops at the first failure: after incomplete FTP entries the IPT settings are
            // not looked at. SaveSiteInfo runs when both succeed and something changed; its
            // failure is logged but does not keep the dialog open.
            ok = SaveFirmwareServer(changed) && SaveIPTSettings(changed);
            if (ok && changed) {
                QString error;
                if (!FHooks.SaveSiteInfo(&error)) {
                    WriteExceptionLog(LogError, QStringLiteral("TFM_Setup.BTN_SaveClick"), error);
                }
            }
        }

        o.SetWhoIS(ui->EB_Whois->text().trimmed());

        if (FSounds != nullptr) {
            // The same state as at the start needs no writing, merely the end of the silence set
            // in FormCreate. A new state goes into the ini file before ReloadLevelSound, and is
            // then applied.
            if (FSoundOn == FInitialSoundOn) {
                FSounds->SetSoundOn(FSoundOn);
            } else {
                ini.WriteBool(kAlert, QStringLiteral("SoundON"), FSoundOn);
                FSounds->ReloadLevelSound();
                FSounds->SetSoundOn(FSoundOn);
            }
        }

        if (ok) {
            // Tells FormDestroy that the sound state is settled; without it the destructor would
            // put the initial state back over the operator's choice.
            FClosed = true;
            accept();
        } else {
            FHooks.ShowInfo(QStringLiteral("KRO Setup"), QStringLiteral("Setup Not OK"));
        }
    } catch (const std::exception& e) {
        // An exception leaves the dialog open with its entries, so the operator can try again;
        // requests posted before it are not recalled.
        FHooks.ShowInfo(QStringLiteral("KRO Setup"), QString::fromUtf8(e.what()));
    }
}

// The boxes were not copied to the options, so there is nothing to undo but the silence. FClosed
// keeps FormDestroy from setting the sound a second time.
void TFM_Setup::BTN_CancelClick() {
    if (FSounds != nullptr) {
        FSounds->ReloadLevelSound();
        FSounds->SetSoundOn(FInitialSoundOn);
    }
    FClosed = true;
    reject();
}

} // namespace kro::console
