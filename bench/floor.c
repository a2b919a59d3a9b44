/* The floor of a request's cost: the cheapest program that answers a logon request the way a CGI
 * program must. It reads and drops the body the web server declares, writes weblogon's CGI header
 * and copies a template unchanged to standard output. The benchmarks run it beside weblogon on
 * the same request and template, so that the ratio between the two is what weblogon's own work
 * costs on top of being a process at all.
 *
 * Usage: weblogon_floor [TEMPLATE]   (default logon.htm, in the working directory)
 * Exit status: 0 after the copy, 100 when the template cannot be opened (as weblogon), 1 when
 * the response cannot be written. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Reads and writes go through one buffer of this size. */
enum { kBlock = 65536 };

/* weblogon's header, byte for byte. */
static const char kCgiHeader[] = "Content-type: text/html\n\n";

static char block[kBlock];

/* Writes all of data to standard output, looping on short writes. Returns 0, or -1 when the
 * reader is gone. */
static int write_all(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

/* Reads and drops the declared body: a web server may drop the response of a program that leaves
 * part of it unread. */
static void drop_body(void) {
    const char* declared = getenv("CONTENT_LENGTH");
    long left = declared ? strtol(declared, NULL, 10) : 0;
    while (left > 0) {
        ssize_t n = read(STDIN_FILENO, block, left < kBlock ? (size_t)left : kBlock);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left -= n;
    }
}

int main(int argc, char** argv) {
    const char* template_name = argc > 1 ? argv[1] : "logon.htm";
    drop_body();
    if (write_all(kCgiHeader, sizeof kCgiHeader - 1) != 0) return 1;
    int fd = open(template_name, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr,
                "weblogon_floor: cannot open the template %s: %s; run it in the folder "
                "that holds it\n",
                template_name, strerror(errno));
        return 100;
    }
    for (;;) {
        ssize_t n = read(fd, block, kBlock);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (write_all(block, (size_t)n) != 0) return 1;
    }
    close(fd);
    return 0;
}
