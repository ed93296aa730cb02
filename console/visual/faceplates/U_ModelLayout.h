#pragma once
// The console-only fields of the model records (port-name ranges fe/ge/xe/qe, the copper, fibre, second fibre
// and quad fibre ranges, the five feature bytes), derived from the faceplates and their named LEDs and shipped
// as model-layout.json. A model-layout.json in the home folder replaces the built-in one as a whole, when it
// reads; a file that does not is refused with a log line and the built-in data stay.

#include "console/visual/faceplates/U_FaceplatePlan.h"
#include "console/visual/faceplates/U_ModelLayoutReader.h"

#include <QString>

namespace kro::console {

struct TConsoleModelRecord;

// The derivation itself, from the faceplate entries (what model-layout.json was made by).
TModelLayoutTable DeriveModelLayout(const TFaceplatePlans& Plans);

// The built-in table (the resource).
const TModelLayoutTable& BuiltInModelLayout();

// The table the console uses: HomeFile when it exists and reads, else the built-in one (a refused file is
// logged with the reason).
TModelLayoutTable LoadModelLayout(const QString& HomeFile);

// Copies an entry's ranges and feature bytes into Record (nothing for a code without one); the shared tables'
// fields are ConsoleModelRecord's to keep.
void ApplyModelLayout(const TModelLayoutTable& Table, int ModelCode, TConsoleModelRecord& Record);

// Installs the model record provider with the table of HomeFolder + "model-layout.json".
void InstallModelLayout(const QString& HomeFolder);

} // namespace kro::console
