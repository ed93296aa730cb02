#pragma once
// A named, ordered list of pictures that a form carries so that it can pick an alternative picture by name at
// run time.

#include <QObject>
#include <QPixmap>
#include <QString>

#include <vector>

namespace kro::chassis {

struct TImageCollectionItem {
    QString ImageName;
    QPixmap Image;
};

class TImageCollection {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // A new item at the end, named "Image_" and the next free number.
    TImageCollectionItem& Add();
    // Null for an index outside the list.
    TImageCollectionItem* ImageAt(int Index);
    const TImageCollectionItem* ImageAt(int Index) const;
    // The first item whose name equals Name exactly (case counts); null when none does.
    const TImageCollectionItem* ImageByName(const QString& Name) const;
    // The smallest number, not below the item count, for which no item is named Prefix and that number.
    QString NextImageNumber(const QString& Prefix) const;
    void Delete(int Index);
    void Clear() { FItems.clear(); }

private:
    std::vector<TImageCollectionItem> FItems;
};

class TKR_ImageList : public QObject {
    Q_OBJECT
public:
    explicit TKR_ImageList(QObject* Parent = nullptr) : QObject(Parent) {}

    TImageCollection& Images() { return FImages; }
    const TImageCollection& Images() const { return FImages; }
    // Copies the given collection's items.
    void SetImages(const TImageCollection& Images) { FImages = Images; }

private:
    TImageCollection FImages;
};

} // namespace kro::chassis
