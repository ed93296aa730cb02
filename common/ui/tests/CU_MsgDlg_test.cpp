/*
 * Tests the message box from its arithmetic up to its behaviour on screen. The text measuring and
 * layout functions are checked as plain numbers without a window; boxes from CreateGF_MessageDlg
 * are then inspected for geometry, pictures, timer and focus. The blocking calls go through
 * RunModal, which acts on the open box from a timer and always ends it, so that a box nobody
 * answered gives a special result instead of hanging the run. The larger tables live in static
 * vectors, and their test rows carry only an index into them.
 */
#include "common/ui/CU_MsgDlg.h"
#include "common/ui/LumaGradient.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include <climits>
#include <functional>
#include <stdexcept>

namespace kro {
namespace {

// Result of a box that the test action left open (the helper then closes it).
constexpr int kStillOpen = -100;
// Result of a box that appeared but did not become active in time. Like kStillOpen it is negative,
// so it cannot be mistaken for a button result (1 to 10) or for the 0 of a call that showed
// nothing.
constexpr int kNeverActive = -101;

// A set is an OR of button bits, so the order of the names here means nothing; the layout decides
// where each button goes.
constexpr TMsgDlgButtons kYesNo = MsgDlgButton(mbYes) | MsgDlgButton(mbNo);
constexpr TMsgDlgButtons kYesNoCancel = kYesNo | MsgDlgButton(mbCancel);
constexpr TMsgDlgButtons kOK = MsgDlgButton(mbOK);

enum class Action { Escape, Enter, Click, Close, Nothing };

// Runs Open, which shows a modal box, and once the box is active hands it to Act. Returns what Open returned;
// kStillOpen when Act left the box open. Seen tells whether a box appeared at all.
int RunModal(const std::function<int()>& Open, const std::function<void(TGF_MsgDlg&)>& Act, bool* Seen = nullptr) {
    bool seen = false;
    // The timer must be set before Open, because Open blocks until the box ends; the check then
    // runs inside the box's own event loop. The lambda refers to locals and parameters of this
    // function, so it has to run before the function returns, which the processEvents call below
    // sees to when no box opened.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<TGF_MsgDlg*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        seen = true;
        // Keys sent to an inactive box could miss it. Ending the box with its own code lets Open
        // return and makes the cause visible in the failed comparison.
        if (!QTest::qWaitForWindowActive(box)) {
            box->done(kNeverActive);
            return;
        }
        Act(*box);
        // An action that ended the box has already hidden it, and its result must stay. A box
        // still visible is ended here, or Open would wait for ever.
        if (box->isVisible()) {
            box->done(kStillOpen);
        }
    });
    const int result = Open();
    QCoreApplication::processEvents(); // a box that never opened still lets the queued check run here
    if (Seen != nullptr) {
        *Seen = seen;
    }
    return result;
}

// Gives an empty name both when nothing has the focus and when the focused widget has no name. The
// rows without buttons expect exactly that.
QString FocusedName() {
    const QWidget* w = QApplication::focusWidget();
    return w != nullptr ? w->objectName() : QString();
}

// Keys go to the focused control first, as typed keys do.
void Press(TGF_MsgDlg& Box, Qt::Key Key) {
    // With no focused widget the key goes to the box itself, so Escape and Enter can also be tried
    // on a box without buttons.
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target != nullptr ? target : &Box, Key);
}

void Perform(TGF_MsgDlg& Box, Action What, const QString& ButtonName) {
    switch (What) {
    case Action::Escape:
        Press(Box, Qt::Key_Escape);
        break;
    case Action::Enter:
        Press(Box, Qt::Key_Return);
        break;
    case Action::Click:
        // A name that matches no button clicks nothing. The box then stays open, RunModal returns
        // kStillOpen and the row fails on its result.
        if (auto* b = Box.findChild<QPushButton*>(ButtonName)) {
            QTest::mouseClick(b, Qt::LeftButton);
        }
        break;
    case Action::Close:
        // Closes the window without pressing a button. The tables expect mrCancel for this even
        // when OK is the only button, and 0 from GF_ConfirmOK.
        Box.close();
        break;
    case Action::Nothing:
        break;
    }
}

// Keeps the order of L.Buttons, as Bits does, so entry i of both lists describes the same button.
// The layout lists the rightmost button first: Cancel, No, Yes at 166, 91, 16.
QList<int> Lefts(const TMsgDlgLayout& L) {
    QList<int> out;
    for (const auto& p : L.Buttons) {
        out << p.Left;
    }
    return out;
}

QList<int> Bits(const TMsgDlgLayout& L) {
    QList<int> out;
    for (const auto& p : L.Buttons) {
        out << p.Button;
    }
    return out;
}

// One row of the wrapper table: the call, what the box must look like, what to do and what comes back.
struct WrapperCase {
    const char* Name;
    std::function<int()> Call;
    int Kind;
    QString Caption;
    QStringList ButtonNames; // left to right
    QString Focused;
    // Compared with whether Timer1 runs while the box is open.
    bool Blink;
    Action What;
    // Read only for Action::Click; the other actions leave it empty.
    QString ClickName;
    // The yes or no wrappers are cast to int and give 1 or 0; the others return the result of the
    // button itself.
    int Expected;
};

// The table is built once, on the first call. Its lambdas capture by copy because they run long
// after the local strings c and t are gone; a capture by reference would dangle.
const std::vector<WrapperCase>& WrapperCases() {
    const QString c = QStringLiteral("Cap");
    // The test wrappers compares the shown text with this same wording, so both must change
    // together.
    const QString t = QStringLiteral("Some message text");
    const QStringList ok{"OK"};
    const QStringList yesNo{"Yes", "No"};
    const QStringList yesNoCancel{"Yes", "No", "Cancel"};
    // clang-format off
    static const std::vector<WrapperCase> cases = {
        {"GF_ShowInfo", [=] { return GF_ShowInfo(c, t); }, mtInformation, c, ok, "OK", true, Action::Enter, {}, mrOk},
        {"GF_ShowError", [=] { return GF_ShowError(c, t); }, mtError, c, ok, "OK", true, Action::Escape, {}, mrOk},
        {"GF_ShowErrorText", [=] { return GF_ShowErrorText(t); }, mtError, " Error", ok, "OK", true, Action::Escape,
         {}, mrOk},
        {"GF_ShowStop", [=] { return GF_ShowStop(c, t); }, mtHandStop, c, ok, "OK", true, Action::Enter, {}, mrOk},
        {"GF_ShowStopError", [=] { return GF_ShowStopError(t); }, mtHandStop, " Error", ok, "OK", true, Action::Enter,
         {}, mrOk},
        {"GF_ShowMsg", [=] { return GF_ShowMsg(c, t, mtCaution, false); }, mtCaution, c, ok, "OK", false,
         Action::Click, "OK", mrOk},
        {"GF_ShowConfirmation", [=] { return GF_ShowConfirmation(c, t, true); }, mtConfirmation, c, ok, "OK", true,
         Action::Enter, {}, mrOk},
        {"GF_ConfirmOK", [=] { return int(GF_ConfirmOK(t)); }, mtInformation, "Confirm", ok, "OK", false,
         Action::Enter, {}, 1},
        {"GF_ConfirmOK closed", [=] { return int(GF_ConfirmOK(t)); }, mtInformation, "Confirm", ok, "OK", false,
         Action::Close, {}, 0},
        {"GF_AskYesNo Esc", [=] { return int(GF_AskYesNo(c, t)); }, mtConfirmation, c, yesNo, "No", false,
         Action::Escape, {}, 0},
        {"GF_AskYesNo Enter", [=] { return int(GF_AskYesNo(c, t)); }, mtConfirmation, c, yesNo, "No", false,
         Action::Enter, {}, 0},
        {"GF_AskYesNo Yes", [=] { return int(GF_AskYesNo(c, t)); }, mtConfirmation, c, yesNo, "No", false,
         Action::Click, "Yes", 1},
        {"GF_AskYesNo with blink", [=] { return int(GF_AskYesNo(c, t, true)); }, mtConfirmation, c, yesNo, "No", true,
         Action::Click, "Yes", 1},
        {"GF_AskYesNoCancel Esc", [=] { return GF_AskYesNoCancel(c, t); }, mtConfirmation, c, yesNoCancel, "Cancel",
         false, Action::Escape, {}, mrCancel},
        {"GF_AskYesNoCancel No", [=] { return GF_AskYesNoCancel(c, t); }, mtConfirmation, c, yesNoCancel, "Cancel",
         false, Action::Click, "No", mrNo},
        {"GF_AskYesNoCancel closed", [=] { return GF_AskYesNoCancel(c, t); }, mtConfirmation, c, yesNoCancel,
         "Cancel", false, Action::Close, {}, mrCancel},
        {"GF_MessageDlgBtns", [=] { return GF_MessageDlgBtns(c, t, mtCloseQuery, kYesNo, false); }, mtCloseQuery, c,
         yesNo, "No", false, Action::Click, "Yes", mrYes},
        {"GF_MessageDlgDef", [=] { return GF_MessageDlgDef(c, t, mtUserKey, kYesNoCancel, mrYes, true); }, mtUserKey,
         c, yesNoCancel, "Yes", true, Action::Enter, {}, mrYes},
    };
    // clang-format on
    return cases;
}

// Keys and default results, straight through GF_MessageDlg.
struct KeyCase {
    const char* Name;
    int Kind;
    TMsgDlgButtons Buttons;
    // Names the default button by its result, not by its bit: mrNo focuses No and 0 focuses Help.
    // With -1 no button matches and the first one made gets the focus.
    int Default;
    Action What;
    QString Focused;
    int Expected;
};

// The rows separate what Enter and Escape depend on. Enter presses the focused button, which
// Default chooses. Escape ignores the default: with Yes as default it still answers No, and Cancel
// wins over No and OK where all are present. Yes alone, or Retry with Ignore, leave Escape without
// an answer, so the box stays open. The wait kind ends with mrCancel on Escape whatever buttons it
// has.
const std::vector<KeyCase>& KeyCases() {
    // Abort has the highest bit of the three, so it is made first and takes the focus in the row
    // without a default.
    const TMsgDlgButtons okCancelAbort = kOK | MsgDlgButton(mbCancel) | MsgDlgButton(mbAbort);
    const TMsgDlgButtons retryIgnore = MsgDlgButton(mbRetry) | MsgDlgButton(mbIgnore);
    // clang-format off
    static const std::vector<KeyCase> cases = {
        {"OK alone: Esc presses OK", mtInformation, kOK, -1, Action::Escape, "OK", mrOk},
        {"OK alone: Enter", mtInformation, kOK, -1, Action::Enter, "OK", mrOk},
        {"Yes No: Esc presses No", mtConfirmation, kYesNo, mrNo, Action::Escape, "No", mrNo},
        {"Yes No default Yes: Enter", mtConfirmation, kYesNo, mrYes, Action::Enter, "Yes", mrYes},
        {"Yes No default Yes: Esc still No", mtConfirmation, kYesNo, mrYes, Action::Escape, "Yes", mrNo},
        {"Cancel answers Esc before No and OK", mtWarning, kYesNoCancel | kOK, mrOk, Action::Escape, "OK", mrCancel},
        {"no default focuses the first made", mtWarning, okCancelAbort, -1, Action::Enter, "Abort", mrAbort},
        {"Yes alone: nothing answers Esc", mtConfirmation, MsgDlgButton(mbYes), -1, Action::Escape, "Yes", kStillOpen},
        {"Retry Ignore: nothing answers Esc", mtError, retryIgnore, mrIgnore, Action::Escape, "Ignore", kStillOpen},
        {"no buttons: Esc does nothing", mtWarning, 0, -1, Action::Escape, "", kStillOpen},
        {"no buttons: Enter does nothing", mtWarning, 0, -1, Action::Enter, "", kStillOpen},
        {"wait kind: Esc closes with 2", mtWait, 0, -1, Action::Escape, "", mrCancel},
        {"wait kind with OK: Esc gives 2", mtWait, kOK, -1, Action::Escape, "OK", mrCancel},
        {"closing the window gives 2", mtInformation, kOK, -1, Action::Close, "OK", mrCancel},
        {"Help focused by default 0: Enter keeps the box", mtInformation, kOK | MsgDlgButton(mbHelp), 0,
         Action::Enter, "Help", kStillOpen},
    };
    // clang-format on
    return cases;
}

} // namespace

class MsgDlgTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function, also after a failed comparison has returned
    // early. The help test installs a handler that refers to a local list, so it must not outlive
    // that test.
    void cleanup() { SetMsgDlgHelpHandler({}); }

    void textMetrics_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("lines");
        // Even an empty text counts as one line, which gives the layout a height to work with.
        QTest::newRow("empty") << QString() << 0 << 1;
        QTest::newRow("one line") << QStringLiteral("abc") << 3 << 1;
        // With CR LF the line ends at the LF, and the CR counts as one unit of the line before it:
        // a, b and CR make 3.
        QTest::newRow("CR LF counts the CR") << QStringLiteral("ab\r\ncd") << 3 << 2;
        QTest::newRow("LF only") << QStringLiteral("ab\ncd") << 2 << 2;
        QTest::newRow("CR only") << QStringLiteral("abcd\rx") << 4 << 2;
        QTest::newRow("last line widest") << QStringLiteral("a\r\nabcdef") << 6 << 2;
        // The CR breaks nothing here. The five units a, b, CR, c, d form the first line and e, f
        // the second, hence width 5 and 2 lines.
        QTest::newRow("later of CR and LF breaks") << QStringLiteral("ab\rcd\nef") << 5 << 2;
        QTest::newRow("empty lines") << QStringLiteral("a\r\n\r\nbcd") << 3 << 3;
        // A break at the very end opens one more, empty line.
        QTest::newRow("trailing break") << QStringLiteral("abc\n") << 3 << 2;
        QTest::newRow("Hangul counts two") << QStringLiteral("가나다") << 6 << 1;
        QTest::newRow("Hangul and Latin") << QStringLiteral("ok\n확인 a") << 6 << 2;
    }
    void textMetrics() {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, lines);
        const TMsgTextMetrics m = MeasureMsgText(text);
        QCOMPARE(m.Width, width);
        QCOMPARE(m.Lines, lines);
    }

    void longTextMetrics() {
        QString text;
        for (int i = 0; i < 20000; ++i) {
            text += QStringLiteral("line %1\n").arg(i);
        }
        text += QString(300, QLatin1Char('x'));
        const TMsgTextMetrics m = MeasureMsgText(text);
        QCOMPARE(m.Lines, 20001);
        QCOMPARE(m.Width, 300);
    }

    // With cx 8 and cy 16: margins 16, buttons 67 x 22, spacing 8.
    void layoutArithmetic_data() {
        // The expected numbers follow from cx and cy. A button is 50 x cx / 6 wide and 14 x cy /
        // 10 high, both rounded; the gap between buttons is cx and the side margin 2 x cx. The
        // text takes its widest line times cx plus 40, and its lines times cy plus 16 but at least
        // 32. The box height adds the button height and 2 x cy: 32 + 22 + 32 = 86.
        QTest::addColumn<int>("cx");
        QTest::addColumn<int>("cy");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("textWidth");
        QTest::addColumn<int>("textHeight");
        QTest::addColumn<int>("clientWidth");
        QTest::addColumn<int>("clientHeight");
        QTest::addColumn<QList<int>>("bits");
        QTest::addColumn<QList<int>>("lefts");
        // 5 characters widen cx by 10: 18 x 5 + 40.
        QTest::newRow("short text, one button centred") << 8 << 16 << QStringLiteral("Hello") << int(kOK) << 130 << 32
                                                        << 130 << 86 << QList<int>{mbOK} << QList<int>{31};
        // Three buttons and two gaps take 3 x 67 + 2 x 8 = 217, and two margins of 16 make 249,
        // far more than the 40 of an empty text. The row then starts exactly at the left margin.
        QTest::newRow("empty text, row decides the width")
            << 8 << 16 << QString() << int(kYesNoCancel) << 40 << 32 << 249 << 86 << QList<int>{mbCancel, mbNo, mbYes}
            << QList<int>{166, 91, 16};
        // The text needs 60 x 8 + 40 = 520. No ends at the right margin, 520 - 16 - 67 = 437, and
        // Yes lies one button and one gap further left, 437 - 75 = 362.
        QTest::newRow("long text, row right-aligned")
            << 8 << 16 << QString(60, QLatin1Char('x')) << int(kYesNo) << 520 << 32 << 520 << 86
            << QList<int>{mbNo, mbYes} << QList<int>{437, 362};
        // 23 characters: the text (224) is wider than the row (217) but not than row and margins (249).
        QTest::newRow("row keeps its margins")
            << 8 << 16 << QString(23, QLatin1Char('x')) << int(kYesNoCancel) << 224 << 32 << 249 << 86
            << QList<int>{mbCancel, mbNo, mbYes} << QList<int>{166, 91, 16};
        // The second line has 18 units: 18 x 8 + 40 = 184 wide, and 2 x 16 + 16 = 48 high. The
        // single button is centred at (184 - 67) / 2 = 58.5, cut to 58.
        QTest::newRow("CR LF lines") << 8 << 16 << QStringLiteral("line one\r\nline two is longer") << int(kOK) << 184
                                     << 48 << 184 << 102 << QList<int>{mbOK} << QList<int>{58};
        QTest::newRow("three lines") << 8 << 16 << QStringLiteral("first line here\rsecond\rthird") << int(kOK) << 160
                                     << 64 << 160 << 118 << QList<int>{mbOK} << QList<int>{46};
        // 8 Hangul and 2 blanks: 18 units, so cx is not widened.
        QTest::newRow("Korean text") << 8 << 16 << QStringLiteral("연결할 수 없습니다") << int(kOK) << 184 << 32 << 184
                                     << 86 << QList<int>{mbOK} << QList<int>{58};
        // 2 Hangul: 4 units, cx widened by 11.
        QTest::newRow("short Korean text") << 8 << 16 << QStringLiteral("확인") << int(kOK) << 116 << 32 << 116 << 86
                                           << QList<int>{mbOK} << QList<int>{24};
        // The height stays 86 without buttons: the space of the button row is kept.
        QTest::newRow("no buttons") << 8 << 16 << QString(21, QLatin1Char('x')) << 0 << 208 << 32 << 208 << 86
                                    << QList<int>{} << QList<int>{};
        // Bits 11 to 15 are ignored; eleven buttons, Help rightmost, Yes leftmost.
        QTest::newRow("every button") << 8 << 16 << QString() << 0xFFFF << 40 << 32 << 849 << 86
                                      << QList<int>{mbHelp,  mbYesToAll, mbNoToAll, mbAll, mbIgnore, mbRetry,
                                                    mbAbort, mbCancel,   mbOK,      mbNo,  mbYes}
                                      << QList<int>{766, 691, 616, 541, 466, 391, 316, 241, 166, 91, 16};
        // cy 10: one line gives 26, raised to 32; buttons 50 x 14.
        QTest::newRow("text height at least 32") << 6 << 10 << QString(20, QLatin1Char('x')) << int(kOK) << 160 << 32
                                                 << 160 << 66 << QList<int>{mbOK} << QList<int>{55};
        // 50 x 5 / 6 = 41.67 -> 42, 14 x 25 / 10 = 35.
        QTest::newRow("button size rounds") << 5 << 25 << QString(20, QLatin1Char('x')) << int(kYesNo) << 140 << 41
                                            << 140 << 126 << QList<int>{mbNo, mbYes} << QList<int>{88, 41};
    }
    void layoutArithmetic() {
        QFETCH(int, cx);
        QFETCH(int, cy);
        QFETCH(QString, text);
        QFETCH(int, buttons);
        QFETCH(int, textWidth);
        QFETCH(int, textHeight);
        QFETCH(int, clientWidth);
        QFETCH(int, clientHeight);
        QFETCH(QList<int>, bits);
        QFETCH(QList<int>, lefts);
        const TMsgDlgLayout l = ComputeMsgDlgLayout(cx, cy, text, static_cast<TMsgDlgButtons>(buttons));
        QCOMPARE(l.TextWidth, textWidth);
        QCOMPARE(l.TextHeight, textHeight);
        QCOMPARE(l.ClientWidth, clientWidth);
        QCOMPARE(l.ClientHeight, clientHeight);
        // The lower part is counted from the bottom edge up: 5 pixels, the buttons, 5 pixels, then
        // the gradient line of 3. For a height of 86 the line starts at 86 - 22 - 13 = 51 and the
        // buttons at 59, ending at 81.
        QCOMPARE(l.GradientTop, clientHeight - l.ButtonHeight - 3 - 10);
        QCOMPARE(l.ButtonTop, l.GradientTop + 3 + 5);
        QCOMPARE(Bits(l), bits);
        QCOMPARE(Lefts(l), lefts);
    }

    // A box wider than the room takes the room's width (or its button row's) and its text wraps; one taller is cut
    // to the room's height; the rows below follow. Cx 8, Cy 16: buttons 67 x 22, margins 16, rows 54 px high.
    void boundedLayout_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("maxWidth");
        QTest::addColumn<int>("maxHeight");
        // Stands in for a real label's answer, so the expected heights do not depend on the fonts
        // of the machine.
        QTest::addColumn<int>("wrapped"); // the text's height at any width
        QTest::addColumn<bool>("changed");
        QTest::addColumn<int>("clientWidth");
        QTest::addColumn<int>("clientHeight");
        QTest::addColumn<int>("labelWidth"); // the width the text was measured at; 0 when it was not
        QTest::addColumn<QList<int>>("lefts");
        // 20 x 8 + 40 = 200 fits into 800, so the layout stays as it was and the text is not
        // measured again, which the label width of 0 shows.
        QTest::newRow("fits, unchanged") << QString(20, QLatin1Char('x')) << int(kOK) << 800 << 600 << 48 << false
                                         << 200 << 86 << 0 << QList<int>{66};
        // On one line the text needs 200 x 8 + 40 = 1640. The box takes 800 and the label 71 less,
        // 729. The wrapped height of 48 plus 16, plus the 54 of the lower rows, gives 118, and the
        // buttons move to the new right edge: 800 - 16 - 67 = 717.
        QTest::newRow("wider than the room wraps") << QString(200, QLatin1Char('x')) << int(kYesNo) << 800 << 600 << 48
                                                   << true << 800 << 118 << 729 << QList<int>{717, 642};
        QTest::newRow("one button stays centred") << QString(200, QLatin1Char('x')) << int(kOK) << 800 << 600 << 32
                                                  << true << 800 << 102 << 729 << QList<int>{366};
        // Eleven buttons need 849, more than the 600 allowed. Narrowing the box further would push
        // buttons out of it, so the row's width wins and the label gets 849 - 71 = 778.
        QTest::newRow("a wider button row is kept")
            << QString(200, QLatin1Char('x')) << 0x7FF << 600 << 600 << 48 << true << 849 << 118 << 778
            << QList<int>{766, 691, 616, 541, 466, 391, 316, 241, 166, 91, 16};
        // The text would need 2000 + 16 + 54 = 2070, so the height is cut to 600 and the label
        // cannot hold all of it. The buttons stay at the bottom of the cut box.
        QTest::newRow("taller than the room is cut") << QString(200, QLatin1Char('x')) << int(kOK) << 800 << 600 << 2000
                                                     << true << 800 << 600 << 729 << QList<int>{366};
    }
    void boundedLayout() {
        QFETCH(QString, text);
        QFETCH(int, buttons);
        QFETCH(int, maxWidth);
        QFETCH(int, maxHeight);
        QFETCH(int, wrapped);
        QFETCH(bool, changed);
        QFETCH(int, clientWidth);
        QFETCH(int, clientHeight);
        QFETCH(int, labelWidth);
        QFETCH(QList<int>, lefts);
        const auto set = static_cast<TMsgDlgButtons>(buttons);
        // Kept because BoundMsgDlgLayout changes its argument in place; the set and order of the
        // buttons must come out the same.
        const TMsgDlgLayout before = ComputeMsgDlgLayout(8, 16, text, set);
        TMsgDlgLayout l = before;
        // Stays 0 unless the callback runs, so comparing it with labelWidth checks both whether
        // the text was measured and at which width.
        int asked = 0;
        QCOMPARE(BoundMsgDlgLayout(l, set, maxWidth, maxHeight,
                                   [&](int Width) {
                                       asked = Width;
                                       return wrapped;
                                   }),
                 changed);
        QCOMPARE(asked, labelWidth);
        QCOMPARE(l.ClientWidth, clientWidth);
        QCOMPARE(l.ClientHeight, clientHeight);
        QCOMPARE(Lefts(l), lefts);
        QCOMPARE(Bits(l), Bits(before));
        QCOMPARE(l.GradientTop, clientHeight - l.ButtonHeight - 3 - 10);
        QCOMPARE(l.ButtonTop, l.GradientTop + 3 + 5);
        // The label (52 px shorter than the box) holds the whole wrapped text unless the room cut it.
        if (changed && clientHeight < maxHeight) {
            // For the first wrapped row this is 118 - 52 = 66, enough for 48.
            QVERIFY(clientHeight - 52 >= wrapped);
        }
    }

    // The built box of a long failure (a port command's SET with its cause, 1650 px wide as one line) fits the
    // screen: as wide as the room, the text wrapped whole inside its label, the buttons inside, centred.
    void longTextFitsTheScreen() {
        const QString text = QStringLiteral(
            "#5 - Power Disable failed: the switch did not carry it out (SET 1.3.6.1.2.1.105.1.1.1.3.1.5 = 2 failed: "
            "The switch refused the request: notWritable). The port keeps its power state; try again once the "
            "switch takes requests, or check the write community of the switch in its SNMP settings.");
        const auto box = CreateGF_MessageDlg(QStringLiteral(" Error"), text, mtError, kOK, -1, -1, -1, false);
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize average = box->AverageCharSize();
        // The precondition of this test: as one line the text must be wider than this screen.
        // Otherwise nothing would be bounded and the checks below would prove nothing.
        QVERIFY(ComputeMsgDlgLayout(average.width(), average.height(), text, kOK).ClientWidth > room.width());
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        // The frame counts too, and its size is known only once the window is shown, so the
        // comparison has to wait for the exposure.
        QVERIFY2(room.contains(box->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                     .arg(box->x())
                                                                     .arg(box->y())
                                                                     .arg(box->frameGeometry().width())
                                                                     .arg(box->frameGeometry().height())));
        QVERIFY(box->La_Msg->wordWrap());
        QCOMPARE(box->La_Msg->text(), text);
        QVERIFY(box->La_Msg->geometry().right() < box->width());
        // Asks the label how much height its wrapped text needs at the width it really got;
        // needing more than it has would cut off the last lines.
        QVERIFY2(box->La_Msg->heightForWidth(box->La_Msg->width()) <= box->La_Msg->height(),
                 qPrintable(QStringLiteral("%1 > %2")
                                .arg(box->La_Msg->heightForWidth(box->La_Msg->width()))
                                .arg(box->La_Msg->height())));
        QPushButton* ok = box->Button(mbOK);
        QVERIFY(ok != nullptr && box->rect().contains(ok->geometry()));
        QVERIFY(ok->geometry().top() >= box->La_Msg->geometry().bottom());
        QCOMPARE(box->frameGeometry().center().x(), room.center().x());
        QVERIFY(!test::SaveWidgetShot(*box, QStringLiteral("MsgDlg-long-text")).isEmpty());
    }

    void layoutOverflowRaises() {
        // Thirty characters of INT_MAX / 4 each are far beyond an int. In the next check two lines
        // of INT_MAX / 2 make 2147483646, which still fits, but the 16 added to the text height
        // does not. Both must throw rather than wrap round to a small or negative size.
        QVERIFY_THROWS_EXCEPTION(std::overflow_error,
                                 ComputeMsgDlgLayout(INT_MAX / 4, 16, QString(30, QLatin1Char('x')), kOK));
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, ComputeMsgDlgLayout(16, INT_MAX / 2, QStringLiteral("a\nb"), 0));
    }

    // The built box: sizes from the measured font, components where the form puts them.
    void builtBox() {
        const QString text = QStringLiteral("The device did not answer.\r\nTry again later.");
        const auto box =
            CreateGF_MessageDlg(QStringLiteral(" Caption"), text, mtInformation, kYesNo, mrNo, 40, 30, false);
        QCOMPARE(box->font().pointSize(), 11);
        const QSize avg = box->AverageCharSize();
        QVERIFY(avg.width() > 0 && avg.height() > 0);
        // Computed from the box's own character size, so the expected geometry holds for whatever
        // font the machine supplies.
        const TMsgDlgLayout l = ComputeMsgDlgLayout(avg.width(), avg.height(), text, kYesNo);
        const int w = l.ClientWidth;
        const int h = l.ClientHeight;
        QCOMPARE(box->size(), QSize(w, h));
        // Equal limits mean that the user cannot resize the box.
        QCOMPARE(box->minimumSize(), box->maximumSize());
        QCOMPARE(box->pos(), QPoint(40, 30));
        QCOMPARE(box->windowTitle(), QStringLiteral(" Caption"));
        QCOMPARE(box->CaptionText(), QStringLiteral(" Caption"));
        // The label gets plain LF breaks, while the layout above is computed from the original
        // text with its CR LF.
        QCOMPARE(box->La_Msg->text(), QStringLiteral("The device did not answer.\nTry again later."));
        QCOMPARE(box->La_Msg->textFormat(), Qt::PlainText);
        QVERIFY(!box->La_Msg->wordWrap());
        // The label starts at 62, to the right of the picture, and ends 9 pixels before the right
        // edge: 62 + (w - 71) = w - 9.
        QCOMPARE(box->La_Msg->geometry(), QRect(62, 6, w - 71, h - 52));
        QCOMPARE(box->La_Msg->font().pixelSize(), 13);
        QCOMPARE(box->TopGradient->geometry(), QRect(0, 0, w, l.GradientTop));
        QCOMPARE(box->TopGradient->StartColor(), clWhite);
        QCOMPARE(box->TopGradient->EndColor(), 0xFFF7F7);
        QCOMPARE(box->Gradient->geometry(), QRect(0, l.GradientTop, w, 3));
        QCOMPARE(box->Bevel1->geometry(), QRect(0, l.GradientTop, w, h - l.GradientTop));
        QCOMPARE(box->Image->geometry(), QRect(11, 10, 33, 33));
        QVERIFY(!box->Timer1->isActive());
        QCOMPARE(box->Timer1->interval(), 500);
        QCOMPARE(box->palette().color(QPalette::Window), QColor(0xD1, 0xD1, 0xD1));
        QVERIFY(!(box->windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(box->windowFlags() & Qt::WindowSystemMenuHint));
        QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
        // This box has no Cancel button, so No is the one that answers Escape.
        QCOMPARE(box->CancelButton(), box->Button(mbNo));
        for (const auto& place : l.Buttons) {
            QPushButton* b = box->Button(place.Button);
            QVERIFY(b != nullptr);
            QCOMPARE(b->geometry(), QRect(place.Left, l.ButtonTop, l.ButtonWidth, l.ButtonHeight));
            QCOMPARE(b->font().pointSize(), 10);
        }
        // A button outside the requested set is not created, and Button answers with a null
        // pointer; callers must check for it.
        QCOMPARE(box->Button(mbOK), nullptr);
    }

    // Every button: its name, its caption with the access key, and the result it ends the box with.
    void buttonsAndResults_data() {
        QTest::addColumn<int>("bit");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");
        const char* names[] = {"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "NoToAll", "YesToAll"};
        // Both arrays are indexed by the button's bit, so their order must follow TMsgDlgBtn. The
        // results do not run in step with the bits: bit 0, Yes, gives 6 and bit 2, OK, gives 1.
        const int results[] = {6, 7, 1, 2, 3, 4, 5, 8, 9, 10};
        // Stops before bit 10, Help, because that button does not end the box and has a test of
        // its own.
        for (int i = 0; i < 10; ++i) {
            QTest::newRow(names[i]) << i << QString::fromLatin1(names[i]) << results[i];
        }
    }
    void buttonsAndResults() {
        QFETCH(int, bit);
        QFETCH(QString, name);
        QFETCH(int, result);
        // 0x7FF sets bits 0 to 10, so one box holds each button under test.
        const auto box =
            CreateGF_MessageDlg(QStringLiteral("c"), QStringLiteral("t"), mtCustom, 0x7FF, -1, -1, -1, false);
        QPushButton* b = box->Button(static_cast<TMsgDlgBtn>(bit));
        QVERIFY(b != nullptr);
        QCOMPARE(b->objectName(), name);
        QCOMPARE(b->text(), QLatin1Char('&') + name);
        QCOMPARE(MsgDlgButtonName(static_cast<TMsgDlgBtn>(bit)), name);
        QCOMPARE(MsgDlgButtonResult(static_cast<TMsgDlgBtn>(bit)), result);
        // The spy must exist before the click, since the signal comes during it. The box is never
        // shown; pressing the button is enough to finish it with the result.
        QSignalSpy finished(box.get(), &QDialog::finished);
        b->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), result);
    }

    void helpOpensHelpAndStaysOpen() {
        QList<int> contexts;
        SetMsgDlgHelpHandler([&](int Context) { contexts << Context; });
        QString focused;
        const int result = RunModal(
            [] {
                return GF_MessageDlgDef(QStringLiteral("c"), QStringLiteral("t"), mtInformation,
                                        kOK | MsgDlgButton(mbHelp), 0, false);
            },
            [&](TGF_MsgDlg& Box) {
                // Help has the focus through default 0, so Enter presses it, and the mouse presses
                // it again. Each press must reach the handler and leave the box open, which gives
                // two entries of context 0 and the result kStillOpen.
                focused = FocusedName();
                Press(Box, Qt::Key_Return);
                QTest::mouseClick(Box.Button(mbHelp), Qt::LeftButton);
            });
        QCOMPARE(focused, QStringLiteral("Help"));
        QCOMPARE(result, kStillOpen);
        QCOMPARE(contexts, (QList<int>{0, 0}));
    }

    void keysAndDefaults_data() {
        QTest::addColumn<int>("index");
        // The row carries the index alone; the table is static, so the test function reads the
        // same entry again.
        for (std::size_t i = 0; i < KeyCases().size(); ++i) {
            QTest::newRow(KeyCases()[i].Name) << static_cast<int>(i);
        }
    }
    void keysAndDefaults() {
        QFETCH(int, index);
        const KeyCase& c = KeyCases()[static_cast<std::size_t>(index)];
        QString focused;
        const int result = RunModal(
            [&] {
                return GF_MessageDlgDef(QStringLiteral("c"), QStringLiteral("t"), static_cast<std::uint8_t>(c.Kind),
                                        c.Buttons, c.Default, false);
            },
            [&](TGF_MsgDlg& Box) {
                // Read before the action, which may end the box and move the focus elsewhere.
                focused = FocusedName();
                Perform(Box, c.What, {});
            });
        QCOMPARE(focused, c.Focused);
        QCOMPARE(result, c.Expected);
    }

    void wrappers_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < WrapperCases().size(); ++i) {
            QTest::newRow(WrapperCases()[i].Name) << static_cast<int>(i);
        }
    }
    void wrappers() {
        QFETCH(int, index);
        const WrapperCase& c = WrapperCases()[static_cast<std::size_t>(index)];
        // No case expects a kind of -1, so a box that never appeared fails at the first
        // comparison.
        int kind = -1;
        QString caption;
        QString shownText;
        QString focused;
        QStringList names;
        bool blinking = false;
        QPoint pos;
        QSize size;
        // Everything is copied out while the box is open, because it must not be touched after the
        // call has returned. The comparisons come afterwards, since a failed one returns at once
        // and inside the lambda would leave only the lambda.
        const int result = RunModal(c.Call, [&](TGF_MsgDlg& Box) {
            kind = Box.Kind();
            caption = Box.windowTitle();
            shownText = Box.La_Msg->text();
            focused = FocusedName();
            blinking = Box.Timer1->isActive();
            pos = Box.frameGeometry().topLeft();
            size = Box.frameGeometry().size();
            QList<QPushButton*> buttons = Box.findChildren<QPushButton*>();
            // The layout makes buttons from right to left, so the children are sorted by position
            // to match ButtonNames.
            std::sort(buttons.begin(), buttons.end(), [](auto* A, auto* B) { return A->x() < B->x(); });
            for (auto* b : buttons) {
                names << b->objectName();
            }
            Perform(Box, c.What, c.ClickName);
        });
        QCOMPARE(kind, c.Kind);
        QCOMPARE(caption, c.Caption);
        QCOMPARE(shownText, QStringLiteral("Some message text"));
        QCOMPARE(names, c.ButtonNames);
        QCOMPARE(focused, c.Focused);
        QCOMPARE(blinking, c.Blink);
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        // Each half is cut to whole pixels by itself: a room of 1000 and a box of 201 give 500 -
        // 100 = 400, while half of the difference would be 399.
        QCOMPARE(pos, QPoint(room.x() + room.width() / 2 - size.width() / 2,
                             room.y() + room.height() / 2 - size.height() / 2));
        QCOMPARE(result, c.Expected);
    }

    void blankErrorTextShowsNothing_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << QStringLiteral("    ");
        // Control characters count as blank too, not only spaces and line breaks.
        QTest::newRow("blanks and controls") << QStringLiteral(" \t\r\n\x01 ");
    }
    void blankErrorTextShowsNothing() {
        QFETCH(QString, text);
        // Starts as true, so the last check passes only if RunModal really reported that no box
        // appeared. Should one appear, the empty action leaves it open and the result is
        // kStillOpen, not 0.
        bool seen = true;
        const int result = RunModal([&] { return GF_ShowErrorText(text); }, [](TGF_MsgDlg&) {}, &seen);
        QCOMPARE(result, 0);
        QVERIFY(!seen);
    }

    // Blanks matter only when there is nothing else: a text with a word in it is shown untouched,
    // with its leading and trailing spaces.
    void errorTextKeepsItsBlanks() {
        QString shown;
        const int result = RunModal([] { return GF_ShowErrorText(QStringLiteral("  word  ")); },
                                    [&](TGF_MsgDlg& Box) {
                                        shown = Box.La_Msg->text();
                                        Press(Box, Qt::Key_Escape);
                                    });
        QCOMPARE(shown, QStringLiteral("  word  "));
        QCOMPARE(result, mrOk);
    }

    // Image, size and place by kind; the left edge stays at 11.
    void kindImages_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("picture");
        const QRect square(11, 10, 33, 33);
        const char* names[] = {"warning", "error",     "information", "confirmation", "custom", "close query",
                               "stop",    "hand stop", "user key",    "caution",      "wait"};
        // The kind number is the index into names, so the names must stay in the order of the
        // kinds.
        for (int k = 0; k <= 10; ++k) {
            QRect g = square;
            bool picture = true;
            if (k == mtCustom) {
                g = QRect(11, 10, 38, 40);
                picture = false;
            } else if (k == mtHandStop) {
                // The hand is taller than wide: 28 x 42 has the same 2 to 3 shape as its 100 x 150
                // grid, so it is not distorted.
                g = QRect(11, 5, 28, 42);
            } else if (k == mtWait) {
                g = QRect(11, 10, 0, 0);
                picture = false;
            }
            QTest::newRow(names[k]) << k << g << picture;
        }
        // A number beyond the known kinds is treated like the custom kind: same place and size, no
        // picture.
        QTest::newRow("unknown kind") << 42 << QRect(11, 10, 38, 40) << false;
    }
    void kindImages() {
        QFETCH(int, kind);
        QFETCH(QRect, geometry);
        QFETCH(bool, picture);
        const auto box = CreateGF_MessageDlg(QStringLiteral("c"), QStringLiteral("t"), static_cast<std::uint8_t>(kind),
                                             kOK, -1, -1, -1, false);
        QCOMPARE(box->Image->geometry(), geometry);
        QCOMPARE(!box->Image->pixmap().isNull(), picture);
        if (picture) {
            // The pixmap must fill its label exactly, so it was made at this size and not scaled
            // later.
            QCOMPARE(box->Image->pixmap().size(), geometry.size());
        }
    }

    void blinkTogglesTheImage() {
        const auto box = CreateGF_MessageDlg(QStringLiteral("c"), QStringLiteral("t"), mtError, kOK, -1, -1, -1, true);
        QVERIFY(box->Timer1->isActive());
        QVERIFY(!box->Image->isHidden());
        // Called directly instead of waiting out the 500 ms interval. No events are processed
        // between the calls, so the running timer cannot add a tick of its own.
        box->Timer1Timer();
        QVERIFY(box->Image->isHidden());
        box->Timer1Timer();
        QVERIFY(!box->Image->isHidden());
        QCOMPARE(box->windowTitle(), QStringLiteral("c"));
    }

    // 1 .. 8 dots, 8 again, down to 0, 0 again, then up.
    void waitDots() {
        // The box is asked to blink, but for the wait kind the ticks change the title and leave
        // the picture alone.
        const auto box = CreateGF_MessageDlg(QStringLiteral("Wait"), QStringLiteral("t"), mtWait, 0, -1, -1, -1, true);
        QVERIFY(box->Timer1->isActive());
        // The count rests for one tick at either end, so 8 and 0 come twice and a full round takes
        // 18 ticks. The last two entries show that it rises again after the turn at 0.
        const QList<int> expected{1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1, 2};
        QList<int> dots;
        for (int i = 0; i < expected.size(); ++i) {
            box->Timer1Timer();
            const QString title = box->windowTitle();
            QVERIFY(title.startsWith(QStringLiteral("Wait")));
            // Compares the tail with as many dots as it has characters, so anything but dots after
            // the caption fails.
            QCOMPARE(title.mid(4), QString(title.size() - 4, QLatin1Char('.')));
            dots << int(title.size() - 4);
        }
        QCOMPARE(dots, expected);
        QVERIFY(!box->Image->isHidden());
    }

    void resizeKeepsBandsAndAnchors() {
        const auto box =
            CreateGF_MessageDlg(QStringLiteral("c"), QStringLiteral("t"), mtInformation, kOK, -1, -1, -1, false);
        // Remembered because the line keeps its height above the bottom rows when the box grows;
        // only its width follows.
        const int top = box->Gradient->y();
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        box->setFixedSize(500, 220);
        // Waits for the new geometry, since the change of size may reach the box's children only
        // through later events. After that the label has followed both edges: 429 x 168.
        QTRY_COMPARE(box->Gradient->geometry(), QRect(0, top, 500, 3));
        QCOMPARE(box->TopGradient->width(), 500);
        QCOMPARE(box->La_Msg->geometry(), QRect(62, 6, 500 - 71, 220 - 52));
    }

    void focusReturnsToThePreviousWindow() {
        QWidget previous;
        previous.setObjectName(QStringLiteral("previous"));
        previous.resize(200, 100);
        previous.show();
        previous.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&previous));
        {
            // The inner scope destroys the box, and this is what must hand the activation back to
            // the previous window. The window system answers later, so the check after the scope
            // keeps trying.
            const auto box =
                CreateGF_MessageDlg(QStringLiteral("c"), QStringLiteral("t"), mtInformation, kOK, -1, -1, -1, false);
            box->show();
            box->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(box.get()));
            QCOMPARE(QApplication::activeWindow(), box.get());
        }
        QTRY_COMPARE(QApplication::activeWindow(), &previous);
    }

    void screenshots() {
        const QString longText = QStringLiteral("It could not be deleted because of the subordinated group or Device.");
        // Saves one picture for each kind to be looked at by eye. The test itself only requires
        // that the box is shown and that SaveWidgetShot returns a name.
        for (int k = 0; k <= 10; ++k) {
            const auto box = CreateGF_MessageDlg(QStringLiteral(" Kind %1").arg(k), longText,
                                                 static_cast<std::uint8_t>(k), kOK, -1, -1, -1, false);
            box->show();
            QVERIFY(QTest::qWaitForWindowExposed(box.get()));
            QVERIFY(!test::SaveWidgetShot(*box, QStringLiteral("MsgDlg-kind-%1").arg(k)).isEmpty());
        }
        // Covers layouts that differ in shape: a normal row, the widest row, several lines, Hangul
        // and an empty text.
        const struct {
            const char* Name;
            QString Text;
            TMsgDlgButtons Buttons;
            int Default;
        } shots[] = {
            {"MsgDlg-yes-no-cancel", QStringLiteral("   Do you want to save Map 1?          "), kYesNoCancel, mrCancel},
            {"MsgDlg-every-button", QStringLiteral("Every button"), 0x7FF, -1},
            {"MsgDlg-multiline", QStringLiteral("Do you want to Delete User ?\r\r[admin] Administrator"), kYesNo, mrNo},
            {"MsgDlg-korean", QStringLiteral("서버에 연결할 수 없습니다.\r\n서버 IP 주소를 확인하십시오."), kOK, -1},
            {"MsgDlg-empty", QString(), kOK, -1},
        };
        for (const auto& s : shots) {
            const auto box = CreateGF_MessageDlg(QStringLiteral(" Confirm"), s.Text, mtConfirmation, s.Buttons,
                                                 s.Default, -1, -1, false);
            box->show();
            QVERIFY(QTest::qWaitForWindowExposed(box.get()));
            QVERIFY(!test::SaveWidgetShot(*box, QString::fromLatin1(s.Name)).isEmpty());
        }
    }
};

KRO_WIDGET_TEST(MsgDlgTest)

} // namespace kro

#include "CU_MsgDlg_test.moc"
