/* The expression header built as C: parse, query, evaluate and free. */
#include <stddef.h>

#include "qd3Expr.h"

int expr_c_round(double* pValue)
{
    QD3HANDLE h = NULL;
    int32 rc = expr_parse("'7' * 2 + '8' / -4", &h);
    if (rc != 0)
        return rc;
    int32 n = 0;
    uint32* ids = NULL;
    rc = expr_get_depend_tags(h, &n, &ids);
    if (rc == 0 && (n != 2 || ids[0] != 7 || ids[1] != 8))
        rc = -1;
    expr_get_depend_tags_free(ids);
    QD3Record recs[2] = {{0}};
    recs[0].nTagType = QD3_TAG_TYPE_INT32;
    recs[0].value.nInt32 = 6;
    recs[1].nTagType = QD3_TAG_TYPE_FLOAT32;
    recs[1].value.fFloat32 = 6.0f;
    if (rc == 0)
        rc = expr_calc(NULL, h, n, recs, pValue);
    expr_parse_free(h);
    return rc;
}

/* The parse by name refuses a NULL text before any lookup. */
int expr_c_parse_ex_null(void)
{
    QD3HANDLE h = NULL;
    return expr_parse_ex(NULL, &h);
}
