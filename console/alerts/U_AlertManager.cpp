/*
 * Turns ticket, detection and device counts into an alarm level from 0 to 3 and loops the sound
 * that belongs to it. Count setters store their value and, where the level may have to be looked
 * at again, run EvaluateLevel; SetLevel acts only on a change, giving the speaker the new file
 * before it plays. The speaker drives a sound output that can be replaced, here Qt's sound effect.
 * Settings are read from the INI file once, in the constructor, and written back as each one
 * changes.
 */
#include "console/alerts/U_AlertManager.h"

#include "console/core/U_AppOptions.h"
#include "console/core/U_ConsoleBus.h"
#include "console/data/UD_DM.h"

#include "common/U_ExceptionLog.h"

#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

// The resources of a static library are registered by name, outside any namespace.
static void InitAlertSoundResources() {
    Q_INIT_RESOURCE(AlertSounds);
}

namespace kro::console {

namespace {

const QString kSection = QStringLiteral("Alert");

// The looped sound effect of Qt Multimedia, made only when the system has an audio output.
class TSystemSoundOutput : public IAlertSoundOutput {
public:
    // Looked up once: an audio device plugged in later does not make this output available.
    TSystemSoundOutput() : FAvailable(!QMediaDevices::audioOutputs().isEmpty()) {}

    bool Available() const override { return FAvailable; }

    void PlayLooped(const QString& File) override {
        if (!FAvailable) {
            return;
        }
        if (!FEffect) {
            FEffect = std::make_unique<QSoundEffect>();
            FEffect->setLoopCount(QSoundEffect::Infinite);
        }
        // A built-in sound such as ":/kro/sound/Alarm1.wav" becomes "qrc:/kro/sound/Alarm1.wav",
        // the URL form of a Qt resource; other names are taken as local paths.
        const QUrl source =
            File.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + File) : QUrl::fromLocalFile(File);
        if (FEffect->source() != source) {
            FEffect->setSource(source);
        }
        FEffect->play();
    }

    void Stop() override {
        if (FEffect) {
            FEffect->stop();
        }
    }

private:
    bool FAvailable;
    std::unique_ptr<QSoundEffect> FEffect;
};

// An empty name counts as silence too, so a level whose file was missing at start stays mute.
bool IsNoSound(const QString& Name) {
    return Name.isEmpty() || Name == QLatin1String(TAlertSpeaker::kNoSound);
}

} // namespace

std::unique_ptr<IAlertSoundOutput> MakeSystemSoundOutput() {
    return std::make_unique<TSystemSoundOutput>();
}

// ---- TAlertSpeaker ------------------------------------------------------------------------------------------

TAlertSpeaker::TAlertSpeaker(std::unique_ptr<IAlertSoundOutput> Output)
    : FOutput(std::move(Output)), FSoundAvailable(FOutput && FOutput->Available()) {}

void TAlertSpeaker::SetSoundFile(const QString& Name) {
    if (Name != FSoundFile) {
        FSoundFile = Name;
    }
}

void TAlertSpeaker::Play(bool On) {
    // Also covers a speaker made without an output: the flag is then false and FOutput is not
    // touched.
    if (!FSoundAvailable) {
        return;
    }
    const std::lock_guard<std::mutex> guard(FLock);
    FOutput->Stop();
    if (On && !IsNoSound(FSoundFile)) {
        FOutput->PlayLooped(FSoundFile);
    }
}

// ---- TAlertManager ------------------------------------------------------------------------------------------

QString TAlertManager::DefaultSoundFile(const QString& AppPath, int Level) {
    const QString name = QStringLiteral("Alarm%1.wav").arg(Level);
    const QString installed = QDir(AppPath).filePath(QStringLiteral("Sound/") + name);
    if (QFile::exists(installed)) {
        return installed;
    }
    // The resource must be registered before the returned ":/" path is used: the constructor tests
    // it with QFile::exists and would otherwise drop the sound.
    InitAlertSoundResources();
    return QStringLiteral(":/kro/sound/") + name;
}

// Options is kept by reference and must outlive the manager. Nothing plays here even when the
// sound is saved as on: the level starts at 0, and a later count has to raise it.
TAlertManager::TAlertManager(TAppOptions& Options, TConsoleBus* Bus, std::unique_ptr<TAlertSpeaker> Speaker)
    : FOptions(Options), FBus(Bus), FSpeaker(std::move(Speaker)) {
    const TIniFile& ini = FOptions.IniFile();
    FSoundTable[0] = QString::fromLatin1(TAlertSpeaker::kNoSound);
    for (int level = 1; level <= 3; ++level) {
        // File names are case-sensitive here: only the marker of the console's own sound is compared without
        // regard to case, the path stays as written.
        QString name = ini.ReadString(kSection, QStringLiteral("Sound%1").arg(level), QString()).left(kMaxSoundName);
        if (name.compare(QLatin1String(kDefaultSound), Qt::CaseInsensitive) == 0) {
            name = DefaultSoundFile(FOptions.AppPath, level);
        }
        // An empty entry is a level without a sound and is not logged; a named file that is
        // missing is logged and then treated the same way.
        if (!name.isEmpty() && !QFile::exists(name)) {
            WriteExceptionLog(LogError, QStringLiteral("TAlertManager.Create"),
                              QStringLiteral("Sound%1: no file %2").arg(level).arg(name));
            name.clear();
        }
        FSoundTable[level] = name;
        FLevelEnabled[level] = ini.ReadBool(kSection, QStringLiteral("EnSound_%1").arg(level), true);
    }
    FSoundOn = ini.ReadBool(kSection, QStringLiteral("SoundON"), false);
}

// A sound that plays goes on after the manager: the console ends right after it.
TAlertManager::~TAlertManager() = default;

QString TAlertManager::GetSoundFile(int Level) const {
    return Level >= 0 && Level <= 3 ? FSoundTable[Level] : QString();
}

void TAlertManager::SetSoundFile(int Level, const QString& Name) {
    // Cut before the comparison, so an overlong name that was already stored in its cut form is
    // not written again.
    const QString name = Name.left(kMaxSoundName);
    if (!ValidLevel(Level) || name == FSoundTable[Level]) {
        return;
    }
    FSoundTable[Level] = name;
    FOptions.IniFile().WriteString(kSection, QStringLiteral("Sound%1").arg(Level), name);
}

bool TAlertManager::GetLevelEnabled(int Level) const {
    return ValidLevel(Level) && FLevelEnabled[Level];
}

void TAlertManager::SetLevelEnabled(int Level, bool Enabled) {
    if (!ValidLevel(Level) || FLevelEnabled[Level] == Enabled) {
        return;
    }
    FLevelEnabled[Level] = Enabled;
    FOptions.IniFile().WriteBool(kSection, QStringLiteral("EnSound_%1").arg(Level), Enabled);
}

// FSoundOn is set first because EvaluateLevel may reach SetLevel, which plays according to it. The
// Play after it is still needed: with an unchanged level SetLevel returns early, and the sound
// would neither start nor stop.
void TAlertManager::SetSoundOn(bool On) {
    if (On == FSoundOn) {
        return;
    }
    FSoundOn = On;
    EvaluateLevel();
    FSpeaker->Play(On);
    FOptions.IniFile().WriteBool(kSection, QStringLiteral("SoundON"), On);
}

// Only hands over the file name; a sound already looping goes on until the next Play.
void TAlertManager::ReloadLevelSound() {
    FSpeaker->SetSoundFile(FSoundTable[FLevel]);
}

void TAlertManager::SetNewAlertCount(int Count) {
    if (Count != FNewAlertCount) {
        FNewAlertCount = Count;
        EvaluateLevel();
    }
}

// An unchanged count returns early, so the detections page is asked to refresh only when the
// number differs. The device counters below are posted on every call.
void TAlertManager::SetDetectionCount(int Count) {
    if (Count == FDetectionCount) {
        return;
    }
    FDetectionCount = Count;
    EvaluateLevel();
    if (FBus != nullptr && FBus->MainFormOpen()) {
        FBus->Post(&TConsoleBus::RefreshPage, static_cast<int>(RefreshPageKind::Detections), 1);
    }
}

void TAlertManager::SetDisconnectCount(int Count) {
    FDisconnectCount = Count;
    EvaluateLevel();
    PostCounter(2, Count);
}

// Warnings take no part in the alarm level, so it is not evaluated here.
void TAlertManager::SetWarningCount(int Count) {
    FWarningCount = Count;
    PostCounter(3, Count);
}

void TAlertManager::SetInactiveCount(int Count) {
    FInactiveCount = Count;
    EvaluateLevel();
    PostCounter(4, Count);
}

void TAlertManager::PostCounter(int Counter, int Count) {
    if (FBus != nullptr && FBus->MainFormOpen()) {
        FBus->Post(&TConsoleBus::DeviceCounter, Counter, Count);
    }
}

// Tested from the highest level down, so the first match wins. Levels 3 and 2 depend on new
// tickets, level 1 on detections. With AlertLevel3 at 10 and AlertLevel2 at 5, 7 new tickets give
// level 2; if level 2 is disabled, the detections decide between 1 and 0.
void TAlertManager::EvaluateLevel() {
    int level = 0;
    if (FLevelEnabled[3] && FNewAlertCount >= FOptions.AlertLevel3) {
        level = 3;
    } else if (FLevelEnabled[2] && FNewAlertCount >= FOptions.AlertLevel2) {
        level = 2;
    } else if (FLevelEnabled[1] && FDetectionCount >= FOptions.AlertLevel1) {
        level = 1;
    }
    SetLevel(level);
}

void TAlertManager::SetLevel(int Level) {
    // Without this return, each new count at the same level would stop the loop and start it from
    // the beginning.
    if (Level == FLevel) {
        return;
    }
    FLevel = Level;
    FSpeaker->SetSoundFile(FSoundTable[Level]);
    // Level 0 plays "--NoSound--": the sound only stops.
    FSpeaker->Play(FSoundOn);
}

// ---- Registration -------------------------------------------------------------------------------------------

void RegisterAlertManager() {
    // The factory looks up the data module when it is called, not at registration. Its caller has
    // to expect null when there is no data module.
    ConsoleServices().Factories.AlertManager = [](QWidget*) -> std::unique_ptr<IAlertManager> {
        TeDM* dm = eDM();
        if (dm == nullptr) {
            WriteExceptionLog(LogError, QStringLiteral("RegisterAlertManager"),
                              QStringLiteral("no data module: no alert manager"));
            return nullptr;
        }
        return std::make_unique<TAlertManager>(dm->Options(), dm->Bus(),
                                               std::make_unique<TAlertSpeaker>(MakeSystemSoundOutput()));
    };
}

} // namespace kro::console
