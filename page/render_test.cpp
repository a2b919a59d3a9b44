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
    // same bytes; returns the page. The parsed template renders in the fixture's scratch, as a
    // responder's templates share one, so that each render follows others of other sizes.
    std::string render_text(const std::string& text) {
        std::string path = dir_ + "/t.htm";
        testsupport::write_file(path, text);
        StringOutput out;
        render(table_, path, out);
        StringOutput parsed_out;
        Template(text).render(table_, parsed_out, scratch_);
        EXPECT_TRUE(parsed_out.text() == out.text())
            << "the parsed template's page differs for " << text.substr(0, 80);
        return out.text();
    }

    std::string dir_;
    VariableTable table_;
    Template::Scratch scratch_;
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
        {std::string("&").append(39, 'x') + "; &CICSUSER;\n",
         std::string("&").append(39, 'x') + "; ABC\n"},
        {std::string("&").append(30, 'x') + ";|\n", "|\n"},  // 30 characters: still a name
        {std::string("&").append(31, 'x') + ";|\n", std::string("&").append(31, 'x') + ";|\n"},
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

TEST_F(Render, LiteralsAndValuesAroundTheCopyWidths) {
    // A parsed template copies literal text and values in fixed widths (32 bytes, and literals
    // over 128 bytes in one piece): lengths on either side of each, on one line, and in a page
    // where one value is longer than a copy.
    table_.put("V31", std::string(31, 'v'));
    table_.put("V32", std::string(32, 'v'));
    table_.put("V33", std::string(33, 'v'));
    table_.put("GROWS", std::string(7, '%'));  // 7 characters, 35 once escaped
    table_.put("MARKUP", std::string(95, 'm'), Origin::markup);
    std::string grows_shown;
    for (int i = 0; i < 7; ++i) grows_shown += "&#37;";
    for (std::size_t length : {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 130, 200}) {
        const std::string literal(length, '.');
        for (const char* name : {"CICSUSER", "V31", "V32", "V33", "GROWS", "MARKUP"}) {
            auto var = table_.get(name);
            std::string value =
                std::string(name) == "GROWS" ? grows_shown : std::string(var->value);
            std::string text = literal + "&" + name + ";" + literal + "&CICSUSER;\n";
            EXPECT_EQ(render_text(text), literal + value + literal + "ABC\n")
                << length << " " << name;
        }
    }
}

TEST_F(Render, PagesAroundTheBlockSize) {
    // A parsed template's page goes out in one block of up to 65,536 bytes, else in blocks: pages
    // of that size and one byte either side, pages of long values, and a literal larger than a
    // block.
    constexpr std::size_t kBlock = 65536;
    const std::string line = "&CICSUSER;&CICSUSER;&CICSUSER;&CICSUSER;&CICSUSER;.\n";  // 17 shown
    for (std::size_t size : {kBlock - 1, kBlock, kBlock + 1}) {
        std::string text, expected;
        while (expected.size() + 17 <= size - 100) {
            text += line;
            expected += "ABCABCABCABCABC.\n";
        }
        while (expected.size() < size) {  // lines of dots up to the size, the last cut short
            std::size_t dots = std::min<std::size_t>(size - expected.size(), 100) - 1;
            text += std::string(dots, '.') + "\n";
            expected += std::string(dots, '.') + "\n";
        }
        ASSERT_EQ(expected.size(), size);
        EXPECT_TRUE(render_text(text) == expected) << size;
    }
    // Values too long for one copy, over several blocks.
    table_.put("BIG", std::string(95, '%'));
    std::string big_shown;
    for (int i = 0; i < 95; ++i) big_shown += "&#37;";
    std::string text_of_big, expected_of_big;
    for (int i = 0; i < 300; ++i) {
        text_of_big += "&BIG;|\n";
        expected_of_big += big_shown + "|\n";
    }
    ASSERT_GT(expected_of_big.size(), 2 * kBlock);
    EXPECT_TRUE(render_text(text_of_big) == expected_of_big);

    std::string huge(kBlock + 10, '.');
    std::string text = "&CICSUSER;" + huge + "&CICSUSER;" + huge + "&QUOTE;";
    EXPECT_TRUE(render_text(text) == "ABC" + huge + "ABC" + huge + "a&quot;b");
}

TEST_F(Render, AParsedTemplateWorksWhereverItIsMoved) {
    // The names and literal text a parsed template keeps move with it, however short its text.
    Template parsed("&PCT;x");
    Template moved(std::move(parsed));
    StringOutput out;
    moved.render(table_, out);
    EXPECT_EQ(out.text(), "50&#37;x");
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
