#pragma once
// The SNMP views of the device summary: the view tree, each view's columns, what it reads from the device and
// how the values become texts, and the colours of the result cells. The reads go through ISummaryAgent, which the
// summary runs on its observer's worker; everything here is free of widgets so that the worker can build a whole
// view and hand it to the GUI thread at once.

#include "common/SNMPManager.h"
#include "console/core/U_KRO_OBJ.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QStandardItemModel;

namespace kro::console {

// Views by index: the root, two groups and their tables and statistics.
enum TSummaryViewIndex : int {
    svSystem = 0,
    svTables = 1,
    svNIC = 2,
    svARP = 3,
    svIPAddress = 4,
    svRoute = 5,
    svPoE = 6,
    svStatistics = 7,
    svInterface = 8,
    svIP = 9,
    svICMP = 10,
    svTCP = 11,
    svUDP = 12,
};
inline constexpr int kSummaryViewCount = 13;
extern const std::array<const char*, kSummaryViewCount> SummaryViewNames;

// Whether a device's tree holds the view of Index.
bool SummaryViewShown(int Index, bool IKQ, bool PoE, bool Wireless);
// The index of a node's text, 0 when it names no view.
int SummaryViewIndexOf(const QString& Text);
// The parent view of Index (-1 for the root).
int SummaryViewParent(int Index);
// The description a group view shows for its child view.
QString SummaryViewDescription(int Index);

// Column kinds: 0 left text, 1 number "#,##0 ", 2 number "0 M", 3 right text, 4 centred text.
struct TResultColumn {
    QString Caption;
    int Kind = 0;
    int Width = 0;
};
std::vector<TResultColumn> SummaryColumns(int Index, bool Wireless, bool IKQ);
Qt::Alignment ColumnAlignment(int Kind);

// One row of a view: its cells, the image of its first cell (-1 for the "Total" row) and, for the interface
// statistics, its children.
struct TResultRow {
    QStringList Cells;
    int Image = 5;
    std::vector<TResultRow> Children;
};

struct TSummaryResult {
    std::vector<TResultRow> Rows;
    // The admin states that the interface table read: port number and value, stored by the GUI thread.
    std::vector<std::pair<int, int>> AdminStates;
    // Errors of the view, for the log.
    QStringList Errors;
};

// SNMP access of the views. Get answers one row per requested OID in request order; both are false when the
// device did not answer.
class ISummaryAgent {
public:
    virtual ~ISummaryAgent() = default;
    virtual bool Get(const QStringList& Oids, std::vector<TSNMPObject>& Rows) = 0;
    virtual bool Walk(const QString& Oid, std::vector<TSNMPObject>& Rows) = 0;
    // A pause between walks of a chassis switch.
    virtual void Pause(int Milliseconds) = 0;
};

// What the views need of a device, copied on the GUI thread.
struct TSummaryDeviceInfo {
    int DeviceID = 0;
    bool OwnKind = false;
    bool IKQ = false;
    bool Wireless = false;
    bool Chassis = false;
    bool PoE = false;
    bool GeXe = false;
    int LinkState = 0;
    int PortCount = 0;
    TConsoleModelRecord Model{};
    QStringList PortIndexes;            // the interface index of port k at k - 1
    std::vector<int> OperStates;        // the state value (link byte, speed code ...) of port k at k - 1
    std::vector<QByteArray> PoEEntries; // the 9-byte PoE entry of port k at k - 1
    std::vector<int> PoEAdmin;          // port k at k - 1
};
TSummaryDeviceInfo SummaryDeviceInfo(const TKRODevice& Device);

// ---- Text rules

// The index of Oid below Column ("1.3.6.1.2.1.2.2.1.5", "1.3.6.1.2.1.2.2.1.5.12" gives "12"); empty when Oid is
// not below Column.
QString OidIndexOf(const QString& Column, const QString& Oid);
// ifSpeed as text; for the 32-bit maxima nothing, with HighSpeed set for other devices than chassis switches.
QString SpeedText(qint64 Speed, bool Chassis, bool* HighSpeed);
// ifHighSpeed (Mbit/s) as text: "0 G" of Mbit/s / 1000 for a port that is up, "0 M" otherwise.
QString HighSpeedText(qint64 Mbps, bool Up);
QString AdminStatusText(qint64 Value);
// "Up" or "Down" by the link byte of a port's state value; empty for other link values.
QString OperStatusText(std::int32_t PortStateValue);
// "xe", "ge" or "fe" by the model's port ranges, a blank and the number.
QString PoEPortName(const TSummaryDeviceInfo& Info, int Port);
// Hexadecimal digits of Raw, two upper-case digits a byte, with "-" after the sixth digit.
QString HexWithDash(const QByteArray& Raw);
// "#,##0" of a 64-bit number.
QString GroupedNumber(qint64 Value);
// The value of a row as a 64-bit number; 0 when it is none.
qint64 RowNumber(const TSNMPObject& Row);

// A table whose rows come from a walked column and whose further columns are matched to rows by the index that
// follows each column's OID, so a sparse or changing table keeps every value on its own row.
class TIndexedTable {
public:
    using TFormat = std::function<QString(const TSNMPObject&)>;
    explicit TIndexedTable(int Columns) : FColumns(Columns) {}
    // One row per value below Column, in walk order, its text in cell 0.
    void AddRows(const QString& Column, const std::vector<TSNMPObject>& Values, const TFormat& Format, int Image);
    // Each value below Column into cell Cell of the row of its index; values of unknown indexes are skipped.
    void FillColumn(const QString& Column, const std::vector<TSNMPObject>& Values, int Cell, const TFormat& Format);
    std::vector<TResultRow>& Rows() { return FRows; }
    // The row of an index, -1 for none.
    int RowOf(const QString& Index) const { return FIndex.value(Index, -1); }

private:
    int FColumns;
    std::vector<TResultRow> FRows;
    QHash<QString, int> FIndex;
};

// ---- The views (on the worker; the frame has tested the device reachable)

TSummaryResult ShowSystemInfo(ISummaryAgent& Agent, double Now);
TSummaryResult GetInterfaceTable(ISummaryAgent& Agent, const TSummaryDeviceInfo& Info);
TSummaryResult ShowARPTable(ISummaryAgent& Agent);
TSummaryResult GetArpTable_iKQxxx(ISummaryAgent& Agent);
TSummaryResult ShowIPAddressTable(ISummaryAgent& Agent);
TSummaryResult ShowRouteTable(ISummaryAgent& Agent);
TSummaryResult ShowPoETable(const TSummaryDeviceInfo& Info);
TSummaryResult ShowInterfaceStatistics(ISummaryAgent& Agent, const TSummaryDeviceInfo& Info);
TSummaryResult ShowIPStatistics(ISummaryAgent& Agent);
TSummaryResult ShowIPInterfaceStatistics(ISummaryAgent& Agent);
TSummaryResult ShowICMPStatistics(ISummaryAgent& Agent);
TSummaryResult ShowTCPStatistics(ISummaryAgent& Agent);
TSummaryResult ShowUDPStatistics(ISummaryAgent& Agent);
// The rows of a group view: one per child view that the device's tree holds.
TSummaryResult ShowGroupInfo(int Group, const std::vector<int>& ShownViews);
// The view of Index that reads the device (2 for wireless models and the groups read nothing here).
TSummaryResult RunSummaryView(int Index, ISummaryAgent& Agent, const TSummaryDeviceInfo& Info, double Now);

// Appends Rows (with their children) to Model, a cell per column, the row's image on its first cell.
inline constexpr int kResultImageRole = Qt::UserRole + 1;
void AppendResultRows(QStandardItemModel& Model, const std::vector<TResultRow>& Rows,
                      const std::vector<TResultColumn>& Columns);

// ---- Cell colours

struct TCellStyle {
    QColor Text;
    QColor Background; // invalid: the list's own
    bool Bold = false;
};
// The style of a non-empty cell of a normal row; none keeps the list's default.
std::optional<TCellStyle> ResultCellStyle(int View, const QString& Caption, const QString& Text, bool Focused,
                                          bool Wireless);
// The style of the "Total" row.
TCellStyle TotalRowStyle(bool Focused);

} // namespace kro::console
