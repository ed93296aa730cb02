/*
 * Reads the device catalogue from its tab-separated text into rows and picks the table a firmware
 * build uses. ShippedText yields the raw bytes of the embedded file, and Parse turns such bytes
 * into a TConfigCatalogue. FileColumns ties the two ends together, since Parse demands it as the
 * header and then reads fields by their position in it. Parsing is all or nothing: the first bad
 * line ends it with no catalogue.
 */
#include "common/db/ConfigCatalogue.h"

#include "common/CU_MD5.h"
#include "common/db/KroSchema.h"

#include <QFile>
#include <QSet>

// Outside every namespace: the resource's initializer is declared where the macro stands.
static void InitCatalogueResource() {
    // A resource linked from a static library may be dropped by the linker unless something refers
    // to it, so ShippedText calls this before it opens the file.
    Q_INIT_RESOURCE(ConfigCatalogue);
}

namespace kro::ConfigCatalogue {

QString TableForFirmwareBuild(int FirmwareBuild) {
    return QString::fromLatin1(FirmwareBuild > 9915 ? kTable9916 : kTable);
}

// The order is a contract: Parse takes fields by index (f[16] is Source), so a name inserted here
// shifts the ones behind it there.
const QStringList& FileColumns() {
    static const QStringList columns = {
        QStringLiteral("NodeLevel"),   QStringLiteral("IndexNo"),     QStringLiteral("PARENT"),
        QStringLiteral("DisplayName"), QStringLiteral("ConfigName"),  QStringLiteral("ImageIdx"),
        QStringLiteral("ReadOnly"),    QStringLiteral("Oid_R"),       QStringLiteral("Oid_Add"),
        QStringLiteral("Oid_Remove"),  QStringLiteral("OID_Refresh"), QStringLiteral("Discript"),
        QStringLiteral("DataType"),    QStringLiteral("RemoveType"),  QStringLiteral("Oid_AddRemoveBuf"),
        QStringLiteral("NewFlag"),     QStringLiteral("Source"),
    };
    return columns;
}

// Empty when the resource does not open; Parse then reports that the file is empty.
QByteArray ShippedText() {
    InitCatalogueResource();
    QFile file(QStringLiteral(":/catalogue/ConfigCatalogue.tsv"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

namespace {

// An empty field or a number beyond int fails too, and the base is fixed, so "010" reads as 10.
bool ReadInt(const QString& Field, int& Value) {
    bool ok = false;
    Value = Field.toInt(&ok, 10);
    return ok;
}

} // namespace

std::optional<TConfigCatalogue> Parse(const QByteArray& Text, QString* Error) {
    const auto fail = [&](int Line, const QString& Why) -> std::optional<TConfigCatalogue> {
        if (Error != nullptr) {
            *Error = Line > 0 ? QStringLiteral("line %1: %2").arg(Line).arg(Why) : Why;
        }
        return std::nullopt;
    };
    const TTableDef* layout = KroSchema::LayoutOf(QString::fromLatin1(kTable9916));
    if (layout == nullptr) {
        return fail(0, QStringLiteral("no layout of the catalogue tables"));
    }
    // A column that the layout lacks or gives no positive size passes at any length.
    const auto fits = [&](const char* Column, const QString& Value) {
        const TColumnDef* def = layout->Column(QString::fromLatin1(Column));
        return def == nullptr || def->Size <= 0 || Value.size() <= def->Size;
    };

    const QStringList lines = QString::fromUtf8(Text).split(QLatin1Char('\n'));
    TConfigCatalogue catalogue;
    // Taken over the raw bytes, so changed line endings alone give another MD5.
    catalogue.MD5 = MD5DigestToHex(MD5Buffer(QByteArrayView(Text)));
    QSet<int> seen;
    bool header = true;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // With CRLF endings the return would stick to the last field and the header would not
        // match.
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        // Blank lines still count in i, so reported numbers match the file.
        if (line.isEmpty()) {
            continue;
        }
        const QStringList f = line.split(QLatin1Char('\t'));
        if (header) {
            if (f != FileColumns()) {
                return fail(i + 1, QStringLiteral("the header is not the catalogue's columns"));
            }
            header = false;
            continue;
        }
        if (f.size() != FileColumns().size()) {
            return fail(i + 1, QStringLiteral("%1 fields instead of %2").arg(f.size()).arg(FileColumns().size()));
        }
        // Tested before the row is added: row 20000 passes, the next one fails.
        if (static_cast<int>(catalogue.Rows.size()) >= kMaxRows) {
            return fail(i + 1, QStringLiteral("more than %1 rows").arg(kMaxRows));
        }
        TCatalogueRow r;
        int readOnly = 0;
        if (!ReadInt(f[0], r.NodeLevel) || !ReadInt(f[1], r.IndexNo) || !ReadInt(f[2], r.PARENT) ||
            !ReadInt(f[5], r.ImageIdx) || !ReadInt(f[6], readOnly) || !ReadInt(f[15], r.NewFlag)) {
            return fail(i + 1, QStringLiteral("a number does not read"));
        }
        if (r.NodeLevel < 0 || r.NodeLevel > 4) {
            return fail(i + 1, QStringLiteral("level %1 lies outside 0 to 4").arg(r.NodeLevel));
        }
        if (readOnly != 0 && readOnly != 1) {
            return fail(i + 1, QStringLiteral("ReadOnly is neither 0 nor 1"));
        }
        if (seen.contains(r.IndexNo)) {
            return fail(i + 1, QStringLiteral("IndexNo %1 repeats").arg(r.IndexNo));
        }
        seen.insert(r.IndexNo);
        r.ReadOnly = readOnly == 1;
        r.DisplayName = f[3];
        r.ConfigName = f[4];
        r.Oid_R = f[7];
        r.Oid_Add = f[8];
        r.Oid_Remove = f[9];
        r.OID_Refresh = f[10];
        r.Discript = f[11];
        r.DataType = f[12];
        r.RemoveType = f[13];
        r.Oid_AddRemoveBuf = f[14];
        r.Source = f[16];
        // Fields 3 to 14 are measured; Source is left out because it is not stored.
        for (int c = 3; c < 15; ++c) {
            if (!fits(FileColumns()[c].toLatin1().constData(), f[c])) {
                return fail(i + 1, QStringLiteral("%1 is longer than its column").arg(FileColumns()[c]));
            }
        }
        catalogue.Rows.push_back(std::move(r));
    }
    if (header) {
        return fail(0, QStringLiteral("the file is empty"));
    }
    return catalogue;
}

} // namespace kro::ConfigCatalogue
