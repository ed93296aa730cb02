/*
 * Fills the console's shared factory table with functions that open the IP user list, the host
 * list and the host pages, so callers need just the table and the IHostPage interface. Pages are
 * wrapped in a handle that passes calls on while the page lives and does nothing once it is gone.
 * RegisterHostWindows has to run before these factories are used.
 */
#include "console/ipm/U_HostWindows.h"

#include "console/ipm/UF_IPDetectList.h"
#include "console/ipm/UL_IPMgmt.h"
#include "console/ipm/UL_IPUser.h"
#include "console/services/U_ConsoleServices.h"

#include <QPointer>

namespace kro::console {
namespace {

// The registry's hold on a page that also belongs to its sheet: whichever goes first, the page is freed once.
class THostPageHandle final : public IHostPage {
public:
    explicit THostPageHandle(std::unique_ptr<TFM_IPMgmt2> Page) : FPage(Page.release()) {}
    // QPointer turns null when the page is destroyed elsewhere, and deleting null does nothing, so
    // the page is not freed twice.
    ~THostPageHandle() override { delete FPage.data(); }
    // Null once the sheet has destroyed the page, so callers must check it.
    QWidget* Widget() override { return FPage; }
    void LoadHostList(int Kind, const QString& Criterion) override {
        if (FPage) {
            FPage->LoadHostList(Kind, Criterion);
        }
    }
    void SetDeviceID(int DeviceID) override {
        if (FPage) {
            FPage->SetDeviceID(DeviceID);
        }
    }
    void ClearHostTree() override {
        if (FPage) {
            FPage->ClearHostTree();
        }
    }
    void setShowPhoneNo(bool Show) override {
        if (FPage) {
            FPage->setShowPhoneNo(Show);
        }
    }
    void SetFindButtonVisible(bool Visible) override {
        if (FPage) {
            FPage->SetFindButtonVisible(Visible);
        }
    }
    int RefreshButtonLeft() const override { return FPage ? FPage->RefreshButtonLeft() : 0; }
    void MoveShowPhoneNoTo(int Right) override {
        if (FPage) {
            FPage->MoveShowPhoneNoTo(Right);
        }
    }

private:
    QPointer<TFM_IPMgmt2> FPage;
};

// No page gives no handle, so a caller can test the result itself instead of holding an empty
// wrapper.
std::unique_ptr<IHostPage> Hold(std::unique_ptr<TFM_IPMgmt2> Page) {
    return Page != nullptr ? std::make_unique<THostPageHandle>(std::move(Page)) : nullptr;
}

} // namespace

void RegisterHostWindows() {
    // Must be a reference: on a copy, the assignments below would be lost when the function
    // returns.
    TConsoleFactories& f = ConsoleServices().Factories;
    f.IPUserList = [](QWidget* Owner) { TFL_IPUser::Execute(Owner); };
    f.IPMgmtList = [](QWidget* Owner) { TFL_IPMgmt::Execute(Owner); };
    f.HostPage = [](QWidget* Screen, QWidget* Sheet, const QImage& FindGlyph, const QImage& HeaderBitmap) {
        return Hold(TFM_IPMgmt2::CreateInSheet(Screen, Sheet, FindGlyph, HeaderBitmap));
    };
    f.HostViewForDevice = [](const THostViewPlace& Place) { return Hold(TFM_IPMgmt2::CreateForDevice(Place)); };
}

} // namespace kro::console
