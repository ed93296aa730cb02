#pragma once
// The console's alarm: the alert manager collects the counts that need the operator (new alert tickets, current
// attack detections, disconnected, warning and inactive devices), chooses one of three alarm levels from them and
// has its speaker loop the level's sound until the level changes or sound is switched off. It also passes the
// device counters on to the main form. Its settings live in section Alert of KRO.INI. Main thread only.

#include "console/data/UD_DMSync.h"
#include "console/services/U_ConsoleServices.h"

#include <QString>

#include <array>
#include <memory>
#include <mutex>

namespace kro::console {

class TAppOptions;
class TConsoleBus;

// What plays a sound: the audio output, or a test's recorder.
class IAlertSoundOutput {
public:
    virtual ~IAlertSoundOutput() = default;
    // False when the system has no audio output; nothing is played then.
    virtual bool Available() const = 0;
    // Plays File (a path, or ":/..." for a built-in sound) over and over until Stop.
    virtual void PlayLooped(const QString& File) = 0;
    virtual void Stop() = 0;
};

// The audio output of the system through Qt Multimedia; without an output device every call does nothing.
std::unique_ptr<IAlertSoundOutput> MakeSystemSoundOutput();

// Plays one sound file in a loop. Stopping the old sound and starting the new one is one step.
class TAlertSpeaker {
public:
    static constexpr const char* kNoSound = "--NoSound--";

    explicit TAlertSpeaker(std::unique_ptr<IAlertSoundOutput> Output);

    bool SoundAvailable() const { return FSoundAvailable; }
    const QString& SoundFile() const { return FSoundFile; }
    void SetSoundFile(const QString& Name);
    // Stops what plays; with On, then loops the sound file (none for "--NoSound--" or an empty name).
    void Play(bool On);

private:
    std::unique_ptr<IAlertSoundOutput> FOutput;
    bool FSoundAvailable = false;
    QString FSoundFile = QString::fromLatin1(kNoSound);
    std::mutex FLock;
};

class TAlertManager : public IAlertManager, public IAlertSoundSettings, public TAlertCounters {
public:
    static constexpr int kMaxSoundName = 254;
    static constexpr const char* kDefaultSound = "DEFAULTSOUND";

    // Reads section Alert of the options' KRO.INI. Bus receives the counter posts (none: nothing is posted).
    TAlertManager(TAppOptions& Options, TConsoleBus* Bus, std::unique_ptr<TAlertSpeaker> Speaker);
    ~TAlertManager() override;
    TAlertManager(const TAlertManager&) = delete;
    TAlertManager& operator=(const TAlertManager&) = delete;

    // The console's own sound of a level (1 to 3): "Sound/AlarmN.wav" in the console folder when an installation
    // put one there, else the built-in one.
    static QString DefaultSoundFile(const QString& AppPath, int Level);

    // The sound table: entry 0 is "--NoSound--", entries 1 to 3 the files of levels 1 to 3.
    QString GetSoundFile(int Level) const;
    void SetSoundFile(int Level, const QString& Name) override;
    bool GetLevelEnabled(int Level) const;
    void SetLevelEnabled(int Level, bool Enabled) override;
    bool GetSoundOn() const { return FSoundOn; }
    void SetSoundOn(bool On) override;
    // The speaker takes the current level's file again (after the setup changed the files).
    void ReloadLevelSound() override;

    void SetNewAlertCount(int Count);
    int GetNewAlertCount() const { return FNewAlertCount; }
    void SetDetectionCount(int Count) override;
    int GetDetectionCount() const { return FDetectionCount; }
    void SetDisconnectCount(int Count) override;
    int GetDisconnectCount() const { return FDisconnectCount; }
    void SetWarningCount(int Count) override;
    int GetWarningCount() const { return FWarningCount; }
    void SetInactiveCount(int Count) override;
    int GetInactiveCount() const { return FInactiveCount; }

    int CurrentLevel() const { return FLevel; }
    TAlertSpeaker& Speaker() { return *FSpeaker; }

    int DisconnectCount() const override { return FDisconnectCount; }
    int WarningCount() const override { return FWarningCount; }

    // The setup window's view of the sound settings.
    bool SoundOn() const override { return FSoundOn; }
    QString SoundFile(int Level) const override { return GetSoundFile(Level); }
    bool LevelEnabled(int Level) const override { return GetLevelEnabled(Level); }

private:
    static bool ValidLevel(int Level) { return Level >= 1 && Level <= 3; }
    void EvaluateLevel();
    void SetLevel(int Level);
    void PostCounter(int Counter, int Count);

    TAppOptions& FOptions;
    TConsoleBus* FBus;
    std::unique_ptr<TAlertSpeaker> FSpeaker;
    std::array<QString, 4> FSoundTable;
    std::array<bool, 4> FLevelEnabled{false, true, true, true};
    bool FSoundOn = false;
    int FLevel = 0;
    int FNewAlertCount = 0;
    int FDetectionCount = 0;
    int FDisconnectCount = 0;
    int FWarningCount = 0;
    int FInactiveCount = 0;
};

// Registers the alert manager in ConsoleServices(), made for the logged-in console's data module (its options and
// bus) with the system's audio output.
void RegisterAlertManager();

} // namespace kro::console
