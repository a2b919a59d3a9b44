#!/usr/bin/env python3
"""Makes docs/PERFORMANCE.md from the raw results of scripts/bench.sh.

Usage: bench/report.py RESULTS_DIR > docs/PERFORMANCE.md

Every figure is a ratio between programs or code paths measured side by side in the same run;
absolute times appear only to show what the ratios are made of.
"""
import glob
import json
import os
import re
import statistics
import sys

# The targets the figures are held against.
WALL_TARGET = 1.25  # weblogon's wall time per request, at most this many times the floor's
INSTRUCTION_TARGET = 2.0  # its instructions, at most this many times the floor's
THROUGHPUT_TARGET = 0.80  # requests per second through lighttpd, at least this share of the floor's
# The renderer is linear when its time per KB on the largest template is within this factor of
# its time per KB on the middle one.
LINEARITY_TOLERANCE = 1.3

SCENARIOS = [
    ("refused_fake", "POST logon refused, fake client library (answers at once)", "logon.htm"),
    ("accepted_fake", "POST logon accepted, fake client library (answers at once)", "credinqy.htm"),
    ("accepted_standin", "POST logon accepted, libcclapi32.so and txserver on loopback",
     "credinqy.htm"),
]

# The parts of a request the instruction breakdown shows: label, function, and whether the floor
# has the same part.
BREAKDOWN = [
    ("dynamic loader: loading and relocating the program and libc", "_dl_start", True),
    ("environment variables read", "weblogon::read_environment(", False),
    ("CGI input read (the POST body)", "weblogon::read_cgi_input(", False),
    ("form decoded into the variable table", "weblogon::decode_input(", False),
    ("client library found and loaded (dlopen)", "weblogon::load_client_entry(", False),
    ("the call: locale set, library entry called", "weblogon::call_server_program(", False),
    ("session status file created", "weblogon::create_status_file(", False),
    ("template rendered and written", "weblogon::render(", False),
]


def load_machine(results):
    machine = {}
    with open(os.path.join(results, "machine.txt")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            machine[key] = value
    return machine


def role(command):
    """Which program a hyperfine command ran: weblogon or the floor through the input launcher, or
    the floor on its own."""
    if "weblogon_run_with_input" not in command:
        return "floor_alone"
    return "floor" if "./weblogon_floor" in command else "weblogon"


def wall_rounds(results, scenario):
    """Per round, the median time of each program; and all times of each program."""
    rounds, times = [], {"weblogon": [], "floor": [], "floor_alone": []}
    for path in sorted(glob.glob(os.path.join(results, f"{scenario}.hyperfine.*.json"))):
        with open(path) as f:
            data = json.load(f)
        medians = {}
        for result in data["results"]:
            who = role(result["command"])
            times[who].extend(result["times"])
            medians[who] = statistics.median(result["times"])
        rounds.append(medians)
    return rounds, times


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise ValueError(f"no total in {path}")


LINE = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(\S*?):(?!:)(.*?)(?: \[[^\]]*\])?$")


def inclusive_costs(path):
    """Function name -> its largest inclusive cost in a callgrind_annotate --inclusive listing."""
    costs = {}
    with open(path) as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            cost = int(m.group(1).replace(",", ""))
            name = m.group(3)
            costs[name] = max(costs.get(name, 0), cost)
    return costs


def cost_of(costs, function):
    if function.endswith("("):
        return max((c for n, c in costs.items() if n.startswith(function)), default=0)
    return costs.get(function, 0)


def wrk_rates(results, target):
    rates, failures = [], 0
    for path in sorted(glob.glob(os.path.join(results, f"wrk.{target}.*.txt"))):
        with open(path) as f:
            text = f.read()
        m = re.search(r"Requests/sec:\s+([\d.]+)", text)
        if not m:
            raise ValueError(f"no rate in {path}")
        rates.append(float(m.group(1)))
        for pattern in (r"Non-2xx or 3xx responses:\s+(\d+)", r"Socket errors:.*?(\d+)"):
            failures += sum(int(n) for n in re.findall(pattern, text))
    return rates, failures


def gbench(results):
    """Benchmark name -> (cpu time, real time) in ns, the median of the repetitions."""
    with open(os.path.join(results, "gbench.json")) as f:
        data = json.load(f)
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        unit = scale[b.get("time_unit", "ns")]
        runs.setdefault(name, []).append((b["cpu_time"] * unit, b["real_time"] * unit))
    return {name: (statistics.median(c for c, _ in v), statistics.median(r for _, r in v))
            for name, v in runs.items()}


def fmt_ratio(x):
    return f"{x:.2f}x"


def fmt_time(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns:.0f} ns"


def verdict(ok):
    return "**met**" if ok else "**not met**"


def main():
    results = sys.argv[1]
    machine = load_machine(results)
    out = []
    w = out.append

    w("# Performance")
    w("")
    w("Generated by `make bench` (`scripts/bench.sh`, `bench/report.py`); do not edit by hand.")
    w(f"Last run: {machine['date']}.")
    w("")
    w("A CGI program pays for a whole process on every request, so a request costs start-up plus")
    w("work. The floor is the cheapest program that could answer the same request:")
    w("`bench/floor.c`, plain C, which reads the POST body, writes the same CGI header and copies")
    w("the template unchanged to standard output. Every figure below compares weblogon with the")
    w("floor, or a code path with a baseline, measured side by side in the same run; absolute")
    w("times are shown only to say what the ratios are made of, and depend on the machine and on")
    w("its load.")
    w("")

    # Whole process: wall time and instructions.
    wall = {}
    instructions = {}
    for name, _, _ in SCENARIOS:
        wall[name] = wall_rounds(results, name)
        instructions[name] = (
            callgrind_total(os.path.join(results, f"{name}.weblogon.callgrind")),
            callgrind_total(os.path.join(results, f"{name}.weblogon_floor.callgrind")),
        )
    rates = {t: wrk_rates(results, t) for t in ("weblogon", "floor")}
    bench = gbench(results)

    def wall_ratio(name):
        """Medians over the rounds of: weblogon's wall time over the floor's, taking out of both
        the launcher's exec, that is, weblogon's extra time over the floor started on its own;
        the plain ratio of the two started through the launcher; and the lowest and highest
        round of the first."""
        rounds = wall[name][0]
        ratios = [(r["weblogon"] - r["floor"] + r["floor_alone"]) / r["floor_alone"] for r in rounds]
        plain = [r["weblogon"] / r["floor"] for r in rounds]
        return (statistics.median(plain), statistics.median(ratios), min(ratios), max(ratios))

    refused_launched, refused_wall, _, _ = wall_ratio("refused_fake")
    refused_instr = instructions["refused_fake"][0] / instructions["refused_fake"][1]
    w_rate = statistics.median(rates["weblogon"][0])
    f_rate = statistics.median(rates["floor"][0])
    throughput_share = w_rate / f_rate
    throughput_failures = rates["weblogon"][1] + rates["floor"][1]

    sizes = [("1 KB", 1 << 10), ("100 KB", 100 << 10), ("10 MB", 10 << 20)]
    render = {label: bench[f"BM_Render/{size}"][0] for label, size in sizes}
    copy = {label: bench[f"BM_CopyTemplate/{size}"][0] for label, size in sizes}
    per_kb = {label: render[label] / (size / 1024) for label, size in sizes}
    linear_factor = per_kb["10 MB"] / per_kb["100 KB"]
    linear = 1 / LINEARITY_TOLERANCE <= linear_factor <= LINEARITY_TOLERANCE

    w("## Targets")
    w("")
    w("| target | measured | |")
    w("|---|---|---|")
    w(f"| weblogon with the fake client library within {WALL_TARGET}x of the floor's wall time "
      f"per request | {fmt_ratio(refused_wall)} (both through the input launcher: "
      f"{fmt_ratio(refused_launched)}) | {verdict(refused_wall <= WALL_TARGET)} |")
    w(f"| ... and within {INSTRUCTION_TARGET}x of its instructions | {fmt_ratio(refused_instr)} "
      f"| {verdict(refused_instr <= INSTRUCTION_TARGET)} |")
    w(f"| the renderer's cost grows linearly with template size | time per KB at 10 MB is "
      f"{fmt_ratio(linear_factor)} that at 100 KB | {verdict(linear)} |")
    w(f"| through lighttpd, at least {THROUGHPUT_TARGET:.0%} of the floor's requests per second "
      f"| {throughput_share:.0%} | "
      f"{verdict(throughput_share >= THROUGHPUT_TARGET and throughput_failures == 0)} |")
    w("")
    if throughput_failures:
        w(f"wrk saw {throughput_failures} failed requests or socket errors: the throughput figure "
          "does not count.")
        w("")

    w("## Figures")
    w("")
    w("### Whole process, per request")
    w("")
    w(f"Wall time from hyperfine (`-N`, no shell), {machine['rounds']} rounds of "
      f"{machine['runs']} runs of each program ({machine['standin_runs']} with the stand-in), each "
      "round starting with another of the programs compared; instructions from callgrind (every "
      "instruction of the process, the dynamic loader's included).")
    w("")
    w("| scenario | wall time, weblogon / floor | rounds | both through the launcher | "
      "instructions, weblogon / floor |")
    w("|---|---|---|---|---|")
    for name, label, template in SCENARIOS:
        launched, ratio, low, high = wall_ratio(name)
        wi, fi = instructions[name]
        w(f"| {label}; the floor copies `{template}` | **{fmt_ratio(ratio)}** | "
          f"{fmt_ratio(low)} – {fmt_ratio(high)} | {fmt_ratio(launched)} | "
          f"**{fmt_ratio(wi / fi)}** ({wi:,} / {fi:,}) |")
    w("")
    times = wall["refused_fake"][1]
    w("How the wall-time ratio is made (medians of the first scenario's runs): hyperfine gives a "
      "program no standard input, so weblogon and the floor each get the request body from "
      "`weblogon_run_with_input`, a statically linked launcher that opens the body file and "
      "execs the program: weblogon "
      f"{fmt_time(statistics.median(times['weblogon']) * 1e9)}, the floor "
      f"{fmt_time(statistics.median(times['floor']) * 1e9)}. The floor also runs on its own, "
      f"reading an empty body: {fmt_time(statistics.median(times['floor_alone']) * 1e9)}. The "
      "launcher's exec costs both the same, so the ratio is weblogon's extra time over the "
      "floor's, over the floor started on its own as a web server would start either: "
      "(weblogon − floor + floor alone) / floor alone, in each round; the table has the median "
      "and the spread of the rounds, and the plain ratio of the two run through the launcher.")
    w("")
    w("The stand-in scenario is dominated by txserver's password check (argon2id, by design "
      "slow), which runs in another process: its wall-time ratio says how much slower a real "
      "logon is than the floor, not what weblogon costs; its instruction ratio counts weblogon's "
      "process only, which loads the stand-in library and the shared C++ runtime it needs.")
    w("")

    w("### Where weblogon's instructions go")
    w("")
    w("The refused logon with the fake client library, from callgrind's inclusive costs:")
    w("")
    w_costs = inclusive_costs(os.path.join(results, "refused_fake.weblogon.callgrind.inclusive"))
    f_costs = inclusive_costs(
        os.path.join(results, "refused_fake.weblogon_floor.callgrind.inclusive"))
    w_total, f_total = instructions["refused_fake"]
    w("| part | weblogon | floor |")
    w("|---|---|---|")
    shown = 0
    for label, function, in_floor in BREAKDOWN:
        cost = cost_of(w_costs, function)
        if cost == 0:
            continue
        shown += cost
        floor_cost = f"{cost_of(f_costs, function):,}" if in_floor else ""
        w(f"| {label} | {cost:,} | {floor_cost} |")
    w(f"| the rest: C runtime start and exit, main's own work | {w_total - shown:,} | "
      f"{f_total - cost_of(f_costs, '_dl_start'):,} |")
    w(f"| **whole process** | **{w_total:,}** | **{f_total:,}** |")
    w("")

    w("### Through lighttpd")
    w("")
    w(f"wrk, one thread and {machine['wrk_connections']} connections, POSTs the refused "
      "logon to weblogon and to the floor, each a CGI program of the same lighttpd, in rounds "
      f"of {machine['wrk_seconds']} s that "
      "alternate the two.")
    w("")
    w("| program | requests per second (median of rounds) | rounds |")
    w("|---|---|---|")
    w(f"| floor | {f_rate:.0f} | {', '.join(f'{r:.0f}' for r in rates['floor'][0])} |")
    w(f"| weblogon | {w_rate:.0f} | {', '.join(f'{r:.0f}' for r in rates['weblogon'][0])} |")
    w(f"| **weblogon / floor** | **{throughput_share:.0%}** | |")
    w("")

    w("### In process")
    w("")
    w("Google Benchmark (`bench/weblogon_bench.cpp`), CPU time, median of the repetitions.")
    w("")
    w("| code path | time | beside its baseline |")
    w("|---|---|---|")
    copy_body = bench["BM_CopyBody"][0]
    w(f"| decoder, 8,191-character body of about 250 short fields | "
      f"{fmt_time(bench['BM_DecodeManyFields'][0])} | "
      f"{fmt_ratio(bench['BM_DecodeManyFields'][0] / copy_body)} a fresh table and a copy |")
    w(f"| decoder, 8,191-character body of one field of percent escapes | "
      f"{fmt_time(bench['BM_DecodeOneField'][0])} | "
      f"{fmt_ratio(bench['BM_DecodeOneField'][0] / copy_body)} a fresh table and a copy |")
    first = bench["BM_TableGetFirst"][0]
    for key, label in (("BM_TableGetFirst", "table of 512 names, get the first"),
                       ("BM_TableGetLast", "table of 512 names, get the last"),
                       ("BM_TableGetAbsent", "table of 512 names, get an absent one"),
                       ("BM_TablePutOverflow", "table of 512 names, put a new one (overflow slot)")):
        w(f"| {label} | {fmt_time(bench[key][0])} | {fmt_ratio(bench[key][0] / first)} "
          "getting the first |")
    for label, _ in sizes:
        w(f"| renderer, {label} template | {fmt_time(render[label])} "
          f"({fmt_time(per_kb[label])} per KB) | {fmt_ratio(render[label] / copy[label])} "
          "copying the file |")
    w("")
    w("The templates have a placeholder every 20-odd characters, lines like the logon page's "
      "and a table like a failed call's. Time per KB: "
      + ", ".join(f"{fmt_time(per_kb[label])} at {label}" for label, _ in sizes)
      + "; the 1 KB figure carries the fixed cost of opening the file.")
    w("")

    w("## What was removed, and what is left")
    w("")
    w("Where the time went, found with callgrind and strace on the refused logon, and what was "
      "done about it (every byte of output unchanged; the tests and a comparison of the old and "
      "new programs' output on generated templates up to 10 MB say so):")
    w("")
    w("- **Library start-up and dynamic loading.** `std::filesystem::read_symlink`, used once to "
      "find the client library beside the program, pulled most of the C++ runtime's locale "
      "code into the statically linked program: 1.2 MB of code and 3,208 relocations that the "
      "dynamic loader applied at every start. `readlink(2)` does the same: 0.2 MB and 749. "
      "(Linking the C++ runtime statically, done before, had already removed the loading of "
      "`libstdc++.so`.)")
    w("- **Unbuffered reads.** The renderer read templates with one `getc` per character; it now "
      "reads 64 KiB blocks and cuts the 254-character pieces in memory.")
    w("- **Clearing memory never read.** The variable table zeroed its 513 slots (66 KB, 17 pages "
      "to fault in) on every request; slots are now initialised when taken.")
    w("- Together: 274,754 instructions per refused logon before, against the floor's 108,254 "
      "(2.54x); the table above has the figure now.")
    w("- **Static initialisers**: none run beyond the C runtime's. **Writes**: standard output is "
      "unbuffered, so the header goes out in one write and the page in blocks of 8 KB: two "
      "writes for the sample templates, as the floor makes.")
    w("- **Left as it is:** the dynamic loader's own start-up and libc's relocation, which the "
      "floor pays too; loading the client library with `dlopen`, which is what the program is "
      "for; `setlocale`, which the client library may need. A web server gives a CGI program no "
      "`LANG`, so it costs little there; run by hand under a UTF-8 locale it costs about 160,000 "
      "instructions.")
    w("- **Noticed:** a logon accepted while many session status files sit in the status folder "
      "costs a `stat` per file: the program numbers the files from 1 and takes the first free "
      "name. The benchmarks empty the folder between runs.")
    w("")

    w("## The machine")
    w("")
    w("| | |")
    w("|---|---|")
    for key, label in (("cpu", "CPU"), ("cores", "cores"), ("memory", "memory"),
                       ("kernel", "kernel"), ("os", "system"), ("compiler", "compiler"),
                       ("build_type", "build type"), ("hyperfine", "hyperfine"),
                       ("valgrind", "valgrind"), ("wrk", "wrk"), ("lighttpd", "lighttpd"),
                       ("load_before", "load average before the run"),
                       ("load_after", "load average after the run")):
        w(f"| {label} | {machine.get(key, '?')} |")
    w(f"| weblogon's code, the floor's | {int(machine['weblogon_text']):,} bytes, "
      f"{int(machine['floor_text']):,} bytes |")
    w("")
    w("The machine is shared: other work running at the same time slows both programs of a "
      "comparison alike within a round, and the rounds alternate their order, but a ratio can "
      "still move by a few hundredths between runs. Instruction counts do not depend on the load.")
    w("")

    w("## Reproducing")
    w("")
    w("    scripts/install-deps.sh build bench   # hyperfine, wrk, valgrind, lighttpd, curl, python3")
    w("    make bench                            # builds build/ and writes this file")
    w("")
    w("or on any optimised build folder: `scripts/bench.sh BUILD_DIR [REPORT]`;")
    w("`WEBLOGON_BENCH_QUICK=1` makes a short run to try the script. The raw output of every tool "
      "stays in `BUILD_DIR/bench-run/results/`. The commands it ran (run folder "
      "`BUILD_DIR/bench-run`):")
    w("")
    with open(os.path.join(results, "commands.txt")) as f:
        seen = set()
        for line in f:
            # One line per kind of command: the rounds repeat them with other file names.
            key = re.sub(r"\.\d+\.json", ".N.json", line.strip())
            key = re.sub(r"/[^ ]*/bench-run", "$RUN", key)
            key = re.sub(r"/[^ ]*/bin/", "$BIN/", key)
            key = re.sub(r"/tmp/weblogon-bench-status\.\w+", "$STATUS", key)
            key = re.sub(r"(wrk\.\w+)\.\d+\.txt", r"\1.N.txt", key)
            if key in seen:
                continue
            seen.add(key)
            w(f"    {key}")
    w("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
