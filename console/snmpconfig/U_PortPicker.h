#pragma once
// The common part of the two port pickers: the port groups of a device, two rows of port boxes (eight a row in a
// grid), "Select All", OK and Cancel, the parsing of port-list texts into box ranges and the added and removed
// ports of a new selection.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QGridLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace kro::console {

class TKRODevice;

// The port groups of a device's model; a group whose first port is 0 does not exist.
struct TPortGroups {
    int Layout = 0; // the layout number
    int ModelCode = -1;
    int FeFirst = 0, FeLast = 0;
    int GeFirst = 0, GeLast = 0;
    int XeFirst = 0, XeLast = 0;
    int FourthFirst = 0;
    bool GeXeNaming = false; // ports are named ge and xe rather than fe and ge
    bool XePorts = false;
    int Flags1 = 0; // byte 1 of the model's feature flags

    static TPortGroups Of(const TKRODevice& Device);
    bool HasFe() const { return FeFirst != 0; }
    bool HasGe() const { return GeFirst != 0; }
    bool HasXe() const { return XeFirst != 0; }
    int FeSize() const { return HasFe() ? FeLast - FeFirst + 1 : 0; }
    int GeSize() const { return HasGe() ? GeLast - GeFirst + 1 : 0; }
    int XeSize() const { return HasXe() ? XeLast - XeFirst + 1 : 0; }
};

// A range of box indexes that a part of a port text names.
struct TBoxRange {
    int First = 0;
    int Last = -1;
};

class TPortPickerBase : public QDialog {
    Q_OBJECT

public:
    // The box that shows a part that does not parse (a stop box by default); tests put their own.
    static std::function<void(const QString&)>& ErrorBox();

    std::vector<QCheckBox*> Row1;
    std::vector<QCheckBox*> Row2;
    QWidget* PN_gexe = nullptr;
    QCheckBox* cb_ALL = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    // The rows' port texts (empty for a row without ticks).
    QString RowText(const std::vector<QCheckBox*>& Row) const;
    // The two rows' texts joined with "," (the selection as OK would give it).
    QString SelectionText() const;
    // Text without a leading and a trailing comma.
    static QString TrimCommas(QString Text);
    // The box range of one part of a port text; none when it is no number (the error box was shown).
    virtual std::optional<TBoxRange> ParsePortItem(const QString& Part) const = 0;

protected:
    TPortPickerBase(QWidget* Owner, const TKRODevice& Device, const QString& Caption);

    // Makes the boxes of both rows; Row2Shown false hides the second row's panel.
    void MakeRows(const QStringList& Row1Captions, const QStringList& Row2Captions, bool Row1Shown, bool Row2Shown);
    // A part with the group prefixes stripped: its box range, or none (the error box shown) when it is no number.
    // BareGroup gives the range of a part that names a whole group.
    std::optional<TBoxRange> ParseRange(const QString& Part, const QStringList& Prefixes,
                                        const std::function<TBoxRange(const QString&)>& BareGroup) const;
    // The single-port items (prefix and two-digit number) of the boxes of a row.
    QStringList RowItems(const std::vector<QCheckBox*>& Row, const QString& Prefix) const;
    // The added and removed ports between two item lists, compacted; none when a list does not compact.
    static bool Differences(const QStringList& New, const QStringList& Old, QString& Added, QString& Removed);
    // Ticks every enabled box of both rows with Checked.
    void TickAll(bool Checked);
    static void Mark(const std::vector<QCheckBox*>& Row, int Index, bool Tick, bool Enable);

    // Where a port of a port text's part stands: its row (none: no box) and its index there.
    struct TBoxPlace {
        const std::vector<QCheckBox*>* Row = nullptr;
        int Index = 0;
    };
    // Calls Each with every non-empty part of a port text and its box range. A part that does not parse (its error
    // box shown) ends the walk when StopAtBad, else it is passed over.
    void ForEachPortRange(const QString& Text, bool StopAtBad,
                          const std::function<void(const QString& Part, const TBoxRange& Range)>& Each) const;
    // The single-port items ("fe05") of a range's boxes, each number Prefix's.
    static void AddItems(QStringList& Items, const QString& Prefix, const TBoxRange& Range);
    // The selection as OK gives it (no leading comma) and its added and removed ports against Current, each text
    // expanded by Expand; false when a list does not compact.
    bool SelectionChange(const QString& Current, const std::function<QStringList(const QString&)>& Expand,
                         QString& Selection, QString& Added, QString& Removed) const;
    // Marks (as Mark does) the box of every port in the parts of Text; Place puts a port from the part's first
    // letter and its index in the part's range. The walk stops at the first part that does not parse.
    void MarkPortText(const QString& Text, bool Tick, bool Enable,
                      const std::function<TBoxPlace(QChar First, int Index)>& Place);

    TPortGroups FGroups;
    QVBoxLayout* FMain = nullptr;
    bool FUpdating = false;

    // Recomputes OK after a tick change.
    virtual void UpdateOk() = 0;
};

// Removes every item of Items from List, keeping List's order.
QStringList WithoutItems(const QStringList& List, const QStringList& Items);

} // namespace kro::console
