// Rendering a template: reading it in pieces and filling in placeholders.
#include "page/render.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "common/fatal.h"
#include "common/limits.h"
#include "common/platform.h"
#include "page/escape.h"

namespace weblogon {

namespace {

// The ";" that closes a placeholder stands fewer than this many characters after its "&".
constexpr std::size_t kMaxPlaceholderSpan = 32;

// The rendered page is handed on in blocks of about this size.
constexpr std::size_t kOutputBlock = 8192;

// A parsed template's page goes out in blocks of at most this size.
constexpr std::size_t kPageBlock = 65536;

// A parsed template's page is put together in copies of this many bytes (copy_padded).
constexpr std::size_t kCopyChunk = 32;

// The template is read from its file in blocks of this size and cut into pieces in memory.
constexpr std::size_t kInputBlock = 65536;
static_assert(kInputBlock >= kMaxPieceLength);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Cuts a template file into pieces: characters up to and including a newline, at most
// kMaxPieceLength of them. The file is read in blocks, so that a piece costs a scan of memory
// rather than a library call per character.
class PieceReader {
  public:
    // The block is left uninitialised: only the part that the file fills is ever read.
    explicit PieceReader(std::FILE* file) : file_(file), block_(new char[kInputBlock]) {}

    // Returns the next piece, valid until the next call; an empty piece at the end of the file
    // or after a read error.
    std::string_view next() {
        if (end_ - start_ < kMaxPieceLength) refill();
        std::size_t available = std::min(end_ - start_, kMaxPieceLength);
        const char* begin = block_.get() + start_;
        const void* newline = std::memchr(begin, '\n', available);
        std::size_t length =
            newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - begin) + 1
                    : available;
        start_ += length;
        return {begin, length};
    }

  private:
    // Moves the unread characters to the front of the block and fills the rest from the file.
    // fread itself loops on short reads: it returns less than asked only at the end of the file
    // or on a read error, and either ends the template.
    void refill() {
        if (done_) return;
        std::memmove(block_.get(), block_.get() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        std::size_t wanted = kInputBlock - end_;
        std::size_t n = std::fread(block_.get() + end_, 1, wanted, file_);
        end_ += n;
        done_ = n < wanted;
    }

    std::FILE* file_;
    std::unique_ptr<char[]> block_;
    std::size_t start_ = 0;  // block_[start_, end_) is read and not yet handed out
    std::size_t end_ = 0;
    bool done_ = false;
};

// Copies n bytes from src to dst in chunks of kCopyChunk bytes, and returns dst + n. It may read
// up to kCopyChunk bytes past src + n and write as many past dst + n: every buffer it reads or
// writes keeps that much room at its end. The pieces of a page are short, and a chunk costs a
// few instructions where a library call costs tens.
char* copy_padded(char* dst, const char* src, std::size_t n) {
    char* const end = dst + n;
    do {
        std::memcpy(dst, src, kCopyChunk);
        dst += kCopyChunk;
        src += kCopyChunk;
    } while (dst < end);
    return end;
}

// Returns the first c in [from, to), or nullptr.
const char* find_char(const char* from, const char* to, char c) {
    return static_cast<const char*>(std::memchr(from, c, to - from));
}

// Returns the length of the piece that text starts with: characters up to and including a
// newline, at most kMaxPieceLength of them (as PieceReader cuts a file).
std::size_t piece_length(std::string_view text) {
    std::size_t available = std::min(text.size(), kMaxPieceLength);
    const void* newline = std::memchr(text.data(), '\n', available);
    return newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1
                   : available;
}

// Walks piece, calling literal(text) for each run of text that goes into the page as it is and
// placeholder(name) for each placeholder, in order. What render_piece and Template share, so
// that both find the same placeholders.
template <typename Literal, typename Placeholder>
void scan_piece(std::string_view piece, Literal&& literal, Placeholder&& placeholder) {
    const char* const begin = piece.data();
    const char* const end = begin + piece.size();
    const char* copied = begin;  // [begin, copied) is handed on already
    const char* scan = begin;
    while (const char* amp = find_char(scan, end, '&')) {
        // Only a ";" fewer than kMaxPlaceholderSpan characters on closes the placeholder; with
        // none there, the first ";" further on (if any) is too far, and the "&" stays as it is.
        const char* span_end = static_cast<std::size_t>(end - amp) > kMaxPlaceholderSpan
                                   ? amp + kMaxPlaceholderSpan
                                   : end;
        const char* semi = amp + 1;  // names are short: a loop costs less than a library call
        while (semi != span_end && *semi != ';') ++semi;
        if (semi == span_end) {
            scan = amp + 1;
            continue;
        }
        literal(std::string_view(copied, static_cast<std::size_t>(amp - copied)));
        placeholder(std::string_view(amp + 1, static_cast<std::size_t>(semi - amp - 1)));
        copied = scan = semi + 1;
    }
    literal(std::string_view(copied, static_cast<std::size_t>(end - copied)));
}

// Appends a variable's value to page as a placeholder inserts it.
void append_value(std::string& page, const Variable& var) {
    if (var.origin == Origin::markup) {
        page.append(var.value);
    } else {
        append_value_escaped(page, var.value);
    }
}

}  // namespace

void render_piece(std::string_view piece, const VariableTable& table, std::string& page) {
    scan_piece(
        piece, [&](std::string_view text) { page.append(text); },
        [&](std::string_view name) {
            if (auto var = table.get(name)) append_value(page, *var);
        });
}

void render_file(const VariableTable& table, std::FILE* file, Output& out) {
    PieceReader pieces(file);
    std::string page;
    page.reserve(kOutputBlock * 2);
    for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
        render_piece(piece, table, page);
        if (page.size() >= kOutputBlock) {
            out.write(page);
            page.clear();
        }
    }
    out.write(page);
    out.flush();
}

void render(const VariableTable& table, const std::string& path, Output& out) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) throw Fatal{Failure::template_not_opened, path, std::strerror(errno)};
    if (!platform::is_regular_file(file.get())) {
        throw Fatal{Failure::template_not_opened, path, "not a regular file"};
    }
    render_file(table, file.get(), out);
}

Template::Template(std::string text) : text_(std::move(text)) {
    std::unordered_map<std::string_view, std::uint32_t> ids;  // a cut name's index in names_
    std::size_t literal_begin = 0;
    auto on_literal = [&](std::string_view literal) { literals_.append(literal); };
    auto on_placeholder = [&](std::string_view raw) {
        VariableName name = VariableTable::name_of(raw);
        std::uint32_t id = kNoName;
        if (!name.name.empty()) {  // an empty name never has a value
            auto [it, added] = ids.emplace(name.name, static_cast<std::uint32_t>(names_.size()));
            if (added) {
                names_.push_back(Name{static_cast<std::size_t>(name.name.data() - text_.data()),
                                      name.name.size(), name.key, 0});
            }
            id = it->second;
            ++names_[id].uses;
        }
        segments_.push_back(Segment{literal_begin, literals_.size() - literal_begin, id});
        literal_begin = literals_.size();
    };
    std::string_view rest = text_;
    while (!rest.empty()) {
        std::size_t length = piece_length(rest);
        scan_piece(rest.substr(0, length), on_literal, on_placeholder);
        rest.remove_prefix(length);
    }
    segments_.push_back(Segment{literal_begin, literals_.size() - literal_begin, kNoName});
    // A placeholder without a name inserts the value one past the names: always empty.
    for (Segment& segment : segments_) {
        if (segment.name == kNoName) segment.name = static_cast<std::uint32_t>(names_.size());
    }
    literal_length_ = literals_.size();
    literals_.append(kCopyChunk, '\0');  // what copy_padded may read past the last literal
}

void Template::render(const VariableTable& table, Output& out) const {
    // Each name's value as the page shows it, once: the placeholders that name it copy it. The
    // last span, past the names, is the empty value of a placeholder without a name.
    std::string values;
    std::vector<std::size_t> value_begin(names_.size() + 1);
    std::vector<Span> spans(names_.size() + 1);
    std::size_t page_size = literal_length_;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const Name& n = names_[i];
        value_begin[i] = values.size();
        if (auto var = table.get(VariableName{{text_.data() + n.begin, n.length}, n.key})) {
            append_value(values, *var);
        }
        spans[i].length = values.size() - value_begin[i];
        page_size += spans[i].length * n.uses;
    }
    value_begin.back() = values.size();
    values.append(kCopyChunk, '\0');  // what copy_padded may read past the last value
    for (std::size_t i = 0; i < spans.size(); ++i) spans[i].data = values.data() + value_begin[i];

    // The page is put together in one block when it fits one; else in blocks of kPageBlock
    // bytes, a segment longer than that going out on its own.
    std::size_t capacity = std::min(page_size, kPageBlock);
    std::unique_ptr<char[]> block(new char[capacity + kCopyChunk]);
    const char* const literals = literals_.data();
    char* at = block.get();
    if (page_size <= capacity) {
        for (const Segment& segment : segments_) {
            at = copy_padded(at, literals + segment.literal_begin, segment.literal_length);
            const Span& value = spans[segment.name];
            at = copy_padded(at, value.data, value.length);
        }
    } else {
        char* const block_end = block.get() + capacity;
        for (const Segment& segment : segments_) {
            const char* literal = literals + segment.literal_begin;
            const Span& value = spans[segment.name];
            std::size_t length = segment.literal_length + value.length;
            if (static_cast<std::size_t>(block_end - at) < length) {
                out.write({block.get(), static_cast<std::size_t>(at - block.get())});
                at = block.get();
                if (length > capacity) {
                    out.write({literal, segment.literal_length});
                    out.write({value.data, value.length});
                    continue;
                }
            }
            at = copy_padded(at, literal, segment.literal_length);
            at = copy_padded(at, value.data, value.length);
        }
    }
    out.write({block.get(), static_cast<std::size_t>(at - block.get())});
    out.flush();
}

}  // namespace weblogon
