// The template renderer: copies an HTML template to the response, replacing each placeholder
// "&" name ";" by the value the variable table holds under that name. A template is rendered
// straight from its file (render), or parsed once (Template) and rendered from that as often as
// needed, with the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/output.h"
#include "vars/var_table.h"

namespace weblogon {

// Appends piece (at most one template line) to page with its placeholders replaced. A
// placeholder is the leftmost "&" whose first following ";" stands fewer than 32 characters after
// it; the text between is the name. Values are inserted escaped unless they are the program's
// own markup, and are never scanned again.
void render_piece(std::string_view piece, const VariableTable& table, std::string& page);

// Writes the template file at path to out, read as text in pieces of at most 254 characters,
// each ending after a newline, with placeholders replaced. A read error ends the template.
// Throws Fatal template_not_opened, with path and the reason, when the file cannot be opened or
// is not a regular file (a directory, a device), before writing anything.
void render(const VariableTable& table, const std::string& path, Output& out);

// Writes the template read from file, an open regular file, to out as render does.
void render_file(const VariableTable& table, std::FILE* file, Output& out);

// A template parsed once: its literal text and its placeholders, each name cut and hashed for
// the variable table, cut into pieces exactly as render reads a file, so that a placeholder
// that a piece boundary splits stays text.
class Template {
  public:
    // Parses text, a template file's whole contents. Throws std::bad_alloc when there is no
    // storage.
    explicit Template(std::string text);

    // The text parsed.
    const std::string& text() const { return text_; }

    // Writes the page to out: the bytes render writes for a file holding text(). Each name's
    // value is looked up and escaped once, however many placeholders name it. Throws
    // std::bad_alloc when there is no storage.
    void render(const VariableTable& table, Output& out) const;

  private:
    static constexpr std::uint32_t kNoName = UINT32_MAX;
    // A run of literal text, then a placeholder (or, for the last, none).
    struct Segment {
        std::size_t literal_begin;  // in literals_
        std::size_t literal_length;
        std::uint32_t name;  // index in names_; names_.size() for none
    };
    // A value as a page shows it, in a request's values.
    struct Span {
        const char* data = nullptr;
        std::size_t length = 0;
    };
    // A name as the table is asked for it: its bytes in text_, and its key.
    struct Name {
        std::size_t begin;
        std::size_t length;
        std::uint32_t key;
        std::size_t uses;  // the placeholders that name it
    };

    std::string text_;
    std::string literals_;  // every segment's literal text, in order, and room to copy past it
    std::size_t literal_length_ = 0;  // the literal text's length, without the room
    std::vector<Segment> segments_;
    std::vector<Name> names_;  // each name once
};

}  // namespace weblogon
