// The platform tests' scratch folders serve the utility tests as well.
#include "tests/platform/temp_dir_support.cpp"
