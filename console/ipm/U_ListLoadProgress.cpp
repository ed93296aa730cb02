#include "console/ipm/U_ListLoadProgress.h"

#include "console/core/U_AppOptions.h"
#include "console/data/UD_DM.h"
#include "console/services/FM_Prograss.h"

#include <QCoreApplication>

#include <utility>

namespace kro::console {
namespace {

// How long the console works on a list before it lets other events run: well under what an operator notices.
constexpr qint64 kSliceMs = 40;

int ProgressLimit() {
    const TAppOptions* options = AppOptions();
    return options != nullptr ? options->ShowPrograssLimitCount : 300;
}

} // namespace

TListLoadProgress::TListLoadProgress(QString Caption, QWidget* Owner, int RowCount)
    : FCaption(std::move(Caption)), FOwner(Owner), FRowCount(RowCount), FShowsForm(RowCount > ProgressLimit()) {
    FSince.start();
}

TListLoadProgress::~TListLoadProgress() {
    TFM_Prograss* form = FForm.data();
    CloseProgressForm(form);
}

bool TListLoadProgress::Step() {
    ++FDone;
    if (FSince.elapsed() >= kSliceMs) {
        Yield();
        FSince.restart();
    }
    // The cancelled flag is the progress window's: it is cleared when the window is made, so only a load that
    // showed one may stop on it.
    const TAppOptions* options = AppOptions();
    return !FShowsForm || FForm == nullptr || options == nullptr || !options->IsCancelled();
}

void TListLoadProgress::Yield() {
    if (FShowsForm && FForm == nullptr) {
        TeDM* dm = eDM();
        FForm = ShowProgressForm(FCaption, FOwner.data(), FRowCount, dm != nullptr ? dm->Bus() : nullptr);
    }
    if (FForm != nullptr) {
        FForm->SetValue(FDone - 1);
        FForm->StepIt();
        return;
    }
    QCoreApplication::processEvents();
}

} // namespace kro::console
