/*
 * Carries out HTTP posts, fetches, size queries and resumable downloads on one libcurl handle per
 * object. Each transfer sets its options and goes through Perform: the header callback decides
 * whether a body may be stored, the write callback stores or refuses it, and the flags they leave
 * in the record help turn libcurl's result into a code that tells a server's answer from a broken
 * transfer. That code steers the repeats, in RunWithRetries for posts and size queries and in a
 * resuming loop for downloads. The handle keeps its options from call to call, so an object serves
 * one transfer at a time.
 */
#include "consumer_update/http/lumo3_download_manager.h"

#include <string>

#include "consumer_update/http/http_log.h"
#include "frame/ovra_config.h"
#include "frame/ovra_error_msges.h"
#include "frame/ovra_globals.h"
#include "frame/util/ovra_file_utils.h"
#include "platform/unit_time.h"
#include "vehicle_data/snapshot/dil_files.h"

namespace {

// The calling thread sleeps this long between attempts: 3 failed attempts cost 80 seconds of
// waiting, since no pause follows the last.
constexpr unsigned kRetryPauseMs = 40000;
// libcurl's chunks of a download; larger than its default so that a package
// costs fewer writes.
constexpr long kDownloadBufferBytes = 256 * 1024;
constexpr long kHttpInvalidVersion = 505;

// The request headers of the JSON uploads, in this order. The empty "Expect:"
// keeps libcurl from waiting for a 100-continue answer before the body.
constexpr const char* kJsonHeaders[] = {
    "Accept: application/json", "Content-Type: application/json", "charsets: utf-8", "Expect:"};

// libcurl keeps a pointer to this list, not a copy, so the object must outlive each attempt that
// uses it.
class HeaderList {
  public:
    HeaderList() {
        for (const char* h : kJsonHeaders) {
            // A failed append returns null and leaves the old list intact; assigning it straight
            // to list_ would lose the headers already added and leak them.
            curl_slist* next = curl_slist_append(list_, h);
            if (next == nullptr) {
                LUMO3_LOG(LUMO3_ZONE_WARNING, "Header %s not added\n", h);
                continue;
            }
            list_ = next;
        }
    }
    ~HeaderList() { curl_slist_free_all(list_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    curl_slist* Get() const { return list_; }

  private:
    curl_slist* list_ = nullptr;
};

// Ends a stopped download also while no byte arrives (a stalled server).
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* record = static_cast<Lumo3DMFile*>(user);
    if (record->stop != nullptr && record->stop->load()) {
        // The non-zero return makes libcurl abort with a code of its own; this mark lets Perform
        // report the stop as CURLE_WRITE_ERROR, a code that ends the download loop.
        record->stopped = true;
        return 1;
    }
    return 0;
}

long AttemptsInForce() {
    return OVRA_ConfigInForce().max_num_retry;
}

// The info must name a curl_off_t value (those ending in _T), as libcurl writes that type through
// the pointer. A failed query gives 0, which is enough here since the results go to the log only.
long long InfoOff(CURL* handle, CURLINFO info) {
    curl_off_t v = 0;
    return curl_easy_getinfo(handle, info, &v) == CURLE_OK ? static_cast<long long>(v) : 0;
}

}  // namespace

// The results start as CURLE_FAILED_INIT, so a first call that never gets to a transfer (no
// handle, or fewer than 1 attempt configured) returns a failure and not 0.
Lumo3DownLoadManager::Lumo3DownLoadManager()
    : m_curl_handle(nullptr),
      m_curl_result(CURLE_FAILED_INIT),
      m_info_result(CURLE_FAILED_INIT),
      m_content_length(-1) {
    // Program entry has done it; this only covers programs without one (tools).
    Lumo3DM_GlobalInit();
    m_curl_handle = curl_easy_init();
    if (m_curl_handle == nullptr) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "No curl handle\n");
    }
}

Lumo3DownLoadManager::~Lumo3DownLoadManager() {
    if (m_curl_handle != nullptr) {
        curl_easy_cleanup(m_curl_handle);
        m_curl_handle = nullptr;
    }
}

bool Lumo3DownLoadManager::Ready(long attempts) const {
    if (m_curl_handle == nullptr) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "No curl handle, no transfer\n");
        return false;
    }
    if (attempts < 1) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "Number of attempts %ld, no transfer\n", attempts);
        return false;
    }
    return true;
}

// The callable returns a CURLcode as int, and the last one stays in m_curl_result. With n = 3,
// codes 7, 7, 0 mean two pauses and then success; a 22 at the first attempt ends at once.
// CURLE_WRITE_ERROR is repeated here, unlike in Lumo3DMFileDownLoad.
template <typename Attempt>
void Lumo3DownLoadManager::RunWithRetries(long n, Attempt attempt) {
    if (!Ready(n)) {
        return;
    }
    for (long k = 1; k <= n; ++k) {
        m_curl_result = attempt();
        // An HTTP answer is the server's word: asking again brings the same.
        if (m_curl_result == CURLE_OK || m_curl_result == CURLE_HTTP_RETURNED_ERROR) {
            return;
        }
        if (k < n) {
            LUMO3_LOG(LUMO3_ZONE_WARNING, "Unable to perform curl action. Retrying\n");
            delay(kRetryPauseMs);
        }
    }
}

// Clears what the last attempt left but keeps the offset and append mode set by the caller. The
// two flags are tested before libcurl's code, because the callbacks end a transfer with an error
// that doesn't tell the cause.
int Lumo3DownLoadManager::Perform(Lumo3DMFile* record) {
    record->head = lumo3::ReplyHead();
    record->storing = false;
    record->refused = false;
    record->stopped = false;
    record->stored = 0;
    const CURLcode rc = curl_easy_perform(m_curl_handle);
    if (record->stopped) {
        return CURLE_WRITE_ERROR;
    }
    if (record->refused) {
        return CURLE_HTTP_RETURNED_ERROR;
    }
    // libcurl refuses an error page to a resume for want of a range (33): it is
    // the server's answer all the same.
    const bool answered = rc == CURLE_OK || (rc == CURLE_RANGE_ERROR && record->head.ended &&
                                             record->head.status != 200);
    // Needed for replies without a body: the write callback never ran, so refused is false, and
    // libcurl reports an empty 404 as CURLE_OK because it isn't told to fail on error statuses.
    if (answered && !lumo3::BodyMayBeStored(record->head, record->offset)) {
        return CURLE_HTTP_RETURNED_ERROR;
    }
    return rc;
}

void Lumo3DownLoadManager::SetReplyCallbacks(Lumo3DMFile* record) {
    LUMO3_SETOPT(m_curl_handle, CURLOPT_HEADERFUNCTION, &writeHeaderFunction);
    LUMO3_SETOPT(m_curl_handle, CURLOPT_HEADERDATA, record);
    LUMO3_SETOPT(m_curl_handle, CURLOPT_WRITEFUNCTION, &Lumo3DMFileWrite);
    LUMO3_SETOPT(m_curl_handle, CURLOPT_WRITEDATA, record);
}

long Lumo3DownLoadManager::ResponseCode() {
    long code = 0;
    m_info_result = curl_easy_getinfo(m_curl_handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

void Lumo3DownLoadManager::NoteInvalidUrl() {
    if (ResponseCode() == kHttpInvalidVersion) {
        OVRA_AppendErrorMsg("Invalid URL\n");
    }
}

// Sets the options once and then repeats only the transfer. Without a reply file nothing is
// opened, and the body of an accepted reply is read and dropped.
int Lumo3DownLoadManager::Post(const char* url, const char* body, const char* replyFile,
                               PostKind kind, long attempts) {
    HeaderList headers;
    Lumo3DMFile record;
    record.filename = replyFile;
    record.durable = false;
    if (m_curl_handle != nullptr) {
        CURL* h = m_curl_handle;
        lumo3::SetCommonOptions(h, url, lumo3::LimitsInForce());
        LUMO3_SETOPT(h, CURLOPT_HTTPHEADER, headers.Get());
        // A GET turned into a POST of the body by the fields that follow.
        LUMO3_SETOPT(h, CURLOPT_HTTPGET, 1L);
        // libcurl keeps just the pointer and measures the body with strlen: the caller's text must
        // stay unchanged through all attempts, and it ends at its first NUL.
        LUMO3_SETOPT(h, CURLOPT_POSTFIELDS, body);
        SetReplyCallbacks(&record);
        if (kind == PostKind::kReplyKept) {
            LUMO3_LOG(LUMO3_ZONE_PROGRESS, "Downloading from %s is started ***************\n", url);
        } else {
            LUMO3_LOG(LUMO3_ZONE_PROGRESS, "Upload to %s is started ***************\n", url);
        }
    }
    RunWithRetries(attempts, [&] {
        // Each attempt starts the reply afresh: no reply of an earlier exchange
        // and no bytes of a broken attempt stay in front of it.
        if (replyFile != nullptr && !lumo3::OpenEmptied(&record)) {
            return static_cast<int>(CURLE_WRITE_ERROR);
        }
        return Perform(&record);
    });
    const bool ok = m_curl_result == CURLE_OK;
    if (kind != PostKind::kReplyKept) {
        if (ok) {
            LUMO3_LOG(LUMO3_ZONE_MILESTONE, "SWHOOK::Uploading Successful\n");
        } else {
            LUMO3_LOG(LUMO3_ZONE_WARNING,
                      "SWHOOK::Max retry done.Couldn't upload to %s !!!!!!!!!\n", url);
        }
    } else if (ok) {
        LUMO3_LOG(LUMO3_ZONE_MILESTONE, "======== DOWLOADING STATISTICS OF %s ======== \n",
                  replyFile);
        LUMO3_LOG(LUMO3_ZONE_MILESTONE, "SWHOOK::Speed: %lld bytes/sec during %.3f seconds\n",
                  InfoOff(m_curl_handle, CURLINFO_SPEED_UPLOAD_T),
                  static_cast<double>(InfoOff(m_curl_handle, CURLINFO_TOTAL_TIME_T)) / 1e6);
        if (record.stored == 0) {
            LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK::Reply of %s is empty\n", url);
        }
    } else {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK::Max retry done.Couldn't download to %s !!!!!!!!!\n",
                  replyFile);
        LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK::Downloading failure because of %s\n",
                  curl_easy_strerror(static_cast<CURLcode>(m_curl_result)));
    }
    if (kind != PostKind::kMessages && m_curl_handle != nullptr) {
        NoteInvalidUrl();
    }
    lumo3::CloseStored(&record);
    return m_curl_result;
}

int Lumo3DownLoadManager::Lumo3DM_Post_Messages_to_cloud(const char* url, const char* body) {
    LUMO3_LOG_ENTER();
    const int rc = Post(url, body, nullptr, PostKind::kMessages, AttemptsInForce());
    LUMO3_LOG_EXIT();
    return rc;
}

int Lumo3DownLoadManager::Lumo3DM_Post_Message_Once(const char* url, const char* body) {
    LUMO3_LOG_ENTER();
    const int rc = Post(url, body, nullptr, PostKind::kMessages, 1);
    LUMO3_LOG_EXIT();
    return rc;
}

int Lumo3DownLoadManager::Lumo3DM_Post_DIL(const char* url) {
    LUMO3_LOG_ENTER();
    // A copy, so a log built while the attempts run can't change the text libcurl is reading.
    const std::string body = OVRA_GetJsonBody();
    const int rc = Post(url, body.c_str(), nullptr, PostKind::kDil, AttemptsInForce());
    LUMO3_LOG_EXIT();
    return rc;
}

int Lumo3DownLoadManager::Lumo3DM_WiFi_Consumer_Update(const char* url, const char* replyFile) {
    LUMO3_LOG_ENTER();
    const std::string body = OVRA_GetJsonBody();
    const int rc = Post(url, body.c_str(), replyFile, PostKind::kReplyKept, AttemptsInForce());
    LUMO3_LOG_EXIT();
    return rc;
}

// Makes a single attempt whatever the configuration says, and starts from an emptied file, so it
// never resumes.
int Lumo3DownLoadManager::Lumo3DM_WiFiProv_BOM(const char* url, const char* file) {
    LUMO3_LOG_ENTER();
    Lumo3DMFile record;
    record.filename = file;
    if (m_curl_handle == nullptr) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "No curl handle, no transfer\n");
        LUMO3_LOG_EXIT();
        return m_curl_result;
    }
    CURL* h = m_curl_handle;
    lumo3::SetCommonOptions(h, url, lumo3::LimitsInForce());
    LUMO3_SETOPT(h, CURLOPT_HTTPGET, 1L);
    SetReplyCallbacks(&record);
    LUMO3_LOG(LUMO3_ZONE_PROGRESS, "Downloading from %s is started ***************\n", url);
    m_curl_result = lumo3::OpenEmptied(&record) ? Perform(&record) : CURLE_WRITE_ERROR;
    if (m_curl_result == CURLE_OK) {
        LUMO3_LOG(LUMO3_ZONE_MILESTONE, "======== DOWLOADING STATISTICS OF %s ======== \n", file);
        LUMO3_LOG(LUMO3_ZONE_MILESTONE, "SWHOOK::Speed: %lld bytes/sec during %.3f seconds\n",
                  InfoOff(h, CURLINFO_SPEED_DOWNLOAD_T),
                  static_cast<double>(InfoOff(h, CURLINFO_TOTAL_TIME_T)) / 1e6);
        if (record.stored == 0) {
            LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK::Reply of %s is empty\n", url);
        }
    } else {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK::Downloading failure because of %s\n",
                  curl_easy_strerror(static_cast<CURLcode>(m_curl_result)));
    }
    NoteInvalidUrl();
    lumo3::CloseStored(&record);
    LUMO3_LOG_EXIT();
    return m_curl_result;
}

// Asks for the headers alone. A reply announcing 5000 bytes gives 5000, one without a length gives
// -1, and a failed transfer gives 0; callers must treat a result below 1 as no usable size. A
// successful query also overwrites m_content_length.
int64_t Lumo3DownLoadManager::Lumo3DMFileGetFileSize(const char* url) {
    LUMO3_LOG_ENTER();
    int64_t size = 0;
    LUMO3_LOG(LUMO3_ZONE_PROGRESS, "SWHOOK:: Size of package to be found for %s ", url);
    Lumo3DMFile record;  // headers only; no byte reaches a file
    if (m_curl_handle != nullptr) {
        CURL* h = m_curl_handle;
        lumo3::SetCommonOptions(h, url, lumo3::LimitsInForce());
        SetReplyCallbacks(&record);
        // Lumo3DMFileDownLoad calls this on the handle it has just used; with progress left on,
        // OnProgress would still run on that download's record.
        LUMO3_SETOPT(h, CURLOPT_NOPROGRESS, 1L);
        LUMO3_SETOPT(h, CURLOPT_NOBODY, 1L);
        // Clears the offset of an earlier resume, with which the query would ask for a range again
        // and could get the same 416.
        LUMO3_SETOPT(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    }
    RunWithRetries(AttemptsInForce(), [&] { return Perform(&record); });
    if (m_curl_result == CURLE_OK) {
        curl_off_t length = -1;
        m_curl_result =
            curl_easy_getinfo(m_curl_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (m_curl_result == CURLE_OK) {
            m_content_length = length;
            size = length;
            LUMO3_LOG(LUMO3_ZONE_MILESTONE, "SWHOOK:: Size of %s is %lld bytes\n", url,
                      static_cast<long long>(length));
        }
    }
    if (m_curl_result != CURLE_OK) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK:: Couldn't get the size for %s", url);
    } else if (size < 0) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK:: %s names no size", url);
    }
    LUMO3_LOG(LUMO3_ZONE_PROGRESS, "Total Data Size returning is %lld bytes",
              static_cast<long long>(size));
    LUMO3_LOG_EXIT();
    return size;
}

// Asks for the part the file still lacks: with 1000 bytes on disk the request begins at byte 1000;
// with no file or an empty one the whole is fetched. The caller must have set record->stop, as it
// is read without a null test.
int Lumo3DownLoadManager::DownloadAttempt(Lumo3DMFile* record, const char* url) {
    // The offset is what the file holds when the attempt starts.
    const int64_t offset = OVRA_IsFilePresent(record->filename) == 0
                               ? static_cast<int64_t>(OVRA_GetFileSize(record->filename))
                               : 0;
    record->offset = offset;
    record->append = offset > 0;
    if (record->stop->load()) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "Download %s terminated on request", record->filename);
        record->stopped = true;
        return CURLE_WRITE_ERROR;
    }
    CURL* h = m_curl_handle;
    lumo3::SetCommonOptions(h, url, lumo3::LimitsInForce());
    // Besides choosing GET this undoes CURLOPT_NOBODY, which a size query on the same handle
    // leaves set.
    LUMO3_SETOPT(h, CURLOPT_HTTPGET, 1L);
    LUMO3_SETOPT(h, CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
    SetReplyCallbacks(record);
    // libcurl calls no progress function until this is 0, so without it a stalled download could
    // not be stopped.
    LUMO3_SETOPT(h, CURLOPT_NOPROGRESS, 0L);
    LUMO3_SETOPT(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    LUMO3_SETOPT(h, CURLOPT_XFERINFODATA, record);
    LUMO3_SETOPT(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
    LUMO3_LOG(LUMO3_ZONE_PROGRESS, "Downloading from %s is started ***************\n", url);
    const int rc = Perform(record);
    lumo3::CloseStored(record);
    curl_off_t length = -1;
    // For a resume this is the length of the remaining part, but the full size when the server
    // ignores the range; the caller compares the latter with the offset.
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
        m_content_length = length;
    }
    LUMO3_LOG(LUMO3_ZONE_PROGRESS, "Download of %s announced %lld bytes\n", url,
              static_cast<long long>(m_content_length));
    return rc;
}

// Returns 0 only when the file is taken as whole: the attempt stored as many bytes as expected, or
// the size named by the server equals that of the file. Otherwise it returns -1, and what the file
// then holds is where the next call resumes.
int Lumo3DownLoadManager::Lumo3DMFileDownLoad(const char* url, const char* file) {
    LUMO3_LOG_ENTER();
    const long n = AttemptsInForce();
    Lumo3DMFile record;
    record.filename = file;
    if (OVRA_IsFilePresent(file) == 0) {
        LUMO3_LOG(LUMO3_ZONE_PROGRESS, "Destination file %s is already present\n", file);
        LUMO3_LOG(LUMO3_ZONE_PROGRESS, "File %s is to be resumed from %lld\n", file,
                  static_cast<long long>(OVRA_GetFileSize(file)));
    } else {
        LUMO3_LOG(LUMO3_ZONE_PROGRESS, "Destination file %s is not present\n", file);
        LUMO3_LOG(LUMO3_ZONE_PROGRESS, "Downloading of the file will start ....\n");
    }
    if (!Ready(n)) {
        LUMO3_LOG_EXIT();
        return -1;
    }
    lumo3::DownloadStopClaim stop;
    record.stop = stop.Flag();
    int rc = -1;
    bool restarted = false;
    // The counter moves only for attempts that count. The one restart from 0 goes back to the top
    // without using one up, so n = 3 allows up to 4 requests.
    for (long k = 0; k < n;) {
        m_curl_result = DownloadAttempt(&record, url);
        // A server that ignores Range sends the whole file to a resume (libcurl
        // refuses it with 33): the partial file could never complete, so it
        // starts again from 0, once.
        // (libcurl gives 33 for an error page without a range too: that one
        // keeps the file.)
        const bool wholeToResume = record.head.status == 200 && record.offset > 0 &&
                                   (m_curl_result == CURLE_RANGE_ERROR ||
                                    (m_curl_result == CURLE_HTTP_RETURNED_ERROR && record.refused));
        // For example the file holds 1000 bytes and the answer is a 200 with all 5000: the file is
        // emptied and the next attempt, now at offset 0, stores the lot.
        if (wholeToResume && !restarted) {
            LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK:: %s can't be resumed, starting it again\n", url);
            restarted = true;
            // Opening and closing cuts the file to zero length on disk, where DownloadAttempt
            // looks for its offset. If that fails the loop ends with rc still -1.
            if (!lumo3::OpenEmptied(&record) || !lumo3::CloseStored(&record)) {
                break;
            }
            continue;
        }
        // With 5000 bytes on disk and a 200 announcing 5000, libcurl ends the resume without
        // handing over a body; refused stays false and Perform returns 22, which here means that
        // nothing is missing.
        if (m_curl_result == CURLE_HTTP_RETURNED_ERROR && !record.refused &&
            record.head.status == 200 && record.offset > 0 && m_content_length == record.offset) {
            // A server without ranges names the whole size, and the file holds it.
            LUMO3_LOG(LUMO3_ZONE_MILESTONE, "Downloading of the package is completed\n");
            rc = 0;
            m_curl_result = CURLE_OK;
        } else if (m_curl_result == CURLE_OK) {
            const long long received = InfoOff(m_curl_handle, CURLINFO_SIZE_DOWNLOAD_T);
            LUMO3_LOG(LUMO3_ZONE_MILESTONE, "SWHOOK:: Data downloaded       = %lld bytes\n",
                      received);
            LUMO3_LOG(LUMO3_ZONE_MILESTONE, "SWHOOK:: Total downloaded time = %lld Sec\n",
                      InfoOff(m_curl_handle, CURLINFO_TOTAL_TIME_T) / 1000000);
            LUMO3_LOG(LUMO3_ZONE_MILESTONE, "SWHOOK:: Download speed        = %lld bytes/sec\n",
                      InfoOff(m_curl_handle, CURLINFO_SPEED_DOWNLOAD_T));
            // The stored count covers this attempt alone, so a resume is measured against the
            // remaining part: with 1000 bytes held of 5000, 4000 more must arrive. An expected
            // size below 1 leaves rc at -1.
            const int64_t expected = lumo3::ExpectedBodyBytes(record.head, m_content_length);
            if (expected >= 1 && record.stored > 0) {
                if (static_cast<uint64_t>(expected) == record.stored) {
                    rc = 0;
                    LUMO3_LOG(LUMO3_ZONE_MILESTONE, "Downloading of the package is completed\n");
                } else {
                    rc = -1;
                    LUMO3_LOG(LUMO3_ZONE_WARNING, "Downloading of the package is not complete\n");
                }
            } else if (expected < 0) {
                LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK:: %s names no length: not known complete\n",
                          url);
            }
        } else {
            // Words the log only; whether another attempt follows is settled after the switch.
            switch (m_curl_result) {
                case CURLE_COULDNT_RESOLVE_HOST:
                    LUMO3_LOG(LUMO3_ZONE_WARNING,
                              "SWHOOK:: Couldn't resolve host [DNS issue] to %s\n", url);
                    break;
                case CURLE_COULDNT_CONNECT:
                    LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK:: Couldn't connect to %s\n", url);
                    break;
                case CURLE_OPERATION_TIMEDOUT:
                    LUMO3_LOG(LUMO3_ZONE_WARNING,
                              "SWHOOK:: Operation time out in connecting to %s\n", url);
                    break;
                case CURLE_BAD_DOWNLOAD_RESUME:
                    LUMO3_LOG(LUMO3_ZONE_WARNING,
                              "SWHOOK:: The download of %s could not be resumed\n", file);
                    break;
                default:
                    LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK:: Some error %d\n", m_curl_result);
                    break;
            }
        }
        LUMO3_LOG(LUMO3_ZONE_PROGRESS, "Try no. = %ld\n", k);
        ++k;
        // The server's answer (whatever its status), a stop or a file that
        // can't be written end the attempts; a broken transfer is resumed.
        if (m_curl_result == CURLE_OK || m_curl_result == CURLE_WRITE_ERROR ||
            m_curl_result == CURLE_HTTP_RETURNED_ERROR) {
            break;
        }
    }
    if (record.stopped) {
        stop.Spend();
    }
    const long status = ResponseCode();
    LUMO3_LOG(LUMO3_ZONE_PROGRESS, "HTTP Error Code : %ld", status);
    // A resume from the end of a whole file is answered with 416, since no byte lies past it. With
    // 5000 bytes held and a size query giving 5000, rc becomes 0; a different or unknown size
    // keeps -1. The status is read beforehand because the query replaces the handle's last
    // response.
    if (status == 416 && !record.stopped) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK:: Got HTTP error 416 File range error");
        const int64_t size = Lumo3DMFileGetFileSize(url);
        if (size > 0 && static_cast<uint64_t>(size) == OVRA_GetFileSize(file)) {
            rc = 0;
            LUMO3_LOG(LUMO3_ZONE_MILESTONE,
                      "File got downloaded in previous ignition cycle, no need to download again");
        }
    } else if (status == kHttpInvalidVersion) {
        OVRA_AppendErrorMsg("Invalid URL\n");
    } else if (status == 404) {
        rc = -1;
        LUMO3_LOG(LUMO3_ZONE_WARNING, "SWHOOK:: Got HTTP error 404, Stopping the installation");
    }
    lumo3::CloseStored(&record);
    LUMO3_LOG_EXIT();
    return rc;
}

// The text has no terminator, hence the length in %.*s. Bodies fall to the default case and are
// not logged. libcurl expects 0 back.
int Lumo3DownLoadManager::Lumo3DMOnDebug(CURL*, curl_infotype type, char* data, size_t size,
                                         void*) {
    if (!KxLogZoneEnabled(LUMO3_ZONE_CURL)) {
        return 0;
    }
    const int n = static_cast<int>(size);
    switch (type) {
        case CURLINFO_TEXT:
            KXLOG(LUMO3_ZONE_CURL, "[Info: ===] %.*s", n, data);
            break;
        case CURLINFO_HEADER_IN:
            KXLOG(LUMO3_ZONE_CURL, "[HEADER_IN: ==] %.*s", n, data);
            break;
        case CURLINFO_HEADER_OUT:
            KXLOG(LUMO3_ZONE_CURL, "[HEADER_OUT: ==] %.*s", n, data);
            break;
        default:
            break;
    }
    return 0;
}

// libcurl hands over one header line per call. The count is returned in full even for null
// arguments, since a shorter one would end the transfer.
size_t Lumo3DownLoadManager::writeHeaderFunction(void* buffer, size_t size, size_t nmemb,
                                                 void* user) {
    const size_t n = size * nmemb;
    if (buffer == nullptr || user == nullptr) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "Lumo3DMBuffer is NULL\n");
        return n;
    }
    auto* record = static_cast<Lumo3DMFile*>(user);
    record->head.OnLine(static_cast<const char*>(buffer), n);
    // The decision falls once the headers are complete and before the first body byte, from the
    // reply's head and the offset together: a 200 that suits a fresh download does not suit a
    // resume.
    if (record->head.ended) {
        record->storing = lumo3::BodyMayBeStored(record->head, record->offset);
        LUMO3_LOG(LUMO3_ZONE_DETAIL, "Size of the file to be downloaded is %lld\n",
                  static_cast<long long>(record->head.contentLength));
        if (!record->storing) {
            LUMO3_LOG(LUMO3_ZONE_WARNING, "HTTP reply %d: its body is not kept\n",
                      record->head.status);
        }
    }
    return n;
}

size_t Lumo3DownLoadManager::Lumo3DMFileWrite(void* buffer, size_t size, size_t nmemb,
                                              Lumo3DMFile* record) {
    const size_t n = size * nmemb;
    // Any count other than n makes libcurl end the transfer (CURLE_WRITE_ERROR).
    if (record->stop != nullptr && record->stop->load()) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "Download %s terminated on request", record->filename);
        record->stopped = true;
        return 0;
    }
    if (!record->storing) {
        // Lets Perform report 22 and not the write error libcurl gives for the short count: an
        // error page is the server's answer, and RunWithRetries must not ask again.
        record->refused = true;
        return 0;
    }
    if (record->filename == nullptr) {
        return n;  // a reply that isn't kept
    }
    return lumo3::StoreChunk(record, buffer, n) ? n : 0;
}
