/*
 * Looks up and stores login proofs in one small text file that is read and parsed afresh on every
 * call, so the object itself holds nothing but the file name. Storing loads all lines into a map,
 * changes one entry and writes the whole map back. Lines dropped while reading are therefore gone
 * from the file after the next write.
 */
#include "console/core/U_LoginProofFile.h"

#include "common/CU_KeyFile.h"
#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"

#include <QFile>
#include <QList>

#include <map>
#include <utility>

namespace kro::console {

namespace {

using TProofs = std::map<std::pair<QByteArray, std::uint32_t>, QByteArray>;

// One line per server and operator: the server, the operator key and the proof, separated by TABs. Lines that
// are not in that form are dropped.
TProofs ReadProofs(const QString& FileName) {
    TProofs proofs;
    if (!QFile::exists(FileName)) {
        return proofs;
    }
    QByteArray bytes;
    QString error;
    if (!ReadPrivateFile(FileName, TLoginProofFile::kMaxFileSize, bytes, error)) {
        WriteExceptionLog(LogError, QStringLiteral("TLoginProofFile.Read"),
                          QStringLiteral("%1: %2; the login proofs in it are not used").arg(FileName, error));
        return proofs;
    }
    for (const QByteArray& line : bytes.split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        bool keyOk = false;
        // A line without a second field gives an empty array here, which fails to convert, so
        // keyOk stays false and no index runs out of range. The empty piece after the last newline
        // drops out the same way.
        const std::uint32_t key = parts.value(1).toUInt(&keyOk);
        if (parts.size() == 3 && keyOk && !parts[0].isEmpty() && IsLoginProofForm(parts[2])) {
            proofs[{parts[0], key}] = parts[2];
        }
    }
    return proofs;
}

} // namespace

QByteArray TLoginProofFile::Proof(const QString& Server, std::uint32_t Key) const {
    const TProofs proofs = ReadProofs(FFileName);
    const auto it = proofs.find({Server.toUtf8(), Key});
    return it != proofs.end() ? it->second : QByteArray();
}

bool TLoginProofFile::Keep(const QString& Server, std::uint32_t Key, const QByteArray& Proof) {
    TProofs proofs = ReadProofs(FFileName);
    const std::pair<QByteArray, std::uint32_t> id{Server.toUtf8(), Key};
    const auto it = proofs.find(id);
    // Nothing is written when the file already says what is asked: no entry to forget, or the same
    // proof kept. Past this test an empty Proof means that the iterator points at an entry, which
    // the erase below needs.
    if (Proof.isEmpty() ? it == proofs.end() : (it != proofs.end() && it->second == Proof)) {
        return true;
    }
    if (Proof.isEmpty()) {
        proofs.erase(it);
    } else if (IsLoginProofForm(Proof) && !id.first.contains('\t') && !id.first.contains('\n')) {
        proofs[id] = Proof;
    } else {
        return false;
    }
    // The map orders the lines by server, then by key.
    QByteArray text;
    for (const auto& [at, proof] : proofs) {
        text += at.first + '\t' + QByteArray::number(at.second) + '\t' + proof + '\n';
    }
    QString error;
    if (!WritePrivateFile(FFileName, text, error)) {
        WriteExceptionLog(LogError, QStringLiteral("TLoginProofFile.Keep"),
                          QStringLiteral("%1: %2").arg(FFileName, error));
        return false;
    }
    return true;
}

} // namespace kro::console
