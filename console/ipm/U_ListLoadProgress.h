#pragma once
// The progress of filling a list from rows already read: the console's progress window over the row count when
// there are more rows than the options' ShowPrograssLimitCount, and the pending events run a few times a second,
// so a list of many thousand rows never holds the console for longer than a slice.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

class QWidget;

namespace kro::console {

class TFM_Prograss;

class TListLoadProgress {
public:
    TListLoadProgress(QString Caption, QWidget* Owner, int RowCount);
    ~TListLoadProgress();
    TListLoadProgress(const TListLoadProgress&) = delete;
    TListLoadProgress& operator=(const TListLoadProgress&) = delete;

    // After each row. False once the operator cancelled through the progress window: the load stops there.
    bool Step();
    int Done() const { return FDone; }

private:
    void Yield();

    QString FCaption;
    QPointer<QWidget> FOwner;
    int FRowCount;
    int FDone = 0;
    bool FShowsForm;
    QElapsedTimer FSince;
    QPointer<TFM_Prograss> FForm;
};

} // namespace kro::console
