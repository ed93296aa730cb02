#pragma once
// The pictures of the message box kinds: the Qt style's message icons for warning, error, information and
// question, and pictures drawn here for close query, stop, hand stop, user key and caution.

#include <QPixmap>
#include <QSize>

#include <cstdint>

class QStyle;

namespace kro {

// The picture of a kind at the given size; a null pixmap for kinds without one (custom, wait, unknown).
QPixmap MsgDlgKindImage(std::uint8_t Kind, QSize Size, const QStyle& Style);

} // namespace kro
