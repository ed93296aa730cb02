/*
 * Parses a model layout document into a table keyed by model code, accepting it whole or not at
 * all. ReadModelLayout checks the size, the JSON and each model key, then hands every model object
 * to ReadEntry, which passes the port ranges on to ReadRange. The first fault ends the reading,
 * and its reason travels back up with the model code put in front, so a caller never receives a
 * partly filled table.
 */
#include "console/visual/faceplates/U_ModelLayoutReader.h"

#include "common/CU_Utils.h"
#include "common/DeviceRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace kro::console {
namespace {

using TRange = TModelLayoutEntry::TRange;

// Takes exactly two whole numbers in ascending order between 0 and kMaxPorts, and writes Range
// only on success. [9, 12] and [0, 0] pass; [12, 9] and [1.5, 4] do not.
bool ReadRange(const QJsonValue& Value, TRange& Range) {
    const QJsonArray a = Value.toArray();
    if (!Value.isArray() || a.size() != 2 || !a[0].isDouble() || !a[1].isDouble()) {
        return false;
    }
    const double first = a[0].toDouble();
    const double last = a[1].toDouble();
    // Bounds before the whole-number test: a number far out of range has no integer to compare with.
    if (!(first >= 0 && last <= kMaxPorts && first <= last) || std::floor(first) != first || std::floor(last) != last) {
        return false;
    }
    Range = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(last)};
    return true;
}

std::optional<TModelLayoutEntry> ReadEntry(const QJsonObject& O, QString& Why) {
    TModelLayoutEntry e;
    // Maps each JSON key to the field of e it fills, so a new range needs just one more pair here.
    const std::pair<const char*, TRange*> ranges[] = {{"fe", &e.Fe},     {"ge", &e.Ge},         {"xe", &e.Xe},
                                                      {"qe", &e.Qe},     {"copper", &e.Copper}, {"sfp", &e.SFP},
                                                      {"sfp2", &e.SFP2}, {"sfpq", &e.SFPQ}};
    // Walks the keys that are present, so an absent field keeps its default while a misspelt one
    // is refused instead of being ignored.
    for (auto it = O.begin(); it != O.end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String("flags")) {
            const QJsonArray a = it.value().toArray();
            if (!it.value().isArray() || a.size() != 5) {
                Why = QStringLiteral("flags is not five bytes");
                return std::nullopt;
            }
            for (qsizetype i = 0; i < 5; ++i) {
                const double v = a[i].toDouble(-1);
                // The bounds come before the cast because converting a double too large for int is
                // undefined. The last test refuses fractions such as 1.5.
                if (!a[i].isDouble() || v < 0 || v > 255 || v != static_cast<int>(v)) {
                    Why = QStringLiteral("a flag byte out of range");
                    return std::nullopt;
                }
                e.Flags[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
            }
            continue;
        }
        const auto range = std::find_if(std::begin(ranges), std::end(ranges),
                                        [&key](const auto& R) { return key == QLatin1String(R.first); });
        if (range == std::end(ranges)) {
            Why = QStringLiteral("unknown field \"%1\"").arg(key);
            return std::nullopt;
        }
        if (!ReadRange(it.value(), *range->second)) {
            Why = QStringLiteral("%1 is not a range of port numbers").arg(key);
            return std::nullopt;
        }
    }
    return e;
}

} // namespace

std::optional<TModelLayoutTable> ReadModelLayout(const QByteArray& Json, QString* Error) {
    QString why;
    // Captures why by reference, so the reason has to be set before the call. Error may be null,
    // and it is left untouched on success.
    const auto refuse = [&why, Error]() -> std::optional<TModelLayoutTable> {
        if (Error != nullptr) {
            *Error = why;
        }
        return std::nullopt;
    };
    if (Json.size() > kMaxModelLayoutDocument) {
        why = QStringLiteral("larger than 1 MiB");
        return refuse();
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(Json, &parse);
    // Only "models" is looked at; other top-level members are ignored, and an empty "models"
    // object yields an empty table.
    if (!doc.isObject() || !doc.object().value(QStringLiteral("models")).isObject()) {
        why = doc.isObject() ? QStringLiteral("no \"models\" object")
                             : QStringLiteral("not a JSON object: %1").arg(parse.errorString());
        return refuse();
    }
    const QJsonObject models = doc.object().value(QStringLiteral("models")).toObject();
    TModelLayoutTable table;
    for (auto it = models.begin(); it != models.end(); ++it) {
        bool ok = false;
        const int code = it.key().toInt(&ok);
        // Comparing the key with the number written back admits one spelling per code. toInt would
        // also take "07" or "+7", and two keys could then name the same model, the later
        // overwriting the earlier.
        if (!ok || code < 0 || code >= kModelCount || it.key() != QString::number(code)) {
            why = QStringLiteral("unknown model \"%1\"").arg(it.key());
            return refuse();
        }
        if (!it.value().isObject()) {
            why = QStringLiteral("model %1 is not an object").arg(code);
            return refuse();
        }
        QString inner;
        std::optional<TModelLayoutEntry> entry = ReadEntry(it.value().toObject(), inner);
        if (!entry) {
            why = QStringLiteral("model %1: %2").arg(code).arg(inner);
            return refuse();
        }
        table[code] = *entry;
    }
    return table;
}

} // namespace kro::console
