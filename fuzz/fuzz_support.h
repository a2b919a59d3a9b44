// What the fuzz targets share: splitting one fuzz input into the parts a target feeds to the
// code under test, stopping with a message when a property does not hold, and a private folder
// for the files a target makes.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

// Parts of an input are separated by this byte (ASCII record separator), so that a corpus file
// stays readable and the fuzzer can grow or shrink each part on its own.
inline constexpr char kPartSeparator = '\x1e';

// Returns exactly count parts of data: the text between separators, the last part taking the
// rest (separators included); parts missing from a short input are empty.
inline std::vector<std::string_view> split_parts(const std::uint8_t* data, std::size_t size,
                                                 std::size_t count) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        std::size_t at = rest.find(kPartSeparator);
        if (at == std::string_view::npos) break;
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + 1);
    }
    parts.push_back(rest);
    parts.resize(count);
    return parts;
}

// Stops the run, naming the property that failed; the fuzzer then keeps the input as a crash.
[[noreturn]] inline void property_failed(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) property_failed(what);
}

// Replaces each of the characters chars in text by ".", so that any of them found in a page
// later must have come from elsewhere.
inline void blank_out(std::string& text, std::string_view chars) {
    for (char& c : text) {
        if (chars.find(c) != std::string_view::npos) c = '.';
    }
}

// Returns text with every occurrence of cut removed.
inline std::string erase_all(std::string text, std::string_view cut) {
    for (std::size_t at; (at = text.find(cut)) != std::string::npos;) text.erase(at, cut.size());
    return text;
}

struct FileEntry {
    std::string name;
    off_t size = 0;
};

// Lists the entries of dir (but "." and "..") with their sizes, and removes those that are files,
// so that each input starts from an empty folder. Returns them in the order the folder lists them.
inline std::vector<FileEntry> take_files(const std::string& dir) {
    std::vector<FileEntry> entries;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = dir + "/" + name;
            struct stat st {};
            if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
            entries.push_back({name, st.st_size});
        }
        closedir(d);
    }
    return entries;
}

// Makes a private folder for this process, named after the target, holding the subfolders named,
// in TMPDIR (the fuzzer script and the tests point it into the build tree) or else /tmp, and
// removes it again when the process exits normally. Returns its path.
inline std::string make_sandbox(const char* target, std::initializer_list<const char*> subfolders) {
    static std::vector<std::string> made;  // removed at exit, deepest first
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
    mkdir(base.c_str(), 0700);  // may exist already
    std::string pattern = base + "/weblogon-" + target + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) property_failed("cannot make a sandbox folder");
    std::vector<std::string> folders{pattern};
    for (const char* sub : subfolders) {
        folders.push_back(pattern + "/" + sub);
        if (mkdir(folders.back().c_str(), 0700) != 0) property_failed("cannot make the sandbox");
    }
    if (made.empty()) {
        std::atexit([] {
            for (auto it = made.rbegin(); it != made.rend(); ++it) {
                take_files(*it);
                rmdir(it->c_str());
            }
        });
    }
    made.insert(made.end(), folders.begin(), folders.end());
    return pattern;
}

}  // namespace fuzzing
