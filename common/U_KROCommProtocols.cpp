/*
 * Converts versions between text and record, and looks up display names for codes. Each name
 * function hands its own table to NameOfCode, and ValidatePacket passes the frame on to
 * CheckMgmtPacket.
 */
#include "common/U_KROCommProtocols.h"

#include "common/CU_Str.h"
#include "common/U_CommonConst.h"
#include "common/U_MgmtPacket.h"

namespace kro {

// A bad part does not spoil the others: "v1.70000.12" gives 1.0.12, because 70000 exceeds the
// 16-bit Minor. A result of all zeros can therefore mean unusable text as well as "0.0.0".
TVersionRec StrToVersion(const QString& Text) {
    TVersionRec v{};
    QStringList parts;
    if (SplitString(Text, parts, QLatin1Char('.')) != 3) {
        return v;
    }
    if (parts[0].startsWith(QLatin1Char('v'))) {
        parts[0].remove(0, 1);
    }
    // A part that is no number, or does not fit its field, counts as 0.
    bool ok = false;
    const uint major = parts[0].toUInt(&ok);
    v.Major = ok && major <= 0xFFFF ? static_cast<quint16>(major) : 0;
    const uint minor = parts[1].toUInt(&ok);
    v.Minor = ok && minor <= 0xFFFF ? static_cast<quint16>(minor) : 0;
    const uint build = parts[2].toUInt(&ok);
    // Build is 32 bits wide, so a successful toUInt already fits and needs no range check.
    v.Build = ok ? build : 0;
    return v;
}

QString VersionToStr(const TVersionRec& Version, const QString& Format) {
    // Display order, which is the reverse of the record's field order.
    const quint32 values[3] = {Version.Major, Version.Minor, Version.Build};
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < Format.size(); ++i) {
        if (Format[i] == QLatin1Char('%') && i + 1 < Format.size()) {
            const QChar f = Format[i + 1];
            if (f == QLatin1Char('d') && next < 3) {
                out += QString::number(values[next++]);
                ++i;
                continue;
            }
            if (f == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        // Also reached by a lone "%" at the end and by a fourth "%d", which stay in the output as
        // written.
        out += Format[i];
    }
    return out;
}

QString FrameCheckMessage(int Code) {
    return NameOfCode(FrameCheckMessages, Code);
}

bool ValidatePacket(QByteArrayView Frame, std::uint32_t ExpectedSuffix, QString& Message) {
    return CheckMgmtPacket(Frame, ExpectedSuffix, Message);
}

// A name's position in its table is its code, so reordering a table would change what stored codes
// display.
QString AgentStateName(int Code) {
    return NameOfCode(AgentStateNames, Code);
}
QString FwUpgraderStateName(int Code) {
    return NameOfCode(FwUpgraderStateNames, Code);
}
QString FwStepResultName(int Code) {
    return NameOfCode(FwStepResultNames, Code);
}
QString FwJobStateName(int Code) {
    return NameOfCode(FwJobStateNames, Code);
}
QString ScheduleKindName(int Code) {
    return NameOfCode(ScheduleKindNames, Code);
}

} // namespace kro
