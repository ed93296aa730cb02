// The alarm: which level the counts choose, which sound each level loops, what a disabled level, sound off and a
// missing audio output change, the settings of section Alert, and the counters passed on to the main form.

#include "console/alerts/U_AlertManager.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/core/U_ServerState.h"
#include "console/data/UD_DM.h"
#include "testing/WidgetTest.h"
#include "testing/console/ConsoleTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace kro::console {
namespace {

// Records what the speaker asks of the audio output, as "Stop" and "Play <file>".
class TRecordingOutput : public IAlertSoundOutput {
public:
    TRecordingOutput(QStringList& Log, bool Available) : FLog(Log), FAvailable(Available) {}
    bool Available() const override { return FAvailable; }
    void PlayLooped(const QString& File) override { FLog << QStringLiteral("Play ") + File; }
    void Stop() override { FLog << QStringLiteral("Stop"); }

private:
    QStringList& FLog;
    bool FAvailable;
};

class U_AlertManagerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TestOptions> Fixture;
    QStringList Played;

    // Three sound files of our own, for the whole class.
    QTemporaryDir Sounds;

    TAppOptions& MakeOptions(const QByteArray& Ini) {
        Fixture = std::make_unique<test::TestOptions>(Ini);
        return Fixture->Options();
    }
    QString Snd(int Level) const { return Sounds.filePath(QStringLiteral("Level%1.wav").arg(Level)); }
    QByteArray SoundKeys() const {
        return QStringLiteral("Sound1=%1\nSound2=%2\nSound3=%3\n").arg(Snd(1), Snd(2), Snd(3)).toUtf8();
    }
    std::unique_ptr<TAlertManager> MakeManager(TConsoleBus* Bus = nullptr, bool Available = true) {
        Played.clear();
        return std::make_unique<TAlertManager>(
            Fixture->Options(), Bus,
            std::make_unique<TAlertSpeaker>(std::make_unique<TRecordingOutput>(Played, Available)));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(Sounds.isValid());
        for (int level = 1; level <= 3; ++level) {
            QFile file(Snd(level));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("RIFF");
        }
    }
    void init() { MakeOptions({}); }
    void cleanup() { Fixture.reset(); }

    // The level the counts choose and the file its loop plays (sound on), with the default thresholds
    // (level 1 from 1 detection, level 2 from 1 new ticket, level 3 from 2).
    void CountsChooseTheLevelAndItsSound() {
        struct TCase {
            const char* Name;
            const char* Flags; // EnSound_1..3 lines
            int NewAlerts;
            int Detections;
            int Level;
        };
        const TCase cases[] = {
            {"one new ticket", "", 1, 0, 2},
            {"two new tickets", "", 2, 0, 3},
            {"two new tickets, level 3 off", "EnSound_3=0\n", 2, 0, 2},
            {"two new tickets, levels 2 and 3 off, detections", "EnSound_2=0\nEnSound_3=0\n", 2, 5, 1},
            {"detections only", "", 0, 1, 1},
            {"detections, level 1 off", "EnSound_1=0\n", 0, 3, 0},
            {"nothing at all", "", 0, 0, 0},
        };
        for (const TCase& c : cases) {
            MakeOptions(QByteArray("[Alert]\nSoundON=1\n") + c.Flags + SoundKeys());
            auto manager = MakeManager();
            manager->SetNewAlertCount(c.NewAlerts);
            manager->SetDetectionCount(c.Detections);
            QVERIFY2(manager->CurrentLevel() == c.Level, c.Name);
            const QStringList expected =
                c.Level == 0 ? QStringList()
                             : QStringList{QStringLiteral("Stop"), QStringLiteral("Play ") + Snd(c.Level)};
            QVERIFY2(Played.mid(Played.size() - expected.size()) == expected, c.Name);
            QVERIFY2(c.Level == 0 || manager->Speaker().SoundFile() == Snd(c.Level), c.Name);
        }
    }

    // Each change of level stops the old loop and starts the new one; the same level again does nothing;
    // level 0 only stops.
    void LevelChangeStopsAndStartsTheLoop() {
        MakeOptions(QByteArray("[Alert]\nSoundON=1\n") + SoundKeys());
        auto manager = MakeManager();
        struct TStep {
            int NewAlerts;
            QStringList Heard;
        };
        const TStep steps[] = {
            {1, {QStringLiteral("Stop"), QStringLiteral("Play ") + Snd(2)}},
            {2, {QStringLiteral("Stop"), QStringLiteral("Play ") + Snd(3)}},
            {3, {}}, // still level 3
            {1, {QStringLiteral("Stop"), QStringLiteral("Play ") + Snd(2)}},
            {0, {QStringLiteral("Stop")}},
        };
        for (const TStep& step : steps) {
            Played.clear();
            manager->SetNewAlertCount(step.NewAlerts);
            QCOMPARE(Played, step.Heard);
        }
        QCOMPARE(manager->Speaker().SoundFile(), QString::fromLatin1(TAlertSpeaker::kNoSound));
    }

    // With sound off the level still follows the counts but nothing plays; switching sound on plays the
    // current level's file, off stops it, and each switch is written to SoundON.
    void SoundOffIsSilentAndTheSwitchIsKept() {
        MakeOptions(QByteArray("[Alert]\nSoundON=0\n") + SoundKeys());
        auto manager = MakeManager();
        QVERIFY(!manager->GetSoundOn());
        manager->SetNewAlertCount(2);
        QCOMPARE(manager->CurrentLevel(), 3);
        QCOMPARE(Played, QStringList{QStringLiteral("Stop")});

        Played.clear();
        manager->SetSoundOn(true);
        QCOMPARE(Played, (QStringList{QStringLiteral("Stop"), QStringLiteral("Play ") + Snd(3)}));
        QVERIFY(Fixture->Options().IniFile().ReadBool(QStringLiteral("Alert"), QStringLiteral("SoundON"), false));
        Played.clear();
        manager->SetSoundOn(true); // unchanged: nothing
        QVERIFY(Played.isEmpty());
        manager->SetSoundOn(false);
        QCOMPARE(Played, QStringList{QStringLiteral("Stop")});
        QVERIFY(!Fixture->Options().IniFile().ReadBool(QStringLiteral("Alert"), QStringLiteral("SoundON"), true));

        // Nothing to sound: switching on plays nothing.
        manager->SetNewAlertCount(0);
        Played.clear();
        manager->SetSoundOn(true);
        QCOMPARE(manager->CurrentLevel(), 0);
        QCOMPARE(Played, QStringList{QStringLiteral("Stop")});
    }

    // Without an audio output nothing reaches it, while the levels and the counters work as before.
    void NoAudioOutputIsSilence() {
        MakeOptions(QByteArray("[Alert]\nSoundON=1\n") + SoundKeys());
        TConsoleBus bus;
        bus.SetMainFormOpen(true);
        QSignalSpy counters(&bus, &TConsoleBus::DeviceCounter);
        auto manager = MakeManager(&bus, false);
        QVERIFY(!manager->Speaker().SoundAvailable());
        manager->SetNewAlertCount(2);
        manager->SetSoundOn(false);
        manager->SetSoundOn(true);
        manager->SetDisconnectCount(4);
        QCoreApplication::processEvents();
        QCOMPARE(manager->CurrentLevel(), 3);
        QVERIFY(Played.isEmpty());
        QCOMPARE(counters.count(), 1);

        // The system's own output: with or without a device, asking it to play is no error.
        TAlertSpeaker speaker(MakeSystemSoundOutput());
        speaker.SetSoundFile(TAlertManager::DefaultSoundFile(Fixture->Options().AppPath, 1));
        speaker.Play(true);
        speaker.Play(false);
    }

    // Start-up: the marker of the console's own sound in any case, a missing file, the flags and the switch;
    // the setup's writes store the name as given and write their keys.
    void SettingsOfSectionAlert() {
        const QString mixed = Snd(3);
        MakeOptions(QStringLiteral("[Alert]\nSound1=%1\nSound2=defaultsound\nSound3=%2\n"
                                   "EnSound_1=0\nEnSound_2=1\nSoundON=1\n")
                        .arg(Sounds.filePath(QStringLiteral("none.wav")), mixed)
                        .toUtf8());
        auto manager = MakeManager();
        QCOMPARE(manager->GetSoundFile(0), QString::fromLatin1(TAlertSpeaker::kNoSound));
        QCOMPARE(manager->GetSoundFile(1), QString()); // missing file
        QCOMPARE(manager->GetSoundFile(2), QStringLiteral(":/kro/sound/Alarm2.wav"));
        QCOMPARE(manager->GetSoundFile(3), Snd(3));
        QVERIFY(!manager->GetLevelEnabled(1));
        QVERIFY(manager->GetLevelEnabled(2));
        QVERIFY(manager->GetLevelEnabled(3)); // default
        QVERIFY(manager->GetSoundOn());

        // A level whose file is missing can still be chosen; it plays nothing.
        manager->SetLevelEnabled(1, true);
        manager->SetDetectionCount(1);
        QCOMPARE(manager->CurrentLevel(), 1);
        QCOMPARE(Played, QStringList{QStringLiteral("Stop")});

        TIniFile& ini = Fixture->Options().IniFile();
        const QString section = QStringLiteral("Alert");
        manager->SetSoundFile(1, QStringLiteral("/Sounds/Mixed Case.wav"));
        QCOMPARE(manager->GetSoundFile(1), QStringLiteral("/Sounds/Mixed Case.wav"));
        QCOMPARE(ini.ReadString(section, QStringLiteral("Sound1"), {}), QStringLiteral("/Sounds/Mixed Case.wav"));
        manager->SetSoundFile(2, QString(300, QLatin1Char('x')));
        QCOMPARE(manager->GetSoundFile(2).size(), TAlertManager::kMaxSoundName);
        QVERIFY(ini.ReadBool(section, QStringLiteral("EnSound_1"), false));
        manager->SetLevelEnabled(3, false);
        QVERIFY(!ini.ReadBool(section, QStringLiteral("EnSound_3"), true));

        // The setup changed the file of the level that sounds: the speaker takes it on reload.
        QCOMPARE(manager->Speaker().SoundFile(), QString());
        manager->ReloadLevelSound();
        QCOMPARE(manager->Speaker().SoundFile(), QStringLiteral("/Sounds/Mixed Case.wav"));
    }

    // The console's own sounds: an installed file in the console folder wins over the built-in one, and the
    // built-in ones are real looping wave files.
    void ConsoleOwnSounds() {
        const QString app = Fixture->Options().AppPath;
        QCOMPARE(TAlertManager::DefaultSoundFile(app, 1), QStringLiteral(":/kro/sound/Alarm1.wav"));
        Fixture->Home().WriteFile(QStringLiteral("Sound/Alarm1.wav"), QByteArray("RIFF"));
        QCOMPARE(TAlertManager::DefaultSoundFile(app, 1), QDir(app).filePath(QStringLiteral("Sound/Alarm1.wav")));
        for (int level = 1; level <= 3; ++level) {
            QFile file(QStringLiteral(":/kro/sound/Alarm%1.wav").arg(level));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray data = file.readAll();
            QVERIFY(data.startsWith("RIFF"));
            QCOMPARE(data.mid(8, 8), QByteArray("WAVEfmt "));
            QVERIFY(data.size() > 20000); // some tenths of a second of sound
        }
    }

    // Counters go to the main form while it exists: 6125 (2, 1) once per change of the detections, 6026 (2, 3,
    // 4) with every disconnect, warning and inactive count.
    void CountersArePostedToTheMainForm() {
        MakeOptions(QByteArray("[Alert]\nSoundON=0\n"));
        TConsoleBus bus;
        QSignalSpy pages(&bus, &TConsoleBus::RefreshPage);
        QSignalSpy counters(&bus, &TConsoleBus::DeviceCounter);
        auto manager = MakeManager(&bus);
        manager->SetDetectionCount(3); // no main form yet
        manager->SetDisconnectCount(1);
        QCoreApplication::processEvents();
        QCOMPARE(pages.count(), 0);
        QCOMPARE(counters.count(), 0);

        bus.SetMainFormOpen(true);
        manager->SetDetectionCount(4);
        manager->SetDetectionCount(4);
        manager->SetDisconnectCount(2);
        manager->SetDisconnectCount(2);
        manager->SetWarningCount(7);
        manager->SetInactiveCount(5);
        QCoreApplication::processEvents();
        QCOMPARE(pages.count(), 1);
        QCOMPARE(pages.at(0), (QList<QVariant>{static_cast<int>(RefreshPageKind::Detections), 1}));
        const QList<QList<QVariant>> expected{{2, 2}, {2, 2}, {3, 7}, {4, 5}};
        QCOMPARE(counters.count(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(counters.at(i), expected.at(i));
        }
        QCOMPARE(manager->GetDetectionCount(), 4);
        QCOMPARE(manager->DisconnectCount(), 2);
        QCOMPARE(manager->WarningCount(), 7);
        QCOMPARE(manager->GetInactiveCount(), 5);
    }

    // The warning count never changes the level; disconnected and inactive devices re-evaluate it.
    void WarningsDoNotEvaluate() {
        MakeOptions(QByteArray("[Alert]\nSoundON=1\nLevel_1=1\n") + SoundKeys());
        auto manager = MakeManager();
        manager->SetDetectionCount(1);
        QCOMPARE(manager->CurrentLevel(), 1);
        // Level 1 turned off: nothing re-evaluates until a count that evaluates arrives.
        manager->SetLevelEnabled(1, false);
        manager->SetWarningCount(3);
        QCOMPARE(manager->CurrentLevel(), 1);
        manager->SetInactiveCount(1);
        QCOMPARE(manager->CurrentLevel(), 0);
    }

    // The registry makes the manager for the logged-in console's data module; without one it makes none.
    void RegisteredFactoryMakesTheManager() {
        ResetConsoleServices();
        RegisterAlertManager();
        QVERIFY(ConsoleServices().Factories.AlertManager(nullptr) == nullptr);
        TConsoleBus bus;
        TServerState state(&bus);
        {
            TeDM dm(Fixture->Options(), state, &bus);
            std::unique_ptr<IAlertManager> made = ConsoleServices().Factories.AlertManager(nullptr);
            QVERIFY(made != nullptr);
            QVERIFY(dynamic_cast<TAlertManager*>(made.get()) != nullptr);
            QCOMPARE(made->DisconnectCount(), 0);
            // The setup window edits the sounds through the manager the main screen holds.
            auto* sounds = dynamic_cast<IAlertSoundSettings*>(made.get());
            QVERIFY(sounds != nullptr);
            sounds->SetSoundFile(2, QStringLiteral("/Sounds/Two.wav"));
            sounds->SetLevelEnabled(2, false);
            sounds->SetSoundOn(true);
            const auto* manager = dynamic_cast<TAlertManager*>(made.get());
            QCOMPARE(manager->GetSoundFile(2), QStringLiteral("/Sounds/Two.wav"));
            QCOMPARE(sounds->SoundFile(2), QStringLiteral("/Sounds/Two.wav"));
            QVERIFY(!manager->GetLevelEnabled(2) && !sounds->LevelEnabled(2));
            QVERIFY(manager->GetSoundOn() && sounds->SoundOn());
        }
        ResetConsoleServices();
    }
};

KRO_WIDGET_TEST(U_AlertManagerTest)

} // namespace
} // namespace kro::console

#include "U_AlertManager_test.moc"
