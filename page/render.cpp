// Rendering a template: reading it in pieces and filling in placeholders.
#include "page/render.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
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

// Copies kCopyWidth bytes from src to dst.
template <std::size_t kCopyWidth>
void copy_chunk(char* dst, const char* src) {
    std::memcpy(dst, src, kCopyWidth);
}

// Copies n bytes from src to dst in chunks of kCopyWidth bytes, and returns dst + n. It may read
// up to kCopyWidth bytes past src + n and write as many past dst + n: every buffer it reads or
// writes keeps that much room at its end. The pieces of a page are short, and a chunk costs a
// few instructions where a library call costs tens.
template <std::size_t kCopyWidth>
char* copy_padded(char* dst, const char* src, std::size_t n) {
    char* const end = dst + n;
    do {
        copy_chunk<kCopyWidth>(dst, src);
        dst += kCopyWidth;
        src += kCopyWidth;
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

char* Template::Scratch::Buffer::room(std::size_t size) {
    if (size > size_) {
        std::size_t grown = std::max(size, 2 * size_);
        bytes_.reset();  // the old contents are of no account: freed before the new are taken
        bytes_.reset(new char[grown]);
        size_ = grown;
    }
    return bytes_.get();
}

Template::Template(std::string text) : text_(std::move(text)) {
    // A source's index is an insert: the text is cut at a size that keeps every index in range.
    if (text_.size() >= UINT32_MAX) throw std::length_error("template too large to parse");
    // A cut name's index in names_, found by the key the name already has.
    struct KeyHash {
        std::size_t operator()(const VariableName& name) const { return name.key; }
    };
    struct SameName {
        bool operator()(const VariableName& a, const VariableName& b) const {
            return a.name == b.name;
        }
    };
    std::unordered_map<VariableName, std::uint32_t, KeyHash, SameName> ids;
    std::string literals;
    literals.reserve(text_.size());
    constexpr std::uint32_t kNoName = UINT32_MAX;
    struct Cut {
        std::size_t literal_end;  // in literals
        std::uint32_t name;       // kNoName for a placeholder without a name, or the text's end
    };
    std::vector<Cut> cuts;  // where each literal ends, and the placeholder after it
    auto on_literal = [&](std::string_view literal) { literals.append(literal); };
    auto on_placeholder = [&](std::string_view raw) {
        VariableName name = VariableTable::name_of(raw);
        std::uint32_t id = kNoName;
        if (!name.name.empty()) {  // an empty name never has a value
            auto [it, added] = ids.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
            if (added) {
                names_.push_back(name);
                uses_.push_back(0);
            }
            id = it->second;
            ++uses_[id];
        }
        cuts.push_back(Cut{literals.size(), id});
    };
    std::string_view rest = text_;
    while (!rest.empty()) {
        std::size_t length = piece_length(rest);
        scan_piece(rest.substr(0, length), on_literal, on_placeholder);
        rest.remove_prefix(length);
    }
    cuts.push_back(Cut{literals.size(), kNoName});

    // The names, viewing text_ so far, are moved into storage of their own.
    std::size_t name_text_length = 0;
    for (const VariableName& name : names_) name_text_length += name.name.size();
    name_text_.reset(new char[name_text_length]);
    char* name_at = name_text_.get();
    for (VariableName& name : names_) {
        std::memcpy(name_at, name.name.data(), name.name.size());
        name.name = {name_at, name.name.size()};
        name_at += name.name.size();
    }

    literal_length_ = literals.size();
    literals_.reset(new char[literal_length_ + kCopyWidth]);
    std::memcpy(literals_.get(), literals.data(), literal_length_);
    std::memset(literals_.get() + literal_length_, 0, kCopyWidth);  // what a copy reads past it
    source_text_.resize(names_.size());  // the names' values, set by each render
    source_length_.resize(names_.size());
    std::size_t literal_begin = 0;
    for (const Cut& cut : cuts) {
        const char* literal = literals_.get() + literal_begin;
        std::size_t length = cut.literal_end - literal_begin;
        if (length > kMaxCutLiteral) {
            long_literals_.push_back(LongLiteral{inserts_.size(), literal, length});
        } else {
            for (std::size_t at = 0; at < length; at += kCopyWidth) {
                inserts_.push_back(static_cast<std::uint32_t>(source_text_.size()));
                source_text_.push_back(literal + at);
                source_length_.push_back(std::min(kCopyWidth, length - at));
            }
        }
        if (cut.name != kNoName) inserts_.push_back(cut.name);
        literal_begin = cut.literal_end;
    }
    long_literals_.push_back(LongLiteral{inserts_.size(), literals_.get() + literal_length_, 0});
}

void Template::render(const VariableTable& table, Output& out) {
    Scratch scratch;
    render(table, out, scratch);
}

void Template::render(const VariableTable& table, Output& out, Scratch& scratch) {
    auto [page_size, longest] = show_values(table, scratch);
    std::size_t block_size = std::min(page_size, kPageBlock) + kCopyWidth;
    char* const block = scratch.block_.room(block_size);
    const bool short_values = longest <= kCopyWidth;
    if (page_size > kPageBlock) {
        short_values ? place_in_blocks<true>(block, out) : place_in_blocks<false>(block, out);
    } else {
        char* end = short_values ? place<true>(block) : place<false>(block);
        out.write({block, static_cast<std::size_t>(end - block)});
    }
    out.flush();
}

std::pair<std::size_t, std::size_t> Template::show_values(const VariableTable& table,
                                                          Scratch& scratch) {
    const std::size_t names = names_.size();
    scratch.found_.resize(names);
    const std::size_t found_size = table.get_all(names_.data(), names, scratch.found_.data());

    // Room for every value escaped and a copy past the last.
    const std::size_t room = found_size * kMaxEscapeLength + kCopyWidth;

    // Read through pointers of their own: the values' writes could change anything else the
    // compiler knows of.
    const Variable* const found = scratch.found_.data();
    const std::size_t* const uses = uses_.data();
    const char** const text = source_text_.data();
    std::size_t* const length = source_length_.data();
    char* at = scratch.values_.room(room);
    std::size_t page_size = literal_length_;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < names; ++i) {
        const std::string_view value = found[i].value;
        text[i] = at;
        if (found[i].origin == Origin::markup) {
            if (!value.empty()) std::memcpy(at, value.data(), value.size());
            at += value.size();
        } else if (!value.empty()) {
            at = write_value_escaped(at, value);
        }
        length[i] = static_cast<std::size_t>(at - text[i]);
        page_size += length[i] * uses[i];
        longest = std::max(longest, length[i]);
    }
    std::memset(at, 0, kCopyWidth);  // what a copy of the last value reads past it
    return {page_size, longest};
}

template <bool kShortValues>
char* Template::place_run(char* at, const std::uint32_t* insert,
                          const std::uint32_t* run_end) const {
    const char* const* const source_text = source_text_.data();
    const std::size_t* const source_length = source_length_.data();
    // Unrolled: the loop's own instructions are a good part of a source's few.
#pragma GCC unroll 8
    for (; insert != run_end; ++insert) {
        const std::uint32_t source = *insert;  // read once: a copy could write anywhere
        if constexpr (kShortValues) {
            copy_chunk<kCopyWidth>(at, source_text[source]);
            at += source_length[source];
        } else {
            at = copy_padded<kCopyWidth>(at, source_text[source], source_length[source]);
        }
    }
    return at;
}

template <bool kShortValues>
char* Template::place(char* block) const {
    char* at = block;
    const std::uint32_t* insert = inserts_.data();
    for (const LongLiteral& long_literal : long_literals_) {
        const std::uint32_t* const run_end = inserts_.data() + long_literal.before;
        at = place_run<kShortValues>(at, insert, run_end);
        insert = run_end;
        if (long_literal.length != 0) std::memcpy(at, long_literal.text, long_literal.length);
        at += long_literal.length;
    }
    return at;
}

template <bool kShortValues>
void Template::place_in_blocks(char* block, Output& out) const {
    // The longest a source can be, which an empty block always has room for.
    constexpr std::size_t kLongestSource =
        kShortValues ? kCopyWidth : kMaxValueLength * kMaxEscapeLength;
    static_assert(kPageBlock >= kLongestSource && kMaxValueLength * kMaxEscapeLength >= kCopyWidth);
    char* const block_end = block + kPageBlock;
    char* at = block;
    auto room = [&] { return static_cast<std::size_t>(block_end - at); };
    auto write_block = [&] {
        out.write({block, static_cast<std::size_t>(at - block)});
        at = block;
    };
    const std::uint32_t* insert = inserts_.data();
    for (const LongLiteral& long_literal : long_literals_) {
        const std::uint32_t* const run_end = inserts_.data() + long_literal.before;
        while (insert != run_end) {
            // As many sources as the rest of the block surely holds go in without a check each.
            std::size_t fit =
                std::min(room() / kLongestSource, static_cast<std::size_t>(run_end - insert));
            if (fit == 0) {
                write_block();
                continue;
            }
            at = place_run<kShortValues>(at, insert, insert + fit);
            insert += fit;
        }
        if (room() < long_literal.length) {
            write_block();
            if (long_literal.length > kPageBlock) {
                out.write({long_literal.text, long_literal.length});
                continue;
            }
        }
        if (long_literal.length != 0) std::memcpy(at, long_literal.text, long_literal.length);
        at += long_literal.length;
    }
    write_block();
}

}  // namespace weblogon
