#pragma once
// Helpers of the chassis cards: the named collections of port modules and ports, the name rule of their items,
// and the port outlines with their inset bands.

#include <QPoint>
#include <QString>

#include <memory>
#include <vector>

namespace kro::chassis {

class TKRO_Switch;

// An item name is a valid identifier: a letter or "_" first, then letters, digits and "_".
bool IsValidIdent(const QString& Name);
// The error text of a refused item name.
QString InvalidNameText(const QString& Name);

// A collection that knows its card; Item has Name().
template <typename Item> class TSwtchCollection {
public:
    explicit TSwtchCollection(TKRO_Switch* Card) : FCard(Card) {}
    virtual ~TSwtchCollection() = default;

    TKRO_Switch* Card() const { return FCard; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // Null for an index outside the collection.
    Item* Items(int Index) const {
        return Index >= 0 && Index < Count() ? FItems[static_cast<std::size_t>(Index)].get() : nullptr;
    }
    Item* ItemByName(const QString& Name) const {
        for (const auto& item : FItems) {
            if (item->Name() == Name) {
                return item.get();
            }
        }
        return nullptr;
    }
    // The number for a new item's name: the smallest, not below the item count with the new item counted, that
    // no item's name Prefix + number uses yet.
    int NextNumber(const QString& Prefix) const {
        for (int n = Count() + 1;; ++n) {
            if (ItemByName(Prefix + QString::number(n)) == nullptr) {
                return n;
            }
        }
    }
    // Whether Name may be given to Self: a valid identifier no other item bears.
    bool NameAllowed(const QString& Name, const Item* Self) const {
        const Item* holder = ItemByName(Name);
        return IsValidIdent(Name) && (holder == nullptr || holder == Self);
    }

    // Renames an item (trimmed); false, with Error set, for a name that is not a free valid identifier: the
    // name stays as it was.
    bool SetItemName(int Index, const QString& Name, QString* Error) {
        Item* item = Items(Index);
        const QString trimmed = Name.trimmed();
        if (item == nullptr || !NameAllowed(trimmed, item)) {
            if (Error != nullptr) {
                *Error = InvalidNameText(trimmed);
            }
            return false;
        }
        item->SetNameUnchecked(trimmed);
        return true;
    }

protected:
    std::vector<std::unique_ptr<Item>> FItems;

private:
    TKRO_Switch* FCard;
};

enum TOutlineKind { ok_Copper, ok_Fibre, ok_FibreII };

// The closed outline of a port kind and latch side (copper and fibre cells 28 x 24, double fibre 38 wide).
const std::vector<QPoint>& PortOutline(TOutlineKind Kind, bool LatchUp);
// The outline moved inward by Inset: y + d up to 12, else y - d; x by the kind's bands; the first point always
// (+d, +d).
std::vector<QPoint> InsetOutline(const std::vector<QPoint>& Outline, TOutlineKind Kind, int Inset);

} // namespace kro::chassis
