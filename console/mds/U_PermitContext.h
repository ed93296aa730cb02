#pragma once
// What the permit windows need from the console: the server database, identifiers and the permit notice from the
// server, the device list, the operator's right to change, the title of the detection feature and the message
// boxes. Tests hand in their own parts; Filled takes the rest from the console's data module.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TDMImages;
class TDeviceList;

struct TPermitContext {
    TKroDatabase* Database = nullptr;
    // The console's device list: names, models, addresses, states and the device tree.
    TDeviceList* Devices = nullptr;
    // The data module's pictures (the device pickers' state pictures); none draws no picture.
    const TDMImages* Images = nullptr;
    // A new identifier of a kind of request 1060 (8 group, 9 rule, 10 assignment); nothing when none came.
    std::function<std::optional<std::int32_t>(std::int32_t Kind)> NextID;
    // Sends the permit notice at once; the error text, empty when it went out.
    std::function<QString(std::int32_t Mark, std::int32_t Action, std::int32_t GroupCode, const QString& GroupName)>
        Notify;
    // Permit rules are for administrators (level 1).
    std::function<bool()> MayChange;
    std::function<void(const QString& Caption, const QString& Text)> ShowError;
    // A Yes/No question whose default is No; true for Yes.
    std::function<bool(const QString& Caption, const QString& Text)> Ask;
    // The feature's title in captions ("MDS").
    QString Title;

    // A copy with every empty part filled from the console's data module (or a harmless default without one).
    TPermitContext Filled() const;
    // The filled context when it has a database and the operator may change rules; else nothing, and the
    // operator is told.
    std::optional<TPermitContext> Usable() const;
};

} // namespace kro::console
