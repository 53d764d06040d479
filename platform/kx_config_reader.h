// Key/value reader of the unit's configuration files and version files.
//
// Format, one entry a line:
//   key = value          blanks and TABs around the key and the value are dropped;
//                        the value is the rest of the line after the first '=', taken
//                        literally (no quoting, no trailing comments)
//   [SECTION]            keys after it are named "SECTION.key"; "[]" returns to no section
//   # text   or   ; text comment; blank lines and lines without '=' are ignored
// A key may also be written dotted in full ("DOWNLOAD.Timeout_Secs = 15"), which names the
// same entry as "Timeout_Secs = 15" under "[DOWNLOAD]". Names match exactly (case and
// inner blanks count). The first entry of a name wins. LF or CRLF line ends; a leading
// UTF-8 byte-order mark is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class CKXConfigReader {
  public:
    // Files larger than this are refused (the reader is then not open).
    static constexpr size_t kMaxFileBytes = 1024 * 1024;

    // Reads and parses the file; IsOpen() tells whether it could be read.
    explicit CKXConfigReader(const char* path);
    // Parses text already in memory (always open).
    static CKXConfigReader FromText(const std::string& text);

    bool IsOpen() const { return open_; }
    bool HasKey(const std::string& name) const;

    // The value as a decimal integer of 32 bits with an optional sign; 0 when the key is
    // missing or its value is not wholly such a number. Negative values are returned as
    // they stand.
    int32_t GetInt(const std::string& name) const;
    // The value as a decimal number, fraction and exponent allowed; 0 when the key is
    // missing or its value is not wholly such a number.
    double GetDouble(const std::string& name) const;
    // The value text; empty when the key is missing.
    std::string GetString(const std::string& name) const;

  private:
    CKXConfigReader() = default;
    void Parse(const std::string& text);

    bool open_ = false;
    std::map<std::string, std::string> entries_;
};
