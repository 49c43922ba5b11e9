// A simulated data node with tags, snapshots and history, and a client
// connection to it, for the snapshot and history tests.
#ifndef QD_TESTS_QDDNAPI_DN_NODE_FIXTURE_H
#define QD_TESTS_QDDNAPI_DN_NODE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GlobalManager.h"
#include "hex.h"
#include "sim/sim_dn_history.h"
#include "sim/sim_dn_store.h"
#include "sim/sim_server.h"
#include "velora.h"

// Tags every node of these tests holds.
enum : uint32 {
    kTagInt32 = 5,
    kTagInt32b = 9,
    kTagInt32c = 7,
    kTagFloat64 = 11,
    kTagString = 20,
    kTagUnknown = 999,
};

class DnNode : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = qdsim::SimServer::dataNode("127.0.0.1");
        tags = std::make_shared<qdsim::DnStore>();
        for (uint32 id : {kTagInt32, kTagInt32b, kTagInt32c})
            tags->addTag(id, QD_TAG_TYPE_INT32);
        tags->addTag(kTagFloat64, QD_TAG_TYPE_FLOAT64);
        tags->addTag(kTagString, QD_TAG_TYPE_STRING);
        tags->install(*sim);
        store = std::make_shared<qdsim::DnHistory>(tags);
        store->install(*sim);
        ASSERT_EQ(nt_connect("127.0.0.1", sim->port(), nullptr, 0, &h, 5), 0);
    }

    void TearDown() override
    {
        get_global_var()->set_mode(0);
        if (h != nullptr)
            nt_disconnect(h);
    }

    void setTimeout(uint16 seconds)
    {
        ServerRef rec;
        ASSERT_EQ(get_global_var()->acquire_server(h, rec), 0);
        rec->nTimeOut = seconds;
    }

    // The raw bytes of the n-th logged request of a command, as hex.
    std::string sentHex(int32_t command, size_t n = 0) const
    {
        auto reqs = sim->requests(command);
        if (n >= reqs.size())
            return "(not sent)";
        const qdsim::Bytes& raw = reqs[n].raw;
        return to_hex(reinterpret_cast<const char*>(raw.data()), raw.size());
    }

    static std::string hex(const std::string& s) { return to_hex(hex_bytes(s)); }

    std::unique_ptr<qdsim::SimServer> sim;
    std::shared_ptr<qdsim::DnStore> tags;
    std::shared_ptr<qdsim::DnHistory> store;
    QDHANDLE h = nullptr;
};

inline QDRecord int32Rec(int32 sec, int16 msec, int32 value, uint16 quality = 0)
{
    QDRecord r;
    memset(&r, 0, sizeof r);
    r.nSec = sec;
    r.nMsec = msec;
    r.nQuality = quality;
    r.nTagType = QD_TAG_TYPE_INT32;
    r.value.nInt32 = value;
    return r;
}

// A record with its own 1000-byte buffer for string and blob values.
struct BufRec {
    QDRecord rec;
    std::vector<char> buf;
    explicit BufRec(uint16 nLenBuf = QD_MAX_STR_BLOB_LEN) : buf(QD_MAX_STR_BLOB_LEN + 1, 0)
    {
        memset(&rec, 0, sizeof rec);
        rec.value.strBlob.pBuf = buf.data();
        rec.value.strBlob.nLenBuf = nLenBuf;
    }
    BufRec(const BufRec&) = delete;
    BufRec& operator=(const BufRec&) = delete;
};

#endif
