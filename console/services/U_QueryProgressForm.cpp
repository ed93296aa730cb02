/*
 * Opens the progress window on request, passes the query's steps to it and remembers a cancel;
 * without a window, steps are dropped.
 */
#include "console/services/U_QueryProgressForm.h"

#include "console/services/FM_Prograss.h"

#include <utility>

namespace kro::console {

TQueryProgressForm::TQueryProgressForm(QString Caption, QWidget* Owner, TConsoleBus* Notified)
    : FCaption(std::move(Caption)), FOwner(Owner), FNotified(Notified) {}

TQueryProgressForm::~TQueryProgressForm() {
    // CloseProgressForm sets the pointer it is given to null, so it gets a plain local one; null
    // is fine.
    TFM_Prograss* form = FForm.data();
    CloseProgressForm(form);
}

void TQueryProgressForm::SetMaximum(int Value) {
    // Kept for a Show that comes later.
    FMaximum = Value;
    if (FForm != nullptr) {
        FForm->SetMaxValue(Value);
    }
}

void TQueryProgressForm::Show() {
    if (FForm == nullptr) {
        FForm = ShowProgressForm(FCaption, FOwner.data(), FMaximum, FNotified);
    }
}

void TQueryProgressForm::Step() {
    if (FForm != nullptr) {
        FForm->StepIt();
    }
}

bool TQueryProgressForm::Cancelled() const {
    FCancelled = FCancelled || (FForm != nullptr && FForm->Cancelled());
    return FCancelled;
}

} // namespace kro::console
