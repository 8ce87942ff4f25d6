#pragma once
// A small HTTP client over libcurl: one easy handle per call, on the caller's thread, proxies off,
// no redirects followed unless asked, a connect time-out, a longest wait for data and an optional
// time limit for the whole call. A body is read either whole or line by line as it arrives, so a
// server-sent event stream reaches its reader one line at a time.
//
// Failures before the response's status and headers are in raise HttpTransportError; failures while
// the body is read (a dropped connection, a stalled server) raise HttpBodyError. Both carry a Chinese
// sentence with libcurl's own words in brackets. Errors thrown by the caller's callbacks pass
// through unchanged and end the transfer.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/support/error.h"

namespace orrery::support {

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value
    std::string body;                                          // sent with POST
    double connect_timeout_seconds = 10.0;
    double read_timeout_seconds = 120.0;   // longest wait for data (checked about once a second)
    double total_timeout_seconds = 0.0;    // 0: no limit for the whole call
    bool follow_redirects = false;
    std::size_t max_body_bytes = 32u << 20;  // a whole body beyond this fails (HttpBodyError)
};

// The final response's status line and content type.
struct HttpHead {
    long status = 0;
    std::string reason;
    std::string content_type;  // the Content-Type header's value, as sent
    std::string charset;       // its charset parameter in lower case, empty when none is declared
};

class HttpTransportError : public Error {
public:
    using Error::Error;
};
class HttpBodyError : public Error {
public:
    using Error::Error;
};

struct HttpResponse {
    HttpHead head;
    std::string body;  // the raw bytes
};

// One request; the whole body is read.
HttpResponse http_fetch(const HttpRequest& request);

// What to do with the body once the head is known.
enum class BodyMode { lines, whole };

struct HttpStreamResult {
    HttpHead head;
    std::string body;     // the whole body, when the head chose BodyMode::whole
    bool stopped = false; // the line reader asked to stop; the connection was closed early
};

// One request whose body is read line by line as it arrives when `on_head` answers BodyMode::lines:
// each line (without its "\n" or "\r\n") goes to `on_line` as soon as it is complete, the last one
// also without a line end; `on_line` answers false to stop reading and close the connection. With
// BodyMode::whole the body is collected and returned.
HttpStreamResult http_stream_lines(const HttpRequest& request, const std::function<BodyMode(const HttpHead&)>& on_head,
                                   const std::function<bool(std::string_view line)>& on_line);

// Cancels the transfers of one thread from another: while a scope lives, every transfer started on
// the thread that made it watches `flag` in libcurl's progress callback (called at least about once
// a second, also while the server is silent) and ends within about a second once the flag is true,
// with HttpTransportError or HttpBodyError "传输已取消". Used where an owner must end a blocking
// call at once (a window closing over a running request) instead of waiting out the read time-out.
// Scopes nest; the innermost one counts. The flag must outlive the scope.
class TransferAbortScope {
public:
    explicit TransferAbortScope(const std::atomic<bool>& flag);
    ~TransferAbortScope();
    TransferAbortScope(const TransferAbortScope&) = delete;
    TransferAbortScope& operator=(const TransferAbortScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// Text of a line in the declared character set: UTF-8 when none is declared or the set is a form
// of UTF-8 (bad sequences become U+FFFD), ISO-8859-1 and US-ASCII byte by byte, any other set
// through Qt's decoders when it knows it, else as UTF-8.
std::string decode_line(std::string_view bytes, std::string_view charset);

// libcurl's process-wide start, once; every user of libcurl calls it before its first handle.
void ensure_curl_initialised();
// A libcurl failure (a CURLcode) as a Chinese sentence with libcurl's own words in brackets:
// `detail` (its error buffer) when it holds text, else libcurl's text of the code.
std::string curl_failure_text(int code, const char* detail);

// The host of an address is a loopback one: "localhost", 127.0.0.0/8 or ::1.
bool url_is_loopback(std::string_view url);
// The address's scheme in lower case ("https"), empty when it has none.
std::string url_scheme(std::string_view url);

}  // namespace orrery::support
