#include "console/main/U_MainPages.h"

#include <QTabWidget>

namespace kro::console {

TMainPages::TMainPages(TeDM& DataModule, TMainPagesHost Host) : FDM(DataModule), FHost(std::move(Host)) {
    FPC_Main = new QTabWidget(FHost.Screen);
    FPC_Main->setObjectName(QStringLiteral("PC_Main"));
}

TMainPages::~TMainPages() = default;

void TMainPages::SetUp(bool, TManageObj*) {}
void TMainPages::HideSyslogTab() {}
void TMainPages::SetActivePageIdx(int) {}
int TMainPages::ActivePageIdx() const {
    return FPC_Main->currentIndex();
}
void TMainPages::SelectionChanged(TManageObj*) {}
void TMainPages::ShowDevicePanel(TManageObj*) {}
void TMainPages::SetActiveVisualForm(std::unique_ptr<IFrontPanel> Panel) {
    FPanel = std::move(Panel);
}
void TMainPages::RefreshByKind(int, int) {}
void TMainPages::RepaintActivePage() {}
void TMainPages::StopSummaryTimer() {}
void TMainPages::FreeMapViewer() {
    FMap.reset();
}

} // namespace kro::console
