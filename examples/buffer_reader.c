/* buffer_reader: reads back through qdTarnAPI what buffer_collector sent
 * and checks it.
 *
 *   buffer_reader CC_IP CC_PORT N TAG...
 *
 * For every tag it reads the raw history from 1700000000 s on and checks
 * that the tag holds exactly the records buffer_collector wrote for it, one
 * per second in the order they were sent, each with its value. It prints one line per tag that differs
 * and a closing line; the exit status is 0 when every record arrived. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TarnAPI.h"

#define BASE_SECONDS 1700000000
#define MAX_TAGS 64

static int by_time(const void* a, const void* b)
{
    const QD3Record* x = (const QD3Record*)a;
    const QD3Record* y = (const QD3Record*)b;
    if (x->nSec != y->nSec)
        return x->nSec < y->nSec ? -1 : 1;
    return x->nMsec < y->nMsec ? -1 : x->nMsec > y->nMsec;
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: buffer_reader CC_IP CC_PORT N TAG...\n");
        return 2;
    }
    QD3Connection c;
    memset(&c, 0, sizeof c);
    snprintf(c.szAddress, sizeof c.szAddress, "%s", argv[1]);
    c.nPort = (uint16)atoi(argv[2]);
    c.nTimeout = 3;
    const int n = atoi(argv[3]);
    int ntags = argc - 4;
    if (ntags > MAX_TAGS)
        ntags = MAX_TAGS;

    int32 rc = nt3_connect(&c);
    if (rc != 0) {
        printf("buffer demo: cannot reach the config centre: %d\n", (int)rc);
        nt3_disconnect();
        return 1;
    }

    const int per_tag = (n + ntags - 1) / ntags;
    QD3Record* recs = calloc((size_t)per_tag + 1, sizeof *recs);
    int arrived = 0;
    int bad_tags = 0;
    for (int t = 0; t < ntags && recs != NULL; ++t) {
        const uint32 tag = (uint32)strtoul(argv[4 + t], NULL, 10);
        int expected = 0;
        for (int i = t; i < n; i += ntags)
            ++expected;
        QD3TimeRegion region;
        memset(&region, 0, sizeof region);
        region.left.nSec = BASE_SECONDS;
        region.right.nSec = BASE_SECONDS + per_tag;
        region.bLeftClosed = true;
        region.bRightClosed = true;
        int32 count = per_tag + 1;
        memset(recs, 0, ((size_t)per_tag + 1) * sizeof *recs);
        rc = ar3_query_raw_records(tag, &region, &count, recs);
        int good = 0;
        if (rc == 0) {
            /* Record j of the tag is the collector's record t + j * ntags. */
            /* History comes back newest first: put it oldest first. */
            qsort(recs, (size_t)count, sizeof *recs, by_time);
            for (int j = 0; j < count && j < expected; ++j) {
                if (recs[j].nSec != BASE_SECONDS + j || recs[j].value.nInt32 != t + j * ntags)
                    break;
                ++good;
            }
        }
        if (rc != 0 || good != expected || count != expected) {
            printf("tag %u: %d of %d records in order (read %d, code %d)\n", (unsigned)tag, good, expected,
                   (int)count, (int)rc);
            ++bad_tags;
        }
        arrived += good;
    }
    free(recs);
    nt3_disconnect();
    printf("buffer demo: %d of %d records arrived in order over %d tags\n", arrived, n, ntags);
    return bad_tags == 0 && arrived == n ? 0 : 1;
}
