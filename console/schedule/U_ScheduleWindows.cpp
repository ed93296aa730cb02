/*
 * Puts the report, task-list and backup windows behind the console's report group of operations.
 * RegisterScheduleWindows hands over one object without fields of its own, and each call on it
 * gathers a fresh context from the data module before opening its window.
 */
#include "console/schedule/U_ScheduleWindows.h"

#include "console/schedule/UF_Backup.h"
#include "console/schedule/UF_Report.h"
#include "console/schedule/UF_SchedulingList.h"
#include "console/services/U_ConsoleServices.h"

#include <memory>

namespace kro::console {

namespace {

// The report group: the report window, the task lists and the backup schedule.
class TScheduleOperations final : public IReportOperations {
public:
    TOperationResult Report(QWidget* Owner, TManageObj* Object, TReportTerm Term) override {
        return TFM_Report::Execute(Owner, Object, Term, TReportWindowContext::FromDataModule());
    }
    TOperationResult ShowSchedulingList(QWidget* Owner, TScheduleTask Task) override {
        return kro::console::ShowSchedulingList(Owner, static_cast<std::uint8_t>(Task),
                                                TSchedulingContext::FromDataModule());
    }
    TOperationResult Backup(QWidget* Owner) override {
        TFM_Backup::Execute(Owner, TDeviceEditorContext::FromDataModule());
        // The answer is Ok whatever happened in the window, so callers cannot tell a saved
        // schedule from a cancelled one.
        return TOperationResult::Ok;
    }
};

} // namespace

void RegisterScheduleWindows() {
    ConsoleServices().OperationGroups->SetReports(std::make_shared<TScheduleOperations>());
}

} // namespace kro::console
