#pragma once
// The device configuration catalogue that ships with the system: which items the console's configuration page
// shows for a switch, how they nest, which OIDs read and write them and what kind of value each holds. It is
// delivered as a tab-separated file (a resource of this library) and seeded into the tables CONFIG and
// CONFIG_9916, which the console reads.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kro {

// One item of the catalogue: the columns of the tables, and where its OID comes from (not stored).
struct TCatalogueRow {
    int NodeLevel = 0;
    int IndexNo = 0;
    int PARENT = 0;
    QString DisplayName;
    QString ConfigName;
    int ImageIdx = -1;
    bool ReadOnly = false;
    QString Oid_R;
    QString Oid_Add;
    QString Oid_Remove;
    QString OID_Refresh;
    QString Discript;
    QString DataType;
    QString RemoveType;
    QString Oid_AddRemoveBuf;
    int NewFlag = 0;
    QString Source; // MIB module and object of the OIDs, or why the item has none
};

struct TConfigCatalogue {
    std::vector<TCatalogueRow> Rows;
    QString MD5; // of the file's bytes, lower-case hexadecimal
};

namespace ConfigCatalogue {

// The two catalogue tables: CONFIG_9916 serves firmware builds above 9915, CONFIG the older ones.
inline constexpr const char* kTable = "CONFIG";
inline constexpr const char* kTable9916 = "CONFIG_9916";
QString TableForFirmwareBuild(int FirmwareBuild);

// The columns of the file in order: the tables' 16, then Source.
const QStringList& FileColumns();
// The most rows a catalogue file may hold.
inline constexpr int kMaxRows = 20000;

// The file that ships.
QByteArray ShippedText();

// The rows of a catalogue file. None, with Error naming the line, when the header is not FileColumns(), a line
// has another number of fields, a number does not read, a level lies outside 0 to 4, an IndexNo repeats, a text
// is longer than its column or the file holds more than kMaxRows rows.
std::optional<TConfigCatalogue> Parse(const QByteArray& Text, QString* Error);

} // namespace ConfigCatalogue
} // namespace kro
