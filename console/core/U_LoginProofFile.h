#pragma once
// The proofs that servers gave this console's logins, one per server and operator: presented with the next login
// there, they get it past the guessers of its address. A proof is a secret: it is kept in a file that only the
// user may read (mode 0600) beside the per-user settings, and never logged.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kro::console {

class TLoginProofFile {
public:
    // The most the file may hold: some ten thousand servers and operators. A larger file, or one that is no regular
    // file, is not read (and is replaced by the next proof kept).
    static constexpr qint64 kMaxFileSize = 1 << 20;

    explicit TLoginProofFile(QString FileName) : FFileName(std::move(FileName)) {}

    const QString& FileName() const { return FFileName; }
    // The proof kept for operator Key at Server ("host:port"); empty when there is none, or the file may be read
    // by others, is no regular file or is larger than kMaxFileSize (then it is not used, and the log says so without
    // its contents).
    QByteArray Proof(const QString& Server, std::uint32_t Key) const;
    // Keeps Proof for operator Key at Server, replacing the one kept (an empty Proof forgets it). False, logged,
    // when the file cannot be written.
    bool Keep(const QString& Server, std::uint32_t Key, const QByteArray& Proof);

private:
    QString FFileName;
};

} // namespace kro::console
