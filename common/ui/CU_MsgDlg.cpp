/*
 * Builds and runs modal message boxes that size themselves to their text and buttons. The GF_
 * helpers choose kind, buttons and focused button and pass them down to CreateGF_MessageDlg, which
 * constructs a TGF_MsgDlg and calls Build on it. Build measures a character of its font, lets
 * ComputeMsgDlgLayout turn text and button set into a TMsgDlgLayout, has BoundMsgDlgLayout fit
 * that to the screen, and places the controls from it. A button closes the box with its result
 * code, which exec returns, except Help, which calls a handler shared by all boxes and leaves the
 * box open.
 */
#include "common/ui/CU_MsgDlg.h"

#include "common/CU_Cp949.h"
#include "common/ui/LumaGradient.h"
#include "common/ui/MsgDlgImages.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace kro {

namespace {

struct ButtonRow {
    const char* Name;
    int ModalResult;
};

// Indexed by TMsgDlgBtn, which is also the bit number in a TMsgDlgButtons set, so the rows must
// keep the order of that enum. Help carries mrNone, which ButtonClick takes as a sign not to
// close.
const ButtonRow kButtonRows[MsgDlgButtonCount] = {
    {"Yes", mrYes},     {"No", mrNo},         {"OK", mrOk},   {"Cancel", mrCancel},   {"Abort", mrAbort},
    {"Retry", mrRetry}, {"Ignore", mrIgnore}, {"All", mrAll}, {"NoToAll", mrNoToAll}, {"YesToAll", mrYesToAll},
    {"Help", mrNone},
};

// Bits above the known buttons are masked off before counting and placing; otherwise the row would
// reserve room for a button that is never created.
constexpr TMsgDlgButtons kButtonBits = (1u << MsgDlgButtonCount) - 1;
constexpr int kGradientHeight = 3;
constexpr int kHelpContext = 0;
constexpr int kLayoutCentred = -1;
// Compared with the button results in Build, so it stands for no focus request as long as no row
// above has the result -1.
constexpr int kNoDefault = -1;

// Designed geometry of the form and its components.
constexpr int kDesignWidth = 317;
constexpr int kDesignHeight = 113;
constexpr QRect kDesignLabel(62, 6, 246, 61);
constexpr QRect kDesignImage(11, 10, 38, 40);
constexpr int kLabelRightGap = kDesignWidth - 62 - 246; // 9
constexpr int kLabelBottomGap = kDesignHeight - 6 - 61; // 46
// The label is this much shorter than the box.
constexpr int kLabelRowsGap = kDesignLabel.y() + kLabelBottomGap; // 52

// Flat buttons: a thin border instead of the style's bevel, and a coloured border on the focused one.
const char* const kFlatButtonSheet = "QPushButton { border: 1px solid #8a8a8a; background: #f4f4f4; padding: 0 6px; }"
                                     "QPushButton:hover { background: #ffffff; }"
                                     "QPushButton:pressed { background: #d6d6d6; }"
                                     "QPushButton:focus { border: 1px solid #1f5fbf; }";

std::function<void(int)>& HelpHandler() {
    // The static exists from its first use on, so a handler can be set even while other globals
    // are still being initialised.
    static std::function<void(int)> handler;
    return handler;
}

int Checked(long long Value) {
    // Layout sums are formed in long long and narrowed here: a huge text raises an exception
    // instead of wrapping round to a negative size.
    if (Value < std::numeric_limits<int>::min() || Value > std::numeric_limits<int>::max()) {
        throw std::overflow_error("Arithmetic overflow");
    }
    return static_cast<int>(Value);
}

// A * B / C rounded to the nearest integer, halves away from zero.
int MulDivRound(long long A, long long B, long long C) {
    const long long num = A * B;
    long long q = num / C;
    const long long r = num % C;
    // Division truncates towards zero and the remainder takes the sign of num, hence the absolute
    // values and the step away from zero. 50 * 8 / 6 gives 66 with remainder 4; 2 * 4 >= 6, so the
    // result is 67. C must not be 0.
    if (2 * std::llabs(r) >= std::llabs(C)) {
        q += ((num < 0) != (C < 0)) ? -1 : 1;
    }
    return Checked(q);
}

// The label shows carriage returns, line feeds and CR LF pairs each as one line break.
QString DisplayText(const QString& Text) {
    QString shown = Text;
    // The pairs go first: replacing single carriage returns first would turn each CR LF into two
    // line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

// The width of a row of buttons with the box's margin on both sides.
int RowWithMargins(const TMsgDlgLayout& L) {
    return Checked(static_cast<long long>(L.RowWidth) + 2LL * L.HorzMargin);
}

// The height, bar and buttons below a text of TextHeight in a box of ClientWidth: the buttons right-aligned from
// the highest bit, or one button centred.
void PlaceBelowText(TMsgDlgLayout& L, TMsgDlgButtons Set) {
    // With TextHeight 34, ButtonHeight 25 and VertMargin 18 the box is 34 + 25 + 36 = 95 high, the
    // bar starts at 95 - 25 - 3 - 10 = 57 and the buttons at 57 + 3 + 5 = 65. They end at 90, and
    // these constants leave 5 pixels below them for any input.
    L.ClientHeight = Checked(static_cast<long long>(L.TextHeight) + L.ButtonHeight + 2LL * L.VertMargin);
    L.GradientTop = Checked(static_cast<long long>(L.ClientHeight) - L.ButtonHeight - kGradientHeight - 10);
    L.ButtonTop = Checked(static_cast<long long>(L.GradientTop) + kGradientHeight + 5);
    L.Buttons.clear();
    // ButtonCount and RowWidth must already describe the same Set. In a box 200 wide with margin
    // 14, width 58 and spacing 7, two buttons land at 128 and 63, while a single one is centred at
    // 71.
    long long left = L.ButtonCount == 1 ? (static_cast<long long>(L.ClientWidth) - L.RowWidth) / 2
                                        : static_cast<long long>(L.ClientWidth) - L.HorzMargin - L.ButtonWidth;
    for (int bit = MsgDlgButtonCount - 1; bit >= 0; --bit) {
        if ((Set & (1u << bit)) == 0) {
            continue;
        }
        L.Buttons.push_back({static_cast<TMsgDlgBtn>(bit), Checked(left)});
        left -= static_cast<long long>(L.ButtonWidth) + L.ButtonSpacing;
    }
}

bool IsBlank(const QString& Text) {
    // Spaces and control characters count as blank, and so does an empty text, for which all_of is
    // true.
    return std::all_of(Text.begin(), Text.end(), [](QChar C) { return C.unicode() <= 0x20; });
}

} // namespace

QString MsgDlgButtonName(TMsgDlgBtn Button) {
    return Button < MsgDlgButtonCount ? QString::fromLatin1(kButtonRows[Button].Name) : QString();
}

int MsgDlgButtonResult(TMsgDlgBtn Button) {
    return Button < MsgDlgButtonCount ? kButtonRows[Button].ModalResult : mrNone;
}

int MsgTextLength(QStringView Text) {
    // Counts bytes in code page 949, where a Hangul syllable takes two and an ASCII letter one, so
    // the length follows the width of the glyphs better than a count of characters would.
    return Checked(StringToCp949(Text.toString()).size());
}

TMsgTextMetrics MeasureMsgText(const QString& Text) {
    TMsgTextMetrics metrics;
    qsizetype start = 0;
    qsizetype nextCr = Text.indexOf(QLatin1Char('\r'));
    qsizetype nextLf = Text.indexOf(QLatin1Char('\n'));
    for (;;) {
        // Each search runs once per break that it finds, so long texts stay linear.
        if (nextCr >= 0 && nextCr < start) {
            nextCr = Text.indexOf(QLatin1Char('\r'), start);
        }
        if (nextLf >= 0 && nextLf < start) {
            nextLf = Text.indexOf(QLatin1Char('\n'), start);
        }
        // In a CR LF pair the later position is the line feed, so the pair counts as one break.
        // For "ab\r\nc" the break is at 3, the measured line is "ab\r" with length 3, and the next
        // line starts at 4. A break at the very end still adds a line, an empty one.
        const qsizetype brk = std::max(nextCr, nextLf);
        if (brk < 0) {
            metrics.Width = std::max(metrics.Width, MsgTextLength(QStringView(Text).mid(start)));
            return metrics;
        }
        metrics.Width = std::max(metrics.Width, MsgTextLength(QStringView(Text).mid(start, brk - start)));
        ++metrics.Lines;
        start = brk + 1;
    }
}

TMsgDlgLayout ComputeMsgDlgLayout(int Cx, int Cy, const QString& Text, TMsgDlgButtons Buttons) {
    TMsgDlgLayout l;
    l.HorzMargin = Checked(2LL * Cx);
    l.VertMargin = Cy;
    l.ButtonWidth = MulDivRound(50, Cx, 6);
    l.ButtonHeight = MulDivRound(14, Cy, 10);
    l.ButtonSpacing = Cx;

    const TMsgTextMetrics text = MeasureMsgText(Text);
    long long cx = Cx;
    const int length = MsgTextLength(Text);
    // Short texts get a wider character cell so that the box does not become tiny. The length is
    // that of the whole text: "Saved" has 5, so with Cx 7 the cell is 7 + 10 = 17 and TextWidth is
    // 17 * 5 + 40 = 125 instead of 75.
    if (length < 15) {
        cx += 15 - length;
    }
    l.TextWidth = Checked(cx * text.Width + 40);
    l.TextHeight = std::max(Checked(static_cast<long long>(Cy) * text.Lines + 16), 32);

    const TMsgDlgButtons set = Buttons & kButtonBits;
    l.ButtonCount = std::popcount(set);
    l.RowWidth = l.ButtonCount == 0 ? 0
                                    : Checked(static_cast<long long>(l.ButtonCount) * l.ButtonWidth +
                                              static_cast<long long>(l.ButtonCount - 1) * l.ButtonSpacing);
    // A right-aligned row of two or more buttons always gets its margin on both sides; a narrower box would
    // push the leftmost button past the left edge.
    const bool rowNeedsMore = l.ButtonCount >= 2 ? l.TextWidth < RowWithMargins(l) : l.TextWidth < l.RowWidth;
    // Cx 7 gives buttons of 58, spacing 7 and margin 14. Two of them make a row of 123, or 151
    // with margins, so a TextWidth of 125 grows to 151 and the left button starts at 14. One
    // button needs 58, and the box stays at 125.
    l.ClientWidth = rowNeedsMore ? RowWithMargins(l) : l.TextWidth;
    PlaceBelowText(l, set);
    return l;
}

bool BoundMsgDlgLayout(TMsgDlgLayout& Layout, TMsgDlgButtons Buttons, int MaxWidth, int MaxHeight,
                       const std::function<int(int LabelWidth)>& WrappedHeight) {
    TMsgDlgLayout& l = Layout;
    // The button row wins over MaxWidth: a box too narrow for its buttons would lose some of them.
    const int width = std::max(MaxWidth, l.ButtonCount >= 2 ? RowWithMargins(l) : l.RowWidth);
    // The height that PlaceBelowText adds to TextHeight. With Cy 12 the buttons are 17 high and
    // rows is 41, which is 11 less than kLabelRowsGap, so a wrapped text gets 11 extra pixels. The
    // label, 52 shorter than the box, then keeps the wrapped height plus 16.
    const int rows = Checked(static_cast<long long>(l.ButtonHeight) + 2LL * l.VertMargin);
    bool changed = false;
    if (l.ClientWidth > width) {
        l.ClientWidth = width;
        l.TextWidth = width;
        // The label is kLabelRowsGap shorter than the box: the wrapped text keeps its whole height in it.
        l.TextHeight = std::max(
            l.TextHeight, Checked(WrappedHeight(MsgDlgLabelWidth(width)) + 16LL + std::max(0, kLabelRowsGap - rows)));
        changed = true;
    }
    if (static_cast<long long>(l.TextHeight) + rows > MaxHeight) {
        // Text gives way before the buttons do, so what does not fit is cut from the label. The
        // floor of 32 holds even where MaxHeight leaves less.
        l.TextHeight = std::max(32, MaxHeight - rows);
        changed = true;
    }
    if (changed) {
        // Bar and button positions depend on both ClientWidth and TextHeight, so they are worked
        // out again once either has changed.
        PlaceBelowText(l, Buttons & kButtonBits);
    }
    return changed;
}

int MsgDlgLabelWidth(int Width) {
    // Must agree with the label geometry in AlignControls, or the height would be measured for
    // another width than the one shown. A box of 400 leaves 400 - 62 - 9 = 329.
    return std::max(0, Width - kDesignLabel.x() - kLabelRightGap);
}

TGF_MsgDlg::TGF_MsgDlg(QWidget* Owner, std::uint8_t Kind)
    : QDialog(Owner), FKind(Kind), FPreviousWindow(QApplication::activeWindow()) {
    setObjectName(QStringLiteral("GF_MsgDlg"));
    // No system menu and no close box; stays above other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, RGBToQColor(0xD1D1D1));
    setPalette(pal);
    setAutoFillBackground(true);
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPixelSize(13);
    setFont(formFont);
    setFixedSize(kDesignWidth, kDesignHeight);

    // Siblings stack in the order of their creation: the gradient comes first so that bevel, text
    // and image lie above it.
    TopGradient = new TLumaGradient(this);
    TopGradient->setObjectName(QStringLiteral("TopGradient"));
    TopGradient->setGeometry(0, 0, kDesignWidth, 73);
    TopGradient->SetStartColor(clWhite);
    TopGradient->SetEndColor(0xFFF7F7);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel1->setLineWidth(1);

    La_Msg = new QLabel(this);
    La_Msg->setObjectName(QStringLiteral("La_Msg"));
    La_Msg->setGeometry(kDesignLabel);
    La_Msg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    La_Msg->setWordWrap(false);
    // Texts may carry names from devices and operators: never read them as markup.
    La_Msg->setTextFormat(Qt::PlainText);
    // The label keeps its own font when the form's font grows for the measuring.
    La_Msg->setFont(formFont);
    QPalette labelPal = La_Msg->palette();
    labelPal.setColor(QPalette::WindowText, Qt::black);
    La_Msg->setPalette(labelPal);

    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setGeometry(kDesignImage);
    Image->setScaledContents(true);

    Gradient = new TLumaGradient(this);
    Gradient->setObjectName(QStringLiteral("Gradient"));
    Gradient->setGeometry(0, 73, kDesignWidth, kGradientHeight);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TGF_MsgDlg::Timer1Timer);

    // A hidden widget gets its resize event when it is shown, so the controls are aligned by hand
    // here and again in Build.
    AlignControls();
}

TGF_MsgDlg::~TGF_MsgDlg() {
    // The window that was active before this dialog was constructed gets the focus back; there may
    // have been none.
    if (FPreviousWindow) {
        FPreviousWindow->activateWindow();
    }
}

QSize TGF_MsgDlg::AverageCharSize() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ")) / 26, metrics.height());
}

void TGF_MsgDlg::Build(const QString& Caption, const QString& Text, TMsgDlgButtons Buttons, int DefaultResult, int Left,
                       int Top, bool Blink) {
    // The font must be set before AverageCharSize reads it, since every margin and button size is
    // derived from that measure. Call Build once per dialog: a second call would add another row
    // of buttons and leave the first in place.
    QFont measured = font();
    measured.setPointSize(11);
    setFont(measured);

    const QSize average = AverageCharSize();
    TMsgDlgLayout layout = ComputeMsgDlgLayout(average.width(), average.height(), Text, Buttons);
    FCaption = Caption;
    La_Msg->setText(DisplayText(Text));

    const QScreen* screen = QGuiApplication::primaryScreen();
    // The outer size counts the frame, which the platform knows once the native window exists.
    create();
    const QSize frame = frameGeometry().size() - geometry().size();
    if (screen != nullptr) {
        // A box never reaches past the screen: a long text wraps in a box as wide as the screen allows.
        const QRect room = screen->availableGeometry();
        // heightForWidth counts wrapped lines only while word wrap is on, so it is switched on for
        // the measuring and stays on just when the layout had to be bounded.
        La_Msg->setWordWrap(true);
        const bool bounded =
            BoundMsgDlgLayout(layout, Buttons, room.width() - frame.width(), room.height() - frame.height(),
                              [this](int LabelWidth) { return La_Msg->heightForWidth(LabelWidth); });
        La_Msg->setWordWrap(bounded);
    }

    setFixedSize(layout.ClientWidth, layout.ClientHeight);
    Gradient->move(Gradient->x(), layout.GradientTop);
    // The band takes its new height before AlignControls runs, because the bevel is fitted into
    // what the band leaves free.
    TopGradient->resize(TopGradient->width(), layout.GradientTop);
    AlignControls();

    // Both values must be -1 to centre the box; a single -1 is an ordinary coordinate. The frame
    // is measured after the resize: in a room 1920 wide starting at 0, an outer width of 300 gives
    // x = 960 - 150 = 810.
    if (Left == kLayoutCentred && Top == kLayoutCentred) {
        if (screen != nullptr) {
            const QRect room = screen->availableGeometry();
            const QRect outer = frameGeometry();
            move(room.x() + room.width() / 2 - outer.width() / 2, room.y() + room.height() / 2 - outer.height() / 2);
        }
    } else {
        move(Left, Top);
    }

    setWindowTitle(Caption);

    switch (FKind) {
    case mtWarning:
    case mtError:
    case mtInformation:
    case mtConfirmation:
    case mtCloseQuery:
    case mtStop:
    case mtUserKey:
    case mtCaution:
        Image->resize(33, 33);
        Image->setPixmap(MsgDlgKindImage(FKind, Image->size(), *style()));
        break;
    case mtHandStop:
        Image->setGeometry(Image->x(), 5, 28, 42);
        Image->setPixmap(MsgDlgKindImage(FKind, Image->size(), *style()));
        break;
    case mtWait:
        Image->resize(0, 0);
        break;
    default:
        break;
    }

    const TMsgDlgButtons set = Buttons & kButtonBits;
    // Picks the button that Esc clicks: Cancel before No before OK. If the set has none of these
    // three, no button matches in the loop below and FCancelButton is not assigned.
    TMsgDlgBtn cancel = mbOK;
    if (set & MsgDlgButton(mbCancel)) {
        cancel = mbCancel;
    } else if (set & MsgDlgButton(mbNo)) {
        cancel = mbNo;
    }

    QFont buttonFont = font();
    buttonFont.setPointSize(10);
    for (const TMsgDlgLayout::Place& place : layout.Buttons) {
        const int result = MsgDlgButtonResult(place.Button);
        auto* button = new QPushButton(QLatin1Char('&') + MsgDlgButtonName(place.Button), this);
        button->setObjectName(MsgDlgButtonName(place.Button));
        button->setFont(buttonFont);
        // An auto-default button would answer Enter by itself; with this off, the key reaches
        // FormKeyDown, which decides.
        button->setAutoDefault(false);
        button->setStyleSheet(QString::fromLatin1(kFlatButtonSheet));
        button->setGeometry(place.Left, layout.ButtonTop, layout.ButtonWidth, layout.ButtonHeight);
        connect(button, &QPushButton::clicked, this, [this, result] { ButtonClick(result); });
        // Stored under its bit number; FormKeyDown searches this array to tell the box's own
        // buttons from other focus widgets.
        FButtons[place.Button] = button;
        if (place.Button == cancel) {
            FCancelButton = button;
        }
        if (result == DefaultResult) {
            button->setFocus();
        }
    }

    // The wait kind also depends on this timer: without Blink its title shows no moving dots.
    if (Blink) {
        Timer1->start();
    }
}

void TGF_MsgDlg::ButtonClick(int ModalResult) {
    if (ModalResult != mrNone) {
        done(ModalResult);
        return;
    }
    // Reached by a button with the result mrNone. The box stays open, and nothing happens if no
    // handler is set.
    if (const auto& handler = HelpHandler()) {
        handler(kHelpContext);
    }
}

void TGF_MsgDlg::Timer1Timer() {
    if (FKind != mtWait) {
        Image->setHidden(!Image->isHidden());
        return;
    }
    if (!FDotsShrinking) {
        // Counted from 0, the value climbs by 30 per tick to 240, since 210 still passes the test,
        // and then falls back to 0. That is 0 to 8 dots, and each end is held for one extra tick
        // while the direction turns.
        if (FDotsCounter > 225) {
            FDotsShrinking = true;
        } else {
            FDotsCounter += 30;
        }
    } else {
        if (FDotsCounter < 30) {
            FDotsShrinking = false;
        } else {
            FDotsCounter -= 30;
        }
    }
    // Built from FCaption and not from the current title, to which earlier ticks have already
    // added dots.
    setWindowTitle(FCaption + QString(FDotsCounter / 30, QLatin1Char('.')));
}

void TGF_MsgDlg::keyPressEvent(QKeyEvent* Event) {
    FormKeyDown(*Event);
}

void TGF_MsgDlg::FormKeyDown(QKeyEvent& Key) {
    switch (Key.key()) {
    case Qt::Key_Escape:
        // The wait kind closes on Esc; the others leave Esc to the cancel button, if there is one.
        if (FKind == mtWait) {
            done(mrCancel);
        } else if (FCancelButton != nullptr) {
            // A click takes the same way as the mouse, so Esc in a box with Yes and No returns
            // mrNo. Without a cancel button the key is swallowed and the box stays open.
            FCancelButton->click();
        }
        Key.accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Enter presses the focused button and nothing else.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (focused != nullptr && std::find(FButtons.begin(), FButtons.end(), focused) != FButtons.end()) {
            focused->click();
        }
        Key.accept();
        return;
    }
    default:
        QDialog::keyPressEvent(&Key);
    }
}

void TGF_MsgDlg::reject() {
    // Closing requests that QDialog routes through here return mrCancel, even if the box has no
    // Cancel button.
    done(mrCancel);
}

void TGF_MsgDlg::resizeEvent(QResizeEvent* Event) {
    QDialog::resizeEvent(Event);
    AlignControls();
    FormResize();
}

void TGF_MsgDlg::FormResize() {
    Gradient->resize(width(), Gradient->height());
}

// The header band spans the top, the bevel fills the rest, and the text keeps its gaps to all four edges.
void TGF_MsgDlg::AlignControls() {
    TopGradient->resize(width(), TopGradient->height());
    // Reads the band's height, so whoever changes that height has to do it before this call. The
    // lower bound of 0 covers a box shorter than its band.
    Bevel1->setGeometry(0, TopGradient->height(), width(), std::max(0, height() - TopGradient->height()));
    La_Msg->setGeometry(kDesignLabel.x(), kDesignLabel.y(), std::max(0, width() - kDesignLabel.x() - kLabelRightGap),
                        std::max(0, height() - kDesignLabel.y() - kLabelBottomGap));
    FormResize();
}

std::unique_ptr<TGF_MsgDlg> CreateGF_MessageDlg(const QString& Caption, const QString& Text, std::uint8_t Kind,
                                                TMsgDlgButtons Buttons, int DefaultResult, int Left, int Top,
                                                bool Blink) {
    // The dialog has no parent, so the returned pointer is its sole owner. It is built but not
    // shown.
    auto dialog = std::make_unique<TGF_MsgDlg>(nullptr, Kind);
    dialog->Build(Caption, Text, Buttons, DefaultResult, Left, Top, Blink);
    return dialog;
}

int GF_MessageDlg(const QString& Caption, const QString& Text, std::uint8_t Kind, TMsgDlgButtons Buttons,
                  int DefaultResult, int Left, int Top, bool Blink) {
    const std::unique_ptr<TGF_MsgDlg> dialog =
        CreateGF_MessageDlg(Caption, Text, Kind, Buttons, DefaultResult, Left, Top, Blink);
    // Blocks until the box closes. The dialog is destroyed on return, and its destructor then
    // activates the previous window.
    return dialog->exec();
}

int GF_MessageDlgDef(const QString& Caption, const QString& Text, std::uint8_t Kind, TMsgDlgButtons Buttons,
                     int DefaultResult, bool Blink) {
    return GF_MessageDlg(Caption, Text, Kind, Buttons, DefaultResult, kLayoutCentred, kLayoutCentred, Blink);
}

int GF_MessageDlgBtns(const QString& Caption, const QString& Text, std::uint8_t Kind, TMsgDlgButtons Buttons,
                      bool Blink) {
    return GF_MessageDlgDef(Caption, Text, Kind, Buttons, kNoDefault, Blink);
}

int GF_ShowMsg(const QString& Caption, const QString& Text, std::uint8_t Kind, bool Blink) {
    // OK is the only button and therefore also the one that Esc clicks, so Esc returns mrOk as
    // well; for the kind mtWait it returns mrCancel.
    return GF_MessageDlgDef(Caption, Text, Kind, MsgDlgButton(mbOK), kNoDefault, Blink);
}

int GF_ShowConfirmation(const QString& Caption, const QString& Text, bool Blink) {
    return GF_ShowMsg(Caption, Text, mtConfirmation, Blink);
}

int GF_ShowInfo(const QString& Caption, const QString& Text) {
    return GF_ShowMsg(Caption, Text, mtInformation, true);
}

bool GF_ConfirmOK(const QString& Text) {
    return GF_ShowMsg(QStringLiteral("Confirm"), Text, mtInformation, false) == mrOk;
}

int GF_ShowStopError(const QString& Text) {
    return GF_ShowMsg(QStringLiteral(" Error"), Text, mtHandStop, true);
}

int GF_ShowStop(const QString& Caption, const QString& Text) {
    return GF_ShowMsg(Caption, Text, mtHandStop, true);
}

int GF_ShowErrorText(const QString& Text) {
    // No box appears for a blank text, so a caller can pass an error text without testing it
    // first; 0 then stands for "nothing shown".
    if (IsBlank(Text)) {
        return 0;
    }
    return GF_ShowMsg(QStringLiteral(" Error"), Text, mtError, true);
}

int GF_ShowError(const QString& Caption, const QString& Text) {
    return GF_ShowMsg(Caption, Text, mtError, true);
}

bool GF_AskYesNo(const QString& Caption, const QString& Text, bool Blink) {
    // No has the focus at the start, so a hasty Enter declines. Esc clicks No too, and a close
    // through reject gives mrCancel, which also counts as false.
    return GF_MessageDlgDef(Caption, Text, mtConfirmation, MsgDlgButton(mbYes) | MsgDlgButton(mbNo), mrNo, Blink) ==
           mrYes;
}

int GF_AskYesNoCancel(const QString& Caption, const QString& Text) {
    // Cancel has the focus and is also the Esc button, as it ranks before No; refusing with No
    // takes a deliberate choice.
    return GF_MessageDlgDef(Caption, Text, mtConfirmation,
                            MsgDlgButton(mbYes) | MsgDlgButton(mbNo) | MsgDlgButton(mbCancel), mrCancel, false);
}

void SetMsgDlgHelpHandler(std::function<void(int HelpContext)> Handler) {
    // Replaces the handler for every box, including one already open, because ButtonClick looks it
    // up at each click. An empty function switches help off.
    HelpHandler() = std::move(Handler);
}

} // namespace kro
