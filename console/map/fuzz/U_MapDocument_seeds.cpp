// Writes valid stored maps into the folder given as the argument: the fuzz run's starting points.
#include "console/map/U_MapDocument.h"

#include <QDir>
#include <QFile>

using namespace kro::console::map;

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists; mkpath also succeeds for
    // a folder already there.
    if (argc != 2 || !QDir().mkpath(QString::fromLocal8Bit(argv[1]))) {
        return 1;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    TMapDocument d;
    const char* kinds[] = {"TManagementGroup", "TKQ106", "TStateLamp", "TRouter", "TInternet", "TTreeNodeShape"};
    int n = 0;
    for (const char* kind : kinds) {
        TMapShapeRecord s;
        s.Kind = QString::fromLatin1(kind);
        // Parent, like From and To below, is a position in d.Shapes, so the order of kinds
        // matters: the lamp at 2 hangs on the TKQ106 at 1, and -1 means no parent.
        s.Parent = s.Kind == QLatin1String("TStateLamp") ? 1 : -1;
        s.DeviceID = 1000 + n;
        s.Text = QStringLiteral("shape %1").arg(n);
        s.X = 40.0 * n;
        s.Y = 20.5 * n;
        s.Width = 48;
        s.Height = 32;
        if (s.Kind == QLatin1String("TTreeNodeShape")) {
            s.Transparent = false;
            s.Gradient = {true, 0xFFFFFFFF, 0xFF2080FF, TMapGradientDirection::LeftRight};
            s.Pattern = TMapPattern::Cross;
            s.Shadow = {true, 0xFF404040, 3, -2};
            s.ClipText = true;
            s.BackColor = 0xFFFFFF00;
            // Just the eight bytes of the PNG signature, with no picture data behind them.
            s.ImagePng = QByteArray("\x89PNG\r\n\x1a\n", 8);
        }
        if (s.Kind == QLatin1String("TRouter")) {
            s.FontUnderline = true;
            s.FontStrike = true;
            s.FontSpacing = 4;
            s.FontGradient = {true, 0xFFFF0000, 0xFF0000FF, TMapGradientDirection::FromCenter};
        }
        d.Shapes.push_back(s);
        ++n;
    }
    TMapConnectionRecord plain;
    plain.From = 0;
    plain.To = 1;
    TMapConnectionRecord bent;
    bent.From = 3;
    bent.To = 4;
    bent.Color = 0xFF00FF00;
    bent.Width = 2;
    bent.Style = 3;
    bent.LineStyle = TMapLineStyle::Sides;
    bent.ArrowTo = true;
    bent.Text = QStringLiteral("uplink");
    bent.Font = {QStringLiteral("Sans"), 12, true, false, true, false, 0xFF800000};
    // One point holds diagram coordinates, the other an offset from the start shape, so both
    // readings of X and Y get stored.
    bent.Points = {{100, 40, TMapPointMode::Fixed}, {-10, 20, TMapPointMode::FromStart}};
    d.Connections = {plain, bent};
    d.BackImagePng = QByteArray("\x89PNG\r\n\x1a\n", 8);
    d.Bevel = TMapBevel::Lowered;
    d.Border = true;
    d.Gradient = {true, 0xFFFFFFFF, 0xFF8080FF, TMapGradientDirection::FromCenter};
    d.HotTrack = true;
    d.ShowHints = true;
    d.GridStep = 20;
    d.GridColor = 0xFF0000FF;
    d.GridStyle = 2;
    d.GridSnap = true;
    int written = 0;
    auto write = [&](const QByteArray& Bytes) {
        // The number goes up even when the open fails. WriteOnly empties an existing file, so a
        // repeated run replaces seed-0 to seed-3.
        QFile file(folder.filePath(QStringLiteral("seed-%1").arg(written++)));
        return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size();
    };
    // The chain stops at the first failed write, leaving later seeds unwritten. The full map goes
    // out under both values of the flag, then an empty map, then ten raw bytes that bypass
    // WriteMapDocument.
    const bool ok = write(WriteMapDocument(d, true)) && write(WriteMapDocument(d, false)) &&
                    write(WriteMapDocument(TMapDocument{}, false)) && write(QByteArray("TPF0\x0bTTree", 10));
    return ok ? 0 : 1;
}
