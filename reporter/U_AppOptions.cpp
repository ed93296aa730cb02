/*
 * Turns the command line, the INI file of the home folder and the server's shared block into the
 * values a report run works with. SetArguments checks both arguments before it stores them and
 * passes the period on to SetReportRange. LoadSettings and OpenConfigBlock do not depend on each
 * other; the getters of the block's values give 0 until OpenConfigBlock has succeeded.
 */
#include "reporter/U_AppOptions.h"

#include "common/AppConfigData.h"
#include "common/CU_HomeFolders.h"
#include "common/CU_IniFile.h"
#include "common/CU_Net.h"
#include "common/CU_ServerBlock.h"
#include "common/CU_ShareMem.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QRegularExpression>
#include <QtEndian>

#include <cstring>

namespace kro::reporter {

TAppOptions::TAppOptions() = default;
TAppOptions::~TAppOptions() = default;

bool TAppOptions::SetArguments(const QStringList& Arguments, QString* Error) {
    if (Arguments.isEmpty()) {
        return true;
    }
    bool ok = false;
    const int id = Arguments.at(0).trimmed().toInt(&ok);
    if (!ok) {
        if (Error != nullptr) {
            *Error = QStringLiteral("the schedule ID \"%1\" is not a whole number").arg(Arguments.at(0));
        }
        return false;
    }
    // The period, when given, is two whole numbers of seconds joined by "/"; anything else would report an empty
    // period as if it had nothing in it.
    static const QRegularExpression period(QStringLiteral("^\\s*\\d{1,15}\\s*/\\s*\\d{1,15}\\s*$"));
    // At most fifteen digits a side stay well inside 64 bits, so the later conversion cannot
    // overflow.
    if (Arguments.size() > 1 && !period.match(Arguments.at(1)).hasMatch()) {
        if (Error != nullptr) {
            *Error = QStringLiteral("the period \"%1\" is not two whole numbers of seconds joined by \"/\" "
                                    "(start/end)")
                         .arg(Arguments.at(1));
        }
        return false;
    }
    // Nothing is stored before both checks have passed: a refused command line leaves the options
    // as they were. A missing period reads as an empty text here, which sets both ends to 0.
    ScheduleID = id;
    RangeText = Arguments.value(1);
    SetReportRange(RangeText);
    return true;
}

void TAppOptions::SetReportRange(const QString& Range) {
    StartSeconds = 0;
    EndSeconds = 0;
    const qsizetype slash = Range.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        return;
    }
    StartSeconds = Range.left(slash).trimmed().toLongLong();
    EndSeconds = Range.mid(slash + 1).trimmed().toLongLong();
}

bool TAppOptions::LoadSettings(const QString& Home, QString* Error) {
    ProgramFolder = Home;
    IniFileName = QDir(Home).filePath(QStringLiteral("KRO_SVC.INI"));
    const TIniFile ini(IniFileName);
    ReportFolder = THomeFolders(Home, ini).Folder(THomeFolder::Report);
    if (!QDir().mkpath(ReportFolder)) {
        if (Error != nullptr) {
            *Error = QStringLiteral("cannot create the report folder ") + ReportFolder;
        }
        return false;
    }

    Mail = TSiteMailOptions::FromIni(ini, Home);
    TrafficPauses = ini.ReadInteger(QStringLiteral("Report"), QStringLiteral("TrafficPauses"), 0) == 1;
    const int rows = ini.ReadInteger(QStringLiteral("Report"), QStringLiteral("MaxDetailRows"), 500);
    // A row limit of 0 or less falls back to 500, while an attachment limit of 0 below is kept as
    // a real limit.
    MaxDetailRows = rows > 0 ? rows : 500;
    const double mb = ini.ReadFloat(QStringLiteral("Mail"), QStringLiteral("MaxAttachmentMB"), 20);
    MaxAttachmentMB = mb >= 0 ? mb : 20;
    return true;
}

bool TAppOptions::OpenConfigBlock(const QString& BlockName, const QString& Home, QString* Error) {
    QString error;
    // The block held before is given up even when the new one cannot be opened; the getters then
    // give 0.
    FConfig = TServerBlock::OpenForHome(BlockName, Home, error);
    if (!FConfig && Error != nullptr) {
        *Error = error;
    }
    return FConfig != nullptr;
}

std::int32_t TAppOptions::ReadBlockInt(std::size_t Offset) const {
    // All 4 bytes have to lie inside the block: with a size of 10, a value at offset 8 would end
    // at 12, so the result is 0. A caller cannot tell that 0 from a stored one.
    if (!FConfig || Offset + 4 > FConfig->Size()) {
        return 0;
    }
    return qFromLittleEndian<qint32>(FConfig->Data() + Offset);
}

std::int32_t TAppOptions::GetDataPort() const {
    return ReadBlockInt(offsetof(TAppConfigData, DataPort));
}

std::int32_t TAppOptions::GetLanguageID() const {
    return ReadBlockInt(offsetof(TAppConfigData, LanguageID));
}

std::int32_t TAppOptions::GetMaxDeviceCount() const {
    return ReadBlockInt(offsetof(TAppConfigData, MaxDeviceCount));
}

QString TAppOptions::GetServerName() const {
    return SiteName.isEmpty() ? GetLocalIPAddress() : SiteName;
}

} // namespace kro::reporter
