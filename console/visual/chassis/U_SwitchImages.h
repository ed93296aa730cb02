#pragma once
// The picture set of the chassis cards' ports: jack pictures by latch side, LED pictures, marks, the picture of
// an empty slot, and the state colours. Ports only reference a set; a changed picture shows at their next paint.

#include <QColor>
#include <QImage>
#include <QObject>

#include "common/ui/LumaSwitchPort.h"

#include <array>
#include <vector>

namespace kro::chassis {

class TSwitchModulePort;

enum TSwitchPicture {
    sp_Normal_UP,
    sp_Normal_DN,
    sp_Selected_UP,
    sp_Selected_DN,
    sp_Uplink_UP,
    sp_Uplink_DN,
    sp_LED_10,
    sp_LED_100,
    sp_LED_1G,
    sp_LED_10G,
    sp_PortDown,
    sp_PortOff,
    sp_AttckFlag,
    sp_Count
};

// The drawn picture of a resource name ("Normal_UP", "Select_UP", "LED_Y", "X", "Disable", "DumyImage" ...);
// null for a name we do not draw.
QImage SwitchResourcePicture(const QString& Name);

class TSwitchPortImages : public QObject {
    Q_OBJECT
public:
    explicit TSwitchPortImages(QObject* Parent = nullptr);

    const QImage& Picture(TSwitchPicture Which) const { return FPictures[Which]; }
    // Copies the picture; white becomes its transparent colour.
    void SetPicture(TSwitchPicture Which, const QImage& Image);
    // The picture as drawn, its transparent colour left out.
    const QImage& Drawable(TSwitchPicture Which) const { return FDrawable[Which]; }
    const QImage& DumyImage() const { return FDumyImage; }
    void SetDumyImage(const QImage& Image) { FDumyImage = Image; }

    QColor ColorSelect{255, 255, 0};
    QColor ColorUplink{0, 0, 0};
    QColor ColorAdminState{255, 0, 0};
    QColor Colorlink{0, 255, 0};
    QColor ColorUplinkOutline;

    void RegisterPort(TSwitchModulePort* Port);
    void UnregisterPort(TSwitchModulePort* Port);
    int PortCount() const;

private:
    std::array<QImage, sp_Count> FPictures;
    std::array<QImage, sp_Count> FDrawable;
    QImage FDumyImage;
    ports::TPortRegistry<TSwitchModulePort> FPorts;
};

} // namespace kro::chassis
