// The port-list items of the attack-detection settings: which other items' ports are kept out of the choice,
// which picker is shown with which caption, and which OIDs receive the added, removed or whole port lists.

#include "console/core/U_KRO_OBJ.h"
#include "console/snmpconfig/U_ConfigEdit.h"

namespace kro::console {

namespace {
// Varbind types passed to Set: 2 and 4 are the ASN.1 tags of INTEGER and OCTET STRING. Port lists
// go out as text, so nearly every Set here uses kOctets.
constexpr int kInteger = 2;
constexpr int kOctets = 4;
const char* const kNoUplink = "First, please set the uplink.";
constexpr TWriteTexts kPortTexts{"The ports were written", "The ports were not written",
                                 "Whether the ports were written is not known"};
} // namespace

// Writes Added to OID_W, then Removed to OID_D, then reads OID_R back, all in one job; an empty
// list is skipped. With Added "3,4" and Removed empty, one Set goes out and the read-back follows.
// The job gets the OIDs as copied strings and leaves Node alone; only the completion touches the
// tree.
void TConfigEditor::SetPortLists(TConfigNode* Node, const QString& Added, const QString& Removed, TEditDone Done) {
    const QString writeOid = Node->OID_W;
    const QString removeOid = Node->OID_D;
    const QString readOid = Node->OID_R;
    auto back = std::make_shared<TSetReadBack>();
    // Starts as true so that an edit with both lists empty, which sends no Set, still counts as
    // done and applies the read-back.
    back->Set = true;
    Run(
        [back, writeOid, removeOid, readOid, Added, Removed](IConfigAgent& Agent) {
            // When Took returns false the job ends here: the removal is not sent and nothing is
            // read back.
            if (!Added.isEmpty() && !back->Took(Agent, Agent.Set({{writeOid, kOctets, Added}}))) {
                return;
            }
            if (!Removed.isEmpty() && !back->Took(Agent, Agent.Set({{removeOid, kOctets, Removed}}))) {
                return;
            }
            back->Values = Collect(Agent, readOid);
        },
        [this, Node, back, done = std::move(Done)] {
            Tell(*back, kPortTexts, Node);
            // After a failed Set the tree keeps the values it showed before.
            if (back->Set) {
                FReader.ApplyValues(back->Values);
            }
            Finish(done, back->Set);
        },
        TellAway(back, kPortTexts, Node));
}

// Collects the ports held by the other port items, shows the picker with them, and hands the
// result to SetPortLists. Which items count depends on the firmware build, because the detect and
// drop lists are consulted below 9917 and the enable list from there on.
void TConfigEditor::EditUplinkPorts(TConfigNode* Node, TEditDone Done) {
    QString current = ValueOf(Node);
    QStringList used;
    // Skips an item that is absent from the tree or has no value, so the lookups below need no
    // checks of their own.
    const auto add = [&used](const TConfigNode* Item) {
        if (Item != nullptr && Item->Value) {
            used << *Item->Value;
        }
    };
    if (FDevice->GetFirmwareBuild() < 9917) {
        add(Sibling(Node, QStringLiteral("Drop Port")));
        // "Detect Port" can occur in two places, so this one is looked for among the children of
        // "Arp Spoofing", and the one beside Node is added separately below.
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
    // Lists "1,2" and "5" become "1,2,5", one exclusion list for the picker.
    QString other = used.join(QLatin1Char(','));
    if (!FHooks.PortRange(*FDevice, true, other, current,
                          FHooks.MDSTitle() + QStringLiteral(" - Uplink Port Setting"))) {
        return Finish(Done, false);
    }
    // What the two variables hold once the picker has returned is what gets written: current to
    // OID_W, other to OID_D.
    SetPortLists(Node, current, other, std::move(Done));
}

// Serves both the detect and the drop item; the node's name decides only the caption, while the
// OIDs come from the node itself. The uplink ports are the list kept apart, and they are sent to
// OID_D after the choice is written.
void TConfigEditor::EditDetectDropPorts(TConfigNode* Node, TEditDone Done) {
    QString current = ValueOf(Node);
    QString uplink = ItemValue(QStringLiteral("Uplink Port"));
    QString caption = FHooks.MDSTitle();
    // The parent's name tells apart items of the same name, giving for example " / Arp Spoofing -
    // Detect Ports Setting" after the title.
    if (Node->Up != nullptr) {
        caption += QStringLiteral(" / ") + Node->Up->Name;
    }
    caption += Node->Name == QLatin1String("Detect Port") ? QStringLiteral(" - Detect Ports Setting")
                                                          : QStringLiteral(" - Drop Ports Setting");
    if (!FHooks.PortRange(*FDevice, false, uplink, current, caption)) {
        return Finish(Done, false);
    }
    SetPortLists(Node, current, uplink, std::move(Done));
}

// Replaces the whole list in up to three steps: clear the old ports, write the selection, read
// back. The operation, taken from the item before this one, picks the path: "1" writes to the
// node's own OID_W, "2" to kDetectPortsOid, and "0" only clears.
void TConfigEditor::EditEnablePorts(TConfigNode* Node, TEditDone Done) {
    const QString before = ValueOf(Node);
    QString current = before;
    QString uplink = ItemValue(QStringLiteral("Uplink Port"));
    QString operation = ValueOf(Previous(Node));
    const std::optional<QString> selection = FHooks.MDSEnablePort(
        *FDevice, uplink, current, operation, FHooks.MDSTitle() + QStringLiteral(" - Enable Port Setting"));
    if (!selection) {
        return Finish(Done, false);
    }
    // Judged by the list as it was before the picker ran; a list that was already empty needs no
    // clearing request.
    const bool clear = !before.isEmpty();
    const bool write = !selection->isEmpty() && (operation == QLatin1String("1") || operation == QLatin1String("2"));
    const bool disable = operation == QLatin1String("0");
    const QString target = operation == QLatin1String("1") ? Node->OID_W : QString::fromLatin1(kDetectPortsOid);
    const QString removeOid = Node->OID_D;
    const QString refresh = Node->OID_Refresh;
    const QString readBack = Node->OID_R + QLatin1Char('/') + Node->OID_Refresh;
    // The steps are recorded one by one because the completion must tell "nothing changed" from
    // "cleared, but not written".
    struct TEnabled {
        bool Cleared = false;
        bool Written = false;
        bool Read = false;
        TConfigValues Values;
    };
    auto state = std::make_shared<TEnabled>();
    Run(
        [state, clear, write, disable, target, removeOid, refresh, readBack,
         selection = *selection](IConfigAgent& Agent) {
            if (clear) {
                // The old list must be gone before the new one is sent. If clearing fails the job
                // stops, so the new ports are not added on top of the old ones.
                state->Cleared = Agent.Set({{removeOid, kOctets, QStringLiteral("all")}});
                if (!state->Cleared) {
                    return;
                }
                if (disable) {
                    state->Values = Collect(Agent, refresh, &state->Read);
                    return;
                }
            }
            if (write) {
                state->Written = Agent.Set({{target, kOctets, selection}});
                // Read even when the write failed, so that the completion can show what the device
                // holds after the clearing.
                state->Values = Collect(Agent, readBack, &state->Read);
            }
        },
        [this, Node, state, clear, write, disable, done = std::move(Done)] {
            if (clear && !state->Cleared) {
                return Finish(done, false);
            }
            if (clear && disable) {
                FTree.SetValue(Node, QString());
                FReader.ApplyValues(state->Values);
                return Finish(done, state->Read);
            }
            // Reached when the selection is empty or the operation is none of the writing ones.
            // With operation "0" and an empty old list nothing was sent, Cleared is still false,
            // and the edit ends as not made.
            if (!write) {
                return Finish(done, state->Cleared);
            }
            if (!state->Written) {
                if (state->Cleared) {
                    // The old list is gone from the device: say so and show what it holds now.
                    FHooks.StopError(
                        QStringLiteral("The enable ports were cleared, but the new ports could not be set."));
                    FTree.SetValue(Node, QString());
                    FReader.ApplyValues(state->Values);
                }
                return Finish(done, false);
            }
            // Emptied first, so that the old list does not stay on show if the read-back brings no
            // value for this node.
            FTree.SetValue(Node, QString());
            FReader.ApplyValues(state->Values);
            Finish(done, true);
        });
}

// Takes ports out through OID_D and then adds ports through one of two write OIDs, one varbind per
// port. With operation "1", uplink "24" and current "3,5", the first Set removes "24" and the
// second adds "3" and "5". Operation "0" removes "all" and adds nothing.
void TConfigEditor::EditArpPorts(TConfigNode* Node, TEditDone Done) {
    QString current = ValueOf(Node);
    QString uplink = ItemValue(QStringLiteral("Uplink Port"));
    if (uplink.isEmpty()) {
        FHooks.StopError(QString::fromLatin1(kNoUplink));
        return Finish(Done, false);
    }
    QString operation = ValueOf(Previous(Node));
    const std::optional<QString> selection = FHooks.MDSEnablePort(
        *FDevice, uplink, current, operation, FHooks.MDSTitle() + QStringLiteral(" - ArpSpoofing Port Setting"));
    if (!selection) {
        return Finish(Done, false);
    }
    const QString removed = operation == QLatin1String("0") ? QStringLiteral("all") : uplink;
    std::vector<TConfigVarbind> removals;
    for (const QString& part : removed.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        removals.push_back({Node->OID_D, kOctets, part});
    }
    std::vector<TConfigVarbind> additions;
    if (operation != QLatin1String("0")) {
        QStringList parts = current.split(QLatin1Char(','), Qt::SkipEmptyParts);
        // The selection is used only when current holds no ports after the picker.
        if (parts.isEmpty()) {
            parts = selection->split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
        // OID_W holds two OIDs parted by "/": the first serves operation "1", the second the other
        // adding operations.
        const QStringList oids = Node->OID_W.split(QLatin1Char('/'));
        const QString oid = operation == QLatin1String("1") ? oids.value(0) : oids.value(1);
        for (const QString& part : parts) {
            additions.push_back({oid, kOctets, part});
        }
    }
    const QString readBack = Node->OID_R + QLatin1Char('/') + Node->OID_Refresh;
    struct TArp {
        // Both start as true, so a part with nothing to send counts as done.
        bool Removed = true;
        bool Added = true;
        TConfigValues Values;
    };
    auto state = std::make_shared<TArp>();
    const bool removing = !removals.empty();
    Run(
        [state, removals, additions, readBack](IConfigAgent& Agent) {
            if (!removals.empty()) {
                state->Removed = Agent.Set(removals);
                // A failed removal ends the job before anything is added or read, and the
                // completion then leaves the tree as it was.
                if (!state->Removed) {
                    return;
                }
            }
            if (!additions.empty()) {
                state->Added = Agent.Set(additions);
            }
            state->Values = Collect(Agent, readBack);
        },
        [this, Node, state, removing, selection = *selection, done = std::move(Done)] {
            if (!state->Removed) {
                return Finish(done, false);
            }
            if (removing) {
                // Shows the selection first; ApplyValues then overwrites it if the read-back has a
                // value for this node.
                FTree.SetValue(Node, selection);
            }
            FReader.ApplyValues(state->Values);
            Finish(done, state->Added);
        });
}

// The general port-list edit. Items whose IndexName contains one of the names below can be edited
// only once an uplink is set, since its ports are kept apart from the choice; other items get an
// empty exclusion list.
void TConfigEditor::EditPortList(TConfigNode* Node, TEditDone Done) {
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
            return Finish(Done, false);
        }
    }
    const std::optional<QString> selection = FHooks.PortRange(
        *FDevice, false, other, current, QLatin1Char(' ') + NodePath(Node) + QStringLiteral(" - Port Setting"));
    if (!selection) {
        return Finish(Done, false);
    }
    const bool ipm = Node->IndexName == QLatin1String("IPM Port");
    const QString writeOid = Node->OID_W;
    const QString removeOid = Node->OID_D;
    const QString readOid = Node->OID_R;
    auto back = std::make_shared<TSetReadBack>();
    Run(
        [back, ipm, other, current, removeOid, writeOid, readOid, selection = *selection](IConfigAgent& Agent) {
            if (!ipm) {
                if (!other.isEmpty()) {
                    back->Set = Agent.Set({{removeOid, kOctets, other}});
                }
                if (!current.isEmpty()) {
                    back->Set = Agent.Set({{writeOid, kOctets, current}});
                }
            } else {
                // The IPM item takes an integer on OID_D first, and the list is sent only if that
                // was accepted. The other items write port lists to both OIDs.
                back->Set = Agent.Set({{removeOid, kInteger, QStringLiteral("2")}});
                if (back->Set) {
                    back->Set = Agent.Set({{writeOid, kOctets, selection}});
                }
            }
            // Read whether or not the writes succeeded, so the tree ends up showing the device's
            // answer.
            back->Values = Collect(Agent, readOid);
        },
        [this, Node, back, done = std::move(Done)] {
            FTree.SetValue(Node, QString());
            FReader.ApplyValues(back->Values);
            Finish(done, back->Set);
        });
}

} // namespace kro::console
