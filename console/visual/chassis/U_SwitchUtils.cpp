/*
 * Checks item names, and supplies port outlines together with copies shrunk by a given inset.
 * InsetOutline shifts the points by the same distance on both axes and asks XDirection whether x
 * goes right or left. The limits in XDirection and the 12 used for y fit the coordinates in
 * PortOutline's tables, so a changed outline needs those limits checked as well.
 */
#include "console/visual/chassis/U_SwitchUtils.h"

namespace kro::chassis {

bool IsValidIdent(const QString& Name) {
    if (Name.isEmpty()) {
        return false;
    }
    // Compares character ranges, so only ASCII letters count: "Jack_1" passes, while a name with
    // an umlaut is refused.
    const auto letter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               c == QLatin1Char('_');
    };
    if (!letter(Name.front())) {
        return false;
    }
    for (const QChar c : Name) {
        if (!letter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            return false;
        }
    }
    return true;
}

QString InvalidNameText(const QString& Name) {
    return Name + QStringLiteral(" is not a valid Button name !");
}

// The tables are function statics, so the returned reference stays valid after the call.
const std::vector<QPoint>& PortOutline(TOutlineKind Kind, bool LatchUp) {
    static const std::vector<QPoint> copperUp = {{9, 1},  {18, 1}, {18, 3}, {20, 3}, {20, 7}, {26, 7}, {26, 22},
                                                 {1, 22}, {1, 7},  {7, 7},  {7, 3},  {9, 3},  {9, 1}};
    static const std::vector<QPoint> copperDn = {{1, 1},  {26, 1}, {26, 16}, {20, 16}, {20, 20}, {18, 20}, {18, 22},
                                                 {9, 22}, {9, 20}, {7, 20},  {7, 16},  {1, 16},  {1, 1}};
    static const std::vector<QPoint> fibreUp = {{1, 1},   {26, 1},  {26, 19}, {17, 19}, {17, 17},
                                                {10, 17}, {10, 19}, {1, 19},  {1, 1}};
    static const std::vector<QPoint> fibreDn = {{1, 1},  {10, 1},  {10, 3}, {17, 3}, {17, 1},
                                                {26, 1}, {26, 19}, {1, 19}, {1, 1}};
    static const std::vector<QPoint> fibreII = {{1, 1},  {9, 1},  {9, 3},  {15, 3},  {15, 1}, {23, 1}, {23, 3},
                                                {29, 3}, {29, 1}, {37, 1}, {37, 17}, {1, 17}, {1, 1}};
    switch (Kind) {
    case ok_Copper:
        return LatchUp ? copperUp : copperDn;
    case ok_Fibre:
        return LatchUp ? fibreUp : fibreDn;
    case ok_FibreII:
        break;
    }
    // This kind has a single shape, so LatchUp makes no difference.
    return fibreII;
}

namespace {

// +1 or -1: the direction a point's x moves by the inset.
int XDirection(TOutlineKind Kind, int X) {
    switch (Kind) {
    case ok_Copper:
        // No copper point lies at 15: x of 1, 7 and 9 move right, 18, 20 and 26 move left.
        return X < 15 ? 1 : -1;
    case ok_Fibre:
        // The edges of the notch move away from each other so that the band stays inside the
        // shape: with inset 1, (10, 17) becomes (9, 16) and (17, 17) becomes (18, 16).
        if (X < 8) {
            return 1;
        }
        if (X < 15) {
            return -1;
        }
        return X < 21 ? 1 : -1;
    case ok_FibreII:
        break;
    }
    // Two notches give six bands: x of 1, 15 and 29 move right, 9, 23 and 37 move left.
    if (X < 7) {
        return 1;
    }
    if (X < 13) {
        return -1;
    }
    if (X < 21) {
        return 1;
    }
    if (X < 27) {
        return -1;
    }
    return X < 34 ? 1 : -1;
}

} // namespace

std::vector<QPoint> InsetOutline(const std::vector<QPoint>& Outline, TOutlineKind Kind, int Inset) {
    std::vector<QPoint> moved;
    moved.reserve(Outline.size());
    for (std::size_t i = 0; i < Outline.size(); ++i) {
        const QPoint p = Outline[i];
        // For the outlines above the general rule gives the same result, so the closing point
        // lands on the first and the shape stays closed.
        if (i == 0) {
            moved.emplace_back(p.x() + Inset, p.y() + Inset);
            continue;
        }
        moved.emplace_back(p.x() + XDirection(Kind, p.x()) * Inset, p.y() <= 12 ? p.y() + Inset : p.y() - Inset);
    }
    return moved;
}

} // namespace kro::chassis
