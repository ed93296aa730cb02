#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time from a seed corpus of valid inputs.
# Fails when a run finds a crash, a leak or undefined behaviour; skips (exit 0) when clang's fuzzer runtime is
# missing. Usage: scripts/fuzz.sh [--build | --run] [seconds per target]   (default 60; build folder:
# $KRO_FUZZ_BUILD_DIR or build/fuzz; targets built and run side by side: $KRO_FUZZ_JOBS or one per processor).
# --build only builds the targets, --run only runs those an earlier --build made: scripts/test.sh builds them while
# the tests wait on their sockets and timers, and runs them once the processors are free.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=1
fuzz=1
case "${1:-}" in
--build)
    fuzz=0
    shift
    ;;
--run)
    build=0
    shift
    ;;
esac
seconds=${1:-60}
out=${KRO_FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${KRO_FUZZ_JOBS:-$(nproc)}
cxx=$(command -v clang++-14 || command -v clang++ || true)

if [ -z "$cxx" ]; then
    echo "fuzz.sh: clang++ not found, fuzzing skipped"
    exit 0
fi
if [ "$build" -eq 0 ] && [ ! -x "$out/probe" ]; then
    echo "fuzz.sh: clang's fuzzer runtime is not installed, fuzzing skipped"
    exit 0
fi
mkdir -p "$out"
probe="$out/probe.cpp"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe"
if [ "$build" -eq 1 ] && ! "$cxx" -fsanitize=fuzzer "$probe" -o "$out/probe" 2>/dev/null; then
    echo "fuzz.sh: clang's fuzzer runtime is not installed, fuzzing skipped"
    exit 0
fi

read -r -a qt_flags <<<"$(pkg-config --cflags Qt6Core Qt6Network)"
read -r -a qt_libs <<<"$(pkg-config --libs Qt6Core Qt6Network)"
# Every unit compiles as in the project (without Qt's keywords), under the sanitizers and with the fuzzer's coverage;
# line tables are all a finding's stack needs.
compile=(-std=c++20 -g1 -O1 -fPIC -fno-omit-frame-pointer -DQT_NO_KEYWORDS -I"$root" "${qt_flags[@]}"
    -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined)
link=(-fsanitize=address,undefined -fno-sanitize-recover=undefined "${qt_libs[@]}" -lz)
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# A small pool: in_pool <label> <command...> runs the command in the background, at most $jobs at once, its
# output in <label>.log; a failed command's label goes to the failures file. end_pool waits for all of them and
# fails, showing the failed commands' output, when any failed.
failures="$out/failures"
in_pool() {
    local label=$1
    shift
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    ("$@" >"$out/$label.log" 2>&1 || echo "$label" >>"$failures") &
}
end_pool() {
    wait
    if [ -s "$failures" ]; then
        local label
        while read -r label; do
            echo "fuzz.sh: $label failed:"
            tail -n 60 "$out/$label.log"
        done <"$failures"
        exit 1
    fi
}

# Each unit is compiled once, whichever targets share it: object <source> gives the object's path.
object() {
    local relative=${1#"$root"/}
    echo "$out/obj/${relative//\//_}.o"
}
declare -A units=()
# fuzzer <name> <sources...>: a libFuzzer target; seeder <name> <sources...>: a program that writes valid inputs
# into the folder it is given. The first source holds the entry point.
declare -a targets=()
declare -A target_sources=() target_kind=()
fuzzer() {
    local name=$1
    shift
    targets+=("$name")
    target_kind[$name]=fuzzer
    target_sources[$name]="$*"
    local source
    for source in "$@"; do
        units[$source]=1
    done
}
seeder() {
    fuzzer "$@"
    target_kind[$1]=seeder
}

frame_sources=("$root"/common/U_MgmtPacket.cpp "$root"/common/U_MgmtCommands.cpp "$root"/common/CU_Zlib.cpp
    "$root"/common/CU_Cp949.cpp)
agent_sources=("$root"/common/U_AgentPacket.cpp "$root"/common/U_MgmtPacket.cpp "$root"/common/CU_Zlib.cpp
    "$root"/common/CU_Cp949.cpp)
card_sources=("$root"/console/visual/chassis/U_SwitchDefinition.cpp "$root"/console/visual/chassis/U_SwitchUtils.cpp)
mds_sources=("$root"/console/mds/U_MdsLogDecode.cpp "$root"/common/CU_Net.cpp "$root"/common/U_CommonConst.cpp
    "$root"/common/CU_Str.cpp)
import_sources=("$root"/console/ipm/U_ImportFile.cpp "$root"/common/CU_Cp949.cpp "$root"/common/CU_Net.cpp
    "$root"/common/U_CommonConst.cpp "$root"/common/CU_Str.cpp)
map_sources=("$root"/console/map/U_MapDocument.cpp "$root"/common/CU_Zlib.cpp)
hour_sources=("$root"/console/views/U_HourBlock.cpp "$root"/common/CU_TrafficHour.cpp "$root"/common/CU_Zlib.cpp)
layout_sources=("$root"/console/visual/faceplates/U_ModelLayoutReader.cpp)

# The management frame: check, inflate and command walk, and the login text with its proof.
fuzzer mgmt_packet_fuzz "$root"/common/fuzz/U_MgmtPacket_fuzz.cpp "${frame_sources[@]}"
seeder mgmt_packet_seeds "$root"/common/fuzz/U_MgmtPacket_seeds.cpp "${frame_sources[@]}"
# The switch agents' frame: check and message walk.
fuzzer agent_packet_fuzz "$root"/common/fuzz/U_AgentPacket_fuzz.cpp "${agent_sources[@]}"
seeder agent_packet_seeds "$root"/common/fuzz/U_AgentPacket_seeds.cpp "${agent_sources[@]}"
# The ICMP answer matching of the ping.
fuzzer icmp_answer_fuzz "$root"/common/fuzz/LumaICMP_fuzz.cpp "$root"/common/LumaICMP.cpp
# The chassis cards' definitions: read, refused or written back unchanged.
fuzzer card_definition_fuzz "$root"/console/visual/chassis/fuzz/U_SwitchDefinition_fuzz.cpp "${card_sources[@]}"
# The chassis block the server sends (1139): any bytes read into bounded unit rows and their texts.
fuzzer backbone_block_fuzz "$root"/console/visual/chassis/fuzz/U_BackboneBlock_fuzz.cpp \
    "$root"/console/visual/chassis/U_BackboneBlock.cpp
# The packet samples of a detection's detail log.
fuzzer mds_log_decode_fuzz "$root"/console/mds/fuzz/U_MdsLogDecode_fuzz.cpp "${mds_sources[@]}"
# The import file of users and hosts (records, quoting, code pages).
fuzzer import_file_fuzz "$root"/console/ipm/fuzz/U_ImportFile_fuzz.cpp "${import_sources[@]}"
# The stored topology map (any administrator's console writes it): read, refused, or written back unchanged.
fuzzer map_document_fuzz "$root"/console/map/fuzz/U_MapDocument_fuzz.cpp "${map_sources[@]}"
seeder map_document_seeds "$root"/console/map/fuzz/U_MapDocument_seeds.cpp "${map_sources[@]}"
# The hour blocks of the traffic views (day tables and the server's current hour).
fuzzer hour_block_fuzz "$root"/console/views/fuzz/U_HourBlock_fuzz.cpp "${hour_sources[@]}"
# The radio-state texts of wireless switches.
fuzzer radio_text_fuzz "$root"/console/views/fuzz/U_RadioText_fuzz.cpp "$root"/console/views/U_RadioText.cpp
# The console's model layout (a home folder's model-layout.json): read whole or refused.
fuzzer model_layout_fuzz "$root"/console/visual/faceplates/fuzz/U_ModelLayout_fuzz.cpp "${layout_sources[@]}"

rm -f "$failures" "$out"/run-*.log
if [ "$build" -eq 1 ]; then
    rm -rf "$out"/build-*.log "$out/obj"
    mkdir -p "$out/obj"
    for source in "${!units[@]}"; do
        in_pool "build-$(basename "$(object "$source")" .o)" "$cxx" "${compile[@]}" -c "$source" -o "$(object "$source")"
    done
    end_pool
    for name in "${targets[@]}"; do
        objects=()
        for source in ${target_sources[$name]}; do
            objects+=("$(object "$source")")
        done
        entry=()
        if [ "${target_kind[$name]}" = fuzzer ]; then
            entry=(-fsanitize=fuzzer)
        fi
        in_pool "build-$name" "$cxx" "${entry[@]}" "${objects[@]}" "${link[@]}" -o "$out/$name"
    done
fi
end_pool
if [ "$fuzz" -eq 0 ]; then
    echo "fuzz.sh: targets built in $out"
    exit 0
fi

# The seed corpora: written by the seeders, copied from the tests' files, or a few lines written here.
corpus() {
    local folder="$out/corpus-$1"
    rm -rf "$folder"
    mkdir -p "$folder"
    echo "$folder"
}
mgmt_corpus=$(corpus mgmt-packet)
"$out/mgmt_packet_seeds" "$mgmt_corpus"
agent_corpus=$(corpus agent-packet)
"$out/agent_packet_seeds" "$agent_corpus"
card_corpus=$(corpus card-definition)
cp "$root"/console/visual/chassis/tests/data/*.json "$card_corpus"/
# A chassis of every unit group, and one with every value at its top.
backbone_corpus=$(corpus backbone-block)
/usr/bin/python3 - "$backbone_corpus" <<'PY'
import os, struct, sys
block = bytearray(1309)
for i, kind in enumerate((3, 3, 4, 4)):
    struct.pack_into("<BBII", block, 6 + 40 * i, 10, 20, 300, 4000)
    struct.pack_into("<BxiBB", block, 6 + 40 * i + 31, kind, 1, 1, 1)
for s in range(8):
    struct.pack_into("<BxiBBxi", block, 166 + 111 * s + 30, 5 + s, 1, 1, 1, 48)
    block[166 + 111 * s + 43:166 + 111 * s + 91] = bytes([1, 0, 3, 2] * 12)
for k in range(4):
    struct.pack_into("<Bxi", block, 1088 + 51 * k, 24, 1)
struct.pack_into("<iBxxii", block, 1290, 1, 1, 6, 0b101101)
open(os.path.join(sys.argv[1], "chassis.bin"), "wb").write(bytes(block))
open(os.path.join(sys.argv[1], "top.bin"), "wb").write(b"\xff" * 1309)
PY
import_corpus=$(corpus import-file)
printf '{G/0}A,,,,,,,top\r\nKim,10.0.0.1,00-1A-2B-3C-4D-5E,1,A,010,k@x,"a, ""b""<CR><LF>c"\r\n' \
    >"$import_corpus/lines.csv"
printf ',::,00:aa:00:00:00:01,,,,,\r\n"open,10.0.0.2\r\n' >"$import_corpus/broken.csv"
map_corpus=$(corpus map-document)
"$out/map_document_seeds" "$map_corpus"
# A compressed hour of each layout with a few counts, and a raw small one.
hour_corpus=$(corpus hour-block)
/usr/bin/python3 - "$hour_corpus" <<'PY'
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
# Two interfaces of a radio text (a value with colons, two blanks as a break) and a block without its NUL.
radio_corpus=$(corpus radio-text)
/usr/bin/python3 - "$radio_corpus" <<'PY'
import os, sys
text = bytearray(10240)
first = b"wlan0\nESSID: Office\nAccess Point: 00:1A:2B:3C:4D:5E  Mode:Master\nChannel: 6\n"
text[0:len(first)] = first
second = b"wlan1\nBit Rate: 54 Mb/s\nNoise: -90 dBm\n"
text[1024:1024 + len(second)] = second
open(os.path.join(sys.argv[1], "two.bin"), "wb").write(bytes(text))
open(os.path.join(sys.argv[1], "full.bin"), "wb").write(b"wlan2\nSignal: -40\n" + b"x" * 1100)
PY
layout_corpus=$(corpus model-layout)
cp "$root"/console/visual/faceplates/data/model-layout.json "$layout_corpus"/
printf '{"models": {"16": {"copper": [1, 8], "flags": [0, 32, 0, 0, 0]}}}' >"$layout_corpus/small.json"

# run <name> <longest input> [corpus]: one bounded run; a crash leaves its input as crash-<name>-* in the build
# folder and makes libFuzzer exit non-zero.
run() {
    local name=$1 max_len=$2
    shift 2
    in_pool "run-$name" "$out/$name" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$out/crash-$name-" -print_final_stats=1 "$@"
}
echo "fuzz.sh: each target for ${seconds}s, $jobs at once"
run mgmt_packet_fuzz 70000 "$mgmt_corpus"
run agent_packet_fuzz 70000 "$agent_corpus"
run icmp_answer_fuzz 1500
run card_definition_fuzz 16384 "$card_corpus"
run backbone_block_fuzz 1309 "$backbone_corpus"
run mds_log_decode_fuzz 2000
run import_file_fuzz 4096 "$import_corpus"
run map_document_fuzz 65536 "$map_corpus"
run hour_block_fuzz 130000 "$hour_corpus"
run radio_text_fuzz 12288 "$radio_corpus"
run model_layout_fuzz 65536 "$layout_corpus"
end_pool
for log in "$out"/run-*.log; do
    name=$(basename "$log" .log)
    echo "fuzz.sh: ${name#run-}: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$log" || echo 'no stats')"
done
echo "fuzz.sh: no findings"
