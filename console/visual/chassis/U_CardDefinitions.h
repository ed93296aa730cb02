#pragma once
// The card definitions the chassis view loads for each unit kind, drawn from the kind's name: management and
// fabric cards with their lamp rows, line cards with their copper and fibre ports in port modules of twelve,
// two rows, top row first. The console's build writes them into the program folder's Model/; a site replaces
// any of them by a file of the same name in its home's Model/.

#include "console/visual/chassis/U_SwitchDefinition.h"

#include <QString>
#include <QStringList>

namespace kro::chassis {

// The definition of kind 1 to 26 (none for 0 and outside).
std::optional<TCardDef> BackboneCardDefinition(int Kind);
// Writes every kind's definition file into Folder (made when missing); false with the reason in Error.
bool WriteCardDefinitions(const QString& Folder, QStringList* Written, QString* Error);

} // namespace kro::chassis
