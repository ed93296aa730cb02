/*
 * Derives, loads and applies the table that gives each model code its port ranges and feature
 * bytes. DeriveModelLayout computes such a table from the faceplate entries, while the console
 * itself reads one from JSON: the home file if it is accepted, otherwise the resource.
 * InstallModelLayout ties this together by loading the table once and registering a provider that
 * copies the matching entry into a record on request.
 */
#include "console/visual/faceplates/U_ModelLayout.h"

#include "console/core/U_ConsoleModelRecord.h"
#include "console/core/U_KRO_OBJ.h"

#include "common/CU_Utils.h"
#include "common/U_ExceptionLog.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <set>

namespace kro::console {
namespace {

using TRange = TModelLayoutEntry::TRange;

// Lowest and highest number only, so gaps vanish: ports 1, 2 and 9 give 1 to 9. No ports give 0 to
// 0.
TRange RangeOfPorts(const std::vector<int>& Ports) {
    if (Ports.empty()) {
        return {0, 0};
    }
    const auto [lo, hi] = std::minmax_element(Ports.begin(), Ports.end());
    return {static_cast<std::uint8_t>(*lo), static_cast<std::uint8_t>(*hi)};
}

// Runs of consecutive numbers, ascending.
std::vector<TRange> Runs(std::vector<int> Ports) {
    std::sort(Ports.begin(), Ports.end());
    // A repeated number would fail the "last plus one" test below and open a run of its own. With
    // it removed, 11, 9, 10, 10, 20 becomes the runs 9 to 11 and 20 to 20.
    Ports.erase(std::unique(Ports.begin(), Ports.end()), Ports.end());
    std::vector<TRange> runs;
    for (int n : Ports) {
        if (!runs.empty() && n == runs.back()[1] + 1) {
            runs.back()[1] = static_cast<std::uint8_t>(n);
        } else {
            runs.push_back({static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n)});
        }
    }
    return runs;
}

TModelLayoutEntry Derive(const TFaceplatePlan& Plan) {
    std::map<TPortKind, std::vector<int>> ports;
    for (const TFaceplatePort& p : Plan.Ports) {
        ports[p.Kind].push_back(p.PortID);
    }
    // Indexing creates an empty list for a kind the plan lacks. The references stay valid when the
    // wireless kind is indexed further down, because inserting into a std::map does not move its
    // elements.
    const std::vector<int>& copper = ports[TPortKind::Copper];
    const std::vector<int>& fibre = ports[TPortKind::Fibre];
    const std::vector<int>& quad = ports[TPortKind::Quad];
    // Quad ports always count as xe. Copper and fibre ports join them when their alias says so.
    std::set<int> xe(quad.begin(), quad.end());
    for (const TAliasPlan& a : Plan.Aliases) {
        // Only the first text of an alias is tested, and it decides for the whole port list of
        // that alias.
        if (a.Texts.front().startsWith(QLatin1String("xe")) && a.Kind != TPortKind::Wireless) {
            for (int n : ParsePortList(a.Ports).value_or(std::vector<int>{})) {
                // An alias may list numbers the plan has no copper or fibre port for; those must
                // not widen the xe range.
                const bool present =
                    std::count(copper.begin(), copper.end(), n) + std::count(fibre.begin(), fibre.end(), n) > 0;
                if (present) {
                    xe.insert(n);
                }
            }
        }
    }
    // Whatever is numbered from 1 and is not xe is ge. With copper 1-24 and fibre 25-28 aliased as
    // xe, ge becomes 1 to 24 and xe 25 to 28. A number shared by copper and fibre lands here
    // twice, which does not alter the lowest or highest.
    std::vector<int> ge;
    for (const std::vector<int>* kind : {&copper, &fibre, &quad}) {
        for (int n : *kind) {
            if (n >= 1 && xe.count(n) == 0) {
                ge.push_back(n);
            }
        }
    }
    TModelLayoutEntry e;
    e.Ge = RangeOfPorts(ge);
    e.Xe = RangeOfPorts(std::vector<int>(xe.begin(), xe.end()));
    e.Copper = RangeOfPorts(copper);
    e.SFPQ = RangeOfPorts(quad);
    const std::vector<TRange> runs = Runs(fibre);
    const bool xq = !quad.empty();
    // With quad ports the first fibre run goes to SFP2 and SFP keeps its default. Without them
    // fibre 9, 10, 21, 22 gives SFP 9 to 10 and SFP2 21 to 22; a third run is not recorded.
    if (xq) {
        e.SFP2 = runs.empty() ? TRange{} : runs[0];
    } else {
        e.SFP = runs.empty() ? TRange{} : runs[0];
        e.SFP2 = runs.size() > 1 ? runs[1] : TRange{};
    }
    const std::set<int> fibreSet(fibre.begin(), fibre.end());
    // True when every copper port shares its number with a fibre port and there are more fibre
    // ports than copper ones, for example copper 21-24 beside fibre 1-24.
    const bool gf = !copper.empty() && fibre.size() > copper.size() &&
                    std::all_of(copper.begin(), copper.end(), [&fibreSet](int N) { return fibreSet.count(N) != 0; });
    const auto named = [&Plan](const char* Name) {
        return std::any_of(Plan.Leds.begin(), Plan.Leds.end(), [Name](const QString& L) {
            return L.compare(QLatin1String(Name), Qt::CaseInsensitive) == 0;
        });
    };
    std::uint8_t f1 = 0, f2 = 0, f3 = 0, f4 = 0;
    f1 |= gf ? 0x10 : 0;
    f1 |= xq ? 0x80 : 0;
    f1 |= !ge.empty() ? 0x20 : 0;
    f1 |= !xe.empty() ? 0x40 : 0;
    f2 |= named("LED_Power2") ? 0x02 : 0;
    // These two bits depend on the engine as well as the LEDs: a V1 plan with LED_Power2 ends up
    // with 0xC2, any other engine with 0x02.
    if (Plan.Engine == TFaceplateEngine::V1 && (named("LED_Slot1") || named("LED_Power2"))) {
        f2 |= 0x40 | 0x80;
    }
    f3 |= named("LED_Power1") ? 0x01 : 0;
    f4 |= !ports[TPortKind::Wireless].empty() ? 0x01 : 0;
    e.Flags = {0, f1, f2, f3, f4};
    return e;
}

void Copy(const TRange& From, std::uint8_t (&To)[2]) {
    To[0] = From[0];
    To[1] = From[1];
}

} // namespace

TModelLayoutTable DeriveModelLayout(const TFaceplatePlans& Plans) {
    TModelLayoutTable table;
    for (const auto& [name, plan] : Plans) {
        if (plan.Abstract) {
            continue;
        }
        const TModelLayoutEntry e = Derive(plan);
        for (int code : plan.Codes) {
            // All codes of a plan share one entry. If two plans list a code, the one later in
            // class name order stays.
            table[code] = e;
        }
    }
    return table;
}

const TModelLayoutTable& BuiltInModelLayout() {
    // Read on the first call and kept. If the read throws, the static stays uninitialised and the
    // next call tries again.
    static const TModelLayoutTable table = [] {
        QString error;
        std::optional<TModelLayoutTable> read =
            ReadModelLayout(FaceplateResource(QStringLiteral("model-layout.json")), &error);
        if (!read) {
            // The resource is part of the program: a fault here is a build fault.
            throw std::logic_error(("model-layout.json: " + error).toStdString());
        }
        return *read;
    }();
    return table;
}

TModelLayoutTable LoadModelLayout(const QString& HomeFile) {
    QFile file(HomeFile);
    if (HomeFile.isEmpty() || !file.exists()) {
        return BuiltInModelLayout();
    }
    // This text stands when the file exists but does not open; a refusal by the reader replaces
    // it.
    QString error = QStringLiteral("cannot be read");
    std::optional<TModelLayoutTable> read;
    if (file.open(QIODevice::ReadOnly)) {
        // Reads one byte past the limit so that an oversized file trips the reader's size check
        // instead of being cut off and parsed as a fragment.
        read = ReadModelLayout(file.read(kMaxModelLayoutDocument + 1), &error);
    }
    if (!read) {
        WriteExceptionLog(LogError, QStringLiteral("ModelLayout.Load : "),
                          QStringLiteral("%1 refused (%2); the built-in model layout stays").arg(HomeFile, error));
        return BuiltInModelLayout();
    }
    return *read;
}

void ApplyModelLayout(const TModelLayoutTable& Table, int ModelCode, TConsoleModelRecord& Record) {
    const auto it = Table.find(ModelCode);
    if (it == Table.end()) {
        return;
    }
    const TModelLayoutEntry& e = it->second;
    Copy(e.Fe, Record.FeRange);
    Copy(e.Ge, Record.GeRange);
    Copy(e.Xe, Record.XeRange);
    Copy(e.Qe, Record.QeRange);
    Copy(e.Copper, Record.CopperRange);
    Copy(e.SFP, Record.SFPRange);
    Copy(e.SFP2, Record.SFP2Range);
    Copy(e.SFPQ, Record.SFPQRange);
    std::copy(e.Flags.begin(), e.Flags.end(), std::begin(Record.Flags));
}

void InstallModelLayout(const QString& HomeFolder) {
    // An empty folder must give an empty name, which selects the built-in table; QDir of an empty
    // string would point at the working directory.
    const QString file =
        HomeFolder.isEmpty() ? QString() : QDir(HomeFolder).filePath(QStringLiteral("model-layout.json"));
    // The table is loaded here and owned by the provider, so later edits to the file have no
    // effect until the layout is installed again.
    SetConsoleModelRecordProvider([table = LoadModelLayout(file)](int ModelCode, TConsoleModelRecord& Record) {
        ApplyModelLayout(table, ModelCode, Record);
    });
}

} // namespace kro::console
