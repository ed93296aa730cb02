#pragma once
// The switches waiting for automatic configuration, as the server lists them (reply 1570): one item per MAC,
// shown as a table model (MAC, name). Items are shared: a queued 1572 keeps its item alive after the list drops it.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kro::console {

class TConfigItem {
public:
    // Record: one 247-byte record of the 1570 reply (shorter input is padded with zeros, longer cut).
    explicit TConfigItem(const QByteArray& Record);

    std::int32_t GetID() const;
    // The record from offset 4 on.
    QByteArray GetRecordBytes() const { return FRecord.mid(4); }
    QString GetName() const;
    const QByteArray& Record() const { return FRecord; }
    // Replaces the record with an edited copy of the same 247 bytes (the new-device registration); false, and
    // nothing changed, for any other size.
    bool StoreRecord(QByteArrayView Record);
    // Copies the int at 72 of a newer record of the same switch.
    void Refresh(const QByteArray& Record);

    static std::array<std::uint8_t, 6> MACOf(const QByteArray& Record);

    bool Seen = true;
    QString MACText;            // "00-1A-2B-3C-4D-5E"
    std::uint64_t MACValue = 0; // first byte highest
    int ConfigCount = 0;        // confirmations given in the new-device registration

private:
    QByteArray FRecord;
};

class TConfigSpooler : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { colMAC = 0, colName = 1, colCount = 2 };

    explicit TConfigSpooler(QObject* Parent = nullptr);
    ~TConfigSpooler() override;

    // The server's list: Records holds Count records of 247 bytes (a count beyond the bytes is cut to them).
    // Items of MACs not listed are removed. Returns the number of items.
    int Update(const QByteArray& Records, int Count);
    std::shared_ptr<TConfigItem> FindByMAC(const std::array<std::uint8_t, 6>& MAC) const;
    // The item of a row, none outside the list.
    std::shared_ptr<TConfigItem> Item(int Row) const;
    void ClearList();
    int GetCount() const { return static_cast<int>(FItems.size()); }
    bool isEmpty() const { return FIsEmpty; }

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    int RowOf(std::uint64_t MAC) const;

    // In the order the server first listed them.
    std::vector<std::shared_ptr<TConfigItem>> FItems;
    bool FIsEmpty = true;
};

} // namespace kro::console
