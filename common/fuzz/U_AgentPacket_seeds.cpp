// Writes the seed corpus of the agent frame fuzz target: a frame of each known message kind, a registration, a
// multi-message frame and one with an unknown kind inside, into the folder given.
#include "common/U_AgentPacket.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

bool Save(const QDir& Folder, const QString& Name, const QByteArray& Bytes) {
    QFile f(Folder.filePath(Name));
    return f.open(QIODevice::WriteOnly) && f.write(Bytes) == Bytes.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        return 1;
    }
    const std::array<std::uint8_t, 6> mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    bool ok = true;
    for (int kind = 0; kind < kro::AgentKindCount; ++kind) {
        const QByteArray message = kro::BuildAgentMessage(static_cast<std::uint8_t>(kind), 0x5A);
        if (!message.isEmpty()) {
            ok &= Save(folder, QStringLiteral("kind-%1").arg(kind), kro::BuildAgentFrame(mac, message));
        }
    }
    ok &= Save(folder, QStringLiteral("register"),
               kro::BuildAgentFrame(mac, kro::BuildRegisterMessage(QStringLiteral("seed"), QStringLiteral("KQ106"))));
    const QByteArray three = kro::BuildAgentMessage(3) + kro::BuildAgentMessage(9) + kro::BuildAgentMessage(54);
    ok &= Save(folder, QStringLiteral("multi"), kro::BuildAgentFrame(mac, 3, three));
    ok &= Save(folder, QStringLiteral("multi-unknown"),
               kro::BuildAgentFrame(mac, 4, three.left(14) + QByteArray("\x04zzzz") + kro::BuildAgentMessage(5)));
    return ok ? 0 : 1;
}
