// The responder's template cache: a stat per request, a read and a parse only when a file
// changed.
#include "page/template_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "common/fatal.h"
#include "common/platform.h"

namespace weblogon {

namespace {

// Templates are read in blocks of this size.
constexpr std::size_t kReadBlock = 65536;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the rest of file into text. Returns false on a read error (text holds what was read).
bool read_all(std::FILE* file, std::string& text) {
    std::unique_ptr<char[]> block(new char[kReadBlock]);
    std::size_t n;
    while ((n = std::fread(block.get(), 1, kReadBlock, file)) > 0) text.append(block.get(), n);
    return !std::ferror(file);
}

}  // namespace

void TemplateCache::render(const VariableTable& table, const std::string& path, Output& out) {
    auto kept = std::find_if(entries_.begin(), entries_.end(),
                             [&path](const Entry& entry) { return entry.path == path; });
    if (kept != entries_.end() && kept->stamp.settled) {
        std::optional<FileStamp> now = stamper_.of_path(path);
        if (now && kept->stamp.same_version(*now)) {
            kept->parsed.render(table, out, scratch_);
            return;
        }
    }
    // Opened and checked as render opens it, so that a missing or odd file fails alike.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        if (kept != entries_.end()) entries_.erase(kept);
        throw Fatal{Failure::template_not_opened, path, std::strerror(errno)};
    }
    if (!platform::is_regular_file(file.get())) {
        if (kept != entries_.end()) entries_.erase(kept);
        throw Fatal{Failure::template_not_opened, path, "not a regular file"};
    }
    // Taken before the read: a change during the read gives the file another stamp.
    std::optional<FileStamp> stamp = stamper_.of_file(file.get());
    if (!stamp || stamp->size > kMaxCachedTemplate) {
        if (kept != entries_.end()) entries_.erase(kept);
        render_file(table, file.get(), out);
        return;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(stamp->size));
    if (!read_all(file.get(), text)) {
        // What was read is the page, as render makes it; nothing is kept.
        if (kept != entries_.end()) entries_.erase(kept);
        Template(std::move(text)).render(table, out, scratch_);
        return;
    }
    if (kept != entries_.end() && kept->parsed.text() == text) {
        kept->stamp = *stamp;
    } else {
        if (kept != entries_.end()) entries_.erase(kept);
        entries_.push_back(Entry{path, *stamp, Template(std::move(text))});
        kept = entries_.end() - 1;
    }
    kept->parsed.render(table, out, scratch_);
}

}  // namespace weblogon
