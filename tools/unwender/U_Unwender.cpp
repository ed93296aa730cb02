/*
 * Stops and removes the product's services one after the other and reports a result for each.
 * UninstallAll picks the services, UninstallService stops one and hands it to RemoveService, and
 * the service state read afterwards decides whether it counts as removed. The names of services
 * and programs are built from FPrefix, which the constructor derives from the folder. Messages and
 * pauses go through FEvents, so SetEvents has to be called before the run for its lines to be
 * seen.
 */
#include "tools/unwender/U_Unwender.h"

#include "common/CU_Service.h"
#include "common/CU_SysAPI.h"
#include "common/U_ExceptionLog.h"
#include "tools/inwender/U_Inwender.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <thread>

namespace kro {

namespace {

// Two minutes for a service program to remove its own unit; a run that takes longer counts as
// failed.
constexpr int kSetupTimeoutMs = 120000;
constexpr int kStopAttempts = 3;

} // namespace

TUnwender::TUnwender(QString Folder) : FFolder(std::move(Folder)) {
    // Reads the member, not the parameter, whose content has already been moved into FFolder.
    FPrefix = EditionPrefix(FFolder);
}

QString TUnwender::ShownText() const {
    return FPrefix == QLatin1String("KRO") ? QStringLiteral("Kroleth Uninstalling....")
                                           : QStringLiteral("iBWKR Uninstalling...");
}

QString TUnwender::RepaintText() const {
    return FPrefix + QStringLiteral(" Uninstalling...");
}

void TUnwender::Show(const QString& Text) {
    if (FEvents.Message) {
        FEvents.Message(Text);
    }
}

void TUnwender::Wait(int Milliseconds) {
    if (FEvents.Wait) {
        FEvents.Wait(Milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
    }
}

// The program removes its own unit; it is waited for so that the state read afterwards tells the outcome.
// Without its program the unit is removed here, the way the program would.
bool TUnwender::RemoveService(const QString& ServiceName, const QString& ProgramPath, QString& Error) {
    // The unit may have gone since the caller looked; that is the wanted end state and counts as
    // success.
    if (GetServiceState(QString(), ServiceName) == ServiceMissing) {
        return true;
    }
    if (QFileInfo(ProgramPath).isFile()) {
        const CommandResult r = RunCommand(
            ProgramPath, {QStringLiteral("--home"), FFolder, QStringLiteral("/UNINSTALL"), QStringLiteral("/silent")},
            FFolder, kSetupTimeoutMs);
        // Only a failed start or a timeout ends the attempt here. The exit code is not consulted,
        // as the state check below settles the outcome.
        if (!r.Started || r.TimedOut) {
            Error = ProgramPath + QStringLiteral(" / ") + r.ErrorText;
            return false;
        }
    } else if (!ServiceUninstall(ServiceName)) {
        Error = QStringLiteral("the unit of %1 cannot be removed").arg(ServiceName);
        return false;
    }
    if (GetServiceState(QString(), ServiceName) != ServiceMissing) {
        Error = QStringLiteral("%1 is still installed after /UNINSTALL").arg(ServiceName);
        return false;
    }
    return true;
}

TUninstallResult TUnwender::UninstallService(const QString& FirstMessage, const QString& ProgramPath,
                                             const QString& ServiceName) {
    // Outcome starts as Failed, so a path that does not set it reports a failure.
    TUninstallResult result;
    result.Service = ServiceName;
    Show(FPrefix + FirstMessage);
    if (GetServiceState(QString(), ServiceName) == ServiceMissing) {
        // A unit file that systemd does not know (an install that failed half-way) is removed all the same.
        const QString unitFile = QDir(ServiceUnitFolder()).filePath(ServiceName + QStringLiteral(".service"));
        if (QFileInfo::exists(unitFile)) {
            if (ServiceUninstall(ServiceName)) {
                result.Outcome = TUninstallResult::Removed;
                result.Line = QStringLiteral("Uninstalled  Service : ") + ServiceName;
            } else {
                result.Line = QStringLiteral("Uninstall failed : ") + unitFile + QStringLiteral(" cannot be removed");
            }
            Show(result.Line);
            return result;
        }
        result.Outcome = TUninstallResult::NotInstalled;
        result.Line = QStringLiteral("Service : ") + ServiceName + QStringLiteral(" not installed");
        Show(result.Line);
        return result;
    }
    QString error;
    bool stopped = false;
    // The loop ends at the first successful stop. After three failures the unit is left alone and
    // error says so.
    for (int attempt = 1; attempt <= kStopAttempts && !stopped; ++attempt) {
        stopped = StopServiceAndWait(ServiceName);
    }
    if (!stopped) {
        error =
            QStringLiteral("%1 did not stop after %2 attempts; it stays installed").arg(ServiceName).arg(kStopAttempts);
    } else {
        // Gives the stopped service a second before its program is started again to remove the
        // unit; a caller can replace the pause through FEvents.Wait.
        Wait(1000);
        if (RemoveService(ServiceName, ProgramPath, error)) {
            result.Outcome = TUninstallResult::Removed;
            result.Line = QStringLiteral("Uninstalled  Service : ") + ServiceName;
        }
    }
    // Each way to get here has filled error: either the stop failed or RemoveService returned
    // false, which it does only after setting the text.
    if (result.Outcome == TUninstallResult::Failed) {
        WriteExceptionLog(LogError, QStringLiteral("Unwender.UninstallService"), error);
        result.Line = QStringLiteral("Uninstall failed : ") + error;
    }
    Show(result.Line);
    return result;
}

std::vector<TUninstallResult> TUnwender::UninstallAll() {
    std::vector<TUninstallResult> results;
    const QDir dir(FFolder);
    const QString support = FPrefix + QStringLiteral("_Support");
    // A missing support service is skipped without a line or a result, unlike the server below.
    if (GetServiceState(QString(), support) != ServiceMissing) {
        results.push_back(UninstallService(QStringLiteral(" Support Stop."), dir.filePath(support), support));
    }
    // The server is always handled, so the result holds at least one entry. The program name ends
    // in _Server but the service name in _SERVER; on a case-sensitive system the two cannot be
    // swapped.
    results.push_back(UninstallService(QStringLiteral(" Service Stop."),
                                       dir.filePath(FPrefix + QStringLiteral("_Server")),
                                       FPrefix + QStringLiteral("_SERVER")));
    return results;
}

int RunUnwenderSilent(const QString& Folder) {
    TUnwender unwender(Folder);
    TUnwenderEvents events;
    events.Message = [](const QString& Text) {
        std::fprintf(stdout, "%s\n", Text.toLocal8Bit().constData());
        std::fflush(stdout);
    };
    unwender.SetEvents(events);
    int failed = 0;
    for (const TUninstallResult& r : unwender.UninstallAll()) {
        // NotInstalled does not count as a failure, so a second run after a complete uninstall
        // still returns 0.
        failed += r.Outcome == TUninstallResult::Failed ? 1 : 0;
    }
    FlushExceptionLog();
    return failed == 0 ? 0 : 1;
}

} // namespace kro
