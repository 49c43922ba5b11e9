/* calc_spc IP PORT
 *
 * A qdDNAPI program whose calls reach the library's protobuf code: it adds a
 * calculated tag and an SPC tag on the data node at IP:PORT and looks each
 * up by its name. The install test links it by the README's static recipe
 * (its bodies are protobuf messages, so it needs protobuf and the C++
 * runtime from the archives) and runs it against the installed qdsim.
 * Prints each call's code; the exit status is 0 when every call succeeded. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qdAPI.h"
#include "velora.h"

#define BIT(n) ((int64)1 << (n))

static int failures;

static void show(const char* call, int32 code)
{
    printf("%-16s %d\n", call, (int)code);
    if (code != 0)
        ++failures;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    QDHANDLE h = NULL;
    int32 ret = nt_connect(argv[1], (uint16)atoi(argv[2]), NULL, 0, &h, 5);
    show("nt_connect", ret);
    if (ret != 0)
        return 1;

    CalcTagProp ca;
    memset(&ca, 0, sizeof ca);
    strcpy(ca.szTagName, "calc_first");
    ca.nTagType = QD_TAG_TYPE_FLOAT64;
    ca.nCalcPeriod = 10;
    strcpy(ca.szCalcExpr, "'1'+1");
    show("ca_add_tag", ca_add_tag(h, &ca, BIT(0) | BIT(12) | BIT(16) | BIT(17) | BIT(18)));
    uint32 id = 0;
    show("ca_query_tagid", ca_query_tagid(h, "calc_first", &id));

    SPCAlarmTagProp spc;
    memset(&spc, 0, sizeof spc);
    strcpy(spc.szTagName, "spc_first");
    spc.nSourceTagID = 1;
    spc.nCtrlChartType = 13;
    show("spc_add_tag", spc_add_tag(h, &spc, BIT(0) | BIT(16) | BIT(18) | BIT(23)));
    show("spc_query_tagid", spc_query_tagid(h, "spc_first", &id));

    nt_disconnect(h);
    return failures != 0;
}
