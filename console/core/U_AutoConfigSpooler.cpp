/*
 * Turns the server's record list into a Qt table with one shared item per MAC. Update marks the
 * items it holds as unseen, then finds each record's item by the MAC in its bytes: a known one
 * gets four bytes refreshed, an unknown one is appended, and items left unseen are removed. Row
 * numbers can therefore change with an update, while a shared pointer taken through Item or
 * FindByMAC stays usable.
 */
#include "console/core/U_AutoConfigSpooler.h"

#include "console/core/U_ManageRequests.h"

#include "common/CU_Cp949.h"
#include "common/U_ExceptionLog.h"

#include <QtEndian>

#include <algorithm>

namespace kro::console {

namespace {

constexpr int kRecordIDOffset = 0;
// The fields from here on adjoin: name 8 to 71, refreshed int 72 to 75, mark 76, MAC 77 to 82.
constexpr int kRecordNameOffset = 8;
constexpr int kRecordNameSize = 64;
constexpr int kRecordRefreshOffset = 72;
constexpr int kRecordMarkOffset = 76;
constexpr int kRecordMACOffset = 77;
constexpr char kNewItemMark = 72;

// The first byte ends up highest: 00-1A-2B-3C-4D-5E gives 0x001A2B3C4D5E, the number RowOf
// compares.
std::uint64_t MACNumber(const std::array<std::uint8_t, 6>& MAC) {
    std::uint64_t value = 0;
    for (const std::uint8_t b : MAC) {
        value = (value << 8) | b;
    }
    return value;
}

} // namespace

TConfigItem::TConfigItem(const QByteArray& Record) : FRecord(Record.left(kConfigRecordSize)) {
    // From here on the record has its full size, so the fixed offsets used here, in GetID and in
    // GetName stay inside it.
    FRecord.resize(kConfigRecordSize, '\0');
    FRecord[kRecordMarkOffset] = kNewItemMark;
    // Only the constructor derives the MAC number and text; StoreRecord leaves both as they were.
    const std::array<std::uint8_t, 6> mac = MACOf(FRecord);
    MACValue = MACNumber(mac);
    QStringList parts;
    for (const std::uint8_t b : mac) {
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    MACText = parts.join(QLatin1Char('-'));
}

std::int32_t TConfigItem::GetID() const {
    return qFromLittleEndian<std::int32_t>(FRecord.constData() + kRecordIDOffset);
}

QString TConfigItem::GetName() const {
    return ReadCp949Field(FRecord.constData() + kRecordNameOffset, kRecordNameSize);
}

bool TConfigItem::StoreRecord(QByteArrayView Record) {
    if (Record.size() != kConfigRecordSize) {
        WriteExceptionLog(LogError, QStringLiteral("TConfigItem.StoreRecord"),
                          QStringLiteral("record of %1 bytes refused").arg(Record.size()));
        return false;
    }
    FRecord = Record.toByteArray();
    return true;
}

void TConfigItem::Refresh(const QByteArray& Record) {
    // A record that ends before byte 76 changes nothing. Only this int is taken over, so edits
    // stored elsewhere in the record survive the next list.
    if (Record.size() >= kRecordRefreshOffset + 4) {
        std::copy_n(Record.constData() + kRecordRefreshOffset, 4, FRecord.data() + kRecordRefreshOffset);
    }
}

std::array<std::uint8_t, 6> TConfigItem::MACOf(const QByteArray& Record) {
    std::array<std::uint8_t, 6> mac{};
    if (Record.size() >= kRecordMACOffset + 6) {
        for (int n = 0; n < 6; ++n) {
            mac[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(Record[kRecordMACOffset + n]);
        }
    }
    return mac;
}

TConfigSpooler::TConfigSpooler(QObject* Parent) : QAbstractTableModel(Parent) {}

TConfigSpooler::~TConfigSpooler() = default;

int TConfigSpooler::RowOf(std::uint64_t MAC) const {
    for (std::size_t n = 0; n < FItems.size(); ++n) {
        if (FItems[n]->MACValue == MAC) {
            return static_cast<int>(n);
        }
    }
    return -1;
}

int TConfigSpooler::Update(const QByteArray& Records, int Count) {
    FIsEmpty = false;
    // For 500 bytes and a Count of 3, 500 / 247 gives 2: two records are read and the mismatch is
    // logged. A negative Count becomes 0, which empties the list.
    const int count = std::clamp(Count, 0, static_cast<int>(Records.size() / kConfigRecordSize));
    if (count != Count) {
        WriteExceptionLog(LogError, QStringLiteral("TConfigSpooler.Update"),
                          QStringLiteral("%1 records announced, %2 present").arg(Count).arg(count));
    }
    for (const std::shared_ptr<TConfigItem>& item : FItems) {
        item->Seen = false;
    }
    for (int n = 0; n < count; ++n) {
        const QByteArray record = Records.mid(static_cast<qsizetype>(n) * kConfigRecordSize, kConfigRecordSize);
        // The search includes items added earlier in this loop, so a MAC listed twice refreshes
        // its item instead of getting a second row. New items start with Seen set and so pass the
        // removal below.
        const int row = RowOf(MACNumber(TConfigItem::MACOf(record)));
        if (row >= 0) {
            FItems[static_cast<std::size_t>(row)]->Seen = true;
            FItems[static_cast<std::size_t>(row)]->Refresh(record);
            Q_EMIT dataChanged(index(row, 0), index(row, colCount - 1));
            continue;
        }
        const int at = static_cast<int>(FItems.size());
        beginInsertRows(QModelIndex(), at, at);
        FItems.push_back(std::make_shared<TConfigItem>(record));
        endInsertRows();
    }
    // Backwards, since erasing a row shifts only the rows after it, which have been checked
    // already.
    for (int row = static_cast<int>(FItems.size()) - 1; row >= 0; --row) {
        if (!FItems[static_cast<std::size_t>(row)]->Seen) {
            beginRemoveRows(QModelIndex(), row, row);
            FItems.erase(FItems.begin() + row);
            endRemoveRows();
        }
    }
    FIsEmpty = FItems.empty();
    return static_cast<int>(FItems.size());
}

std::shared_ptr<TConfigItem> TConfigSpooler::FindByMAC(const std::array<std::uint8_t, 6>& MAC) const {
    const int row = RowOf(MACNumber(MAC));
    return row >= 0 ? FItems[static_cast<std::size_t>(row)] : nullptr;
}

std::shared_ptr<TConfigItem> TConfigSpooler::Item(int Row) const {
    return Row >= 0 && Row < static_cast<int>(FItems.size()) ? FItems[static_cast<std::size_t>(Row)] : nullptr;
}

void TConfigSpooler::ClearList() {
    if (FItems.empty()) {
        FIsEmpty = true;
        return;
    }
    beginResetModel();
    FItems.clear();
    endResetModel();
    FIsEmpty = true;
}

int TConfigSpooler::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

int TConfigSpooler::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : colCount;
}

QVariant TConfigSpooler::data(const QModelIndex& Index, int Role) const {
    const std::shared_ptr<TConfigItem> item = Item(Index.row());
    if (!item || Role != Qt::DisplayRole) {
        return {};
    }
    // The name is decoded from the record at each call, so one changed by StoreRecord appears when
    // a view next asks.
    return Index.column() == colMAC ? QVariant(item->MACText) : QVariant(item->GetName());
}

QVariant TConfigSpooler::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) {
        return {};
    }
    return Section == colMAC ? QVariant(QStringLiteral("MAC")) : QVariant(QStringLiteral("Name"));
}

} // namespace kro::console
