// Writing a whole buffer: every byte arrives, in order, even when the reader takes it in small
// pieces; a descriptor that cannot be written is reported.
#include "standin/txserver/write_all.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace txserver {
namespace {

// Far more than a pipe holds, so the writer has to wait for the reader.
constexpr std::size_t kLargeWriteBytes = 1024 * 1024 + 7;
// The reader takes the bytes this many at a time.
constexpr std::size_t kReaderChunkBytes = 1000;

TEST(WriteAll, EveryByteArrivesInOrderThroughAPipeReadInSmallPieces) {
    std::string bytes(kLargeWriteBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::string received;
    std::thread reader([&] {
        char chunk[kReaderChunkBytes];
        for (;;) {
            ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            received.append(chunk, static_cast<std::size_t>(n));
        }
    });
    bool written = write_all(pipe_fds[1], bytes);
    ::close(pipe_fds[1]);
    reader.join();
    ::close(pipe_fds[0]);
    EXPECT_TRUE(written);
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
}

TEST(WriteAll, NothingToWriteSucceedsWithoutAWrite) {
    EXPECT_TRUE(write_all(-1, ""));  // no write is made, so even no descriptor will do
}

TEST(WriteAll, ADescriptorThatCannotBeWrittenIsReported) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    errno = 0;
    EXPECT_FALSE(write_all(pipe_fds[0], "text"));  // the read end
    EXPECT_EQ(errno, EBADF);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    errno = 0;
    EXPECT_FALSE(write_all(-1, "text"));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace txserver
