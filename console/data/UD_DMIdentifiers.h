#pragma once
// New record identifiers handed out by the management server (request 1060), and the one-shot ping of the
// console's forms. The server's counters are the only source of keys, so that several consoles can add rows at
// once; an identifier that did not come (no reply, or the server's 0) is a clear failure, never a key.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kro::console {

class TManageSocket;

// Identifier kinds of request 1060.
enum TNextIDKind : std::int32_t {
    nidGroup = 1,
    nidDevice = 4,
    nidUser = 5,
    nidIpUser = 6,
    nidPermitGroup = 8,
    nidPermitRule = 9,
    nidPermitMember = 10,
    nidRegisteredHost = 11,
    nidProfile = 21,
    nidSchedule = 31,
};

class TDMIdentifiers {
public:
    // Link may be null (no server link yet): every request then fails.
    explicit TDMIdentifiers(TManageSocket* Link);

    void SetLink(TManageSocket* Link) { FLink = Link; }

    // Each asks the server for the next identifier of its kind; nothing, with Error set and the failure logged,
    // when the server could not be asked or answered 0.
    std::optional<std::int32_t> NextGroupCode(QString* Error = nullptr);
    std::optional<std::int32_t> NextDeviceID(QString* Error = nullptr);
    std::optional<std::int32_t> NextUserKey(QString* Error = nullptr);
    std::optional<std::int32_t> NextIpUserCode(QString* Error = nullptr);
    std::optional<std::int32_t> NextPermitGroupCode(QString* Error = nullptr);
    std::optional<std::int32_t> NextPermitRuleID(QString* Error = nullptr);
    std::optional<std::int32_t> NextPermitMemberID(QString* Error = nullptr);
    std::optional<std::int32_t> NextProfileIDX(QString* Error = nullptr);
    std::optional<std::int32_t> NextID(std::int32_t Kind, QString* Error = nullptr);

    // Takes an identifier of Kind, then runs Write with it; no lock is held while the server is asked or while
    // Write writes. Without an identifier Write never runs. The identifier when Write succeeded.
    std::optional<std::int32_t> WithNextID(std::int32_t Kind, const std::function<bool(std::int32_t ID)>& Write,
                                           QString* Error = nullptr);

    // One echo with a time-out of 5000 ms: 0 when the host answered, else the ping's status code with the status
    // text in ErrorText (empty on success). WaitCursor shows the busy cursor meanwhile (GUI applications only).
    static int PingHost(const QString& Address, QString& ErrorText, bool WaitCursor);
    static constexpr int kPingTimeoutMs = 5000;

private:
    TManageSocket* FLink;
};

} // namespace kro::console
