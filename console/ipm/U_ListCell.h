#pragma once
// A cell of the host lists (the IP user list, the registered-host list). It keeps its text and its sort key in
// itself rather than in the item's list of roles: setting them makes no allocation, and a list of fifty thousand
// hosts fills some ten to twenty cells a row. Other roles (a tool tip, a picture) are kept as any item keeps them.

#include <QStandardItem>

namespace kro::console {

// The role the lists sort by; a cell without a key of its own sorts by its text.
inline constexpr int kListSortRole = Qt::UserRole + 1;

class TListCell final : public QStandardItem {
public:
    explicit TListCell(Qt::ItemFlags Flags);

    QVariant data(int Role) const override;
    void multiData(QModelRoleDataSpan Roles) const override;
    void setData(const QVariant& Value, int Role) override;
    QStandardItem* clone() const override;
    int type() const override { return QStandardItem::UserType + 1; }
    // A drag's data: what a plain item with the same flags, text and key writes.
    void write(QDataStream& Out) const override;

private:
    TListCell(const TListCell&) = default;

    QVariant FText;
    QVariant FKey;
    Qt::ItemFlags FFlags;
};

} // namespace kro::console
