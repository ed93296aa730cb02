#pragma once
// Names of the shared blocks that tests make, and their removal: shared blocks outlive the process that made them,
// so every test program removes the blocks named with its mark when it ends, and a test server's blocks go with the
// server's fixture.

#include <QString>

namespace kro::test {

// A name no other test process uses: Base, this program's mark (its process number and a random part) and a count.
// The blocks named so (and their lock companions) are removed when the program ends.
QString UniqueBlockName(const char* Base);

// Removes every shared block (and lock companion) whose name contains Part; how many were removed.
int RemoveBlocksNamedWith(const QString& Part);

// A prefix for the names of a console's blocks (its options' BlockPrefix) that no other test process uses: a unique
// name as above and a slash. Its blocks go when the program ends, or earlier by RemoveBlocksWithPrefix.
QString UniqueBlockPrefix(const char* Base);

// Removes every shared block (and lock companion) whose name starts with Prefix (a BlockPrefix); how many.
int RemoveBlocksWithPrefix(const QString& Prefix);
// How many shared blocks (and lock companions) have a name that starts with Prefix.
int CountBlocksWithPrefix(const QString& Prefix);

} // namespace kro::test
