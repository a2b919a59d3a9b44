// The responder's template cache: every change to a template file shows in the next page,
// including a rewrite that keeps the size and the modification time, before and after the file's
// times have settled; a template that goes missing fails as render fails.
#include "page/template_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "common/fatal.h"
#include "tests/support/process.h"

namespace weblogon {
namespace {

namespace fs = std::filesystem;

class TemplateCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("template-cache");
        path_ = dir_ + "/t.htm";
        table_.put("A", "1<");
        table_.put("B", "two");
    }
    void TearDown() override { fs::remove_all(dir_); }

  public:  // the changes are named in a table of the tests
    // The cache's page for the file as it is now, checked against render's.
    std::string page() {
        StringOutput cached;
        cache_.render(table_, path_, cached);
        StringOutput direct;
        render(table_, path_, direct);
        EXPECT_EQ(cached.text(), direct.text());
        return cached.text();
    }

    // Rewrites the file in place (same inode) and puts its modification time back as it was,
    // to the nanosecond, as a copy that keeps times would.
    void rewrite_keeping_time(const std::string& text) {
        struct stat before;
        ASSERT_EQ(::stat(path_.c_str(), &before), 0);
        testsupport::write_file(path_, text);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
        struct stat after;
        ASSERT_EQ(::stat(path_.c_str(), &after), 0);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }

    // Replaces the file by another of the same size and modification time, renamed over it.
    void replace_keeping_time(const std::string& text) {
        struct stat before;
        ASSERT_EQ(::stat(path_.c_str(), &before), 0);
        std::string other = dir_ + "/new.htm";
        testsupport::write_file(other, text);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
        ASSERT_EQ(std::rename(other.c_str(), path_.c_str()), 0);
    }

  protected:
    // Waits until a change made now is one the file's stamp would tell from the last.
    static void wait_until_settled() {
        std::this_thread::sleep_for(std::chrono::nanoseconds(kSettledAfterNs) +
                                    std::chrono::milliseconds(100));
    }

    std::string dir_;
    std::string path_;
    VariableTable table_;
    TemplateCache cache_;
};

TEST_F(TemplateCacheTest, EveryChangeShowsInTheNextPage) {
    // Each change follows the last at once, well within one tick of any file system clock.
    struct Step {
        const char* what;
        void (TemplateCacheTest::*change)(const std::string&);
        std::string text, expected;
    } steps[] = {
        {"first read", nullptr, "x &A; &B;\n", "x 1&lt; two\n"},
        {"in place, same size", &TemplateCacheTest::rewrite_keeping_time, "y &B; &A;\n",
         "y two 1&lt;\n"},
        {"in place again", &TemplateCacheTest::rewrite_keeping_time, "z &A; &A;\n",
         "z 1&lt; 1&lt;\n"},
        {"renamed over it", &TemplateCacheTest::replace_keeping_time, "w &B; &B;\n", "w two two\n"},
    };
    testsupport::write_file(path_, steps[0].text);
    for (const Step& step : steps) {
        if (step.change) (this->*step.change)(step.text);
        EXPECT_EQ(page(), step.expected) << step.what;
        EXPECT_EQ(page(), step.expected) << step.what << ", asked again";
    }
}

TEST_F(TemplateCacheTest, ASettledTemplateRewrittenKeepingSizeAndTimeShows) {
    testsupport::write_file(path_, "old &A;\n");
    wait_until_settled();
    EXPECT_EQ(page(), "old 1&lt;\n");  // now kept, and used on the stamp alone
    EXPECT_EQ(page(), "old 1&lt;\n");
    rewrite_keeping_time("new &B;\n");
    EXPECT_EQ(page(), "new two\n");
    wait_until_settled();
    EXPECT_EQ(page(), "new two\n");
    replace_keeping_time("end &A;\n");
    EXPECT_EQ(page(), "end 1&lt;\n");
}

// A file system whose times count whole seconds: a rewrite within the second leaves the stamp as
// it was, and the stamp is taken as unsettled, as it would be just after a change.
FileStamp coarse(FileStamp stamp) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    stamp.modified_ns -= stamp.modified_ns % kSecond;
    stamp.changed_ns -= stamp.changed_ns % kSecond;
    stamp.settled = false;
    return stamp;
}
std::optional<FileStamp> coarse_of_path(const std::string& path) {
    auto stamp = stamp_of(path);
    return stamp ? std::optional(coarse(*stamp)) : std::nullopt;
}
std::optional<FileStamp> coarse_of_file(std::FILE* file) {
    auto stamp = stamp_of(file);
    return stamp ? std::optional(coarse(*stamp)) : std::nullopt;
}

TEST_F(TemplateCacheTest, OnACoarseClockAnUnsettledStampIsNotTrusted) {
    TemplateCache cache({coarse_of_path, coarse_of_file});
    auto cached_page = [&] {
        StringOutput out;
        cache.render(table_, path_, out);
        return out.text();
    };
    testsupport::write_file(path_, "one &A;\n");
    EXPECT_EQ(cached_page(), "one 1&lt;\n");
    rewrite_keeping_time("two &B;\n");  // most likely within the same second
    EXPECT_EQ(cached_page(), "two two\n");
    rewrite_keeping_time("six &A;\n");
    EXPECT_EQ(cached_page(), "six 1&lt;\n");
}

TEST_F(TemplateCacheTest, AMissingOrOddTemplateFailsAsRenderDoes) {
    testsupport::write_file(path_, "here &A;\n");
    EXPECT_EQ(page(), "here 1&lt;\n");
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        std::string cause;
    } cases[] = {
        {"removed", [](const std::string& path) { fs::remove(path); }, "No such file or directory"},
        {"a folder",
         [](const std::string& path) {
             fs::remove(path);
             fs::create_directory(path);
         },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        c.make(path_);
        StringOutput out;
        try {
            cache_.render(table_, path_, out);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const Fatal& f) {
            EXPECT_EQ(f.what, Failure::template_not_opened) << c.what;
            EXPECT_EQ(f.detail, path_) << c.what;
            EXPECT_EQ(f.cause, c.cause) << c.what;
        }
        EXPECT_EQ(out.text(), "") << c.what;
        fs::remove_all(path_);
        testsupport::write_file(path_, "back &B;\n");
        EXPECT_EQ(page(), "back two\n") << c.what;
    }
}

TEST_F(TemplateCacheTest, ALargeTemplateIsRenderedFromItsFile) {
    // Beyond the size kept, the file is read every time; its page is render's all the same.
    std::string text;
    while (static_cast<std::int64_t>(text.size()) <= kMaxCachedTemplate) text += "a &A; b &B;\n";
    testsupport::write_file(path_, text);
    std::string first = page();
    EXPECT_EQ(first.size(), text.size() / 12 * 14);  // "&A;" becomes "1&lt;"
    testsupport::write_file(path_, "small &A;\n");
    EXPECT_EQ(page(), "small 1&lt;\n");
}

}  // namespace
}  // namespace weblogon
