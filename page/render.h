// The template renderer: copies an HTML template to the response, replacing each placeholder
// "&" name ";" by the value the variable table holds under that name. A template is rendered
// straight from its file (render), or parsed once (Template) and rendered from that as often as
// needed, with the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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
    // What a render keeps beside the template: each name's value as the page shows it, and the
    // block the page is put together in. Kept from one render to the next (a TemplateCache keeps
    // one for all its templates), it grows to the largest page rendered with it, after which a
    // render allocates nothing. One Scratch serves one render at a time: renders running on
    // several threads at once each need their own.
    class Scratch {
      private:
        friend class Template;

        // Storage whose contents are of no account between renders.
        class Buffer {
          public:
            // Returns room for size bytes: the storage as it is when it holds that many, else
            // larger storage, left uninitialised. Throws std::bad_alloc when there is none.
            char* room(std::size_t size);

          private:
            std::unique_ptr<char[]> bytes_;
            std::size_t size_ = 0;
        };

        std::vector<Variable> found_;  // each name's value as the table holds it
        Buffer values_;                // the values as the page shows them, one after the other
        Buffer block_;
    };

    // Parses text, a template file's whole contents. Throws std::bad_alloc when there is no
    // storage, std::length_error when the text is too large to be parsed (4 GB and more).
    explicit Template(std::string text);

    // The text parsed.
    const std::string& text() const { return text_; }

    // Writes the page to out: the bytes render writes for a file holding text(). Each name's
    // value is looked up and escaped once, however many placeholders name it, into scratch,
    // which also holds the page on its way out. Throws std::bad_alloc when there is no storage.
    // Not const: each render writes where the values are into the template's own table of
    // sources, so that a template renders one page at a time.
    void render(const VariableTable& table, Output& out, Scratch& scratch);

    // Writes the page as render(table, out, scratch) does, with a Scratch of its own.
    void render(const VariableTable& table, Output& out);

  private:
    // The page is put together in copies of this many bytes, reading and writing up to this many
    // bytes past each piece: every buffer a copy reads or writes has that much room at its end.
    static constexpr std::size_t kCopyWidth = 32;
    // A page larger than this goes out in blocks of this size.
    static constexpr std::size_t kPageBlock = 65536;
    // A literal up to this long is cut into pieces of at most kCopyWidth bytes, each one copy; a
    // longer one goes into the page in one copy of its own (a LongLiteral).
    static constexpr std::size_t kMaxCutLiteral = 4 * kCopyWidth;

    // A literal longer than kMaxCutLiteral, which goes into the page before inserts_[before].
    struct LongLiteral {
        std::size_t before;
        const char* text;  // in literals_
        std::size_t length;
    };

    // Looks each name's value up in table, puts it into scratch as the page shows it and makes
    // it its name's source. Returns the page's size and the longest value's length.
    std::pair<std::size_t, std::size_t> show_values(const VariableTable& table, Scratch& scratch);

    // Copies the sources of the inserts [insert, run_end) to at, which has room for them and
    // kCopyWidth bytes more; with kShortValues, every value is at most kCopyWidth long. Returns
    // the end of what it copied.
    template <bool kShortValues>
    char* place_run(char* at, const std::uint32_t* insert, const std::uint32_t* run_end) const;

    // Puts the page together at block, which has room for it and kCopyWidth bytes more; with
    // kShortValues as place_run. Returns the page's end.
    template <bool kShortValues>
    char* place(char* block) const;

    // Writes the page to out, put together in block (of kPageBlock bytes and kCopyWidth more)
    // one block at a time, a long literal that does not fit one going out on its own; with
    // kShortValues as place_run.
    template <bool kShortValues>
    void place_in_blocks(char* block, Output& out) const;

    std::string text_;
    // The page, in order, as indexes of its sources. A placeholder whose value is always empty
    // (its name is) and a literal of no length have none.
    std::vector<std::uint32_t> inserts_;
    // Each source's text, with kCopyWidth bytes of room after it, and its length: source i <
    // names_.size() is the value of names_[i] (in a render's Scratch, set by each render), the
    // others pieces of literal text (in literals_) at most kCopyWidth bytes long.
    std::vector<const char*> source_text_;
    std::vector<std::size_t> source_length_;
    // In order of before; the last, of no length, stands after the last insert.
    std::vector<LongLiteral> long_literals_;
    // Every literal's text, in order, and kCopyWidth bytes of room after it. Its own allocation,
    // which moves with the template, since source_text_ and long_literals_ point into it.
    std::unique_ptr<char[]> literals_;
    std::size_t literal_length_ = 0;  // the literal text's length, without the room
    // Each name once, as the table is asked for it, and the placeholders that name it. The names
    // view name_text_, their own allocation, which moves with the template.
    std::unique_ptr<char[]> name_text_;
    std::vector<VariableName> names_;
    std::vector<std::size_t> uses_;
};

}  // namespace weblogon
