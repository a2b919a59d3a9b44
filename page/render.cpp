// Rendering a template: reading it in pieces and filling in placeholders.
#include "page/render.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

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

// Returns the first c in [from, to), or nullptr.
const char* find_char(const char* from, const char* to, char c) {
    return static_cast<const char*>(std::memchr(from, c, to - from));
}

}  // namespace

void render_piece(std::string_view piece, const VariableTable& table, std::string& page) {
    const char* const begin = piece.data();
    const char* const end = begin + piece.size();
    const char* copied = begin;  // [begin, copied) is in page already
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
        page.append(copied, amp - copied);
        if (auto var = table.get({amp + 1, static_cast<std::size_t>(semi - amp - 1)})) {
            if (var->origin == Origin::markup) {
                page.append(var->value);
            } else {
                append_value_escaped(page, var->value);
            }
        }
        copied = scan = semi + 1;
    }
    page.append(copied, end - copied);
}

void render(const VariableTable& table, const std::string& path, Output& out) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) throw Fatal{Failure::template_not_opened, path, std::strerror(errno)};
    if (!platform::is_regular_file(file.get())) {
        throw Fatal{Failure::template_not_opened, path, "not a regular file"};
    }
    PieceReader pieces(file.get());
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

}  // namespace weblogon
