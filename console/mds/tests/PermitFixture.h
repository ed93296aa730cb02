#pragma once
// The permit windows' tests on one engine: the host windows' database fixture with the permit tables and the
// device table added, a device list with groups and switches of chosen firmware and states, and a context whose
// identifiers count up like the server's and whose notices and message boxes are recorded.

#include "console/mds/U_PermitContext.h"

#include "console/core/U_KRO_OBJ.h"
#include "console/ipm/tests/IpmFixture.h"

#include "common/U_KROCommProtocols.h"

#include <cstring>
#include <memory>

namespace kro::console::test {

struct TNotice {
    std::int32_t Mark, Action, Code;
    QString Name;
    bool operator==(const TNotice&) const = default;
};

class TPermitDatabase : public TIpmDatabase {
public:
    bool OpenPermit(const std::string& Engine) {
        Notices.clear();
        PermitNotices.clear();
        Boxes.clear();
        NextKeys.clear();
        Devices.Clear();
        Answer = true;
        NoKeyOf = 0;
        if (!Open(Engine)) {
            return false;
        }
        for (const char* table : {"PermitRule", "PermitDevice", "Device"}) {
            const QString name = QString::fromLatin1(table);
            for (const QString& sql : KroSchema::CreateStatements(*KroSchema::LayoutOf(name), name, Db->Engine())) {
                if (!Exec(sql)) {
                    return false;
                }
            }
        }
        return true;
    }

    // A context on this database and Devices: identifiers of each kind from 100 up; NoKeyOf refuses a kind.
    TPermitContext PermitContext() {
        TPermitContext c;
        c.Database = Db.get();
        c.Devices = &Devices;
        c.NextID = [this](std::int32_t Kind) -> std::optional<std::int32_t> {
            if (Kind == NoKeyOf) {
                return std::nullopt;
            }
            return ++NextKeys[Kind] + 99;
        };
        c.Notify = [this](std::int32_t Mark, std::int32_t Action, std::int32_t Code, const QString& Name) {
            PermitNotices.push_back({Mark, Action, Code, Name});
            return QString();
        };
        c.MayChange = [] { return true; };
        c.ShowError = [this](const QString& Caption, const QString& Text) {
            Boxes << Caption + QStringLiteral(": ") + Text;
        };
        c.Ask = [this](const QString& Caption, const QString& Text) {
            Boxes << Caption + QStringLiteral("? ") + Text;
            return Answer;
        };
        c.Title = QStringLiteral("MDS");
        return c;
    }

    // A group of the device tree under Parent (0: the root group).
    TManageGroup* AddGroup(int ID, const QString& Name, int Parent) {
        auto group = std::make_unique<TManageGroup>(Parent, Parent, Parent, ID, Name);
        group->IsRoot = ID == kRootID;
        auto* raw = group.get();
        Devices.AddObject(std::move(group));
        return raw;
    }
    // A switch under Group with firmware Version, link state 4 and the agent state given, and its Device row.
    TKRODevice* AddSwitch(int ID, const QString& Name, int Group, const QString& Version, int Agent = 1,
                          std::uint8_t Model = 20) {
        auto device = std::make_unique<TKRODevice>(Group, Group, Group, ID, Name);
        device->IsDevice = true;
        device->SetModelCode(Model);
        device->MAC = QStringLiteral("00-1A-2B-00-00-%1").arg(ID % 100, 2, 10, QLatin1Char('0'));
        auto* raw = device.get();
        Devices.AddObject(std::move(device));
        raw->SetIP(QStringLiteral("10.1.0.%1").arg(ID % 250));
        const TVersionRec v = StrToVersion(Version);
        std::memcpy(raw->StateRecord().SWVersion, &v, sizeof v);
        raw->SetLinkState(4);
        raw->SetAgentState(static_cast<std::uint8_t>(Agent));
        Exec(QStringLiteral("INSERT INTO Device (DEVICE_ID, MANAGE_NAME, PID_Logical, PID_NetClass, PID_Department, "
                            "DeviceType, IPMGMTMODE, IP, Is_PoE, DELETED, LastPermit) VALUES (%1, '%2', %3, %3, %3, 1, "
                            "0, '10.1.0.1', 0, 0, 5)")
                 .arg(ID)
                 .arg(Name)
                 .arg(Group));
        return raw;
    }

    TDeviceList Devices{{}, 300};
    std::vector<TNotice> PermitNotices;
    std::int32_t NoKeyOf = 0;
};

} // namespace kro::console::test
