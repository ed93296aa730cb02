#pragma once
// The IP group editor: collects and checks the parent, name and description of a new or an existing group; the
// opener stores them.

#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TFM_GroupTree;

class TFM_IpGroupEditDlg : public QDialog {
    Q_OBJECT

public:
    // True when a group of that name exists (one that is not the edited group).
    using TNameTest = std::function<bool(const QString& Name)>;

    // Mode 0 makes a new group, 1 edits the group named Name.
    TFM_IpGroupEditDlg(QWidget* Owner, TKroDatabase* Database, const QString& ParentName, const QString& Name,
                       const QString& Descript, int Mode, int GroupType, TNameTest NameTest);

    TFM_GroupTree* Picker() const { return FPicker; }
    void DropParents();

    QLineEdit* PE_Parent;
    QToolButton* BTN_Parent;
    QLineEdit* EB_Name;
    QLineEdit* EB_Descript;
    QPushButton* BTN_OK;
    QPushButton* BTN_Cancel;

private:
    void NameChange();

    TFM_GroupTree* FPicker;
    TNameTest FNameTest;
};

// True when closed with OK: ParentName, Name and Descript then hold the trimmed texts.
bool ShowIpGroupEditDlg(QWidget* Owner, TKroDatabase* Database, QString& ParentName, QString& Name, QString& Descript,
                        int Mode, int GroupType, const TFM_IpGroupEditDlg::TNameTest& NameTest);

} // namespace kro::console
