// A record of each tag family (point, alarm, SPC, statistics, calculated)
// that the family's add check accepts, with the mask the check asks for.
#ifndef QDTARN_FAMILY_RECORDS_H
#define QDTARN_FAMILY_RECORDS_H

#include <string>

#include "qd3Struct.h"
#include "qdTarnAPI/verify_tag_util.h"

namespace familytest {

using verifytest::Mask;
using verifytest::Named;
using verifytest::Put;

// Each struct here offers the same three names, Rec, Valid and AddMask, so a test template can
// take any family as its parameter.
struct PtRecord {
    using Rec = QD3PtTagProp;
    static Rec Valid(const std::string& name)
    {
        Rec r = Named<Rec>(name);
        r.nTagType = QD3_TAG_TYPE_FLOAT32;
        return r;
    }
    // The first list of Mask holds common properties and the second, absent here, those of the
    // family.
    static QD3Mask AddMask() { return Mask({QD3_COMM_PROP_TAG_NAME, QD3_COMM_PROP_TAG_TYPE}); }
};

struct AmRecord {
    using Rec = QD3AlarmTagProp;
    static Rec Valid(const std::string& name)
    {
        Rec r = Named<Rec>(name);
        Put(r.szSourceTagName, "src");
        return r;
    }
    // The source tag is a family property, hence the second list; Valid fills the matching field.
    static QD3Mask AddMask() { return Mask({QD3_COMM_PROP_TAG_NAME}, {QD3_AM_EXT_PROP_SOURCE_TAG}); }
};

struct SpcRecord {
    using Rec = QD3SpcTagProp;
    static Rec Valid(const std::string& name)
    {
        Rec r = Named<Rec>(name);
        Put(r.szSourceTagName, "src");
        r.nCtrlChartType = QD3_SPC_CTRL_CHART_TYPE_R;
        Put(r.szUCLTagName, "u");
        Put(r.szCLTagName, "c");
        Put(r.szLCLTagName, "l");
        r.nSampleSize = 5;
        r.nSampleInterval = 10;
        return r;
    }
    static QD3Mask AddMask()
    {
        // Not every field set by Valid is in the mask: the limit tags, sample size and interval
        // are filled in but not named here.
        return Mask({QD3_COMM_PROP_TAG_NAME},
                    {QD3_SPC_EXT_PROP_SOURCE_TAG_NAME, QD3_SPC_EXT_PROP_CTRL_CHART_TYPE, QD3_SPC_EXT_PROP_RULE});
    }
};

struct StRecord {
    using Rec = QD3StatsTagProp;
    static Rec Valid(const std::string& name)
    {
        Rec r = Named<Rec>(name);
        Put(r.szSourceTagName, "src");
        r.nSampleStartDate = 1;
        r.nSampleMode = QD3_STATS_SAMPLE_MODE_FOREVER;
        r.nCalcPeriod = 10;
        r.nScanPeriod = 10;
        r.dConversion = 1;
        return r;
    }
    // The family properties are given by number here, whereas the other masks use the named
    // constants.
    static QD3Mask AddMask() { return Mask({QD3_COMM_PROP_TAG_NAME}, {0, 1, 2, 3, 17, 23}); }
};

struct CaRecord {
    using Rec = QD3CalcTagProp;
    static Rec Valid(const std::string& name)
    {
        Rec r = Named<Rec>(name);
        r.nTagType = QD3_TAG_TYPE_INT32;
        r.nCalcPeriod = 1;
        Put(r.szCalcExpr, "tagyear('1')+1");
        return r;
    }
    static QD3Mask AddMask()
    {
        // The calculation mode is in the mask although Valid does not assign it, so it keeps the
        // value Named gave it.
        return Mask({QD3_COMM_PROP_TAG_NAME, QD3_COMM_PROP_TAG_TYPE},
                    {QD3_CA_EXT_PROP_CALC_MODE, QD3_CA_EXT_PROP_CALC_PERIOD, QD3_CA_EXT_PROP_CALC_EXPR});
    }
};

}  // namespace familytest

#endif
