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

Template::Template(std::string text) : text_(std::move(text)) {
    std::unordered_map<std::string_view, std::uint32_t> ids;  // a cut name's index in names_
    std::string literals;
    struct Cut {
        std::size_t literal_end;  // in literals
        std::uint32_t value;
    };
    std::vector<Cut> cuts;  // where each segment ends
    auto on_literal = [&](std::string_view literal) { literals.append(literal); };
    auto on_placeholder = [&](std::string_view raw) {
        VariableName name = VariableTable::name_of(raw);
        std::uint32_t id = kNoName;
        if (!name.name.empty()) {  // an empty name never has a value
            if (names_.size() == kNoName - 1) throw std::length_error("too many template names");
            auto [it, added] = ids.emplace(name.name, static_cast<std::uint32_t>(names_.size()));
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
    // A segment without a name inserts the value one past the names: always empty.
    const auto no_value = static_cast<std::uint32_t>(names_.size());
    std::size_t literal_begin = 0;
    for (const Cut& cut : cuts) {
        const char* literal = literals_.get() + literal_begin;
        std::size_t length = cut.literal_end - literal_begin;
        if (length > kMaxCutLiteral) {
            long_literals_.push_back(LongLiteral{segments_.size(), literal, length});
            literal += length;
            length = 0;
        }
        for (; length > kCopyWidth; literal += kCopyWidth, length -= kCopyWidth)
            segments_.push_back(Segment{literal, kCopyWidth, no_value});
        segments_.push_back(Segment{literal, length, cut.value == kNoName ? no_value : cut.value});
        literal_begin = cut.literal_end;
    }
    long_literals_.push_back(LongLiteral{segments_.size(), literals_.get() + literal_length_, 0});
}

void Template::render(const VariableTable& table, Output& out) const {
    Scratch scratch;
    render(table, out, scratch);
}

void Template::render(const VariableTable& table, Output& out, Scratch& scratch) const {
    auto [page_size, longest] = show_values(table, scratch);
    std::size_t block_size = std::min(page_size, kPageBlock) + kCopyWidth;
    if (scratch.block_.size() < block_size) scratch.block_.resize(block_size);
    char* const block = scratch.block_.data();
    if (page_size > kPageBlock) {
        place_in_blocks(block, scratch, out);
    } else {
        char* end =
            longest <= kCopyWidth ? place<true>(block, scratch) : place<false>(block, scratch);
        out.write({block, static_cast<std::size_t>(end - block)});
    }
    out.flush();
}

std::pair<std::size_t, std::size_t> Template::show_values(const VariableTable& table,
                                                          Scratch& scratch) const {
    const std::size_t names = names_.size();
    scratch.found_.resize(names);
    scratch.value_.resize(names + 1);  // the last: the empty value of a segment without a name
    scratch.value_length_.resize(names + 1);
    table.get_all(names_.data(), names, scratch.found_.data());

    // Room for every value escaped and a copy past the last.
    std::size_t room = kCopyWidth;
    for (const Variable& found : scratch.found_) room += found.value.size() * kMaxEscapeLength;
    if (scratch.values_.size() < room)
        scratch.values_.resize(std::max(room, scratch.values_.size() * 2));

    char* const values = scratch.values_.data();
    char* at = values;
    std::size_t page_size = literal_length_;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < names; ++i) {
        const Variable& found = scratch.found_[i];
        char* const begin = at;
        if (found.value.empty()) {
        } else if (found.origin == Origin::markup) {
            std::memcpy(at, found.value.data(), found.value.size());
            at += found.value.size();
        } else {
            at = write_value_escaped(at, found.value);
        }
        const auto length = static_cast<std::size_t>(at - begin);
        scratch.value_[i] = begin;
        scratch.value_length_[i] = length;
        page_size += length * uses_[i];
        longest = std::max(longest, length);
    }
    scratch.value_[names] = at;
    scratch.value_length_[names] = 0;
    std::memset(at, 0, kCopyWidth);  // what a copy of the last value reads past it
    return {page_size, longest};
}

template <bool kShortValues>
char* Template::place(char* block, const Scratch& scratch) const {
    const char* const* const value_of = scratch.value_.data();
    const std::size_t* const value_length = scratch.value_length_.data();
    char* at = block;
    const Segment* segment = segments_.data();
    for (const LongLiteral& long_literal : long_literals_) {
        const Segment* const run_end = segments_.data() + long_literal.before;
#pragma GCC unroll 4
        for (; segment != run_end; ++segment) {
            copy_chunk<kCopyWidth>(at, segment->literal);
            at += segment->literal_length;
            const std::uint32_t value = segment->value;
            if constexpr (kShortValues) {
                copy_chunk<kCopyWidth>(at, value_of[value]);
                at += value_length[value];
            } else {
                at = copy_padded<kCopyWidth>(at, value_of[value], value_length[value]);
            }
        }
        if (long_literal.length != 0) std::memcpy(at, long_literal.text, long_literal.length);
        at += long_literal.length;
    }
    return at;
}

void Template::place_in_blocks(char* block, const Scratch& scratch, Output& out) const {
    // A segment fits an empty block, so that a block only ever ends between segments.
    static_assert(kPageBlock >= kCopyWidth + kMaxValueLength * kMaxEscapeLength);
    char* const block_end = block + kPageBlock;
    char* at = block;
    auto room = [&] { return static_cast<std::size_t>(block_end - at); };
    auto write_block = [&] {
        out.write({block, static_cast<std::size_t>(at - block)});
        at = block;
    };
    const Segment* segment = segments_.data();
    for (const LongLiteral& long_literal : long_literals_) {
        for (const Segment* run_end = segments_.data() + long_literal.before; segment != run_end;
             ++segment) {
            const char* value = scratch.value_[segment->value];
            std::size_t value_length = scratch.value_length_[segment->value];
            if (room() < segment->literal_length + value_length) write_block();
            copy_chunk<kCopyWidth>(at, segment->literal);
            at += segment->literal_length;
            at = copy_padded<kCopyWidth>(at, value, value_length);
        }
        if (room() < long_literal.length) {
            write_block();
            if (long_literal.length > kPageBlock) {
                out.write({long_literal.text, long_literal.length});
                continue;
            }
        }
        std::memcpy(at, long_literal.text, long_literal.length);
        at += long_literal.length;
    }
    write_block();
}

}  // namespace weblogon
