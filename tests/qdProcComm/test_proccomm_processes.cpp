// Several processes on one area: forked writers, id handouts, and the
// area's life (creation, geometry, mode, names).
// ctest-label: process
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qdOS/ipc_fixture.h"
#include "qdProcComm/area_fixture.h"

using qdtest::Child;
using qdtest::TestArea;

namespace {

// Forks children that open one shared area by name and checks what crosses the process boundary:
// message order and content, id reservations, the area's geometry, and recovery after a process is
// killed. Parent and child step together through Child: the child sends a number once it is set
// up, the parent collects it with next(), and a number sent back lets the child go on. An
// assertion failing in a forked child would not reach the parent's test result, so the child
// lambdas return a different non-zero code for each failing step and the parent checks wait().
constexpr int32 kDataQueue = 4;

// A writer's message: writer number, sequence number, then filler whose size
// varies with the sequence so that messages span one to three blocks.
std::string writer_message(int writer, int seq)
{
    // Sizes run from 8 to 9007 bytes, so the two ints copied over the filler below fit even in the
    // shortest message. Sequence 0 gives 8 bytes, 5 gives 4993 (two blocks of 4096) and 9 gives
    // 8981 (three).
    std::string m(size_t(8 + (seq * 997) % 9000), char('a' + writer));
    std::memcpy(&m[0], &writer, 4);
    std::memcpy(&m[4], &seq, 4);
    return m;
}

TEST(ProcCommProcesses, FourWritersEachInOrderNoneLost)
{
    TestArea t("writers", 2000);
    ProcCommQueueHandle reader = nullptr;
    // The reader registers before any writer is forked and stays registered, so messages survive
    // when a writer releases its own registration.
    ASSERT_EQ(0, proccomm_reg(t.handle(), kDataQueue, &reader));
    const int kWriters = 4, kMessages = 400;
    std::vector<std::unique_ptr<Child>> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(std::make_unique<Child>([&, w](Child& self) {
            ProcCommHandle a = nullptr;
            ProcCommQueueHandle q = nullptr;
            if (proccomm_init(t.name().c_str(), 1, 4096, 100, &a) != 0 || proccomm_reg(a, kDataQueue, &q) != 0)
                return 1;
            self.send(0);
            self.next();  // start together
            // A full pool is retried up to 100000 times with at least 100 microseconds of sleep
            // each, so about 10 seconds or more pass before the writer gives up with code 2. Any
            // other error ends the retry loop at once.
            for (int s = 0; s < kMessages; ++s) {
                std::string m = writer_message(w, s);
                int rc;
                // The reader drains; a full pool is waited out, not an error.
                for (int tries = 0; (rc = proccomm_send(q, m.data(), int32(m.size()))) == PROCCOMM_ERR_NO_SPACE &&
                                    tries < 100000;
                     ++tries)
                    usleep(100);
                if (rc != 0)
                    return 2;
            }
            return proccomm_release(a) == 0 ? 0 : 3;
        }));
    }
    // Waiting for every writer's first number before releasing one of them means all are
    // registered when sending starts, so their sends really compete.
    for (auto& w : writers)
        ASSERT_EQ(0, w->next());
    for (auto& w : writers)
        w->send(1);
    // Holds the sequence number expected next from each writer. Writers may interleave freely, but
    // a lost, repeated or swapped message of one writer breaks its own count.
    std::vector<int> next(kWriters, 0);
    std::string buf(PROCCOMM_MAX_MESSAGE, '\0');
    for (int n = 0; n < kWriters * kMessages; ++n) {
        // The length is both input and output: the receive replaces the room with the message's
        // length, so it is set again for each call.
        int32 len = int32(buf.size());
        ASSERT_EQ(0, proccomm_recv(reader, buf.data(), &len, 1, 20000)) << "after " << n << " messages";
        int w = -1, s = -1;
        ASSERT_GE(len, 8);
        std::memcpy(&w, &buf[0], 4);
        std::memcpy(&s, &buf[4], 4);
        // The writer number comes out of the message, so it is checked before it indexes next.
        ASSERT_TRUE(w >= 0 && w < kWriters);
        ASSERT_EQ(next[size_t(w)], s) << "writer " << w;
        ASSERT_EQ(writer_message(w, s), buf.substr(0, size_t(len)));
        ++next[size_t(w)];
    }
    for (auto& w : writers)
        EXPECT_EQ(0, w->wait());
    // After exactly 1600 messages a poll must find nothing, which rules out extras, and a fully
    // unused pool shows that every block came back.
    int32 len = int32(buf.size());
    EXPECT_EQ(0, proccomm_recv(reader, buf.data(), &len, 0, 0));
    EXPECT_EQ(0, len);
    EXPECT_DOUBLE_EQ(1.0, proccomm_get_unused_block_percent(t.handle()));
}

TEST(ProcCommProcesses, SizesCrossProcessesWhole)
{
    TestArea t("xsizes", 1000);
    ProcCommQueueHandle reader = nullptr;
    ASSERT_EQ(0, proccomm_reg(t.handle(), 2, &reader));
    // The sizes sit just below, at and just above one 4096-byte block, and 1024000 bytes fill
    // exactly 250. Together they need 1 + 1 + 1 + 2 + 250 = 255 blocks.
    const int32 sizes[] = {1, 4095, 4096, 4097, 1024000};
    Child writer([&](Child&) {
        ProcCommHandle a = nullptr;
        ProcCommQueueHandle q = nullptr;
        if (proccomm_init(t.name().c_str(), 1, 4096, 100, &a) != 0 || proccomm_reg(a, 2, &q) != 0)
            return 1;
        for (int32 s : sizes) {
            std::string m(size_t(s), '\0');
            // Adding the size shifts the pattern per message: those of 4095, 4096 and 4097 bytes
            // start with 255, 0 and 1, so mixed-up messages show. The reader below must use the
            // same formula.
            for (int32 i = 0; i < s; ++i)
                m[size_t(i)] = char((i * 13 + s) & 0xff);
            if (proccomm_send(q, m.data(), s) != 0)
                return 2;
        }
        return 0;  // exits with its registration: the reader's keeps the messages
    });
    std::string buf(PROCCOMM_MAX_MESSAGE, '\0');
    for (int32 s : sizes) {
        int32 len = int32(buf.size());
        ASSERT_EQ(0, proccomm_recv(reader, buf.data(), &len, 1, 20000));
        ASSERT_EQ(s, len);
        for (int32 i = 0; i < s; ++i)
            ASSERT_EQ(char((i * 13 + s) & 0xff), buf[size_t(i)]) << "size " << s << " byte " << i;
    }
    EXPECT_EQ(0, writer.wait());
}

TEST(ProcCommProcesses, UnusedIdsAreUniqueAndNeverInUse)
{
    TestArea t("ids", 1000, 4096, 40);
    ProcCommHandle h = t.handle();
    // Registered ids and a queue holding a message are never handed out.
    ProcCommQueueHandle control = nullptr, busy = nullptr, keeper = nullptr;
    ASSERT_EQ(0, proccomm_reg(h, 1, &control));
    ASSERT_EQ(0, proccomm_reg(h, 2, &busy));
    ASSERT_EQ(0, proccomm_reg(h, 3, &keeper));
    ASSERT_EQ(0, proccomm_send(keeper, "m", 1));

    // Four processes take 8 ids each at once (37 ids from 2 to 40 are
    // candidates, 2 and 3 are registered).
    const int kProcs = 4, kEach = 8;
    std::vector<std::unique_ptr<Child>> kids;
    for (int p = 0; p < kProcs; ++p) {
        kids.push_back(std::make_unique<Child>([&, p](Child& self) {
            ProcCommHandle a = nullptr;
            if (proccomm_init(t.name().c_str(), 1, 4096, 40, &a) != 0)
                return 1;
            self.send(0);
            self.next();
            // Each id is reported as soon as it is reserved; the reservation lasts as long as this
            // process, not just the call.
            for (int i = 0; i < kEach; ++i) {
                int32 id = -1;
                if (proccomm_get_unused_queueid(a, &id) != 0)
                    return 2;
                self.send(id);
            }
            self.next();  // keeps its reservations until told to end
            return 0;
        }));
    }
    for (auto& k : kids)
        ASSERT_EQ(0, k->next());
    for (auto& k : kids)
        k->send(1);
    // Collects the ids of all processes in one set, so a failed insert means that two reservations
    // overlapped.
    std::set<int> seen;
    for (auto& k : kids) {
        for (int i = 0; i < kEach; ++i) {
            int id = k->next();
            EXPECT_GE(id, 4) << "id 0, 1 or a registered id";
            EXPECT_LE(id, 40);
            EXPECT_TRUE(seen.insert(id).second) << "id " << id << " handed out twice";
        }
    }
    // Live reservations are respected by this process too.
    for (int i = 0; i < 5; ++i) {
        int32 id = -1;
        ASSERT_EQ(0, proccomm_get_unused_queueid(h, &id));
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
    // 32 ids went to the children and 5 to this process, which uses up all 37 candidates.
    int32 id = -1;
    EXPECT_EQ(PROCCOMM_ERR_NO_QUEUE_ID, proccomm_get_unused_queueid(h, &id));

    // A dead process's reservations come back; ids it had stay unique.
    kids[0]->kill();
    // A fresh set is needed because the ids coming back are already in seen. Just the killed
    // child's 8 are free now, so 8 distinct results mean that each was recovered once.
    std::set<int> back;
    for (int i = 0; i < kEach; ++i) {
        ASSERT_EQ(0, proccomm_get_unused_queueid(h, &id));
        EXPECT_GE(id, 4);
        back.insert(id);
    }
    EXPECT_EQ(size_t(kEach), back.size());
    // Starts at 1 because child 0 was killed; the number sent here ends the others' final next().
    for (size_t k = 1; k < kids.size(); ++k) {
        kids[k]->send(1);
        EXPECT_EQ(0, kids[k]->wait());
    }
}

TEST(ProcCommProcesses, AreaLife)
{
    TestArea t("life", 1000, 4096, 30);
    // Owner-only.
    struct stat st;
    // Linux shows shm_open objects as files under /dev/shm, and shm_name already begins with the
    // slash that joins the two parts.
    ASSERT_EQ(0, stat(("/dev/shm" + qdpc::shm_name(t.name())).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A later opener with other sizes gets the area as it was created.
    ProcCommHandle other = nullptr;
    // Id 31 is refused although this opener asked for 999, and a 4096-byte message takes one block
    // of 1000 (0.999), where blocks of 512 would have taken eight.
    ASSERT_EQ(0, proccomm_init(t.name().c_str(), 8, 512, 999, &other));
    ProcCommQueueHandle q = nullptr;
    EXPECT_EQ(PROCCOMM_ERR_INVALID_QUEUE, proccomm_reg(other, 31, &q));
    ASSERT_EQ(0, proccomm_reg(other, 30, &q));
    std::string block(4096, 'z');
    ASSERT_EQ(0, proccomm_send(q, block.data(), 4096));
    EXPECT_DOUBLE_EQ(0.999, proccomm_get_unused_block_percent(t.handle()));
    EXPECT_EQ(0, proccomm_release(other));

    // Names map to valid, distinct object names.
    struct {
        // The first two pairs hold a plain name that looks like an escaped one. The long pairs
        // differ in the last character alone, so simply cutting them to length would make them
        // equal.
        std::string a, b;
    } pairs[] = {{"a/b", "a_2Fb"}, {"sp ace", "sp_ace"}, {std::string(255, 'x'), std::string(254, 'x') + "y"},
                 {std::string(200, '/') + "1", std::string(200, '/') + "2"}};
    for (const auto& p : pairs) {
        std::string na = qdpc::shm_name(p.a), nb = qdpc::shm_name(p.b);
        EXPECT_NE(na, nb);
        EXPECT_LE(na.size(), 255u);
        // The search starts at 1 to skip the leading slash; shm_open names should have no other.
        EXPECT_EQ(std::string::npos, na.find('/', 1)) << na;
    }
    std::string odd = qdtest::unique_area_name("we/ird name") + std::string(150, '/');
    ProcCommHandle h = nullptr;
    ASSERT_EQ(0, proccomm_init(odd.c_str(), 1, 4096, 10, &h));
    proccomm_release(h);
    EXPECT_EQ(0, qdpc::unlink_area(odd.c_str()));
}

TEST(ProcCommProcesses, DamagedAreaIsRefused)
{
    TestArea t("damaged");
    qdpc::Header* h = t.area()->hdr;
    struct {
        const char* what;
        // Flipping the magic's lowest bit twice restores it, so that case ignores the flag. The
        // last case writes back a literal 100, which has to match the queue count the area was
        // created with.
        std::function<void(bool)> damage;  // true: damage, false: undo
    } cases[] = {
        {"magic", [&](bool on) { h->magic ^= 1; (void)on; }},
        {"layout of another build", [&](bool on) { h->layout_sig += on ? 1 : -1; }},
        {"geometry beyond the object",
         [&](bool on) { h->block_count = on ? h->block_count * 1000 : h->block_count / 1000; }},
        {"geometry out of range", [&](bool on) { h->queue_count = on ? 0 : 100; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage(true);
        ProcCommHandle other = nullptr;
        // EXPECT rather than ASSERT lets the loop go on to the undo, so each case is refused for
        // its own damage alone.
        EXPECT_EQ(PROCCOMM_ERR_AREA, proccomm_init(t.name().c_str(), 1, 4096, 100, &other));
        EXPECT_EQ(nullptr, other);
        c.damage(false);
    }
    ProcCommHandle other = nullptr;
    // Opening normally again shows that the undos were complete and that the refused opens left
    // the area usable.
    ASSERT_EQ(0, proccomm_init(t.name().c_str(), 1, 4096, 100, &other));
    proccomm_release(other);
}

TEST(ProcCommProcesses, CreatorKilledBeforeReadyDoesNotWedgeOpeners)
{
    // An object of the area's name that its creator never finished: empty,
    // and sized but not marked ready.
    for (off_t size : {off_t(0), off_t(1 << 20)}) {
        std::string name = qdtest::unique_area_name("unfinished");
        std::string sname = qdpc::shm_name(name);
        Child creator([&](Child& self) {
            int fd = shm_open(sname.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            if (fd < 0)
                return 1;
            // The kernel drops this lock when the process dies. The child reports after locking
            // and sizing, so the kill always finds the object in the intended half-built state.
            flock(fd, LOCK_EX);
            if (size && ftruncate(fd, size) != 0)
                return 2;
            self.send(0);
            for (;;)
                pause();
        });
        ASSERT_EQ(0, creator.next());
        // Once the creator died, the next opener takes the name over.
        creator.kill();
        ProcCommHandle h = nullptr;
        ASSERT_EQ(0, proccomm_init(name.c_str(), 1, 4096, 10, &h)) << "size " << size;
        ProcCommQueueHandle q = nullptr;
        // Registering and sending show that the area taken over was really built, not merely
        // opened.
        ASSERT_EQ(0, proccomm_reg(h, 2, &q));
        EXPECT_EQ(0, proccomm_send(q, "x", 1));
        proccomm_release(h);
        qdpc::unlink_area(name.c_str());
    }
}

}  // namespace
