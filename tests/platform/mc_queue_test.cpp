/*
 * Exercises named message queues backed by Unix datagram sockets: a receiver owns a name, and
 * senders reach it by that name. Messages carry a source, a command and a payload, which the tests
 * compare after a round trip. A receiver has to be open before a sender can be opened, but a
 * sender may outlive it and find its successor. The remaining tests cover refused arguments, stale
 * socket files and many threads sharing one sender.
 */
#include "platform/mc_queue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/qel_test_support.h"

namespace {

// Owns copies of one message's parts, so it stays valid after the next receive on the same handle.
struct Received {
    std::string source;
    uint32_t command = 0;
    std::vector<uint8_t> data;
};

// Receives into a buffer of the largest permitted payload, so nothing is cut, then trims the copy
// to the length the handle reports for the message just taken.
Received ReceiveOne(McHandle r) {
    Received out;
    // One byte more than the longest name, for the terminating null.
    char source[kQelMaxNameLength + 1];
    std::vector<uint8_t> buf(kQelMaxPayload);
    EXPECT_EQ(McReceive(r, source, &out.command, static_cast<uint32_t>(buf.size()), buf.data()),
              QEL_STATUS_SUCCESS);
    out.source = source;
    out.data.assign(buf.begin(), buf.begin() + McGetLength(r));
    return out;
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        // Gives 3, 10, 17 and so on, wrapping at 256: index 36 gives 255 and index 37 gives 6. The
        // sequence repeats only after 256 bytes, so shifted or dropped bytes show up in a
        // comparison.
        v[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return v;
}

TEST(McQueue, SenderToMissingQueueFailsAtOnce) {
    EXPECT_EQ(McOpenSender("NoSuchQueue"), nullptr);

    McHandle r = McOpenReceiver("ShortLived");
    ASSERT_NE(r, nullptr);
    McHandle s = McOpenSender("ShortLived");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(McSend(s, "Tester", 1, 0, nullptr), QEL_STATUS_SUCCESS);
    McClose(r);
    // The sender handle is still open, but the missing receiver is reported at the send instead of
    // the message being held for a later one.
    EXPECT_EQ(McSend(s, "Tester", 2, 0, nullptr), QEL_STATUS_NOT_FOUND);
    EXPECT_EQ(McOpenSender("ShortLived"), nullptr);
    McClose(s);
}

TEST(McQueue, MessageKeepsSourceCommandAndPayload) {
    McHandle r = McOpenReceiver("Payloads");
    ASSERT_NE(r, nullptr);
    McHandle s = McOpenSender("Payloads");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(McGetQueueName(s), "Payloads");
    // Covers an empty payload, a single byte, two sizes in the kilobytes and the exact upper
    // limit, which must still be accepted.
    for (size_t size : {size_t(0), size_t(1), size_t(8192), size_t(4111), size_t(kQelMaxPayload)}) {
        std::vector<uint8_t> data = Pattern(size);
        // A null data pointer is valid here only together with length 0; the refusal test below
        // covers null with length 4.
        ASSERT_EQ(McSend(s, "GAL Application", 1801, static_cast<uint32_t>(size),
                         size > 0 ? data.data() : nullptr),
                  QEL_STATUS_SUCCESS)
            << size;
        Received m = ReceiveOne(r);
        EXPECT_EQ(m.source, "GAL Application");
        EXPECT_EQ(m.command, 1801u);
        EXPECT_EQ(m.data, data) << size;
    }
    McClose(s);
    McClose(r);
}

TEST(McQueue, ShortReceiveBufferKeepsWholePayloadReadable) {
    McHandle r = McOpenReceiver("DilLike");
    McHandle s = McOpenSender("DilLike");
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> data = Pattern(4111);
    ASSERT_EQ(McSend(s, "USBUPDT_MID", 435, 4111, data.data()), QEL_STATUS_SUCCESS);
    char source[kQelMaxNameLength + 1];
    uint32_t command = 0;
    // 16 bytes short of the message. The receive still succeeds and fills the buffer with the
    // first 4095 bytes, while the handle keeps all 4111 for McGetData.
    std::vector<uint8_t> small(4095, 0);
    ASSERT_EQ(McReceive(r, source, &command, 4095, small.data()), QEL_STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), data.begin()));
    EXPECT_EQ(McGetLength(r), 4111u);
    std::vector<uint8_t> whole(4111, 0);
    ASSERT_EQ(McGetData(r, whole.data(), 4111), QEL_STATUS_SUCCESS);
    EXPECT_EQ(whole, data);
    McClose(s);
    McClose(r);
}

TEST(McQueue, RefusesBadArguments) {
    McHandle r = McOpenReceiver("Strict");
    McHandle s = McOpenSender("Strict");
    ASSERT_NE(s, nullptr);
    // One character over the limit, so it tests the boundary itself; the payload below is likewise
    // one byte too large.
    const std::string longName(kQelMaxNameLength + 1, 'x');
    // Really as long as the length passed with it, so the size is the only thing wrong in that
    // case.
    std::vector<uint8_t> big(kQelMaxPayload + 1);
    struct Case {
        const char* what;
        const char* source;
        uint32_t length;
        const void* data;
        eQelStatus expected;
    } cases[] = {
        {"null source", nullptr, 0, nullptr, QEL_STATUS_INVALID_ARGUMENT},
        {"empty source", "", 0, nullptr, QEL_STATUS_INVALID_ARGUMENT},
        {"long source", longName.c_str(), 0, nullptr, QEL_STATUS_TOO_LARGE},
        {"payload too large", "Tester", kQelMaxPayload + 1, big.data(), QEL_STATUS_TOO_LARGE},
        {"length without data", "Tester", 4, nullptr, QEL_STATUS_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(McSend(s, c.source, 7, c.length, c.data), c.expected) << c.what;
    }
    EXPECT_EQ(McSend(nullptr, "Tester", 7, 0, nullptr), QEL_STATUS_INVALID_HANDLE);
    // A queue name becomes a file name in the runtime directory, so separators and the dot entries
    // could lead outside it or name the directory itself.
    for (const char* bad : {"", "a/b", "..", "."}) {
        EXPECT_EQ(McOpenReceiver(bad), nullptr) << bad;
        EXPECT_EQ(McOpenSender(bad), nullptr) << bad;
    }
    EXPECT_EQ(McOpenReceiver(longName.c_str()), nullptr);
    // Nothing of the refused sends reached the queue.
    ASSERT_EQ(McSend(s, "Tester", 99, 0, nullptr), QEL_STATUS_SUCCESS);
    // Messages arrive in order, so a refused send that had been queued would come out first, with
    // command 7.
    EXPECT_EQ(ReceiveOne(r).command, 99u);
    McClose(s);
    McClose(r);
}

TEST(McQueue, NameHeldByLiveReceiverIsRefusedAndStaleSocketTakenOver) {
    McHandle r = McOpenReceiver("Owned");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(McOpenReceiver("Owned"), nullptr);
    McClose(r);

    // A receiver that died without cleaning up leaves its socket file behind.
    const std::string path = qeltest::RuntimeDir() + "/Stale";
    // Binding a plain socket creates the file, and closing it does not remove it, which leaves the
    // same trace as a receiver that was killed.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte early, so the path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    // The file exists but nobody listens on it, which counts as no queue for a sender, while a
    // receiver may take the name over.
    EXPECT_EQ(McOpenSender("Stale"), nullptr);
    McHandle taken = McOpenReceiver("Stale");
    ASSERT_NE(taken, nullptr);
    McHandle s = McOpenSender("Stale");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(McSend(s, "Tester", 5, 0, nullptr), QEL_STATUS_SUCCESS);
    EXPECT_EQ(ReceiveOne(taken).command, 5u);
    McClose(s);
    McClose(taken);
}

TEST(McQueue, SenderReachesReceiverThatWasReopened) {
    McHandle r = McOpenReceiver("Restarting");
    McHandle s = McOpenSender("Restarting");
    ASSERT_NE(s, nullptr);
    McClose(r);
    r = McOpenReceiver("Restarting");
    ASSERT_NE(r, nullptr);
    // The sender was opened against the first receiver and is not reopened, so the send has to
    // find the new socket by name.
    ASSERT_EQ(McSend(s, "Tester", 11, 0, nullptr), QEL_STATUS_SUCCESS);
    EXPECT_EQ(ReceiveOne(r).command, 11u);
    McClose(s);
    McClose(r);
}

// Far more messages than the kernel keeps per socket, from several threads
// through one handle, while nobody receives: all arrive, each thread's in order.
TEST(McQueue, ThreadsShareOneSenderAndNothingIsLost) {
    McHandle r = McOpenReceiver("Crowded");
    McHandle s = McOpenSender("Crowded");
    ASSERT_NE(s, nullptr);
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kPerThread = 3000;
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < kThreads; ++t) {
        // Both values are captured by copy: t changes with the loop, and each thread must keep its
        // own number.
        senders.emplace_back([s, t] {
            for (uint32_t i = 0; i < kPerThread; ++i) {
                uint32_t seq[2] = {t, i};
                ASSERT_EQ(McSend(s, "Crowd", 1, sizeof(seq), seq), QEL_STATUS_SUCCESS);
            }
        });
    }
    for (std::thread& t : senders) {
        // Joining before the first receive means that all 12000 messages are sent while nobody
        // reads, so they must be held somewhere beyond the socket's own buffer.
        t.join();
    }
    // Holds the next index expected from each thread. After (2,0), (0,0), (2,1) it is {1, 0, 2,
    // 0}: threads may interleave freely, but a loss, duplicate or swap within one thread fails.
    std::vector<uint32_t> next(kThreads, 0);
    for (uint32_t n = 0; n < kThreads * kPerThread; ++n) {
        Received m = ReceiveOne(r);
        ASSERT_EQ(m.data.size(), 8u);
        uint32_t seq[2];
        std::memcpy(seq, m.data.data(), sizeof(seq));
        // Must come before the lookup, since the received number is used as an index into next.
        ASSERT_LT(seq[0], kThreads);
        ASSERT_EQ(seq[1], next[seq[0]]) << "thread " << seq[0];
        ++next[seq[0]];
    }
    McClose(s);
    McClose(r);
}

}  // namespace
