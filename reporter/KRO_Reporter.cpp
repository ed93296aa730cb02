// KRO_Reporter: builds, files and mails one scheduled report; started by the server with the schedule's ID and
// the period ("KRO_Reporter ID start/end"). See reporter/U_KROReporter.h for the exit codes.

#include "reporter/U_KROReporter.h"

#include "common/CU_AppHome.h"
#include "common/U_ExceptionLog.h"

int main(int argc, char** argv) {
    // The report is drawn, never shown: no display is needed or used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kro::AppHome::InitFromArgs(argc, argv);
    const int code = kro::reporter::RunReporter(argc, argv);
    kro::FlushExceptionLog();
    return code;
}
