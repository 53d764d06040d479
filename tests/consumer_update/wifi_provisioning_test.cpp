// The provisioning's request address from the server files: each form of
// "wprov.cfg" and "defaultwprov.cfg", the built-in server, and the texts of the
// writable file that must never reach the request as more than a server and a
// VIN (line ends, blanks, a path or query, a bad port, a VIN that is none).
#include "consumer_update/provisioning/wifi_provisioning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "consumer_update/provisioning/prov_server.h"
#include "frame/ovra_globals.h"
#include "tests/common/test_files.h"
#include "tests/consumer_update/cloud_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCanVin = "1HGCM82633A004352";
constexpr const char* kFileVin = "2T1BURHE0JC074562";

std::string Url(const std::string& server, const std::string& vin) {
    return "http://" + server + "/getswlist.aspx?vin=" + vin + "&esn=" + cu_test::kEsn;
}

// Server names of 200 characters in labels of nine: the first 149 end on a label.
std::string LongServer() {
    std::string s;
    while (s.size() < 200) {
        s += "aaaaaaaaa.";
    }
    return s.substr(0, 200);
}

class WifiProvisioningUrl : public ::testing::Test {
  protected:
    void SetUp() override {
        cu_test::WriteUnitKeys();
        SetVin(kCanVin);
        Clear();
    }
    void TearDown() override {
        Clear();
        SetVin("");
    }
    static void SetVin(const char* vin) {
        std::memset(vindata, 0, sizeof(vindata));
        std::memcpy(vindata, vin, std::min(std::strlen(vin), sizeof(vindata) - 1));
    }
    static void Clear() {
        std::error_code ec;
        fs::remove(kProvServerFile, ec);
        fs::remove(kProvDefaultServerFile, ec);
    }
    WifiProvisioning prov_;
};

struct FileCase {
    const char* name;
    const char* serverFile;   // wprov.cfg; null: absent
    const char* defaultFile;  // defaultwprov.cfg; null: absent
    int result;
    std::string url;  // BOM_URL after a success
};

TEST_F(WifiProvisioningUrl, EachServerFileGivesItsServerAndVinOrNoRequest) {
    const std::string longServer = LongServer();
    const FileCase cases[] = {
        {"one_line", "prov.example", nullptr, 0, Url("prov.example", kCanVin)},
        {"one_line_end", "prov.example\n", nullptr, 0, Url("prov.example", kCanVin)},
        {"one_line_port_and_word", "prov.example:8080 rest", nullptr, 0,
         Url("prov.example:8080", kCanVin)},
        {"two_lines", "10.1.2.3:8080\n2T1BURHE0JC074562", nullptr, 0,
         Url("10.1.2.3:8080", kFileVin)},
        {"two_lines_end", "10.1.2.3\n2T1BURHE0JC074562\nignored\n", nullptr, 0,
         Url("10.1.2.3", kFileVin)},
        {"empty_second_line", "prov.example\n\n", nullptr, 0, Url("prov.example", kCanVin)},
        // Line ends of another system and blanks around the name are no part of it.
        {"crlf", "prov.example\r\n2T1BURHE0JC074562\r\n", nullptr, 0,
         Url("prov.example", kFileVin)},
        {"blanks", "  prov.example \t\n", nullptr, 0, Url("prov.example", kCanVin)},
        {"long_name_cut", nullptr, nullptr, 0, ""},  // filled below
        {"default_file", nullptr, "prov2.example extra\n", 0, Url("prov2.example", kCanVin)},
        {"built_in", nullptr, nullptr, 0, Url(kProvBuiltInServer, kCanVin)},
        // The writable file can name a server, never more of the request.
        {"empty_file_before_default", "", "prov2.example\n", -2, ""},
        {"blank_file", " \n", nullptr, -2, ""},
        {"path_and_query", "prov.example/x?esn=stolen#\n", nullptr, -2, ""},
        {"user_part", "user@prov.example\n", nullptr, -2, ""},
        {"port_zero", "prov.example:0\n", nullptr, -2, ""},
        {"port_too_large", "prov.example:65536\n", nullptr, -2, ""},
        {"empty_label", "prov..example\n", nullptr, -2, ""},
        {"vin_with_query", "prov.example\n1HGCM82633A00435&esn=X\n", nullptr, -2, ""},
        {"short_vin", "prov.example\n1HGCM8\n", nullptr, -2, ""},
        {"default_with_path", nullptr, "prov2.example/../x\n", -2, ""},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        std::string url = c.url;
        if (std::strcmp(c.name, "long_name_cut") == 0) {
            qel_test::WriteFile(kProvServerFile, longServer + "\n");
            url = Url(longServer.substr(0, kProvServerChars), kCanVin);
        } else if (c.serverFile != nullptr) {
            qel_test::WriteFile(kProvServerFile, c.serverFile);
        }
        if (c.defaultFile != nullptr) {
            qel_test::WriteFile(kProvDefaultServerFile, c.defaultFile);
        }
        prov_.BOM_URL = "before";
        EXPECT_EQ(prov_.Create_BOM_URL(), c.result);
        EXPECT_EQ(prov_.BOM_URL, c.result == 0 ? url : std::string("before"));
    }
}

// No VIN from the CAN yet, or one that is none: no address is built at all.
TEST_F(WifiProvisioningUrl, AMissingOrMalformedCanVinBuildsNoAddress) {
    qel_test::WriteFile(kProvServerFile, "prov.example\n");
    for (const char* vin : {"", "1HGCM82633A00435", "1HGCM82633A0043&5"}) {
        SCOPED_TRACE(vin);
        SetVin(vin);
        prov_.BOM_URL = "before";
        EXPECT_EQ(prov_.Create_BOM_URL(), -2);
        EXPECT_EQ(prov_.BOM_URL, "before");
    }
}

}  // namespace
