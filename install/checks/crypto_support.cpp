/*
 * Turns the oldest entry of OpenSSL's error queue into a code and a text, and tells whether a path
 * can be reached with stat.
 */
#include "install/checks/crypto_support.h"

#include <sys/stat.h>

#include <openssl/err.h>

namespace ovra_crypto {

Error TakeFirstError() {
    const char* data = nullptr;
    int flags = 0;
    Error e{ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags), std::string()};
    char text[256] = {0};
    ERR_error_string_n(e.code, text, sizeof(text));
    e.text = text;
    // The verifier names the certificate's fault in the error's data.
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0') {
        e.text += std::string(" (") + data + ")";
    }
    // Cleared only after the copy above, since data points into storage that the queue owns.
    ERR_clear_error();
    return e;
}

bool FilePresent(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace ovra_crypto
