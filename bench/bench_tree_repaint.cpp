// One repaint pass of the console's device tree over 2,000 objects (200 groups, 1,800 devices): each object's
// state picture, the alarm walk below every collapsed group and the delegate's painting of its cell into an
// image of the viewport's size, beside a plain loop over the same objects that reads the same fields, in the
// same run. The data module is started against the server's own listener over a scratch SQLite database.
#include "bench/BenchMain.h"
#include "console/core/U_AppOptions.h"
#include "console/core/U_DeviceTreeModel.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/data/UD_DM.h"
#include "console/data/UD_DMImages.h"
#include "console/main/U_DeviceTreeView.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/DataModuleFixture.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace kro::console;

constexpr int kGroups = 200; // identifiers 1 .. 199 and the root 0
constexpr int kDevices = 1800;
constexpr int kViewportWidth = 260;
constexpr int kViewportHeight = 760; // 40 rows of 19 pixels

struct RepaintFixture {
    RepaintFixture() : Side(Server.Port()), Database("sqlite", Side.Options()) {
        if (!Database.Ok()) {
            std::fprintf(stderr, "database: %s\n", qPrintable(Database.Error()));
            return;
        }
        TDMStartHooks hooks;
        hooks.StopBox = [](const QString& Caption, const QString& Text) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(Caption), qPrintable(Text));
        };
        hooks.Terminate = [] {};
        hooks.Arguments = QStringList{QStringLiteral("KRO")};
        Dm = std::make_unique<TeDM>(Side.Options(), Side.State(), &Side.Bus(), hooks);
        if (Dm->DataModuleCreate() != TDMStartResult::Ready) {
            return;
        }
        TDeviceList& list = *Dm->DeviceList();
        // Device identifiers run from 1001 to 999 + the count.
        list.SetMaxDeviceCount(kDevices + 1);
        // The start may have listed the root group already.
        if (list.GetObject(0) == nullptr) {
            list.AddObject(std::make_unique<TManageGroup>(0, 0, 0, 0, QStringLiteral("Root")));
        }
        // Twenty groups under the root, nine below each of them.
        for (int g = 1; g < kGroups; ++g) {
            const int parent = g <= 20 ? 0 : 1 + (g - 21) % 20;
            list.AddObject(
                std::make_unique<TManageGroup>(parent, parent, parent, g, QStringLiteral("group %1").arg(g)));
        }
        for (int i = 0; i < kDevices; ++i) {
            const int id = 1001 + i;
            const int parent = 21 + i % (kGroups - 21);
            auto device = std::make_unique<TKRODevice>(parent, parent, parent, id, QStringLiteral("device %1").arg(id));
            const std::uint8_t kind = static_cast<std::uint8_t>(1 + i % 8);
            device->SetDeviceType(kind);
            device->SetActive(i % 13 != 0);
            device->SetLinkState(static_cast<std::uint8_t>(i % 11));
            device->SetAgentState(static_cast<std::uint8_t>(i % 12));
            device->SupportSNMP = kind != kDeviceTypeOwnSwitch;
            device->SetAlarmFlags(i % 17 == 0 ? kAlarmHot : 0);
            list.AddObject(std::move(device));
        }
        View = std::make_unique<TDeviceTreeView>(*Dm);
        View->resize(kViewportWidth, kViewportHeight);
        // The root and its twenty groups open, the nine below each closed: 180 alarm walks per pass.
        View->expand(View->TreeModel()->IndexOf(list.RootNode()->Object));
        for (int g = 1; g <= 20; ++g) {
            View->expand(View->TreeModel()->IndexOf(list.GetObject(g)));
        }
        for (const auto& object : list.Lock()) {
            Objects.push_back(object.get());
            Indexes.push_back(View->TreeModel()->IndexOf(object.get()));
        }
        list.Unlock();
        Ready = Objects.size() == static_cast<std::size_t>(kGroups + kDevices);
        if (!Ready) {
            std::fprintf(stderr, "%zu objects listed, not %d\n", Objects.size(), kGroups + kDevices);
        }
    }

    test::TServerPeer Server;
    test::TConsoleSide Side;
    test::TServerDatabase Database;
    std::unique_ptr<TeDM> Dm;
    std::unique_ptr<TDeviceTreeView> View;
    std::vector<TManageObj*> Objects;
    std::vector<QModelIndex> Indexes;
    bool Ready = false;
};

// The repaint: image index, the alarm walk of a collapsed group with children, the cell painted into the
// viewport's image (rows fill it top to bottom, then start again at the top).
void BM_TreeRepaint2000(benchmark::State& state) {
    RepaintFixture& f = kro::bench::SharedFixture<RepaintFixture>();
    if (!f.Ready) {
        state.SkipWithError("the data module did not start");
        return;
    }
    QImage viewport(kViewportWidth, kViewportHeight, QImage::Format_ARGB32_Premultiplied);
    TDeviceTreeDelegate& delegate = *f.View->Delegate();
    QStyleOptionViewItem option;
    option.widget = f.View.get();
    option.palette = f.View->palette();
    option.font = f.View->font();
    option.state = QStyle::State_Enabled;
    std::size_t alarms = 0;
    for (auto _ : state) {
        QPainter painter(&viewport);
        for (std::size_t i = 0; i < f.Objects.size(); ++i) {
            const TManageObj& object = *f.Objects[i];
            benchmark::DoNotOptimize(NodeImageIndex(object, 0));
            if (!object.TreeNode.Children.empty() && !f.View->isExpanded(f.Indexes[i])) {
                alarms += object.HasAlarmBelow() ? 1 : 0;
            }
            const int row = static_cast<int>(i % (kViewportHeight / 19));
            option.rect = QRect(20, row * 19, kViewportWidth - 20, 19);
            delegate.paint(&painter, option, f.Indexes[i]);
        }
    }
    benchmark::DoNotOptimize(alarms);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.Objects.size()));
}
BENCHMARK(BM_TreeRepaint2000)->Unit(benchmark::kMicrosecond);

// The same objects' fields read in a plain loop: what a pass costs without pictures, walks and painting.
void BM_PlainFieldLoop2000(benchmark::State& state) {
    RepaintFixture& f = kro::bench::SharedFixture<RepaintFixture>();
    if (!f.Ready) {
        state.SkipWithError("the data module did not start");
        return;
    }
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const TManageObj* object : f.Objects) {
            sum += object->DeviceType + static_cast<std::int64_t>(object->TreeNode.Children.size()) +
                   object->Manage_Name.size();
            if (object->IsDevice) {
                const auto* d = static_cast<const TKRODevice*>(object);
                sum += d->GetActive() + d->LinkState() + d->AgentState() + d->SupportSNMP + d->AlarmFlags +
                       d->ModelCode() + d->GetTreeIconFlag();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.Objects.size()));
}
BENCHMARK(BM_PlainFieldLoop2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return kro::bench::RunInApplication<QApplication, RepaintFixture>(argc, argv);
}
