#pragma once
// The port-range picker: one box per port of the device's port groups, the current ports ticked and the ports of
// other settings kept out of the choice; it hands back the new selection with the ports added and removed.

#include "console/snmpconfig/U_PortPicker.h"

namespace kro::console {

class TFM_PortRange final : public TPortPickerBase {
    Q_OBJECT

public:
    // The new selection, or none ("NoEdit") unless OK. After OK Current holds the added ports and Other the
    // removed ones, each compact. NonEmpty: OK needs at least one ticked port.
    static std::optional<QString> Execute(QWidget* Owner, const TKRODevice& Device, bool NonEmpty, QString& Other,
                                          QString& Current, const QString& Caption);

    TFM_PortRange(QWidget* Owner, const TKRODevice& Device, bool NonEmpty, const QString& Other, const QString& Current,
                  const QString& Caption);

    // What OK gives: the selection, the added and the removed ports; none when a difference does not compact.
    struct TResult {
        QString Selection;
        QString Added;
        QString Removed;
    };
    std::optional<TResult> Finish() const;

    // The cleaned text of a port list: a repeated part dropped; in arp mode the xe parts dropped and, with AddXe on
    // a layout with an xe group, the whole group "xe" added.
    QString FilterPortText(const QString& Text, bool AddXe = true) const;
    // The box range of one part; none when it is no number (the error box was shown).
    std::optional<TBoxRange> ParsePortItem(const QString& Part) const override;
    // Ticks (Enable true) or unticks and disables (Enable false) the ports of Text.
    void TickPorts(const QString& Text) { MarkPorts(Text, true); }
    void EnablePorts(const QString& Text) { MarkPorts(Text, false); }
    // The single-port items of a port text.
    QStringList ExpandPortText(const QString& Text) const;

    const QString& CleanCurrent() const { return FCurrent; }

protected:
    void UpdateOk() override;

private:
    void MarkPorts(const QString& Text, bool Enable);
    QString Row1Prefix() const;
    QString Row2Prefix() const;

    bool FArp = false;
    bool FNonEmpty = false;
    QString FCurrent;
    QString FOther;
};

} // namespace kro::console
