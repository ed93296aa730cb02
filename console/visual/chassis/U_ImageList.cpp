/*
 * Keeps named pictures in a vector and finds them by position or by exact name. Add appends an
 * item and has NextImageNumber search for a name not yet in use. Items are held by value, so a
 * pointer or reference handed out earlier may no longer be valid after an Add or Delete.
 */
#include "console/visual/chassis/U_ImageList.h"

#include <algorithm>

namespace kro::chassis {

TImageCollectionItem& TImageCollection::Add() {
    FItems.emplace_back();
    // Numbered after joining, so the first item of an empty list is "Image_1".
    const QString prefix = QStringLiteral("Image_");
    FItems.back().ImageName = prefix + NextImageNumber(prefix);
    return FItems.back();
}

TImageCollectionItem* TImageCollection::ImageAt(int Index) {
    if (Index < 0 || Index >= Count()) {
        return nullptr;
    }
    return &FItems[static_cast<std::size_t>(Index)];
}

const TImageCollectionItem* TImageCollection::ImageAt(int Index) const {
    // The cast is harmless because the other overload only reads, and the result is const again.
    return const_cast<TImageCollection*>(this)->ImageAt(Index);
}

const TImageCollectionItem* TImageCollection::ImageByName(const QString& Name) const {
    const auto found = std::find_if(FItems.begin(), FItems.end(),
                                    [&](const TImageCollectionItem& Item) { return Item.ImageName == Name; });
    return found == FItems.end() ? nullptr : &*found;
}

QString TImageCollection::NextImageNumber(const QString& Prefix) const {
    // After three Adds and a Delete of the first, the next Add counts 3 items, finds "Image_3"
    // taken and uses "Image_4".
    for (int n = Count();; ++n) {
        const QString name = Prefix + QString::number(n);
        if (ImageByName(name) == nullptr) {
            return QString::number(n);
        }
    }
}

void TImageCollection::Delete(int Index) {
    if (Index >= 0 && Index < Count()) {
        FItems.erase(FItems.begin() + Index);
    }
}

} // namespace kro::chassis
