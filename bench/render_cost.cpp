// Instructions of a page of 240 placeholders rendered, beside the same page copied unchanged, for
// callgrind: render_pages (from its file, as the CGI program renders it), render_kept_pages (as a
// FastCGI responder renders it on every request after its first: a stat of the file and the
// page from the parsed template it keeps), parse_pages (what that first request adds: reading
// and parsing the file) and copy_pages (reading the file and handing its bytes on, as the floor
// programs do) each do their work kRepeats times, and callgrind_annotate's inclusive cost of each
// is what scripts/bench.sh reports. The page and the variables are the in-process benchmarks'
// (bench/bench_support.h).
//
// Usage: valgrind --tool=callgrind weblogon_render_cost
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "page/render.h"
#include "page/template_cache.h"

namespace {

// Enough rounds that opening the file once more or less does not show.
constexpr int kRepeats = 100;

// Renders the page at path kRepeats times. Returns the bytes of the last page.
[[gnu::noinline]] std::size_t render_pages(const std::string& path) {
    weblogon::VariableTable table = weblogon::bench::refused_logon_table();
    std::size_t bytes = 0;
    for (int i = 0; i < kRepeats; ++i) {
        weblogon::bench::NullOutput out;
        weblogon::render(table, path, out);
        bytes = out.bytes();
    }
    return bytes;
}

// Renders the page at path kRepeats times as a responder does once it keeps the template (which
// cache holds already). Returns the bytes of the last page.
[[gnu::noinline]] std::size_t render_kept_pages(weblogon::TemplateCache& cache,
                                                const std::string& path) {
    weblogon::VariableTable table = weblogon::bench::refused_logon_table();
    std::size_t bytes = 0;
    for (int i = 0; i < kRepeats; ++i) {
        weblogon::bench::NullOutput out;
        cache.render(table, path, out);
        bytes = out.bytes();
    }
    return bytes;
}

// Reads and parses the page at path kRepeats times, as a responder's first request does before
// it renders. Returns the bytes of the last page.
[[gnu::noinline]] std::size_t parse_pages(const std::string& path) {
    weblogon::VariableTable table = weblogon::bench::refused_logon_table();
    std::size_t bytes = 0;
    for (int i = 0; i < kRepeats; ++i) {
        weblogon::TemplateCache cache;
        weblogon::bench::NullOutput out;
        cache.render(table, path, out);
        bytes = out.bytes();
    }
    return bytes;
}

// Copies the page at path kRepeats times. Returns the bytes of the last copy, 0 when the file
// cannot be opened.
[[gnu::noinline]] std::size_t copy_pages(const std::string& path) {
    std::unique_ptr<char[]> block(new char[weblogon::bench::kCopyBlock]);
    std::size_t bytes = 0;
    for (int i = 0; i < kRepeats; ++i) {
        weblogon::bench::NullOutput out;
        if (!weblogon::bench::copy_template(path, block.get(), out)) return 0;
        bytes = out.bytes();
    }
    return bytes;
}

}  // namespace

int main() {
    std::string dir = std::filesystem::temp_directory_path() / "weblogon-render-cost-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("weblogon_render_cost: cannot make a temporary folder");
        return 1;
    }
    std::string path = dir + "/placeholders.htm";
    std::string page = weblogon::bench::placeholder_page();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file != nullptr && std::fwrite(page.data(), 1, page.size(), file) == page.size();
    written = file != nullptr && std::fclose(file) == 0 && written;
    std::size_t rendered = written ? render_pages(path) : 0;
    std::size_t copied = written ? copy_pages(path) : 0;
    std::size_t parsed = written ? parse_pages(path) : 0;
    // A responder trusts the template it keeps once the file has not changed for a while: the
    // page is measured as every request meets it after that.
    std::this_thread::sleep_for(std::chrono::nanoseconds(weblogon::kSettledAfterNs) +
                                std::chrono::milliseconds(100));
    weblogon::TemplateCache cache;
    std::size_t kept = 0;
    if (written) {
        weblogon::bench::NullOutput first;
        cache.render(weblogon::bench::refused_logon_table(), path, first);
        kept = render_kept_pages(cache, path);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (copied != page.size() || rendered == 0 || kept != rendered || parsed != rendered) {
        std::fputs("weblogon_render_cost: cannot write or read the page\n", stderr);
        return 1;
    }
    std::printf("placeholders=%zu page_bytes=%zu rendered_bytes=%zu repeats=%d\n",
                weblogon::bench::kPagePlaceholders, page.size(), rendered, kRepeats);
    return 0;
}
