/*
 * Checks the writer that sends permit rules to one device's switch, clears them by group name and
 * lists their indexes. SendRule makes a single attempt and succeeds when a new index appears;
 * ApplyRule first checks the device and its firmware, then chooses how to send. Outcomes are read
 * in three places: the rows on the fixture switch, the events in RuleEventLog for new indexes and
 * failed requests, and the daily log for rules that were not applied. Tests that look at the table
 * reset it first, because the fixture switch is shared between them.
 */
#include "server/U_MDSRuleSetter.h"

#include "server/tests/RuleTestSupport.h"
#include "server/tests/SpoolTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

using test::FixtureRuleDevice;
using test::InstalledComments;
using test::ResetRuleTable;
using test::RuleEventLog;
using test::RuleSwitch;
using test::SampleRule;
using test::SnmpdFixture;

// A writer of one fixture device, without the pause a real switch needs between set and walk.
struct Writer {
    // Version is the firmware the device reports, which decides how ApplyRule sends. Without an
    // agent, requests to the device fail. The events are connected in the body because Log is
    // declared last and does not exist before it.
    explicit Writer(const QString& Version = QStringLiteral("1.6.8"), bool WithAgent = true)
        : Device(1001, Version, WithAgent), Setter(Device) {
        Setter.SetEvents(Log.Events());
        Setter.SetSettleTime(std::chrono::milliseconds(0));
    }
    FixtureRuleDevice Device;
    TMDSRuleSetter Setter;
    RuleEventLog Log;
};

TEST(MDSRuleSetter, InstallsTheRuleWithEveryFieldAndReportsItsIndex) {
    ResetRuleTable();
    Writer w;
    const TPermitRuleRec rule = SampleRule(17, 301, QStringLiteral("Lab_A"));
    // The second argument says whether MAC masks are sent: the first row below lists address and
    // mask, the second the address alone.
    ASSERT_TRUE(w.Setter.SendRule(rule, true));
    ASSERT_TRUE(w.Setter.SendRule(SampleRule(17, 302, QStringLiteral("Lab_A")), false));

    const auto rows = RuleSwitch().RuleRows();
    ASSERT_EQ(rows.size(), 2u);
    // The whole row is compared, so a column that is missing or in the wrong place fails the test,
    // not just a wrong value.
    EXPECT_EQ(rows[0].Fields, (QStringList{"1", "6", "0011.2233.4455/FFFF.FF00.0000", "10.0.0.51", "any", "any", "any",
                                           "443", "Lab_A"}));
    EXPECT_EQ(rows[1].Fields.value(2), QStringLiteral("0011.2233.4455")) << "without masks the MAC goes alone";

    ASSERT_EQ(w.Log.Indexes.size(), 2u);
    EXPECT_EQ(w.Log.Indexes[0].Tag, 7);
    EXPECT_EQ(w.Log.Indexes[0].Group, 17);
    EXPECT_EQ(w.Log.Indexes[0].Device, 1001);
    EXPECT_EQ(w.Log.Indexes[0].Rule, 301);
    // The reported index must be the one of the row the switch made, not merely some valid number.
    EXPECT_EQ(w.Log.Indexes[0].Value, rows[0].Index);
    EXPECT_EQ(w.Log.Indexes[1].Value, rows[1].Index);
    EXPECT_TRUE(w.Log.Texts.empty());

    QStringList list;
    ASSERT_TRUE(w.Setter.ReadRuleIndexList(list));
    EXPECT_EQ(list, (QStringList{QString::number(rows[0].Index), QString::number(rows[1].Index)}));
}

TEST(MDSRuleSetter, TheIndexIsTheNewEntryWhereverTheWalkListsIt) {
    // The switch hands out 7, then 3: after the second rule the walk reads 3, 7 and its last entry is the old one.
    ResetRuleTable({7, 3, 5});
    Writer w;
    for (int rule = 1; rule <= 3; ++rule) {
        ASSERT_TRUE(w.Setter.SendRule(SampleRule(1, rule), false));
    }
    // Each index is found by comparing the list before and after the set: 7 becomes 3, 7, so the
    // new one is 3; then 3, 5, 7 gives 5. Taking the last entry would report 7 every time.
    ASSERT_EQ(w.Log.Indexes.size(), 3u);
    EXPECT_EQ(w.Log.Indexes[0].Value, 7);
    EXPECT_EQ(w.Log.Indexes[1].Value, 3);
    EXPECT_EQ(w.Log.Indexes[2].Value, 5);
    QStringList list;
    ASSERT_TRUE(w.Setter.ReadRuleIndexList(list));
    // The walk lists indexes in ascending order, whatever the order in which the rules were made.
    EXPECT_EQ(list, (QStringList{"3", "5", "7"}));
}

TEST(MDSRuleSetter, ASetThatAddsNoEntryIsNoSuccess) {
    // The second rule overwrites row 5: the set succeeds, the list does not grow.
    ResetRuleTable({5, 5});
    Writer w;
    ASSERT_TRUE(w.Setter.SendRule(SampleRule(1, 1), false));
    // The list holds only 5 before and after the set, so there is no index to report and the call
    // returns false although the switch accepted the request.
    EXPECT_FALSE(w.Setter.SendRule(SampleRule(1, 2), false));
    ASSERT_EQ(w.Log.Indexes.size(), 1u);
    EXPECT_EQ(w.Log.Indexes[0].Rule, 1);
}

TEST(MDSRuleSetter, ARefusedSetIsLoggedAndInstallsNothing) {
    ResetRuleTable({}, true);
    Writer w;
    // The table was reset with masks refused, and this call sends them. SendRule does not try
    // again without masks; falling back is left to ApplyRule.
    EXPECT_FALSE(w.Setter.SendRule(SampleRule(4, 40), true));
    EXPECT_TRUE(RuleSwitch().RuleRows().empty());
    EXPECT_TRUE(w.Log.Indexes.empty());
    ASSERT_EQ(w.Log.Texts.size(), 1u);
    EXPECT_EQ(w.Log.Texts[0].Tag, 7);
    EXPECT_EQ(w.Log.Texts[0].Group, 4);
    EXPECT_EQ(w.Log.Texts[0].Device, 1001);
    EXPECT_EQ(w.Log.Texts[0].Rule, 40);
    // Only the start of the text is fixed here; the streamed value shows the rest when the check
    // fails.
    EXPECT_TRUE(w.Log.Texts[0].Value.startsWith(QLatin1String("Send_MdsRule ("))) << w.Log.Texts[0].Value.toStdString();
}

TEST(MDSRuleSetter, ClearingRemovesTheRulesOfTheGroupNameOnly) {
    ResetRuleTable();
    Writer w;
    ASSERT_TRUE(w.Setter.SendRule(SampleRule(9, 1, QStringLiteral("Lab_A")), false));
    ASSERT_TRUE(w.Setter.SendRule(SampleRule(8, 2, QStringLiteral("Lab")), false));
    ASSERT_TRUE(w.Setter.SendRule(SampleRule(9, 3, QStringLiteral("Lab_A")), false));

    // The name as a console may hold it, with blanks: the switch knows it with "_".
    EXPECT_TRUE(w.Setter.ClearRule(9, QStringLiteral("Lab A")));
    // "Lab A" is turned into "Lab_A" before the search, so the rows of rules 1 and 3 go. "Lab"
    // stays although the other name begins with it.
    EXPECT_EQ(InstalledComments(), QStringList{"Lab"});
    EXPECT_TRUE(w.Log.Texts.empty());
}

TEST(MDSRuleSetter, AFailedClearIsLoggedWithTheGroupName) {
    // The device has no agent, so the clear cannot succeed; the table needs no reset because no
    // row is looked at.
    Writer w(QStringLiteral("1.6.8"), false);
    EXPECT_FALSE(w.Setter.ClearRule(9, QStringLiteral("Lab A")));
    ASSERT_EQ(w.Log.Texts.size(), 1u);
    // A clear concerns a whole group, so tag and rule are reported as 0. The text keeps the name
    // as it was passed in, with its blank, not the "Lab_A" form used on the switch.
    EXPECT_EQ(w.Log.Texts[0].Tag, 0);
    EXPECT_EQ(w.Log.Texts[0].Group, 9);
    EXPECT_EQ(w.Log.Texts[0].Device, 1001);
    EXPECT_EQ(w.Log.Texts[0].Rule, 0);
    EXPECT_EQ(w.Log.Texts[0].Value, QStringLiteral("Clear Rule / Lab A/ Error"));
}

// One firmware version with the send mode it must select and the source MAC the switch must list
// after ApplyRule.
struct GateCase {
    const char* Version;
    bool RejectMask; // the switch refuses masks
    TMDSRuleSetter::TSendMode Mode;
    const char* InstalledSrcMac; // nullptr: no rule
};

// GoogleTest finds this overload by the parameter's type and uses it to name a failing case;
// without it the struct would be printed as raw bytes.
void PrintTo(const GateCase& C, std::ostream* Os) {
    *Os << C.Version << (C.RejectMask ? " refusing masks" : "");
}

class MDSRuleSetterGates : public ::testing::TestWithParam<GateCase> {};

TEST_P(MDSRuleSetterGates, FirmwareDecidesHowTheRuleGoesOut) {
    const GateCase& c = GetParam();
    // The mode is first checked on its own, so a wrong version limit can be told from a fault in
    // the sending that follows.
    EXPECT_EQ(TMDSRuleSetter::SendModeOf(StrToVersion(QString::fromLatin1(c.Version))), c.Mode);

    // A fresh home for each case keeps "not applied" lines of other cases out of the log that is
    // searched at the end.
    test::TempHome home;
    ResetRuleTable({}, c.RejectMask);
    Writer w(QString::fromLatin1(c.Version));
    w.Setter.ApplyRule(SampleRule(3, 30));
    const auto rows = RuleSwitch().RuleRows();
    if (c.InstalledSrcMac == nullptr) {
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(w.Log.Indexes.empty());
        return;
    }
    ASSERT_EQ(rows.size(), 1u);
    // Column 2 holds the source MAC and shows which form got through: with the mask or without it.
    EXPECT_EQ(rows[0].Fields.value(2), QString::fromLatin1(c.InstalledSrcMac));
    ASSERT_EQ(w.Log.Indexes.size(), 1u);
    EXPECT_EQ(w.Log.Indexes[0].Device, 1001) << "the rule carries its target device";
    // A refused mask is the switch's answer, logged as such; the rule still went out, so nothing says otherwise.
    const bool refused = c.RejectMask && c.Mode == TMDSRuleSetter::TSendMode::MaskThenWithout;
    // With 1.6.8 and masks refused, the masked attempt leaves one text and the plain one then
    // installs the row. 1.5.99 on the same switch sends no mask, so there is nothing to refuse and
    // no text.
    ASSERT_EQ(w.Log.Texts.size(), refused ? 1u : 0u);
    if (refused) {
        EXPECT_TRUE(w.Log.Texts[0].Value.startsWith(QLatin1String("Send_MdsRule (")))
            << w.Log.Texts[0].Value.toStdString();
    }
    EXPECT_FALSE(test::DailyLogText().contains("not applied"));
}

constexpr const char* kMasked = "0011.2233.4455/FFFF.FF00.0000";
constexpr const char* kPlain = "0011.2233.4455";
using Mode = TMDSRuleSetter::TSendMode;

// The cases sit around the limits: rules are taken from 0.14.0 on, masks are tried at 1.6.8 and
// 2.0.0, and no longer at 3.0.0. 0.13.1000 must stay below 0.14.0, which fails if the parts are
// packed into one number with 1000 steps each: 13 * 1000 + 1000 equals 14 * 1000.
INSTANTIATE_TEST_SUITE_P(Versions, MDSRuleSetterGates,
                         ::testing::Values(GateCase{"1.6.7", false, Mode::WithoutMask, kPlain},
                                           GateCase{"1.6.8", false, Mode::MaskThenWithout, kMasked},
                                           GateCase{"1.6.8", true, Mode::MaskThenWithout, kPlain},
                                           GateCase{"2.0.0", false, Mode::MaskThenWithout, kMasked},
                                           GateCase{"1.5.99", true, Mode::WithoutMask, kPlain},
                                           GateCase{"3.0.0", false, Mode::WithoutMask, kPlain},
                                           GateCase{"0.14.0", false, Mode::WithoutMask, kPlain},
                                           GateCase{"0.13.9", false, Mode::None, nullptr},
                                           GateCase{"0.13.1000", false, Mode::None, nullptr},
                                           GateCase{"1.5.1000", false, Mode::WithoutMask, kPlain},
                                           GateCase{"0.0.0", false, Mode::None, nullptr}));

TEST(MDSRuleSetter, ADeviceThatDoesNotAnswerGetsNoRule) {
    struct Case {
        const char* Name;
        bool Ping;
        bool UpTime;
    };
    // Each case takes away one of the two signs of life and leaves the other, so passing just one
    // check is shown not to be enough.
    for (const Case& c : {Case{"no ping", false, true}, Case{"no up time", true, false}}) {
        SCOPED_TRACE(c.Name);
        ResetRuleTable();
        Writer w;
        w.Device.Ping = c.Ping;
        w.Device.UpTimeFromAgent = c.UpTime;
        EXPECT_FALSE(w.Setter.CheckDeviceReady());
        w.Setter.ApplyRule(SampleRule(3, 30));
        EXPECT_TRUE(RuleSwitch().RuleRows().empty());
        EXPECT_TRUE(w.Log.Indexes.empty());
        // The switch was never asked, so there is no answer of its own to report as an event.
        EXPECT_TRUE(w.Log.Texts.empty());
    }
}

// Every way a rule can fail to reach the switch leaves one line in the daily log that names the device, the rule,
// the group and the reason; the rule-setting log events stay for what the switch itself answered.
TEST(MDSRuleSetter, ARuleThatIsNotAppliedIsLoggedWithTheReason) {
    // Each case breaks one condition and leaves the others in order, so the logged reason can have
    // only one source.
    struct Case {
        const char* Name;
        const char* Version;
        bool Ping;
        bool UpTime;
        bool Detach;
        QList<qint64> Indexes; // the switch's indexes for new rows; a repeated one lists no new row
        const char* Reason;
    };
    const Case cases[] = {
        {"no ping", "1.6.8", false, true, false, {}, "the device does not answer ping"},
        {"no up time", "1.6.8", true, false, false, {}, "the device gives no sysUpTime"},
        {"old firmware", "0.13.9", true, true, false, {}, "its firmware 0.13.9 takes no rules (0.14.0 or later does)"},
        {"detached", "1.6.8", true, true, true, {}, "the device's observer has stopped"},
        {"no new index", "0.14.0", true, true, false, {5, 5}, "the switch accepted the set but lists no new index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Made anew in each round, because the count of "not applied" below must see this case's
        // line alone.
        test::TempHome home;
        ResetRuleTable(c.Indexes);
        Writer w(QString::fromLatin1(c.Version));
        w.Device.Ping = c.Ping;
        w.Device.UpTimeFromAgent = c.UpTime;
        // Only the case with indexes 5, 5 comes here. Rule 29 takes row 5, so rule 30 gets the
        // same index and adds no entry. Firmware 0.14.0 sends without masks, so a single attempt
        // is made.
        if (!c.Indexes.isEmpty()) {
            ASSERT_TRUE(w.Setter.SendRule(SampleRule(3, 29), false));
        }
        if (c.Detach) {
            w.Setter.Detach();
        }
        w.Setter.ApplyRule(SampleRule(3, 30));
        const QByteArray log = test::DailyLogText();
        const QByteArray line = "[1001] rule 30 of group 3 not applied: " + QByteArray(c.Reason);
        EXPECT_TRUE(log.contains(line)) << log.toStdString();
        // Exactly one line: the step that stops the rule gives the reason, and no later step adds
        // a second one.
        EXPECT_EQ(log.count("not applied"), 1) << log.toStdString();
        // The single row and the single index event of the last case come from the preparing send
        // of rule 29; the failed rule adds neither.
        EXPECT_EQ(RuleSwitch().RuleRows().size(), c.Indexes.isEmpty() ? 0u : 1u);
        EXPECT_EQ(w.Log.Indexes.size(), c.Indexes.isEmpty() ? 0u : 1u);
        EXPECT_TRUE(w.Log.Texts.empty());
    }
}

TEST(MDSRuleSetter, ADetachedWriterLeavesTheSwitchAlone) {
    ResetRuleTable();
    Writer w;
    // The device is shown to be ready first, so the refusals below can come only from the detach.
    ASSERT_TRUE(w.Setter.CheckDeviceReady());
    w.Setter.Detach();
    w.Setter.ApplyRule(SampleRule(3, 30));
    EXPECT_FALSE(w.Setter.ClearRule(3, QStringLiteral("x")));
    QStringList list;
    EXPECT_FALSE(w.Setter.ReadRuleIndexList(list));
    EXPECT_TRUE(RuleSwitch().RuleRows().empty());
}

TEST(MDSRuleSetter, RuleCommentAndPortTexts) {
    // Each blank becomes its own underscore, so two blanks give two and runs are not merged.
    EXPECT_EQ(TMDSRuleSetter::RuleComment(QStringLiteral("Lab A  B")), QStringLiteral("Lab_A__B"));
    // A name of 60 characters is cut to the length the comment column allows.
    EXPECT_EQ(TMDSRuleSetter::RuleComment(QString(60, QLatin1Char('g'))).size(), TPermitRuleRec::kCommentChars);
    // Only -1 is written as "any"; 0 is a port number like the others and must not be taken for an
    // unset one.
    EXPECT_EQ(TPermitRuleRec::PortText(-1), QStringLiteral("any"));
    EXPECT_EQ(TPermitRuleRec::PortText(0), QStringLiteral("0"));
    EXPECT_EQ(TPermitRuleRec::PortText(65535), QStringLiteral("65535"));
}

} // namespace
} // namespace kro
