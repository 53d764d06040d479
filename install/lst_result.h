// Result codes of the LST manifest reader (installer result codes on the wire).
#pragma once

enum OVRA_LstResult : int {
    LST_OK = 0,
    LST_ERR_NO_SECTION = 2,      // the file is not an LST manifest
    LST_ERR_MALICIOUS_CHAR = 4,  // a hostile entry: illegal character, path escape, line too long
    OVRA_ERROR = 35,             // the file cannot be opened
};
