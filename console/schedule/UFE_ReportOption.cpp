/*
 * Builds the report options dialog and moves its values between the controls and FBlock.
 * LoadOptions fills the controls when an existing block is edited, and StoreOptions writes them
 * back and reports whether OK may be pressed. After the constructor has connected the signals,
 * user changes lead to ReCheck, which stores everything again and sets the OK button. The focused
 * node decides which boxes and ports are available, but its ID replaces the one in an edited block
 * only in BTN_OKClick, because StoreOptions compares the two until then.
 */
#include "console/schedule/UFE_ReportOption.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/schedule/U_ReportChoices.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kro::console {

namespace {

constexpr int kHeaderHeight = 40;
const std::array<const char*, 5> kTermNames{"Daily", "Weekly", "Monthly", "Manually", "Manually Complete"};

// Term is an index into kTermNames: 1 gives "Weekly". A value of 5 or more gives an empty string
// instead of reading past the array.
QString TermName(std::uint8_t Term) {
    return Term < kTermNames.size() ? QLatin1String(kTermNames[Term]) : QString();
}

} // namespace

// Focused is kept as a plain pointer and read again on each check and on OK, so the object must
// outlive the dialog. It may be null, which gives ID 0 and an empty name. Devices is used only
// during construction and may be null too.
TFM_ReportOptions::TFM_ReportOptions(QWidget* Owner, bool IsNew, const TReportOptionData& Block, TManageObj* Focused,
                                     const TDeviceList* Devices, const QString& MDSTitle)
    : TFM_BaseWin(Owner, 560, 620), FBlock(Block), FFocused(Focused) {
    setObjectName(QStringLiteral("FM_ReportOptions"));
    QWidget* body = AddBody(kHeaderHeight);
    auto* layout = new QVBoxLayout(body);
    PN_NodeName = new QLabel(body);
    PN_NodeName->setObjectName(QStringLiteral("PN_NodeName"));
    layout->addWidget(PN_NodeName);
    auto* titleRow = new QHBoxLayout;
    EB_Title = new QLineEdit(body);
    EB_Title->setObjectName(QStringLiteral("EB_Title"));
    EB_Title->setMaxLength(kReportTitleMax);
    cb_CSVFormat = new QCheckBox(QStringLiteral("To CSV"), body);
    titleRow->addWidget(new QLabel(QStringLiteral("Title"), body));
    titleRow->addWidget(EB_Title);
    titleRow->addWidget(cb_CSVFormat);
    layout->addLayout(titleRow);

    const TQueryMethodBoxes query = AddQueryMethodGroup(*body, MDSTitle);
    QueryBoxes = query.Query;
    DetailBoxes = query.Detail;
    CB_QryALL = query.QryAll;
    RG_2ndMethod = query.SortOrder;
    layout->addWidget(query.Group);

    // Ten ports to a column: five columns.
    const TPortChoice ports = AddPortGroup(*body, kPortItems, 10);
    CLB_Port = ports.List;
    CB_PortALL = ports.All;
    layout->addWidget(ports.Group);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BTN_OK = new QPushButton(QStringLiteral("&Ok"), body);
    BTN_Exit = new QPushButton(QStringLiteral("&Cancel"), body);
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Exit);
    layout->addLayout(buttons);

    // Set for new and edited blocks alike, since LoadOptions does not cover this box.
    cb_CSVFormat->setChecked(FBlock.ToCSV);
    const QString focusedName = FocusedName();
    if (IsNew) {
        setWindowTitle(QStringLiteral("  New ") + TermName(FBlock.Term) + QStringLiteral(" Report options"));
        // With the IDs equal from the start, StoreOptions will demand at least one breakdown for a
        // new report.
        FBlock.NodeID = FocusedID();
        PN_NodeName->setText(QLatin1Char(' ') + focusedName);
        EB_Title->setText(FBlock.Title);
    } else {
        setWindowTitle(QStringLiteral("  Edit ") + TermName(FBlock.Term) + QStringLiteral(" Report options"));
        LoadOptions();
        // If the block belongs to another node than the focused one, the label shows the move,
        // such as "Core ==> Branch", in bold blue. FBlock.NodeID keeps the old ID for now.
        if (FBlock.NodeID == FocusedID()) {
            PN_NodeName->setText(QLatin1Char(' ') + focusedName);
        } else {
            const TManageObj* old = Devices != nullptr ? Devices->GetObjectByID(FBlock.NodeID) : nullptr;
            PN_NodeName->setText(old != nullptr
                                     ? QLatin1Char(' ') + old->Manage_Name + QStringLiteral(" ==> ") + focusedName
                                     : QStringLiteral(" Unknown Management Object ==> ") + focusedName);
            PN_NodeName->setStyleSheet(QStringLiteral("font-weight: bold; color: blue;"));
        }
    }
    SetTitle(windowTitle());

    // No focused node is treated like a group. The dynamic_cast accepts a null pointer and returns
    // null, so no separate test is needed for it.
    const bool group = FFocused == nullptr || FFocused->IsGroup();
    const auto* device = dynamic_cast<const TKRODevice*>(FFocused);
    const bool ownSwitch = device != nullptr && device->IsTVEDevice();
    CLB_Port->setEnabled(FFocused != nullptr && FFocused->IsDevice);
    CB_PortALL->setEnabled(ownSwitch);
    // The first breakdown and its detail box apply to groups only. This runs after LoadOptions and
    // therefore overrides the stored bits: both are checked for a group and cleared for a single
    // device.
    for (QCheckBox* box : {QueryBoxes[0], DetailBoxes[0]}) {
        box->setEnabled(group);
        box->setChecked(group);
    }
    // Only ports the switch has can be ticked: with 24 ports, items 0 to 23 are enabled and 24 to
    // 49 disabled. CB_PortALLClick relies on these flags.
    if (ownSwitch) {
        const int ports = device->GetPortCount();
        for (int i = 0; i < kPortItems; ++i) {
            QListWidgetItem* item = CLB_Port->item(i);
            item->setFlags(i < ports ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
        }
    }

    // Connected after the controls are filled, because the port list emits itemChanged for changes
    // made by code as well. The check boxes use clicked, which setChecked does not emit.
    for (QCheckBox* box : QueryBoxes) {
        connect(box, &QCheckBox::clicked, this, &TFM_ReportOptions::ReCheck);
    }
    for (QCheckBox* box : DetailBoxes) {
        connect(box, &QCheckBox::clicked, this, &TFM_ReportOptions::ReCheck);
    }
    connect(RG_2ndMethod, &QButtonGroup::idClicked, this, &TFM_ReportOptions::ReCheck);
    connect(CLB_Port, &QListWidget::itemChanged, this, &TFM_ReportOptions::ReCheck);
    connect(EB_Title, &QLineEdit::textChanged, this, &TFM_ReportOptions::ReCheck);
    connect(cb_CSVFormat, &QCheckBox::clicked, this, &TFM_ReportOptions::ReCheck);
    connect(CB_QryALL, &QCheckBox::clicked, this, &TFM_ReportOptions::CB_QryALLClick);
    connect(CB_PortALL, &QCheckBox::clicked, this, &TFM_ReportOptions::CB_PortALLClick);
    connect(BTN_OK, &QPushButton::clicked, this, &TFM_ReportOptions::BTN_OKClick);
    connect(BTN_Exit, &QPushButton::clicked, this, &QDialog::reject);
    // No signal has fired yet, so this sets the initial state of OK.
    ReCheck();
}

bool TFM_ReportOptions::Execute(QWidget* Owner, bool IsNew, TReportOptionData& Block, TManageObj* Focused,
                                const TDeviceList* Devices, const QString& MDSTitle, const TExec& Exec) {
    TFM_ReportOptions form(Owner, IsNew, Block, Focused, Devices, MDSTitle);
    if (Exec(form) != QDialog::Accepted) {
        return false;
    }
    Block = form.FBlock;
    return true;
}

std::int32_t TFM_ReportOptions::FocusedID() const {
    return FFocused != nullptr ? FFocused->DEVICE_ID : 0;
}

QString TFM_ReportOptions::FocusedName() const {
    return FFocused != nullptr ? FFocused->Manage_Name : QString();
}

// Bit i of each mask belongs to box i: a QueryMethods of 5, binary 00101, checks boxes 0 and 2. A
// SortOrder without a matching button leaves the selection as it is.
void TFM_ReportOptions::LoadOptions() {
    EB_Title->setText(FBlock.Title);
    for (std::size_t i = 0; i < QueryBoxes.size(); ++i) {
        QueryBoxes[i]->setChecked((FBlock.QueryMethods >> i) & 1);
        DetailBoxes[i]->setChecked((FBlock.DetailMethods >> i) & 1);
    }
    if (QAbstractButton* b = RG_2ndMethod->button(FBlock.SortOrder)) {
        b->setChecked(true);
    }
    for (int i = 0; i < kPortItems; ++i) {
        CLB_Port->item(i)->setCheckState(FBlock.PortSelect[static_cast<std::size_t>(i)] ? Qt::Checked : Qt::Unchecked);
    }
}

// Rebuilds the masks from zero, so cleared boxes lose their bits; boxes 1 and 3 give 2 + 8 = 10.
// The result is true if a breakdown is chosen or the block is being moved to another node, so a
// move can be confirmed with no breakdown checked.
bool TFM_ReportOptions::StoreOptions() {
    FBlock.ToCSV = cb_CSVFormat->isChecked();
    FBlock.QueryMethods = 0;
    FBlock.DetailMethods = 0;
    for (std::size_t i = 0; i < QueryBoxes.size(); ++i) {
        FBlock.QueryMethods |= static_cast<std::uint8_t>((QueryBoxes[i]->isChecked() ? 1 : 0) << i);
        FBlock.DetailMethods |= static_cast<std::uint8_t>((DetailBoxes[i]->isChecked() ? 1 : 0) << i);
    }
    // checkedId is -1 when no sort order is selected; it is stored as 0.
    FBlock.SortOrder = static_cast<std::uint8_t>(std::max(RG_2ndMethod->checkedId(), 0));
    FBlock.PortSelect.fill(false);
    for (int i = 0; i < kPortItems; ++i) {
        FBlock.PortSelect[static_cast<std::size_t>(i)] = CLB_Port->item(i)->checkState() == Qt::Checked;
    }
    FBlock.Title = EB_Title->text().trimmed().left(kReportTitleMax);
    return FBlock.QueryMethods != 0 || FBlock.NodeID != FocusedID();
}

void TFM_ReportOptions::ReCheck() {
    BTN_OK->setEnabled(StoreOptions());
}

void TFM_ReportOptions::CB_QryALLClick() {
    const bool all = CB_QryALL->isChecked();
    // Box 0 is disabled for a single device and must stay clear there, so it follows only when
    // enabled. The detail boxes are not touched.
    QueryBoxes[0]->setChecked(all && QueryBoxes[0]->isEnabled());
    for (std::size_t i = 1; i < QueryBoxes.size(); ++i) {
        QueryBoxes[i]->setChecked(all);
    }
    // setChecked emits no clicked signal, so the new state has to be stored explicitly.
    ReCheck();
}

void TFM_ReportOptions::CB_PortALLClick() {
    const bool all = CB_PortALL->isChecked();
    for (int i = 0; i < kPortItems; ++i) {
        QListWidgetItem* item = CLB_Port->item(i);
        // Ports disabled by the constructor keep their state.
        if (item->flags() & Qt::ItemIsEnabled) {
            item->setCheckState(all ? Qt::Checked : Qt::Unchecked);
        }
    }
    ReCheck();
}

void TFM_ReportOptions::BTN_OKClick() {
    StoreOptions();
    // Must follow StoreOptions, whose result depends on the old ID. From here on the block belongs
    // to the focused node.
    FBlock.NodeID = FocusedID();
    // A blank title is composed from node and term: "Core" with term 1 gives "Core Weekly Report",
    // cut to the same limit as typed titles.
    if (FBlock.Title.isEmpty()) {
        FBlock.Title = (FocusedName() + QLatin1Char(' ') + TermName(FBlock.Term) + QStringLiteral(" Report"))
                           .left(kReportTitleMax);
    }
    accept();
}

} // namespace kro::console
