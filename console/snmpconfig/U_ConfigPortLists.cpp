// The port-list items of the attack-detection settings: which other items' ports are kept out of the choice,
// which picker is shown with which caption, and which OIDs receive the added, removed or whole port lists.

#include "console/core/U_KRO_OBJ.h"
#include "console/snmpconfig/U_ConfigEdit.h"

namespace kro::console {

namespace {
constexpr int kInteger = 2;
constexpr int kOctets = 4;
const char* const kNoUplink = "First, please set the uplink.";
} // namespace

bool TConfigEditor::SetPortLists(TConfigNode* Node, const QString& Added, const QString& Removed) {
    const QString writeOid = Node->OID_W;
    const QString removeOid = Node->OID_D;
    const QString readOid = Node->OID_R;
    bool result = true;
    TConfigValues values;
    Run([&](IConfigAgent& Agent) {
        if (!Added.isEmpty()) {
            result = Agent.Set({{writeOid, kOctets, Added}});
        }
        if (!Removed.isEmpty()) {
            result = Agent.Set({{removeOid, kOctets, Removed}});
        }
        if (result) {
            values = Collect(Agent, readOid);
        }
    });
    if (result) {
        FReader.ApplyValues(values);
    }
    return result;
}

bool TConfigEditor::EditUplinkPorts(TConfigNode* Node) {
    QString current = ValueOf(Node);
    QStringList used;
    const auto add = [&used](const TConfigNode* Item) {
        if (Item != nullptr && Item->Value) {
            used << *Item->Value;
        }
    };
    if (FDevice->GetFirmwareBuild() < 9917) {
        add(Sibling(Node, QStringLiteral("Drop Port")));
        if (const TConfigNode* arp = FTree.FindNode(QStringLiteral("Arp Spoofing"), col_Name)) {
            for (const auto& child : arp->Children) {
                if (child->Name == QLatin1String("Detect Port")) {
                    add(child.get());
                    break;
                }
            }
        }
        add(Sibling(Node, QStringLiteral("Detect Port")));
    } else {
        add(Sibling(Node, QStringLiteral("Enable Port")));
        add(FTree.FindNode(QStringLiteral("Arp Spoofing"), col_Name));
    }
    add(FTree.FindNode(QStringLiteral("Self Loop"), col_Name));
    add(FTree.FindNode(QStringLiteral("IPM Port"), col_Name));
    QString other = used.join(QLatin1Char(','));
    if (!FHooks.PortRange(*FDevice, true, other, current,
                          FHooks.MDSTitle() + QStringLiteral(" - Uplink Port Setting"))) {
        return false;
    }
    return SetPortLists(Node, current, other);
}

bool TConfigEditor::EditDetectDropPorts(TConfigNode* Node) {
    QString current = ValueOf(Node);
    QString uplink = ItemValue(QStringLiteral("Uplink Port"));
    QString caption = FHooks.MDSTitle();
    if (Node->Up != nullptr) {
        caption += QStringLiteral(" / ") + Node->Up->Name;
    }
    caption += Node->Name == QLatin1String("Detect Port") ? QStringLiteral(" - Detect Ports Setting")
                                                          : QStringLiteral(" - Drop Ports Setting");
    if (!FHooks.PortRange(*FDevice, false, uplink, current, caption)) {
        return false;
    }
    return SetPortLists(Node, current, uplink);
}

bool TConfigEditor::EditEnablePorts(TConfigNode* Node) {
    const QString before = ValueOf(Node);
    QString current = before;
    QString uplink = ItemValue(QStringLiteral("Uplink Port"));
    QString operation = ValueOf(Previous(Node));
    const std::optional<QString> selection = FHooks.MDSEnablePort(
        *FDevice, uplink, current, operation, FHooks.MDSTitle() + QStringLiteral(" - Enable Port Setting"));
    if (!selection) {
        return false;
    }
    const bool clear = !before.isEmpty();
    const bool write = !selection->isEmpty() && (operation == QLatin1String("1") || operation == QLatin1String("2"));
    const QString target = operation == QLatin1String("1") ? Node->OID_W : QString::fromLatin1(kDetectPortsOid);
    const QString removeOid = Node->OID_D;
    const QString refresh = Node->OID_Refresh;
    const QString readBack = Node->OID_R + QLatin1Char('/') + Node->OID_Refresh;
    bool cleared = false;
    bool written = false;
    bool read = false;
    TConfigValues values;
    Run([&](IConfigAgent& Agent) {
        if (clear) {
            cleared = Agent.Set({{removeOid, kOctets, QStringLiteral("all")}});
            if (!cleared) {
                return;
            }
            if (operation == QLatin1String("0")) {
                values = Collect(Agent, refresh, &read);
                return;
            }
        }
        if (write) {
            written = Agent.Set({{target, kOctets, *selection}});
            values = Collect(Agent, readBack, &read);
        }
    });
    if (clear && !cleared) {
        return false;
    }
    if (clear && operation == QLatin1String("0")) {
        FTree.SetValue(Node, QString());
        FReader.ApplyValues(values);
        return read;
    }
    if (!write) {
        return cleared;
    }
    if (!written) {
        if (cleared) {
            // The old list is gone from the device: say so and show what it holds now.
            FHooks.StopError(QStringLiteral("The enable ports were cleared, but the new ports could not be set."));
            FTree.SetValue(Node, QString());
            FReader.ApplyValues(values);
        }
        return false;
    }
    FTree.SetValue(Node, QString());
    FReader.ApplyValues(values);
    return true;
}

bool TConfigEditor::EditArpPorts(TConfigNode* Node) {
    QString current = ValueOf(Node);
    QString uplink = ItemValue(QStringLiteral("Uplink Port"));
    if (uplink.isEmpty()) {
        FHooks.StopError(QString::fromLatin1(kNoUplink));
        return false;
    }
    QString operation = ValueOf(Previous(Node));
    const std::optional<QString> selection = FHooks.MDSEnablePort(
        *FDevice, uplink, current, operation, FHooks.MDSTitle() + QStringLiteral(" - ArpSpoofing Port Setting"));
    if (!selection) {
        return false;
    }
    const QString removed = operation == QLatin1String("0") ? QStringLiteral("all") : uplink;
    std::vector<TConfigVarbind> removals;
    for (const QString& part : removed.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        removals.push_back({Node->OID_D, kOctets, part});
    }
    std::vector<TConfigVarbind> additions;
    if (operation != QLatin1String("0")) {
        QStringList parts = current.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.isEmpty()) {
            parts = selection->split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
        const QStringList oids = Node->OID_W.split(QLatin1Char('/'));
        const QString oid = operation == QLatin1String("1") ? oids.value(0) : oids.value(1);
        for (const QString& part : parts) {
            additions.push_back({oid, kOctets, part});
        }
    }
    const QString readBack = Node->OID_R + QLatin1Char('/') + Node->OID_Refresh;
    bool removedOk = true;
    bool result = true;
    TConfigValues values;
    Run([&](IConfigAgent& Agent) {
        if (!removals.empty()) {
            removedOk = Agent.Set(removals);
            if (!removedOk) {
                return;
            }
        }
        if (!additions.empty()) {
            result = Agent.Set(additions);
        }
        values = Collect(Agent, readBack);
    });
    if (!removedOk) {
        return false;
    }
    if (!removals.empty()) {
        FTree.SetValue(Node, *selection);
    }
    FReader.ApplyValues(values);
    return result;
}

bool TConfigEditor::EditPortList(TConfigNode* Node) {
    QString current = ValueOf(Node);
    static const QStringList needUplink{QStringLiteral("Arp Spoofing"), QStringLiteral("IPM Port"),
                                        QStringLiteral("Self Loop"), QStringLiteral("Detect Port"),
                                        QStringLiteral("Drop Port")};
    bool needs = false;
    for (const QString& name : needUplink) {
        needs = needs || Node->IndexName.contains(name);
    }
    QString other;
    if (needs) {
        other = ItemValue(QStringLiteral("Uplink Port"));
        if (other.isEmpty()) {
            FHooks.StopError(QString::fromLatin1(kNoUplink));
            return false;
        }
    }
    const std::optional<QString> selection = FHooks.PortRange(
        *FDevice, false, other, current, QLatin1Char(' ') + NodePath(Node) + QStringLiteral(" - Port Setting"));
    if (!selection) {
        return false;
    }
    const bool ipm = Node->IndexName == QLatin1String("IPM Port");
    const QString writeOid = Node->OID_W;
    const QString removeOid = Node->OID_D;
    const QString readOid = Node->OID_R;
    bool result = false;
    TConfigValues values;
    Run([&](IConfigAgent& Agent) {
        if (!ipm) {
            if (!other.isEmpty()) {
                result = Agent.Set({{removeOid, kOctets, other}});
            }
            if (!current.isEmpty()) {
                result = Agent.Set({{writeOid, kOctets, current}});
            }
        } else {
            result = Agent.Set({{removeOid, kInteger, QStringLiteral("2")}});
            if (result) {
                result = Agent.Set({{writeOid, kOctets, *selection}});
            }
        }
        values = Collect(Agent, readOid);
    });
    FTree.SetValue(Node, QString());
    FReader.ApplyValues(values);
    return result;
}

} // namespace kro::console
