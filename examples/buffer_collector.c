/* buffer_collector: a collector that hands its records to the buffer
 * service (qdBuffer) through qdBufferAPI.
 *
 *   buffer_collector CC_IP CC_PORT USER PASSWORD N TAG...
 *
 * Run it in a working directory whose ../config/DE3Deziri.xml names the
 * service's shared area. It announces itself with the config centre's
 * address, logs in, and sends N int32 records spread over the tags: record i
 * goes to tag i % (number of tags), at 1700000000 + i / (number of tags)
 * seconds, with the value i. Batches of 50 leave every 20 ms; a batch the
 * service cannot take yet (its area is short of room) is sent again. The
 * line "half" is printed when half of the records are queued. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qdBufferAPI.h"

#define BATCH 50
#define BASE_SECONDS 1700000000u
#define MAX_TAGS 64

static void pause_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(int argc, char** argv)
{
    if (argc < 7) {
        fprintf(stderr, "usage: buffer_collector CC_IP CC_PORT USER PASSWORD N TAG...\n");
        return 2;
    }
    const char* ip = argv[1];
    const uint16 port = (uint16)atoi(argv[2]);
    const int n = atoi(argv[5]);
    int ntags = argc - 6;
    if (ntags > MAX_TAGS)
        ntags = MAX_TAGS;
    uint32 tags[MAX_TAGS];
    for (int i = 0; i < ntags; ++i)
        tags[i] = (uint32)strtoul(argv[6 + i], NULL, 10);

    QD3HANDLE h = NULL;
    int32 rc = buffer_init(ip, port, "", 0, &h);
    if (rc != 0) {
        printf("buffer_init failed: %d\n", (int)rc);
        return 1;
    }
    rc = buffer_login(h, argv[3], argv[4]);
    if (rc != 0) {
        printf("buffer_login failed: %d\n", (int)rc);
        buffer_release(h);
        return 1;
    }

    uint32 ids[BATCH];
    QD3Record recs[BATCH];
    int32 codes[BATCH];
    int half_told = 0;
    for (int first = 0; first < n; first += BATCH) {
        const int count = n - first < BATCH ? n - first : BATCH;
        memset(recs, 0, sizeof recs);
        for (int j = 0; j < count; ++j) {
            const int i = first + j;
            ids[j] = tags[i % ntags];
            recs[j].nSec = (int32)(BASE_SECONDS + (uint32)(i / ntags));
            recs[j].nQuality = 192;
            recs[j].nTagType = QD3_TAG_TYPE_INT32;
            recs[j].value.nInt32 = i;
        }
        /* The service drains its queue at its own pace: try again later. */
        while ((rc = buffer_send_records(h, count, ids, recs, codes)) == QD_BUFFER_ERR_AREA_FULL)
            pause_ms(100);
        if (rc != 0) {
            printf("buffer_send_records failed: %d\n", (int)rc);
            buffer_release(h);
            return 1;
        }
        if (!half_told && first + count >= n / 2) {
            printf("half\n");
            fflush(stdout);
            half_told = 1;
        }
        pause_ms(20);
    }
    printf("sent %d records\n", n);
    buffer_release(h);
    return 0;
}
