// The edits of items that the program does not know by name (the rows of the standard MIBs): the value dialog of
// the item's kind, a confirmation, the set and the value the device reads back, shown through the item's labels.

#include "console/snmpconfig/U_ConfigEdit.h"
#include "console/snmpconfig/U_ConfigEditKind.h"

#include <algorithm>
#include <limits>

namespace kro::console {

namespace {
// Varbind types of the sets made here. Choices, switches and numbers go out as kInteger although
// their value is handed over as text; only EditText uses kOctets.
constexpr int kInteger = 2;
constexpr int kOctets = 4;
} // namespace

// Builds the item's name for dialog captions and questions. A port row below "Speed" with PortNo 3
// reads "Speed (port 3)"; with PortNo 0 or less its IndexName stands in for the number.
QString TConfigEditor::ItemCaption(const TConfigNode* Node) const {
    // The children of a per-port item are named by the port's number on the panel.
    if (Node->Up != nullptr && Node->DataType.contains(QStringLiteral("PortA"))) {
        return Node->Up->Name + QStringLiteral(" (port ") +
               (Node->PortNo > 0 ? QString::number(Node->PortNo) : Node->IndexName) + QLatin1Char(')');
    }
    return Node->Name;
}

// The common end of the four edits below: a declined confirmation ends the edit with false before
// any request is made, otherwise the value goes to OID_W and OID_R is read back.
void TConfigEditor::SetAndShow(TConfigNode* Node, int Type, const QString& Value, const QString& Question,
                               TEditDone Done) {
    const QString question = Question.isEmpty()
                                 ? QStringLiteral("Do you want to ") + ItemCaption(Node) + QStringLiteral(" change ?")
                                 : Question;
    if (!FHooks.AskYesNo(QStringLiteral("Confirmation"), question)) {
        return Finish(Done, false);
    }
    SetThenRead(Node, {{Node->OID_W, Type, Value}}, Node->OID_R,
                [this, done = std::move(Done)](const TSetReadBack& Back) {
                    // The tree takes its new value from the read-back, not from what was typed. A
                    // set that was taken but not read back leaves the shown value alone and still
                    // finishes as written.
                    if (Back.Set && Back.Read) {
                        FReader.ApplyValues(Back.Values);
                    }
                    Finish(done, Back.Set);
                });
}

void TConfigEditor::EditText(TConfigNode* Node, TEditDone Done) {
    const QString caption = ItemCaption(Node);
    const std::optional<QString> text = FHooks.StrNode(QStringLiteral("Change ") + caption, ValueOf(Node), caption);
    // Only a missing answer cancels. An empty text is a value like any other and goes on to the
    // confirmation.
    if (!text) {
        return Finish(Done, false);
    }
    SetAndShow(Node, kOctets, *text, QString(), std::move(Done));
}

void TConfigEditor::EditNumber(TConfigNode* Node, TEditDone Done) {
    const QString caption = ItemCaption(Node);
    const std::optional<TConfigBounds> bounds = ConfigBoundsOf(Node->Discript);
    // Bounds are parsed as 64-bit numbers but the dialog takes int, so a range of 0..4294967295 is
    // offered as 0..2147483647 instead of wrapping round.
    const auto clamp = [](qint64 V) {
        return static_cast<int>(
            std::clamp<qint64>(V, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    const int minimum = bounds ? clamp(bounds->Minimum) : 0;
    const int maximum = bounds ? clamp(bounds->Maximum) : std::numeric_limits<int>::max();
    bool number = false;
    const int current = ValueOf(Node).toInt(&number);
    const std::optional<int> n = FHooks.IntNode(QStringLiteral("  Set ") + caption, caption, QString(), current,
                                                minimum, maximum, number ? current : minimum, false);
    // The dialog answers -2 for cancelled or unchanged; only a range that holds -2 takes it as a value.
    if (!n || (*n == -2 && minimum > -2) || *n < minimum || *n > maximum || (number && *n == current)) {
        // With the range 1..10 and 5 shown, the answers 5 and 11 both end here without a write.
        // When the shown text is no number the unchanged test is skipped, so the minimum offered
        // as the current value can still be chosen.
        return Finish(Done, false);
    }
    SetAndShow(Node, kInteger, QString::number(*n), QString(), std::move(Done));
}

// Flips the item without a value dialog. Any shown text other than "Enable", an empty one
// included, counts as off and offers to enable.
void TConfigEditor::EditSwitch(TConfigNode* Node, TEditDone Done) {
    const bool enabled = ValueOf(Node) == QLatin1String("Enable");
    const QString wanted = enabled ? QStringLiteral("Disable") : QStringLiteral("Enable");
    QString value;
    // With "1=Enable,2=Disable" and "Enable" shown, the value becomes "2". ConfigEditOf picks this
    // edit only when both labels exist, which keeps value from staying empty.
    for (const TConfigChoice& c : ConfigChoicesOf(Node->Discript)) {
        if (c.Label == wanted) {
            value = c.Value;
        }
    }
    SetAndShow(Node, kInteger, value,
               QStringLiteral("Would you like to %1 the %2?").arg(wanted.toLower(), ItemCaption(Node)),
               std::move(Done));
}

void TConfigEditor::EditChoice(TConfigNode* Node, TEditDone Done) {
    const std::vector<TConfigChoice> choices = ConfigChoicesOf(Node->Discript);
    QStringList labels;
    for (const TConfigChoice& c : choices) {
        labels << c.Label;
    }
    const QString caption = ItemCaption(Node);
    const std::optional<QString> chosen =
        FHooks.TimeZone(QStringLiteral("  Set ") + caption, caption, labels.join(QLatin1Char(',')), ValueOf(Node));
    // labels was filled in the order of choices, so the position found serves both: for
    // "1=up,2=down" the answer "down" is at 1 and writes "2". Of equal labels the first one
    // counts.
    const qsizetype at = chosen ? labels.indexOf(*chosen) : -1;
    if (at < 0 || *chosen == ValueOf(Node)) {
        return Finish(Done, false);
    }
    SetAndShow(Node, kInteger, choices[static_cast<std::size_t>(at)].Value, QString(), std::move(Done));
}

} // namespace kro::console
