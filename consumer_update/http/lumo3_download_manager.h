// Every HTTP exchange of the unit: the JSON uploads to the cloud (with the reply
// kept in a file or not), the size query of a package, the provisioning bill of
// materials and the resumable package download. One object serves one transfer:
// make it on the stack, call one operation, let it go. The operations block.
//
// A transfer succeeds only on a 2xx reply (a download on 200, or on 206 with
// the range asked for); an error reply's body is never written to a file.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

#include "consumer_update/http/curl_setup.h"
#include "consumer_update/http/download_stop.h"
#include "consumer_update/http/transfer_file.h"

class Lumo3DownLoadManager {
  public:
    Lumo3DownLoadManager();
    ~Lumo3DownLoadManager();
    Lumo3DownLoadManager(const Lumo3DownLoadManager&) = delete;
    Lumo3DownLoadManager& operator=(const Lumo3DownLoadManager&) = delete;

    // POST of a JSON body, the reply not kept. libcurl's code of the last
    // attempt: 0 success, CURLE_HTTP_RETURNED_ERROR (22) for a reply that is not
    // 2xx, 2 when no attempt was made.
    int Lumo3DM_Post_Messages_to_cloud(const char* url, const char* body);
    // The same post, one attempt and no pause: for callers that retry on their own.
    int Lumo3DM_Post_Message_Once(const char* url, const char* body);
    // The package size a HEAD request of the URL announces, in bytes; 0 when the
    // request failed, -1 when the reply names no length.
    int64_t Lumo3DMFileGetFileSize(const char* url);
    // POST of `json_msg`, the reply body into replyFile (emptied before every
    // attempt: an empty reply leaves an empty file). The code as above.
    int Lumo3DM_WiFi_Consumer_Update(const char* url, const char* replyFile);
    // POST of `json_msg`, the reply not kept. The code as above.
    int Lumo3DM_Post_DIL(const char* url);
    // One GET into file (emptied first), no retry. The code as above.
    int Lumo3DM_WiFiProv_BOM(const char* url, const char* file);
    // Resumable download into file, from the bytes it holds already; 0 when the
    // file is complete, -1 otherwise (the partial file stays for a later resume).
    int Lumo3DMFileDownLoad(const char* url, const char* file);

    // libcurl's callbacks.
    static int Lumo3DMOnDebug(CURL* handle, curl_infotype type, char* data, size_t size,
                              void* user);
    static size_t writeHeaderFunction(void* buffer, size_t size, size_t nmemb, void* user);
    static size_t Lumo3DMFileWrite(void* buffer, size_t size, size_t nmemb, Lumo3DMFile* record);

  private:
    enum class PostKind { kMessages, kReplyKept, kDil };
    int Post(const char* url, const char* body, const char* replyFile, PostKind kind,
             long attempts);
    // Runs `attempt` up to `attempts` times while it fails for want of a transfer
    // (not for an HTTP answer), pausing 40 s between attempts.
    template <typename Attempt>
    void RunWithRetries(long attempts, Attempt attempt);
    // One perform into the record; the code, with a refused body as 22.
    int Perform(Lumo3DMFile* record);
    int DownloadAttempt(Lumo3DMFile* record, const char* url);
    // Headers and body of the reply go through the record.
    void SetReplyCallbacks(Lumo3DMFile* record);
    long ResponseCode();
    void NoteInvalidUrl();
    bool Ready(long attempts) const;

    CURL* m_curl_handle;
    int m_curl_result;
    int m_info_result;
    // This transfer's announced body length; -1 unknown.
    int64_t m_content_length;
};
