/*
 * Lets the operator type a group's name and description and pick its parent from a drop-down group
 * tree. ShowIpGroupEditDlg runs the dialog modally and copies the texts back after OK. The tree
 * reports a choice through its CloseUp signal, which fills the read-only parent field. NameChange
 * guards the OK button, so a name that is empty or taken cannot be accepted by it.
 */
#include "console/ipm/UF_IpGroupEditDlg.h"

#include "console/services/U_BoxCharset.h"

#include "console/ipm/UF_GroupTree.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kro::console {

TFM_IpGroupEditDlg::TFM_IpGroupEditDlg(QWidget* Owner, TKroDatabase* Database, const QString& ParentName,
                                       const QString& Name, const QString& Descript, int Mode, int GroupType,
                                       TNameTest NameTest)
    : QDialog(Owner), FPicker(CreateGroupTree(this, Database)), FNameTest(std::move(NameTest)) {
    setObjectName(QStringLiteral("FM_IpGroupEditDlg"));
    if (GroupType == 30) {
        setWindowTitle(Mode == 0 ? QStringLiteral("Registration new user group.") : QStringLiteral("Edit user group."));
    }
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    PE_Parent = new QLineEdit(this);
    PE_Parent->setReadOnly(true);
    BTN_Parent = new QToolButton(this);
    BTN_Parent->setArrowType(Qt::DownArrow);
    auto* parentRow = new QHBoxLayout;
    parentRow->addWidget(PE_Parent, 1);
    parentRow->addWidget(BTN_Parent);
    form->addRow(QStringLiteral("Parent Group Name"), parentRow);
    EB_Name = new QLineEdit(this);
    form->addRow(QStringLiteral("Group Name"), EB_Name);
    EB_Descript = new QLineEdit(this);
    form->addRow(QStringLiteral("Description"), EB_Descript);
    layout->addLayout(form);
    BTN_OK = new QPushButton(QStringLiteral("OK"), this);
    BTN_OK->setDefault(true);
    BTN_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BTN_OK);
    buttons->addWidget(BTN_Cancel);
    layout->addLayout(buttons);

    // While editing, the group itself is not offered as its own parent.
    FPicker->LoadGroups(GroupType, Name, Mode == 0);
    // A tree with a single node leaves nothing to choose, so the parent field and its arrow are
    // greyed; from two nodes on both work.
    const bool parents = FPicker->NodeCount() > 1;
    PE_Parent->setEnabled(parents);
    BTN_Parent->setEnabled(parents);
    // An empty parent is shown as "Root", and after OK the caller gets that word back, not the
    // empty string.
    PE_Parent->setText(ParentName.isEmpty() ? QStringLiteral("Root") : ParentName);
    EB_Name->setText(Name);
    EB_Descript->setText(Descript);
    UseConsoleCharset({PE_Parent, EB_Name, EB_Descript});
    connect(EB_Name, &QLineEdit::textChanged, this, &TFM_IpGroupEditDlg::NameChange);
    connect(BTN_Parent, &QToolButton::clicked, this, &TFM_IpGroupEditDlg::DropParents);
    connect(FPicker, &TFM_GroupTree::CloseUp, this, [this] {
        // Closing the tree without a group leaves the parent shown before.
        if (!FPicker->GroupName().isEmpty()) {
            PE_Parent->setText(FPicker->GroupName());
        }
    });
    connect(BTN_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BTN_Cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The name was set before textChanged was connected, so the first state of OK has to be worked
    // out here.
    NameChange();
}

void TFM_IpGroupEditDlg::DropParents() {
    FPicker->DropDown(PE_Parent);
}

void TFM_IpGroupEditDlg::NameChange() {
    const QString name = EB_Name->text().trimmed();
    // The test sees the trimmed name, the same form the caller receives: " Sales " is tested as
    // "Sales". Without a test function, a name that is not empty is enough.
    BTN_OK->setEnabled(!name.isEmpty() && !(FNameTest && FNameTest(name)));
}

bool ShowIpGroupEditDlg(QWidget* Owner, TKroDatabase* Database, QString& ParentName, QString& Name, QString& Descript,
                        int Mode, int GroupType, const TFM_IpGroupEditDlg::TNameTest& NameTest) {
    TFM_IpGroupEditDlg dialog(Owner, Database, ParentName, Name, Descript, Mode, GroupType, NameTest);
    // On cancel the three reference arguments keep what the caller passed in.
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    ParentName = dialog.PE_Parent->text().trimmed();
    Name = dialog.EB_Name->text().trimmed();
    Descript = dialog.EB_Descript->text().trimmed();
    return true;
}

} // namespace kro::console
