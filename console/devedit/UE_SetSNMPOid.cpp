/*
 * Edits one gathering record in a dialog and tries its OIDs against a device. Execute loads the
 * record into the form, runs it and copies the result back on OK. Collect turns the form into a
 * record; the change handler compares that with the loaded copy to enable OK, and BTN_OkClick
 * passes it through CheckRecord, which may still alter the flags in FCurrent. Tests and the port
 * list are queued on the caller's observer and answered through callbacks. Both raise a shared
 * busy count that drives the wait cursor and the controls, so a raise needs its matching release.
 */
#include "console/devedit/UE_SetSNMPOid.h"

#include "console/data/UD_DMDevices.h"
#include "ui_UE_SetSNMPOid.h"

#include "common/CU_Str.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <utility>

namespace kro::console {

namespace {

constexpr int kHeaderHeight = 55;
constexpr int kClientWidth = 460;
constexpr int kClientHeight = 480;
// Marks a test that brought no usable number; Test compares the reading with it to choose the
// message.
constexpr int kFailed = -100;
const QString kCaption = QStringLiteral(" Set SNMP Gethering Options.");
// Ends in a dot so that a port's interface index can be appended directly.
const QString kIfDescrColumn = QStringLiteral("1.3.6.1.2.1.2.2.1.2.");

QString Cut(const QString& Text, int Length) {
    return Text.left(Length);
}

// Not empty and digits and dots once blanks are gone.
bool TestableOid(const QString& Text) {
    QString t = Text.trimmed();
    t.remove(QLatin1Char(' '));
    return !t.isEmpty() && IsDigitDotString(t);
}

// An empty OID passes.
bool DigitsAndDots(const QString& Text) {
    return Text.isEmpty() || IsDigitDotString(Text);
}

} // namespace

QString GatheringText(std::uint16_t Flags) {
    QString text;
    // The table's order fixes the order of the words, whatever the bit values are. CPU and FAN
    // together give ",CPU,FAN", with the leading comma kept; no flags give an empty text.
    const struct {
        std::uint16_t Flag;
        const char* Word;
    } words[] = {{kGatherCPU, ",CPU"},
                 {kGatherMEM, ",MEM"},
                 {kGatherTEMP, ",TEMP"},
                 {kGatherFAN, ",FAN"},
                 {kGatherTRAF, ",TRAF"}};
    for (const auto& w : words) {
        if ((Flags & w.Flag) != 0) {
            text += QLatin1String(w.Word);
        }
    }
    return text;
}

TFE_SetSNMPOid::TFE_SetSNMPOid(QWidget* Owner, TDeviceEditorContext Context, TNetDeviceObserver& Observer,
                               TObserverTarget Target, std::optional<int> PortCount)
    : TFM_BaseWin(Owner, kClientWidth, kClientHeight), ui(std::make_unique<Ui::FE_SetSNMPOid>()),
      FContext(std::move(Context)), FObserver(Observer), FTarget(std::move(Target)), FPortCount(PortCount) {
    setObjectName(QStringLiteral("FE_SetSNMPOid"));
    setWindowTitle(QStringLiteral("Set Gathering Options"));
    FContext.CompleteDefaults();
    SetHeaderHeight(kHeaderHeight);
    ui->setupUi(AddBody(kHeaderHeight));
    // The fan's controls stay hidden: a fan OID only comes with a stored record.
    ui->GB_FAN->setVisible(false);
    ui->GB_FAN->setEnabled(false);
    for (QPushButton* b : {ui->BTN_GetCPU, ui->BTN_GetTotMem, ui->BTN_GetUsedMem, ui->BTN_GetTemp, ui->BTN_Ok}) {
        b->setEnabled(false);
    }
    // toggled also fires when Load sets the box, while clicked fires only for the user. Loading a
    // record with traffic on therefore does not send a port request to the device.
    connect(ui->CB_Traffic, &QCheckBox::toggled, this, &TFE_SetSNMPOid::EB_OidTotMemPropertiesChange);
    connect(ui->CB_Traffic, &QCheckBox::clicked, this, &TFE_SetSNMPOid::CB_TrafficClick);
    connect(ui->BTN_GetCPU, &QPushButton::clicked, this,
            [this] { Test(ui->BTN_GetCPU, ui->EB_OidCPU->text(), QStringLiteral(" CPU Usage.       ")); });
    connect(ui->BTN_GetTotMem, &QPushButton::clicked, this,
            [this] { Test(ui->BTN_GetTotMem, ui->EB_OidTotMem->text(), QStringLiteral(" Total Memory.")); });
    connect(ui->BTN_GetUsedMem, &QPushButton::clicked, this,
            [this] { Test(ui->BTN_GetUsedMem, ui->EB_OidMem->text(), QStringLiteral(" Used Memory.")); });
    connect(ui->BTN_GetTemp, &QPushButton::clicked, this,
            [this] { Test(ui->BTN_GetTemp, ui->EB_OidTemp->text(), QStringLiteral(" Board Temperature.")); });
    connect(ui->BTN_Ok, &QPushButton::clicked, this, &TFE_SetSNMPOid::BTN_OkClick);
    connect(ui->BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    TEnterKeyMover::Install(this);
}

// OK and Cancel do not wait for the device, so the dialog can end with a request still open. The
// override cursor is a stack of the whole application: without one restore for each raise, the
// wait cursor would stay after the form is gone.
TFE_SetSNMPOid::~TFE_SetSNMPOid() {
    while (FBusy > 0) {
        QApplication::restoreOverrideCursor();
        --FBusy;
    }
}

void TFE_SetSNMPOid::Load(const TGatheringRecord& Record) {
    FUnchanged = Record;
    FCurrent = Record;
    ui->CB_Traffic->setChecked((Record.Flags & kGatherTRAF) != 0);
    ui->EB_OidCPU->setText(Record.OidCPU);
    ui->EB_OidTotMem->setText(Record.OidTotMem);
    ui->EB_OidMem->setText(Record.OidMem);
    ui->EB_OidTemp->setText(Record.OidTemp);
    ui->EB_OidFAN->setText(Record.OidFAN);
    // "1,2" gives OK "1" and failed "2". A value without a comma goes whole into the failed box
    // and leaves the OK box empty.
    const int comma = Record.FanStatusValue.indexOf(QLatin1Char(','));
    ui->EB_FanOK->setText(comma >= 0 ? Record.FanStatusValue.left(comma) : QString());
    ui->EB_FanFailed->setText(comma >= 0 ? Record.FanStatusValue.mid(comma + 1) : Record.FanStatusValue);
    // Setting the traffic box above can run the change handler while the other boxes are still
    // unfilled, and that may enable OK or a test. The buttons are switched off last to undo this.
    for (QPushButton* b : {ui->BTN_GetCPU, ui->BTN_GetTotMem, ui->BTN_GetUsedMem, ui->BTN_GetTemp, ui->BTN_Ok}) {
        b->setEnabled(false);
    }
}

TGatheringRecord TFE_SetSNMPOid::Collect() const {
    TGatheringRecord r;
    const QString cpu = ui->EB_OidCPU->text().trimmed();
    const QString total = ui->EB_OidTotMem->text().trimmed();
    const QString used = ui->EB_OidMem->text().trimmed();
    const QString temp = ui->EB_OidTemp->text().trimmed();
    // The fan boxes are hidden but still filled by Load, so a stored fan OID is read back here and
    // survives an edit of the other values.
    const QString fan = ui->EB_OidFAN->text().trimmed();
    if (!cpu.isEmpty()) {
        r.Flags |= kGatherCPU;
    }
    // Memory counts as gathered here only when both the total and the used OID are given.
    if (!used.isEmpty() && !total.isEmpty()) {
        r.Flags |= kGatherMEM;
    }
    if (!temp.isEmpty()) {
        r.Flags |= kGatherTEMP;
    }
    if (!fan.isEmpty()) {
        r.Flags |= kGatherFAN;
    }
    if (ui->CB_Traffic->isChecked()) {
        r.Flags |= kGatherTRAF;
    }
    r.OidCPU = Cut(cpu, kGatherOidLength);
    r.OidTotMem = Cut(total, kGatherOidLength);
    r.OidMem = Cut(used, kGatherOidLength);
    r.OidTemp = Cut(temp, kGatherOidLength);
    r.OidFAN = Cut(fan, kGatherOidLength);
    // The limit applies to the joined text, so the failed value is what gets shortened first: an
    // OK value of 15 characters and the comma leave 4 characters for it. Two empty boxes give a
    // lone comma.
    r.FanStatusValue =
        Cut(ui->EB_FanOK->text().trimmed() + QLatin1Char(',') + ui->EB_FanFailed->text().trimmed(), kFanStatusLength);
    return r;
}

void TFE_SetSNMPOid::EB_OidTotMemPropertiesChange() {
    FCurrent = Collect();
    // Compares whole records, so typing a value back to what was loaded disables OK again.
    ui->BTN_Ok->setEnabled(!(FCurrent == FUnchanged));
    ui->BTN_GetCPU->setEnabled(!Busy() && TestableOid(ui->EB_OidCPU->text()));
    ui->BTN_GetTotMem->setEnabled(!Busy() && TestableOid(ui->EB_OidTotMem->text()));
    ui->BTN_GetUsedMem->setEnabled(!Busy() && TestableOid(ui->EB_OidMem->text()));
    ui->BTN_GetTemp->setEnabled(!Busy() && TestableOid(ui->EB_OidTemp->text()));
}

// Counts requests instead of keeping a flag, so the controls come back only with the last release.
// A release at zero leaves the count and the cursor stack alone. The count has to change before
// the re-evaluation, which reads it through Busy().
void TFE_SetSNMPOid::SetBusy(bool Busy) {
    if (Busy) {
        ++FBusy;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (FBusy > 0) {
        --FBusy;
        QApplication::restoreOverrideCursor();
    }
    EB_OidTotMemPropertiesChange();
    ui->CB_Traffic->setEnabled(FBusy == 0);
}

void TFE_SetSNMPOid::Test(QPushButton* Button, const QString& Oid, const QString& Caption) {
    const TNetDeviceObserver::TRows objects{TSNMPObject{Oid.trimmed(), QString(), SnmpInteger, {}}};
    SetBusy(true);
    const bool queued = FObserver.RequestAsync(FTarget, kObserverPduGet, objects, false, this,
                                               [this, Button, Caption](bool Ok, const TNetDeviceObserver::TRows& Rows) {
                                                   int value = kFailed;
                                                   // A refused request, no rows, an empty value and a
                                                   // text that is not an int all leave kFailed in
                                                   // place.
                                                   if (Ok && !Rows.empty() && !Rows.front().Value.isEmpty()) {
                                                       bool number = false;
                                                       const int read = Rows.front().Value.trimmed().toInt(&number);
                                                       value = number ? read : kFailed;
                                                   }
                                                   QString text;
                                                   // The pressed button selects the wording: a reading
                                                   // of 37 becomes "37 %." for the CPU, and both memory
                                                   // buttons share the bytes text.
                                                   if (value == kFailed) {
                                                       text = QStringLiteral(" Gathering Failed. ");
                                                   } else if (Button == ui->BTN_GetCPU) {
                                                       text = QStringLiteral("%1 %.").arg(value);
                                                   } else if (Button == ui->BTN_GetTemp) {
                                                       text = QStringLiteral(" at %1 degrees centigrade.").arg(value);
                                                   } else {
                                                       text = QStringLiteral("%1 bytes.").arg(value);
                                                   }
                                                   // Released before the message opens, so the wait
                                                   // cursor does not stay up while the user reads it.
                                                   SetBusy(false);
                                                   FContext.Admin.ShowInfo(Caption, text);
                                                   Q_EMIT Answered();
                                               });
    // Nothing was queued, so the count raised above is given back here; otherwise the test buttons
    // would stay disabled.
    if (!queued) {
        SetBusy(false);
    }
}

void TFE_SetSNMPOid::CB_TrafficClick() {
    ui->TL_PortIndex->clear();
    if (!ui->CB_Traffic->isChecked()) {
        return;
    }
    struct TPorts {
        QStringList Names;
    };
    // -1 tells the observer's index query that no port count is known.
    const int count = FPortCount.value_or(-1);
    SetBusy(true);
    // The first function works on the observer with copies of the target and the count and does
    // not touch the form. Its result is handed to the second function, which fills the list.
    const bool queued = FObserver.Post<TPorts>(
        [target = FTarget, count](TNetDeviceObserver& O) {
            TPorts out;
            QStringList indexes;
            if (!O.PointAt(target)) {
                return out;
            }
            O.GetPortIfIndexes(count, false, false, indexes);
            if (indexes != O.PortIfIndexList()) {
                O.PortIfIndexList() = indexes;
            }
            if (indexes.isEmpty()) {
                return out;
            }
            TSNMP_Info& request = O.RequestList();
            request.Clear();
            // One row per port: index 3 asks for 1.3.6.1.2.1.2.2.1.2.3, that interface's
            // description.
            for (const QString& index : indexes) {
                request.Add(kIfDescrColumn + index, QString(), SnmpInteger);
            }
            // When the request fails the names stay empty, and the answer below then shows an
            // empty list and still releases the busy count.
            if (O.Request(kObserverPduGet)) {
                for (const TSNMPObject& row : O.ResultRows()) {
                    out.Names << row.Value;
                }
            }
            return out;
        },
        this,
        [this](TPorts Ports) {
            ui->TL_PortIndex->clear();
            for (int i = 0; i < Ports.Names.size(); ++i) {
                // The first column is the position in the answer, counted from 1, not the
                // interface index. The tree owns the new item, and clear() deletes it.
                new QTreeWidgetItem(ui->TL_PortIndex, {QString::number(i + 1), Ports.Names[i]});
            }
            SetBusy(false);
            Q_EMIT Answered();
        });
    if (!queued) {
        SetBusy(false);
    }
}

QString TFE_SetSNMPOid::CheckRecord() {
    TGatheringRecord& r = FCurrent;
    // Brings a flag in line with its OID after the cut: an empty OID clears the bit, any other
    // text sets it. The checks below then look only at values whose flag is on.
    const auto flag = [&r](std::uint16_t Flag, const QString& Oid) {
        if (Oid.isEmpty()) {
            r.Flags &= static_cast<std::uint16_t>(~Flag);
        } else {
            r.Flags |= Flag;
        }
    };
    flag(kGatherCPU, r.OidCPU);
    flag(kGatherMEM, r.OidMem);
    flag(kGatherTEMP, r.OidTemp);
    flag(kGatherFAN, r.OidFAN);
    const int comma = r.FanStatusValue.indexOf(QLatin1Char(','));
    // Cutting the joined text to its limit can drop the comma. Then comma is -1, left(-1) and
    // mid(0) both return the whole text, and the check for equal values refuses it.
    const QString ok = r.FanStatusValue.left(comma);
    const QString failed = r.FanStatusValue.mid(comma + 1);
    struct TCheck {
        std::uint16_t Flag;
        bool Fails;
        const char* Text;
    };
    const bool fan = (r.Flags & kGatherFAN) != 0;
    const TCheck checks[] = {
        {kGatherCPU, (r.Flags & kGatherCPU) != 0 && !DigitsAndDots(r.OidCPU), " Invalid Oid (CPU Usage)"},
        {kGatherMEM, (r.Flags & kGatherMEM) != 0 && !DigitsAndDots(r.OidTotMem), " Invalid Oid (Total Memory)"},
        {kGatherMEM, (r.Flags & kGatherMEM) != 0 && !DigitsAndDots(r.OidMem), " Invalid Oid (Used Memory)"},
        {kGatherTEMP, (r.Flags & kGatherTEMP) != 0 && !DigitsAndDots(r.OidTemp), " Invalid Oid (Temperature)"},
        {kGatherFAN, fan && !DigitsAndDots(r.OidFAN), " Invalid FAN Status value(FAN Status)"},
        {kGatherFAN, fan && ok.isEmpty(), " Invalid FAN Status value(FAN OK)"},
        {kGatherFAN, fan && failed.isEmpty(), " Invalid FAN Status value(FAN Failed)"},
        {kGatherFAN, fan && ok == failed, " Invalid FAN Status value(FAN OK = FAN Failed)"},
    };
    // The first failing row in table order decides the message, so one problem is reported at a
    // time. Its flag is also cleared in FCurrent.
    for (const TCheck& c : checks) {
        if (c.Fails) {
            r.Flags &= static_cast<std::uint16_t>(~c.Flag);
            return QString::fromLatin1(c.Text);
        }
    }
    return {};
}

void TFE_SetSNMPOid::BTN_OkClick() {
    // Collects afresh, so a flag cleared by an earlier refused attempt does not carry over into
    // this one.
    FCurrent = Collect();
    const QString finding = CheckRecord();
    if (!finding.isEmpty()) {
        FContext.Admin.ShowError(kCaption, finding);
        return;
    }
    accept();
}

int TFE_SetSNMPOid::Execute(QWidget* Owner, const TDeviceEditorContext& Context, TNetDeviceObserver& Observer,
                            const TObserverTarget& Target, std::optional<int> PortCount, TGatheringRecord& Record) {
    TFE_SetSNMPOid form(Owner, Context, Observer, Target, PortCount);
    form.Load(Record);
    // The form completes only its own copy of the context, so this one needs its defaults too
    // before its Admin is used.
    TDeviceEditorContext c = Context;
    c.CompleteDefaults();
    const int result = c.Admin.Exec(form);
    if (result == QDialog::Accepted) {
        Record = form.Current();
    }
    return result;
}

} // namespace kro::console
