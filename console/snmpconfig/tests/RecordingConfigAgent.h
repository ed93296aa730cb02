#pragma once
// A device for the configuration page's tests that records every request: gets and walks answer from a table of
// values (an OID that is not in the table is left out of the answer), sets store their values in the table.

#include "console/snmpconfig/U_ConfigRead.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <optional>
#include <vector>

namespace kro::console {

class TRecordingAgent final : public IConfigAgent {
public:
    // "get a b c", "walk x", "query y", "set a=i:1 b=s:x", "wait 10"
    QStringList Requests;
    std::vector<std::optional<TObserverTarget>> Targets;
    QMap<QString, QString> Values;
    bool Fail = false;
    // Sets of these OIDs fail (a device that refuses them).
    QSet<QString> Refuse;

    void PointAt(const std::optional<TObserverTarget>& Target) override { Targets.push_back(Target); }
    bool Get(const QStringList& Oids, TConfigValues& Results) override {
        Requests << QStringLiteral("get ") + Oids.join(QLatin1Char(' '));
        if (!Answering()) {
            return false;
        }
        for (const QString& oid : Oids) {
            if (Values.contains(oid)) {
                Results.push_back({oid, Values[oid], false});
            }
        }
        return true;
    }
    bool Walk(const QString& Oid, TConfigValues& Results) override {
        Requests << QStringLiteral("walk ") + Oid;
        if (!Answering()) {
            return false;
        }
        for (auto it = Values.begin(); it != Values.end(); ++it) {
            if (it.key().startsWith(Oid + QLatin1Char('.'))) {
                Results.push_back({it.key(), it.value(), false});
            }
        }
        return true;
    }
    bool QueryValue(const QString& Oid, QString& Value) override {
        Requests << QStringLiteral("query ") + Oid;
        if (!Answering() || !Values.contains(Oid)) {
            return false;
        }
        Value = Values[Oid];
        return true;
    }
    bool Set(const std::vector<TConfigVarbind>& Varbinds) override {
        QStringList parts;
        bool refused = false;
        for (const TConfigVarbind& v : Varbinds) {
            parts << QStringLiteral("%1=%2:%3")
                         .arg(v.Oid, v.Type == 2 ? QStringLiteral("i") : QStringLiteral("s"), v.Value);
            refused = refused || Refuse.contains(v.Oid);
        }
        Requests << QStringLiteral("set ") + parts.join(QLatin1Char(' '));
        if (!Answering() || refused) {
            return false;
        }
        for (const TConfigVarbind& v : Varbinds) {
            Values[v.Oid] = v.Value;
        }
        return true;
    }
    void Wait(int Milliseconds) override { Requests << QStringLiteral("wait %1").arg(Milliseconds); }

    // The requests that are sets.
    QStringList Sets() const { return Requests.filter(QRegularExpression(QStringLiteral("^set "))); }

private:
    // A device that is not pointed at answers nothing.
    bool Answering() const { return !Fail && !Targets.empty() && Targets.back().has_value(); }
};

} // namespace kro::console
