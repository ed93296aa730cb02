#pragma once
// The operators' modal message box: a gradient header band with a picture that tells the kind of message and the
// text, a thin gradient bar and a row of flat buttons; it returns the modal result of the button pressed. The
// console and the dialog library use it through the GF_ routines, which centre it on the screen. Call it on the
// GUI thread.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QFrame;
class QKeyEvent;
class QLabel;
class QPushButton;
class QTimer;

namespace kro {

class TLumaGradient;

// Kinds of message; the first five follow the platform's message types.
enum TMsgDlgKind : std::uint8_t {
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4,
    mtCloseQuery = 5,
    mtStop = 6,
    mtHandStop = 7,
    mtUserKey = 8,
    mtCaution = 9,
    mtWait = 10,
};

// Buttons; bit n of a button set stands for button n (bits 11 to 15 are ignored).
enum TMsgDlgBtn : std::uint8_t {
    mbYes = 0,
    mbNo = 1,
    mbOK = 2,
    mbCancel = 3,
    mbAbort = 4,
    mbRetry = 5,
    mbIgnore = 6,
    mbAll = 7,
    mbNoToAll = 8,
    mbYesToAll = 9,
    mbHelp = 10,
};
constexpr int MsgDlgButtonCount = 11;
using TMsgDlgButtons = std::uint16_t;
constexpr TMsgDlgButtons MsgDlgButton(TMsgDlgBtn Button) {
    return static_cast<TMsgDlgButtons>(1u << Button);
}

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;
constexpr int mrAll = 8;
constexpr int mrNoToAll = 9;
constexpr int mrYesToAll = 10;

// Component name ("Yes", "No", "OK" ...) and modal result of a button; Help has result 0 and closes nothing.
QString MsgDlgButtonName(TMsgDlgBtn Button);
int MsgDlgButtonResult(TMsgDlgBtn Button);

// Length of a text in the box's width arithmetic: characters as code page 949 counts them, so that a Hangul
// syllable (two bytes there, and about two Latin letters wide on screen) counts two.
int MsgTextLength(QStringView Text);

// Widest line (in MsgTextLength units) and number of lines. Each break is the later of the first carriage return
// and the first line feed of the rest; the line ends before it, so with CR LF breaks a line counts its CR.
struct TMsgTextMetrics {
    int Width = 0;
    int Lines = 1;
};
TMsgTextMetrics MeasureMsgText(const QString& Text);

// Sizes and places of the box, from the average character size (Cx, Cy) of its font.
struct TMsgDlgLayout {
    int HorzMargin = 0;
    int VertMargin = 0;
    int ButtonWidth = 0;
    int ButtonHeight = 0;
    int ButtonSpacing = 0;
    int TextWidth = 0;
    int TextHeight = 0;
    int ButtonCount = 0;
    int RowWidth = 0;
    int ClientWidth = 0;
    int ClientHeight = 0;
    int GradientTop = 0; // top of the thin bar, and the height of the header band above it
    int ButtonTop = 0;
    struct Place {
        TMsgDlgBtn Button;
        int Left;
    };
    std::vector<Place> Buttons; // in the order they are made: highest bit first
};
// Throws std::overflow_error when a size does not fit in 32 bits.
TMsgDlgLayout ComputeMsgDlgLayout(int Cx, int Cy, const QString& Text, TMsgDlgButtons Buttons);
// Keeps Layout within MaxWidth x MaxHeight (the screen a box is shown on): a box wider than that takes MaxWidth (or
// its button row, if wider) and its text wraps, WrappedHeight telling the text's height at the label's width; the
// bar and buttons move below it. A text too long for MaxHeight is cut at the bottom. False when nothing changed.
bool BoundMsgDlgLayout(TMsgDlgLayout& Layout, TMsgDlgButtons Buttons, int MaxWidth, int MaxHeight,
                       const std::function<int(int LabelWidth)>& WrappedHeight);
// The width of the label in a box of client width Width.
int MsgDlgLabelWidth(int Width);

// The form of the message box. Its components keep the form's names and are owned by it.
class TGF_MsgDlg : public QDialog {
    Q_OBJECT
public:
    // The form as designed (317 x 113, placeholders); CreateGF_MessageDlg fills and sizes it. Remembers the
    // active window, which gets the focus back when the form is destroyed.
    TGF_MsgDlg(QWidget* Owner, std::uint8_t Kind);
    ~TGF_MsgDlg() override;

    TLumaGradient* TopGradient = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* La_Msg = nullptr;
    QLabel* Image = nullptr;
    TLumaGradient* Gradient = nullptr;
    QTimer* Timer1 = nullptr;

    std::uint8_t Kind() const { return FKind; }
    const QString& CaptionText() const { return FCaption; }
    bool DotsShrinking() const { return FDotsShrinking; }
    std::uint8_t DotsCounter() const { return FDotsCounter; }
    // The button made for a set bit, or null.
    QPushButton* Button(TMsgDlgBtn Which) const { return FButtons[Which]; }
    // The button that answers Esc, or null.
    QPushButton* CancelButton() const { return FCancelButton; }
    // Average width of the capital letters and the line height of the form's font.
    QSize AverageCharSize() const;

public Q_SLOTS:
    // Every 500 ms while blinking: the picture blinks; the wait kind grows and shrinks a row of dots in the caption.
    void Timer1Timer();

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    // Closing the window ends the box with result 2 (Cancel).
    void reject() override;

private:
    friend std::unique_ptr<TGF_MsgDlg> CreateGF_MessageDlg(const QString& Caption, const QString& Text,
                                                           std::uint8_t Kind, TMsgDlgButtons Buttons, int DefaultResult,
                                                           int Left, int Top, bool Blink);
    void Build(const QString& Caption, const QString& Text, TMsgDlgButtons Buttons, int DefaultResult, int Left,
               int Top, bool Blink);
    void FormKeyDown(QKeyEvent& Key);
    void FormResize();
    void AlignControls();
    void ButtonClick(int ModalResult);

    QString FCaption;
    std::uint8_t FKind = 0;
    bool FDotsShrinking = false;
    std::uint8_t FDotsCounter = 0;
    QPointer<QWidget> FPreviousWindow;
    std::array<QPushButton*, MsgDlgButtonCount> FButtons{};
    QPushButton* FCancelButton = nullptr;
};

// Builds the box and returns it unshown. Left and Top both -1 centre it on the screen. Throws std::overflow_error
// when the sizes overflow.
std::unique_ptr<TGF_MsgDlg> CreateGF_MessageDlg(const QString& Caption, const QString& Text, std::uint8_t Kind,
                                                TMsgDlgButtons Buttons, int DefaultResult, int Left, int Top,
                                                bool Blink);
// Builds the box, shows it modally, frees it and returns the modal result.
int GF_MessageDlg(const QString& Caption, const QString& Text, std::uint8_t Kind, TMsgDlgButtons Buttons,
                  int DefaultResult, int Left, int Top, bool Blink);

// Centred boxes. "No default" (-1) focuses no button by choice; the first button then has the focus.
int GF_MessageDlgDef(const QString& Caption, const QString& Text, std::uint8_t Kind, TMsgDlgButtons Buttons,
                     int DefaultResult, bool Blink);
int GF_MessageDlgBtns(const QString& Caption, const QString& Text, std::uint8_t Kind, TMsgDlgButtons Buttons,
                      bool Blink);
int GF_ShowMsg(const QString& Caption, const QString& Text, std::uint8_t Kind, bool Blink);
int GF_ShowConfirmation(const QString& Caption, const QString& Text, bool Blink);
int GF_ShowInfo(const QString& Caption, const QString& Text);
bool GF_ConfirmOK(const QString& Text);
int GF_ShowStopError(const QString& Text);
int GF_ShowStop(const QString& Caption, const QString& Text);
// Shows nothing and returns 0 for a text of blanks and control characters only; otherwise shows it unchanged.
int GF_ShowErrorText(const QString& Text);
int GF_ShowError(const QString& Caption, const QString& Text);
// Yes and No, No focused; true for Yes. The console passes no blink; the dialog library passes its own.
bool GF_AskYesNo(const QString& Caption, const QString& Text, bool Blink = false);
int GF_AskYesNoCancel(const QString& Caption, const QString& Text);

// The application's help, opened by the Help button with the form's help context (0). Without a handler the
// button does nothing.
void SetMsgDlgHelpHandler(std::function<void(int HelpContext)> Handler);

} // namespace kro
