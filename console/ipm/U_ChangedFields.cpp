/*
 * Saves an editor's changed columns with one UPDATE that checks and writes in the same statement.
 * The caller first hands over its columns through Field and Always, which only fill lists; Update
 * then builds the SET and WHERE texts and their binds from those lists. When no row was hit,
 * StoredDifferences reads the row back to tell a missing row from one with other values, and
 * ChangedSaveText words the outcome. A save does not empty the lists, so one object describes one
 * opened row.
 */
#include "console/ipm/U_ChangedFields.h"

#include "console/ipm/U_IpmContext.h"

#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"

namespace kro::console {
namespace {

// Callers pass a column's opened value, so its type picks text or number handling for the whole
// column. A null variant of type QString still counts as text; a variant without a type counts as
// a number.
bool IsText(const QVariant& Value) {
    return Value.typeId() == QMetaType::QString;
}

// A changed column still holds the opened value, or already the one written (both operators made the same change).
// NULL reads as the empty text or 0, so a row written by an import matches the empty box the editor showed for it.
QString Held(const TChangedFields::TColumn& Column) {
    const QString stored =
        (IsText(Column.Opened) ? QStringLiteral("COALESCE(%1, '')") : QStringLiteral("COALESCE(%1, 0)"))
            .arg(Column.Name);
    return QStringLiteral("(%1 = :o_%2 OR %1 = :s_%2)").arg(stored, Column.Name);
}

// Mirrors the COALESCE in Held: null becomes "" or 0 here as it does in the SQL, so both sides
// agree on what is equal.
QVariant Comparable(const QVariant& Value, bool Text) {
    if (Text) {
        return Value.isNull() ? QString(QLatin1String("")) : Value.toString();
    }
    return Value.isNull() ? qint64{0} : Value.toLongLong();
}

bool Same(const QVariant& A, const QVariant& B, bool Text) {
    return Comparable(A, Text) == Comparable(B, Text);
}

} // namespace

void TChangedFields::Field(std::vector<TColumn> Compared, std::vector<std::pair<QString, QVariant>> Companions) {
    TField f{std::move(Compared), std::move(Companions), false};
    // One differing column marks the whole field. The loop reads f.Compared because Compared has
    // already been moved from.
    for (const TColumn& c : f.Compared) {
        f.Changed = f.Changed || !Same(c.Opened, c.Now, IsText(c.Opened));
    }
    FFields.push_back(std::move(f));
}

void TChangedFields::Always(const QString& Name, const QVariant& Value) {
    FAlways.emplace_back(Name, Value);
}

// Names only the columns that differ themselves, although Update writes the whole field: opened as
// (1, 2) and now (1, 5), just the second is named.
QStringList TChangedFields::Changed() const {
    QStringList names;
    for (const TField& f : FFields) {
        for (const TColumn& c : f.Compared) {
            if (f.Changed && !Same(c.Opened, c.Now, IsText(c.Opened))) {
                names << c.Name;
            }
        }
    }
    return names;
}

// Key must hold at least one column, since Key.front() is read unchecked. With key ID = 7 and VLAN
// changed from 10 to 20, the WHERE is (ID = :k_ID) AND (COALESCE(VLAN, 0) = :o_VLAN OR
// COALESCE(VLAN, 0) = :s_VLAN): a stored 10 or 20 is written, a stored 30 hits no row. The
// prefixes keep the several binds of one column apart.
TChangedSave TChangedFields::Update(TKroDatabase& Database, const QString& Table, const TKey& Key,
                                    QString* Error) const {
    QStringList sets;
    QStringList held;
    std::vector<std::pair<QString, QVariant>> binds;
    for (const auto& [name, value] : Key) {
        held << QStringLiteral("(%1 = :k_%1)").arg(name);
        binds.emplace_back(QStringLiteral("k_") + name, value);
    }
    for (const TField& f : FFields) {
        if (!f.Changed) {
            continue;
        }
        for (const TColumn& c : f.Compared) {
            sets << QStringLiteral("%1=:n_%1").arg(c.Name);
            held << Held(c);
            binds.emplace_back(QStringLiteral("n_") + c.Name, c.Now);
            binds.emplace_back(QStringLiteral("o_") + c.Name, Comparable(c.Opened, IsText(c.Opened)));
            // Normalised by the type of Opened, not of Now, to match the COALESCE that Held chose
            // for the column.
            binds.emplace_back(QStringLiteral("s_") + c.Name, Comparable(c.Now, IsText(c.Opened)));
        }
        // Companions get no condition in the WHERE, so a different stored value there does not
        // refuse the save.
        for (const auto& [name, value] : f.Companions) {
            sets << QStringLiteral("%1=:n_%1").arg(name);
            binds.emplace_back(QStringLiteral("n_") + name, value);
        }
    }
    for (const auto& [name, value] : FAlways) {
        sets << QStringLiteral("%1=:n_%1").arg(name);
        binds.emplace_back(QStringLiteral("n_") + name, value);
    }
    if (sets.isEmpty()) {
        // Nothing to write: the row must still be there for the save to be a save.
        sets << QStringLiteral("%1=:n_%1").arg(Key.front().first);
        binds.emplace_back(QStringLiteral("n_") + Key.front().first, Key.front().second);
    }
    TKroQuery q(Database, QStringLiteral("save the changed fields of ") + Table);
    bool ok = q.Prepare(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                            .arg(Table, sets.join(QLatin1Char(',')), held.join(QStringLiteral(" AND "))));
    for (const auto& [name, value] : binds) {
        ok = ok && q.Bind(name, StoredValue(value));
    }
    if (!ok || !q.Exec()) {
        if (Error != nullptr) {
            *Error = q.LastError();
        }
        return TChangedSave::Failed;
    }
    if (q.NumRowsAffected() > 0) {
        return TChangedSave::Written;
    }
    q.Close();
    bool found = false;
    QString error;
    // A separate read after the UPDATE: it describes the row as it is now, not as the UPDATE met
    // it.
    const QStringList differing = StoredDifferences(Database, Table, Key, found, &error);
    if (!error.isEmpty()) {
        if (Error != nullptr) {
            *Error = error;
        }
        return TChangedSave::Failed;
    }
    // For Gone this leaves an empty text, as a missing row yields no differences.
    if (Error != nullptr) {
        *Error = differing.join(QStringLiteral(", "));
    }
    return found ? TChangedSave::ChangedMeanwhile : TChangedSave::Gone;
}

QStringList TChangedFields::StoredDifferences(TKroDatabase& Database, const QString& Table, const TKey& Key,
                                              bool& Found, QString* Error) const {
    std::vector<const TColumn*> columns;
    // The key column leads, so the SELECT list is not empty even when no field changed; the
    // compared columns therefore start at result index 1.
    QStringList names{Key.front().first};
    QStringList where;
    for (const auto& [name, value] : Key) {
        where << QStringLiteral("(%1 = :k_%1)").arg(name);
    }
    for (const TField& f : FFields) {
        for (const TColumn& c : f.Compared) {
            if (f.Changed) {
                columns.push_back(&c);
                names << c.Name;
            }
        }
    }
    TKroQuery q(Database, QStringLiteral("read the stored fields of ") + Table);
    bool ok = q.Prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                            .arg(names.join(QLatin1Char(',')), Table, where.join(QStringLiteral(" AND "))));
    for (const auto& [name, value] : Key) {
        ok = ok && q.Bind(QStringLiteral("k_") + name, value);
    }
    if (!ok || !q.Exec()) {
        *Error = q.LastError();
        return {};
    }
    Found = q.Next();
    QStringList differing;
    for (std::size_t i = 0; Found && i < columns.size(); ++i) {
        // Compared with Opened alone, so a column that already holds the operator's new value is
        // named too.
        if (!Same(q.Value(static_cast<int>(i) + 1), columns[i]->Opened, IsText(columns[i]->Opened))) {
            differing << columns[i]->Name;
        }
    }
    return differing;
}

// Error plays two parts: the list of column names for ChangedMeanwhile, and the whole message for
// Failed.
QString ChangedSaveText(TChangedSave Outcome, const QString& What, const QString& Error) {
    switch (Outcome) {
    case TChangedSave::Written:
        return QString();
    case TChangedSave::ChangedMeanwhile:
        return QStringLiteral("Not saved: %1 was changed by another operator since you opened it (%2). Close the "
                              "editor and open it again to see the stored values.")
            .arg(What, Error);
    case TChangedSave::Gone:
        return QStringLiteral("Not saved: %1 no longer exists.").arg(What);
    case TChangedSave::Failed:
        break;
    }
    return Error;
}

} // namespace kro::console
