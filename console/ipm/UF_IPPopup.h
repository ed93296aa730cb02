#pragma once
// The address map of one /24 network of the detected-host page: the 255 host numbers in a grid, each cell coloured
// by what the page knows of that address (online, offline, duplicate) with a corner mark for DHCP and registered
// hosts, the counts of the class and the details of the chosen address. The page opens the panel from a class row.

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

class QLabel;
class QModelIndex;
class QTableWidget;

namespace kro::console {

class TFM_PopupEditor : public QWidget {
    Q_OBJECT

public:
    struct TEntry {
        QString Mac;
        int Number = 0; // 0: no host with this number
        QString DeviceName;
        int Port = 0;
        int VLAN = 0;
        QString UserName;
        QString HostName;
        bool Online = false;
        bool DHCP = false;
        bool Duplicate = false;
        bool Registered = false;
    };
    struct TCounts {
        int Online = 0;
        int Offline = 0;
        int Duplicate = 0;
        int Registered = 0;
        int DHCP = 0;
    };

    explicit TFM_PopupEditor(QWidget* Parent = nullptr);

    // Clears the map for the class of the network number (its last octet 0).
    void SetClass(std::int64_t Network);
    // SetClass with the class row's number, then every host row below it; false for a row that is no class row.
    bool LoadClass(const QModelIndex& ClassRow);
    // Shows the details of number N (1 to 255) and marks its cell.
    void ShowDetails(int N);

    const TEntry& Entry(int N) const { return FEntries.at(static_cast<std::size_t>(N)); }
    const TCounts& Counts() const { return FCounts; }
    int Selected() const { return FSelected; }
    QString Prefix() const { return FPrefix; }

    QWidget* PN_IPPopUp;
    QLabel* La_Title;
    QLabel* La_Comment;
    QLabel* La_Online;
    QLabel* La_Offline;
    QLabel* La_Reg;
    QLabel* La_UnAsgn;
    QLabel* La_DHCP;
    QLabel* La_Dupli;
    QTableWidget* IP_Grid;

private:
    std::array<TEntry, 256> FEntries{};
    TCounts FCounts;
    std::int64_t FNetwork = 0;
    QString FPrefix;
    int FSelected = 0;
};

// The cell colours of the map.
inline constexpr unsigned kMapOffline = 0xE7E7E7;   // light grey
inline constexpr unsigned kMapDuplicate = 0xFFC2A6; // light orange (RGB)
inline constexpr unsigned kMapOnline = 0xFFFF00;    // yellow

} // namespace kro::console
