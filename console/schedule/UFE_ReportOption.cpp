#include "console/schedule/UFE_ReportOption.h"

#include "console/core/U_KRO_OBJ.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kro::console {

namespace {

constexpr int kHeaderHeight = 40;
const std::array<const char*, 5> kTermNames{"Daily", "Weekly", "Monthly", "Manually", "Manually Complete"};

QString TermName(std::uint8_t Term) {
    return Term < kTermNames.size() ? QLatin1String(kTermNames[Term]) : QString();
}

} // namespace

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

    auto* query = new QGroupBox(QStringLiteral("Query Method"), body);
    auto* grid = new QGridLayout(query);
    const std::array<QString, 5> captions{
        QStringLiteral("Detect Device -----------"), MDSTitle + QStringLiteral(" Filter ------------------"),
        QStringLiteral("Source IP ------------------"), QStringLiteral("Destination IP ------------"),
        QStringLiteral("Destination Port ---------")};
    for (std::size_t i = 0; i < captions.size(); ++i) {
        QueryBoxes[i] = new QCheckBox(captions[i], query);
        DetailBoxes[i] = new QCheckBox(QStringLiteral("Detail"), query);
        grid->addWidget(QueryBoxes[i], static_cast<int>(i), 0);
        grid->addWidget(DetailBoxes[i], static_cast<int>(i), 1);
    }
    QueryBoxes[0]->setChecked(true);
    CB_QryALL = new QCheckBox(QStringLiteral("Check ALL"), query);
    grid->addWidget(CB_QryALL, 5, 0);
    auto* sort = new QGroupBox(QStringLiteral("Sort Order"), query);
    auto* sortGrid = new QGridLayout(sort);
    RG_2ndMethod = new QButtonGroup(this);
    const std::array<const char*, 4> orders{"Drop Packet Count", "Packet / Sec", "Duration", "Detect Count"};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QRadioButton(QLatin1String(orders[static_cast<std::size_t>(i)]), sort);
        RG_2ndMethod->addButton(b, i);
        sortGrid->addWidget(b, i / 2, i % 2);
    }
    RG_2ndMethod->button(0)->setChecked(true);
    grid->addWidget(sort, 0, 2, 5, 1);
    layout->addWidget(query);

    auto* traffic = new QGroupBox(QStringLiteral("Traffic Trend (Checked Ports Sum) "), body);
    auto* trafficLayout = new QVBoxLayout(traffic);
    CLB_Port = new QListWidget(traffic);
    CLB_Port->setObjectName(QStringLiteral("CLB_Port"));
    CLB_Port->setFlow(QListView::TopToBottom);
    CLB_Port->setWrapping(true);
    // Ten ports to a column: five columns.
    CLB_Port->setUniformItemSizes(true);
    CLB_Port->setMinimumHeight(10 * CLB_Port->fontMetrics().height() + 40);
    for (int i = 1; i <= kPortItems; ++i) {
        auto* item = new QListWidgetItem(QStringLiteral("Port %1").arg(i, 2), CLB_Port);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    CB_PortALL = new QCheckBox(QStringLiteral("Check ALL"), traffic);
    trafficLayout->addWidget(CLB_Port);
    trafficLayout->addWidget(CB_PortALL);
    layout->addWidget(traffic);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BTN_OK = new QPushButton(QStringLiteral("&Ok"), body);
    BTN_Exit = new QPushButton(QStringLiteral("&Cancel"), body);
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Exit);
    layout->addLayout(buttons);

    cb_CSVFormat->setChecked(FBlock.ToCSV);
    const QString focusedName = FocusedName();
    if (IsNew) {
        setWindowTitle(QStringLiteral("  New ") + TermName(FBlock.Term) + QStringLiteral(" Report options"));
        FBlock.NodeID = FocusedID();
        PN_NodeName->setText(QLatin1Char(' ') + focusedName);
        EB_Title->setText(FBlock.Title);
    } else {
        setWindowTitle(QStringLiteral("  Edit ") + TermName(FBlock.Term) + QStringLiteral(" Report options"));
        LoadOptions();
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

    const bool group = FFocused == nullptr || FFocused->IsGroup();
    const auto* device = dynamic_cast<const TKRODevice*>(FFocused);
    const bool ownSwitch = device != nullptr && device->IsTVEDevice();
    CLB_Port->setEnabled(FFocused != nullptr && FFocused->IsDevice);
    CB_PortALL->setEnabled(ownSwitch);
    for (QCheckBox* box : {QueryBoxes[0], DetailBoxes[0]}) {
        box->setEnabled(group);
        box->setChecked(group);
    }
    if (ownSwitch) {
        const int ports = device->GetPortCount();
        for (int i = 0; i < kPortItems; ++i) {
            QListWidgetItem* item = CLB_Port->item(i);
            item->setFlags(i < ports ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
        }
    }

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

bool TFM_ReportOptions::StoreOptions() {
    FBlock.ToCSV = cb_CSVFormat->isChecked();
    FBlock.QueryMethods = 0;
    FBlock.DetailMethods = 0;
    for (std::size_t i = 0; i < QueryBoxes.size(); ++i) {
        FBlock.QueryMethods |= static_cast<std::uint8_t>((QueryBoxes[i]->isChecked() ? 1 : 0) << i);
        FBlock.DetailMethods |= static_cast<std::uint8_t>((DetailBoxes[i]->isChecked() ? 1 : 0) << i);
    }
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
    QueryBoxes[0]->setChecked(all && QueryBoxes[0]->isEnabled());
    for (std::size_t i = 1; i < QueryBoxes.size(); ++i) {
        QueryBoxes[i]->setChecked(all);
    }
    ReCheck();
}

void TFM_ReportOptions::CB_PortALLClick() {
    const bool all = CB_PortALL->isChecked();
    for (int i = 0; i < kPortItems; ++i) {
        QListWidgetItem* item = CLB_Port->item(i);
        if (item->flags() & Qt::ItemIsEnabled) {
            item->setCheckState(all ? Qt::Checked : Qt::Unchecked);
        }
    }
    ReCheck();
}

void TFM_ReportOptions::BTN_OKClick() {
    StoreOptions();
    FBlock.NodeID = FocusedID();
    if (FBlock.Title.isEmpty()) {
        FBlock.Title = (FocusedName() + QLatin1Char(' ') + TermName(FBlock.Term) + QStringLiteral(" Report"))
                           .left(kReportTitleMax);
    }
    accept();
}

} // namespace kro::console
