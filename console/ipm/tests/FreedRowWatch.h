#pragma once
// A row that tells on which thread it is freed: put among a list's rows, it is freed with them, so a test sees where
// the list frees its rows without timing anything.

#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace kro::console::test {

class TFreedRowWatch {
public:
    // A new row to put into the list's model; the model owns it.
    QStandardItem* Row() { return new TWatchedRow(FFreed); }
    // The thread that freed the row; none when it was not freed within TimeoutMs.
    std::optional<std::thread::id> FreedOn(int TimeoutMs) {
        if (FFreedOn.wait_for(std::chrono::milliseconds(TimeoutMs)) != std::future_status::ready) {
            return std::nullopt;
        }
        return FFreedOn.get();
    }

private:
    class TWatchedRow : public QStandardItem {
    public:
        explicit TWatchedRow(std::shared_ptr<std::promise<std::thread::id>> Freed)
            : QStandardItem(QStringLiteral("watched")), FFreed(std::move(Freed)) {}
        ~TWatchedRow() override { FFreed->set_value(std::this_thread::get_id()); }

    private:
        std::shared_ptr<std::promise<std::thread::id>> FFreed;
    };

    std::shared_ptr<std::promise<std::thread::id>> FFreed = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> FFreedOn = FFreed->get_future();
};

// Shows List (a list window with Model()), puts a watched row among its rows and closes it: empty when the rows were
// freed on another thread than this one (the GUI thread), else what happened.
template <class TList> QString CloseFreesRowsOffThisThread(std::unique_ptr<TList>& List) {
    List->show();
    if (!QTest::qWaitForWindowExposed(List.get())) {
        return QStringLiteral("the list was not shown");
    }
    TFreedRowWatch watch;
    List->Model()->appendRow(watch.Row());
    List.reset();
    const std::optional<std::thread::id> freedOn = watch.FreedOn(60000);
    if (!freedOn) {
        return QStringLiteral("the rows were not freed");
    }
    return *freedOn == std::this_thread::get_id() ? QStringLiteral("the rows were freed on the GUI thread") : QString();
}

} // namespace kro::console::test
