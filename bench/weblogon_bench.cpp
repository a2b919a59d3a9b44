// Benchmarks of the request's hot paths, each beside a baseline that does the least possible work
// on the same bytes, so the ratio between the two shows what the program's own work costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/form_decode.h"
#include "page/render.h"
#include "vars/var_table.h"

namespace weblogon {
namespace {

// A full-size form submission: as many short fields as fit into the input limit.
std::string full_input() {
    std::string input;
    for (int i = 0; input.size() < kMaxInputLength - 40; ++i)
        input += "FIELD" + std::to_string(i) + "=value+with%20escapes%21&";
    return input.substr(0, kMaxInputLength);
}

// A template line as the logon page has them: markup, an attribute value and placeholders.
const std::string kTemplateLine =
    "  <label><span>User ID</span> <input name=\"CICSUSER\" value=\"&CICSUSER;\"> "
    "&ERRMSG;</label>\n";

void BM_DecodeFullInput(benchmark::State& state) {
    std::string input = full_input();
    for (auto _ : state) {
        VariableTable table;
        decode_input(input, table);
        benchmark::DoNotOptimize(table.get("FIELD1"));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_DecodeFullInput);

// Baseline: copying the same input into a fresh table-sized block.
void BM_CopyFullInput(benchmark::State& state) {
    std::string input = full_input();
    for (auto _ : state) {
        VariableTable table;
        std::string copy = input;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_CopyFullInput);

void BM_RenderLine(benchmark::State& state) {
    VariableTable table;
    table.put("CICSUSER", "ann\"<b>");
    table.put("ERRMSG", "Invalid Userid or Password");
    std::string page;
    for (auto _ : state) {
        page.clear();
        render_piece(kTemplateLine, table, page);
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTemplateLine.size()));
}
BENCHMARK(BM_RenderLine);

// Baseline: appending the template line unchanged.
void BM_CopyLine(benchmark::State& state) {
    std::string page;
    for (auto _ : state) {
        page.clear();
        page.append(kTemplateLine);
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kTemplateLine.size()));
}
BENCHMARK(BM_CopyLine);

// Looking up an absent name in a full table: the worst case of the linear search.
void BM_LookupInFullTable(benchmark::State& state) {
    VariableTable table;
    for (std::size_t i = 0; i < kSearchedSlots; ++i) table.put("NAME" + std::to_string(i), "value");
    for (auto _ : state) benchmark::DoNotOptimize(table.get("ABSENT"));
}
BENCHMARK(BM_LookupInFullTable);

// Runs program with args and env in the templates folder, its output to /dev/null; returns its
// exit status, or -1 when it could not be started.
int run_program(const std::string& program, std::vector<std::string> args,
                std::vector<std::string> env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), program);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One whole request as the web server makes it: a GET logon rendered from the sample template,
// with no client library, so the call fails at once and the page shows why.
void BM_RequestProcess(benchmark::State& state) {
    std::string program = std::string(WEBLOGON_BIN_DIR) + "/weblogon";
    std::vector<std::string> env = {"REQUEST_METHOD=GET",
                                    "QUERY_STRING=CICSUSER=ann&CICSPW=secret&CICSCLIENT=AB",
                                    "CICSCLIENTLIB=/nonexistent/libcclapi32.so"};
    for (auto _ : state) {
        if (run_program(program, {}, env) != 0) state.SkipWithError("weblogon failed");
    }
}

// Baseline: starting and ending a process that does nothing.
void BM_EmptyProcess(benchmark::State& state) {
    for (auto _ : state) {
        if (run_program("/bin/true", {}, {}) != 0) state.SkipWithError("/bin/true failed");
    }
}

}  // namespace
}  // namespace weblogon

// The request benchmark runs in the sample templates' folder, as the web server would start it.
int main(int argc, char** argv) {
    if (chdir(WEBLOGON_SOURCE_DIR "/templates") != 0) return 1;
    benchmark::RegisterBenchmark("BM_RequestProcess", weblogon::BM_RequestProcess)->UseRealTime();
    benchmark::RegisterBenchmark("BM_EmptyProcess", weblogon::BM_EmptyProcess)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
