/* Preloaded into a started program: every chdir() fails, after noting the
   directory asked for in the file named by ORVEX_CHDIR_LOG (if set). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

int chdir(const char *path) {
    const char *log = getenv("ORVEX_CHDIR_LOG");
    if (log) {
        FILE *f = fopen(log, "a");
        if (f) {
            fprintf(f, "%s\n", path);
            fclose(f);
        }
    }
    errno = EACCES;
    return -1;
}
