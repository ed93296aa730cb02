#pragma once
// The short names the front panels give their ports: the port's own alias, or "fe ", "ge ", "xe " or "qe " and
// the port number by the model's name ranges, and the captions of the wireless models' ports.

#include <QString>

namespace kro::ports {
class TCustomPort;
}

namespace kro::console {

class TKRODevice;

// The alias of Port ("#" stands for the number: PortNo, or the port's own number on models 4 and 5), else the
// name by the range PortNo lies in; empty outside every range.
QString PortAlias(const TKRODevice& Device, const kro::ports::TCustomPort& Port, int PortNo);

// The caption of port PortNo: the wireless models' names for their ports 1 to 13, else Alias; four blanks
// first.
QString PortCaption(const TKRODevice& Device, int PortNo, const QString& Alias);

} // namespace kro::console
