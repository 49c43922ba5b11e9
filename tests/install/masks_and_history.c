/* masks_and_history DN_PORT CC_PORT TAG LOCAL BASE
 *
 * What the installed headers state, run against the installed qdsim: a
 * config centre (CC_PORT) with the data node at DN_PORT in its catalogue,
 * and on that node the int32 tag TAG (qd3 id; LOCAL on the node) holding
 * one value a minute at minutes 0 to 9 from BASE (value i at minute i).
 * - The tag adds of qdAPI.h: with the bits an add requires it succeeds,
 *   without any one of them it is refused with that bit's code.
 * - The order of the history records of velora.h and TarnAPI.h.
 * - The condition queries of TarnAPI.h need a condition; a name LIKE "*"
 *   matches every tag.
 * Prints what differs; the exit status is 0 when nothing does. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TarnAPI.h"
#include "qdAPI.h"

#define BIT(n) ((int64)1 << (n))

static QDHANDLE node;
static int serial; /* a new name for every add */
static int failures;

static void differs(const char* what, const char* expected, const char* got)
{
    printf("%s: expected %s, got %s\n", what, expected, got);
    ++failures;
}

static void expect_code(const char* what, int32 expected, int32 got)
{
    char e[16], g[16];
    snprintf(e, sizeof e, "%d", (int)expected);
    snprintf(g, sizeof g, "%d", (int)got);
    if (expected != got)
        differs(what, e, g);
}

/* ---- adds ---------------------------------------------------------------- */

/* Each add takes the mask and a variant of its record (the sampling mode
 * and statistics type for statistics tags); the records are valid in every
 * field, so only the mask can refuse them. */
typedef int32 (*AddFn)(int64 mask, int variant);

static void name_it(char* name, size_t size, const char* family)
{
    snprintf(name, size, "%s_%d", family, ++serial);
}

/* A zeroed record t of the type with a new name. */
#define NEW_RECORD(Type, t, family)    \
    Type t;                            \
    memset(&t, 0, sizeof t);           \
    name_it(t.szTagName, sizeof t.szTagName, family)

static int32 add_pt(int64 mask, int variant)
{
    (void)variant;
    NEW_RECORD(TagProp, t, "pt");
    t.nTagType = QD_TAG_TYPE_INT32;
    return pt_add_tag(node, &t, mask);
}

static int32 add_ca(int64 mask, int variant)
{
    (void)variant;
    NEW_RECORD(CalcTagProp, t, "ca");
    t.nTagType = QD_TAG_TYPE_FLOAT64;
    t.nCalcMode = 0;
    t.nCalcPeriod = 10;
    strcpy(t.szCalcExpr, "'1'+1");
    return ca_add_tag(node, &t, mask);
}

/* The fields both statistics records share; variant: the sampling mode,
 * plus 10 for a counting statistic. */
#define FILL_STATS(t, variant)                                                    \
    do {                                                                          \
        memset(&(t), 0, sizeof(t));                                               \
        name_it((t).szTagName, sizeof(t).szTagName, "st");                        \
        strcpy((t).szSourceTagName, "source");                                    \
        (t).nTagType = QD_TAG_TYPE_FLOAT64;                                       \
        (t).nStatsType = (variant) >= 10 ? 12 : 5; /* COUNT_IN_RANGE, ARITH_MEAN */ \
        (t).nSampleMode = (uint8)((variant) % 10);                                \
        (t).nSampleInerval = 600;                                                 \
        (t).nSampleEndOffset = 3600;                                              \
        (t).nSampleMonthBeginDay = 1;                                             \
        (t).nSampleMonthEndDay = 2;                                               \
        (t).nScanPeriod = 10;                                                     \
        (t).fPctGood = 50;                                                        \
        (t).dCountParam1 = 1;                                                     \
        (t).dCountParam2 = 2;                                                     \
    } while (0)

static int32 add_st(int64 mask, int variant)
{
    StatsTagProp t;
    FILL_STATS(t, variant);
    return st_add_tag(node, &t, mask);
}

static int32 add_st_v2(int64 mask, int variant)
{
    StatsTagPropV2 t;
    FILL_STATS(t, variant);
    t.dConversion = 1;
    return st_add_tag_v2(node, &t, mask, 0);
}

static int32 add_am(int64 mask, int variant)
{
    (void)variant;
    NEW_RECORD(AlarmTagProp, t, "am");
    t.nSourceTagID = 1;
    return am_add_tag(node, &t, mask);
}

static int32 add_spc(int64 mask, int variant)
{
    (void)variant;
    NEW_RECORD(SPCAlarmTagProp, t, "spc");
    t.nSourceTagID = 1;
    t.nCtrlChartType = 13;
    return spc_add_tag(node, &t, mask);
}

/* The tag's code from pt_add_tags, which checks no mask. */
static int32 add_pt_batch(int64 mask, int variant)
{
    (void)variant;
    NEW_RECORD(TagProp, t, "pts");
    t.nTagType = QD_TAG_TYPE_INT32;
    int32 id = 0, code = -1;
    int32 rc = pt_add_tags(node, &t, &mask, 1, &id, &code);
    return rc != 0 ? rc : code;
}

typedef struct {
    int bit;
    int32 code; /* without the bit; -1: any code but 0 */
} Required;

typedef struct {
    const char* what;
    AddFn add;
    int variant;
    int64 also; /* set, not required */
    Required need[10];
} AddCase;

#define ST_COMMON {0, 119560}, {16, 119633}, {17, 119634}, {18, 119657}, {19, 119635}

static const AddCase kAdds[] = {
    {"pt_add_tag", add_pt, 0, 0, {{0, 119560}, {12, 119561}, {-1, 0}}},
    {"pt_add_tags", add_pt_batch, 0, 0, {{0, -1}, {12, -1}, {-1, 0}}},
    {"ca_add_tag", add_ca, 0, 0, {{0, 119560}, {12, 119561}, {16, 119660}, {17, 119661}, {18, 119662}, {-1, 0}}},
    {"st_add_tag interval", add_st, 0, 0, {ST_COMMON, {20, 119658}, {-1, 0}}},
    {"st_add_tag daily", add_st, 1, 0, {ST_COMMON, {21, 119656}, {22, 119656}, {-1, 0}}},
    {"st_add_tag monthly", add_st, 2, 0,
     {ST_COMMON, {21, 119656}, {22, 119656}, {23, 119659}, {24, 119659}, {-1, 0}}},
    {"st_add_tag moving window", add_st, 3, 0, {ST_COMMON, {-1, 0}}},
    {"st_add_tag counting", add_st, 13, 0, {ST_COMMON, {31, 119636}, {32, 119637}, {-1, 0}}},
    {"st_add_tag_v2 interval", add_st_v2, 0, BIT(0), {{19, 119635}, {20, 119658}, {-1, 0}}},
    {"st_add_tag_v2 moving window", add_st_v2, 3, BIT(0), {{19, 119635}, {20, 119658}, {-1, 0}}},
    {"st_add_tag_v2 daily", add_st_v2, 1, BIT(0), {{19, 119635}, {21, 119656}, {22, 119656}, {-1, 0}}},
    {"st_add_tag_v2 monthly", add_st_v2, 2, BIT(0),
     {{19, 119635}, {21, 119656}, {22, 119656}, {23, 119659}, {24, 119659}, {-1, 0}}},
    {"am_add_tag", add_am, 0, 0, {{0, 119560}, {24, 119573}, {-1, 0}}},
    {"spc_add_tag", add_spc, 0, 0, {{0, 119560}, {16, 119687}, {18, 119688}, {23, 119689}, {-1, 0}}},
};

static void check_adds(void)
{
    for (size_t i = 0; i < sizeof kAdds / sizeof kAdds[0]; ++i) {
        const AddCase* c = &kAdds[i];
        int64 mask = c->also;
        for (const Required* r = c->need; r->bit >= 0; ++r)
            mask |= BIT(r->bit);
        char what[96];
        snprintf(what, sizeof what, "%s with the bits it requires", c->what);
        expect_code(what, 0, c->add(mask, c->variant));
        for (const Required* r = c->need; r->bit >= 0; ++r) {
            snprintf(what, sizeof what, "%s without bit %d", c->what, r->bit);
            int32 got = c->add(mask & ~BIT(r->bit), c->variant);
            if (r->code >= 0)
                expect_code(what, r->code, got);
            else if (got == 0)
                differs(what, "a refusal", "0");
        }
    }
}

/* ---- history ------------------------------------------------------------- */

static int base;
static uint32 local_id, qd3_id;

enum Read {
    RAW,       /* the raw records of minutes 0 to 9 */
    RAW_OPEN,  /* the same with both ends open (qdTarnAPI only) */
    BACK,      /* counted backward from minute 5 */
    FORWARD,   /* counted forward from minute 5 */
    COUNT,     /* the number of raw records of RAW (qdDNAPI) or RAW_OPEN (qdTarnAPI) */
};

/* One read of one library: the records' seconds into secs and their number
 * into *n (the room on entry), or for COUNT the number into *n. */
typedef int32 (*ReadFn)(enum Read kind, int32* n, int32* secs);

static int32 read_dn(enum Read kind, int32* n, int32* secs)
{
    QDRecord r[10];
    memset(r, 0, sizeof r);
    QDTime first = {base, 0}, last = {base + 540, 0}, minute5 = {base + 300, 0};
    int32 rc;
    if (kind == COUNT)
        return ar_query_raw_records_number(node, local_id, &first, &last, n);
    if (kind == RAW)
        rc = ar_query_raw_records(node, local_id, &first, &last, n, r);
    else
        rc = ar_query_specify_num_raw_recs(node, local_id, &minute5, kind == BACK, n, r);
    for (int32 k = 0; k < *n && k < 10; ++k)
        secs[k] = r[k].nSec;
    return rc;
}

static int32 read_qd3(enum Read kind, int32* n, int32* secs)
{
    QD3Record r[10];
    memset(r, 0, sizeof r);
    QD3TimeRegion region;
    memset(&region, 0, sizeof region);
    region.left.nSec = base;
    region.right.nSec = base + 540;
    region.bLeftClosed = region.bRightClosed = kind == RAW;
    QD3Time minute5 = {base + 300, 0};
    int32 rc;
    if (kind == COUNT)
        return ar3_query_raw_records_number(qd3_id, &region, n);
    if (kind == RAW || kind == RAW_OPEN)
        rc = ar3_query_raw_records(qd3_id, &region, n, r);
    else
        rc = ar3_query_specify_num_raw_recs(qd3_id, &minute5, kind == BACK, n, r);
    for (int32 k = 0; k < *n && k < 10; ++k)
        secs[k] = r[k].nSec;
    return rc;
}

/* The minutes of the records read, e.g. "9 8 7", or the call's code. */
static void minutes_of(int32 rc, int32 n, const int32* secs, char* out, size_t size)
{
    if (rc != 0) {
        snprintf(out, size, "code %d", (int)rc);
        return;
    }
    out[0] = '\0';
    for (int32 i = 0; i < n; ++i) {
        size_t used = strlen(out);
        snprintf(out + used, size - used, "%s%d", i == 0 ? "" : " ", (secs[i] - base) / 60);
    }
}

static void check_history(const char* library, ReadFn read, int32 counted)
{
    static const struct {
        const char* what;
        enum Read kind;
        int32 room;
        const char* expected;
    } cases[] = {
        {"raw records of minutes 0 to 9", RAW, 10, "9 8 7 6 5 4 3 2 1 0"},
        {"raw records of minutes 0 to 9, room 3", RAW, 3, "9 8 7"},
        {"raw records of minutes 0 to 9, ends open", RAW_OPEN, 10, "8 7 6 5 4 3 2 1"},
        {"3 records back from minute 5", BACK, 3, "5 4 3"},
        {"3 records forward from minute 5", FORWARD, 3, "5 6 7"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (cases[i].kind == RAW_OPEN && read == read_dn)
            continue;
        int32 n = cases[i].room, secs[10];
        int32 rc = read(cases[i].kind, &n, secs);
        char what[96], got[64];
        snprintf(what, sizeof what, "%s: %s", library, cases[i].what);
        minutes_of(rc, n, secs, got, sizeof got);
        if (strcmp(cases[i].expected, got) != 0)
            differs(what, cases[i].expected, got);
    }
    int32 n = -1;
    char what[96];
    snprintf(what, sizeof what, "%s: counting the raw records", library);
    expect_code(what, 0, read(COUNT, &n, NULL));
    expect_code(what, counted, n);
}

/* ---- condition queries --------------------------------------------------- */

static void check_conditions(void)
{
    QD3FilterItem any;
    memset(&any, 0, sizeof any);
    any.nItemID = QD3_TAG_COL_COMM_PROP_TAG_NAME;
    any.nRelation = QD3_RELATION_LIKE;
    strcpy(any.szValue, "*");
    QD3FilterItemSet none = {0, NULL}, empty = {0, &any}, all = {1, &any};
    QD3HANDLE set = NULL;
    expect_code("tag3_query_tags_cond without a condition", 119554, tag3_query_tags_cond(-1, &empty, -1, &set));
    expect_code("tag3_query_tags_cond without items", 119501, tag3_query_tags_cond(-1, &none, -1, &set));
    int32 every = -1;
    expect_code("tag3_query_tag_num_cond without a condition", 0,
                tag3_query_tag_num_cond(QD3_TAG_CLASS_ALL, &none, &every));
    int32 rc = tag3_query_tags_cond(-1, &all, -1, &set);
    expect_code("tag3_query_tags_cond name LIKE \"*\"", 0, rc);
    int32 stepped = 0;
    if (rc == 0) {
        QD3CommTagProp item;
        while ((rc = ut3_get_item_step(set, &item)) == 0)
            ++stepped;
        ut3_free_handle(set);
        expect_code("end of the result set", 119626, rc);
    }
    if (every < 1 || stepped != every) {
        char e[16], g[16];
        snprintf(e, sizeof e, "%d", (int)every);
        snprintf(g, sizeof g, "%d", (int)stepped);
        differs("tags matching name LIKE \"*\" (every tag, as counted)", e, g);
    }
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: masks_and_history DN_PORT CC_PORT TAG LOCAL BASE\n");
        return 2;
    }
    base = atoi(argv[5]);
    int32 rc = nt_connect("127.0.0.1", (uint16)atoi(argv[1]), NULL, 0, &node, 5);
    if (rc != 0) {
        printf("nt_connect: %d\n", (int)rc);
        return 1;
    }
    qd3_id = (uint32)strtoul(argv[3], NULL, 10);
    local_id = (uint32)strtoul(argv[4], NULL, 10);
    check_adds();
    check_history("qdDNAPI", read_dn, 10);
    nt_disconnect(node);

    QD3Connection conn;
    memset(&conn, 0, sizeof conn);
    strcpy(conn.szAddress, "127.0.0.1");
    conn.nPort = (uint16)atoi(argv[2]);
    conn.nTimeout = 5;
    if ((rc = nt3_connect(&conn)) != 0) {
        printf("nt3_connect: %d\n", (int)rc);
        nt3_disconnect();
        return 1;
    }
    check_history("qdTarnAPI", read_qd3, 8);
    check_conditions();
    nt3_disconnect();
    printf("%s\n", failures == 0 ? "masks_and_history: as stated" : "masks_and_history: differs");
    return failures == 0 ? 0 : 1;
}
