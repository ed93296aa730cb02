// The dialog library as the console loads it: each export driven through its dialog, its status and what it
// wrote back checked.

#include "common/ui/CU_MsgDlg.h"
#include "dialogs/KRO01.h"
#include "dialogs/tests/DialogDriver.h"
#include "testing/WidgetShot.h"
#include "testing/WidgetTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstring>
#include <functional>
#include <string>

namespace kro {
namespace {

using test::DialogDriver;
using Steps = std::vector<DialogDriver::Step>;

// The library, loaded once for the program (it is never unloaded, as in the console).
QLibrary& Library() {
    // A function static is built on the first call, so the load happens when initTestCase asks for
    // it and not during program start. qFatal ends the program: without the library none of the
    // tests below can run.
    static QLibrary lib(QStringLiteral(KRO01_FILE));
    if (!lib.isLoaded() && !lib.load()) {
        qFatal("cannot load %s: %s", KRO01_FILE, qPrintable(lib.errorString()));
    }
    return lib;
}

// resolve gives an untyped address and the cast to F checks nothing, so F must be the exact
// function pointer type belonging to Name; a wrong pair compiles and goes wrong at the call. A
// missing name stops the program, so callers need no null check.
template <typename F> F Export(const char* Name) {
    auto f = reinterpret_cast<F>(Library().resolve(Name));
    if (f == nullptr) {
        qFatal("no export %s", Name);
    }
    return f;
}

QString LastError() {
    return QString::fromUtf8(Export<TKRO01_LastError>("KRO01_LastError")());
}

// Runs Call while the driver works through Steps; every step must have run.
template <typename Call> auto Drive(Steps S, Call&& C, QStringList* Boxes = nullptr) {
    // The driver starts its timer in the constructor and so has to exist before C() runs. C()
    // blocks inside the dialog's event loop; the timer ticks in that loop and carries out the
    // steps until one of them closes the dialog.
    DialogDriver driver(std::move(S));
    auto result = C();
    if (!driver.Finished()) {
        qWarning("only %zu steps ran", driver.Done());
    }
    // QVERIFY leaves the enclosing function with a plain return, which does not compile in a
    // function that returns a value. Here it ends just the lambda: the failure is recorded and
    // Drive still returns the result.
    [&] { QVERIFY(driver.Finished()); }();
    if (Boxes != nullptr) {
        *Boxes = driver.Boxes();
    }
    return result;
}

// A text buffer with guard bytes behind the size handed to the export.
struct Guarded {
    static constexpr int Guard = 16;
    std::vector<char> Bytes;
    int Size;
    // Lays out the buffer in three passes. With Start "SW" and Size 6 there are 22 bytes of 0x5A,
    // then bytes 0 to 5 become zero, then "SW" goes to 0 and 1. The copy takes at most Size - 1
    // characters, so a longer Start is cut and a zero byte remains. Bytes is initialised before
    // Size, which is why its initialiser uses SizeGiven. SizeGiven must be at least 1.
    Guarded(const char* Start, int SizeGiven)
        : Bytes(static_cast<std::size_t>(SizeGiven + Guard), '\x5A'), Size(SizeGiven) {
        std::memset(Bytes.data(), 0, static_cast<std::size_t>(SizeGiven));
        std::strncpy(Bytes.data(), Start, static_cast<std::size_t>(SizeGiven - 1));
    }
    char* Data() { return Bytes.data(); }
    QString Text() const { return QString::fromUtf8(Bytes.data()); }
    bool GuardIntact() const {
        // Starts at the first byte past the size the export was told, so writing one byte too far,
        // a terminating zero for example, is noticed.
        for (std::size_t i = static_cast<std::size_t>(Size); i < Bytes.size(); ++i) {
            if (Bytes[i] != '\x5A') {
                return false;
            }
        }
        return true;
    }
};

// Qt Test runs the slots in the order of their declaration, after initTestCase. They share the
// library and the home folder, so the ID that Login writes into KRO.INI is still there for the
// slot after it.
class KRO01Test : public QObject {
    Q_OBJECT
    QString Home;

private Q_SLOTS:
    void initTestCase() {
        // The order matters: SharedTestHome sets KRO_HOME, and the library reads that at its first
        // use. Used earlier, it would keep the value found then.
        Home = test::SharedTestHome();
        Library();
    }

    // (export, inputs, action) -> status and what the buffer holds.
    void TextExports() {
        // Start is the buffer's content before the call and Written what must be in it afterwards;
        // Size is the size told to the export, without the guard bytes.
        struct Case {
            const char* Name;
            std::function<int(Guarded&)> Call;
            const char* Start;
            int Size;
            Steps Actions;
            int Status;
            const char* Written;
        };
        const auto rename = [](int Kind) {
            return [Kind](Guarded& b) { return Export<TRename_Dlg>("Rename_Dlg")(nullptr, b.Data(), b.Size, Kind); };
        };
        const auto address = [](Guarded& b) {
            return Export<TNewIPAddress>("NewIPAddress")(nullptr, b.Data(), b.Size);
        };
        const auto input = [](Guarded& b) {
            return Export<TInputStrDlg>("InputStrDlg")(nullptr, "  Find Object", "Object Name", b.Data(), b.Size);
        };
        // The address part has 39 characters and the tail six, together 45, the limit of the box.
        // The case types three more, and the expected text shows them cut off; the form looks at
        // the length and not at whether this is an address.
        const QString v6 = QStringLiteral("2001:0db8:85a3:0000:0000:8a2e:0370:7334/128ab");
        // clang-format off
        const std::vector<Case> cases = {
            {"rename ok", rename(1), "SW-1", 128,
             {DialogDriver::Type("FM_RenameDlg", "EB_NewName", "  SW-2 "), DialogDriver::Click("FM_RenameDlg", "BTN_OK")},
             KRO_DLG_OK, "SW-2"},
            {"rename ok with an empty name", rename(2), "SW-1", 128,
             {DialogDriver::Click("FM_RenameDlg", "BTN_OK")}, KRO_DLG_OK, ""},
            {"rename cancelled", rename(3), "SW-1", 128,
             {DialogDriver::Click("FM_RenameDlg", "BTN_Cancel")}, KRO_DLG_CANCELLED, "-CANCEL-"},
            {"rename result too long for its buffer", rename(1), "SW", 6,
             {DialogDriver::Type("FM_RenameDlg", "EB_NewName", "SW-123456"), DialogDriver::Click("FM_RenameDlg", "BTN_OK")},
             KRO_DLG_FAILED, "SW"},
            {"address ok, trimmed", address, "10.0.0.1", 128,
             {DialogDriver::Type("FM_SetServerIP", "EB_Address", " 10.0.0.2 "), DialogDriver::Click("FM_SetServerIP", "BTN_OK")},
             KRO_DLG_OK, "10.0.0.2"},
            {"address typed CANCEL is a value", address, "10.0.0.1", 128,
             {DialogDriver::Type("FM_SetServerIP", "EB_Address", "CANCEL"), DialogDriver::Click("FM_SetServerIP", "BTN_OK")},
             KRO_DLG_OK, "CANCEL"},
            {"address IPv6 text of 45 characters", address, "", 128,
             {DialogDriver::Type("FM_SetServerIP", "EB_Address", v6 + "XYZ"), DialogDriver::Click("FM_SetServerIP", "BTN_OK")},
             KRO_DLG_OK, "2001:0db8:85a3:0000:0000:8a2e:0370:7334/128ab"},
            {"address cancelled", address, "10.0.0.1", 128,
             {DialogDriver::Click("FM_SetServerIP", "BTN_Cancel")}, KRO_DLG_CANCELLED, "CANCEL"},
            {"address cancel marker too long for its buffer", address, "1.2", 4,
             {DialogDriver::Escape("FM_SetServerIP")}, KRO_DLG_FAILED, "1.2"},
            {"input ok", input, "", 101,
             {DialogDriver::Type("FM_InputStrDlg", "EB_InputStr", " core-1 "), DialogDriver::Click("FM_InputStrDlg", "BTN_OK")},
             KRO_DLG_OK, "core-1"},
            {"input escaped", input, "junk", 101,
             {DialogDriver::Type("FM_InputStrDlg", "EB_InputStr", "x"), DialogDriver::Escape("FM_InputStrDlg")},
             KRO_DLG_CANCELLED, ""},
        };
        // clang-format on
        for (const Case& c : cases) {
            Guarded buf(c.Start, c.Size);
            const int status = Drive(c.Actions, [&] { return c.Call(buf); });
            // For a result that does not fit, the old content must survive: "SW-123456" needs 10
            // bytes with its zero where 6 are given, and the buffer still reads "SW". The cancel
            // marker follows the same rule: "CANCEL" needs 7 bytes, so with 4 the call fails and
            // "1.2" stays.
            QVERIFY2(status == c.Status, c.Name);
            QVERIFY2(buf.Text() == QString::fromUtf8(c.Written),
                     qPrintable(QString::fromUtf8(c.Name) + ": " + buf.Text()));
            QVERIFY2(buf.GuardIntact(), c.Name);
            if (c.Status == KRO_DLG_FAILED) {
                QVERIFY2(LastError().contains(QLatin1String("does not fit")), qPrintable(LastError()));
            }
        }
    }

    void RenameCaptionsByKind() {
        const std::vector<std::pair<int, QString>> kinds = {{1, "Input new device name.."},
                                                            {2, "Input new ip user group name.."},
                                                            {3, "Input new ip user name.."},
                                                            {4, "Input new device name.."}};
        // Kind 4 has no caption of its own and is expected to show the one for devices.
        for (const auto& [number, caption] : kinds) {
            // A lambda cannot capture a structured binding before C++20, so the number is copied
            // into a plain variable.
            const int kind = number;
            Guarded buf("Old", 128);
            QString title;
            QString old;
            Drive({DialogDriver::Inspect("FM_RenameDlg",
                                         [&](QWidget* f) {
                                             // The form is there while the call runs, so the texts
                                             // are copied out here and compared after Drive has
                                             // returned.
                                             title = f->windowTitle();
                                             old = f->findChild<QLineEdit*>("EB_OldName")->text();
                                         }),
                   DialogDriver::Click("FM_RenameDlg", "BTN_Cancel")},
                  [&] { return Export<TRename_Dlg>("Rename_Dlg")(nullptr, buf.Data(), buf.Size, kind); });
            QCOMPARE(title, caption);
            QCOMPARE(old, QStringLiteral(" Old"));
        }
    }

    void DeviceCount() {
        struct Case {
            const char* Name;
            int Ceiling;
            int Current;
            Steps Actions;
            int Status;
            int NewCount;
            bool Reboot;
        };
        int startValue = -1;
        bool okEnabledAtStart = true;
        QStringList boxes;
        // One step shared by all cases and by the last run below. It must stand first in a list,
        // before a step changes the spin box. It writes to the two locals by reference, so these
        // hold the values of the latest run.
        auto seeStart = DialogDriver::Inspect("FM_InputMaxCount", [&](QWidget* f) {
            startValue = f->findChild<QSpinBox*>("se_NewCount")->value();
            okEnabledAtStart = f->findChild<QPushButton*>("BTN_OK")->isEnabled();
        });
        // This driver has no steps of its own and stops its timer at the first tick. It serves to
        // make the Answer steps, which keep a pointer to it and store the box texts in it, so it
        // must outlive their use.
        DialogDriver answers({});
        // clang-format off
        const std::vector<Case> cases = {
            {"cancel", 500, 300, {DialogDriver::Click("FM_InputMaxCount", "BTN_Cancel")}, KRO_DLG_CANCELLED, -1, false},
            {"reboot then No", 500, 300,
             {DialogDriver::Click("FM_InputMaxCount", "BTN_OK"), answers.Answer(mrNo)}, KRO_DLG_OK, -1, true},
            {"reboot then Yes", 500, 300,
             {DialogDriver::SetSpin("FM_InputMaxCount", "se_NewCount", 450), DialogDriver::Click("FM_InputMaxCount", "BTN_OK"),
              answers.Answer(mrYes)}, KRO_DLG_OK, 450, true},
            {"no reboot", 500, 300,
             {DialogDriver::Inspect("FM_InputMaxCount", [](QWidget* f) { f->findChild<QCheckBox*>("CB_Rebooting")->setChecked(false); }),
              DialogDriver::Click("FM_InputMaxCount", "BTN_OK")}, KRO_DLG_OK, 330, false},
        };
        // clang-format on
        for (const Case& c : cases) {
            Steps s{seeStart};
            s.insert(s.end(), c.Actions.begin(), c.Actions.end());
            // 7 is a count no case expects, so an export that leaves count untouched is caught.
            // Cancelling has to write -1, and so does a No in the box that follows OK, although
            // the status is then KRO_DLG_OK and reboot comes back true.
            std::int32_t count = 7;
            bool reboot = false;
            const int status = Drive(s, [&] {
                return Export<TInputMaxDeviceCount>("InputMaxDeviceCount")(nullptr, c.Ceiling, c.Current, &count,
                                                                           &reboot);
            });
            QVERIFY2(status == c.Status, c.Name);
            QVERIFY2(count == c.NewCount, c.Name);
            QVERIFY2(reboot == c.Reboot, c.Name);
            // SetCounts proposes a tenth more: 300 + 300 / 10 = 330, inside 300..500. That differs
            // from the current 300, so OK is enabled from the start.
            QCOMPARE(startValue, 330);
            QVERIFY(okEnabledAtStart);
        }

        // Back to the current count: OK and the reboot box are off again; the range is current..ceiling.
        bool okEnabled = true;
        // The flags start true and the bounds 0, unlike what is expected, so an Inspect step that
        // did not run cannot pass the checks.
        bool rebootEnabled = true;
        bool rebootTicked = true;
        int minimum = 0;
        int maximum = 0;
        std::int32_t count = 7;
        // Starts true, unlike in the cases above, so the cancelled call must have written false
        // for the check below to pass.
        bool reboot = true;
        // Setting 300 passes through valueChanged into SetNewCount, which finds the count equal to
        // the current one, disables OK and clears the reboot box.
        Drive({DialogDriver::SetSpin("FM_InputMaxCount", "se_NewCount", 300),
               DialogDriver::Inspect("FM_InputMaxCount",
                                     [&](QWidget* f) {
                                         okEnabled = f->findChild<QPushButton*>("BTN_OK")->isEnabled();
                                         auto* cb = f->findChild<QCheckBox*>("CB_Rebooting");
                                         rebootEnabled = cb->isEnabled();
                                         rebootTicked = cb->isChecked();
                                         minimum = f->findChild<QSpinBox*>("se_NewCount")->minimum();
                                         maximum = f->findChild<QSpinBox*>("se_NewCount")->maximum();
                                     }),
               DialogDriver::Escape("FM_InputMaxCount")},
              [&] { return Export<TInputMaxDeviceCount>("InputMaxDeviceCount")(nullptr, 500, 300, &count, &reboot); });
        QVERIFY(!okEnabled);
        QVERIFY(!rebootEnabled);
        QVERIFY(!rebootTicked);
        QCOMPARE(minimum, 300);
        QCOMPARE(maximum, 500);
        QCOMPARE(count, -1);
        QVERIFY(!reboot);

        // Current 0: start value 0, OK off.
        Drive({seeStart, DialogDriver::Escape("FM_InputMaxCount")},
              [&] { return Export<TInputMaxDeviceCount>("InputMaxDeviceCount")(nullptr, 10, 0, &count, &reboot); });
        QCOMPARE(startValue, 0);
        QVERIFY(!okEnabledAtStart);
    }

    void DeviceCountKoreanLocale() {
        const QLocale saved;
        struct Texts {
            QString Current, New, Reboot, Ok, Cancel, Msg;
        };
        // Makes a step that fills the given Texts by reference, so the object must live until
        // Drive returns. The shot is named after the locale in force, InputMaxCount_ko_KR or
        // InputMaxCount_en_US, so one run does not overwrite the other.
        auto read = [](Texts& t) {
            return DialogDriver::Inspect("FM_InputMaxCount", [&t](QWidget* f) {
                t.Current = f->findChild<QLabel*>("La_Current")->text();
                t.New = f->findChild<QLabel*>("La_New")->text();
                t.Reboot = f->findChild<QCheckBox*>("CB_Rebooting")->text();
                t.Ok = f->findChild<QPushButton*>("BTN_OK")->text();
                t.Cancel = f->findChild<QPushButton*>("BTN_Cancel")->text();
                t.Msg = f->findChild<QLabel*>("La_Msg")->text();
                test::SaveWidgetShot(*f, QStringLiteral("InputMaxCount_") + QLocale().name());
            });
        };
        std::int32_t count = 0;
        bool reboot = false;
        auto run = [&] {
            return Export<TInputMaxDeviceCount>("InputMaxDeviceCount")(nullptr, 500, 300, &count, &reboot);
        };
        Texts ko;
        // Has to precede the call, because the form chooses its language once, in the constructor.
        QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
        Drive({read(ko), DialogDriver::Escape("FM_InputMaxCount")}, run);
        Texts en;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Drive({read(en), DialogDriver::Escape("FM_InputMaxCount")}, run);
        // Restored before the comparisons: a failed QCOMPARE returns from the slot at once and
        // would leave the English locale to the slots after it.
        QLocale::setDefault(saved);

        QCOMPARE(ko.Current, QStringLiteral("현재"));
        QCOMPARE(ko.New, QStringLiteral("재 설정"));
        QCOMPARE(ko.Reboot, QStringLiteral("서버 재 부팅"));
        QCOMPARE(ko.Ok, QStringLiteral("설정"));
        QCOMPARE(ko.Cancel, QStringLiteral("취소"));
        QVERIFY(ko.Msg.startsWith(QStringLiteral("Server에 설정된 장비 수를 초과 하였습니다.")));
        QCOMPARE(en.Current, QStringLiteral("Current"));
        QCOMPARE(en.Ok, QStringLiteral("OK"));
        QCOMPARE(en.Reboot, QStringLiteral("Server Re-Booting"));
        QVERIFY(en.Msg.startsWith(QStringLiteral("Server has exceeded the number of devices in the set.")));
    }

    // (current, new, confirm) -> accepted password or the message shown.
    void Passwords() {
        // Exactly as long as the limit. With a "q" appended the text is one character over; both
        // boxes cut it the same way, so password and confirmation still match and the expected
        // result is longest without the "q".
        const QString longest(KRO_PASSWORD_MAX_LENGTH, QLatin1Char('p'));
        struct Case {
            const char* Name;
            const char* Export; // "NewPassword", "SNMPv3Password" or "ChangePW"
            QString Current;    // typed in the current-password box of ChangePW ("old" is stored)
            QString New;
            QString Confirm;
            QString Expect; // the result, or the message of the box
            bool Accepted;
        };
        // clang-format off
        const std::vector<Case> cases = {
            {"blanks trimmed", "NewPassword", {}, " abc ", " abc ", "abc", true},
            {"untrimmed confirmation refused", "NewPassword", {}, "abc", "abc ", "Confirmed password is not correct", false},
            {"empty new password", "NewPassword", {}, "  ", "x", "Input password", false},
            {"empty confirmation", "SNMPv3Password", {}, "abc", " ", "Input password", false},
            {"different confirmation", "SNMPv3Password", {}, "abc", "abd", "Confirmed password is not correct", false},
            {"longest password", "NewPassword", {}, longest, longest, longest, true},
            {"one character over the limit is cut", "SNMPv3Password", {}, longest + "q", longest + "q", longest, true},
            {"change accepted", "ChangePW", "old", " new ", " new ", "new", true},
            {"same password again allowed", "ChangePW", "old", "old", "old", "old", true},
            {"current typed with a blank", "ChangePW", "old ", "new", "new", "Current password is not correct.", false},
            {"change with a bad confirmation", "ChangePW", "old", "new", "new2", "Confirmed password is not correct", false},
        };
        // clang-format on
        for (const Case& c : cases) {
            const bool change = std::strcmp(c.Export, "ChangePW") == 0;
            const QString form = change ? QStringLiteral("FM_ChangePW") : QStringLiteral("FM_NewPW");
            DialogDriver boxes({});
            Steps s;
            if (change) {
                s.push_back(DialogDriver::Type(form, "EB_CurrPW", c.Current));
            }
            s.push_back(DialogDriver::Type(form, "EB_Password", c.New));
            s.push_back(DialogDriver::Type(form, "EB_Password2", c.Confirm));
            s.push_back(DialogDriver::Click(form, "BTN_OK"));
            // After a refusal the message box closes but the form stays open with its texts. A
            // second step must cancel it, or the call would not return. That is why a refused case
            // ends with KRO_DLG_CANCELLED.
            if (!c.Accepted) {
                s.push_back(boxes.Answer(mrOk));
                s.push_back(DialogDriver::Click(form, "BTN_Cancel"));
            }
            Guarded buf("", KRO_PASSWORD_BUFFER_SIZE);
            QStringList shown;
            DialogDriver driver(s);
            int status = 0;
            if (change) {
                status = Export<TChangePW>("ChangePW")(nullptr, "old", buf.Data(), buf.Size);
            } else if (std::strcmp(c.Export, "NewPassword") == 0) {
                status = Export<TNewPassword>("NewPassword")(nullptr, buf.Data(), buf.Size);
            } else {
                status = Export<TSNMPv3Password>("SNMPv3Password")(nullptr, "V3 auth", buf.Data(), buf.Size);
            }
            QVERIFY2(driver.Finished(), c.Name);
            QVERIFY2(buf.GuardIntact(), c.Name);
            if (c.Accepted) {
                QVERIFY2(status == KRO_DLG_OK, c.Name);
                QVERIFY2(buf.Text() == c.Expect, c.Name);
                QVERIFY2(boxes.Boxes().isEmpty(), c.Name);
            } else {
                QVERIFY2(status == KRO_DLG_CANCELLED, c.Name);
                QCOMPARE(buf.Text(), QStringLiteral("USERCANCEL"));
                // Boxes() joins caption and text with a bar. The comparison takes in the whole
                // list, so a second box or a missing one fails too, and the caption has to match
                // to the letter, leading blank included.
                QVERIFY2(boxes.Boxes() == QStringList{QStringLiteral(" Passwrd Change.|") + c.Expect},
                         qPrintable(boxes.Boxes().join(";")));
            }
        }
    }

    void PasswordCaptionsAndButtons() {
        struct Seen {
            QString Title, Ok, Cancel;
        };
        auto see = [](Seen& s, const char* Form) {
            return DialogDriver::Inspect(Form, [&s](QWidget* f) {
                s.Title = f->windowTitle();
                s.Ok = f->findChild<QPushButton*>("BTN_OK")->text();
                s.Cancel = f->findChild<QPushButton*>("BTN_Cancel")->text();
            });
        };
        Guarded buf("", KRO_PASSWORD_BUFFER_SIZE);
        Seen plain, v3, v3empty, change;
        Drive({see(plain, "FM_NewPW"), DialogDriver::Escape("FM_NewPW")},
              [&] { return Export<TNewPassword>("NewPassword")(nullptr, buf.Data(), buf.Size); });
        Drive({see(v3, "FM_NewPW"), DialogDriver::Escape("FM_NewPW")},
              [&] { return Export<TSNMPv3Password>("SNMPv3Password")(nullptr, "V3 priv", buf.Data(), buf.Size); });
        Drive({see(v3empty, "FM_NewPW"), DialogDriver::Escape("FM_NewPW")},
              [&] { return Export<TSNMPv3Password>("SNMPv3Password")(nullptr, "", buf.Data(), buf.Size); });
        Drive({see(change, "FM_ChangePW"), DialogDriver::Click("FM_ChangePW", "BTN_Cancel")},
              [&] { return Export<TChangePW>("ChangePW")(nullptr, "x", buf.Data(), buf.Size); });
        QCOMPARE(plain.Title, QStringLiteral("  Change KRO User password."));
        QCOMPARE(plain.Ok, QStringLiteral("&Change"));
        QCOMPARE(plain.Cancel, QStringLiteral("&Later"));
        QCOMPARE(v3.Title, QStringLiteral("V3 priv"));
        QCOMPARE(v3.Ok, QStringLiteral("&Ok"));
        QCOMPARE(v3.Cancel, QStringLiteral("&Cancel"));
        // With FCaptionText empty, showEvent takes EditionPasswordCaption(), so the title is the
        // same as for NewPassword.
        QCOMPARE(v3empty.Title, QStringLiteral("  Change KRO User password."));
        QCOMPARE(change.Title, QStringLiteral("  Change KRO User password."));
        QCOMPARE(buf.Text(), QStringLiteral("USERCANCEL"));
    }

    void Login() {
        // Each line is an ID, two slashes and a number. admin stands at index 0 and again at 2, so
        // the tests can tell a choice by line from a choice by ID. The buffer works both ways: it
        // brings the list in and takes the password out.
        const char* operators = "admin//1\nguest//0\nadmin//0";
        struct Case {
            const char* Name;
            Steps Actions;
            int Status;
            int Index;
            const char* Written;
            QStringList Boxes;
        };
        // Shared by all cases, because steps in the table point to it, so its list of texts grows
        // from case to case.
        DialogDriver boxes({});
        auto pick = [](int Index) {
            return DialogDriver::Inspect(
                "FM_Login", [Index](QWidget* f) { f->findChild<QComboBox*>("CB_User")->setCurrentIndex(Index); });
        };
        // clang-format off
        const std::vector<Case> cases = {
            {"cancel keeps index and list", {DialogDriver::Click("FM_Login", "BTN_Cancel")}, KRO_DLG_CANCELLED, -1, operators, {}},
            {"escape keeps index and list", {DialogDriver::Escape("FM_Login")}, KRO_DLG_CANCELLED, -1, operators, {}},
            {"typed password trimmed", {pick(1), DialogDriver::Type("FM_Login", "EB_PW", "  s3cret "),
              DialogDriver::Click("FM_Login", "BTN_Login")}, KRO_DLG_OK, 1, "s3cret", {}},
            {"same ID twice: the chosen line", {pick(2), DialogDriver::Type("FM_Login", "EB_PW", "pw"),
              DialogDriver::Click("FM_Login", "BTN_Login")}, KRO_DLG_OK, 2, "pw", {}},
            {"empty password asked again", {DialogDriver::Type("FM_Login", "EB_PW", "   "),
              DialogDriver::Click("FM_Login", "BTN_Login"), boxes.Answer(mrOk), DialogDriver::Click("FM_Login", "BTN_Cancel")},
             KRO_DLG_CANCELLED, -1, operators, {"Login|Input password."}},
        };
        // clang-format on
        for (const Case& c : cases) {
            Guarded buf(operators, 1025);
            // -1 is what a cancelled login has to leave in index; the buffer must then still hold
            // the whole list, unchanged.
            int index = -1;
            // Number of texts collected so far. mid(before) below then yields just those of this
            // case: an empty list for the first four, one text for the last.
            const int before = static_cast<int>(boxes.Boxes().size());
            const int status = Drive(c.Actions, [&] {
                return Export<TLoginCheck>("LoginCheck")(nullptr, "10.1.1.1", buf.Data(), buf.Size, &index);
            });
            QVERIFY2(status == c.Status, c.Name);
            QVERIFY2(index == c.Index, c.Name);
            QVERIFY2(buf.Text() == QString::fromUtf8(c.Written), c.Name);
            QVERIFY2(buf.GuardIntact(), c.Name);
            QVERIFY2(boxes.Boxes().mid(before) == c.Boxes, qPrintable(boxes.Boxes().join(";")));
        }

        // A character typed in the ID list moves the focus on and leaves the choice alone ("a" would otherwise
        // search the list for "admin").
        {
            Guarded buf(operators, 1025);
            int index = -1;
            // -2 is no value currentIndex() can return, so a step that did not run is recognised.
            int chosen = -2;
            QString focused;
            Drive({pick(1),
                   DialogDriver::Inspect("FM_Login",
                                         [&](QWidget* f) {
                                             auto* cb = f->findChild<QComboBox*>("CB_User");
                                             // The focus has to be in the list first, since the
                                             // test is about where a key moves it. keyClick
                                             // delivers the key before it returns, so the next
                                             // lines already see its effect.
                                             cb->setFocus();
                                             QTest::keyClick(cb, Qt::Key_A);
                                             chosen = cb->currentIndex();
                                             QWidget* now = QApplication::focusWidget();
                                             focused = now != nullptr ? now->objectName() : QString();
                                         }),
                   DialogDriver::Click("FM_Login", "BTN_Cancel")},
                  [&] { return Export<TLoginCheck>("LoginCheck")(nullptr, "10.1.1.1", buf.Data(), buf.Size, &index); });
            QCOMPARE(chosen, 1);
            QCOMPARE(focused, QStringLiteral("EB_PW"));
        }

        // The dialog remembers no login (the console writes [LastUser] once the server accepted one); the first
        // line of the remembered ID is selected next time.
        QSettings ini(QDir(Home).filePath("KRO.INI"), QSettings::IniFormat);
        QVERIFY(!ini.contains("LastUser/ID"));
        ini.setValue("LastUser/ID", QStringLiteral("admin"));
        // setValue alone may stay in memory; sync writes the file before the next call needs it.
        ini.sync();
        int selected = -1;
        QString server;
        bool bold = true;
        // admin now stands second, so a selection of 1 comes from the remembered ID and not from a
        // default of the first line.
        Guarded buf("guest//0\nadmin//1", 1025);
        int index = -1;
        Drive({DialogDriver::Inspect("FM_Login",
                                     [&](QWidget* f) {
                                         auto* cb = f->findChild<QComboBox*>("CB_User");
                                         selected = cb->currentIndex();
                                         bold = cb->font().bold();
                                         server = f->findChild<QLabel*>("La_ServerAddr")->text();
                                         test::SaveWidgetShot(*f, QStringLiteral("Login"));
                                     }),
               DialogDriver::Click("FM_Login", "BTN_Cancel")},
              [&] { return Export<TLoginCheck>("LoginCheck")(nullptr, "fe80::1", buf.Data(), buf.Size, &index); });
        QCOMPARE(selected, 1);
        QVERIFY(bold);
        QCOMPARE(server, QStringLiteral("Server Address : fe80::1"));

        // A remembered ID that is no longer listed: the first operator.
        Guarded other("guest//0\nops//0", 1025);
        // KRO.INI still names admin, which this list lacks. selected holds 1 from the run before,
        // so the 0 expected below must come from this one.
        Drive({DialogDriver::Inspect(
                   "FM_Login", [&](QWidget* f) { selected = f->findChild<QComboBox*>("CB_User")->currentIndex(); }),
               DialogDriver::Click("FM_Login", "BTN_Cancel")},
              [&] { return Export<TLoginCheck>("LoginCheck")(nullptr, "", other.Data(), other.Size, &index); });
        QCOMPARE(selected, 0);
    }

    void LoginRefusesBadInput() {
        struct Case {
            const char* Name;
            const char* List;
            int Size;
            const char* Error;
        };
        // The first three lists are broken in their text, and the error has to name the line,
        // counted from 1: guest lacks its level in the second line of the first list.
        const std::vector<Case> cases = {
            {"no level", "admin//1\nguest", 1025, "line 2"},
            {"level not a number", "admin//x", 1025, "line 1"},
            {"no ID", "//1", 1025, "line 1"},
            // The password does not fit the 4-byte list buffer.
            {"password too long for the buffer", "a//1", 5, "does not fit"},
        };
        for (const Case& c : cases) {
            Guarded buf(c.List, c.Size);
            int index = -1;
            Steps steps;
            // The last case has a valid list, so the dialog opens and needs steps. "longpassword"
            // takes 13 bytes with its zero and 5 are given. The broken lists must be refused
            // before a dialog shows; an empty step list counts as finished from the start.
            if (std::strcmp(c.Error, "does not fit") == 0) {
                steps = {DialogDriver::Type("FM_Login", "EB_PW", "longpassword"),
                         DialogDriver::Click("FM_Login", "BTN_Login")};
            }
            const int status = Drive(
                steps, [&] { return Export<TLoginCheck>("LoginCheck")(nullptr, "h", buf.Data(), buf.Size, &index); });
            QVERIFY2(status == KRO_DLG_FAILED, c.Name);
            QVERIFY2(LastError().contains(QLatin1String(c.Error)), qPrintable(LastError()));
            QVERIFY2(index == -1, c.Name);
            QVERIFY2(buf.GuardIntact(), c.Name);
        }
        // Null arguments are refused, never dereferenced.
        QCOMPARE(Export<TLoginCheck>("LoginCheck")(nullptr, nullptr, nullptr, 0, nullptr), int{KRO_DLG_FAILED});
        QCOMPARE(Export<TNewIPAddress>("NewIPAddress")(nullptr, nullptr, 0), int{KRO_DLG_FAILED});
        QCOMPARE(Export<TInputMaxDeviceCount>("InputMaxDeviceCount")(nullptr, 1, 1, nullptr, nullptr),
                 int{KRO_DLG_FAILED});
    }
};

KRO_WIDGET_TEST(KRO01Test)

} // namespace
} // namespace kro

#include "KRO01_test.moc"
