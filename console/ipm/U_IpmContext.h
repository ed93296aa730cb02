#pragma once
// What the host, user and group windows need from the console: the server database, new keys and change notices
// from the server, the MAC vendor names, the operator's right to change, and the message boxes. Tests hand in
// their own parts; FromDataModule fills what was left empty from the console's data module.

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TDMImages;

struct TIpmContext {
    TKroDatabase* Database = nullptr;
    // A new key of a kind of request 1060; nothing when none came.
    std::function<std::optional<std::int32_t>(std::int32_t Kind)> NextID;
    // Queues a change notice (1211, 1231, 1241) to the server.
    std::function<void(std::int32_t Code)> Notify;
    // The vendor of six upper-case hexadecimal digits; empty when not listed.
    std::function<QString(const QString& Prefix)> MacCompany;
    // Changes of hosts, users and groups are for administrators (level 1).
    std::function<bool()> MayChange;
    std::function<void(const QString& Caption, const QString& Text)> ShowError;
    std::function<void(const QString& Caption, const QString& Text)> ShowInfo;
    // A Yes/No question whose default is No; true for Yes.
    std::function<bool(const QString& Caption, const QString& Text)> Ask;
    std::function<void()> Beep;
    // The host name of an address after it answered a ping; empty when it did not or has no name. Called on a
    // worker thread: it waits for the network.
    std::function<QString(const QString& Address)> HostNameOf;
    // The data module's pictures (the host types); none: the windows show no pictures.
    const TDMImages* Images = nullptr;

    // A copy with every empty part filled from the console's data module (or a harmless default without one).
    TIpmContext Filled() const;
    // The filled context when it has a database; else nothing, and the operator is told (the windows need one).
    std::optional<TIpmContext> Usable() const;
};

// Host change notices and the change marks they go with.
inline constexpr std::int32_t kHostRegistered = 1211;
inline constexpr std::int32_t kHostAdded = 1221;
inline constexpr std::int32_t kDetectedRegistered = 1231;
inline constexpr std::int32_t kHostChanged = 1241;

// The key kinds of request 1060 that these windows use.
inline constexpr std::int32_t kGroupKeyKind = 1;
inline constexpr std::int32_t kIpUserKeyKind = 6;
inline constexpr std::int32_t kRegisteredHostKeyKind = 11;

// The value bound for a text column: an empty text is stored as the empty text, never as NULL (a name compared
// with "=" must find it again). Other values pass unchanged.
QVariant StoredValue(const QVariant& Value);

// A LIKE pattern that finds Text anywhere, its "%", "_" and "\" matched as themselves (used with ESCAPE '\').
QString ContainsPattern(const QString& Text);

} // namespace kro::console
