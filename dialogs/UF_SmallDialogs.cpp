#include "dialogs/UF_SmallDialogs.h"

#include "common/ui/LumaGradient.h"
#include "dialogs/DlgCommon.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTranslator>
#include <QVBoxLayout>

namespace kro::dialogs {
namespace {

QPushButton* Button(QWidget* Parent, const char* Name, const QString& Text) {
    auto* b = new QPushButton(Text, Parent);
    b->setObjectName(QLatin1String(Name));
    b->setAutoDefault(false);
    return b;
}

QLineEdit* Edit(QWidget* Parent, const char* Name, int MaxLength) {
    auto* e = new QLineEdit(Parent);
    e->setObjectName(QLatin1String(Name));
    e->setMaxLength(MaxLength);
    return e;
}

} // namespace

TFM_SetServerIP::TFM_SetServerIP(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("FM_SetServerIP"));
    resize(344, 161);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 8);
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("PN_Header"));
    header->setAutoFillBackground(true);
    QPalette pal = header->palette();
    pal.setColor(QPalette::Window, Qt::white);
    header->setPalette(pal);
    header->setFixedHeight(70);
    auto* hbox = new QVBoxLayout(header);
    hbox->setContentsMargins(12, 6, 0, 0);
    La_Title = new QLabel(QStringLiteral("Server IP Address Setting..."), header);
    La_Title->setObjectName(QStringLiteral("La_Title"));
    QFont bold = La_Title->font();
    bold.setBold(true);
    La_Title->setFont(bold);
    La_Comment = new QLabel(
        QStringLiteral("It is impossible to connect with the set server. \nCheck Server IP address "), header);
    La_Comment->setObjectName(QStringLiteral("La_Comment"));
    auto* line = new TLumaGradient(header);
    line->setObjectName(QStringLiteral("LumaGradient1"));
    line->SetStyle(TLumaGradient::grHorizontal);
    line->SetStartColor(0x0000FF);
    line->setFixedHeight(3);
    hbox->addWidget(La_Title);
    hbox->addWidget(La_Comment);
    hbox->addStretch();
    hbox->addWidget(line);
    outer->addWidget(header);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 4, 12, 0);
    row->addWidget(new QLabel(QStringLiteral("Server IP Address"), this));
    EB_Address = Edit(this, "EB_Address", kServerAddressMaxLength);
    EB_Address->setAlignment(Qt::AlignCenter);
    row->addWidget(EB_Address);
    outer->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    BTN_OK = Button(this, "BTN_OK", QStringLiteral("OK"));
    BTN_Cancel = Button(this, "BTN_Cancel", QStringLiteral("Cancel"));
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Cancel);
    outer->addLayout(buttons);
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    EB_Address->setFocus();
}

void TFM_SetServerIP::showEvent(QShowEvent* Event) {
    const QString prefix = IsCustomerEdition() ? QStringLiteral("Zandor IBW Kroleth V") : QStringLiteral("Kroleth V");
    setWindowTitle(prefix + ProgramVersion(2));
    QDialog::showEvent(Event);
}

void TFM_SetServerIP::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TFM_SetServerIP::done(int Result) {
    QApplication::beep();
    QDialog::done(Result);
}

TFM_RenameDlg::TFM_RenameDlg(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("FM_RenameDlg"));
    setWindowTitle(QStringLiteral("Input new device name.."));
    resize(304, 142);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Current Name"), this), 0, 0);
    EB_OldName = Edit(this, "EB_OldName", 32767);
    EB_OldName->setEnabled(false);
    grid->addWidget(EB_OldName, 1, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("New Name"), this), 2, 0);
    EB_NewName = Edit(this, "EB_NewName", 50);
    grid->addWidget(EB_NewName, 3, 0, 1, 2);
    BTN_OK = Button(this, "BTN_OK", QStringLiteral("OK"));
    BTN_OK->setDefault(true);
    BTN_Cancel = Button(this, "BTN_Cancel", QStringLiteral("Cancel"));
    grid->addWidget(BTN_OK, 4, 0);
    grid->addWidget(BTN_Cancel, 4, 1);
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    EB_NewName->setFocus();
}

void TFM_RenameDlg::SetKind(std::int32_t Kind) {
    FKind = Kind;
    switch (Kind) {
    case 1:
        setWindowTitle(QStringLiteral("Input new device name.."));
        break;
    case 2:
        setWindowTitle(QStringLiteral("Input new ip user group name.."));
        break;
    case 3:
        setWindowTitle(QStringLiteral("Input new ip user name.."));
        break;
    default:
        break;
    }
}

TFM_InputStrDlg::TFM_InputStrDlg(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("FM_InputStrDlg"));
    resize(287, 100);
    auto* grid = new QGridLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    EB_InputStr = Edit(this, "EB_InputStr", 50);
    grid->addWidget(Label1, 0, 0, 1, 2);
    grid->addWidget(EB_InputStr, 1, 0, 1, 2);
    BTN_OK = Button(this, "BTN_OK", QStringLiteral("OK"));
    BTN_OK->setDefault(true);
    BTN_Cancel = Button(this, "BTN_Cancel", QStringLiteral("Cancel"));
    grid->addWidget(BTN_OK, 2, 0);
    grid->addWidget(BTN_Cancel, 2, 1);
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    EB_InputStr->setFocus();
}

QString TFM_InputStrDlg::Execute(const QString& Caption, const QString& Prompt, bool* Accepted) {
    setWindowTitle(Caption);
    Label1->setText(Prompt);
    const bool ok = exec() == QDialog::Accepted;
    if (Accepted != nullptr) {
        *Accepted = ok;
    }
    return ok ? EB_InputStr->text().trimmed() : QString();
}

TFM_InputMaxCount::TFM_InputMaxCount(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("FM_InputMaxCount"));
    setWindowTitle(QStringLiteral(" Warning"));
    resize(406, 161);
    auto* grid = new QGridLayout(this);
    La_Msg = new QLabel(this);
    La_Msg->setObjectName(QStringLiteral("La_Msg"));
    La_Current = new QLabel(this);
    La_Current->setObjectName(QStringLiteral("La_Current"));
    se_MaxCount = new QSpinBox(this);
    se_MaxCount->setObjectName(QStringLiteral("se_MaxCount"));
    se_MaxCount->setEnabled(false);
    se_MaxCount->setButtonSymbols(QAbstractSpinBox::NoButtons);
    se_MaxCount->setRange(0, INT32_MAX);
    La_New = new QLabel(this);
    La_New->setObjectName(QStringLiteral("La_New"));
    se_NewCount = new QSpinBox(this);
    se_NewCount->setObjectName(QStringLiteral("se_NewCount"));
    se_NewCount->setAlignment(Qt::AlignCenter);
    CB_Rebooting = new QCheckBox(this);
    CB_Rebooting->setObjectName(QStringLiteral("CB_Rebooting"));
    CB_Rebooting->setEnabled(false);
    BTN_OK = Button(this, "BTN_OK", QString());
    BTN_OK->setEnabled(false);
    BTN_Cancel = Button(this, "BTN_Cancel", QString());
    grid->addWidget(La_Msg, 0, 0, 1, 4);
    grid->addWidget(La_Current, 1, 0);
    grid->addWidget(se_MaxCount, 1, 1);
    grid->addWidget(La_New, 1, 2);
    grid->addWidget(se_NewCount, 1, 3);
    grid->addWidget(CB_Rebooting, 2, 0, 1, 2);
    grid->addWidget(BTN_OK, 2, 2);
    grid->addWidget(BTN_Cancel, 2, 3);

    // The English texts stand here; the translation file of the user's locale replaces them.
    QTranslator tr;
    FKorean = QLocale().language() == QLocale::Korean &&
              tr.load(QLocale(), QStringLiteral("KRO01"), QStringLiteral("_"), QStringLiteral(":/kro01/i18n"));
    auto text = [&](const char* Source) {
        const QString t = FKorean ? tr.translate("TFM_InputMaxCount", Source) : QString();
        return t.isEmpty() ? QString::fromUtf8(Source) : t;
    };
    La_Msg->setText(text(QT_TRANSLATE_NOOP(
        "TFM_InputMaxCount", "Server has exceeded the number of devices in the set.\n\nEnter your "
                             "Server to manage the maximum number of devices\nAre required to re-boot.")));
    La_Current->setText(text(QT_TRANSLATE_NOOP("TFM_InputMaxCount", "Current")));
    La_New->setText(text(QT_TRANSLATE_NOOP("TFM_InputMaxCount", "New")));
    CB_Rebooting->setText(text(QT_TRANSLATE_NOOP("TFM_InputMaxCount", "Server Re-Booting")));
    BTN_OK->setText(text(QT_TRANSLATE_NOOP("TFM_InputMaxCount", "OK")));
    BTN_Cancel->setText(text(QT_TRANSLATE_NOOP("TFM_InputMaxCount", "Cancel")));
    if (FKorean) {
        resize(387, height());
    }

    connect(se_NewCount, &QSpinBox::valueChanged, this, [this](int Value) { SetNewCount(Value); });
    connect(CB_Rebooting, &QCheckBox::toggled, this, [this](bool On) { FReboot = On; });
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFM_InputMaxCount::SetCounts(std::int32_t Ceiling, std::int32_t Current) {
    FCurrentCount = Current;
    se_MaxCount->setValue(Current);
    const QSignalBlocker quiet(se_NewCount);
    se_NewCount->setRange(Current, std::max(Current, Ceiling));
    se_NewCount->setValue(Current + Current / 10);
    SetNewCount(se_NewCount->value());
}

void TFM_InputMaxCount::SetNewCount(std::int32_t Count) {
    FChosenCount = Count;
    const bool changed = Count != FCurrentCount;
    BTN_OK->setEnabled(changed);
    CB_Rebooting->setEnabled(changed);
    CB_Rebooting->setChecked(changed);
}

} // namespace kro::dialogs
