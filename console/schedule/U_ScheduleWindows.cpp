#include "console/schedule/U_ScheduleWindows.h"

#include "console/schedule/UF_Backup.h"
#include "console/schedule/UF_SchedulingList.h"
#include "console/services/U_ConsoleServices.h"

#include <memory>
#include <utility>

namespace kro::console {

namespace {

// The report group: the task lists and the backup schedule; the report window is handed on to the stand-in until
// it is in this library.
class TScheduleOperations final : public IReportOperations {
public:
    explicit TScheduleOperations(std::shared_ptr<IReportOperations> Rest) : FRest(std::move(Rest)) {}

    TOperationResult Report(QWidget* Owner, TManageObj* Object, TReportTerm Term) override {
        return FRest->Report(Owner, Object, Term);
    }
    TOperationResult ShowSchedulingList(QWidget* Owner, TScheduleTask Task) override {
        return kro::console::ShowSchedulingList(Owner, static_cast<std::uint8_t>(Task),
                                                TSchedulingContext::FromDataModule());
    }
    TOperationResult Backup(QWidget* Owner) override {
        TFM_Backup::Execute(Owner, TDeviceEditorContext::FromDataModule());
        return TOperationResult::Ok;
    }

private:
    std::shared_ptr<IReportOperations> FRest;
};

} // namespace

void RegisterScheduleWindows() {
    TOperationsForwarder& groups = *ConsoleServices().OperationGroups;
    groups.SetReports(std::make_shared<TScheduleOperations>(groups.StandIn()));
}

} // namespace kro::console
