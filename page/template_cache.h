// The templates a persistent responder keeps parsed from one request to the next, each checked
// against its file on every request, so that a change on disk shows in the next page.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/output.h"
#include "page/file_stamp.h"
#include "page/render.h"
#include "vars/var_table.h"

namespace weblogon {

// Templates larger than this are rendered from their file on every request, never kept.
inline constexpr std::int64_t kMaxCachedTemplate = 1 << 20;

// Where a cache takes its files' stamps from: stamp_of, unless a test stands in for it.
struct FileStamper {
    std::optional<FileStamp> (*of_path)(const std::string& path);
    std::optional<FileStamp> (*of_file)(std::FILE* file);
};

class TemplateCache {
  public:
    explicit TemplateCache(FileStamper stamper = {stamp_of, stamp_of}) : stamper_(stamper) {}

    // Writes the template at path to out: the bytes render(table, path, out) writes for the file
    // as it is now. The parsed template kept for path is used as it is when the file's stamp
    // (one stat) is the one it was read under and that stamp had settled by then; otherwise the
    // file is read, and parsed again unless its text is the one kept. Throws Fatal
    // template_not_opened as render does, std::bad_alloc when there is no storage; a template
    // that cannot be read is no longer kept.
    void render(const VariableTable& table, const std::string& path, Output& out);

  private:
    struct Entry {
        std::string path;
        FileStamp stamp;  // the file's stamp when it was read, before the read
        Template parsed;
    };
    FileStamper stamper_;
    // One for each template the program shows (two), searched in order: fewer instructions
    // than a tree's string comparisons.
    std::vector<Entry> entries_;
    // What every render of a kept template works in; a cache serves one request at a time.
    Template::Scratch scratch_;
};

}  // namespace weblogon
