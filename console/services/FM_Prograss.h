#pragma once
// The progress window of long console loops: borderless, on top, centred on its owner, dragged by its body. Its
// cancel button (or Escape) marks this window cancelled, which the loop it belongs to watches (Cancelled); the
// options' cancelled flag is set with it and cleared again when the window goes, so a Cancel never stops a later
// read of another window.

#include <QDialog>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

namespace Ui {
class TFM_Prograss;
}

namespace kro::console {

class TAppOptions;
class TConsoleBus;

class TFM_Prograss : public QDialog {
    Q_OBJECT
public:
    // Options: whose cancelled flag the window clears now, sets on cancel and clears when it goes (none: the
    // console's options).
    explicit TFM_Prograss(QWidget* Owner = nullptr, TAppOptions* Options = nullptr);
    ~TFM_Prograss() override;

    void SetCaption(const QString& Caption);
    // A maximum of 0 (or less) is a loop of unknown length: the bar runs as a busy bar and no percent is shown.
    void SetMaxValue(int Value);
    int MaxValue() const { return FMaxValue; }
    // The bar moves only when the whole percent changes.
    void SetValue(int Value);
    int Value() const { return FValue; }
    // Value + 1, then the pending events run (other requests may run between steps). Returns the new value.
    int StepIt();
    // The whole percent last shown.
    int Percent() const { return FPercent; }
    // The text after the value: " / " and the maximum.
    const QString& MaxText() const { return FMaxText; }

    // The window this one tells of its opening and closing (message 5027).
    void SetNotified(TConsoleBus* Bus) { FNotified = Bus; }
    TConsoleBus* Notified() const { return FNotified; }

    // The operator cancelled through this window (button or Escape).
    bool Cancelled() const { return FCancelled; }

    std::unique_ptr<Ui::TFM_Prograss> ui;

    void BTN_CancelClick();

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void ShowCount();

    TAppOptions* FOptions;
    TConsoleBus* FNotified = nullptr;
    int FMaxValue = 0;
    int FValue = 0;
    int FPercent = 0;
    bool FCancelled = false;
    QString FMaxText;
    std::optional<QPoint> FDragOffset;
};

// Tells Notified that a progress window opens (5027 with 1, 1), makes the window with Caption and MaxValue
// and shows it without blocking.
TFM_Prograss* ShowProgressForm(const QString& Caption, QWidget* Owner, int MaxValue, TConsoleBus* Notified);
// Tells its notified window that it closes (5027 with 0, 0), frees it and clears Form; nothing when none.
void CloseProgressForm(TFM_Prograss*& Form);

} // namespace kro::console
