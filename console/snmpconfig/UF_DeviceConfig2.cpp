/*
 * Runs the configuration page of a switch: a tree of items read over SNMP, edited one at a time
 * and saved on request. SetDevice builds the tree and starts a pass, StartRead and EndRead frame
 * each pass, and the editor reports its writes through the callbacks set in the constructor.
 * Requests go through FObserver, which is replaced rather than waited for when a pass or write is
 * abandoned. Outcomes are kept per device id in FKeptOutcomes, and a write without an answer is
 * settled by a timed recheck or by the next complete read.
 */
#include "console/snmpconfig/UF_DeviceConfig2.h"

#include "common/U_SNMP_Const.h"
#include "common/db/ConfigCatalogue.h"
#include "common/db/KroQuery.h"
#include "common/ui/CU_MsgDlg.h"
#include "common/ui/LumaGradient.h"
#include "console/admin/U_AdminContext.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMImages.h"
#include "console/data/UD_DMSessions.h"
#include "console/data/U_NetDeviceObserver.h"
#include "console/data/U_SnmpSettings.h"
#include "console/services/FM_Prograss.h"
#include "console/services/U_ConsoleServices.h"
#include "console/snmpconfig/FE_TextNode.h"
#include "console/snmpconfig/U_ConfigEditKind.h"
#include "console/snmpconfig/U_ObserverKeeper.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace kro::console {

namespace {

// The pause between two reads of an object whose write got no answer.
constexpr int kRecheckMs = 3000;

constexpr int kHeaderHeight = 44;
constexpr int kNameColumnWidth = 260;

// The header strip, painted with the two-tone gradient.
class THeaderStrip final : public QWidget {
public:
    explicit THeaderStrip(QWidget* Parent) : QWidget(Parent) {
        setObjectName(QStringLiteral("Bevel1"));
        setFixedHeight(kHeaderHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        TLumaGradient::PaintHorizontalTwingcle(painter, TColor(10789024), TColor(16777215), TColor(5656647),
                                               TColor(16777215), 256, width(), height(), 12, 3);
    }
};

// The hourglass for a scope, restored however it ends.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    // QApplication stacks override cursors, so a copy would restore one more than was set.
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Asked of a node itself to recognise a server list, and of its parent to recognise one server in
// it. The comparison is case-sensitive.
bool IsTimeServerList(const QString& Name) {
    return Name == QLatin1String("NTP") || Name == QLatin1String("SNTP");
}

// The page as the registry's device-configuration view; the page goes with the view.
class TDeviceConfigView final : public IDeviceConfigView {
public:
    explicit TDeviceConfigView(TFM_DeviceConfig* Page) : FPage(Page) {}
    // The sheet may already have destroyed the page as its child. The QPointer is null then, and
    // deleting null does nothing.
    ~TDeviceConfigView() override { delete FPage.data(); }
    QWidget* Widget() override { return FPage.data(); }
    void SetDevice(TKRODevice* Device) override {
        if (FPage) {
            FPage->SetDevice(Device);
        }
    }
    // Sets the flag alone; no read starts here. SetDevice looks at the flag when it decides
    // whether to read.
    void SetShown(bool Shown) override {
        if (FPage) {
            FPage->FPageActive = Shown;
        }
    }

private:
    QPointer<TFM_DeviceConfig> FPage;
};

class TDeviceConfigOperations final : public IDeviceConfigOperations {
public:
    explicit TDeviceConfigOperations(std::function<TDeviceConfigContext()> Context) : FContext(std::move(Context)) {}
    std::unique_ptr<IDeviceConfigView> CreateDeviceConfig(QWidget* Owner, QWidget* Sheet, TKRODevice* Device) override {
        // The context is made anew for each view, so a page gets the database and hooks that are
        // current when it is created.
        return std::make_unique<TDeviceConfigView>(TFM_DeviceConfig::CreateInSheet(Owner, Sheet, Device, FContext()));
    }

private:
    std::function<TDeviceConfigContext()> FContext;
};

} // namespace

// The database pointer is taken once and stays unset without a data module or sessions. The two
// callbacks look up the module on every call instead, so they follow a later login and cope with a
// module that has gone.
TDeviceConfigContext TDeviceConfigContext::FromDataModule() {
    TDeviceConfigContext c;
    TeDM* dm = eDM();
    if (dm != nullptr && dm->Sessions() != nullptr) {
        c.Database = &dm->Sessions()->Server();
    }
    c.IsAdmin = [] {
        TeDM* d = eDM();
        return d != nullptr && LoggedInIsAdmin(d->UserList());
    };
    c.Images = [](int Index) {
        TeDM* d = eDM();
        return d != nullptr && d->Images() != nullptr ? d->Images()->Img_Config().Image(Index) : QImage();
    };
    return c;
}

// Decides what may be done with the focused node; the first matching case wins, so their order
// matters. Saved backups come first, then the lock, then the time server lists, and the data type
// decides the rest. A rule returned untouched offers nothing.
TConfigFocusRule ConfigFocusRule(const TConfigNode* Node, const TConfigNode* BackupNode, const TKRODevice* Device,
                                 bool Admin) {
    TConfigFocusRule r;
    // Backup entries come from the database, so they can be looked at whatever state the switch is
    // in. Without administrator rights the popup is still chosen but Edit stays false.
    if (Node != nullptr && BackupNode != nullptr && Node->Up == BackupNode) {
        r.Popup = TConfigPopup::View;
        r.Edit = Admin;
        r.EditIsView = true;
        return r;
    }
    if (Node == nullptr || Device == nullptr || Device->AgentState() != 1 || !Admin || Node->ReadOnly) {
        return r; // locked
    }
    if (IsTimeServerList(Node->Name) && Node->DataType == QLatin1String("LIST")) {
        // With two servers Add is still offered; with three the untouched rule goes back. This
        // must come before the general LIST case below, which knows no limit.
        if (Node->Children.size() >= 3) {
            return r; // at most three servers
        }
        r.Popup = TConfigPopup::AddRemove;
        r.Add = r.MenuAdd = true;
        return r;
    }
    // One server of a time server list can be removed but not edited, whatever its own data type
    // is.
    if (Node->Up != nullptr && IsTimeServerList(Node->Up->Name)) {
        r.Popup = TConfigPopup::AddRemove;
        r.Remove = r.MenuRemove = true;
        return r;
    }
    const QString& kind = Node->DataType;
    if (kind.isEmpty()) {
        r.Popup = TConfigPopup::None;
    } else if (kind == QLatin1String("LIST") || kind == QLatin1String("LSTR")) {
        r.Popup = TConfigPopup::AddRemove;
    } else if (kind == QLatin1String("TEXT")) {
        r.Popup = TConfigPopup::View;
    } else if (ConfigEditOf(*Node) == TConfigEdit::None) {
        r.Popup = TConfigPopup::None; // an item no edit can write
    } else if (kind == QLatin1String("INT_BOOL")) {
        r.Popup =
            Node->Value.value_or(QString()) == QLatin1String("Enable") ? TConfigPopup::Disable : TConfigPopup::Enable;
    } else {
        r.Popup = TConfigPopup::Edit;
    }
    // The buttons are derived from the popup, so menu and buttons agree. A LIST gives AddRemove,
    // hence Edit false, Add true and Remove false; an LSTR gives Remove in place of Add.
    r.Edit = r.Popup == TConfigPopup::Edit || r.Popup == TConfigPopup::Enable || r.Popup == TConfigPopup::Disable ||
             r.Popup == TConfigPopup::View;
    r.EditIsView = r.Popup == TConfigPopup::View;
    r.Add = r.Popup == TConfigPopup::AddRemove && kind == QLatin1String("LIST");
    r.Remove = r.Popup == TConfigPopup::AddRemove && kind == QLatin1String("LSTR");
    r.MenuAdd = r.Add;
    r.MenuRemove = r.Remove;
    return r;
}

// Builds the working parts before the widgets: the reader takes the tree, and the editor takes
// both the tree and the reader. The editor's callbacks may use widgets made further down, so
// nothing may trigger them before the constructor ends.
TFM_DeviceConfig::TFM_DeviceConfig(QWidget* Owner, TDeviceConfigContext Context)
    : QWidget(Owner), FContext(std::move(Context)), FTree(std::make_unique<TConfigTree>()) {
    setObjectName(QStringLiteral("FM_DeviceConfig"));
    FContext.Hooks.CompleteDefaults(this);
    if (!FContext.ShowText) {
        FContext.ShowText = [this](const QString& Text, const QString& Label) {
            TFE_TextNode::Execute(this, true, Text, Label, QStringLiteral("Backup config view"));
        };
    }
    if (FContext.Images) {
        FTree->SetImages(FContext.Images);
    }
    FTree->OnError = [](const QString& Message) { GF_ShowErrorText(Message); };
    FReader = std::make_unique<TConfigReader>(*FTree);
    FObserver = std::make_unique<TNetDeviceObserver>();
    // An edit's job goes to the page's observer of the moment: a read given up or a switch left while its write
    // waits leaves its observer behind, and the jobs of an observer left behind no longer rest the page.
    TConfigJobRunner runner = FContext.Runner ? FContext.Runner
                                              : [this](const std::optional<TObserverTarget>& Target, TConfigJob Job,
                                                       std::function<void()> Then) {
                                                    // The number ties a job to the observer it started
                                                    // on. Say a job starts on number 4 and makes
                                                    // FEditJobs 1; ReplaceObserver then resets the count
                                                    // to 0 and moves to number 5. Were the late
                                                    // Busy(false) of job 4 still counted, FEditJobs
                                                    // would become -1, and UpdateControls, which wants
                                                    // exactly 0, would keep the page disabled.
                                                    const int observer = FObserverNumber;
                                                    // The runner is built for each job because it holds
                                                    // a reference to the observer, and FObserver can be
                                                    // another object by the next job.
                                                    ObserverJobRunner(*FObserver, this, [this, observer](bool Busy) {
                                                        if (observer != FObserverNumber) {
                                                            return;
                                                        }
                                                        FEditJobs += Busy ? 1 : -1;
                                                        UpdateControls();
                                                    })(Target, std::move(Job), std::move(Then));
                                                };
    FEditor = std::make_unique<TConfigEditor>(*FTree, *FReader, FContext.Hooks, std::move(runner));
    FEditor->AgentPort = FContext.AgentPort;
    FEditor->OnChanged = [this] { UpdateWriteConfig(); };
    FEditor->ViewBackup = [this](TConfigNode* Node) { ViewBackup(Node); };
    FEditor->Focus = [this](TConfigNode* Node) { FocusNode(Node); };
    FEditor->OnOutcome = [this](const TWriteReport& Report) {
        // A report that names a device belongs to a switch the editor had left when the write
        // ended, so it must not be taken for the one shown.
        if (!Report.Device.isEmpty()) {
            OnAwayOutcome(Report);
            return;
        }
        if (FDevice != nullptr) {
            // A newer report replaces whatever was kept for this switch; an unknown outcome is
            // stored again just below.
            FKeptOutcomes.erase(FDevice->DEVICE_ID);
        }
        ShowStatus(Report.Text);
        if (Report.Outcome == TWriteReport::Unknown && !Report.RecheckOid.isEmpty()) {
            // Kept while the switch is away too: shown again, its values are read and the line says what it holds.
            if (FDevice != nullptr) {
                FKeptOutcomes[FDevice->DEVICE_ID] = {Report.Text, Report.RecheckOid, true};
            }
            StartRecheck(Report.RecheckOid);
        }
    };
    FEditor->OnWriteBegins = [this] { OnWriteBegins(); };
    FRecheckTimer = new QTimer(this);
    // Single shot: the next attempt is started by hand once the last one has ended, so slow
    // answers do not pile up requests.
    FRecheckTimer->setSingleShot(true);
    FRecheckTimer->setInterval(kRecheckMs);
    connect(FRecheckTimer, &QTimer::timeout, this, [this] { Recheck(); });

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    Bevel1 = new THeaderStrip(this);
    auto* buttons = new QHBoxLayout(Bevel1);
    buttons->setContentsMargins(8, 8, 20, 8);
    BTN_Edit = new QPushButton(QStringLiteral("&Edit"), Bevel1);
    BTN_Add = new QPushButton(QStringLiteral("&Add"), Bevel1);
    BTN_Remove = new QPushButton(QStringLiteral("&Remove"), Bevel1);
    BTN_FixConfig = new QPushButton(QStringLiteral("&Write Config"), Bevel1);
    BTN_Refresh = new QPushButton(QStringLiteral("Refresh"), Bevel1);
    for (QPushButton* b : {BTN_Edit, BTN_Add, BTN_Remove, BTN_FixConfig}) {
        b->setEnabled(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    buttons->addWidget(BTN_Refresh);
    main->addWidget(Bevel1);
    // The status line has a row of its own below the buttons, as wide as the page: a long outcome wraps and the row
    // grows with it, so the whole text is read on a small screen too. The row is there only while it tells
    // something.
    LA_Status = new QLabel(this);
    LA_Status->setObjectName(QStringLiteral("LA_Status"));
    LA_Status->setStyleSheet(QStringLiteral("color: #a00000;"));
    LA_Status->setWordWrap(true);
    LA_Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LA_Status->setContentsMargins(8, 4, 8, 4);
    LA_Status->hide();
    main->addWidget(LA_Status);

    TL_List = new QTreeView(this);
    TL_List->setModel(FTree.get());
    for (int column = 0; column < kConfigColumnCount; ++column) {
        // The model has more columns than the user sees; the name and the current value stay
        // visible.
        TL_List->setColumnHidden(column, column != col_Name && column != col_CurrValues);
    }
    TL_List->setColumnWidth(col_Name, kNameColumnWidth);
    TL_List->setContextMenuPolicy(Qt::CustomContextMenu);
    TL_List->installEventFilter(this);
    main->addWidget(TL_List);

    PM_AddRemove = new QMenu(this);
    MN_Add = PM_AddRemove->addAction(QStringLiteral("Add"), this, [this] { BTN_AddClick(); });
    MN_Remove = PM_AddRemove->addAction(QStringLiteral("Remove"), this, [this] { BTN_RemoveClick(); });
    const auto single = [this](const QString& Text) {
        auto* menu = new QMenu(this);
        // Edit, Enable, Disable and View all lead to BTN_EditClick; the menus differ in their
        // caption, and the node decides what happens.
        menu->addAction(Text, this, [this] { BTN_EditClick(); });
        return menu;
    };
    PM_Edit = single(QStringLiteral("Edit"));
    PM_Enabe = single(QStringLiteral("Enable"));
    PM_Disable = single(QStringLiteral("Disable"));
    PM_View = single(QStringLiteral("View"));

    connect(BTN_Edit, &QPushButton::clicked, this, [this] { BTN_EditClick(); });
    connect(BTN_Add, &QPushButton::clicked, this, [this] { BTN_AddClick(); });
    connect(BTN_Remove, &QPushButton::clicked, this, [this] { BTN_RemoveClick(); });
    connect(BTN_FixConfig, &QPushButton::clicked, this, [this] { BTN_FixConfigClick(); });
    connect(BTN_Refresh, &QPushButton::clicked, this, [this] { BTN_RefreshClick(); });
    BTN_FixConfig->setObjectName(QStringLiteral("BTN_FixConfig"));
    BTN_Edit->setObjectName(QStringLiteral("BTN_Edit"));
    BTN_Refresh->setObjectName(QStringLiteral("BTN_Refresh"));
    // Connected after setModel, because that call gives the view the selection model used here.
    connect(TL_List->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { TL_ListFocusedNodeChanged(); });
    connect(TL_List, &QTreeView::doubleClicked, this, [this] {
        // The rights are asked again at the moment of the click, as they may have changed since
        // the button was last updated.
        if (BTN_Edit->isEnabled() && IsAdmin()) {
            BTN_EditClick();
        }
    });
    connect(TL_List, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
        // Works out the rule afresh, so that FPopup fits the node and the page's state at this
        // moment. A null FPopup means no menu.
        TL_ListFocusedNodeChanged();
        if (FPopup != nullptr) {
            FPopup->popup(TL_List->viewport()->mapToGlobal(At));
        }
    });
}

TFM_DeviceConfig::~TFM_DeviceConfig() {
    // The reader is stopped first, while the tree and the observer it works with still exist.
    FReader->CancelRead();
    // No result of the observer reaches this page any more (it is their context); a request still waiting on a
    // silent switch ends with the keeper, not here.
    RetireObserver(std::move(FObserver));
}

// Creates the page as a child of the sheet, fills it for the device and shows it. A layout the
// sheet already has is reused, since a widget can have just one.
TFM_DeviceConfig* TFM_DeviceConfig::CreateInSheet(QWidget* Owner, QWidget* Sheet, TKRODevice* Device,
                                                  TDeviceConfigContext Context) {
    Q_UNUSED(Owner); // the sheet owns the page; the view frees it with the summary
    auto* page = new TFM_DeviceConfig(Sheet, std::move(Context));
    page->setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
    if (Sheet != nullptr) {
        auto* layout = Sheet->layout() != nullptr ? Sheet->layout() : new QVBoxLayout(Sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
    }
    page->FReader->FNewMib = false;
    page->SetDevice(Device);
    page->TL_List->expandAll();
    page->show();
    return page;
}

// Without a callback nobody counts as administrator, so the page stays read-only.
bool TFM_DeviceConfig::IsAdmin() const {
    return FContext.IsAdmin && FContext.IsAdmin();
}

// Switches the page to another device, or to none. The old pass has to end before FDevice changes,
// because EndRead files its result under the id of the current device. After that the recheck and
// the "changed" flag are reset, the tree is rebuilt, and either a read starts or the line says why
// there is none.
void TFM_DeviceConfig::SetDevice(TKRODevice* Device) {
    // A pass for the device before ends here; nothing of it reaches the new tree.
    CancelRead();
    if (FEditJobs > 0 || FRechecking) {
        // A write or a recheck may wait on a silent switch until its time-out: it finishes on the observer left
        // behind (its outcome is still told), and the new device is read through a fresh one at once.
        ReplaceObserver();
        UpdateControls();
    }
    // Stays blocked until the method returns, so rebuilding the tree does not run the focus
    // handler on nodes that are just being replaced. That is why the handler is called by hand
    // below.
    const QSignalBlocker detach(TL_List->selectionModel());
    FDevice = Device;
    FEditor->SetDevice(Device);
    EndRecheck();
    // Write Config saves the device that was edited, never another one.
    FEditor->FConfigChanged = false;
    BTN_Add->setEnabled(false);
    ShowStatus(QString());
    const QString table = ConfigCatalogue::TableForFirmwareBuild(Device != nullptr ? Device->GetFirmwareBuild() : 0);
    bool read = false;
    if (FContext.Database != nullptr) {
        // A device that is absent or not in state 1 gets its tree without a read. A read follows
        // when the state is 1 and the page is active. The backup list is loaded in every case, as
        // it needs the database alone.
        if (Device == nullptr || Device->AgentState() != 1) {
            FTree->BuildTree(*FContext.Database, table, Device);
        } else if (FPageActive) {
            FTree->BuildTree(*FContext.Database, table, Device);
            read = true;
        }
        FTree->LoadBackupList(*FContext.Database, Device);
    }
    UpdateWriteConfig();
    TL_List->expandAll();
    TL_ListFocusedNodeChanged();
    // A write's outcome kept for this switch is told on its page: with the read's end (one not known is then
    // settled by what the switch holds), or at once beside why nothing is read.
    const auto kept = Device != nullptr ? FKeptOutcomes.find(Device->DEVICE_ID) : FKeptOutcomes.end();
    // A copy, because the entry may be erased below, or by a read that ends at once, while its
    // text is still needed.
    const TKeptOutcome outcome = kept != FKeptOutcomes.end() ? kept->second : TKeptOutcome{};
    if (outcome.Unknown && !outcome.RecheckOid.isEmpty()) {
        // Must precede StartRead: EndRead finds FRecheckOid set and can then name the item and the
        // value it holds.
        StartRecheck(outcome.RecheckOid);
    }
    if (read) {
        ShowStatus(outcome.Text);
        StartRead(true);
    } else if (Device != nullptr && FPageActive) {
        // A known outcome has now been told and is dropped; an unknown one stays until the
        // switch's values are read.
        if (kept != FKeptOutcomes.end() && !outcome.Unknown) {
            FKeptOutcomes.erase(kept);
        }
        ShowStatus(outcome.Text.isEmpty() ? NotReadReason(*Device)
                                          : outcome.Text + QLatin1Char('\n') + NotReadReason(*Device));
    }
}

bool TFM_DeviceConfig::ShowsValues() const {
    bool shows = false;
    FTree->ForEach([&shows](TConfigNode& Node) {
        // The callback returns false at the first node that was read and has a non-empty value.
        // The walk has to end there, since a later node would overwrite the result.
        shows = !Node.NotRead && !Node.Value.value_or(QString()).isEmpty();
        return !shows;
    });
    return shows;
}

void TFM_DeviceConfig::OnWriteBegins() {
    // The new write's outcome is what the line tells next; an earlier one not known is no longer read for.
    EndRecheck();
    // Dropped before the write is sent, so that an old outcome cannot be shown as the result of
    // the new one.
    if (FDevice != nullptr) {
        FKeptOutcomes.erase(FDevice->DEVICE_ID);
    }
    ShowStatus(QStringLiteral(" Writing to the switch: its answer is awaited."));
}

void TFM_DeviceConfig::OnAwayOutcome(const TWriteReport& Report) {
    const TKeptOutcome outcome{Report.Text, Report.RecheckOid, Report.Outcome == TWriteReport::Unknown};
    if (FDevice == nullptr || FDevice->DEVICE_ID != Report.DeviceId) {
        // Kept for its own switch's page; told here once, beside what the shown switch says, and not kept here.
        FKeptOutcomes[Report.DeviceId] = outcome;
        // The away report goes in as the one-time part. FShownStatus keeps the shown switch's own
        // text, and the next call leaves the report out.
        ShowStatus(FShownStatus, Report.Text);
        return;
    }
    // Its switch was left and shown again while the write waited: the outcome is told as its own. A pass under way
    // tells it again when it ends; one not known is kept until the switch's values are read.
    FKeptOutcomes.erase(Report.DeviceId);
    if (outcome.Unknown || Reading()) {
        FKeptOutcomes[Report.DeviceId] = outcome;
    }
    if (outcome.Unknown && !outcome.RecheckOid.isEmpty()) {
        StartRecheck(outcome.RecheckOid);
    }
    ShowStatus(Report.Text);
}

// Puts together why no values are read: a missing connection outranks the SNMP state, and the last
// failure recorded for this device is added to either.
QString TFM_DeviceConfig::NotReadReason(const TKRODevice& Device) const {
    QString why;
    if (Device.LinkState() != kLinkStateConnected) {
        why = QStringLiteral(" The switch is not connected to the server: its configuration is not read.");
    } else {
        const int state = Device.AgentState();
        // A state outside the name table is shown as its number, so -1 appears as "-1" instead of
        // indexing out of range.
        const QString name = state >= 0 && state < static_cast<int>(SNMPStateNames.size())
                                 ? QString::fromLatin1(SNMPStateNames[static_cast<std::size_t>(state)])
                                 : QString::number(state);
        why = QStringLiteral(" The switch's SNMP state is \"%1\": its configuration is not read.").arg(name);
    }
    const auto failed = FLastFailures.find(Device.DEVICE_ID);
    if (failed != FLastFailures.end()) {
        why += QStringLiteral(" The last read stopped: ") + failed->second;
    }
    return why;
}

// Starts a pass over the values and locks the page until EndRead. Closing the progress window
// counts as cancelling. ReadMib is handed on to the reader: true from SetDevice, false from
// Refresh and from a recheck that needs the whole list.
void TFM_DeviceConfig::StartRead(bool ReadMib) {
    FReader->CancelRead();
    for (QWidget* w :
         std::initializer_list<QWidget*>{TL_List, BTN_Edit, BTN_Add, BTN_Remove, BTN_FixConfig, BTN_Refresh}) {
        // Disabled by hand because UpdateControls asks the reader, and no pass is running yet at
        // this point.
        w->setEnabled(false);
    }
    if (FProgress == nullptr) {
        FProgress = new TFM_Prograss(this);
        FProgress->setWindowTitle(QStringLiteral(" Loading...Device Configulations"));
        FProgress->SetMaxValue(100);
        connect(FProgress, &QDialog::rejected, this, [this] { CancelRead(); });
        FProgress->show();
    }
    FProgress->SetValue(0);
    const bool started = FReader->ReadAllValuesAsync(
        *FObserver, FDevice, FContext.AgentPort, ReadMib, this, [this] { EndRead(FReader->ReadFailure()); },
        [this](int Value) {
            // The window may be gone already when a late progress value arrives.
            if (FProgress) {
                FProgress->SetValue(Value);
            }
        });
    // If no read began and none is running, the page is released here; otherwise the list and the
    // buttons would stay disabled.
    if (!started && !FReader->Reading()) {
        EndRead(FReader->ReadFailure());
    }
}

// Ends a pass, whether complete, failed or cancelled: closes the progress window, records or
// clears the device's last failure, builds the status line and frees the controls. An empty
// Failure with Cancelled false means that all went well.
void TFM_DeviceConfig::EndRead(const QString& Failure, bool Cancelled) {
    if (FProgress) {
        // Keeps hiding the window from emitting rejected, which would lead back into CancelRead.
        const QSignalBlocker quiet(FProgress.data());
        FProgress->hide();
        // Not deleted directly, because this method may be running inside the window's own
        // rejected signal.
        FProgress->deleteLater();
    }
    FProgress = nullptr;
    if (FDevice != nullptr) {
        if (Failure.isEmpty()) {
            FLastFailures.erase(FDevice->DEVICE_ID);
        } else {
            FLastFailures[FDevice->DEVICE_ID] = Failure;
        }
    }
    QString status = Failure.isEmpty() ? QString() : QStringLiteral(" Reading the configuration stopped: ") + Failure;
    // A pass given up tells nothing of what the switch holds.
    bool settles = !Cancelled && Failure.isEmpty() && !FRecheckOid.isEmpty();
    if (const auto kept =
            FDevice != nullptr && !Cancelled ? FKeptOutcomes.find(FDevice->DEVICE_ID) : FKeptOutcomes.end();
        kept != FKeptOutcomes.end()) {
        if (!kept->second.Unknown) {
            // A write's outcome told on its own switch's page once its values are shown.
            status = status.isEmpty() ? kept->second.Text : kept->second.Text + QLatin1Char('\n') + status;
            FKeptOutcomes.erase(kept);
        } else if (Failure.isEmpty()) {
            settles = true; // what was read replaces the outcome that was not known
        } else {
            // The read failed too, so the entry stays for a later read and both texts are shown,
            // the write's outcome first.
            status = kept->second.Text + QLatin1Char('\n') + status;
        }
    }
    ShowStatus(status);
    TL_List->expandAll();
    UpdateControls();
    if (settles) {
        // Comes last, because it replaces the status text set above with what the switch was found
        // to hold.
        ShowRechecked(true);
    }
}

void TFM_DeviceConfig::UpdateControls() {
    // The page is free with no pass running and no edit job open; both are asked, as either can
    // end while the other goes on.
    const bool free = !FReader->Reading() && FEditJobs == 0;
    TL_List->setEnabled(free);
    BTN_Refresh->setEnabled(free);
    UpdateWriteConfig();
    TL_ListFocusedNodeChanged();
}

// Gives up the running pass and does nothing when there is none, so the window's rejected signal
// and SetDevice can both call it.
void TFM_DeviceConfig::CancelRead() {
    if (!FReader->Reading()) {
        return;
    }
    // The reader is stopped before EndRead, whose UpdateControls asks it whether a pass is still
    // running.
    FReader->CancelRead();
    // The request under way may wait on a silent switch until its time-out: the observer is left to finish it
    // alone, and the next read goes through a fresh one at once.
    ReplaceObserver();
    EndRead(QString(), true);
    // Has to follow EndRead, which sets the status line itself and would wipe this text.
    ShowStatus(QStringLiteral(" Reading the configuration was cancelled; the values shown are incomplete."));
}

void TFM_DeviceConfig::ReplaceObserver() {
    RetireObserver(std::move(FObserver));
    FObserver = std::make_unique<TNetDeviceObserver>();
    // The new number makes busy reports from jobs of the old observer count for nothing, which is
    // what allows the job count to be reset to 0 here.
    ++FObserverNumber;
    FEditJobs = 0;
    FRechecking = false;
}

void TFM_DeviceConfig::ShowStatus(const QString& Text, const QString& Once) {
    // Text alone is remembered, Once is not. With Text "A" and Once "B" the line shows both, and a
    // following away report "C" is shown below "A", without "B".
    FShownStatus = Text;
    QString all = Text;
    if (!Once.isEmpty()) {
        all = Text.isEmpty() ? Once : Text + QLatin1Char('\n') + Once;
    }
    LA_Status->setText(all);
    LA_Status->setToolTip(all);
    // Texts here begin with a blank, so the trimmed text decides whether the row takes up space.
    LA_Status->setVisible(!all.trimmed().isEmpty());
}

// Arms a recheck of one object. The first request goes out after the interval of 3000 ms, not at
// once, and the raised generation discards the answer to an earlier recheck still under way.
void TFM_DeviceConfig::StartRecheck(const QString& Oid) {
    FRecheckOid = Oid;
    ++FRecheckGeneration;
    FRecheckTimer->start();
}

void TFM_DeviceConfig::EndRecheck() {
    FRecheckOid.clear();
    // A request already sent cannot be called back; raising the generation makes its answer fail
    // the test in Recheck.
    ++FRecheckGeneration;
    FRecheckTimer->stop();
}

// Asks the switch for the object whose write got no answer. Each attempt ends in one of three
// ways: the answer is outdated and dropped, there is no answer and the timer starts again, or the
// value is applied and ShowRechecked tells it.
void TFM_DeviceConfig::Recheck() {
    if (FRecheckOid.isEmpty() || FDevice == nullptr) {
        return;
    }
    // A pass or an edit asks the switch already; the recheck waits for its turn.
    if (Busy() || FRechecking) {
        FRecheckTimer->start();
        return;
    }
    struct TAnswer {
        bool Answered = false;
        TConfigValues Values;
    };
    const std::optional<TObserverTarget> target = FReader->ApplyAgentSettings(FDevice, FContext.AgentPort);
    // The job gets copies of the target and the OID, as the page may move to another device while
    // the request waits.
    const QString oid = FRecheckOid;
    const int generation = FRecheckGeneration;
    // Takes the result of Post, so a job that was not accepted does not leave the flag set and
    // block later attempts.
    FRechecking = FObserver->Post<TAnswer>(
        [target, oid](TNetDeviceObserver& O) {
            TAnswer answer;
            if (!O.Stopping()) {
                TObserverConfigAgent agent(O);
                agent.PointAt(target);
                answer.Answered = agent.Get({oid}, answer.Values);
            }
            return answer;
        },
        this,
        [this, generation](TAnswer Answer) {
            // Cleared before the generation test: an outdated answer also ends its request, and
            // the next recheck must be able to start.
            FRechecking = false;
            if (generation != FRecheckGeneration) {
                return;
            }
            if (!Answer.Answered) {
                // There is no limit on attempts; they go on until an answer comes or EndRecheck
                // stops them.
                FRecheckTimer->start();
                return;
            }
            FReader->ApplyValues(Answer.Values);
            ShowRechecked(false);
        });
}

// Tells what the switch holds after a write without an answer. PassRead says that a complete pass
// has just been read; with it the method always finishes, so an object that has no single value
// cannot start one read after another.
void TFM_DeviceConfig::ShowRechecked(bool PassRead) {
    const TConfigNode* node = FTree->FindByReadOid(FRecheckOid);
    // A list, an entry of a list, a node that is missing or one that was not read has no single
    // value to quote.
    const bool single = node != nullptr && node->DataType != QLatin1String("LIST") &&
                        node->DataType != QLatin1String("LSTR") && !node->NotRead && node->Value.has_value();
    if (!single && !PassRead) {
        // FRecheckOid has to stay set here, since EndRead uses it to see that a recheck is
        // waiting. EndRecheck is therefore called below, not before this branch.
        StartRead(false); // its end comes back here
        return;
    }
    EndRecheck();
    QString told = QStringLiteral("The switch answers again: the values shown are what it holds.");
    if (single) {
        QString name = FTree->IndexOf(node, col_Name).data().toString();
        if (node->Up != nullptr && node->Up->DataType.contains(QStringLiteral("PortA"))) {
            // A per-port entry says little by itself, so the parent's name goes first: "3" below
            // "Speed" becomes "Speed (3)".
            name = node->Up->Name + QStringLiteral(" (") + name + QLatin1Char(')');
        }
        told = QStringLiteral("The switch answers again: %1 holds \"%2\".")
                   .arg(name, FTree->IndexOf(node, col_CurrValues).data().toString());
    }
    // What the switch holds now replaces the unknown outcome.
    if (FDevice != nullptr) {
        FKeptOutcomes.erase(FDevice->DEVICE_ID);
    }
    ShowStatus(QLatin1Char(' ') + told);
}

// Saving needs an object in the catalogue, a change made on this device and a page at rest. The
// tooltip explains the first condition alone, which waiting or editing cannot alter.
void TFM_DeviceConfig::UpdateWriteConfig() {
    const bool offered = !FEditor->WriteConfigOid().isEmpty();
    BTN_FixConfig->setEnabled(offered && FEditor->FConfigChanged && !FReader->Reading() && FEditJobs == 0);
    BTN_FixConfig->setToolTip(offered ? QString()
                                      : QStringLiteral("This switch's catalogue has no object that saves its "
                                                       "configuration."));
}

TConfigNode* TFM_DeviceConfig::FocusedNode() const {
    return FTree->NodeOf(TL_List->currentIndex());
}

void TFM_DeviceConfig::FocusNode(const TConfigNode* Node) {
    TL_List->setCurrentIndex(FTree->IndexOf(Node));
}

// Brings the buttons, the menu entries and FPopup in line with the focused node. It is also called
// after reads, edits and rebuilds, because the rule depends on the node's value and the page's
// state as well as on the focus.
void TFM_DeviceConfig::TL_ListFocusedNodeChanged() {
    // While a pass reads the values or an edit is under way nothing else is edited.
    const TConfigFocusRule r = FReader->Reading() || FEditJobs > 0
                                   ? TConfigFocusRule{}
                                   : ConfigFocusRule(FocusedNode(), FTree->FBackupNode(), FDevice, IsAdmin());
    switch (r.Popup) {
    case TConfigPopup::None:
        FPopup = nullptr;
        break;
    case TConfigPopup::AddRemove:
        FPopup = PM_AddRemove;
        break;
    case TConfigPopup::Edit:
        FPopup = PM_Edit;
        break;
    case TConfigPopup::Enable:
        FPopup = PM_Enabe;
        break;
    case TConfigPopup::Disable:
        FPopup = PM_Disable;
        break;
    case TConfigPopup::View:
        FPopup = PM_View;
        break;
    }
    BTN_Edit->setEnabled(r.Edit);
    BTN_Edit->setText(r.EditIsView ? QStringLiteral("&View") : QStringLiteral("&Edit"));
    // Someone who is not an administrator gets the View menu with its entry disabled. While
    // another popup is chosen the entry stays enabled, as this menu is not shown then.
    PM_View->actions().front()->setEnabled(r.Edit || r.Popup != TConfigPopup::View);
    BTN_Add->setEnabled(r.Add);
    BTN_Remove->setEnabled(r.Remove);
    MN_Add->setVisible(r.MenuAdd);
    MN_Remove->setVisible(r.MenuRemove);
}

// Serves the button, the double click and the four single-entry menus. What is opened or written
// is left to the editor.
void TFM_DeviceConfig::BTN_EditClick() {
    TConfigNode* node = FocusedNode();
    if (node == nullptr) {
        return;
    }
    // A node needs to be a leaf and carry one of three image indexes to be passed on. ImageIDX is
    // optional, so it is tested before it is read; for other nodes the click does nothing.
    const bool editable =
        node->Children.empty() && node->ImageIDX &&
        (*node->ImageIDX == kConfigImageEditable || *node->ImageIDX == kConfigImageSaved || *node->ImageIDX == -1);
    if (editable) {
        FEditor->EditItem(node, [this](bool) { TL_ListFocusedNodeChanged(); });
    }
}

void TFM_DeviceConfig::BTN_AddClick() {
    FEditor->BTN_AddClick(FocusedNode(), [this] {
        // The list may have been collapsed or empty before, so the tree is expanded again to bring
        // the new entry into view.
        TL_List->expandAll();
        TL_ListFocusedNodeChanged();
    });
}

void TFM_DeviceConfig::BTN_RemoveClick() {
    FEditor->BTN_RemoveClick(FocusedNode(), [this] { TL_ListFocusedNodeChanged(); });
}

void TFM_DeviceConfig::BTN_RefreshClick() {
    if (FDevice == nullptr) {
        return;
    }
    if (!ConfigReadable(*FDevice)) {
        // Nothing can be read yet: the values shown stay, and the line says why, as it does for a switch shown in
        // that state.
        ShowStatus(NotReadReason(*FDevice) +
                   (ShowsValues() ? QStringLiteral(" The values shown are those of the last read.") : QString()));
        return;
    }
    ShowStatus(QString());
    // SetDevice passes true here; a refresh keeps the tree it has and reads the values again.
    StartRead(false);
}

void TFM_DeviceConfig::BTN_FixConfigClick() {
    FEditor->BTN_FixConfigClick([this](bool Saved) {
        if (Saved) {
            // The line is cleared after a successful save alone, so whatever it says about a
            // failed one stays readable.
            ShowStatus(QString());
        }
        UpdateWriteConfig();
    });
}

// Loads one saved configuration from the database and shows it. The rights are checked here again,
// since the editor can call this without going through the buttons. When the query fails or finds
// no row, nothing is opened.
void TFM_DeviceConfig::ViewBackup(TConfigNode* Node) {
    if (Node == nullptr || FDevice == nullptr || FContext.Database == nullptr || !IsAdmin()) {
        return;
    }
    QString text;
    bool found = false;
    {
        // The inner block ends the hourglass and the query before ShowText, whose default is a
        // modal window that would otherwise open with the wait cursor and the query still held.
        TBusyCursor busy;
        TKroQuery query(*FContext.Database, QStringLiteral("TFM_DeviceConfig.ViewBackup"));
        if (query.Prepare(QStringLiteral("SELECT CFG_Data FROM StartupCFG\n"
                                         "WHERE (DeviceID=:pDeviceID) AND (SaveDate=:pSaveDate)")) &&
            query.Bind(QStringLiteral("pDeviceID"), FDevice->DEVICE_ID) &&
            query.Bind(QStringLiteral("pSaveDate"), Node->Name.toLongLong()) && query.Exec() && query.Next()) {
            found = true;
            text = QString::fromUtf8(query.Value(0).toByteArray());
        }
    }
    if (found) {
        FContext.ShowText(text, Node->Name);
    }
}

// Moves through the tree with the left and right arrows; true means the key is used up. Left goes
// to the parent, or to the row above for a top-level node.
bool TFM_DeviceConfig::TL_ListKeyDown(int Key) {
    const QModelIndex current = TL_List->currentIndex();
    if (!current.isValid()) {
        return false;
    }
    // The children hang on the first column, so the parent, child and expansion queries need that
    // cell even when the value column is current.
    const QModelIndex first = current.siblingAtColumn(0);
    if (Key == Qt::Key_Left) {
        if (first.parent().isValid()) {
            TL_List->setCurrentIndex(first.parent());
        } else {
            TL_List->setCurrentIndex(TL_List->indexAbove(first));
        }
        return true;
    }
    if (Key == Qt::Key_Right) {
        // Right first opens a closed node with everything below it; pressed again, it moves one
        // row down. On the last row the key is used up without a move.
        if (FTree->rowCount(first) > 0 && !TL_List->isExpanded(first)) {
            TL_List->expandRecursively(first);
        } else if (const QModelIndex below = TL_List->indexBelow(first); below.isValid()) {
            TL_List->setCurrentIndex(below);
        }
        return true;
    }
    return false;
}

bool TFM_DeviceConfig::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == TL_List && Event->type() == QEvent::KeyPress) {
        // The filter sees the key before the tree view does, so returning true keeps the view's
        // own arrow handling from running as well.
        if (TL_ListKeyDown(static_cast<QKeyEvent*>(Event)->key())) {
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TFM_DeviceConfig::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // The value column takes the rest of the page less 20 pixels: at a width of 800 and a name
    // column of 260 it gets 520. Narrower than the name column it would turn negative, hence the
    // lower bound of 0.
    TL_List->setColumnWidth(col_CurrValues, std::max(0, width() - TL_List->columnWidth(col_Name) - 20));
}

// Wraps an observer as the editor's job runner. The observer is held by reference and must outlive
// the runner's calls, while the context is watched through a QPointer. Every busy(true) is matched
// by one busy(false), either from the result handler or, when the job was not accepted, right
// after Post.
TConfigJobRunner ObserverJobRunner(TNetDeviceObserver& Observer, QObject* Context, std::function<void(bool)> Busy) {
    return [&Observer, context = QPointer<QObject>(Context), withContext = Context != nullptr, busy = std::move(Busy)](
               const std::optional<TObserverTarget>& Target, TConfigJob Job, std::function<void()> Then) {
        // A context that was given and has since been destroyed ends the call before busy is
        // touched. A runner made without a context has a null pointer too, so withContext tells
        // the two apart.
        if (withContext && !context) {
            return;
        }
        if (busy) {
            busy(true);
        }
        const bool posted = Observer.Post<bool>(
            [Target, job = std::move(Job)](TNetDeviceObserver& O) {
                TObserverConfigAgent agent(O);
                agent.PointAt(Target);
                job(agent);
                return true;
            },
            context.data(),
            [busy, then = std::move(Then)](bool) {
                if (busy) {
                    // Reported before the continuation runs, so that one finds the page free and
                    // may start another job.
                    busy(false);
                }
                if (then) {
                    then();
                }
            });
        if (!posted && busy) {
            busy(false); // the observer stops: the page goes with it
        }
    };
}

// Makes this page available through the console's services. OperationGroups must be set up by
// then, as it is used without a test. An empty Context is replaced by one that asks the data
// module when a view is created.
void RegisterDeviceConfigView(std::function<TDeviceConfigContext()> Context) {
    if (!Context) {
        Context = [] { return TDeviceConfigContext::FromDataModule(); };
    }
    ConsoleServices().OperationGroups->SetConfigView(std::make_shared<TDeviceConfigOperations>(std::move(Context)));
}

} // namespace kro::console
