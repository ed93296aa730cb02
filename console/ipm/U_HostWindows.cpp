#include "console/ipm/U_HostWindows.h"

#include "console/ipm/UL_IPMgmt.h"
#include "console/ipm/UL_IPUser.h"
#include "console/services/U_ConsoleServices.h"

namespace kro::console {

void RegisterHostWindows() {
    ConsoleServices().Factories.IPUserList = [](QWidget* Owner) { TFL_IPUser::Execute(Owner); };
    ConsoleServices().Factories.IPMgmtList = [](QWidget* Owner) { TFL_IPMgmt::Execute(Owner); };
}

} // namespace kro::console
