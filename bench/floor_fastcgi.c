/* The floor of a request's cost for a FastCGI responder: the cheapest libfcgi program that answers
 * a logon request the way weblogon's FastCGI mode must. For each request it reads and drops the
 * body, writes weblogon's CGI header and copies a template unchanged. The benchmarks run it beside
 * weblogon's FastCGI mode, as floor.c stands beside the CGI program.
 *
 * Usage: started by a FastCGI process manager (a listening socket as standard input);
 *        weblogon_floor_fastcgi [TEMPLATE]   (default logon.htm, in the working directory) */
#include <fcgiapp.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

/* Reads and writes go through one buffer of this size. */
enum { kBlock = 65536 };

static const char kCgiHeader[] = "Content-type: text/html\n\n";

static char block[kBlock];

int main(int argc, char** argv) {
    const char* template_name = argc > 1 ? argv[1] : "logon.htm";
    FCGX_Stream *in, *out, *err;
    FCGX_ParamArray envp;
    while (FCGX_Accept(&in, &out, &err, &envp) >= 0) {
        while (FCGX_GetStr(block, kBlock, in) > 0) {
        }
        FCGX_PutStr(kCgiHeader, sizeof kCgiHeader - 1, out);
        int fd = open(template_name, O_RDONLY);
        if (fd < 0) {
            FCGX_FPrintF(err, "weblogon_floor_fastcgi: cannot open the template %s\n",
                         template_name);
            continue;
        }
        ssize_t n;
        while ((n = read(fd, block, kBlock)) > 0) FCGX_PutStr(block, (int)n, out);
        close(fd);
    }
    return 0;
}
