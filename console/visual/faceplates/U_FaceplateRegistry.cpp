#include "console/visual/faceplates/U_FaceplateRegistry.h"

#include "console/visual/faceplates/UVF_Faceplate.h"
#include "console/visual/faceplates/UVF_Wireless.h"
#include "console/visual/faceplates/UVF_iKQ201.h"

#include "common/U_ExceptionLog.h"

#include <algorithm>

namespace kro::console {

const TFaceplateSpec* FindFaceplate(const QString& ClassName) {
    const TFaceplateSpecs& all = BuiltInFaceplates();
    const auto it = all.find(ClassName);
    return it == all.end() ? nullptr : &it->second;
}

QString FaceplateClassOfCode(int Code) {
    for (const auto& [name, spec] : BuiltInFaceplates()) {
        if (spec.Codes.contains(Code)) {
            return name;
        }
    }
    return QString();
}

QList<int> FaceplateCodes() {
    QList<int> codes;
    for (const auto& entry : BuiltInFaceplates()) {
        codes << entry.second.Codes;
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::unique_ptr<IFrontPanel> MakeFaceplate(const QString& ClassName, QWidget* Screen, bool AdminEnable,
                                           TNetDeviceObserver* Observer, QWidget* Panel) {
    const TFaceplateSpec* spec = FindFaceplate(ClassName);
    if (spec == nullptr || spec->Abstract) {
        WriteExceptionLog(LogError, QStringLiteral("FaceplateRegistry.MakeFaceplate : "),
                          QStringLiteral("no faceplate named %1").arg(ClassName));
        return nullptr;
    }
    switch (spec->Engine) {
    case TFaceplateEngine::V1:
        return std::make_unique<TVFM_Faceplate1>(*spec, Screen, AdminEnable, Observer, Panel);
    case TFaceplateEngine::V2:
        return std::make_unique<TVFM_Faceplate2>(*spec, Screen, AdminEnable, Observer, Panel);
    case TFaceplateEngine::IKQ:
        return std::make_unique<TVFM_iKQ201>(*spec, Screen, AdminEnable, Observer, Panel);
    case TFaceplateEngine::RKQ301:
        return std::make_unique<TVFM_RKQ301>(*spec, Screen, AdminEnable, Observer, Panel);
    case TFaceplateEngine::RKQ302:
        return std::make_unique<TVFM_RKQ302>(*spec, Screen, AdminEnable, Observer, Panel);
    }
    return nullptr;
}

} // namespace kro::console
