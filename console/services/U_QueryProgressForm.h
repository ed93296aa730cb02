#pragma once
// A long query's progress in the console's progress window. The window opens only when the query asks for it (a
// load above the options' ShowPrograssLimitCount) and closes with this object, so a short load shows nothing.

#include "console/data/UD_DMQueries.h"
#include "console/services/FM_Prograss.h"

#include <QPointer>
#include <QString>

namespace kro::console {

class TConsoleBus;

class TQueryProgressForm final : public TQueryProgress {
public:
    // Owner: the window the progress window is centred on; Notified: told of its opening and closing (may be none).
    TQueryProgressForm(QString Caption, QWidget* Owner, TConsoleBus* Notified = nullptr);
    ~TQueryProgressForm() override;
    TQueryProgressForm(const TQueryProgressForm&) = delete;
    TQueryProgressForm& operator=(const TQueryProgressForm&) = delete;

    void SetMaximum(int Value) override;
    void Show() override;
    void Step() override;
    bool Cancelled() const override;

    // The open window, or none before the query asked for one (and after the operator closed it).
    TFM_Prograss* Form() const { return FForm.data(); }

private:
    QString FCaption;
    QPointer<QWidget> FOwner;
    TConsoleBus* FNotified;
    int FMaximum = 0;
    // Kept once seen: the window may be gone before the build asks again.
    mutable bool FCancelled = false;
    QPointer<TFM_Prograss> FForm;
};

} // namespace kro::console
