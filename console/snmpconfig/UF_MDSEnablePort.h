#pragma once
// The port picker with an operation: the ports of an attack-detection setting and what is done on them
// ("Disable", "Drop", "Detect"), with the uplink ports kept out of the choice.

#include "console/snmpconfig/U_PortPicker.h"

class QComboBox;

namespace kro::console {

class TFM_MDSEnablePort final : public TPortPickerBase {
    Q_OBJECT

public:
    // The new selection, or none ("NoEdit") unless OK. Operation goes in as a name and comes back as the index
    // text ("0" Disable, "1" Drop, "2" Detect); after OK Current holds the added ports and Uplink the removed.
    static std::optional<QString> Execute(QWidget* Owner, const TKRODevice& Device, QString& Uplink, QString& Current,
                                          QString& Operation, const QString& Caption);

    TFM_MDSEnablePort(QWidget* Owner, const TKRODevice& Device, const QString& Uplink, const QString& Current,
                      const QString& Operation, const QString& Caption);

    struct TResult {
        QString Selection;
        QString Added;
        QString Removed;
        QString Operation;
    };
    std::optional<TResult> Finish() const;

    QComboBox* cb_Operation = nullptr;

    std::optional<TBoxRange> ParsePortItem(const QString& Part) const override;
    void TickPorts(const QString& Text);
    // Enables every box and disables the uplink ports.
    void EnableOtherPorts();

protected:
    void UpdateOk() override;

private:
    void OperationChanged();
    QStringList Expand(const QString& Text) const;

    QString FUplink;
    QString FCurrent;
    int FInitialOperation = -1;
};

} // namespace kro::console
