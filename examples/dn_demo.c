/* dn_demo: a first program against one data node.
 *
 *   dn_demo IP PORT [INT32_TAG FLOAT64_TAG STRING_TAG]
 *
 * Saves a stretch of history and the current values of three tags (ids 1, 2
 * and 3 unless given), then reads the snapshots, the raw history, a record
 * count and an interpolated value back and prints them. Each call's result
 * is printed, and the per-record codes of a batch that failed; the exit
 * status is 1 when any call failed. */
/* gmtime_r and strnlen are POSIX. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "velora.h"

#define HISTORY_POINTS 10
#define STEP_SECONDS 60

/* Prints the result code of a call; 0 is success, any other code is listed
 * in docs/result-codes.md. */
static int check(const char* what, int32 ret)
{
    printf("%-28s %d%s\n", what, (int)ret, ret == 0 ? " (ok)" : " (failed)");
    return ret == 0;
}

/* The per-record codes of a batch call that did not fully succeed. */
static void print_codes(int n, const uint32* ids, const int32* codes)
{
    for (int i = 0; i < n; ++i)
        printf("  tag %u: %d%s\n", (unsigned)ids[i], (int)codes[i], codes[i] == 0 ? " (ok)" : "");
}

static void print_record(const char* label, const QDRecord* r)
{
    time_t t = (time_t)r->nSec;
    struct tm tmv;
    char when[32];
    gmtime_r(&t, &tmv);
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
    printf("  %-10s %s.%03d UTC  quality %-3u  ", label, when, (int)r->nMsec, (unsigned)r->nQuality);
    switch (r->nTagType) {
    case QD_TAG_TYPE_INT32: printf("%d\n", (int)r->value.nInt32); break;
    case QD_TAG_TYPE_FLOAT64: printf("%.3f\n", r->value.fFloat64); break;
    case QD_TAG_TYPE_STRING:
        printf("\"%.*s\"\n", (int)strnlen(r->value.strBlob.pBuf, r->value.strBlob.nLenBuf), r->value.strBlob.pBuf);
        break;
    default: printf("(type %u)\n", (unsigned)r->nTagType); break;
    }
}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 6) {
        fprintf(stderr, "usage: dn_demo IP PORT [INT32_TAG FLOAT64_TAG STRING_TAG]\n");
        return 2;
    }
    const char* ip = argv[1];
    uint16 port = (uint16)atoi(argv[2]);
    uint32 tags[3] = {1, 2, 3};
    if (argc == 6)
        for (int i = 0; i < 3; ++i)
            tags[i] = (uint32)strtoul(argv[3 + i], NULL, 10);

    QDHANDLE h = NULL;
    if (!check("nt_connect", nt_connect(ip, port, NULL, 0, &h, 5)))
        return 1;
    printf("connected to data node %s:%u\n", ip, (unsigned)port);
    int ok = 1;
    const int32 now = (int32)time(NULL);
    const int32 start = now - HISTORY_POINTS * STEP_SECONDS;

    /* A stretch of history of the int32 tag, handed over out of order as a
     * collector that catches up would send it. */
    QDRecord history[HISTORY_POINTS];
    memset(history, 0, sizeof history);
    for (int i = 0; i < HISTORY_POINTS; ++i) {
        int k = (i * 7) % HISTORY_POINTS; /* a shuffled order */
        history[i].nSec = start + k * STEP_SECONDS;
        history[i].nQuality = 192;
        history[i].value.nInt32 = 100 + 10 * k;
    }
    if (check("sn_save_disorder_snapshots", sn_save_disorder_snapshots(h, HISTORY_POINTS, tags[0], history)))
        printf("  saved %d history values of tag %u\n", HISTORY_POINTS, (unsigned)tags[0]);
    else
        ok = 0;

    /* Current values of the three tags. */
    char text[] = "pump running";
    QDRecord current[3];
    memset(current, 0, sizeof current);
    for (int i = 0; i < 3; ++i) {
        current[i].nSec = now;
        current[i].nMsec = 250;
        current[i].nQuality = 192;
    }
    current[0].value.nInt32 = 200;
    current[1].value.fFloat64 = 73.125;
    current[2].value.strBlob.pBuf = text;
    current[2].value.strBlob.nLenBuf = (uint16)(strlen(text) + 1); /* with its NUL */
    int32 codes[3];
    uint32 ids[3] = {tags[0], tags[1], tags[2]};
    if (!check("sn_save_snapshots", sn_save_snapshots(h, 3, ids, current, codes))) {
        print_codes(3, ids, codes);
        ok = 0;
    }

    /* Read the snapshots back; a failed position keeps its own code. */
    char textBack[QD_MAX_STR_BLOB_LEN];
    QDRecord snap[3];
    memset(snap, 0, sizeof snap);
    snap[2].value.strBlob.pBuf = textBack;
    snap[2].value.strBlob.nLenBuf = QD_MAX_STR_BLOB_LEN;
    uint32 queryIds[3] = {tags[0], tags[1], tags[2]};
    int32 ret = sn_query_snapshots(h, 3, queryIds, snap, codes);
    ok = check("sn_query_snapshots", ret) && ok;
    if (ret != 0)
        print_codes(3, ids, codes);
    printf("snapshots:\n");
    for (int i = 0; i < 3; ++i) {
        if (ret != 0 && codes[i] != 0)
            continue;
        char label[16];
        snprintf(label, sizeof label, "tag %u", (unsigned)tags[i]);
        print_record(label, &snap[i]);
    }

    /* The history of the last minutes, newest first. */
    QDTime from = {start, 0}, to = {now, 999};
    QDRecord raw[HISTORY_POINTS + 1];
    memset(raw, 0, sizeof raw);
    int32 n = HISTORY_POINTS + 1;
    if (check("ar_query_raw_records", ar_query_raw_records(h, tags[0], &from, &to, &n, raw))) {
        printf("history of tag %u:\n", (unsigned)tags[0]);
        for (int i = 0; i < n; ++i)
            print_record("", &raw[i]);
    } else {
        ok = 0;
    }

    int32 count = 0;
    QDTime half = {start + HISTORY_POINTS / 2 * STEP_SECONDS, 0};
    if (check("ar_query_raw_records_number", ar_query_raw_records_number(h, tags[0], &half, &to, &count)))
        printf("records of tag %u in the second half: %d\n", (unsigned)tags[0], (int)count);
    else
        ok = 0;

    QDRecord interp;
    memset(&interp, 0, sizeof interp);
    interp.nSec = start + STEP_SECONDS / 2; /* between the first two records */
    if (check("ar_query_interp_record", ar_query_interp_record(h, tags[0], &interp))) {
        printf("interpolated:\n");
        print_record("", &interp);
    } else {
        ok = 0;
    }

    check("nt_disconnect", nt_disconnect(h));
    return ok ? 0 : 1;
}
