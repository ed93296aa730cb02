#pragma once
// The mark of the login proofs' file kept in the database (a row of KRO_INI that only the server's account may
// write): the folder of the file cannot hold back a write of the database, so a file whose write failed is told
// apart from the file of the last write by its generation.

#include "server/U_LoginProofs.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kro {

class TKroDatabase;

class TLoginProofMark_DB : public TLoginProofMark {
public:
    explicit TLoginProofMark_DB(TKroDatabase& Database) : FDatabase(Database) {}

    // The mark kept. When the database holds none, or rows that are not one mark as the server writes it (a row
    // added, a value that is no number), they are replaced by one mark above every number among them and above any
    // mark a count of logins reaches, so that no file written before is trusted.
    std::optional<std::uint64_t> Read() override;
    // Raises the mark above both the mark kept and Above; never lowers it when another raise got there first.
    std::optional<std::uint64_t> Raise(std::uint64_t Above) override;

    // Where the mark is kept, and how (a fixed width, so that the engines compare the texts as numbers).
    static constexpr char kSection[] = "LOGINPROOFS";
    static constexpr char kItem[] = "Generation";
    static QString Text(std::uint64_t Mark);

private:
    // The rows kept, each a mark or nothing for a text that is none; nothing when they cannot be read.
    std::optional<std::vector<std::optional<std::uint64_t>>> Rows();
    // Replaces the rows with the one mark Mark; false when the database did not take it.
    bool Replace(std::uint64_t Mark);
    void Error(const QString& Text) const;

    TKroDatabase& FDatabase;
};

} // namespace kro
