/*
 * Answers the text, sort key and flags from the cell's own fields and passes other roles on to
 * QStandardItem. Since the base class knows nothing of these fields, reading, writing, cloning and
 * streaming are all overridden and must stay in step when a field is added.
 */
#include "console/ipm/U_ListCell.h"

namespace kro::console {
namespace {

// The role QStandardItem keeps its flags under.
constexpr int kFlagsRole = Qt::UserRole - 1;

} // namespace

// The flags are not stored as a role: QStandardItem::flags() asks data() for them, which falls
// back on FFlags.
TListCell::TListCell(Qt::ItemFlags Flags) : FFlags(Flags) {}

QVariant TListCell::data(int Role) const {
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return FText;
    case kListSortRole:
        return FKey.isValid() ? FKey : FText;
    case kFlagsRole: {
        // Flags set later (setFlags) are kept as any item keeps them.
        const QVariant flags = QStandardItem::data(Role);
        return flags.isValid() ? flags : QVariant(FFlags.toInt());
    }
    default:
        return QStandardItem::data(Role);
    }
}

void TListCell::multiData(QModelRoleDataSpan Roles) const {
    for (QModelRoleData& role : Roles) {
        role.setData(data(role.role()));
    }
}

void TListCell::setData(const QVariant& Value, int Role) {
    QVariant* kept = Role == Qt::DisplayRole || Role == Qt::EditRole ? &FText : Role == kListSortRole ? &FKey : nullptr;
    if (kept == nullptr) {
        QStandardItem::setData(Value, Role);
        return;
    }
    // The type is compared as well, since QVariant finds an int 1 equal to a double 1.0. An
    // unchanged value emits no change signal.
    if (kept->userType() == Value.userType() && *kept == Value) {
        return;
    }
    *kept = Value;
    emitDataChanged();
}

QStandardItem* TListCell::clone() const {
    return new TListCell(*this);
}

void TListCell::write(QDataStream& Out) const {
    QStandardItem plain;
    plain.setFlags(flags());
    plain.setData(FText, Qt::DisplayRole);
    plain.setData(FKey, kListSortRole);
    plain.write(Out);
}

} // namespace kro::console
