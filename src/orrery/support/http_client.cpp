#include "orrery/support/http_client.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QUrl>
#include <curl/curl.h>
#include <fmt/format.h>

#include "orrery/support/utf8.h"

namespace orrery::support {

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string curl_failure_text(int code, const char* detail) {
    const auto rc = static_cast<CURLcode>(code);
    const char* what = "网络传输失败";
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST: what = "找不到服务器地址"; break;
        case CURLE_COULDNT_CONNECT: what = "无法连接服务器"; break;
        case CURLE_OPERATION_TIMEDOUT: what = "网络超时"; break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE: what = "安全连接（HTTPS）建立失败"; break;
        case CURLE_TOO_MANY_REDIRECTS: what = "服务器跳转次数过多"; break;
        case CURLE_UNSUPPORTED_PROTOCOL: what = "地址或服务器跳转到的地址不被允许"; break;
        case CURLE_URL_MALFORMAT: what = "地址无法使用"; break;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING: what = "传输中断"; break;
        default: break;
    }
    return fmt::format("{}（{}）", what, detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(rc));
}

namespace {

thread_local const std::atomic<bool>* t_abort_flag = nullptr;

}  // namespace

TransferAbortScope::TransferAbortScope(const std::atomic<bool>& flag) : previous_(t_abort_flag) { t_abort_flag = &flag; }

TransferAbortScope::~TransferAbortScope() { t_abort_flag = previous_; }

namespace {

struct CurlHandle {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct HeaderList {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string lower_ascii(std::string_view text) { return ascii_lower(text); }

// The charset parameter of a Content-Type value, lower case, quotes removed.
std::string charset_of(std::string_view content_type) {
    for (const std::string& part : split(content_type, ";")) {
        const std::string item = strip(part);
        const auto eq = item.find('=');
        if (eq == std::string::npos) continue;
        if (lower_ascii(strip(std::string_view(item).substr(0, eq))) != "charset") continue;
        std::string value = strip(std::string_view(item).substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return lower_ascii(value);
    }
    return {};
}

// One transfer: the head is taken from the header callback when the final header block ends, the
// body goes to lines or to a buffer.
class Transfer {
public:
    Transfer(const HttpRequest& request, std::function<BodyMode(const HttpHead&)> on_head,
             std::function<bool(std::string_view)> on_line)
        : request_(request), on_head_(std::move(on_head)), on_line_(std::move(on_line)), abort_flag_(t_abort_flag) {}

    HttpStreamResult run() {
        ensure_curl_initialised();
        std::unique_ptr<CURL, CurlHandle> handle(curl_easy_init());
        if (!handle) throw HttpTransportError("网络组件无法启动（curl_easy_init）");
        CURL* c = handle.get();
        curl_easy_setopt(c, CURLOPT_URL, request_.url.c_str());
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        if (request_.follow_redirects) {
            const bool secure = url_scheme(request_.url) == "https";
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        }
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         std::max(1L, std::lround(request_.connect_timeout_seconds * 1000.0)));
        // No byte for the read time-out ends the transfer: it bounds each wait for data.
        last_data_ = std::chrono::steady_clock::now();
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::progress_callback);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
        if (request_.total_timeout_seconds > 0.0) {
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max(1L, std::lround(request_.total_timeout_seconds * 1000.0)));
        }
        std::unique_ptr<curl_slist, HeaderList> headers;
        curl_slist* list = nullptr;
        for (const auto& [name, value] : request_.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
        list = curl_slist_append(list, "Expect:");  // the body goes out at once, no 100-continue round
        headers.reset(list);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        if (request_.method == "POST") {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request_.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
        } else {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
        handle_ = c;

        const CURLcode rc = curl_easy_perform(c);
        if (callback_error_) std::rethrow_exception(callback_error_);
        if (result_.stopped) return std::move(result_);
        if (rc != CURLE_OK) {
            const std::string text =
                aborted_ ? std::string("传输已取消")
                : stalled_ ? fmt::format("网络超时（{} 秒没有收到服务器的数据）", request_.read_timeout_seconds)
                         : curl_failure_text(rc, error_);
            if (head_done_) throw HttpBodyError(text);
            throw HttpTransportError(text);
        }
        if (!head_done_) finish_head();  // a response without a blank line after its headers
        if (!pending_.empty() && mode_ == BodyMode::lines && !result_.stopped) {
            if (!on_line_(pending_)) result_.stopped = true;
            pending_.clear();
        }
        return std::move(result_);
    }

private:
    static size_t header_callback(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const size_t bytes = size * count;
        self->last_data_ = std::chrono::steady_clock::now();
        try {
            self->take_header(std::string_view(data, bytes));
        } catch (...) {
            self->callback_error_ = std::current_exception();
            return 0;
        }
        return bytes;
    }

    // Ends the transfer when no byte arrived for the read time-out, or when its thread's abort
    // flag is raised.
    static int progress_callback(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Transfer*>(self_ptr);
        if (self->abort_flag_ != nullptr && self->abort_flag_->load()) {
            self->aborted_ = true;
            return 1;
        }
        const std::chrono::duration<double> idle = std::chrono::steady_clock::now() - self->last_data_;
        if (idle.count() <= self->request_.read_timeout_seconds) return 0;
        self->stalled_ = true;
        return 1;
    }

    static size_t write_callback(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const size_t bytes = size * count;
        self->last_data_ = std::chrono::steady_clock::now();
        try {
            if (!self->head_done_) self->finish_head();
            if (!self->take_body(std::string_view(data, bytes))) return 0;
        } catch (...) {
            self->callback_error_ = std::current_exception();
            return 0;
        }
        return bytes;
    }

    void take_header(std::string_view line) {
        if (line.rfind("HTTP/", 0) == 0) {
            const auto first = line.find(' ');
            const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
            result_.head.reason = second == std::string_view::npos ? std::string() : strip(line.substr(second + 1));
            result_.head.content_type.clear();
            return;
        }
        const std::string text = strip(line);
        if (text.empty()) {
            long status = 0;
            curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 200 || status == 0) finish_head();  // interim 1xx blocks are passed over
            return;
        }
        const auto colon = text.find(':');
        if (colon != std::string::npos && lower_ascii(strip(std::string_view(text).substr(0, colon))) == "content-type") {
            result_.head.content_type = strip(std::string_view(text).substr(colon + 1));
        }
    }

    void finish_head() {
        if (head_done_) return;
        head_done_ = true;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &result_.head.status);
        result_.head.charset = charset_of(result_.head.content_type);
        mode_ = on_head_ ? on_head_(result_.head) : BodyMode::whole;
    }

    // False stops the transfer (the reader asked to, or the body grew too large).
    bool take_body(std::string_view chunk) {
        if (mode_ == BodyMode::whole) {
            if (result_.body.size() + chunk.size() > request_.max_body_bytes) {
                throw HttpBodyError(fmt::format("服务器的回答超过 {} 字节，已停止接收", request_.max_body_bytes));
            }
            result_.body.append(chunk);
            return true;
        }
        std::size_t start = 0;
        while (start < chunk.size()) {
            const std::size_t nl = chunk.find('\n', start);
            if (nl == std::string_view::npos) {
                pending_.append(chunk.substr(start));
                if (pending_.size() > request_.max_body_bytes) {
                    throw HttpBodyError(fmt::format("服务器的一行超过 {} 字节，已停止接收", request_.max_body_bytes));
                }
                return true;
            }
            pending_.append(chunk.substr(start, nl - start));
            if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
            const bool go_on = on_line_(pending_);
            pending_.clear();
            start = nl + 1;
            if (!go_on) {
                result_.stopped = true;
                return false;
            }
        }
        return true;
    }

    const HttpRequest& request_;
    std::function<BodyMode(const HttpHead&)> on_head_;
    std::function<bool(std::string_view)> on_line_;
    CURL* handle_ = nullptr;
    HttpStreamResult result_;
    bool head_done_ = false;
    BodyMode mode_ = BodyMode::whole;
    std::string pending_;
    std::exception_ptr callback_error_;
    std::chrono::steady_clock::time_point last_data_;
    bool stalled_ = false;
    const std::atomic<bool>* abort_flag_ = nullptr;
    bool aborted_ = false;
    char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace

HttpResponse http_fetch(const HttpRequest& request) {
    HttpStreamResult result = Transfer(request, nullptr, nullptr).run();
    return HttpResponse{std::move(result.head), std::move(result.body)};
}

HttpStreamResult http_stream_lines(const HttpRequest& request, const std::function<BodyMode(const HttpHead&)>& on_head,
                                   const std::function<bool(std::string_view line)>& on_line) {
    return Transfer(request, on_head, on_line).run();
}

std::string decode_line(std::string_view bytes, std::string_view charset) {
    const std::string set = lower_ascii(charset);
    if (set.empty() || set == "utf-8" || set == "utf8") {
        if (utf8_valid(bytes)) return std::string(bytes);
        return utf8_encode(utf8_decode(bytes));
    }
    if (set == "iso-8859-1" || set == "latin-1" || set == "latin1" || set == "us-ascii" || set == "ascii") {
        std::string out;
        for (const unsigned char byte : bytes) utf8_append(out, static_cast<char32_t>(byte));
        return out;
    }
    QStringDecoder decoder(set.c_str());
    if (decoder.isValid()) {
        const QString text = decoder.decode(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        return from_qstring(text);
    }
    return utf8_valid(bytes) ? std::string(bytes) : utf8_encode(utf8_decode(bytes));
}

std::string url_scheme(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return {};
    return lower_ascii(url.substr(0, colon));
}

bool url_is_loopback(std::string_view url) {
    const QUrl parsed(to_qstring(url));
    if (!parsed.isValid()) return false;
    const std::string host = lower_ascii(from_qstring(parsed.host()));
    if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
    const std::vector<std::string> parts = split(host, ".");
    if (parts.size() != 4 || parts[0] != "127") return false;
    return std::all_of(parts.begin(), parts.end(), [](const std::string& part) {
        return !part.empty() && part.size() <= 3 && std::all_of(part.begin(), part.end(), [](char ch) {
            return ch >= '0' && ch <= '9';
        }) && std::stoi(part) <= 255;
    });
}

}  // namespace orrery::support
