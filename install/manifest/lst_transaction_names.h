// Names of the files a transaction keeps beside its manifest in the cache.
#pragma once

#include <string>

// The transaction manifest written for the manifest at `manifest`.
std::string OVRA_TransFileName(const std::string& manifest);
// The temporary name it is written under before it is moved into place.
std::string OVRA_TransTempFileName(const std::string& manifest);
// The copy of the manifest as it was: the manifest itself when its name already
// holds ".old", else the manifest followed by ".old".
std::string OVRA_OldCopyName(const std::string& manifest);
// True when `path` ends in ".old".
bool OVRA_EndsWithOld(const std::string& path);
// The manifest an ".old" copy was made of (the path without its ".old" ending);
// the path itself when it does not end in ".old".
std::string OVRA_ManifestOfOldCopy(const std::string& path);
// Copies `text` into a session record's path field; false (field unchanged) when
// it does not fit.
bool OVRA_SetSessionPath(char* field, size_t size, const std::string& text);
