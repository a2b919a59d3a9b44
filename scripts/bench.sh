#!/usr/bin/env bash
# `make bench`: what a request costs, as ratios to the floor, measured side by side in one run,
# and the report docs/PERFORMANCE.md made from them.
#
# Usage: scripts/bench.sh BUILD_DIR [REPORT]
#   BUILD_DIR  an optimised build (Release or RelWithDebInfo) with weblogon, the floor program,
#              the benchmarks, txserver, libcclapi32.so and the fake client library
#   REPORT     where the report goes (default docs/PERFORMANCE.md in the source tree)
#
# Environment:
#   WEBLOGON_BENCH_QUICK=1   a few runs of everything, to try the script itself (figures are noise)
#
# Everything a run needs or leaves behind lives in BUILD_DIR/bench-run/, set up afresh each time:
# the programs as they are deployed (fake/: weblogon with the fake client library beside it, the
# floor programs and the templates; standin/: weblogon with the stand-in library; floor/: the CGI
# and FastCGI floors with the accepted logon's page as their template); services/, the run folder
# of scripts/services.sh, which starts txserver and lighttpd (with bench/lighttpd.conf.in, which
# also starts the FastCGI responders from fake/ and floor/) on 127.0.0.1 and stops them when this
# script ends, however it ends; and results/ (every tool's raw output, and commands.txt, the
# commands that produced it).
set -euo pipefail

SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly SOURCE_DIR

die() {
    echo "bench: $*" >&2
    exit 1
}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    sed -n '5,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
[ -d "$1" ] || die "no build folder $1 (run make bench, or build first)"
BUILD_DIR="$(cd "$1" && pwd)"
REPORT="$(realpath -m -- "${2:-$SOURCE_DIR/docs/PERFORMANCE.md}")"
readonly BUILD_DIR REPORT
readonly BIN="$BUILD_DIR/bin"
readonly RUN_DIR="$BUILD_DIR/bench-run"
readonly SERVICES_DIR="$RUN_DIR/services"
readonly RESULTS="$RUN_DIR/results"
readonly COMMANDS="$RESULTS/commands.txt"
# hyperfine splits its commands at spaces.
case "$RUN_DIR" in *[[:space:]]* | *'"'* | *\\*) die "the build folder's path may not hold spaces, \" or \\" ;; esac

# How much of everything. The machine may be shared: many short rounds (a few milliseconds of
# each program), each starting with another of the programs compared, let a change in its load
# fall on all of them alike.
if [ "${WEBLOGON_BENCH_QUICK:-0}" = 1 ]; then
    ROUNDS=6 RUNS=5 STANDIN_ROUNDS=3 STANDIN_RUNS=1 WRK_ROUNDS=2 WRK_SECONDS=1
    GBENCH_MIN_TIME=0.01 GBENCH_REPS=1
else
    ROUNDS=90 RUNS=10 STANDIN_ROUNDS=15 STANDIN_RUNS=2 WRK_ROUNDS=6 WRK_SECONDS=5
    GBENCH_MIN_TIME=0.2 GBENCH_REPS=3
fi
readonly ROUNDS RUNS STANDIN_ROUNDS STANDIN_RUNS WRK_ROUNDS WRK_SECONDS GBENCH_MIN_TIME GBENCH_REPS
# One unmeasured run of each program before each round.
readonly WARMUP=1
readonly WRK_CONNECTIONS=4

readonly SERVICES="$SOURCE_DIR/scripts/services.sh"

for program in hyperfine valgrind callgrind_annotate wrk lighttpd curl python3 readelf; do
    command -v "$program" >/dev/null 2>&1 ||
        die "$program is not installed (scripts/install-deps.sh build bench installs it)"
done
# The programs run in the CGI environment, which has no PATH.
HYPERFINE="$(command -v hyperfine)"
VALGRIND="$(command -v valgrind)"
FIND="$(command -v find)"
readonly HYPERFINE VALGRIND FIND

# An unoptimised build would measure the compiler's settings, not the program. bench/ writes the
# build type in effect and its flags when the build is configured.
[ -f "$BUILD_DIR/bench/build-type.txt" ] ||
    die "$BUILD_DIR/bench/build-type.txt is missing: configure the build with CMake first"
build_type="$(sed -n 1p "$BUILD_DIR/bench/build-type.txt")"
build_flags="$(sed -n "2s/^ *//p" "$BUILD_DIR/bench/build-type.txt")"
case "$build_type" in
    Release | RelWithDebInfo | MinSizeRel) ;;
    *) die "$BUILD_DIR is a \"${build_type:-plain}\" build; measure an optimised one (RelWithDebInfo, as make builds, or Release)" ;;
esac
readonly FAKE_LIBRARY="$BUILD_DIR/tests/fakes/libfake_cclapi.so"
for file in "$BIN/weblogon" "$BIN/weblogon_floor" "$BIN/weblogon_floor_fastcgi" \
    "$BIN/weblogon_run_with_input" "$BIN/weblogon_bench" "$BIN/weblogon_render_cost" \
    "$BIN/txserver" "$BIN/libcclapi32.so" "$FAKE_LIBRARY"; do
    [ -f "$file" ] || die "$file is missing (build all targets, with Google Benchmark installed)"
done

# Starts the servers in a fresh run folder, stopped again when this script ends, and reads what
# services.sh recorded: TXSERVER_PORT, WEBLOGON_PORT, STATUS_DIR and the demo user's credentials.
# The logon form as the browser posts it, with a wrong password and with the right one; the fake
# client library answers at once: with no result (a refused logon) unless told to accept.
# The programs must be in place first: lighttpd starts the FastCGI responders as it starts.
start_servers() {
    mkdir -p "$SERVICES_DIR"
    trap 'WEBLOGON_RUN_DIR="$SERVICES_DIR" "$SERVICES" stop "$BUILD_DIR" >/dev/null' EXIT
    WEBLOGON_RUN_DIR="$SERVICES_DIR" WEBLOGON_PORT=auto \
        WEBLOGON_LIGHTTPD_CONF="$SOURCE_DIR/bench/lighttpd.conf.in" "$SERVICES" up "$BUILD_DIR"
    # shellcheck source=/dev/null
    . "$SERVICES_DIR/demo.env"
    REFUSED_BODY="CICSUSER=$DEMO_USER&CICSPW=WRONGPW1&CICSCLIENT=AB&CICSSYS=&SUBMIT=Logon"
    ACCEPTED_BODY="CICSUSER=$DEMO_USER&CICSPW=$DEMO_PASSWORD&CICSCLIENT=AB&CICSSYS=&SUBMIT=Logon"
    printf '%s' "$REFUSED_BODY" >"$RUN_DIR/refused.body"
    printf '%s' "$ACCEPTED_BODY" >"$RUN_DIR/accepted.body"
    # The static file of the throughput table: the accepted logon's page as it is.
    install -m 644 "$SOURCE_DIR/templates/credinqy.htm" "$SERVICES_DIR/htdocs/credinqy.htm"
    status_in_memory
}

# A site keeps session status files in a memory file system (/run is one on most systems), where
# creating one costs no disk work. The status folder that services.sh made (and wrote into
# lighttpd's configuration) becomes a link to a fresh folder in /dev/shm, for every program and
# scenario alike; the folder on disk stays beside it, and the throughput table measures FastCGI
# weblogon once more with the link turned to it (use_status_folder). Without a memory file
# system at /dev/shm, everything stays on disk and the report says so.
STATUS_ON_DISK="$SERVICES_DIR/status.disk"
STATUS_IN_MEMORY=""
status_in_memory() {
    mv "$SERVICES_DIR/status" "$STATUS_ON_DISK"
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
        STATUS_IN_MEMORY="$(mktemp -d /dev/shm/weblogon-bench-status.XXXXXX)"
        trap 'rm -rf "$STATUS_IN_MEMORY"; WEBLOGON_RUN_DIR="$SERVICES_DIR" "$SERVICES" stop "$BUILD_DIR" >/dev/null' EXIT
    fi
    use_status_folder memory
}

# Points the status folder at memory (when there is a memory file system) or disk ($1).
use_status_folder() {
    local target="$STATUS_ON_DISK"
    [ "$1" = memory ] && [ -n "$STATUS_IN_MEMORY" ] && target="$STATUS_IN_MEMORY"
    ln -sfn "$target" "$SERVICES_DIR/status"
}
trap 'exit 130' INT TERM HUP

# Records a command in commands.txt, quoted for a shell, with the folder it runs in when that is
# in the run folder and the file RUN_INPUT names as its standard input, then runs it.
run() {
    local arg line=""
    case "$PWD" in "$RUN_DIR"/*) line="cd $PWD && " ;; esac
    for arg in "$@"; do
        case "$arg" in
            *[!A-Za-z0-9_./=:@%+,-]*) line+="'${arg//\'/\'\\\'\'}' " ;;
            *) line+="$arg " ;;
        esac
    done
    [ -n "${RUN_INPUT:-}" ] && line+="<$RUN_INPUT "
    printf '%s\n' "${line% }" >>"$COMMANDS"
    "$@"
}

show_log() {
    [ -s "$1" ] && { echo "--- $1:" >&2; tail -n 15 "$1" | sed 's/^/    /' >&2; }
    return 0
}

set_up_run_dir() {
    rm -rf "$RUN_DIR"
    mkdir -p "$RUN_DIR/fake" "$RUN_DIR/standin" "$RUN_DIR/floor" "$RESULTS"
    : >"$COMMANDS"
    local dir
    for dir in fake standin; do
        install -m 755 "$BIN/weblogon" "$BIN/weblogon_floor" "$RUN_DIR/$dir/"
        install -m 644 "$SOURCE_DIR/templates/logon.htm" "$SOURCE_DIR/templates/credinqy.htm" \
            "$RUN_DIR/$dir/"
    done
    install -m 644 "$FAKE_LIBRARY" "$RUN_DIR/fake/libcclapi32.so"
    install -m 644 "$BIN/libcclapi32.so" "$RUN_DIR/standin/libcclapi32.so"
    # A web server passes no arguments: the floors copy their default template, logon.htm, which
    # here is the page weblogon answers an accepted logon with.
    install -m 755 "$BIN/weblogon_floor" "$BIN/weblogon_floor_fastcgi" "$RUN_DIR/floor/"
    install -m 644 "$SOURCE_DIR/templates/credinqy.htm" "$RUN_DIR/floor/logon.htm"
}

# The scenarios: weblogon refused by the fake client library, which answers at once; accepted by
# it; and accepted by txserver through the stand-in library. Each compares weblogon with the floor
# program on the template weblogon answers with.
readonly SCENARIOS=(refused_fake accepted_fake accepted_standin)

# Sets, for scenario $1: DIR, the folder it runs in; TEMPLATE; BODY, the request body's file;
# ENV, the CGI environment as a command prefix; and EXPECT, a line weblogon's page must hold.
scenario() {
    local result=""
    case "$1" in
        refused_fake) DIR=fake TEMPLATE=logon.htm BODY=refused EXPECT="Invalid Userid or Password" ;;
        accepted_fake) DIR=fake TEMPLATE=credinqy.htm BODY=accepted EXPECT="Logged on" result=00000 ;;
        accepted_standin) DIR=standin TEMPLATE=credinqy.htm BODY=accepted EXPECT="Logged on" ;;
        *) die "no scenario $1" ;;
    esac
    BODY="$RUN_DIR/$BODY.body"
    # What a web server gives a CGI program for this POST, and nothing else: no locale, no PATH.
    ENV=(env -i REQUEST_METHOD=POST "CONTENT_LENGTH=$(wc -c <"$BODY")"
        CONTENT_TYPE=application/x-www-form-urlencoded "CICSTEMP=$STATUS_DIR"
        "CCLAPI_SERVER=127.0.0.1:$TXSERVER_PORT")
    [ -n "$result" ] && ENV+=("FAKE_ECI_RESULT=$result")
    return 0
}

# Removes the session status files a logon made: each one would add a name that the next logon
# probes before it finds a free one.
clear_status() {
    "$FIND" -H "$STATUS_DIR" -mindepth 1 -delete
}

# Runs weblogon and the floor once each in scenario $1 and checks their pages: weblogon's holds
# the expected line, the floor's is the header and the template unchanged.
check_scenario() {
    scenario "$1"
    (
        cd "$RUN_DIR/$DIR"
        "${ENV[@]}" ./weblogon <"$BODY" >"$RESULTS/$1.weblogon.out"
        "${ENV[@]}" ./weblogon_floor "$TEMPLATE" <"$BODY" >"$RESULTS/$1.weblogon_floor.out"
    ) || die "$1: a program failed (see $RESULTS/$1.*.out)"
    grep -q "$EXPECT" "$RESULTS/$1.weblogon.out" ||
        die "$1: weblogon's page does not say \"$EXPECT\" (see $RESULTS/$1.weblogon.out)"
    { printf 'Content-type: text/html\n\n'; cat "$RUN_DIR/$DIR/$TEMPLATE"; } |
        cmp -s - "$RESULTS/$1.weblogon_floor.out" || die "$1: the floor's page is not the template"
    clear_status
}

# Wall time of one request in scenario $1: hyperfine runs, without a shell, weblogon and the floor
# each given the body by the input launcher, and the floor on its own with no body to read, which
# shows what the launcher's exec adds; ROUNDS times, each round starting with the next of the
# three.
time_scenario() {
    local rounds=$ROUNDS runs=$RUNS round
    scenario "$1"
    [ "$DIR" = standin ] && rounds=$STANDIN_ROUNDS runs=$STANDIN_RUNS
    local launcher="$BIN/weblogon_run_with_input $BODY"
    local -a commands prepare=()
    # A logon that is accepted leaves a session status file, which the next one would probe
    # before it finds a free name: the folder is emptied before each run (outside the time).
    [ "$BODY" = "$RUN_DIR/accepted.body" ] &&
        prepare=(--prepare "$FIND -H $STATUS_DIR -mindepth 1 -delete")
    for ((round = 1; round <= rounds; round++)); do
        commands=("$launcher ./weblogon" "$launcher ./weblogon_floor $TEMPLATE"
            "./weblogon_floor $TEMPLATE")
        case $((round % 3)) in
            2) commands=("${commands[1]}" "${commands[2]}" "${commands[0]}") ;;
            0) commands=("${commands[2]}" "${commands[0]}" "${commands[1]}") ;;
        esac
        (
            cd "$RUN_DIR/$DIR"
            run "${ENV[@]}" "$HYPERFINE" -N --style basic --warmup "$WARMUP" --runs "$runs" \
                "${prepare[@]}" --export-json "$RESULTS/$1.hyperfine.$round.json" \
                "${commands[@]}" >>"$RESULTS/$1.hyperfine.log" 2>&1
        ) || { show_log "$RESULTS/$1.hyperfine.log"; die "$1: hyperfine failed"; }
    done
}

# Instructions of one request in scenario $1, from callgrind: weblogon and the floor, each on its
# own, with callgrind_annotate's inclusive costs for the report's breakdown.
count_scenario() {
    local program out
    scenario "$1"
    for program in weblogon weblogon_floor; do
        out="$RESULTS/$1.$program.callgrind"
        local -a command=("./$program")
        [ "$program" = weblogon_floor ] && command+=("$TEMPLATE")
        clear_status
        (
            cd "$RUN_DIR/$DIR"
            # shellcheck disable=SC2094  # RUN_INPUT only names the body in commands.txt
            RUN_INPUT="$BODY" run "${ENV[@]}" "$VALGRIND" --tool=callgrind \
                --callgrind-out-file="$out" "${command[@]}" <"$BODY" >"$out.page" \
                2>>"$RESULTS/$1.callgrind.log"
        ) || { show_log "$RESULTS/$1.callgrind.log"; die "$1: callgrind failed on $program"; }
        cmp -s "$out.page" "$RESULTS/$1.$program.out" ||
            die "$1: $program's page under callgrind differs from its page in the check"
        run callgrind_annotate --inclusive=yes --threshold=100 "$out" >"$out.inclusive" 2>/dev/null
    done
}

# What the throughput table compares, each at its address on the same lighttpd: the accepted
# logon's page as a static file; the floor and weblogon as CGI programs; and the floor and
# weblogon as FastCGI responders (two processes each). The programs answer the accepted logon,
# weblogon with the fake client library, on the same template. fastcgi_weblogon_disk is FastCGI
# weblogon again with its status folder on disk rather than in memory.
readonly TARGETS=(static cgi_floor cgi_weblogon fastcgi_floor fastcgi_weblogon fastcgi_weblogon_disk)

# Prints the address of target $1.
target_url() {
    local base="http://127.0.0.1:$WEBLOGON_PORT"
    case "$1" in
        static) echo "$base/credinqy.htm" ;;
        cgi_floor) echo "$base/cgi-bin/floor" ;;
        cgi_weblogon) echo "$base/cgi-bin/weblogon" ;;
        fastcgi_floor) echo "$base/fastcgi/floor" ;;
        fastcgi_weblogon | fastcgi_weblogon_disk) echo "$base/fastcgi/weblogon" ;;
        *) die "no target $1" ;;
    esac
}

# Requests per second through lighttpd of every target, in rounds that each start with the next
# target. Each weblogon run starts with an empty status folder; the pages are checked first.
throughput() {
    local round target i
    local page="$SOURCE_DIR/templates/credinqy.htm"
    for target in "${TARGETS[@]}"; do
        local -a post=(--data-binary "@$RUN_DIR/accepted.body")
        [ "$target" = static ] && post=()
        curl -s --max-time 10 "${post[@]}" "$(target_url "$target")" \
            >"$RESULTS/lighttpd.$target.out" || die "lighttpd: $target does not answer"
        case "$target" in
            *weblogon | *weblogon_disk)
                grep -q "Logged on" "$RESULTS/lighttpd.$target.out" ||
                    die "lighttpd: $target's page is not the accepted logon's (see $RESULTS/lighttpd.$target.out)"
                ;;
            *) cmp -s "$page" "$RESULTS/lighttpd.$target.out" ||
                die "lighttpd: $target's page is not the template" ;;
        esac
    done
    clear_status
    for ((round = 1; round <= WRK_ROUNDS; round++)); do
        for ((i = 0; i < ${#TARGETS[@]}; i++)); do
            target="${TARGETS[(i + round - 1) % ${#TARGETS[@]}]}"
            local -a script=(-s "$SOURCE_DIR/bench/wrk_post.lua")
            [ "$target" = static ] && script=()
            [ "$target" = fastcgi_weblogon_disk ] && use_status_folder disk
            run env WEBLOGON_BENCH_BODY="$ACCEPTED_BODY" wrk -t1 -c"$WRK_CONNECTIONS" \
                -d"${WRK_SECONDS}s" "${script[@]}" "$(target_url "$target")" \
                >"$RESULTS/wrk.$target.$round.txt" 2>&1 || die "wrk failed on $target"
            clear_status
            use_status_folder memory
        done
    done
}

# Instructions of a page of 240 placeholders rendered and of the same page copied, in process.
render_cost() {
    local out="$RESULTS/render_cost.callgrind"
    run "$VALGRIND" --tool=callgrind --callgrind-out-file="$out" "$BIN/weblogon_render_cost" \
        >"$RESULTS/render_cost.txt" 2>"$RESULTS/render_cost.log" ||
        { show_log "$RESULTS/render_cost.log"; die "weblogon_render_cost failed"; }
    run callgrind_annotate --inclusive=yes --threshold=100 "$out" >"$out.inclusive" 2>/dev/null
}

in_process() {
    run "$BIN/weblogon_bench" --benchmark_min_time="$GBENCH_MIN_TIME" \
        --benchmark_repetitions="$GBENCH_REPS" --benchmark_report_aggregates_only=true \
        --benchmark_out="$RESULTS/gbench.json" --benchmark_out_format=json \
        >"$RESULTS/gbench.txt" 2>&1 || { show_log "$RESULTS/gbench.txt"; die "weblogon_bench failed"; }
}

# The shared libraries program $1 names for the dynamic loader to map at start, on one line.
needed_libraries() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | paste -sd' '
}

describe_machine() {
    {
        echo "cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
        echo "cores=$(nproc)"
        echo "memory=$(awk '/^MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)"
        echo "kernel=$(uname -sr)"
        echo "os=$(sed -n 's/^PRETTY_NAME=//p' /etc/os-release | tr -d '"')"
        echo "compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt" | xargs -r -I{} sh -c '{} --version | head -n 1')"
        echo "build_type=$build_type ($build_flags)"
        echo "hyperfine=$(hyperfine --version)"
        echo "valgrind=$(valgrind --version)"
        echo "wrk=$(wrk -v 2>&1 | head -n 1 | cut -d' ' -f1-2)"
        echo "lighttpd=$(lighttpd -v | head -n 1 | cut -d' ' -f1)"
        echo "weblogon_size=$(stat -c %s "$BIN/weblogon")"
        echo "weblogon_text=$(size "$BIN/weblogon" | awk 'NR == 2 {print $1}')"
        echo "floor_text=$(size "$BIN/weblogon_floor" | awk 'NR == 2 {print $1}')"
        echo "weblogon_libraries=$(needed_libraries "$BIN/weblogon")"
        echo "floor_libraries=$(needed_libraries "$BIN/weblogon_floor")"
        echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
        echo "source_dir=$SOURCE_DIR"
        echo "rounds=$ROUNDS"
        echo "runs=$RUNS"
        echo "standin_rounds=$STANDIN_ROUNDS"
        echo "standin_runs=$STANDIN_RUNS"
        echo "wrk_rounds=$WRK_ROUNDS"
        echo "wrk_seconds=$WRK_SECONDS"
        echo "wrk_connections=$WRK_CONNECTIONS"
        echo "status_fs=$(stat -f -c %T "$SERVICES_DIR/status/")"
        echo "status_disk_fs=$(stat -f -c %T "$STATUS_ON_DISK/")"
    } >"$RESULTS/machine.txt"
}

set_up_run_dir
start_servers
describe_machine
echo "load_before=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$RESULTS/machine.txt"

for name in "${SCENARIOS[@]}"; do check_scenario "$name"; done
echo "bench: whole-process wall time (hyperfine)"
for name in "${SCENARIOS[@]}"; do time_scenario "$name"; done
echo "bench: instructions (callgrind)"
for name in "${SCENARIOS[@]}"; do count_scenario "$name"; done
echo "bench: throughput through lighttpd (wrk)"
throughput
echo "bench: in-process benchmarks (Google Benchmark, callgrind)"
in_process
render_cost
echo "load_after=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$RESULTS/machine.txt"

mkdir -p "$(dirname "$REPORT")"
python3 "$SOURCE_DIR/bench/report.py" "$RESULTS" >"$REPORT.tmp"
mv "$REPORT.tmp" "$REPORT"
echo "bench: wrote $REPORT"
sed -n '/^## Figures/,/^## /p' "$REPORT" | sed '$d'
