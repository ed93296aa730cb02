/*
 * Looks up faceplates in the built-in table and builds front panels from them. To get from a model
 * code to a panel, a caller first turns the code into a class name and then passes that name to
 * MakeFaceplate. MakeFaceplate finds the entry through FindFaceplate and lets the entry's engine
 * choose the panel class.
 */
#include "console/visual/faceplates/U_FaceplateRegistry.h"

#include "console/visual/faceplates/UVF_Faceplate.h"
#include "console/visual/faceplates/UVF_Wireless.h"
#include "console/visual/faceplates/UVF_iKQ201.h"

#include "common/U_ExceptionLog.h"

#include <algorithm>

namespace kro::console {

const TFaceplatePlan* FindFaceplate(const QString& ClassName) {
    const TFaceplatePlans& all = BuiltInFaceplates();
    const auto it = all.find(ClassName);
    return it == all.end() ? nullptr : &it->second;
}

// Scans the table in class name order, so the first name wins if two entries list the same code.
QString FaceplateClassOfCode(int Code) {
    for (const auto& [name, plan] : BuiltInFaceplates()) {
        if (plan.Codes.contains(Code)) {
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
    // The codes were gathered in class name order; sorting keeps a code listed twice, twice.
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::unique_ptr<IFrontPanel> MakeFaceplate(const QString& ClassName, QWidget* Screen, bool AdminEnable,
                                           TNetDeviceObserver* Observer, QWidget* Panel) {
    const TFaceplatePlan* plan = FindFaceplate(ClassName);
    // FindFaceplate also returns abstract entries, so they have to be turned away here, with the
    // same log line as an unknown name.
    if (plan == nullptr || plan->Abstract) {
        WriteExceptionLog(LogError, QStringLiteral("FaceplateRegistry.MakeFaceplate : "),
                          QStringLiteral("no faceplate named %1").arg(ClassName));
        return nullptr;
    }
    switch (plan->Engine) {
    case TFaceplateEngine::V1:
        return std::make_unique<TVFM_Faceplate1>(*plan, Screen, AdminEnable, Observer, Panel);
    case TFaceplateEngine::V2:
        return std::make_unique<TVFM_Faceplate2>(*plan, Screen, AdminEnable, Observer, Panel);
    case TFaceplateEngine::IKQ:
        return std::make_unique<TVFM_iKQ201>(*plan, Screen, AdminEnable, Observer, Panel);
    case TFaceplateEngine::RKQ301:
        return std::make_unique<TVFM_RKQ301>(*plan, Screen, AdminEnable, Observer, Panel);
    case TFaceplateEngine::RKQ302:
        return std::make_unique<TVFM_RKQ302>(*plan, Screen, AdminEnable, Observer, Panel);
    }
    return nullptr;
}

} // namespace kro::console
