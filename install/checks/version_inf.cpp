/*
 * Turns Version.inf text into an OVRA_InfData record. OVRA_Parse_INF reads the file and hands its
 * text to OVRA_Parse_INF_Text, which first loads all lines into an InfKeyValues map and then looks
 * up each field by key, so the order of different keys in the file does not matter. The file list
 * is read from File1 upwards and ends at the first number without a name. Apart from the script
 * flags, values of an earlier parse are not reset, which is why the record should be a fresh one.
 */
#include "install/checks/version_inf.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <map>

#include "install/log_scope.h"
#include "platform/kxlog.h"
#include "platform/read_file.h"

OVRA_InfData g_ObjVersionINF[kOvraInfTableSize];

// The strings start empty by themselves, but the numbers and arrays need these initialisers. Zero
// is also a real value for some of them: image_index 0 means File1 as well as "no image found",
// and save_location_kind 0 equals OVRA_SAVE_LOCATION_MP until the version check has set it.
OVRA_InfData::OVRA_InfData()
    : total_size(0),
      file_size{},
      file_count(0),
      image_index(0),
      map_file_index(0),
      pre_script_set(0),
      post_script_set(0),
      save_location_kind(0),
      already_installed{} {}

OVRA_InfData::~OVRA_InfData() = default;

namespace {

// Key = value text as the unit's configuration reader gives it: one entry a
// line, key and value trimmed of blanks, tabs and a trailing CR; lines without
// "=" and lines starting with "#" are ignored; the first entry of a key wins.
class InfKeyValues {
  public:
    explicit InfKeyValues(const std::string& text) {
        size_t pos = 0;
        // A UTF-8 byte-order mark written by some editors is not part of the first key.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            pos = 3;
        }
        while (pos < text.size()) {
            // A last line without a line feed runs to the end of the text; pos then passes
            // text.size() and the loop ends.
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) {
                end = text.size();
            }
            AddLine(text.substr(pos, end - pos));
            pos = end + 1;
        }
    }

    // An absent key and a key with an empty value both give an empty string, so callers can't tell
    // them apart.
    std::string Text(const std::string& key) const {
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }

    // The byte count a size entry gives: its leading decimal digits (a fraction
    // is dropped); 0 when absent or not a number; saturated when too large.
    uint64_t Bytes(const std::string& key) const {
        // "1024.7" gives 1024, "12 MB" gives 12, "+5" gives 5 and "-5" gives 0, because reading
        // stops at the first character that is no digit.
        const std::string value = Text(key);
        size_t i = 0;
        if (i < value.size() && value[i] == '+') {
            ++i;
        }
        uint64_t result = 0;
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
            const uint64_t digit = static_cast<uint64_t>(value[i] - '0');
            // Tested before multiplying, since the product itself could wrap round. With result
            // 1844674407370955161, a digit 5 still fits and gives exactly the 64-bit maximum,
            // while a digit 6 lowers the limit to 1844674407370955160 and saturates.
            if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                return std::numeric_limits<uint64_t>::max();
            }
            result = result * 10 + digit;
        }
        return result;
    }

  private:
    static std::string Trim(const std::string& s) {
        // The line feed is missing here because the constructor has already split the text at it.
        const char* blanks = " \t\r";
        const size_t first = s.find_first_not_of(blanks);
        if (first == std::string::npos) {
            return std::string();
        }
        const size_t last = s.find_last_not_of(blanks);
        return s.substr(first, last - first + 1);
    }

    void AddLine(const std::string& raw) {
        // Trimming comes first, so a "#" after leading blanks still marks a comment line.
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') {
            return;
        }
        // Only the first "=" divides the line: "Type = a=b" gives the key "Type" and the value
        // "a=b".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            return;
        }
        const std::string key = Trim(line.substr(0, eq));
        if (key.empty()) {
            return;
        }
        // emplace leaves an existing key untouched, which is what makes the first entry win.
        values_.emplace(key, Trim(line.substr(eq + 1)));
    }

    std::map<std::string, std::string> values_;
};

}  // namespace

int OVRA_Parse_INF_Text(OVRA_InfData& record, const std::string& text, const std::string& origin) {
    OVRA_LOG_SCOPE();
    record.pre_script_set = 0;
    record.post_script_set = 0;
    KXLOG_INFO("FilePAth: %s", origin.c_str());

    const InfKeyValues reader(text);
    record.part_number = reader.Text("Varnek Part Number");
    KXLOG_INFO("Varnek Part Number: %s", record.part_number.c_str());
    record.version = reader.Text("Version Number");
    KXLOG_INFO("Version Number: %s", record.version.c_str());
    record.type = reader.Text("Type");
    KXLOG_INFO("Type: %s", record.type.c_str());
    record.vin = reader.Text("VIN");
    KXLOG_INFO("VIN: %s", record.vin.c_str());
    record.esn = reader.Text("ESN");
    KXLOG_INFO("ESN: %s", record.esn.c_str());
    record.start_date = reader.Text("Start Date");
    KXLOG_INFO("Start Date: %s", record.start_date.c_str());
    record.end_date = reader.Text("End Date");
    KXLOG_INFO("End date: %s", record.end_date.c_str());
    record.pre_script = reader.Text("Pre-Script");
    KXLOG_INFO("Pre-Script: %s", record.pre_script.c_str());
    record.post_script = reader.Text("Post-Script");
    KXLOG_INFO("Post-Script: %s", record.post_script.c_str());
    record.save_location = reader.Text("Save Location");
    KXLOG_INFO("Save Location: %s", record.save_location.c_str());

    // Starts as the failure and becomes 0 only when an entry without a name ends the list. With
    // ten names the loop runs out and this code is returned, although the record has been filled.
    int result = VER_ERR_PARSE_VER_INF;
    uint32_t stored = 0;
    for (uint32_t n = 1; n <= kOvraInfMaxFiles; ++n) {
        // Keys count from 1 and the arrays from 0, so File3 is stored at index 2.
        const uint32_t i = n - 1;
        const std::string name_key = "File" + std::to_string(n);
        const std::string name = reader.Text(name_key);
        const std::string hash = reader.Text(name_key + " Hash Value");
        const uint64_t size = reader.Bytes(name_key + " Size");
        if (name.empty()) {
            // A hash or size without a name is a damaged entry, not the end of the list. This
            // return comes before file_count and the script flags are set. A size of "0" alone
            // still counts as the end.
            if (!hash.empty() || size != 0) {
                KXLOG_ERR("FileName is empty for %s inf file", origin.c_str());
                return VER_FILENAME_EMPTY;
            }
            KXLOG_INFO("All data of %s inf file is processed", origin.c_str());
            // Later numbers are not looked at: with File1 and File3 but no File2, only File1 is
            // stored.
            result = 0;
            break;
        }
        record.file_name[i] = name;
        record.hash_value[i] = hash;
        record.file_size[i] = size;
        ++stored;
        KXLOG_INFO("FileName: %s", name.c_str());
        KXLOG_INFO("HashValue: %s", hash.c_str());
        KXLOG_INFO("FileSize: %" PRIu64, size);
        // Each match overwrites the index, so the last one stays. The test is "contains", so
        // "a.img.gz" matches too.
        if (name.find(".img") != std::string::npos) {
            record.image_index = i;
            KXLOG_INFO("File%u: %s contains image", n, name.c_str());
        }
        // Needs record.type, which was read before the loop, and takes only the exact name
        // "map_new.img".
        if (OVRA_IsMapType(record.type) && name == "map_new.img") {
            record.map_file_index = i;
            KXLOG_INFO("map_new.img index is %u", i);
        }
    }

    if (!record.pre_script.empty()) {
        record.pre_script_set = 1;
        KXLOG_INFO("Pre script is set");
    }
    if (!record.post_script.empty()) {
        record.post_script_set = 1;
        KXLOG_INFO("Post script is set");
    }
    // Counts named entries only: File1 and File2 give 2, stored at indexes 0 and 1.
    record.file_count = stored;
    return result;
}

int OVRA_Parse_INF(OVRA_InfData& record, const std::string& path) {
    std::string text;
    // A folder or a device named like a record must not stop the caller.
    if (!qel::ReadRegularFile(path.c_str(), kOvraInfMaxFileBytes, text)) {
        // An unreadable file parses as an empty record; the empty part number
        // is what refuses the package later.
        KXLOG_WARN("Unable to read version file %s", path.c_str());
    }
    // An empty text has no File1 and so returns 0; a result of 0 does not prove that the file was
    // read.
    return OVRA_Parse_INF_Text(record, text, path);
}
