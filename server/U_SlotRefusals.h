#pragma once
// Switches that registered while every device slot was taken. Each switch and address is logged once, so a
// switch that tries again every few seconds does not fill the log; the consoles see the refusal through the
// server's device-limit alert, which the registration raises.

#include <QString>

#include <mutex>
#include <set>
#include <utility>

namespace kro {

class TSlotRefusals {
public:
    // Logs the refusal of the switch (MAC text) at Address when it is the first for that pair; true when logged.
    bool Refused(const QString& Mac, const QString& Address, int Slots);
    // Pairs remembered at most: past it the memory starts again, and a switch may be logged once more.
    static constexpr std::size_t kMaxRemembered = 4096;

private:
    std::mutex FLock;
    std::set<std::pair<QString, QString>> FLogged;
};

} // namespace kro
