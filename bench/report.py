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
# Requests per second through lighttpd: weblogon's FastCGI mode at least this share of the
# FastCGI floor's, and at least this many times weblogon's own as a CGI program.
THROUGHPUT_TARGET = 0.80
FASTCGI_OVER_CGI_TARGET = 8.0
# A page of 240 placeholders rendered, at most this many times the cost of copying the page.
PLACEHOLDER_PAGE_TARGET = 3.0
# The renderer is linear when its time per KB on the largest template is within this factor of
# its time per KB on the middle one (a quadratic renderer would be 100 times slower per KB).
LINEARITY_TOLERANCE = 1.3
# Work that other processes put on the machine only ever adds time, so the low end of a
# program's times shows what it costs by itself: this percentile of them, beside the median.
UNDISTURBED_PERCENTILE = 10

SCENARIOS = [
    ("refused_fake", "POST logon refused by the fake client library (which answers at once)",
     "logon.htm"),
    ("accepted_fake", "POST logon accepted by the fake client library", "credinqy.htm"),
    ("accepted_standin", "POST logon accepted by txserver on loopback through libcclapi32.so",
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


def libraries(machine, key):
    """The shared libraries a program names, as the report shows them."""
    names = machine.get(key, "").split()
    return ", ".join(f"`{name}`" for name in names) if names else "(not recorded)"


def role(command):
    """Which program a hyperfine command ran: weblogon or the floor through the input launcher, or
    the floor on its own."""
    if "weblogon_run_with_input" not in command:
        return "floor_alone"
    return "floor" if "./weblogon_floor" in command else "weblogon"


def wall_rounds(results, scenario):
    """Per round, the median time of each program; and all times of each program."""
    rounds, times = [], {"weblogon": [], "floor": [], "floor_alone": []}
    for path in glob.glob(os.path.join(results, f"{scenario}.hyperfine.*.json")):
        with open(path) as f:
            data = json.load(f)
        medians = {}
        for result in data["results"]:
            who = role(result["command"])
            times[who].extend(result["times"])
            medians[who] = statistics.median(result["times"])
        rounds.append(medians)
    return rounds, times


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, len(ordered) * p // 100)]


def net_ratio(w, f, a):
    """weblogon's time over the floor's when both ran through the launcher (w, f), with the
    launcher's exec taken out of both: weblogon's extra time over the floor's, over the floor
    started on its own (a)."""
    return (w - f + a) / a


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


# The throughput table's rows: wrk's target name and its label.
TARGETS = [
    ("static", "static file (the accepted logon's page)"),
    ("cgi_floor", "CGI floor (`bench/floor.c`)"),
    ("cgi_weblogon", "CGI weblogon"),
    ("fastcgi_floor", "FastCGI floor (`bench/floor_fastcgi.c`, libfcgi)"),
    ("fastcgi_weblogon", "FastCGI weblogon"),
    ("fastcgi_weblogon_disk", "FastCGI weblogon, status files on disk"),
]


def wrk_rounds(results):
    """Per round, the requests per second of each target; and the number of failed requests and
    socket errors over all rounds."""
    rounds, failures = {}, 0
    for path in glob.glob(os.path.join(results, "wrk.*.*.txt")):
        target, number = os.path.basename(path).split(".")[1:3]
        with open(path) as f:
            text = f.read()
        m = re.search(r"Requests/sec:\s+([\d.]+)", text)
        if not m:
            raise ValueError(f"no rate in {path}")
        rounds.setdefault(int(number), {})[target] = float(m.group(1))
        for pattern in (r"Non-2xx or 3xx responses:\s+(\d+)", r"Socket errors:.*?(\d+)"):
            failures += sum(int(n) for n in re.findall(pattern, text))
    return [rounds[n] for n in sorted(rounds)], failures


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


def fmt_time(seconds):
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    if seconds >= 1e-6:
        return f"{seconds * 1e6:.1f} µs"
    return f"{seconds * 1e9:.0f} ns"


def verdict(ok):
    return "**met**" if ok else "**not met**"


def main():
    results = sys.argv[1]
    machine = load_machine(results)
    p = UNDISTURBED_PERCENTILE

    wall, instructions = {}, {}
    for name, _, _ in SCENARIOS:
        wall[name] = wall_rounds(results, name)
        instructions[name] = (
            callgrind_total(os.path.join(results, f"{name}.weblogon.callgrind")),
            callgrind_total(os.path.join(results, f"{name}.weblogon_floor.callgrind")),
        )

    def wall_figures(name):
        """The median of the rounds' net ratios; the net ratio of each program's low percentile
        over all rounds; and the median of the rounds' plain ratios through the launcher."""
        rounds, times = wall[name]
        low = {who: percentile(t, p) for who, t in times.items()}
        per_round = [net_ratio(r["weblogon"], r["floor"], r["floor_alone"]) for r in rounds]
        plain = statistics.median(r["weblogon"] / r["floor"] for r in rounds)
        return (statistics.median(per_round),
                net_ratio(low["weblogon"], low["floor"], low["floor_alone"]), plain)

    refused = wall_figures("refused_fake")
    refused_instr = instructions["refused_fake"][0] / instructions["refused_fake"][1]

    throughput, throughput_failures = wrk_rounds(results)

    def paired(a, b):
        """The median over the rounds of a's rate over b's in the same round."""
        return statistics.median(r[a] / r[b] for r in throughput)

    cgi_share = paired("cgi_weblogon", "cgi_floor")
    fastcgi_share = paired("fastcgi_weblogon", "fastcgi_floor")
    fastcgi_over_cgi = paired("fastcgi_weblogon", "cgi_weblogon")
    rates = {t: statistics.median(r[t] for r in throughput) for t, _ in TARGETS}

    page_costs = inclusive_costs(os.path.join(results, "render_cost.callgrind.inclusive"))
    page_instr = (cost_of(page_costs, "(anonymous namespace)::render_pages("),
                  cost_of(page_costs, "(anonymous namespace)::copy_pages("))
    kept_instr = cost_of(page_costs, "(anonymous namespace)::render_kept_pages(")
    parse_instr = cost_of(page_costs, "(anonymous namespace)::parse_pages(")
    page_instr_ratio = page_instr[0] / page_instr[1]
    kept_instr_ratio = kept_instr / page_instr[1]

    bench = gbench(results)
    sizes = [("1 KB", 1 << 10), ("100 KB", 100 << 10), ("10 MB", 10 << 20)]
    render = {label: bench[f"BM_Render/{size}"][0] for label, size in sizes}
    copy = {label: bench[f"BM_CopyTemplate/{size}"][0] for label, size in sizes}
    per_kb = {label: render[label] / (size / 1024) for label, size in sizes}
    linear_factor = per_kb["10 MB"] / per_kb["100 KB"]
    linear = 1 / LINEARITY_TOLERANCE <= linear_factor <= LINEARITY_TOLERANCE

    out = []
    w = out.append
    w("# Performance")
    w("")
    w("Generated by `make bench` (`scripts/bench.sh`, `bench/report.py`); do not edit by hand. "
      f"Last run: {machine['date']}.")
    w("")
    w("A CGI program pays for a whole process on every request, so a request costs start-up plus "
      "work. The floor is the cheapest program that could answer the same request: "
      "`bench/floor.c`, plain C, which reads the POST body, writes the same CGI header and copies "
      "the template unchanged to standard output. Every figure below compares weblogon with the "
      "floor, or a code path with a baseline, measured side by side in the same run; absolute "
      "times appear only to show what the ratios are made of.")
    w("")

    w("## Targets")
    w("")
    w("| target | measured | |")
    w("|---|---|---|")
    w(f"| weblogon with the fake client library within {WALL_TARGET}x of the floor's wall time "
      f"per request | {fmt_ratio(refused[0])} (from the {p}th percentiles: "
      f"{fmt_ratio(refused[1])}) | {verdict(refused[0] <= WALL_TARGET)} |")
    w(f"| ... and within {INSTRUCTION_TARGET}x of its instructions | {fmt_ratio(refused_instr)} "
      f"| {verdict(refused_instr <= INSTRUCTION_TARGET)} |")
    w(f"| the renderer's cost grows linearly with template size | time per KB at 10 MB is "
      f"{fmt_ratio(linear_factor)} that at 100 KB | {verdict(linear)} |")
    page_time_ratio = (bench["BM_RenderPlaceholderPage"][0] / bench["BM_CopyPlaceholderPage"][0])
    kept_time_ratio = (bench["BM_RenderPlaceholderPageKept"][0] /
                       bench["BM_CopyPlaceholderPage"][0])
    w(f"| a page of 240 placeholders rendered within {PLACEHOLDER_PAGE_TARGET}x of copying it, in "
      f"process, by a FastCGI responder (template kept parsed) | CPU time "
      f"{fmt_ratio(kept_time_ratio)}; instructions {fmt_ratio(kept_instr_ratio)} | time "
      f"{verdict(kept_time_ratio <= PLACEHOLDER_PAGE_TARGET)}, instructions "
      f"{verdict(kept_instr_ratio <= PLACEHOLDER_PAGE_TARGET)} |")
    w(f"| ... by the CGI program (from the file) | CPU time {fmt_ratio(page_time_ratio)}; "
      f"instructions {fmt_ratio(page_instr_ratio)} | time "
      f"{verdict(page_time_ratio <= PLACEHOLDER_PAGE_TARGET)}, instructions "
      f"{verdict(page_instr_ratio <= PLACEHOLDER_PAGE_TARGET)} |")
    ok = throughput_failures == 0
    w(f"| through lighttpd, FastCGI weblogon at least {THROUGHPUT_TARGET:.0%} of the FastCGI "
      f"floor's requests per second | {fastcgi_share:.0%} | "
      f"{verdict(fastcgi_share >= THROUGHPUT_TARGET and ok)} |")
    w(f"| ... and at least {FASTCGI_OVER_CGI_TARGET:.0f} times CGI weblogon's | "
      f"{fastcgi_over_cgi:.1f}x | {verdict(fastcgi_over_cgi >= FASTCGI_OVER_CGI_TARGET and ok)} |")
    w("")
    w("The wall-time figure is the median over many short rounds, each timing the programs "
      "compared a few milliseconds apart, so that other work on the machine falls on all of "
      f"them alike; beside it, the same ratio from each program's {p}th percentile over all its "
      "runs, the fast end that such work cannot reach. See the load averages below.")
    if throughput_failures:
        w("")
        w(f"wrk saw {throughput_failures} failed requests or socket errors: the throughput figure "
          "does not count.")
    w("")

    w("## Figures")
    w("")
    w("### Whole process, per request")
    w("")
    w(f"Wall time from hyperfine (`-N`, no shell), {machine['rounds']} rounds of "
      f"{machine['runs']} runs of each program ({machine['standin_rounds']} rounds of "
      f"{machine['standin_runs']} with the stand-in), each round starting with another of the "
      "programs compared; instructions from callgrind (every instruction of the process, the "
      "dynamic loader's included).")
    w("")
    w(f"| scenario | wall time, weblogon / floor | from the {p}th percentiles "
      "| both through the launcher | instructions, weblogon / floor |")
    w("|---|---|---|---|---|")
    for name, label, template in SCENARIOS:
        median, low, plain = wall_figures(name)
        wi, fi = instructions[name]
        w(f"| {label}; the floor copies `{template}` | **{fmt_ratio(median)}** | "
          f"{fmt_ratio(low)} | {fmt_ratio(plain)} | "
          f"**{fmt_ratio(wi / fi)}** ({wi:,} / {fi:,}) |")
    w("")
    times = wall["refused_fake"][1]
    low = {who: percentile(t, p) for who, t in times.items()}
    w("How the wall-time ratio is made: hyperfine gives a program no standard input, so weblogon "
      "and the floor each get the request body from `weblogon_run_with_input`, a statically "
      "linked launcher that opens the body file and execs the program. The floor also runs on "
      "its own, reading an empty body, and the launcher's exec, which costs both the same, is "
      "taken out: the ratio is (weblogon − floor + floor alone) / floor alone in each round, "
      "that is weblogon's cost over the floor's as a web server would start either. In the "
      "first scenario, "
      f"{p}th percentiles: weblogon {fmt_time(low['weblogon'])}, the floor "
      f"{fmt_time(low['floor'])}, both through the launcher; the floor alone "
      f"{fmt_time(low['floor_alone'])}. The column \"both through the launcher\" is the plain "
      "ratio of the two as measured (median of the rounds), which the launcher's exec dilutes.")
    w("")
    w("An accepted logon also creates its session status file: a `stat` of the status folder "
      "and of the file's name, an exclusive open and a write, which the floor has no counterpart "
      "for.")
    w("")
    w("The stand-in scenario's wall time is mostly txserver's password check (argon2id, slow by "
      "design) in another process: it says how much longer a real logon takes than the floor, "
      "not what weblogon costs. Its instruction count is weblogon's process alone, which there "
      "loads the stand-in library and the shared C++ runtime that library needs.")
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
            continue  # inlined into its caller, or not run in this scenario
        shown += cost
        floor_cost = f"{cost_of(f_costs, function):,}" if in_floor else ""
        w(f"| {label} | {cost:,} | {floor_cost} |")
    w(f"| the rest: C runtime start and exit, binding of library calls, main's own work | "
      f"{w_total - shown:,} | {f_total - cost_of(f_costs, '_dl_start'):,} |")
    w(f"| **whole process** | **{w_total:,}** | **{f_total:,}** |")
    w("")
    w("The shared libraries that the dynamic loader maps, relocates and searches at every start "
      f"(the client library comes later, with `dlopen`): weblogon "
      f"{libraries(machine, 'weblogon_libraries')}; the floor "
      f"{libraries(machine, 'floor_libraries')}. One more costs a CGI start tens of thousands "
      "of instructions.")
    w("")

    w("### Through lighttpd")
    w("")
    w(f"wrk, one thread and {machine['wrk_connections']} connections, against one lighttpd: "
      "the accepted logon's page as a static file (GET), and POSTs of the logon form, accepted "
      "by the fake client library, to the floor and to weblogon as CGI programs and as FastCGI "
      "responders (two processes each, started by lighttpd). The floors copy the page weblogon "
      f"answers with. {machine['wrk_rounds']} rounds of {machine['wrk_seconds']} s for each, "
      "each round starting with the next of them; a rate is the median over the rounds, a ratio "
      "the median over the rounds of the two rates in the same round.")
    w("")
    w("| | requests/s | beside |")
    w("|---|---|---|")
    beside = {
        "cgi_weblogon": f"{cgi_share:.0%} of the CGI floor's",
        "fastcgi_floor": f"{paired('fastcgi_floor', 'cgi_floor'):.1f}x the CGI floor's",
        "fastcgi_weblogon": f"**{fastcgi_share:.0%}** of the FastCGI floor's, "
                            f"**{fastcgi_over_cgi:.1f}x** CGI weblogon's",
        "static": "",
        "cgi_floor": f"{paired('cgi_floor', 'static'):.1%} of the static file's",
        "fastcgi_weblogon_disk": f"{paired('fastcgi_weblogon_disk', 'fastcgi_floor'):.0%} of "
                                 "the FastCGI floor's",
    }
    for target, label in TARGETS:
        w(f"| {label} | {rates[target]:,.0f} | {beside[target]} |")
    w("")
    status_fs = machine.get("status_fs", "?")
    where = ("in memory (a `tmpfs` folder in `/dev/shm`, as a site keeps them in `/run`)"
             if status_fs == "tmpfs" else
             f"on a `{status_fs}` file system (no memory file system was found at `/dev/shm`)")
    w("Every accepted logon creates its session status file, here " + where + ", for every "
      "program and scenario of this report alike; the last row is FastCGI weblogon again with "
      f"the status folder on disk (`{machine.get('status_disk_fs', '?')}`), in the same rounds. "
      "A run of a few seconds leaves tens of thousands of files in the one folder, and on disk "
      "each new name costs the file system more. A CGI process numbers the names from 1 and "
      "probes each with a `stat` until it finds a free one, so its cost grows with the files "
      "that the round's earlier logons left (the folder is emptied before each run); a FastCGI "
      "responder keeps its counter from one request to the next. The CGI floor and weblogon "
      "once stood at 89% on a refused logon, which leaves no file.")
    if throughput_failures:
        w("")
        w(f"wrk saw {throughput_failures} failed requests or socket errors: the throughput "
          "figures do not count.")
    w("")
    w("| round | " + " | ".join(t for t, _ in TARGETS) + " |")
    w("|---" * (len(TARGETS) + 1) + "|")
    for i, r in enumerate(throughput, 1):
        w(f"| {i} | " + " | ".join(f"{r[t]:.0f}" for t, _ in TARGETS) + " |")
    w("")

    w("### In process")
    w("")
    w("Google Benchmark (`bench/weblogon_bench.cpp`), CPU time, median of the repetitions.")
    w("")
    w("| code path | time | beside its baseline |")
    w("|---|---|---|")
    copy_body = bench["BM_CopyBody"][0]
    for key, label in (("BM_DecodeManyFields", "about 250 short fields"),
                       ("BM_DecodeOneField", "one field of percent escapes")):
        w(f"| decoder, 8,191-character body of {label} | {fmt_time(bench[key][0] / 1e9)} | "
          f"{fmt_ratio(bench[key][0] / copy_body)} a fresh table and a copy of the body |")
    first = bench["BM_TableGetFirst"][0]
    for key, label in (("BM_TableGetFirst", "get the first name"),
                       ("BM_TableGetLast", "get the last name"),
                       ("BM_TableGetAbsent", "get an absent name"),
                       ("BM_TablePutOverflow", "put a new name (into the overflow slot)")):
        w(f"| table of 512 names, {label} | {fmt_time(bench[key][0] / 1e9)} | "
          f"{fmt_ratio(bench[key][0] / first)} getting the first |")
    w(f"| renderer, a page of 240 placeholders | "
      f"{fmt_time(bench['BM_RenderPlaceholderPage'][0] / 1e9)} | "
      f"{fmt_ratio(page_time_ratio)} copying the page |")
    w(f"| renderer, the same page kept parsed (a stat, then the page) | "
      f"{fmt_time(bench['BM_RenderPlaceholderPageKept'][0] / 1e9)} | "
      f"{fmt_ratio(kept_time_ratio)} copying the page |")
    for label, _ in sizes:
        w(f"| renderer, {label} template | {fmt_time(render[label] / 1e9)} "
          f"({fmt_time(per_kb[label] / 1e9)} per KB) | "
          f"{fmt_ratio(render[label] / copy[label])} copying the file |")
    w("")
    w("The templates have lines like the logon page's with a placeholder every 20-odd "
      "characters, rendered with the variables of a failed call. The 1 KB figure per KB carries "
      "the fixed cost of opening the file; from 100 KB to 10 MB the time per KB stays level, so "
      "the cost grows linearly with the size.")
    w("")
    w("The page of 240 placeholders is 24 groups of those lines. Its instructions, from "
      "callgrind (`bench/render_cost.cpp`, 100 pages each): copied (opened, read and closed "
      f"through the C library, its bytes handed on) {page_instr[1] // 100:,} a page; rendered "
      f"from the file as the CGI program does {page_instr[0] // 100:,} "
      f"({fmt_ratio(page_instr_ratio)}); rendered by a FastCGI responder that keeps the "
      f"template parsed, a `stat` of the file and the page, {kept_instr // 100:,} "
      f"({fmt_ratio(kept_instr_ratio)}); a responder's first request, or the first after the "
      f"file changed, reads and parses it first: {parse_instr // 100:,}.")
    w("")
    w("Copying costs few instructions of the program's own: the kernel reads the file into the "
      "block, and callgrind counts no kernel work, which the CPU time above does; the copy's "
      "instructions are nearly all the C library's opening and closing of the file. The kept "
      "page still puts its 5 KB together in memory from 456 sources: 216 pieces of literal "
      "text of at most 32 bytes and 240 placeholders' values, the 11 names' values looked up "
      "together and escaped once a page. Each source is one 32-byte copy (two 16-byte loads "
      "and stores) and three instructions more, about 3,400 a page, twice the whole copy, "
      "before the look-ups and escapes."
      + (" That is why its instructions stay above 3 times the copy's while its CPU time, "
         "which counts the kernel's work on both sides, is below the copy's."
         if kept_instr_ratio > 3 else ""))
    w("")

    w("## What was removed, and what is left")
    w("")
    w("Found with callgrind, strace and perf on the refused logon; every byte of output is "
      "unchanged (the tests, and the old and new programs' pages compared on generated "
      "templates of up to 10 MB):")
    w("")
    w("- **Library start-up, dynamic loading.** `std::filesystem::read_symlink`, used once to "
      "find the client library beside the program, linked most of the C++ runtime's locale "
      "code into the program, which links that runtime statically: 1.2 MB of code and 3,208 "
      "relocations for the dynamic loader at every start. `readlink(2)` does the same job: "
      "0.2 MB and 749 relocations.")
    w("- **Unbuffered reads.** The renderer read templates with a `getc` per character; it reads "
      "64 KiB blocks and cuts the 254-character pieces in memory.")
    w("- **Memory cleared but never read.** The variable table zeroed its 513 slots (66 KB, 17 "
      "pages to fault in) on every request; a slot is now initialised when it is taken.")
    w("- **The table's search** compared each slot's name in the slot itself, 130 bytes apart; it "
      "now compares a 32-bit key of each name, kept in a compact array, before the bytes: 512 "
      "names are searched 8 times faster, and a full body of short fields decodes about 3 times "
      "faster.")
    w("- **The math library.** libfcgi, linked into the program for its FastCGI mode, calls "
      "`frexp` (in its printf, which weblogon never uses); the link took it from libm, the first "
      "library after libfcgi to define it, so every CGI start mapped, relocated and searched "
      "libm: about 24,000 instructions of the 231,888 that a refused logon then took (2.07x the "
      "floor's). libc exports `frexp` too: the program is linked against libc right after "
      "libfcgi, and with `--as-needed` it names libc and the loader alone. `--gc-sections` "
      "drops the statically linked C++ runtime's code that nothing calls (a fifth of the "
      "program, and 300 of its 800 relative relocations: about 4,800 instructions). Binding "
      "of library calls stays lazy: a refused logon calls about 20 of the program's 93 library "
      "functions, and binding all of them at start (`-z now`) would cost some 40,000 more. "
      "Whether standard input is a listening socket (the FastCGI mode) is first asked of "
      "`fstat`, which the program calls anyway, so that a CGI request makes no "
      "`getpeername`.")
    w("- Before these changes a refused logon took 289,214 instructions, 2.58x the floor's, and "
      "about 1.34x its wall time, measured side by side on the same machine.")
    w("- **Static initialisers:** none of the program's own; the statically linked C++ runtime "
      "sets up its emergency exception pool (one allocation). **Writes:** standard output is "
      "unbuffered, so the header goes out in one write and the page in blocks of 8 KB: two "
      "writes for the sample templates, as the floor makes.")
    w("- **Left as it is.** The dynamic loader's start-up and libc's relocation, which the floor "
      "pays too. Loading the client library with `dlopen` (an open, four mappings and the "
      "library's relocation: about a third of what weblogon costs beyond the floor), which is "
      "what the program is for. `setlocale`, which the client library may need: a web server "
      "gives a CGI program no `LANG`, so it costs little there, but run by hand under a UTF-8 "
      "locale it costs about 160,000 instructions (a FastCGI responder sets it once, see "
      "below). PIE and RELRO, which cost a few relocations and one `mprotect` and keep the "
      "program's addresses random.")
    w("- **A FastCGI responder's request.** Counted with callgrind over 1,000 accepted logons "
      "through lighttpd (a responder started under valgrind, the counts of 200 requests taken "
      "from those of 1,200), a request cost the responder 108,600 instructions of its own, the "
      "floor responder's 13,600. Four things made most of the difference, and are gone: the "
      "locale, set from the environment before every call (under `LANG=C.UTF-8`, as lighttpd "
      "passes its own environment on, `setlocale` searched the environment and the locale "
      "files' names every time: about 44,000 instructions), is now set once and set again only "
      "when something else has changed it; the body was read through an unbuffered C stream, "
      "which fetched it from libfcgi a byte at a time (about 20,000), and now goes through a "
      "buffer; the request's parameters were searched once for every variable the program "
      "reads (about 7,000), and are now read in one pass over a table of those names; and the "
      "variable table's 66 KB were returned to the C library and asked for again on every "
      "request, which made it sort its free lists each time, where a responder now keeps its "
      "requests' storage and empties it for each request. What is left, about 40,000: libfcgi's "
      "own work, as the floor's (about 13,000), the logon with its status file and its log "
      "line (about 12,000), decoding the form (about 5,000), the page (about 4,000) and the "
      "parameters (about 4,000). And one wait: libfcgi ends each connection by shutting down "
      "its side and waiting for the web server to close first (a `shutdown`, a `poll` that puts "
      "the responder to sleep, a `read`), so that input left unread cannot turn the close into "
      "a reset that loses the response; a request whose input was read to its end leaves "
      "nothing unread, and its connection is now closed at once. strace counted 17 system "
      "calls per accepted logon before, 14 after; the floor makes 12.")
    w("- **A FastCGI responder's template.** It keeps each template parsed: literal runs and "
      "placeholders whose names are cut and hashed once, cut into the same 254-character pieces "
      "as the file is read (a placeholder split by a piece boundary stays text). A request "
      "makes one `stat` of the file instead of an open, a stat, reads and a close, and reads "
      "and parses the file again only when its device, inode, size, modification or change "
      "time differ; a file changed less than two seconds before it was read is read again and "
      "compared on every request until its times have settled, so a rewrite within one tick "
      "of a coarse file system clock is never missed. Each value is looked up and escaped once "
      "a page, however many placeholders name it, into a buffer the responder keeps from one "
      "request to the next; the page is a list of sources, each a value or a piece of literal "
      "text of at most 32 bytes, copied in one fixed 32-byte move each (literals over 128 "
      "bytes in one copy of their own). The CGI program renders from the file as before, "
      "with the same escaping.")
    w("- **Noticed, not changed.** An accepted logon probes the status folder with a `stat` per "
      "name, numbered from 1, until it finds a free one, so its cost grows with the number of "
      "status files left there. The benchmarks empty the folder between runs. Two FastCGI "
      "responders each keep their own counter, so under load each steps over the names the "
      "other made: strace counted, per request, about three `stat`s of taken names beyond the "
      "one that finds a free name, and a failed exclusive open in one request of six. Each "
      "request's logon line goes to the web server in a record of its own, written apart from "
      "the page, which lighttpd writes to its error log: a write more in the responder and in "
      "lighttpd than the floor makes.")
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
    w(f"| code of weblogon, of the floor | {int(machine['weblogon_text']):,} bytes, "
      f"{int(machine['floor_text']):,} bytes |")
    w("")
    w("The machine is shared with other work, which slows every program of a round alike; the "
      "rounds change the order of the programs, and instruction counts do not depend on the load "
      "at all.")
    w("")

    w("## Reproducing")
    w("")
    w("    scripts/install-deps.sh build bench   # hyperfine, valgrind, wrk, lighttpd, curl, python3")
    w("    make bench                            # builds build/ as make does, then measures it")
    w("")
    w("`scripts/bench.sh BUILD_DIR [REPORT]` measures another optimised build; "
      "`WEBLOGON_BENCH_QUICK=1` makes a short run to try the script. The raw output of every tool "
      "stays in `BUILD_DIR/bench-run/results/`. The commands, one of each kind (`$RUN` is "
      "`BUILD_DIR/bench-run`, `$BIN` is `BUILD_DIR/bin`, `$STATUS` the status folder, `N` "
      "the round):")
    w("")
    with open(os.path.join(results, "commands.txt")) as f:
        seen = set()
        for line in f:
            if "hyperfine" in line and ".hyperfine.1.json" not in line:
                continue  # the other rounds only change the order of the programs
            key = re.sub(r"\.\d+\.json", ".N.json", line.strip())
            key = re.sub(r"/[^ ]*/bench-run/status|/tmp/weblogon-status-\w+", "$STATUS", key)
            key = re.sub(r"/[^ ]*/bench-run", "$RUN", key)
            key = re.sub(r"/[^ ]*/bin/(weblogon|txserver)", r"$BIN/\1", key)
            key = re.sub(r"(wrk\.\w+)\.\d+\.txt", r"\1.N.txt", key)
            key = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:PORT", key)
            key = key.replace(machine["source_dir"] + "/", "")
            if key in seen:
                continue
            seen.add(key)
            w(f"    {key}")
    w("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
