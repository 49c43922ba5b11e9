/* tarn_first: a first qdTarnAPI program.
 *
 *   tarn_first CC_IP CC_PORT DATANODE USER PASSWORD [TAGNAME]
 *
 * Connects to the config centre, logs in, adds a float64 point tag (default
 * name "first_flow") on the data node DATANODE of the centre's catalogue,
 * saves three values, reads the snapshot and the stretch of history back,
 * looks the tag up by name, and prints each call's result code. The exit
 * status is 0 when every call succeeded. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "TarnAPI.h"

static int failures = 0;

static int32 show(const char* call, int32 code)
{
    printf("%-24s %d%s\n", call, (int)code, code == 0 ? "" : " (failed)");
    if (code != 0)
        ++failures;
    return code;
}

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: tarn_first CC_IP CC_PORT DATANODE USER PASSWORD [TAGNAME]\n");
        return 2;
    }
    const char* tagName = argc == 7 ? argv[6] : "first_flow";

    QD3Connection conn;
    memset(&conn, 0, sizeof conn);
    snprintf(conn.szAddress, sizeof conn.szAddress, "%s", argv[1]);
    conn.nPort = (uint16)atoi(argv[2]);
    conn.nTimeout = 5; /* seconds */
    /* A failed connect keeps its connection until nt3_disconnect. */
    if (show("nt3_connect", nt3_connect(&conn)) != 0) {
        nt3_disconnect();
        return 1;
    }
    /* Tag administration needs a logged-in user. */
    if (show("sc3_login", sc3_login(argv[4], argv[5])) != 0) {
        nt3_disconnect();
        return 1;
    }

    /* The mask names the properties given: here the name and the type. */
    QD3PtTagProp prop;
    memset(&prop, 0, sizeof prop);
    snprintf(prop.szTagName, sizeof prop.szTagName, "%s", tagName);
    prop.nTagType = QD3_TAG_TYPE_FLOAT64;
    QD3Mask mask;
    memset(&mask, 0, sizeof mask);
    mask.nCommMask = ((int64)1 << QD3_COMM_PROP_TAG_NAME) | ((int64)1 << QD3_COMM_PROP_TAG_TYPE);
    uint32 tag = 0;
    if (show("pt3_add_tag", pt3_add_tag(&prop, &mask, argv[3], &tag)) != 0) {
        nt3_disconnect();
        return 1;
    }
    printf("  tag %s: id %u (data node %u, local id %u)\n", tagName, (unsigned)tag, (unsigned)QD3_TAG_NODE(tag),
           (unsigned)QD3_TAG_LOCAL(tag));

    /* Three values a second apart; a float64 tag reads value.fFloat64. */
    const int32 t0 = (int32)time(NULL) - 3;
    for (int i = 0; i < 3; ++i) {
        QD3Record rec;
        memset(&rec, 0, sizeof rec);
        rec.nSec = t0 + i;
        rec.nQuality = QD3_QUALITY_GOOD;
        rec.nTagType = QD3_TAG_TYPE_FLOAT64;
        rec.value.fFloat64 = 1.5 * (i + 1);
        if (show("sn3_save_snapshot", sn3_save_snapshot(tag, &rec)) != 0)
            break;
    }

    QD3Record snap;
    memset(&snap, 0, sizeof snap);
    if (show("sn3_query_snapshot", sn3_query_snapshot(tag, &snap)) == 0)
        printf("  snapshot: %g at %d\n", snap.value.fFloat64, (int)snap.nSec);

    QD3TimeRegion region;
    memset(&region, 0, sizeof region);
    region.left.nSec = t0;
    region.right.nSec = t0 + 2;
    region.bLeftClosed = true;
    region.bRightClosed = true;
    QD3Record history[8];
    memset(history, 0, sizeof history);
    int32 count = 8; /* room in, records read out */
    if (show("ar3_query_raw_records", ar3_query_raw_records(tag, &region, &count, history)) == 0)
        printf("  history: %d records\n", (int)count);

    uint32 found = 0;
    if (show("tag3_query_id_by_name", tag3_query_id_by_name(tagName, &found)) == 0)
        printf("  %s is tag %u\n", tagName, (unsigned)found);

    show("nt3_disconnect", nt3_disconnect());
    printf("tarn_first: %s\n", failures == 0 ? "every call succeeded" : "some calls failed");
    return failures == 0 ? 0 : 1;
}
