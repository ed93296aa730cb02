// libFuzzer target for the import file of users and hosts: any bytes, with and without the UTF-8 byte-order mark,
// read into records whose cells are all there, and group-line cells split into level and name.
#include "console/ipm/U_ImportFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const QByteArray bytes(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    for (const QByteArray& file : {bytes, QByteArray("\xEF\xBB\xBF") + bytes}) {
        const kro::console::TImportFile read = kro::console::ParseImportFile(file);
        for (const kro::console::TImportLine& line : read.Lines) {
            if (line.Cells.size() != kro::console::kImportCellCount || line.LineNo < 1) {
                std::abort();
            }
            int level = 0;
            QString name;
            if (kro::console::ParseGroupLine(line.Cells.at(kro::console::icUserName), level, name) && level < -1) {
                std::abort();
            }
        }
        // Every record is either read or reported, never more records than lines.
        if (read.Lines.size() + static_cast<std::size_t>(read.Errors.size()) > Size + 1) {
            std::abort();
        }
    }
    return 0;
}
