#pragma once
// The schema tool's options for the databases that tests make.

#include "common/db/DM_TableCreate.h"
#include "testing/TestSupport.h"

namespace kro::test {

// The schema tool's options with the seeded first operator's hash at the least cost (QuickPasswordHash), so that
// making a test's database does not spend 64 MiB and half a second of processor time on a hash. The schema tool's
// own tests keep the system's hash.
inline TSchemaOptions QuickSchemaOptions() {
    TSchemaOptions options;
    options.PasswordHash = QuickPasswordHash;
    return options;
}

} // namespace kro::test
