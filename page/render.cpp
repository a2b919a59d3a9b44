// Rendering a template: reading it in pieces and filling in placeholders.
#include "page/render.h"

#include <cstdio>
#include <memory>

#include "common/fatal.h"
#include "common/limits.h"
#include "page/escape.h"

namespace weblogon {

namespace {

// The ";" that closes a placeholder stands fewer than this many characters after its "&".
constexpr std::size_t kMaxPlaceholderSpan = 32;

// The rendered page is handed on in blocks of about this size.
constexpr std::size_t kOutputBlock = 8192;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the next piece of the template into piece: characters up to and including a newline,
// at most kMaxPieceLength of them. Returns false at end of file or on a read error.
bool read_piece(std::FILE* file, std::string& piece) {
    piece.clear();
    int c;
    while (piece.size() < kMaxPieceLength && (c = std::getc(file)) != EOF) {
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !piece.empty();
}

}  // namespace

void render_piece(std::string_view piece, const VariableTable& table, std::string& page) {
    std::size_t copied = 0;  // piece[0, copied) is in page already
    std::size_t scan = 0;
    for (;;) {
        std::size_t amp = piece.find('&', scan);
        if (amp == std::string_view::npos) break;
        std::size_t semi = piece.find(';', amp + 1);
        if (semi == std::string_view::npos) break;
        if (semi - amp >= kMaxPlaceholderSpan) {
            scan = amp + 1;  // not a placeholder: the "&" stays as it is
            continue;
        }
        page.append(piece.substr(copied, amp - copied));
        Variable var = table.copy_out(piece.substr(amp + 1, semi - amp - 1));
        if (var.origin == Origin::markup) {
            page.append(var.value);
        } else {
            append_value_escaped(page, var.value);
        }
        copied = scan = semi + 1;
    }
    page.append(piece.substr(copied));
}

void render(const VariableTable& table, const std::string& path, Output& out) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        std::string message = "<h2>Error Opening HTML File - ";
        append_html_escaped(message, path);
        message += "</h2>";
        throw Fatal{kExitMissingTemplate, message};
    }
    std::string piece;
    std::string page;
    page.reserve(kOutputBlock * 2);
    while (read_piece(file.get(), piece)) {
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
