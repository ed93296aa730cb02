/*
 * Edits one permit rule in a modal dialog and keeps the database and the grid model in step. A
 * negative row means a new rule; otherwise the fields are filled from that grid row. Changes to
 * the fields that are checked lead to Validate, which builds a rule from them, shows a message and
 * enables OK only when nothing is wrong. Save validates again, writes to the store and touches the
 * grid only after that write succeeds. The grid holds raw values, and the delegate turns some of
 * them into readable text for display.
 */
#include "console/mds/UFE_MDSPermitRuleEdit.h"

#include "common/CU_Net.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace kro::console {
namespace {

// Three groups of four characters, raised to upper case. The n positions take any letter or digit
// and may stay blank, so the mask alone does not ensure a complete hexadecimal address; Validate
// has to check the text.
const QString kMacMask = QStringLiteral(">nnnn.nnnn.nnnn;_");
constexpr int kTCP = 6;
constexpr int kUDP = 17;
constexpr int kICMP = 1;

// A missing row or column gives an empty string, which the callers' toInt turns into 0.
QString Cell(const QStandardItemModel& Grid, int Row, int Column) {
    return Grid.data(Grid.index(Row, Column)).toString();
}

// A dotted IPv4 address of four decimal parts.
bool IsIPv4(const QString& Text) {
    // The split keeps empty parts, so "10.0.0." also yields four parts; it is refused because its
    // last part does not convert to a number.
    const QStringList parts = Text.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return false;
    }
    for (const QString& p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok);
        // The length limit refuses padded parts such as "0010", whose value alone would pass.
        if (!ok || p.isEmpty() || p.size() > 3 || v < 0 || v > 255) {
            return false;
        }
    }
    return true;
}

QString Invalid(const QString& Text, const char* What) {
    return QLatin1Char('\'') + Text + QStringLiteral("' is invalid \n   ") + QLatin1String(What);
}

} // namespace

// Reads the protocol from its number column, not from the display text. GroupID is not set here,
// as the grid has no column for it.
TPermitRule RuleOfGridRow(const QStandardItemModel& Grid, int Row) {
    TPermitRule r;
    r.RuleID = Cell(Grid, Row, rgNo).toInt();
    r.RuleName = Cell(Grid, Row, rgName);
    r.RuleType = Cell(Grid, Row, rgType).toInt();
    r.Protocol = Cell(Grid, Row, rgProtocolNo).toInt();
    r.SrcMac = PermitMacText(Cell(Grid, Row, rgSMac));
    r.SrcMacWild = PermitMacWildText(Cell(Grid, Row, rgSMacWild));
    r.SrcIP = PermitIPText(Cell(Grid, Row, rgSIP));
    r.SrcPort = Cell(Grid, Row, rgSPort).toInt();
    r.DstMac = PermitMacText(Cell(Grid, Row, rgDMac));
    r.DstMacWild = PermitMacWildText(Cell(Grid, Row, rgDMacWild));
    r.DstIP = PermitIPText(Cell(Grid, Row, rgDIP));
    r.DstPort = Cell(Grid, Row, rgDPort).toInt();
    return r;
}

// The row must already exist, because setData does nothing on an invalid index. Missing columns
// are added first for the same reason.
void WriteGridRow(QStandardItemModel& Grid, int Row, const TPermitRule& R) {
    if (Grid.columnCount() < rgCount) {
        Grid.setColumnCount(rgCount);
    }
    // The values are placed by position, so their order must match the rg column constants. A
    // column added or moved there needs the same change here.
    const QVariant cells[rgCount] = {R.RuleID,     R.RuleName,   QString(), R.RuleType, PermitProtocolText(R.Protocol),
                                     R.SrcMac,     R.SrcMacWild, R.SrcIP,   R.SrcPort,  R.DstMac,
                                     R.DstMacWild, R.DstIP,      R.DstPort, R.Protocol};
    for (int c = 0; c < rgCount; ++c) {
        Grid.setData(Grid.index(Row, c), cells[c]);
    }
}

// Changes only the text to be displayed; the model keeps the raw numbers that LoadRow and
// RuleOfGridRow read back.
void TRuleGridDelegate::initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const {
    QStyledItemDelegate::initStyleOption(Option, Index);
    switch (Index.column()) {
    case rgNo:
        // The cell holds the rule ID, but the user sees the position: ID 42 in the first row is
        // shown as 1.
        Option->text = QString::number(Index.row() + 1);
        break;
    case rgType:
        Option->text = Index.data().toInt() == 0 ? QStringLiteral("Deny") : QStringLiteral("Permit");
        break;
    case rgSPort:
    case rgDPort:
        Option->text = PermitPortText(Index.data().toInt());
        break;
    default:
        break;
    }
}

// Build must run first because LoadRow fills the widgets it creates. The grid is held by reference
// and must outlive the dialog.
TFM_MDSPermitRuleEdit::TFM_MDSPermitRuleEdit(QWidget* Owner, TPermitContext Context, QStandardItemModel& Grid, int Row,
                                             int GroupCode)
    : QDialog(Owner), FContext(std::move(Context)), FGrid(Grid), FRow(Row), FGroupCode(GroupCode) {
    setObjectName(QStringLiteral("FM_MDSPermitRuleEdit"));
    Build();
    const QString mode = FRow < 0 ? QStringLiteral("  New ") : QStringLiteral("  Edit ");
    setWindowTitle(mode + FContext.Title + QStringLiteral(" Rule"));
    if (FRow >= 0) {
        LoadRow();
    }
    // With a new rule no field has changed yet, so this call puts up the first message.
    Validate();
}

// Blocks until the dialog closes. Returns the rule's ID after a successful save and -1 when the
// user cancels.
int TFM_MDSPermitRuleEdit::Execute(QWidget* Owner, const TPermitContext& Context, QStandardItemModel& Grid, int Row,
                                   int GroupCode) {
    TFM_MDSPermitRuleEdit dialog(Owner, Context, Grid, Row, GroupCode);
    return dialog.exec() == QDialog::Accepted ? dialog.RuleID() : -1;
}

// Creates the widgets and connects their signals. The Qt parents given here own the widgets, so
// the dialog deletes none itself.
void TFM_MDSPermitRuleEdit::Build() {
    auto* layout = new QVBoxLayout(this);

    auto* name = new QHBoxLayout;
    EB_RuleName = new QLineEdit(this);
    EB_RuleName->setMaxLength(100);
    cb_ApplyCase = new QComboBox(this);
    // The item order is part of the data: FieldRule stores the index as the rule type, 0 for Deny
    // and 1 for Permit.
    cb_ApplyCase->addItems({QStringLiteral("Deny"), QStringLiteral("Permit")});
    cb_ApplyCase->setCurrentIndex(1);
    name->addWidget(new QLabel(QStringLiteral("Name"), this));
    name->addWidget(EB_RuleName, 1);
    name->addWidget(new QLabel(QStringLiteral("Type"), this));
    name->addWidget(cb_ApplyCase);
    layout->addLayout(name);

    auto* protocol = new QGroupBox(QStringLiteral("Protocol"), this);
    auto* pl = new QHBoxLayout(protocol);
    Ra_ProtocolTCP = new QRadioButton(QStringLiteral("TCP"), protocol);
    Ra_ProtocolUDP = new QRadioButton(QStringLiteral("UDP"), protocol);
    Ra_ProtocolICMP = new QRadioButton(QStringLiteral("ICMP"), protocol);
    Ra_ProtocolOther = new QRadioButton(QStringLiteral("Other"), protocol);
    cb_Protocol = new QComboBox(protocol);
    cb_Protocol->setEnabled(false);
    // Leaves out the three protocols that have their own buttons, and 256. Three places rely on
    // the text format: the first character is dropped here, LoadRow looks up the trimmed grid
    // text, and ProtocolNumber reads the number from the first three characters.
    for (int n = 0; n <= 257; ++n) {
        if (n != kICMP && n != kTCP && n != kUDP && n != 256) {
            cb_Protocol->addItem(PermitProtocolText(n).mid(1));
        }
    }
    // Adding the first item selected it. Clearing the selection lets Validate tell that no other
    // protocol has been chosen.
    cb_Protocol->setCurrentIndex(-1);
    for (QRadioButton* r : {Ra_ProtocolTCP, Ra_ProtocolUDP, Ra_ProtocolICMP, Ra_ProtocolOther}) {
        pl->addWidget(r);
        // The clicked signal comes from user action and not from setChecked, so code that checks a
        // button must call ProtocolClicked itself.
        connect(r, &QRadioButton::clicked, this, &TFM_MDSPermitRuleEdit::ProtocolClicked);
    }
    pl->addWidget(cb_Protocol, 1);
    cb_Protocol->installEventFilter(this);
    layout->addWidget(protocol);

    // The doubled ampersand shows as one; a single one would mark a shortcut key.
    auto* address = new QGroupBox(QStringLiteral("Address && Port"), this);
    auto* al = new QHBoxLayout(address);
    // Builds one address box. The pointers are passed by reference so that the same code fills the
    // source and the destination members.
    const auto side = [&](const QString& Title, QLineEdit*& IP, QLineEdit*& Mac, QSpinBox*& Port, QCheckBox*& Wild,
                          QLineEdit*& WildEdit) {
        auto* box = new QGroupBox(Title, address);
        auto* g = new QGridLayout(box);
        IP = new QLineEdit(box);
        Mac = new QLineEdit(box);
        Mac->setInputMask(kMacMask);
        Port = new QSpinBox(box);
        Port->setRange(-1, 65535);
        Port->setValue(kAnyPort);
        Wild = new QCheckBox(QStringLiteral("WildCard"), box);
        WildEdit = new QLineEdit(box);
        WildEdit->setInputMask(kMacMask);
        WildEdit->setEnabled(false);
        const QString hint =
            QStringLiteral("Major Ver 1 : From the Version 1.6.8.3\nMajor Ver 2 : From the Version 2.8.8.9");
        Wild->setToolTip(hint);
        WildEdit->setToolTip(hint);
        WildEdit->installEventFilter(this);
        g->addWidget(new QLabel(QStringLiteral("IP"), box), 0, 0);
        g->addWidget(IP, 0, 1);
        g->addWidget(new QLabel(QStringLiteral("MAC"), box), 1, 0);
        g->addWidget(Mac, 1, 1);
        g->addWidget(Wild, 2, 0);
        g->addWidget(WildEdit, 2, 1);
        g->addWidget(new QLabel(QStringLiteral("Port"), box), 3, 0);
        g->addWidget(Port, 3, 1);
        g->addWidget(new QLabel(QStringLiteral("-1 = any"), box), 3, 2);
        al->addWidget(box);
        // The toggled signal also fires when LoadRow checks the box, which enables the field then
        // too. Switching off clears the text, so an old wildcard does not return when the box is
        // checked again.
        connect(Wild, &QCheckBox::toggled, this, [this, WildEdit](bool On) {
            WildEdit->setEnabled(On);
            if (!On) {
                WildEdit->clear();
            }
            Validate();
        });
        for (QLineEdit* e : {IP, Mac, WildEdit}) {
            connect(e, &QLineEdit::textChanged, this, [this] { Validate(); });
        }
        connect(Port, &QSpinBox::valueChanged, this, [this] { Validate(); });
    };
    side(QStringLiteral("[ Source ]"), EB_SIP, EB_SMac, EB_SPort, CB_SMacWild, TE_SMacWild);
    side(QStringLiteral("[ Destination ]"), EB_DIP, EB_DMAC, EB_DPort, CB_DMacWild, TE_DMacWild);
    layout->addWidget(address);

    La_Msg = new QLabel(this);
    La_Msg->setObjectName(QStringLiteral("La_Msg"));
    layout->addWidget(La_Msg);
    auto* buttons = new QHBoxLayout;
    BTN_New = new QPushButton(QStringLiteral("&OK"), this);
    BTN_New->setEnabled(false);
    btn_Cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(BTN_New);
    buttons->addWidget(btn_Cancel);
    layout->addLayout(buttons);

    connect(EB_RuleName, &QLineEdit::textChanged, this, [this] { Validate(); });
    connect(cb_Protocol, &QComboBox::currentIndexChanged, this, [this] { Validate(); });
    // The dialog closes only if Save succeeds; otherwise it stays open with the entries intact.
    connect(BTN_New, &QPushButton::clicked, this, [this] {
        if (Save()) {
            accept();
        }
    });
    connect(btn_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFM_MDSPermitRuleEdit::LoadRow() {
    // Must be set before the fields: filling them triggers Validate, which passes this ID to the
    // check for a taken name.
    FRuleID = Cell(FGrid, FRow, rgNo).toInt();
    EB_RuleName->setText(Cell(FGrid, FRow, rgName));
    cb_ApplyCase->setCurrentIndex(Cell(FGrid, FRow, rgType).toInt() == 0 ? 0 : 1);
    switch (Cell(FGrid, FRow, rgProtocolNo).toInt()) {
    case kICMP:
        Ra_ProtocolICMP->setChecked(true);
        break;
    case kTCP:
        Ra_ProtocolTCP->setChecked(true);
        break;
    case kUDP:
        Ra_ProtocolUDP->setChecked(true);
        break;
    default:
        Ra_ProtocolOther->setChecked(true);
        // A text without a matching item gives index -1, which Validate reports as an unacceptable
        // protocol until the user picks one.
        cb_Protocol->setCurrentIndex(cb_Protocol->findText(Cell(FGrid, FRow, rgProtocol).trimmed()));
        break;
    }
    // setChecked above emitted no clicked signal, so the dependent fields are updated here.
    ProtocolClicked();
    const auto side = [&](int MacCol, int WildCol, int IPCol, int PortCol, QLineEdit* Mac, QCheckBox* Wild,
                          QLineEdit* WildEdit, QLineEdit* IP, QSpinBox* Port) {
        const QString mac = Cell(FGrid, FRow, MacCol);
        // The mask accepts letters, so the word "any" would be entered as the start of an address;
        // the field is left blank instead.
        Mac->setText(mac == QLatin1String("any") ? QString() : mac);
        const QString wild = Cell(FGrid, FRow, WildCol);
        Wild->setChecked(!wild.isEmpty());
        WildEdit->setText(wild);
        // "ANY" stands for any address and stays editable, so that an address can be given later.
        const QString ip = Cell(FGrid, FRow, IPCol);
        IP->setText(ip == QLatin1String("any") ? QStringLiteral("ANY") : ip);
        Port->setValue(Cell(FGrid, FRow, PortCol).toInt());
    };
    side(rgSMac, rgSMacWild, rgSIP, rgSPort, EB_SMac, CB_SMacWild, TE_SMacWild, EB_SIP, EB_SPort);
    side(rgDMac, rgDMacWild, rgDIP, rgDPort, EB_DMAC, CB_DMacWild, TE_DMacWild, EB_DIP, EB_DPort);
}

// Brings the protocol list and the port fields into line with the buttons. Ports are disabled for
// ICMP alone, and leaving Other drops the list selection.
void TFM_MDSPermitRuleEdit::ProtocolClicked() {
    const bool other = Ra_ProtocolOther->isChecked();
    cb_Protocol->setEnabled(other);
    if (!other) {
        cb_Protocol->setCurrentIndex(-1);
    }
    const bool ports = !Ra_ProtocolICMP->isChecked();
    EB_SPort->setEnabled(ports);
    EB_DPort->setEnabled(ports);
    Validate();
}

bool TFM_MDSPermitRuleEdit::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == cb_Protocol && Event->type() == QEvent::FocusIn && !Ra_ProtocolOther->isChecked()) {
        Ra_ProtocolOther->setChecked(true);
        ProtocolClicked();
    }
    if ((Watched == TE_SMacWild || Watched == TE_DMacWild) && Event->type() == QEvent::KeyPress) {
        // Keys without printable text, such as Backspace and the arrows, pass through. Pasted text
        // is not filtered by character here, so Validate still has to check the whole wildcard.
        const auto* key = static_cast<QKeyEvent*>(Event);
        const QString text = key->text();
        // The wildcard takes only the digits 0 and F.
        if (!text.isEmpty() && text.at(0).isPrint() && text != QLatin1String("0") &&
            text.compare(QLatin1String("f"), Qt::CaseInsensitive) != 0) {
            // Returning true consumes the key, so the line edit does not receive it.
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}

int TFM_MDSPermitRuleEdit::ProtocolNumber() const {
    if (Ra_ProtocolTCP->isChecked()) {
        return kTCP;
    }
    if (Ra_ProtocolUDP->isChecked()) {
        return kUDP;
    }
    if (Ra_ProtocolICMP->isChecked()) {
        return kICMP;
    }
    // An item starting with "132" gives 132. With nothing selected the text is empty and the
    // result is 0, which is also a listed protocol; Validate therefore tests the list index, not
    // this number.
    return cb_Protocol->currentText().left(3).toInt();
}

// Collects the current input without judging it. Validate and Save both use it, so the values
// checked are built in the same way as those stored.
TPermitRule TFM_MDSPermitRuleEdit::FieldRule() const {
    TPermitRule r;
    r.RuleID = FRuleID;
    r.GroupID = FGroupCode;
    r.RuleName = EB_RuleName->text().trimmed();
    r.RuleType = cb_ApplyCase->currentIndex();
    r.Protocol = ProtocolNumber();
    r.SrcIP = PermitIPText(EB_SIP->text());
    r.SrcMac = PermitMacText(EB_SMac->text());
    // The wildcard counts only while its box is checked; otherwise the rule carries an empty
    // string.
    r.SrcMacWild = CB_SMacWild->isChecked() ? PermitMacWildText(TE_SMacWild->text()) : QString();
    r.SrcPort = EB_SPort->value();
    r.DstIP = PermitIPText(EB_DIP->text());
    r.DstMac = PermitMacText(EB_DMAC->text());
    r.DstMacWild = CB_DMacWild->isChecked() ? PermitMacWildText(TE_DMacWild->text()) : QString();
    r.DstPort = EB_DPort->value();
    return r;
}

// Returns whether the rule may be saved, and sets the message and the OK button to match. It runs
// on nearly every edit, so it must cope with half-filled fields.
bool TFM_MDSPermitRuleEdit::Validate() {
    if (BTN_New == nullptr) {
        return false; // still being built
    }
    QString msg;
    const TPermitRule r = FieldRule();
    const bool anyProtocol = Ra_ProtocolTCP->isChecked() || Ra_ProtocolUDP->isChecked() ||
                             Ra_ProtocolICMP->isChecked() || Ra_ProtocolOther->isChecked();
    if (!anyProtocol || (Ra_ProtocolOther->isChecked() && cb_Protocol->currentIndex() < 0)) {
        msg = QStringLiteral(" Unacceptable Parameter \n   (Protocol).");
    }
    const auto check = [&](const QString& IP, const QString& Mac, bool Wild, const QString& WildText,
                           const char* IPWhat, const char* MacWhat, const char* WildWhat) {
        // An earlier message is kept, so problems appear one at a time: protocol, then source,
        // then destination, each in the order IP, MAC, wildcard.
        if (!msg.isEmpty()) {
            return;
        }
        if (IP != QLatin1String("any") && !IsIPv4(IP)) {
            msg = Invalid(IP, IPWhat);
        } else if (Mac != QLatin1String("any") && !IsMacText(Mac)) {
            msg = Invalid(Mac, MacWhat);
        } else if (Wild) {
            const QString w = PermitMacWildText(WildText);
            if (!IsZeroOrBroadcastMac(w)) {
                msg = Invalid(w, WildWhat);
            }
        }
    };
    check(r.SrcIP, r.SrcMac, CB_SMacWild->isChecked(), TE_SMacWild->text(), "source IP address.", "source MAC address.",
          "source MAC WildCard.");
    check(r.DstIP, r.DstMac, CB_DMacWild->isChecked(), TE_DMacWild->text(), "destination IP address.",
          "destination MAC address.", "destination MAC WildCard.");
    bool ok = msg.isEmpty();
    const QString any = QStringLiteral("any");
    // At least one of the four addresses must be specific. A port does not count: port 80 with all
    // addresses "any" is still refused.
    if (ok && r.SrcIP == any && r.DstIP == any && r.SrcMac == any && r.DstMac == any) {
        msg = QStringLiteral(" Please, input an IP or MAC address.");
        ok = false;
    }
    // An empty name replaces any message set above, so the user is asked for the name first.
    if (r.RuleName.isEmpty()) {
        msg = QStringLiteral(" Please, input rule name.");
        // The database is queried only when all other checks have passed, which spares a lookup
        // for each change to an incomplete form.
        ok = false;
    } else if (ok && FContext.Database != nullptr) {
        QString error;
        // There are three outcomes: no value means the lookup failed and error holds the text,
        // true means the name is in use, and false lets the rule pass.
        const std::optional<bool> taken = TPermitStore(*FContext.Database).RuleNameTaken(r.RuleName, FRuleID, &error);
        if (!taken) {
            msg = error;
            ok = false;
        } else if (*taken) {
            msg = QStringLiteral(" rule name is already registered. ");
            ok = false;
        }
    }
    La_Msg->setText(msg);
    BTN_New->setEnabled(ok);
    return ok;
}

// Writes the rule to the store first and to the grid last, so any failure returns early with the
// grid unchanged and the reason for a failed write in the message label.
bool TFM_MDSPermitRuleEdit::Save() {
    if (!Validate() || FContext.Database == nullptr) {
        return false;
    }
    TPermitRule r = FieldRule();
    TPermitStore store(*FContext.Database);
    QString error;
    const QString comment = QString::number(FGroupCode);
    if (FRow < 0) {
        // NextID may be unset; that case and an empty result both end the save before anything is
        // written.
        const std::optional<std::int32_t> id = FContext.NextID ? FContext.NextID(9) : std::nullopt;
        if (!id) {
            La_Msg->setText(QStringLiteral(" No rule identifier came from the server."));
            return false;
        }
        // FieldRule copied the dialog's own ID, so a new rule needs the fetched one before it is
        // inserted.
        r.RuleID = *id;
        if (!store.InsertRule(r, comment, &error)) {
            La_Msg->setText(error);
            return false;
        }
    } else if (!store.UpdateRule(r, comment, &error)) {
        La_Msg->setText(error);
        return false;
    }
    FRuleID = r.RuleID;
    int row = FRow;
    if (row < 0) {
        // The count taken before the insertion is the index of the new last row: with three rows,
        // the rule goes to row 3.
        row = FGrid.rowCount();
        FGrid.insertRow(row);
    }
    WriteGridRow(FGrid, row, r);
    return true;
}

} // namespace kro::console
