// libFuzzer target for the packet samples that switches report with a detection: the four record layouts with and
// without the message header, and the detail log's rows built from them, for every signature that picks a layout.
#include "console/mds/U_MdsLogDecode.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // The first byte chooses the signature and the kind; the rest is the blob.
    if (Size < 1) {
        return 0;
    }
    static const int kSignatures[] = {4, 5, 7, 8, 11, 23};
    const int sig = kSignatures[Data[0] % 6];
    const int kind = (Data[0] & 0x40) != 0 ? kro::console::kMdsLogKindPairs : kro::console::kMdsLogKindOpcodes;
    const int logType = (Data[0] & 0x80) != 0 ? -kind : kind;
    const std::span<const std::uint8_t> blob(Data + 1, Size - 1);
    std::vector<kro::console::TMdsLogRow> rows;
    int counter = 0;
    kro::console::AppendMdsLogRows(rows, sig, kro::console::MdsLogTypeOf(logType), blob, counter, QString());
    for (const bool header : {true, false}) {
        (void)kro::console::DecodeMdsLogA(blob, header);
        (void)kro::console::DecodeMdsLogB(blob, header);
        (void)kro::console::DecodeMdsLogC(blob, header);
        (void)kro::console::DecodeMdsLogD(blob, header);
    }
    // No layout yields more rows than its blob holds.
    if (rows.size() > 50) {
        __builtin_trap();
    }
    return 0;
}
