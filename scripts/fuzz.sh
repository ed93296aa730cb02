#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time from a seed corpus of valid inputs.
# Fails when a run finds a crash, a leak or undefined behaviour; skips (exit 0) when clang's fuzzer runtime is
# missing. Usage: scripts/fuzz.sh [seconds per target]   (default 60; build folder: $KRO_FUZZ_BUILD_DIR or
# build/fuzz)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${KRO_FUZZ_BUILD_DIR:-$root/build/fuzz}
cxx=$(command -v clang++-14 || command -v clang++ || true)

if [ -z "$cxx" ]; then
    echo "fuzz.sh: clang++ not found, fuzzing skipped"
    exit 0
fi
mkdir -p "$out"
probe="$out/probe.cpp"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe"
if ! "$cxx" -fsanitize=fuzzer "$probe" -o "$out/probe" 2>/dev/null; then
    echo "fuzz.sh: clang's fuzzer runtime is not installed, fuzzing skipped"
    exit 0
fi

read -r -a qt_flags <<<"$(pkg-config --cflags Qt6Core)"
read -r -a qt_libs <<<"$(pkg-config --libs Qt6Core)"
common=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer -I"$root" "${qt_flags[@]}")
sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)

# The frame unit and the few units it needs.
frame_sources=("$root"/common/U_MgmtPacket.cpp "$root"/common/U_MgmtCommands.cpp "$root"/common/CU_Zlib.cpp
    "$root"/common/CU_Cp949.cpp)

"$cxx" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer "$root"/common/fuzz/U_MgmtPacket_fuzz.cpp \
    "${frame_sources[@]}" "${qt_libs[@]}" -lz -o "$out/mgmt_packet_fuzz"
"$cxx" "${common[@]}" "$root"/common/fuzz/U_MgmtPacket_seeds.cpp "${frame_sources[@]}" "${qt_libs[@]}" -lz \
    -o "$out/mgmt_packet_seeds"

corpus="$out/corpus-mgmt-packet"
rm -rf "$corpus"
"$out/mgmt_packet_seeds" "$corpus"
echo "fuzz.sh: mgmt_packet_fuzz for ${seconds}s from $(ls "$corpus" | wc -l) seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A crash makes libFuzzer exit non-zero and leaves the input in the build folder.
"$out/mgmt_packet_fuzz" -max_total_time="$seconds" -max_len=70000 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$out/crash-" -print_final_stats=1 "$corpus"
# The switch agents' frame: check and message walk.
agent_sources=("$root"/common/U_AgentPacket.cpp "$root"/common/U_MgmtPacket.cpp "$root"/common/CU_Zlib.cpp
    "$root"/common/CU_Cp949.cpp)
"$cxx" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer "$root"/common/fuzz/U_AgentPacket_fuzz.cpp \
    "${agent_sources[@]}" "${qt_libs[@]}" -lz -o "$out/agent_packet_fuzz"
"$cxx" "${common[@]}" "$root"/common/fuzz/U_AgentPacket_seeds.cpp "${agent_sources[@]}" "${qt_libs[@]}" -lz \
    -o "$out/agent_packet_seeds"
corpus="$out/corpus-agent-packet"
rm -rf "$corpus"
"$out/agent_packet_seeds" "$corpus"
echo "fuzz.sh: agent_packet_fuzz for ${seconds}s from $(ls "$corpus" | wc -l) seeds"
"$out/agent_packet_fuzz" -max_total_time="$seconds" -max_len=70000 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$out/crash-agent-" -print_final_stats=1 "$corpus"
# The ICMP answer matching of the ping (no seeds needed: the messages are short).
"$cxx" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer "$root"/common/fuzz/LumaICMP_fuzz.cpp \
    "$root"/common/LumaICMP.cpp "${qt_libs[@]}" -o "$out/icmp_answer_fuzz"
echo "fuzz.sh: icmp_answer_fuzz for ${seconds}s"
"$out/icmp_answer_fuzz" -max_total_time="$seconds" -max_len=1500 -timeout=10 -artifact_prefix="$out/crash-icmp-" \
    -print_final_stats=1
# The chassis cards' definitions: read, refused or written back unchanged. The test definitions are the seeds.
card_sources=("$root"/console/visual/chassis/U_SwitchDefinition.cpp "$root"/console/visual/chassis/U_SwitchUtils.cpp)
"$cxx" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer "$root"/console/visual/chassis/fuzz/U_SwitchDefinition_fuzz.cpp \
    "${card_sources[@]}" "${qt_libs[@]}" -o "$out/card_definition_fuzz"
corpus="$out/corpus-card-definition"
rm -rf "$corpus"
mkdir -p "$corpus"
cp "$root"/console/visual/chassis/tests/data/*.json "$corpus"/
echo "fuzz.sh: card_definition_fuzz for ${seconds}s from $(ls "$corpus" | wc -l) seeds"
"$out/card_definition_fuzz" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$out/crash-card-" -print_final_stats=1 "$corpus"
# The packet samples of a detection's detail log (short blobs: no seeds needed).
# The address texts need Qt Network; the string helpers build without Qt's keywords, as in the project.
mds_sources=("$root"/console/mds/U_MdsLogDecode.cpp "$root"/common/CU_Net.cpp "$root"/common/U_CommonConst.cpp
    "$root"/common/CU_Str.cpp)
read -r -a net_flags <<<"$(pkg-config --cflags Qt6Network)"
read -r -a net_libs <<<"$(pkg-config --libs Qt6Network)"
"$cxx" "${common[@]}" "${net_flags[@]}" -DQT_NO_KEYWORDS "${sanitize[@]}" -fsanitize=fuzzer \
    "$root"/console/mds/fuzz/U_MdsLogDecode_fuzz.cpp "${mds_sources[@]}" "${net_libs[@]}" -o "$out/mds_log_decode_fuzz"
echo "fuzz.sh: mds_log_decode_fuzz for ${seconds}s"
"$out/mds_log_decode_fuzz" -max_total_time="$seconds" -max_len=2000 -timeout=10 -artifact_prefix="$out/crash-mds-" \
    -print_final_stats=1
# The import file of users and hosts (records, quoting, code pages). The seeds are a few lines of the lists' export.
import_sources=("$root"/console/ipm/U_ImportFile.cpp "$root"/common/CU_Cp949.cpp "$root"/common/CU_Net.cpp
    "$root"/common/U_CommonConst.cpp "$root"/common/CU_Str.cpp)
"$cxx" "${common[@]}" "${net_flags[@]}" -DQT_NO_KEYWORDS "${sanitize[@]}" -fsanitize=fuzzer \
    "$root"/console/ipm/fuzz/U_ImportFile_fuzz.cpp "${import_sources[@]}" "${net_libs[@]}" -o "$out/import_file_fuzz"
corpus="$out/corpus-import-file"
rm -rf "$corpus"
mkdir -p "$corpus"
printf '{G/0}A,,,,,,,top\r\nKim,10.0.0.1,00-1A-2B-3C-4D-5E,1,A,010,k@x,"a, ""b""<CR><LF>c"\r\n' >"$corpus/lines.csv"
printf ',::,00:aa:00:00:00:01,,,,,\r\n"open,10.0.0.2\r\n' >"$corpus/broken.csv"
echo "fuzz.sh: import_file_fuzz for ${seconds}s from $(ls "$corpus" | wc -l) seeds"
"$out/import_file_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -artifact_prefix="$out/crash-import-" \
    -print_final_stats=1 "$corpus"
# The hour blocks of the traffic views (day tables and the server's current hour). Seeds: a compressed hour of
# each layout with a few counts, and a raw small one.
hour_sources=("$root"/console/views/U_HourBlock.cpp "$root"/common/CU_TrafficHour.cpp "$root"/common/CU_Zlib.cpp)
"$cxx" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer "$root"/console/views/fuzz/U_HourBlock_fuzz.cpp \
    "${hour_sources[@]}" "${qt_libs[@]}" -lz -o "$out/hour_block_fuzz"
corpus="$out/corpus-hour-block"
rm -rf "$corpus"
mkdir -p "$corpus"
/usr/bin/python3 - "$corpus" <<'PY'
import os, struct, sys, zlib
for ports, name in ((64, "large"), (30, "small")):
    hour = bytearray(60 * ports * 32)
    for m in range(0, 60, 7):
        struct.pack_into("<qqqq", hour, (m * ports + 2) * 32, 1000 * m, 0, 500, 9000000001)
    struct.pack_into("<iiiiiiii", hour, (ports - 1) * 32, 10, 0, 66000000, 0, 20, 0, 0, 0)
    open(os.path.join(sys.argv[1], name + ".z"), "wb").write(zlib.compress(bytes(hour), 9))
    if ports == 30:
        open(os.path.join(sys.argv[1], "small.raw"), "wb").write(bytes(hour))
PY
echo "fuzz.sh: hour_block_fuzz for ${seconds}s from $(ls "$corpus" | wc -l) seeds"
"$out/hour_block_fuzz" -max_total_time="$seconds" -max_len=130000 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$out/crash-hour-" -print_final_stats=1 "$corpus"
# The stored topology map (any administrator's console writes it): read, refused, or written back unchanged.
map_sources=("$root"/console/map/U_MapDocument.cpp "$root"/common/CU_Zlib.cpp)
"$cxx" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer "$root"/console/map/fuzz/U_MapDocument_fuzz.cpp \
    "${map_sources[@]}" "${qt_libs[@]}" -lz -o "$out/map_document_fuzz"
"$cxx" "${common[@]}" "$root"/console/map/fuzz/U_MapDocument_seeds.cpp "${map_sources[@]}" "${qt_libs[@]}" -lz \
    -o "$out/map_document_seeds"
corpus="$out/corpus-map-document"
rm -rf "$corpus"
"$out/map_document_seeds" "$corpus"
echo "fuzz.sh: map_document_fuzz for ${seconds}s from $(ls "$corpus" | wc -l) seeds"
"$out/map_document_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$out/crash-map-" -print_final_stats=1 "$corpus"
echo "fuzz.sh: no findings"
