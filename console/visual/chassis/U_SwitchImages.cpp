/*
 * Turns SVG resources into raster pictures and fills a picture set with them when the set is
 * built. The pictures pass through SetPicture, which stores a 32-bit copy beside a version with
 * white keyed out, so both arrays change together. sp_Uplink_UP, sp_Uplink_DN and sp_AttckFlag
 * have no resource in the list and stay null until SetPicture is called for them.
 */
#include "console/visual/chassis/U_SwitchImages.h"

#include "common/ui/LumaSwitchPort.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>

// Stays outside the namespace because Q_INIT_RESOURCE declares a global function, which inside one
// would not be found at link time.
static void InitSwitchImagesResources() {
    Q_INIT_RESOURCE(SwitchImages);
}

namespace kro::chassis {

QImage SwitchResourcePicture(const QString& Name) {
    InitSwitchImagesResources();
    const QString path = QStringLiteral(":/switchimages/%1.svg").arg(Name);
    if (!QFile::exists(path)) {
        return {};
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return {};
    }
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels. White is also the colour SetPicture keys out, so areas
    // the SVG leaves undrawn become transparent there.
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

TSwitchPortImages::TSwitchPortImages(QObject* Parent) : QObject(Parent) {
    const std::array<std::pair<TSwitchPicture, const char*>, 10> resources = {{
        {sp_Normal_UP, "Normal_UP"},
        {sp_Normal_DN, "Normal_DN"},
        {sp_Selected_UP, "Select_UP"},
        {sp_Selected_DN, "Select_DN"},
        {sp_LED_10, "LED_Y"},
        {sp_LED_100, "LED_G"},
        {sp_LED_1G, "LED_RY"},
        {sp_LED_10G, "LED_R"},
        {sp_PortDown, "X"},
        {sp_PortOff, "Disable"},
    }};
    for (const auto& [which, name] : resources) {
        SetPicture(which, SwitchResourcePicture(QString::fromLatin1(name)));
    }
    FDumyImage = SwitchResourcePicture(QStringLiteral("DumyImage"));
}

void TSwitchPortImages::SetPicture(TSwitchPicture Which, const QImage& Image) {
    FPictures[Which] = Image.isNull() ? Image : Image.convertToFormat(QImage::Format_ARGB32);
    FDrawable[Which] = ports::KeyedTransparent(FPictures[Which], Qt::white);
}

void TSwitchPortImages::RegisterPort(TSwitchModulePort* Port) {
    FPorts.Register(Port);
}

void TSwitchPortImages::UnregisterPort(TSwitchModulePort* Port) {
    FPorts.Unregister(Port);
}

int TSwitchPortImages::PortCount() const {
    return FPorts.Count();
}

} // namespace kro::chassis
