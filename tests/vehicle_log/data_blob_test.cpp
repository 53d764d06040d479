// The vehicle data blob: its DID answers and MAC addresses as the DIL request
// thread and the main thread store them, its 29 serialised lines and their
// digest as only the module certificate's holder reads them back (openssl cms),
// and its plain text, which holds the device keys, never on flash.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "frame/ovra_msg_ids.h"
#include "platform/mc_inbox.h"
#include "platform/mc_queue.h"
#include "platform/qel_dispatcher.h"
#include "tests/common/test_files.h"
#include "tests/platform/qel_test_support.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "vehicle_data/blob/blob_seal.h"
#include "vehicle_data/blob/blob_values.h"
#include "vehicle_data/blob/lumo_data.h"
#include "vehicle_data/snapshot/dil_records.h"

namespace {

using vlog_test::Lines;

// The first byte is below 0x10 on purpose: its single hex digit shows how each text format pads, "
// a" for WiFi and "a" for Bluetooth.
const uint8_t kMac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

// The blob is one global shared by the tests in this process, so fixtures empty it first. Only
// these five fields are zeroed, all under one lock; the others keep whatever an earlier test
// stored.
void ClearBlob() {
    LumoDataLock hold(data_blob);
    std::memset(data_blob.esn, 0, sizeof(data_blob.esn));
    std::memset(data_blob.vin, 0, sizeof(data_blob.vin));
    std::memset(data_blob.btMac, 0, sizeof(data_blob.btMac));
    std::memset(data_blob.wifiMac, 0, sizeof(data_blob.wifiMac));
    std::memset(data_blob.keyHex, 0, sizeof(data_blob.keyHex));
}

// The WiFi text pads each byte to two characters with a space, so its length is fixed: 6 * 2
// digits plus 5 colons make 17. The Bluetooth text has no padding, so its length varies with the
// values, from 11 characters upwards.
TEST(DataBlobMac, TextsAsTheServicesPrintThem) {
    EXPECT_EQ(OVRA_WifiMacText(kMac), " a:1b:2c:3d:4e:5f");
    EXPECT_EQ(OVRA_WifiMacText(kMac).size(), 17u);
    EXPECT_EQ(OVRA_BtMacText(kMac), "a:1b:2c:3d:4e:5f");
    const uint8_t small[6] = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(OVRA_BtMacText(small), "0:1:2:3:4:5");
    EXPECT_EQ(OVRA_WifiMacText(small), " 0: 1: 2: 3: 4: 5");
}

// The answers as the main thread's dispatcher hands them to the callbacks.
class MacAnswers : public ::testing::Test {
  protected:
    // Each MAC answer is bound by its source name and command together, so the handlers run
    // through the same dispatch path as real messages instead of being called directly.
    void SetUp() override {
        ClearBlob();
        main_.Run([this](void* h) {
            Bind(h, "USBUPDT_MID", OVRA_BT_MAC_RESP, &OVRA_DIL_UpdateBtMAC);
            Bind(h, "WIFI_MID", OVRA_WIFI_MAC_RESP, &OVRA_DIL_UpdateWfMAC);
        });
    }
    // Wraps the handler so that its status can be checked. The status is recorded only after the
    // handler has returned, so whoever sees the list grow can rely on the blob being updated. The
    // dispatcher itself gets 0 whatever the handler's status was.
    void Bind(void* h, const char* source, uint32_t command, eQelStatus (*handler)(void*)) {
        QelAttachCallbackToDispatcher(h, source, command, [this, handler](void* hh) {
            const eQelStatus status = handler(hh);
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back(status);
            return 0;
        });
    }
    // Sends one message to the main queue and returns the status its handler gave, or 99 if no
    // callback ran. The source is passed to the send separately from the queue name, which lets
    // one sender pose as either service. It handles one message at a time: the result is found by
    // its index.
    eQelStatus Deliver(const char* source, uint32_t command, const std::vector<uint8_t>& data) {
        size_t before;
        {
            // The count is taken before the send. Taken afterwards, it could already include a
            // fast callback's result, and the wait below would miss it.
            std::lock_guard<std::mutex> lock(mutex_);
            before = results_.size();
        }
        McHandle sender = McOpenSender("USBUPDT_MID");
        EXPECT_NE(sender, nullptr);
        EXPECT_EQ(McSend(sender, source, command, static_cast<uint32_t>(data.size()),
                         data.empty() ? nullptr : data.data()),
                  0);
        McClose(sender);
        qeltest::WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return results_.size() > before;
        });
        std::lock_guard<std::mutex> lock(mutex_);
        return results_.size() > before ? results_[before] : 99;
    }

    qeltest::MainDispatcher main_{"USBUPDT_MID"};
    // Guards results_, which the dispatcher's callback fills while the test polls it.
    std::mutex mutex_;
    std::vector<eQelStatus> results_;
};

TEST_F(MacAnswers, EachAnswerReplacesItsFieldWhole) {
    const std::vector<uint8_t> mac(kMac, kMac + 6);
    EXPECT_EQ(Deliver("USBUPDT_MID", OVRA_BT_MAC_RESP, mac), 0);
    EXPECT_EQ(Deliver("WIFI_MID", OVRA_WIFI_MAC_RESP, mac), 0);
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::btMac), "a:1b:2c:3d:4e:5f");
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::wifiMac), " a:1b:2c:3d:4e:5f");

    // A shorter text leaves nothing of the longer one behind.
    EXPECT_EQ(Deliver("USBUPDT_MID", OVRA_BT_MAC_RESP, {1, 2, 3, 4, 5, 6}), 0);
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::btMac), "1:2:3:4:5:6");
    {
        LumoDataLock hold(data_blob);
        // Compares the field's full width, not just the text up to its terminator: 11 characters
        // and 7 zero bytes make 18. The text before it had 16 characters, so its tail would show
        // here if the field were not cleared.
        EXPECT_EQ(std::string(data_blob.btMac, sizeof(data_blob.btMac)),
                  std::string("1:2:3:4:5:6") + std::string(7, '\0'));
    }

    // Anything but six bytes is no MAC answer.
    for (const std::vector<uint8_t>& wrong :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2, 3, 4, 5},
          std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}}) {
        // A wrong length still gives status 0, so the status can't reveal the rejection. Only the
        // unchanged fields checked after the loop do.
        EXPECT_EQ(Deliver("USBUPDT_MID", OVRA_BT_MAC_RESP, wrong), 0);
        EXPECT_EQ(Deliver("WIFI_MID", OVRA_WIFI_MAC_RESP, wrong), 0);
    }
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::btMac), "1:2:3:4:5:6");
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::wifiMac), " a:1b:2c:3d:4e:5f");
}

// An answer starts with 0x62 and the two DID bytes, which are not stored; the data after them
// becomes lowercase hex. 20 data bytes give 40 digits, of which a 25-character field keeps 24 plus
// the terminator. With a status other than 0 the field becomes "0", even though data came along.
TEST(DataBlobDids, EachAnswerGoesToItsFieldCutToItsWidth) {
    // 62 F1 11 then the data bytes.
    auto answer = [](uint8_t hi, uint8_t lo, size_t dataBytes) {
        std::vector<uint8_t> a = {0x62, hi, lo};
        for (size_t i = 0; i < dataBytes; ++i) {
            a.push_back(static_cast<uint8_t>(0xA0 + i));
        }
        return a;
    };
    const std::string hex20 = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";
    struct Case {
        uint32_t appId;
        uint32_t status;
        std::vector<uint8_t> data;
        // The array size is part of the member pointer's type, so this table can only hold fields
        // of exactly 25 characters.
        char (LumoData::*field)[25];
        std::string expected;
    } cases[] = {
        {0xF111DB, 0, answer(0xF1, 0x11, 20), &LumoData::ecuCoreAssembly, hex20.substr(0, 24)},
        {0xF113DB, 0, answer(0xF1, 0x13, 2), &LumoData::ecuDeliveryAssembly, "a0a1"},
        {0xF188DB, 0, answer(0xF1, 0x88, 0), &LumoData::softwareNumber, ""},
        {0xF113DB, 0x31, answer(0xF1, 0x13, 4), &LumoData::ecuDeliveryAssembly, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_TRUE(OVRA_StoreDataBlobAnswer(c.appId, c.status, c.data.data(),
                                             static_cast<uint32_t>(c.data.size())));
        EXPECT_EQ(OVRA_ReadBlobText(c.field), c.expected);
    }
    const std::vector<uint8_t> d704 = answer(0xD7, 0x04, 6);
    // The length 9 counts the three header bytes, leaving 6 data bytes or 12 digits; this field
    // keeps just the first 8.
    EXPECT_TRUE(OVRA_StoreDataBlobAnswer(0xD704DB, 0, d704.data(), 9));
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::checksum1), "a0a1a2a3");

    // An AppID of no field changes nothing.
    EXPECT_FALSE(OVRA_StoreDataBlobAnswer(0xF111, 0, d704.data(), 9));
    EXPECT_FALSE(OVRA_StoreDataBlobAnswer(0xF124DB, 0, d704.data(), 9));
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::checksum1), "a0a1a2a3");
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::ecuCoreAssembly), hex20.substr(0, 24));
}

TEST(DataBlobValues, ReadBeforeALogAndMacAddressesAskedFor) {
    ASSERT_TRUE(vlog_test::WriteProvisioning("ESN98765"));
    eQelStatus status;
    // Both inboxes are opened before the values are read, so that the requests sent by that read
    // find a receiver.
    auto wifi = qel::Inbox::Open("WIFI_MID", &status);
    auto bt = qel::Inbox::Open("BT_MID", &status);
    ASSERT_TRUE(wifi && bt);

    DilDeviceValues values;
    EXPECT_EQ(OVRA_Read_Values_from_CAN(&values), 0);
    EXPECT_EQ(values.vmcuVersion, "Duvoro_DIRA_02.02.20");
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::esn), "ESN98765");
    // The unit root's factory record names the installed application.
    const std::string factory = qel_test::ReadFile("/fs/mp/Version.inf");
    ASSERT_FALSE(factory.empty());
    const std::string qpn = OVRA_ReadBlobText(&LumoData::appPartNumber);
    EXPECT_NE(qpn, "Not Available");
    EXPECT_NE(factory.find(qpn), std::string::npos) << qpn;

    for (auto* inbox : {wifi.get(), bt.get()}) {
        qel::Message m;
        ASSERT_TRUE(
            inbox->PopUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10), &m))
            << inbox->Name();
        EXPECT_EQ(m.command, inbox == wifi.get() ? OVRA_WIFI_MAC_REQ : OVRA_BT_MAC_REQ);
        // The requests carry the main queue's name as their source, the same queue on which the
        // MacAnswers tests deliver the answers.
        EXPECT_EQ(m.source, "USBUPDT_MID");
        EXPECT_TRUE(m.data.empty());
    }

    // Without a valid application record the part number is "Not Available".
    ASSERT_EQ(::unlink("/fs/mp/Version.inf"), 0);
    EXPECT_EQ(OVRA_Read_Values_from_CAN(&values), 0);
    EXPECT_EQ(OVRA_ReadBlobText(&LumoData::appPartNumber), "Not Available");
}

// Folder events of the cache while `fn` runs: the names of files created in it.
template <class Fn>
std::vector<std::string> CreatedWhile(const char* dir, Fn fn) {
    // Non-blocking, so that the read loop below ends once the queued events are used up instead of
    // waiting for another one.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The watch is in place before fn runs, so short-lived files are seen too. IN_MOVED_TO adds
    // files that are renamed into the folder rather than created there.
    EXPECT_GE(::inotify_add_watch(fd, dir, IN_CREATE | IN_MOVED_TO), 0);
    fn();
    std::vector<std::string> names;
    // The buffer is read through inotify_event pointers and therefore needs that type's alignment.
    alignas(struct inotify_event) char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0) {
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<struct inotify_event*>(p);
            if (e->len > 0) {
                names.emplace_back(e->name);
            }
            // Events vary in size: len covers the name with its padding, so header plus len leads
            // to the next event.
            p += sizeof(struct inotify_event) + e->len;
        }
    }
    ::close(fd);
    return names;
}

class SealedBlob : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearBlob();
        vlog_test::MakeCacheDirs();
        ASSERT_TRUE(cert_.Ok());
    }
    // The decrypted text of a sealed blob, split into lines.
    std::vector<std::string> SealAndOpen(std::string* base64) {
        // EXPECT is used here because the ASSERT macros return without a value and can't be used
        // in a function that returns one.
        EXPECT_TRUE(OVRA_SealDataBlob(*base64));
        const std::string der = vlog_test::Base64Decode(*base64);
        EXPECT_FALSE(der.empty());
        const std::string plain = cert_.Decrypt(der);
        EXPECT_FALSE(plain.empty());
        return Lines(plain);
    }
    // Lives as long as the test, since sealing depends on it: the test without a certificate at
    // the end gets no text.
    vlog_test::ModuleCertificate cert_;
};

TEST_F(SealedBlob, DecryptsToTheTwentyNineLinesAndTheirDigest) {
    ASSERT_TRUE(vlog_test::WriteProvisioning());
    OVRA_StoreBlobText(&LumoData::esn, std::string(vlog_test::kTestEsn));
    OVRA_StoreBlobText(&LumoData::vin, std::string("1HGCM82633A004352"));
    OVRA_StoreBlobText(&LumoData::btMac, std::string("a:1b:2c:3d:4e:5f"));
    OVRA_StoreBlobText(&LumoData::provisionCrc, std::string("1a2b"));
    std::string base64;
    std::vector<std::string> lines;
    const std::vector<std::string> created =
        CreatedWhile("/fs/images/ovra_cache", [&] { lines = SealAndOpen(&base64); });
    // The plain text holds the device keys: it never reaches a file.
    ASSERT_FALSE(created.empty());
    // rfind from position 0 matches only at the start of the name, so a name with something
    // appended to encoded_data_blob.txt also passes, while any other file fails.
    for (const std::string& name : created) {
        EXPECT_EQ(name.rfind("encoded_data_blob.txt", 0), 0u) << name;
    }
    EXPECT_FALSE(qel_test::Exists("/fs/images/ovra_cache/data_blob.txt"));
    EXPECT_EQ(qel_test::ReadFile(kEncodedDataBlobFile), base64);

    // Fatal on a mismatch, because the checks below index up to lines[29].
    ASSERT_EQ(lines.size(), 30u);  // 29 lines, then the digest without a line end
    EXPECT_EQ(lines[0], vlog_test::kTestEsn);
    EXPECT_EQ(lines[1], "1HGCM82633A004352");
    EXPECT_EQ(lines[4], "a:1b:2c:3d:4e:5f");
    EXPECT_EQ(lines[6], "00");
    EXPECT_EQ(lines[7], "0");
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(lines[10 + i], vlog_test::Hex(vlog_test::TestKey(i + 1))) << i;
        EXPECT_EQ(lines[18 + i], "0000000000000000") << i;
    }
    EXPECT_EQ(lines[26], "1a2b");
    EXPECT_EQ(lines[28], "0");
    std::string text;
    // The digest covers all 29 lines, each with its line end, including the last. Python computes
    // it separately, so the expected value doesn't come from the code under test.
    for (int i = 0; i < 29; ++i) {
        text += lines[i] + "\n";
    }
    std::string digest;
    ASSERT_EQ(vlog_test::Python("import hashlib,sys; print(hashlib.sha1(sys.argv[1].encode())"
                                ".hexdigest(), end='')",
                                {text}, &digest),
              0);
    EXPECT_EQ(lines[29], digest);
}

// Keys that can't be read leave their lines empty but present. The count stays at 30, so no later
// line shifts, and the blob is still sealed with a digest of 40 hex digits.
TEST_F(SealedBlob, UnreadableKeysLeaveEmptyLines) {
    // A store that can't be read: no key ever reaches the blob.
    ASSERT_EQ(::truncate("/dev/hd0", 0), 0);
    std::string base64;
    const std::vector<std::string> lines = SealAndOpen(&base64);
    ASSERT_EQ(lines.size(), 30u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(lines[10 + i], "") << i;
    }
    EXPECT_EQ(lines[29].size(), 40u);
}

TEST(SealedBlobWithoutCertificate, GivesNoText) {
    // Starts with a text so that the test can tell a cleared result from an untouched one: a
    // failed sealing must not leave the caller with old content.
    std::string base64 = "stale";
    EXPECT_FALSE(OVRA_SealDataBlob(base64));
    EXPECT_TRUE(base64.empty());
    EXPECT_FALSE(qel_test::Exists("/fs/images/ovra_cache/data_blob.txt"));
}

}  // namespace
