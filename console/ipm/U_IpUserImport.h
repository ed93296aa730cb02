#pragma once
// Stores the lines of an import file: the groups level by level, then each line's user (found by name and group,
// or made) and its host (updated when the MAC and address are registered, else registered), marking the detected
// host registered. The keys the new rows need are asked of the server before anything is written, and all the
// writing is one transaction: an import is stored whole or not at all, and one stopped half-way stores nothing.

#include "console/ipm/U_ImportFile.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kro {
class TKroDatabase;
}

namespace kro::console {

class TSortedList;

struct TImportSummary {
    int NewHosts = 0;
    int OldHosts = 0;
    int NewUsers = 0;
    int OtherUsers = 0; // found users and lines without a user
    int Marked = 0;     // detected hosts marked registered
    // One text per line part left out ("line 4: ...").
    QStringList Skipped;
};

// The information box's text after an import; empty when no box is shown.
QString ImportSummaryText(const TImportSummary& Summary);

class TIpUserImporter {
public:
    using TNextID = std::function<std::optional<std::int32_t>(std::int32_t Kind)>;
    // Told after each key taken from the server and after each line written, with how many steps of Total are
    // done, and now and then while the lines are checked before that, with 0 of the line count; false stops the
    // import.
    using TProgress = std::function<bool(int Done, int Total)>;

    // Vendors may be null (no vendor names). KeepUsers leaves the phone, e-mail and description of found users.
    TIpUserImporter(TKroDatabase& Database, TNextID NextID, const TSortedList* Vendors, bool KeepUsers);

    // Stores the lines (their user cell of a made or found user is not kept: the lines stay as given). False with
    // Error when anything failed: then nothing is stored. RegTime is the packed time of every new host.
    bool Import(const std::vector<TImportLine>& Lines, std::int64_t RegTime, TImportSummary& Summary,
                QString* Error = nullptr);

    void SetProgress(TProgress Progress) { FProgress = std::move(Progress); }
    // The last import was stopped by its progress (and so stored nothing).
    bool Stopped() const { return FStopped; }

private:
    class TRun;

    TKroDatabase& FDatabase;
    TNextID FNextID;
    const TSortedList* FVendors;
    bool FKeepUsers;
    TProgress FProgress;
    bool FStopped = false;
};

} // namespace kro::console
