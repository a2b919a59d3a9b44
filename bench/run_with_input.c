/* Gives a program a file as its standard input, as a web server gives a CGI program the body of a
 * POST, for benchmark tools that start each run with standard input closed or empty. It is linked
 * statically, so that it costs one small exec and nothing else; given no program, it only opens
 * the file and exits, so that its own cost can be measured and set apart.
 *
 * Usage: weblogon_run_with_input FILE [PROGRAM [ARGUMENT...]]
 * Exit status: PROGRAM's; 0 when no program is given; 2 when FILE cannot be opened; 127 when
 * PROGRAM cannot be started. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [PROGRAM [ARGUMENT...]]\n", argv[0]);
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
        fprintf(stderr, "%s: cannot open %s as standard input: %s\n", argv[0], argv[1],
                strerror(errno));
        return 2;
    }
    if (fd != STDIN_FILENO) close(fd);
    if (argc < 3) return 0;
    execv(argv[2], argv + 2);
    fprintf(stderr, "%s: cannot start %s: %s\n", argv[0], argv[2], strerror(errno));
    return 127;
}
