#pragma once
// The firmware images' naming rule and the tables that tie images to switch models: the name check with its
// model key and version, the size of a detailed listing line, the model families whose images serve several
// models, and the flash banks each model offers.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kro::console {

// A name that passes the rule "system.[model].v[major].[minor].[patch].encrypted".
struct TImageName {
    QString File;    // as given
    QString Key;     // the model group: a family name or a model's display name, upper-case
    QString Version; // the three version parts of the name joined with "."
    int Major = 0;
    int Minor = 0;
    int Patch = 0;
};

// The name check; nothing when the name breaks the rule or names no known model or family.
std::optional<TImageName> ParseImageName(const QString& FileName);
// The model key of a name's model part (upper-cased): what follows the series letters and the model number loses
// "(C)" and "/2", and "G2", "POE2" and "POE" become "G", "P" and "P".
QString ImageModelKey(const QString& ModelPart);
// True for a family name and for the display name of one of the maker's models (records 0 to 132).
bool IsKnownImageKey(const QString& Key);

// The file size of a detailed listing line split at blanks: the first field of digits and dots above 1000, else
// the last such field (0 when it is no whole number), -1 when the line has none.
std::int64_t ListingSize(const QStringList& Fields);
// "#,0 Bytes".
QString SizeText(std::int64_t Size);

// The family groups, each serving a range of model codes.
struct TImageFamily {
    const char* Name;
    int FirstModel;
    int LastModel;
};
const TImageFamily* FamilyOf(const QString& Key);
bool FamilyServes(const QString& Key, int ModelCode);
// The model whose images a model takes.
int ImageModelOf(int ModelCode);

// The flash bank items of a model ("1 : Primary", ...); empty when the model offers no choice.
QStringList FlashItems(int ModelCode);

} // namespace kro::console
