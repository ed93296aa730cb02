/*
 * Turns the command line, the INI section and the server's shared block into checked option
 * values, each failure giving nothing or false with a reason in Error. The INI settings form a
 * struct of their own. A TAppOptions starts from the arguments, and ReadConfigBlock later adds the
 * folders and the data port. The kind decides where the account comes from: the arguments,
 * SetTestAccount or nowhere.
 */
#include "tools/tabwright/U_AppOptions.h"

#include "common/AppConfigData.h"
#include "common/CU_HomeFolders.h"
#include "common/CU_IniFile.h"
#include "common/CU_ServerBlock.h"
#include "common/CU_ShareMem.h"

#include <QDir>

#include <array>
#include <memory>

namespace kro {

namespace {

const QString kSection = QStringLiteral("Tabwright");

} // namespace

QString PhoneSystemKindName(int Kind) {
    // The position is the kind's number, so the order must follow TPhoneSystemKind: 3 gives
    // "PelvoxE". A new kind needs its enum value, a raised kPhoneSystemKindCount and a name here.
    static const std::array<const char*, kPhoneSystemKindCount> names{
        "None", "LG", "Pelvoxv2", "PelvoxE", "TestPelvoxv2", "TestPelvoxE", "Dazavo2"};
    if (Kind < 0 || Kind >= kPhoneSystemKindCount) {
        return QString();
    }
    return QString::fromLatin1(names[static_cast<std::size_t>(Kind)]);
}

std::optional<TTabwrightSettings> TTabwrightSettings::FromIni(const TIniFile& Ini, const QString& HomeFolder,
                                                              QString& Error) {
    TTabwrightSettings s;
    // The struct's own default is the fallback. Blanks and case are evened out before the check,
    // so " HTTPS " passes as "https".
    s.Scheme = Ini.ReadString(kSection, QStringLiteral("Scheme"), s.Scheme).trimmed().toLower();
    if (s.Scheme != QLatin1String("http") && s.Scheme != QLatin1String("https")) {
        Error = QStringLiteral("[Tabwright] Scheme \"%1\" is neither http nor https").arg(s.Scheme);
        return std::nullopt;
    }
    const QString ca = Ini.ReadString(kSection, QStringLiteral("CAFile"), QString()).trimmed();
    // An empty value must stay empty, as it selects the system's certificates; joined to the home
    // it would name the folder. With the home "/srv/kro", "certs/ca.pem" becomes
    // "/srv/kro/certs/ca.pem".
    s.CAFile = ca.isEmpty() || QDir::isAbsolutePath(ca) ? ca : QDir(HomeFolder).filePath(ca);
    s.ConnectTimeoutSec = Ini.ReadInteger(kSection, QStringLiteral("ConnectTimeout"), s.ConnectTimeoutSec);
    s.TimeoutSec = Ini.ReadInteger(kSection, QStringLiteral("Timeout"), s.TimeoutSec);
    // The upper limits also leave room for milliseconds: 86400 s are 86400000 ms, which fits an
    // int.
    if (s.ConnectTimeoutSec < 1 || s.ConnectTimeoutSec > 3600 || s.TimeoutSec < 1 || s.TimeoutSec > 86400) {
        Error = QStringLiteral("[Tabwright] ConnectTimeout (1 to 3600 s) or Timeout (1 to 86400 s) out of range");
        return std::nullopt;
    }
    s.TestServer = Ini.ReadString(kSection, QStringLiteral("TestServer"), QString()).trimmed();
    s.TestUser = Ini.ReadString(kSection, QStringLiteral("TestUser"), s.TestUser);
    s.TestPassword = Ini.ReadString(kSection, QStringLiteral("TestPassword"), s.TestPassword);
    return s;
}

std::optional<TAppOptions> TAppOptions::FromArguments(const QStringList& Args,
                                                      const std::function<std::optional<QString>()>& ReadInput,
                                                      QString& Error) {
    TAppOptions o;
    // A first word that is no kind is refused even alone, for what it is.
    bool ok = false;
    // With no arguments, value(0) is an empty text and the conversion fails; the isEmpty test
    // below leaves that case to the message about missing arguments.
    const int kind = Args.value(0).trimmed().toInt(&ok);
    if (!Args.isEmpty() && (!ok || kind < 0 || kind >= kPhoneSystemKindCount)) {
        Error = QStringLiteral("\"%1\" is no system kind (0 to %2)").arg(Args[0]).arg(kPhoneSystemKindCount - 1);
        return std::nullopt;
    }
    // Without its host a run would go on as kind 0, which fetches nothing.
    if (Args.size() < 2) {
        Error = QStringLiteral("the kind and the host of the phone-list server are needed (KIND HOST [USER] [-])");
        return std::nullopt;
    }
    if (Args.size() > 4) {
        Error = QStringLiteral("%1 arguments: kind, host, user and \"-\" expected").arg(Args.size());
        return std::nullopt;
    }
    // The message leaves the refused argument out, since it may be a password.
    if (Args.size() == 4 && Args[3] != QLatin1String(kPasswordFromInput)) {
        Error = QStringLiteral("a password on the command line is refused: pass \"-\" and the password on standard "
                               "input");
        return std::nullopt;
    }
    o.FKind = kind;
    o.FHost = Args[1].trimmed();
    // Only these two kinds take an account from the arguments. "3 HOST bob -" stores bob and reads
    // the password; "1 HOST bob -" passes the checks but stores neither and reads no input. If the
    // input yields no line, the password stays empty and NeedsStoredPassword is true.
    if (kind == pskPelvoxv2 || kind == pskPelvoxE) {
        o.FUser = Args.value(2);
        if (Args.size() == 4 && ReadInput) {
            o.FPassword = ReadInput().value_or(QString());
        }
    }
    return o;
}

void TAppOptions::SetTestAccount(const QString& User, const QString& Password) {
    // For the other kinds the call does nothing, so it cannot replace an account taken from the
    // arguments.
    if (FKind == pskTestPelvoxv2 || FKind == pskTestPelvoxE) {
        FUser = User;
        FPassword = Password;
    }
}

bool TAppOptions::ReadConfigBlock(const QString& BlockName, const QString& HomeFolder, QString& Error) {
    const std::unique_ptr<TSharedMem> block = TServerBlock::OpenForHome(BlockName, HomeFolder, Error);
    if (!block) {
        return false;
    }
    const auto* data = reinterpret_cast<const TAppConfigData*>(block->Data());
    // Both failing returns come before the first assignment, so a false result leaves the options
    // as they were.
    if (data->TempFolder[0] == '\0') {
        Error = QStringLiteral("the server has published no temporary folder");
        return false;
    }
    FDataPort = data->DataPort;
    const THomeFolders folders(HomeFolder);
    FDBFolder = folders.Folder(THomeFolder::DB);
    FTempDir = folders.Folder(THomeFolder::TempDir);
    return true;
}

} // namespace kro
