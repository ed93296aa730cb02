#pragma once
// Drives modal dialogs from a timer, as an operator would: each step waits for the modal window it expects, then
// types, ticks or clicks. Message boxes of the system are answered and their texts kept.

#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <vector>

class QWidget;

namespace kro::test {

// The one home folder of the test program (KRO_HOME): the library reads it once, at its first use.
QString SharedTestHome();

class DialogDriver {
public:
    // A step looks at the active modal window and returns true when it did its work, false to wait.
    using Step = std::function<bool(QWidget* Modal)>;

    explicit DialogDriver(std::vector<Step> Steps);
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    bool Finished() const { return FNext >= FSteps.size(); }
    std::size_t Done() const { return FNext; }
    // Texts of the message boxes answered, as "caption|text".
    const QStringList& Boxes() const { return FBoxes; }

    // Steps on a form (the modal window whose object name is Form).
    static Step Type(const QString& Form, const QString& Edit, const QString& Text);
    static Step Click(const QString& Form, const QString& Button);
    static Step SetSpin(const QString& Form, const QString& Spin, int Value);
    // Checks something on the form; Check returns true to go on.
    static Step Inspect(const QString& Form, std::function<void(QWidget* Form)> Check);
    // Closes the form with Escape.
    static Step Escape(const QString& Form);
    // Answers the next message box with the button of that modal result and keeps its texts.
    Step Answer(int ModalResult);

private:
    void Tick();
    std::vector<Step> FSteps;
    std::size_t FNext = 0;
    QStringList FBoxes;
    bool FSettle = false;
    QTimer FTimer;
};

} // namespace kro::test
