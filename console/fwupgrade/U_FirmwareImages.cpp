/*
 * Decides which switch models a firmware image belongs to and which flash banks a model offers.
 * ParseImageName splits a file name, lets ImageModelKey normalise the model part and accepts only
 * keys that IsKnownImageKey finds among the families or the model table. FamilyServes,
 * ImageModelOf and FlashItems answer from the fixed tables below by model code. ListingSize and
 * SizeText handle file sizes and do not depend on the naming rule.
 */
#include "console/fwupgrade/U_FirmwareImages.h"

#include "common/CU_Utils.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace kro::console {

namespace {

// FamilyOf compares keys exactly and ImageModelKey yields upper case, so a name with lower-case
// letters here would not be found.
constexpr std::array<TImageFamily, 5> kFamilies = {{
    {"KQ1XXG", 100, 100},
    {"KQ2XXG", 25, 45},
    {"KQ4XXG", 67, 82},
    {"PX1XXG", 92, 97},
    {"PX2XXG", 88, 91},
}};

// The last model record that is one of the maker's switches.
constexpr int kLastOwnModel = 132;

struct TModelRange {
    int First;
    int Last;
};

// Models that take the images of another: the image model of each range.
struct TImageModelRule {
    TModelRange Models;
    int ImageModel;
};
// The first matching rule wins and a code outside all ranges stands for itself: 90 gives 88, 97
// gives 92 and 94 stays 94.
constexpr std::array<TImageModelRule, 4> kImageModels = {{
    {{88, 91}, 88},
    {{92, 93}, 92},
    {{96, 97}, 92},
    {{100, 100}, 100},
}};

// Models offering the primary and secondary bank only.
constexpr std::array<TModelRange, 5> kTwoBankModels = {{{88, 93}, {96, 97}, {100, 100}, {67, 82}, {85, 85}}};
// Models without a choice of bank.
constexpr std::array<int, 8> kNoBankModels = {18, 20, 103, 105, 121, 122, 129, 130};

// Both ends belong to the range, so {100, 100} matches just the code 100.
bool In(const TModelRange& Range, int Code) {
    return Range.First <= Code && Code <= Range.Last;
}

int NumberOf(const QString& Text) {
    bool ok = false;
    const int n = Text.toInt(&ok);
    return ok ? n : 0;
}

} // namespace

// Only the tail after the series letters and number is rewritten. "kq2124gpoe2/2" splits into
// "KQ2124" and "GPOE2/2"; the tail loses "/2", then "POE2" becomes "P", which gives "KQ2124GP".
// Text that does not match the head pattern has a split of 0 and is rewritten as a whole.
QString ImageModelKey(const QString& ModelPart) {
    // The series letters and the model number (with the X of a family name) stay as they are.
    static const QRegularExpression head(QStringLiteral("^[A-Z]+-?[0-9X]*"));
    const QString upper = ModelPart.toUpper();
    const qsizetype split = head.match(upper).capturedLength();
    QString tail = upper.mid(split);
    tail.remove(QStringLiteral("(C)"));
    tail.remove(QStringLiteral("/2"));
    tail.replace(QStringLiteral("G2"), QStringLiteral("G"));
    // "POE2" has to go before "POE", or it would end as "P2".
    tail.replace(QStringLiteral("POE2"), QStringLiteral("P"));
    tail.replace(QStringLiteral("POE"), QStringLiteral("P"));
    return upper.left(split) + tail;
}

bool IsKnownImageKey(const QString& Key) {
    if (FamilyOf(Key) != nullptr) {
        return true;
    }
    const auto& models = ModelTable();
    // The end is one past record 132, so the model table must hold at least 133 records.
    return std::any_of(models.begin(), models.begin() + kLastOwnModel + 1,
                       [&](const TModelRecord& m) { return Key == QString::fromLatin1(m.DisplayName).toUpper(); });
}

std::optional<TImageName> ParseImageName(const QString& FileName) {
    const QStringList original = FileName.split(QLatin1Char('.'));
    if (original.size() < 6) {
        return std::nullopt;
    }
    QStringList parts;
    for (const QString& p : original) {
        parts << p.toUpper();
    }
    const bool l3 = parts[2] == QLatin1String("L3");
    if (parts.front() != QLatin1String("SYSTEM") || parts.back() != QLatin1String("ENCRYPTED") ||
        !(parts[2].startsWith(QLatin1Char('V')) || l3)) {
        return std::nullopt;
    }
    TImageName name;
    name.File = FileName;
    name.Key = ImageModelKey(parts[1]);
    if (!IsKnownImageKey(name.Key)) {
        return std::nullopt;
    }
    // An "L3" image carries its version one part later.
    const qsizetype first = l3 ? 3 : 2;
    // The parts come from the original name, so Version keeps its letter case although the checks
    // ran on upper-case copies.
    const QStringList version = original.mid(first, 3);
    name.Version = version.join(QLatin1Char('.'));
    QString major = version.value(0);
    if (major.startsWith(QLatin1Char('v'), Qt::CaseInsensitive)) {
        major.remove(0, 1);
    }
    // A part that is no whole number counts as 0 and does not reject the name: "v7.6.4b" gives 7,
    // 6 and 0, while Version keeps the full text.
    name.Major = NumberOf(major);
    name.Minor = NumberOf(version.value(1));
    name.Patch = NumberOf(version.value(2));
    return name;
}

std::int64_t ListingSize(const QStringList& Fields) {
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    const QString* last = nullptr;
    for (const QString& f : Fields) {
        if (!numeric.match(f).hasMatch()) {
            continue;
        }
        bool ok = false;
        const double value = f.toDouble(&ok);
        // The limit passes over small numeric columns before the size: with the fields 1, 0, 0 and
        // 8388608, the result is 8388608.
        if (ok && value > 1000) {
            return static_cast<std::int64_t>(value);
        }
        last = &f;
    }
    if (last == nullptr) {
        return -1;
    }
    bool ok = false;
    const qlonglong value = last->toLongLong(&ok);
    return ok ? value : 0;
}

QString SizeText(std::int64_t Size) {
    // The fixed English locale groups digits with commas whatever the system's settings: 8388608
    // becomes "8,388,608 Bytes".
    return QLocale(QLocale::English).toString(static_cast<qlonglong>(Size)) + QStringLiteral(" Bytes");
}

const TImageFamily* FamilyOf(const QString& Key) {
    const auto it = std::find_if(kFamilies.begin(), kFamilies.end(),
                                 [&](const TImageFamily& f) { return Key == QLatin1String(f.Name); });
    // The pointer leads into the constant table, so it stays valid and the caller does not own it;
    // null means no such family.
    return it != kFamilies.end() ? &*it : nullptr;
}

bool FamilyServes(const QString& Key, int ModelCode) {
    const TImageFamily* family = FamilyOf(Key);
    return family != nullptr && family->FirstModel <= ModelCode && ModelCode <= family->LastModel;
}

int ImageModelOf(int ModelCode) {
    for (const TImageModelRule& rule : kImageModels) {
        if (In(rule.Models, ModelCode)) {
            return rule.ImageModel;
        }
    }
    return ModelCode;
}

// Code 18 gets an empty list, 90 gets primary and secondary, and 94, which is in neither table,
// gets all four items.
QStringList FlashItems(int ModelCode) {
    if (std::find(kNoBankModels.begin(), kNoBankModels.end(), ModelCode) != kNoBankModels.end()) {
        return {};
    }
    if (std::any_of(kTwoBankModels.begin(), kTwoBankModels.end(),
                    [&](const TModelRange& r) { return In(r, ModelCode); })) {
        return {QStringLiteral("1 : Primary"), QStringLiteral("2 : Secondary")};
    }
    return {QStringLiteral("0 : Current Boot Flash"), QStringLiteral("1 : Primary"), QStringLiteral("2 : Secondary"),
            QStringLiteral("3 : Third")};
}

} // namespace kro::console
