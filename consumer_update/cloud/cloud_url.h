// Addresses of the cloud built from configuration lines and from the unit's
// VIN and ESN, and the shared address of the consumer update.
//
// Text read from a file is cut of its line end and surrounding blanks before it
// goes into an address, and query values are percent-encoded, so that neither a
// stray line feed nor a character of a value changes the request.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text of a configuration line without its line end and without the
// blanks (spaces, tabs) around it.
std::string OVRA_TrimConfigLine(std::string_view line);

// A server address with an optional port and path ("host:port/path"): not
// empty, printable ASCII without blanks.
bool OVRA_IsValidCloudAddress(std::string_view address);
// A server: a host name (labels of letters, digits and "-", joined by ".") or a
// dotted address, then an optional ":port" (1 to 65535); nothing else.
bool OVRA_IsValidHostPort(std::string_view server);
// Exactly 8 letters or digits, as the provisioning store keeps it.
bool OVRA_IsValidEsn(std::string_view esn);

// Every byte outside RFC 3986's unreserved characters as %XX.
std::string OVRA_PercentEncode(std::string_view value);

// "http://" + address + "?k=v&..." with each value percent-encoded (no "?"
// without parameters). The cloud is reached over plain http.
std::string OVRA_BuildCloudUrl(std::string_view address,
                               const std::vector<std::pair<std::string, std::string>>& query = {});

// `consumer_update_url`, written by the Wi-Fi consumer update and read by the
// Wi-Fi installer on another thread: every access goes through these.
void OVRA_SetConsumerUpdateUrl(const std::string& url);
std::string OVRA_GetConsumerUpdateUrl();
