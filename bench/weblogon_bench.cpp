// In-process benchmarks of a request's three hot paths, each at the sizes its limits allow: the
// form decoder on a full 8,191-character body, the variable table with all 512 searched slots
// taken, and the template renderer on templates of 1 KB, 100 KB and 10 MB thick with
// placeholders, and on a page of 240 placeholders read from its file and kept parsed. Each sits
// beside a baseline that does the least possible work on the same bytes, so that the ratio between
// the two shows what the program's own work costs. scripts/bench.sh runs them and puts the figures
// into docs/PERFORMANCE.md.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "common/limits.h"
#include "input/form_decode.h"
#include "page/file_stamp.h"
#include "page/render.h"
#include "page/template_cache.h"
#include "vars/var_table.h"

namespace weblogon {
namespace {

// Template sizes, from a page of its own to far more than any page should be.
constexpr int64_t kSmallTemplate = int64_t{1} << 10;
constexpr int64_t kMediumTemplate = int64_t{100} << 10;
constexpr int64_t kLargeTemplate = int64_t{10} << 20;

// How long, and how many times at most, BM_RenderPlaceholderPageKept waits for its file's stamp
// to settle.
constexpr std::chrono::milliseconds kSettleWait{100};
constexpr int kSettleWaits = 50;

using bench::NullOutput;

// A full body of many short fields: a put per field, each searching the names before it.
std::string many_fields_body() {
    std::string body;
    for (int i = 0; body.size() < kMaxInputLength; ++i)
        body += "FIELD" + std::to_string(i) + "=value+with%20escapes%21&";
    return body.substr(0, kMaxInputLength);
}

// A full body of one field whose value is all percent escapes: the decoder's busiest bytes.
std::string one_field_body() {
    std::string body = "CICSUSER=";
    while (body.size() + 3 <= kMaxInputLength) body += "%41";
    return body;
}

void decode_benchmark(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        VariableTable table;
        decode_input(body, table);
        benchmark::DoNotOptimize(table.get("CICSUSER"));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void BM_DecodeManyFields(benchmark::State& state) {
    decode_benchmark(state, many_fields_body());
}
BENCHMARK(BM_DecodeManyFields);

void BM_DecodeOneField(benchmark::State& state) {
    decode_benchmark(state, one_field_body());
}
BENCHMARK(BM_DecodeOneField);

// Baseline: a fresh table and a copy of the body, the least a decoder must do with it.
void BM_CopyBody(benchmark::State& state) {
    std::string body = many_fields_body();
    for (auto _ : state) {
        VariableTable table;
        std::string copy = body;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_CopyBody);

std::string slot_name(std::size_t i) {
    return "NAME" + std::to_string(i);
}

// A table with all 512 searched slots taken.
std::unique_ptr<VariableTable> full_table() {
    auto table = std::make_unique<VariableTable>();
    for (std::size_t i = 0; i < kSearchedSlots; ++i) table->put(slot_name(i), "value");
    return table;
}

// Looking up the name in the first slot: the best case of the linear search.
void BM_TableGetFirst(benchmark::State& state) {
    auto table = full_table();
    std::string name = slot_name(0);
    for (auto _ : state) benchmark::DoNotOptimize(table->get(name));
}
BENCHMARK(BM_TableGetFirst);

// Looking up the name in the last searched slot.
void BM_TableGetLast(benchmark::State& state) {
    auto table = full_table();
    std::string name = slot_name(kSearchedSlots - 1);
    for (auto _ : state) benchmark::DoNotOptimize(table->get(name));
}
BENCHMARK(BM_TableGetLast);

// Looking up an absent name of the same length as most names: every slot compares its bytes.
void BM_TableGetAbsent(benchmark::State& state) {
    auto table = full_table();
    std::string name = "NAMEXYZ";
    for (auto _ : state) benchmark::DoNotOptimize(table->get(name));
}
BENCHMARK(BM_TableGetAbsent);

// A new name put into a full table: a search of every slot, then the overflow slot's replacement.
void BM_TablePutOverflow(benchmark::State& state) {
    auto table = full_table();
    std::string name = "NEWNAME";
    for (auto _ : state) table->put(name, "value");
}
BENCHMARK(BM_TablePutOverflow);

// Templates written once into a temporary folder, removed at exit.
class TemplateFiles {
  public:
    TemplateFiles() {
        std::string pattern = std::filesystem::temp_directory_path() / "weblogon-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    ~TemplateFiles() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    // Returns the path of a template of size bytes (bench::template_of_size), written on first
    // use; "" when it cannot be written.
    std::string of_size(int64_t size) {
        std::string name = "t";
        name += std::to_string(size);
        return file(name, [size] { return bench::template_of_size(size); });
    }

    // Returns the path of the placeholder page (bench::placeholder_page); "" when it cannot be
    // written.
    std::string placeholder_page() { return file("placeholders", bench::placeholder_page); }

  private:
    // Returns the path of the template name.htm, written with make() unless it exists already;
    // "" when it cannot be written.
    template <typename Make>
    std::string file(const std::string& name, Make make) {
        if (dir_.empty()) return "";
        std::string path = dir_ + "/" + name + ".htm";
        if (std::filesystem::exists(path)) return path;
        std::string text = make();
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) return "";
        bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        ok = std::fclose(out) == 0 && ok;
        return ok ? path : "";
    }

    std::string dir_;
};

TemplateFiles& templates() {
    static TemplateFiles files;
    return files;
}

// Renders the template at path, of size bytes, with the variables of a refused logon.
void render_benchmark(benchmark::State& state, const std::string& path, int64_t size) {
    if (path.empty()) {
        state.SkipWithError("cannot write the template into the temporary folder");
        return;
    }
    VariableTable table = bench::refused_logon_table();
    for (auto _ : state) {
        NullOutput out;
        render(table, path, out);
        benchmark::DoNotOptimize(out.bytes());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// Baseline: opening the same file and handing its bytes on unchanged, in the renderer's blocks.
void copy_benchmark(benchmark::State& state, const std::string& path, int64_t size) {
    if (path.empty()) {
        state.SkipWithError("cannot write the template into the temporary folder");
        return;
    }
    std::unique_ptr<char[]> block(new char[bench::kCopyBlock]);
    for (auto _ : state) {
        NullOutput out;
        if (!bench::copy_template(path, block.get(), out)) {
            state.SkipWithError("cannot open the template");
            break;
        }
        benchmark::DoNotOptimize(out.bytes());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_Render(benchmark::State& state) {
    render_benchmark(state, templates().of_size(state.range(0)), state.range(0));
}
BENCHMARK(BM_Render)->Arg(kSmallTemplate)->Arg(kMediumTemplate)->Arg(kLargeTemplate);

void BM_CopyTemplate(benchmark::State& state) {
    copy_benchmark(state, templates().of_size(state.range(0)), state.range(0));
}
BENCHMARK(BM_CopyTemplate)->Arg(kSmallTemplate)->Arg(kMediumTemplate)->Arg(kLargeTemplate);

// A page of 240 placeholders, where the cost of a placeholder shows beside the copy of the page.
void BM_RenderPlaceholderPage(benchmark::State& state) {
    render_benchmark(state, templates().placeholder_page(),
                     static_cast<int64_t>(bench::placeholder_page().size()));
}
BENCHMARK(BM_RenderPlaceholderPage);

// The same page as a FastCGI responder renders it once it keeps the template parsed: a stat of
// the file, then the page from the parsed template. The file is first left alone until a
// responder would trust its stamp, as it does for every template not changed in the last seconds.
void BM_RenderPlaceholderPageKept(benchmark::State& state) {
    std::string path = templates().placeholder_page();
    if (path.empty()) {
        state.SkipWithError("cannot write the template into the temporary folder");
        return;
    }
    for (int waits = 0; waits < kSettleWaits; ++waits) {
        auto stamp = stamp_of(path);
        if (stamp && stamp->settled) break;
        std::this_thread::sleep_for(kSettleWait);
    }
    VariableTable table = bench::refused_logon_table();
    TemplateCache cache;
    NullOutput first;
    cache.render(table, path, first);
    for (auto _ : state) {
        NullOutput out;
        cache.render(table, path, out);
        benchmark::DoNotOptimize(out.bytes());
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(bench::placeholder_page().size()));
}
BENCHMARK(BM_RenderPlaceholderPageKept);

void BM_CopyPlaceholderPage(benchmark::State& state) {
    copy_benchmark(state, templates().placeholder_page(),
                   static_cast<int64_t>(bench::placeholder_page().size()));
}
BENCHMARK(BM_CopyPlaceholderPage);

}  // namespace
}  // namespace weblogon

BENCHMARK_MAIN();
