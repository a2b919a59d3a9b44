// Benchmarks of the request's hot paths, each beside a baseline that does the least possible work
// on the same bytes, so the ratio between the two shows what the program's own work costs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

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

}  // namespace
}  // namespace weblogon

BENCHMARK_MAIN();
