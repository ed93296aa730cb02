#pragma once
// The faceplates by form class name and by model code: the main screen's panel class table gives a model
// code's class name, and that name is the faceplate's entry in the data.

#include "console/visual/faceplates/U_FaceplatePlan.h"

#include "console/services/U_ConsoleServices.h"

#include <QList>
#include <QString>

#include <memory>

namespace kro::console {

// The entry of a form class; null for a name without one (and for the abstract parent of the iKQ forms only
// through its children).
const TFaceplatePlan* FindFaceplate(const QString& ClassName);
// The form class of a model code; empty for a code without a faceplate.
QString FaceplateClassOfCode(int Code);
// Every model code that has a faceplate, ascending.
QList<int> FaceplateCodes();

// The console's front-panel factory: the faceplate of form class ClassName made by its engine; none for a name
// without an entry and for the abstract parent.
std::unique_ptr<IFrontPanel> MakeFaceplate(const QString& ClassName, QWidget* Screen, bool AdminEnable,
                                           TNetDeviceObserver* Observer, QWidget* Panel);

} // namespace kro::console
