#pragma once
// The save of an editor that opened a stored row: the UPDATE sets only the columns whose values the operator
// changed, and holds each of them in its WHERE to the value the editor opened with, so a change another operator
// stored meanwhile is kept, and one to the same value refuses the save instead of being overwritten.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>
#include <vector>

namespace kro {
class TKroDatabase;
}

namespace kro::console {

enum class TChangedSave {
    Written,          // the changed columns are stored
    ChangedMeanwhile, // a changed column no longer holds its opened value: nothing written
    Gone,             // no row has the key: nothing written
    Failed,           // the database refused: nothing written
};

class TChangedFields {
public:
    // One value the editor shows. Compared are its columns with the opened and the present values: all of them
    // are written, together with Companions (columns that follow them, such as an address's text), when any
    // compared one differs; only the compared ones are held to their opened values.
    struct TColumn {
        QString Name;
        QVariant Opened;
        QVariant Now;
    };
    void Field(std::vector<TColumn> Compared, std::vector<std::pair<QString, QVariant>> Companions = {});
    void Field(const QString& Name, const QVariant& Opened, const QVariant& Now) { Field({{Name, Opened, Now}}); }
    // A column written by every save (a change mark).
    void Always(const QString& Name, const QVariant& Value);

    // The compared columns that changed, in the order given.
    QStringList Changed() const;

    // The key columns and values of the row.
    using TKey = std::vector<std::pair<QString, QVariant>>;
    // UPDATE Table SET the changed columns WHERE the key matches and every changed column holds its opened value.
    // On ChangedMeanwhile, Error names the columns whose stored values differ from the opened ones.
    TChangedSave Update(TKroDatabase& Database, const QString& Table, const TKey& Key, QString* Error = nullptr) const;

private:
    struct TField {
        std::vector<TColumn> Compared;
        std::vector<std::pair<QString, QVariant>> Companions;
        bool Changed = false;
    };
    std::vector<TField> FFields;
    std::vector<std::pair<QString, QVariant>> FAlways;

    QStringList StoredDifferences(TKroDatabase& Database, const QString& Table, const TKey& Key, bool& Found,
                                  QString* Error) const;
};

// A text field as its editor opened it: the value as stored, which the save holds the column to, and the box's
// text that showed it (a box may cut or rewrite what it shows). The operator changed the field when the box's text
// differs from what it showed, whatever blanks the stored value has.
struct TOpenedText {
    QString Stored;
    QString Shown;
    // The value the save compares and writes for the box's present text: the stored one while the box is as it
    // was shown, else the text without surrounding blanks.
    QString Now(const QString& BoxText) const { return BoxText == Shown ? Stored : BoxText.trimmed(); }
};

// The text of a refused save for the operator: what changed since he opened it, or that the row is gone.
QString ChangedSaveText(TChangedSave Outcome, const QString& What, const QString& Error);

} // namespace kro::console
