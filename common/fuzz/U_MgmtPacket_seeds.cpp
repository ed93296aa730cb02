// Writes the seed corpus of the frame fuzz target: one valid frame of each shape into the folder given.
#include "common/U_MgmtCommands.h"
#include "common/U_MgmtPacket.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// True once the file was opened and took all the bytes. WriteOnly truncates, so a second run into
// the same folder replaces the seeds of that name.
bool Save(const QDir& Folder, const QString& Name, const QByteArray& Bytes) {
    QFile f(Folder.filePath(Name));
    return f.open(QIODevice::WriteOnly) && f.write(Bytes) == Bytes.size();
}

} // namespace

// Exits with 2 on a wrong argument count and 1 when the folder or a seed could not be made. A
// failed seed does not stop the run; the result is gathered in ok.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // The path "." makes the folder itself, parents included, and also succeeds when it already
    // exists.
    if (!folder.mkpath(QStringLiteral("."))) {
        return 1;
    }
    bool ok = true;
    // The request length in the command table picks the frame's shape; a length of 0 gives no
    // request to write, so that command is skipped.
    for (const kro::TMgmtCommand& c : kro::MgmtCommands()) {
        kro::TMgmtPacket frame;
        if (c.RequestLength == kro::MgmtShortSize) {
            frame = kro::TMgmtPacket::Short(c.Code, 1001, 2, 3, static_cast<int>(c.RequestPayloadLength));
        } else if (c.RequestLength == kro::MgmtStandardSize) {
            frame = kro::TMgmtPacket::Standard(c.Code, 10, 1002, 7, QStringLiteral("seed\ttext\t1\t2"));
        } else if (c.RequestLength != 0) {
            frame = kro::TMgmtPacket::Create(c.Code, static_cast<int>(c.RequestLength),
                                             static_cast<int>(c.RequestPayloadLength));
            // The field goes in before the stamp, because the checksum is calculated from the
            // frame's bytes.
            frame.SetI32(32, 1003);
            frame.StampChecksum();
        } else {
            continue;
        }
        // Save stands left of && so that it still runs after an earlier failure.
        ok = Save(folder, QStringLiteral("request-%1").arg(c.Code), frame.Bytes()) && ok;
    }
    QByteArray records;
    // Forty records of 232 bytes, 9280 in all, each filled with its own index.
    for (int i = 0; i < 40; ++i) {
        records += QByteArray(232, static_cast<char>(i));
    }
    const auto state = kro::TMgmtPacket::Compressed(1132, records, 40);
    // 646 bytes with a count of 2 come to 323 per record. MgmtHeaderSize is one of the two offsets
    // at which the fuzz target tries to inflate.
    const auto tasks = kro::TMgmtPacket::Compressed(1288, records.left(646), 2, kro::MgmtHeaderSize);
    ok = state && tasks && ok;
    if (state && tasks) {
        ok = Save(folder, QStringLiteral("reply-1132"), state->Bytes()) && ok;
        ok = Save(folder, QStringLiteral("reply-1288"), tasks->Bytes()) && ok;
        // Two frames back to back, as a stream carries them.
        ok = Save(folder, QStringLiteral("stream-two-frames"),
                  kro::TMgmtPacket::Short(1122, 1, 0, 7).Bytes() + state->Bytes()) &&
             ok;
    }
    kro::TMgmtPacket connect = kro::TMgmtPacket::Create(kro::cmdSessionConnectReply, kro::MgmtSessionConnectReplySize);
    connect.SetText(QStringLiteral("Site"), 32, 100);
    connect.SetI32(213, 300);
    connect.StampChecksum();
    ok = Save(folder, QStringLiteral("reply-3000"), connect.Bytes()) && ok;
    // Login requests with and without a proof behind the text, and the answer that carries the next proof.
    const QByteArray proof(kro::kLoginProofSize, 'Q');
    ok = Save(folder, QStringLiteral("login-bare"),
              kro::MakeLoginRequest(kro::cmdLogin, 7, QStringLiteral("admin"), QStringLiteral("secret")).Bytes()) &&
         ok;
    ok = Save(folder, QStringLiteral("login-proof"),
              kro::MakeLoginRequest(kro::cmdLogin, 7, QStringLiteral("admin"), QStringLiteral("secret"), proof)
                  .Bytes()) &&
         ok;
    ok = Save(folder, QStringLiteral("relogin-proof"),
              kro::MakeLoginRequest(kro::cmdRelogin, 7, QStringLiteral("admin"), QString(), proof).Bytes()) &&
         ok;
    kro::TMgmtPacket answer = kro::TMgmtPacket::Standard(kro::cmdLogin, 0, 7, 0, QStringLiteral("Login OK"));
    // The proof changes the answer's bytes, so the stamp follows it.
    ok = kro::SetLoginProof(answer, proof) && ok;
    answer.StampChecksum();
    ok = Save(folder, QStringLiteral("login-answer-proof"), answer.Bytes()) && ok;
    return ok ? 0 : 1;
}
