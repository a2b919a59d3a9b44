// Where a response goes: the process's standard output, or a string when a request runs inside a
// test. Every byte of a response passes through write(); nothing is formatted on the way.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace weblogon {

class Output {
  public:
    virtual ~Output() = default;
    // Writes all of text. Returns nothing: a write that fails (the web server went away) loses
    // the rest of the response and the request runs on to its end.
    virtual void write(std::string_view text) = 0;
    // Hands everything written so far to the receiver.
    virtual void flush() {}
};

// Writes to a C stream, looping on short writes; the stream's mode (text or binary) applies.
class StreamOutput : public Output {
  public:
    explicit StreamOutput(std::FILE* stream) : stream_(stream) {}
    void write(std::string_view text) override;
    void flush() override;

  private:
    std::FILE* stream_;
};

// Collects the response in memory.
class StringOutput : public Output {
  public:
    void write(std::string_view text) override { text_.append(text); }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace weblogon
