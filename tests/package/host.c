/* host.c - the smallest host program, built by the install test against an
 * installed TARVEX (pkg-config, CMake's find_package, MinGW's import
 * library) to show that the installed files are enough: it creates an index
 * file, adds an entry, finds it again after reopening, and closes.
 *
 *   host FILE     exit status 0 when every step did what it should
 */
#include <stdio.h>
#include <string.h>

#include <tarvex.h>

static int failed(const char *step, int rc) {
    fprintf(stderr, "host: %s gave %d\n", step, rc);
    return 1;
}

int main(int argc, char **argv) {
    static const TvxKeyDesc indexes[] = {{1, TVX_KEY_STRING, NULL}, {0, 0, NULL}};
    ControlBlock cb; /* must not move while the file is open */
    char key[16] = "alpha";
    char data[16] = {0};
    int rc;

    if (argc != 2) {
        fprintf(stderr, "usage: host FILE\n");
        return 2;
    }
    if (strcmp(tvx_version(), TVX_VERSION_STRING) != 0) {
        fprintf(stderr, "host: header %s, library %s\n", TVX_VERSION_STRING, tvx_version());
        return 1;
    }
    if ((rc = cipspsize(sizeof cb)) != 0) return failed("cipspsize", rc);

    ciunlink(argv[1]);
    if ((rc = bcreate(&cb, argv[1], TVX_MODE_EXCLUSIVE, TVX_ORDER_HOST, indexes)) != 0) return failed("bcreate", rc);
    if ((rc = cdupadd(&cb, 1, key, 7, "seven", 5)) != 0) return failed("cdupadd", rc);
    if ((rc = mclose(&cb)) != 0) return failed("mclose", rc);

    if ((rc = _bopen(&cb, argv[1], TVX_MODE_SHARED, TVX_ACCESS_READ)) != 0) return failed("_bopen", rc);
    if ((rc = cfind(&cb, 1, key, 7, data, sizeof data)) != 0) return failed("cfind", rc);
    if (cb.rcval != 7 || cb.datalen != 5 || memcmp(data, "seven", 5) != 0) {
        fprintf(stderr, "host: cfind found record value %u with %d data bytes\n", (unsigned)cb.rcval, (int)cb.datalen);
        return 1;
    }
    if ((rc = mclose(&cb)) != 0) return failed("mclose", rc);
    if (!ciunlink(argv[1])) return failed("ciunlink", 0);
    printf("host: TARVEX %s: created, added, found, closed\n", tvx_version());
    return 0;
}
