// What the phone link's two sides share: the connected application, the one
// delivered reply in work, the file hand-over to the phone (164) and the
// checks of the file names the phone gives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The id of the connected phone-link application (the last 184); written on
// the main thread, read by the manager, consumer-update and install threads.
extern std::atomic<uint32_t> OvraAppID;
// Set while a delivered reply (185) is in work: later ones wait in the main
// thread's defer queue. Set and cleared on the main thread, cleared also by
// the consumer-update thread when it sends the log again.
extern std::atomic<bool> g_bDeferMessage;

// Hands `path` to the phone for the cloud: 164 {OvraAppID; path}. The send's
// status (0 sent).
int OVRA_SendCloudFileToPhone(const char* path);

// The file a phone's 185 names (a field of `width` bytes, terminated here),
// resolved: true with its path when it is a regular file inside the cache
// (links resolved first), false for anything else.
bool OVRA_PhoneReplyFile(const char* field, size_t width, std::string* path);
// The cache path of a package name from 186 (a field of `width` bytes): true
// for a file name of its own (no "/", not "." or "..") whose path fits 1828.
bool OVRA_PhonePackagePath(const char* field, size_t width, std::string* path);
