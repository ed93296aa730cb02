/*
 * Draws pictures from the faceplate plans in memory and writes the encoded results to disk.
 * WriteFrontPictures drives the rest: it makes the folder, then passes each drawn image through
 * Jpeg, or the label text as it is, to Save. A model code leads two ways, through the model table
 * to its file name and through its faceplate class to the plan whose ports and LEDs are drawn. LED
 * windows and label positions come from the same grid, three to a column, so the two functions
 * that compute it must change together.
 */
#include "console/visual/picturegen/U_FrontPictures.h"

#include "console/visual/faceplates/U_FaceplateRegistry.h"

#include "common/CU_Utils.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace kro::console {
namespace {

// The tests tell parts apart by lightness: a port's rim must stay above 80, and the caption is
// found as pixels above 150 in the top 13 rows.
const QColor kFront(58, 60, 64);
const QColor kRim(150, 152, 156);
const QColor kJack(24, 24, 26);
const QColor kWindow(90, 96, 90);
const QColor kCaption(220, 220, 220);

// Gives an empty string both for a code outside the table and for an entry with a null name, so
// callers need one check only.
QString PictureNameOf(int Code) {
    const char* name =
        Code >= 0 && Code < kModelCount ? ModelTable()[static_cast<std::size_t>(Code)].PictureName : nullptr;
    return name == nullptr ? QString() : QString::fromLatin1(name);
}

void DrawPort(QPainter& Canvas, const TFaceplatePort& Port) {
    const QRect r(Port.Position, Port.Size);
    switch (Port.Kind) {
    case TPortKind::Copper: {
        // An RJ45 jack: the rim, the opening with its latch notch, two LED windows.
        Canvas.fillRect(r, kRim);
        const QRect hole = r.adjusted(3, 5, -3, -3);
        Canvas.fillRect(hole, kJack);
        const int notch = hole.width() / 3;
        // The notch takes the middle third of the opening. QRect::bottom() is the last row inside,
        // so bottom() - 2 with height 3 covers exactly the lowest three rows for ps_Up; other
        // styles get it at the top.
        Canvas.fillRect(
            QRect(hole.left() + notch, Port.Style == kro::ports::ps_Up ? hole.bottom() - 2 : hole.top(), notch, 3),
            kRim);
        Canvas.fillRect(QRect(r.left() + 2, r.top() + 1, 4, 3), kWindow);
        Canvas.fillRect(QRect(r.right() - 5, r.top() + 1, 4, 3), kWindow);
        break;
    }
    case TPortKind::Fibre:
    case TPortKind::Quad:
        // A cage with its slot.
        Canvas.fillRect(r, kRim.darker(120));
        Canvas.fillRect(r.adjusted(2, r.height() / 3, -2, -r.height() / 3), kJack);
        break;
    case TPortKind::Wireless:
        // An antenna.
        Canvas.fillRect(QRect(r.center().x() - 2, r.top(), 5, r.height()), kRim);
        Canvas.fillRect(QRect(r.left(), r.bottom() - 5, r.width(), 6), kRim.darker(130));
        break;
    }
}

bool Save(const QString& Path, const QByteArray& Data, QStringList* Written, QString* Error) {
    QSaveFile file(Path);
    // QSaveFile replaces the target only on commit, so a failed open or short write leaves an
    // earlier file of that name untouched. Written gets the path only after the commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(Data) != Data.size() || !file.commit()) {
        if (Error != nullptr) {
            *Error = QStringLiteral("cannot write %1").arg(Path);
        }
        return false;
    }
    if (Written != nullptr) {
        *Written << Path;
    }
    return true;
}

QByteArray Jpeg(const QImage& Image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    Image.save(&buffer, "JPG", 92);
    return out;
}

} // namespace

QImage DrawFrontPicture(int ModelCode) {
    QImage image(kFaceplateWidth, kFrontPictureHeight, QImage::Format_RGB32);
    image.fill(kFront);
    QPainter canvas(&image);
    const TFaceplatePlan* plan = FindFaceplate(FaceplateClassOfCode(ModelCode));
    // The caption ends above the last port, so that a page narrower than the picture still shows it whole.
    int captionRight = kFaceplateWidth - 6;
    if (plan != nullptr && !plan->Ports.empty()) {
        // The floor of 60 pixels keeps room for the text when the ports end far left; the cap
        // below keeps a 6 pixel margin on the right.
        captionRight = kFaceplateLeft + 60;
        for (const TFaceplatePort& port : plan->Ports) {
            captionRight = std::max(captionRight, port.Position.x() + port.Size.width());
        }
        captionRight = std::min(captionRight, kFaceplateWidth - 6);
    }
    if (plan != nullptr) {
        for (const TFaceplatePort& port : plan->Ports) {
            DrawPort(canvas, port);
        }
        // The named LEDs' windows, where the faceplate puts them.
        for (qsizetype i = 0; i < plan->Leds.size(); ++i) {
            // LEDs fill columns from top to bottom: index 4 is column 1, row 1, so its window
            // starts at x 16, y 33.
            canvas.fillRect(QRect(3 + 13 * static_cast<int>(i / 3), 15 + 18 * static_cast<int>(i % 3), 11, 11), kJack);
        }
    }
    QFont font = canvas.font();
    font.setPixelSize(11);
    font.setBold(true);
    canvas.setFont(font);
    canvas.setPen(kCaption);
    canvas.drawText(QRect(kFaceplateLeft, 0, captionRight - kFaceplateLeft, 13), Qt::AlignRight | Qt::AlignTop,
                    ModelDisplayName(ModelCode));
    return image;
}

QImage DrawOverlayPicture(int ModelCode) {
    QImage image(120, 14, QImage::Format_RGB32);
    image.fill(kFront);
    QPainter canvas(&image);
    QFont font = canvas.font();
    font.setPixelSize(11);
    font.setBold(true);
    canvas.setFont(font);
    canvas.setPen(kCaption);
    canvas.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter, ModelDisplayName(ModelCode));
    return image;
}

QByteArray LabelFileText(int ModelCode) {
    static const std::pair<const char*, const char*> kCaptions[] = {
        {"led_power", "PWR"}, {"led_power1", "PWR1"}, {"led_power2", "PWR2"}, {"led_alarm", "ALM"},
        {"led_run", "RUN"},   {"led_sys", "SYS"},     {"led_cloud", "CLOUD"}, {"led_mds", "MDS"},
    };
    QString text;
    const TFaceplatePlan* plan = FindFaceplate(FaceplateClassOfCode(ModelCode));
    if (plan == nullptr) {
        return {};
    }
    for (qsizetype i = 0; i < plan->Leds.size(); ++i) {
        for (const auto& [led, caption] : kCaptions) {
            // The plan's name is lowered first, so keys in kCaptions must be lower case. An LED
            // without a key gets no section but still uses up its grid place; index 4 gives X=17,
            // Y=24, just above its window.
            if (plan->Leds[i].toLower() == QLatin1String(led)) {
                text += QStringLiteral("[%1]\nX=%2\nY=%3\nFontName=굴림\nSize=6\n\n")
                            .arg(QLatin1String(caption))
                            .arg(4 + 13 * static_cast<int>(i / 3))
                            .arg(6 + 18 * static_cast<int>(i % 3));
            }
        }
    }
    return text.toUtf8();
}

bool WriteFrontPictures(const QString& Folder, QStringList* Written, QString* Error) {
    if (!QDir().mkpath(Folder)) {
        if (Error != nullptr) {
            *Error = QStringLiteral("cannot make %1").arg(Folder);
        }
        return false;
    }
    const QDir dir(Folder);
    QSet<QString> done;
    for (int code = 0; code < kModelCount; ++code) {
        const QString name = PictureNameOf(code);
        // Codes may share a picture name; the lowest code's front is the one written.
        if (name.isEmpty() || done.contains(name)) {
            continue;
        }
        done.insert(name);
        // The first failure ends the run, and files already saved stay in the folder and in
        // Written.
        if (!Save(dir.filePath(name + QStringLiteral(".JPG")), Jpeg(DrawFrontPicture(code)), Written, Error)) {
            return false;
        }
    }
    for (int code = 103; code <= 120; ++code) {
        const QString file = dir.filePath(QStringLiteral("M_") + PictureNameOf(code) + QStringLiteral(".JPG"));
        if (!Save(file, Jpeg(DrawOverlayPicture(code)), Written, Error)) {
            return false;
        }
    }
    for (int code = 67; code <= 70; ++code) {
        if (!Save(dir.filePath(PictureNameOf(code) + QStringLiteral(".ini")), LabelFileText(code), Written, Error)) {
            return false;
        }
    }
    return true;
}

} // namespace kro::console
