// The template renderer: placeholder rules, escaping, pieces, and the missing template.
#include "page/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/fatal.h"
#include "tests/support/process.h"

namespace weblogon {
namespace {

class Render : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("render");
        table_.put("CICSUSER", "ABC");
        table_.put("PCT", "50%");
        table_.put("QUOTE", "a\"b");
        table_.put("LOOKS", "&CICSUSER;");
        table_.put("&A", "amp-name");
        table_.put("ECIERRHR", "<hr>", Origin::markup);
        table_.put("FORMHR", "<hr>");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Renders text from a file, and parsed once as a responder keeps it, which must give the
    // same bytes; returns the page.
    std::string render_text(const std::string& text) {
        std::string path = dir_ + "/t.htm";
        testsupport::write_file(path, text);
        StringOutput out;
        render(table_, path, out);
        StringOutput parsed_out;
        Template(text).render(table_, parsed_out);
        EXPECT_TRUE(parsed_out.text() == out.text())
            << "the parsed template's page differs for " << text.substr(0, 80);
        return out.text();
    }

    std::string dir_;
    VariableTable table_;
};

TEST_F(Render, Placeholders) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"<p>&CICSUSER;</p>\n", "<p>ABC</p>\n"},
        {"&PCT;|&QUOTE;\n", "50&#37;|a&quot;b\n"},
        {"[&UNSET;][&;]\n", "[][]\n"},
        {"&&A;\n", "amp-name\n"},  // the leftmost "&" starts the placeholder
        {"AT&T and more\n", "AT&T and more\n"},
        {"&" + std::string(39, 'x') + "; &CICSUSER;\n", "&" + std::string(39, 'x') + "; ABC\n"},
        {"&" + std::string(30, 'x') + ";|\n", "|\n"},  // 30 characters: still a name
        {"&" + std::string(31, 'x') + ";|\n", "&" + std::string(31, 'x') + ";|\n"},
        {"&LOOKS;\n", "&amp;CICSUSER;\n"},   // an inserted value is not scanned again
        {"&nbsp;&amp;&lt;\n", "\n"},         // entities are placeholders too
        {"100%% %s %d\n", "100%% %s %d\n"},  // template text is written literally
        {"&ECIERRHR;&FORMHR;\n", "<hr>&lt;hr&gt;\n"},
        {"&UNSET;", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(render_text(c.in), c.out) << c.in;
}

TEST_F(Render, PiecesOf254Characters) {
    // A placeholder split by the piece boundary is written unchanged, in both halves.
    std::string split = std::string(250, '.') + "&CICSUSER;\n";
    EXPECT_EQ(render_text(split), split);
    // A line of exactly 254 characters and its newline make two pieces; the second still works.
    std::string line = std::string(254, '.') + "&CICSUSER;\n";
    EXPECT_EQ(render_text(line), std::string(254, '.') + "ABC\n");
}

TEST_F(Render, LargeTemplateIsCutIntoLinePieces) {
    // Lines of every length from 0 to 699 characters before a placeholder make a file several
    // times larger than the blocks the renderer reads, so pieces cross block boundaries; a long
    // last line without a newline ends it. Pieces are counted from each line's start: a
    // placeholder is filled in only when no multiple of 254 characters falls inside it.
    std::string text, expected;
    auto add_line = [&](std::size_t length, std::string_view end) {
        constexpr std::string_view kPlaceholder = "&CICSUSER;";
        text.append(length, '.').append(kPlaceholder).append(end);
        bool whole = length / 254 == (length + kPlaceholder.size() - 1) / 254;
        expected.append(length, '.').append(whole ? "ABC" : kPlaceholder).append(end);
    };
    for (std::size_t length = 0; length < 700; ++length) add_line(length, "\n");
    add_line(70000, "");
    ASSERT_GT(text.size(), std::size_t{3} << 16);  // three blocks and more

    std::string rendered = render_text(text);
    auto diverge =
        std::mismatch(rendered.begin(), rendered.end(), expected.begin(), expected.end());
    EXPECT_TRUE(rendered == expected)
        << "sizes " << rendered.size() << " and " << expected.size() << ", first difference at "
        << (diverge.first - rendered.begin());
}

TEST_F(Render, GrownPieceIsKeptWhole) {
    table_.put("BIG", std::string(95, '%'));
    std::string text;
    for (int i = 0; i < 8; ++i) text += "&BIG;";
    text += "\n";
    std::string expected;
    for (int i = 0; i < 8 * 95; ++i) expected += "&#37;";
    EXPECT_EQ(render_text(text), expected + "\n");
}

TEST_F(Render, BinaryBytesPassThrough) {
    std::string text("a\0b\xff&CICSUSER;\n", 15);
    EXPECT_EQ(render_text(text), std::string("a\0b\xff"
                                             "ABC\n",
                                             8));
}

TEST_F(Render, AParsedTemplateLooksItsValuesUpAgainEachTime) {
    // A name repeated on a page shows one value, escaped once; the next table's values replace it.
    Template parsed("&CICSUSER;|&CICSUSER;|&PCT;|&CICSUSER;\n");
    StringOutput first;
    parsed.render(table_, first);
    EXPECT_EQ(first.text(), "ABC|ABC|50&#37;|ABC\n");
    VariableTable other;
    other.put("PCT", "<b>");
    StringOutput second;
    parsed.render(other, second);
    EXPECT_EQ(second.text(), "||&lt;b&gt;|\n");
}

TEST_F(Render, MissingTemplateIsFatal) {
    StringOutput out;
    try {
        render(table_, dir_ + "/none.htm", out);
        FAIL() << "no exception";
    } catch (const Fatal& f) {
        EXPECT_EQ(f.what, Failure::template_not_opened);
        EXPECT_EQ(f.detail, dir_ + "/none.htm");
    }
    EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace weblogon
