#pragma once
// Sticker labels for hosts: three labels across an A4 sheet (63.5 mm wide, 2.5 mm apart), each with the host's IP
// and MAC address, its user and the site name. The operator unticks hosts, skips the used labels of a partly used
// sheet, and previews and prints (or prints to a PDF file). The layout is built in; there is no layout designer.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

class QLabel;
class QPagedPaintDevice;
class QPushButton;
class QSpinBox;
class QStandardItemModel;
class QTreeView;

namespace kro::console {

// One label of a print run: its place on the sheets (0 the first label of the first sheet) and its texts.
struct THostLabel {
    int Slot = 0;
    QString IP;
    QString Mac;
    QString User;
};

class TFM_HostLabel : public QDialog {
    Q_OBJECT

public:
    enum TColumn : int { colIP, colMac, colUser, colSelect };
    static constexpr int kFieldLength = 20;
    static constexpr int kColumnsPerSheet = 3;
    static constexpr int kRowsPerSheet = 7;

    explicit TFM_HostLabel(QWidget* Owner);

    // The first line is the site name, then "IP,MAC,user" per host; a line of another number of fields is left
    // out. Texts are cut to 20 characters.
    void LoadLabels(QStringList List);
    // The ticked rows, one label each after Skip blank ones.
    std::vector<THostLabel> Labels(int Skip) const;
    // Paints the labels on Device's pages (A4, the built-in layout).
    void Paint(QPagedPaintDevice& Device, int Skip) const;
    // Prints the ticked rows to a PDF file; false when it cannot be written.
    bool WritePdf(const QString& FileName, int Skip) const;
    // "Preview": the print preview, from which the operator prints.
    void BTN_PreviewClick();

    QString SiteName() const { return FSiteName; }
    QStandardItemModel* Model() const { return FModel; }

    QTreeView* DBTV;
    QLabel* La_Count;
    QSpinBox* SE_Skip;
    QPushButton* BTN_Preview;
    QPushButton* BTN_Close;

private:
    void UpdateCount();

    QString FSiteName;
    QStandardItemModel* FModel;
};

// Shows the label dialog for the list modally.
void ShowHostLabels(QWidget* Owner, const QStringList& List);

} // namespace kro::console
