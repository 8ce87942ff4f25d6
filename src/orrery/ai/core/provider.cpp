#include "orrery/ai/core/provider.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <thread>

#include <QtGlobal>
#include <fmt/format.h>

#include "orrery/ai/core/json_values.h"
#include "orrery/support/paths.h"
#include "orrery/support/http_client.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/workshop/local_clock.h"

namespace orrery::ai::core {
namespace {

double wall_clock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// float() of a stored timestamp: numbers, booleans and texts holding a number.
std::optional<double> timestamp_of(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) return support::py_float(value.get<std::string>());
    return std::nullopt;
}

Json fresh_usage() {
    Json doc = Json::object();
    doc["days"] = Json::object();
    doc["months"] = Json::object();
    doc["request_times"] = Json::array();
    return doc;
}

// Python's int() of a reply's token figure; AIFormatError for what int() refuses.
int64_t token_figure(const Json& value, std::string_view body_start) {
    if (!support::py_truthy_json(value)) return 0;
    if (const std::optional<int64_t> n = python_int(value)) return *n;
    throw AIFormatError("响应格式异常：" + std::string(body_start));
}

std::string first_chars(std::string_view text, std::size_t n = 200) { return support::utf8_truncate(text, n); }

// The status table of both online calls; returns normally for 200.
void check_status(long status, const std::function<std::string()>& body_text) {
    if (status == 200) return;
    if (status == 401) throw AIError("auth", "API key 无效或已过期。");
    if (status == 402) throw AIError("quota", "DeepSeek 账户余额不足。");
    if (status == 429) throw AIError("rate_limit", "触发 DeepSeek 服务端限流，请稍后再试。");
    if (status >= 500) throw AIError("server", fmt::format("DeepSeek 服务端错误：HTTP {}", status));
    throw AIError("server", fmt::format("请求失败：HTTP {} {}", status, first_chars(body_text())));
}

support::DumpOptions wire_format() {
    support::DumpOptions options;
    options.allow_nan = false;
    return options;
}

}  // namespace

std::filesystem::path AI_USAGE_PATH() { return support::runtime_dir() / "ai-usage.json"; }

// ---- usage store ---------------------------------------------------------------------------------

UsageStore::UsageStore(std::filesystem::path path, Clock clock)
    : path_(path.empty() ? AI_USAGE_PATH() : std::move(path)), clock_(clock ? std::move(clock) : Clock(wall_clock)) {
    data_ = fresh_usage();
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return;
    try {
        Json doc = support::load_json_file(path_);
        if (!doc.is_object()) {
            unreadable_ = true;
            qWarning("AI 用量文件 %s 不是一个 JSON 对象，按空账开始", path_.string().c_str());
            return;
        }
        if (!doc.contains("days")) doc["days"] = Json::object();
        if (!doc.contains("months")) doc["months"] = Json::object();
        if (!doc.contains("request_times") || !doc["request_times"].is_array()) doc["request_times"] = Json::array();
        data_ = std::move(doc);
    } catch (const std::exception& failure) {
        unreadable_ = true;
        qWarning("AI 用量文件 %s 读不了，按空账开始（%s）", path_.string().c_str(), user_error_text(failure).c_str());
    }
}

std::string UsageStore::day_key() { return workshop::local_now().to_string().substr(0, 10); }
std::string UsageStore::month_key() { return workshop::local_now().to_string().substr(0, 7); }

std::vector<double> UsageStore::pruned_times(double now, double keep_seconds) const {
    std::vector<double> kept;
    const auto it = data_.find("request_times");
    if (it == data_.end() || !it->is_array()) return kept;
    for (const Json& entry : *it) {
        const std::optional<double> t = timestamp_of(entry);
        if (t && now - *t < keep_seconds) kept.push_back(*t);
    }
    return kept;
}

std::vector<double> UsageStore::recent_request_times(double window_seconds) const {
    const double now = clock_();
    std::lock_guard lock(mutex_);
    return pruned_times(now, window_seconds);
}

int64_t UsageStore::requests_last_hour() const {
    return static_cast<int64_t>(recent_request_times(HOUR_WINDOW_SECONDS).size());
}

int64_t UsageStore::today_requests() const {
    const std::string day = day_key();
    std::lock_guard lock(mutex_);
    const auto days = data_.find("days");
    if (days == data_.end() || !days->is_object()) return 0;
    const auto entry = days->find(day);
    return entry == days->end() ? 0 : stored_count(*entry, "requests");
}

int64_t UsageStore::month_tokens() const {
    const std::string month = month_key();
    std::lock_guard lock(mutex_);
    const auto months = data_.find("months");
    if (months == data_.end() || !months->is_object()) return 0;
    const auto entry = months->find(month);
    return entry == months->end() ? 0 : stored_count(*entry, "tokens");
}

Json UsageStore::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void UsageStore::record(int64_t tokens) {
    const double now = clock_();
    const std::string day = day_key();
    const std::string month = month_key();
    std::lock_guard lock(mutex_);
    std::vector<double> times = pruned_times(now, TIMESTAMP_RETENTION_SECONDS);
    times.push_back(now);
    data_["request_times"] = times;
    for (const auto& [bucket, key] : {std::pair{"days", &day}, std::pair{"months", &month}}) {
        Json& group = data_[bucket];
        if (!group.is_object()) group = Json::object();
        Json& entry = group[*key];
        if (!entry.is_object()) entry = Json{{"requests", 0}, {"tokens", 0}};
        const int64_t requests = stored_count(entry, "requests") + 1;
        const int64_t total = stored_count(entry, "tokens") + tokens;
        entry["requests"] = requests;
        entry["tokens"] = total;
    }
    flush();
}

void UsageStore::flush() { write_store_document(path_, data_, unreadable_, "AI 用量文件", "用量先记在内存里"); }

// ---- client --------------------------------------------------------------------------------------

DeepSeekClient::DeepSeekClient(std::optional<AIConfig> config, std::shared_ptr<UsageStore> usage, Options options)
    : config_(config ? std::move(*config) : load_ai_config()),
      usage_(usage ? std::move(usage) : std::make_shared<UsageStore>()),
      options_(std::move(options)) {
    if (!options_.monotonic) options_.monotonic = steady_seconds;
    if (!options_.pause) options_.pause = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
}

int64_t DeepSeekClient::last_tokens() const {
    std::lock_guard lock(mutex_);
    return last_tokens_;
}

void DeepSeekClient::check_limits_locked(double now) {
    std::erase_if(minute_window_, [now](double t) { return !(now - t < 60.0); });
    if (static_cast<int64_t>(minute_window_.size()) >= config_.per_minute_limit) {
        throw AIError("local_limit", fmt::format("太快了：每分钟最多 {} 次 AI 请求，稍等片刻。", config_.per_minute_limit));
    }
    const std::vector<double> hour_times = usage_->recent_request_times(HOUR_WINDOW_SECONDS);
    if (static_cast<int64_t>(hour_times.size()) >= config_.hourly_request_limit) {
        int64_t wait_minutes = 60;  // a limit of 0 or less with no request in the hour: the whole hour
        if (!hour_times.empty()) {
            const double oldest = *std::min_element(hour_times.begin(), hour_times.end());
            const double wait_seconds = std::max(0.0, oldest + HOUR_WINDOW_SECONDS - usage_->now());
            wait_minutes = std::max<int64_t>(1, static_cast<int64_t>(std::floor((wait_seconds + 59.0) / 60.0)));
        }
        throw AIError("local_limit", fmt::format("本小时 AI 请求已达上限（{} 次），请稍后再试（约 {} 分钟后恢复）",
                                                 config_.hourly_request_limit, wait_minutes));
    }
    if (usage_->today_requests() >= config_.daily_request_limit) {
        throw AIError("local_limit", fmt::format("今日 AI 请求已达上限（{} 次），明天再来。", config_.daily_request_limit));
    }
    if (usage_->month_tokens() >= config_.monthly_token_budget) throw AIError("local_limit", "本月 token 预算已用完。");
}

void DeepSeekClient::check_limits() {
    std::lock_guard lock(mutex_);
    check_limits_locked(options_.monotonic());
}

void DeepSeekClient::admit() {
    std::lock_guard lock(mutex_);
    const double now = options_.monotonic();
    check_limits_locked(now);
    minute_window_.push_back(now);
}

int64_t DeepSeekClient::token_cap(std::optional<int64_t> max_tokens) const {
    const int64_t asked = max_tokens && *max_tokens != 0 ? *max_tokens : config_.max_tokens_per_request;
    return std::min(asked, config_.max_tokens_per_request);
}

void DeepSeekClient::require_safe_address() const {
    const std::string refusal = api_base_refusal(config_.api_base);
    if (refusal.empty()) return;
    throw AIError("network", "网络请求失败：" + refusal + "，为保护 API key 已拒绝发送。");
}

support::HttpRequest DeepSeekClient::completions_request(const Json& body, double read_timeout_seconds) const {
    support::HttpRequest request;
    request.method = "POST";
    request.url = support::rstrip(config_.api_base, "/") + "/chat/completions";
    request.headers = {{"Authorization", "Bearer " + support::strip(config_.api_key)},
                       {"Content-Type", "application/json"}};
    request.body = support::json_dumps(body, wire_format());
    request.connect_timeout_seconds = options_.connect_timeout_seconds;
    request.read_timeout_seconds = read_timeout_seconds;
    return request;
}

void DeepSeekClient::book(int64_t tokens) {
    {
        std::lock_guard lock(mutex_);
        last_tokens_ = tokens;
    }
    usage_->record(tokens);
}

ChatReply DeepSeekClient::chat_stream(const Json& messages, const DeltaCallback& on_delta, const StopCheck& should_stop,
                                      std::optional<int64_t> max_tokens) {
    admit();
    if (config_.offline()) return offline_stream(messages, on_delta, should_stop);
    return http_stream(messages, on_delta, should_stop, max_tokens);
}

ChatReply DeepSeekClient::offline_stream(const Json& messages, const DeltaCallback& on_delta, const StopCheck& should_stop) {
    const std::u32string reply = support::utf8_decode(offline_reply(offline_reply_key(messages)));
    std::string text;
    std::size_t streamed = 0;
    for (std::size_t start = 0; start < reply.size(); start += 6) {
        if (should_stop && should_stop()) break;
        const std::string piece = support::utf8_encode(std::u32string_view(reply).substr(start, 6));
        text += piece;
        streamed += std::min<std::size_t>(6, reply.size() - start);
        on_delta(piece);
        options_.pause(std::chrono::milliseconds(10));
    }
    const int64_t tokens = static_cast<int64_t>(streamed / 2) + 50;
    book(tokens);
    return ChatReply{std::move(text), tokens};
}

ChatReply DeepSeekClient::http_stream(const Json& messages, const DeltaCallback& on_delta, const StopCheck& should_stop,
                                      std::optional<int64_t> max_tokens) {
    require_safe_address();
    Json body = Json::object();
    body["model"] = config_.model;
    body["messages"] = messages;
    body["stream"] = true;
    body["stream_options"] = Json{{"include_usage", true}};
    body["max_tokens"] = token_cap(max_tokens);

    const support::HttpRequest request = completions_request(body, options_.stream_read_timeout_seconds);

    std::vector<std::string> pieces;
    int64_t total_tokens = 0;
    std::string charset;
    support::HttpStreamResult result;
    try {
        result = support::http_stream_lines(
            request,
            [&](const support::HttpHead& head) {
                charset = head.charset;
                return head.status == 200 ? support::BodyMode::lines : support::BodyMode::whole;
            },
            [&](std::string_view raw) {
                if (should_stop && should_stop()) return false;
                const std::string line = support::decode_line(raw, charset);
                if (line.empty() || line.rfind("data:", 0) != 0) return true;
                const std::string data_text = support::strip(std::string_view(line).substr(5));
                if (data_text == "[DONE]") return false;
                Json chunk;
                try {
                    chunk = support::json_loads(data_text);
                } catch (const support::JsonError&) {
                    return true;  // a line that is not JSON is skipped
                }
                const std::string start = first_chars(data_text);
                if (!chunk.is_object()) throw AIFormatError("响应格式异常：" + start);
                const auto usage = chunk.find("usage");
                if (usage != chunk.end() && support::py_truthy_json(*usage)) {
                    if (!usage->is_object()) throw AIFormatError("响应格式异常：" + start);
                    const auto total = usage->find("total_tokens");
                    total_tokens = total == usage->end() ? 0 : token_figure(*total, start);
                }
                const auto choices = chunk.find("choices");
                if (choices == chunk.end()) return true;
                if (!choices->is_array()) throw AIFormatError("响应格式异常：" + start);
                for (const Json& choice : *choices) {
                    if (!choice.is_object()) throw AIFormatError("响应格式异常：" + start);
                    const auto delta = choice.find("delta");
                    if (delta == choice.end() || !support::py_truthy_json(*delta)) continue;
                    if (!delta->is_object()) throw AIFormatError("响应格式异常：" + start);
                    const auto content = delta->find("content");
                    if (content == delta->end() || !support::py_truthy_json(*content)) continue;
                    if (!content->is_string()) throw AIFormatError("响应格式异常：" + start);
                    pieces.push_back(content->get<std::string>());
                    on_delta(pieces.back());
                }
                return true;
            });
    } catch (const support::HttpTransportError& failure) {
        throw AIError("network", "网络请求失败：" + failure.message());
    }
    check_status(result.head.status, [&] { return support::decode_line(result.body, result.head.charset); });

    std::string text;
    for (const std::string& piece : pieces) text += piece;
    const int64_t tokens = total_tokens != 0 ? total_tokens : static_cast<int64_t>(support::utf8_length(text) / 2) + 100;
    book(tokens);
    return ChatReply{std::move(text), tokens};
}

ToolReply DeepSeekClient::chat_tools(const Json& messages, const Json& tools, std::optional<int64_t> max_tokens) {
    admit();
    if (config_.offline()) {
        book(60);
        return ToolReply{offline_tool_reply(), 60};
    }
    require_safe_address();
    Json body = Json::object();
    body["model"] = config_.model.find("reasoner") != std::string::npos ? std::string("deepseek-chat") : config_.model;
    body["messages"] = messages;
    body["tools"] = tools;
    body["stream"] = false;
    body["max_tokens"] = token_cap(max_tokens);

    const support::HttpRequest request = completions_request(body, options_.tool_read_timeout_seconds);

    support::HttpResponse response;
    try {
        response = support::http_fetch(request);
    } catch (const support::HttpTransportError& failure) {
        throw AIError("network", "网络请求失败：" + failure.message());
    } catch (const support::HttpBodyError& failure) {
        throw AIError("network", "网络请求失败：" + failure.message());
    }
    const std::string text = support::decode_line(response.body, response.head.charset);
    check_status(response.head.status, [&] { return text; });
    const std::string bad = "响应格式异常：" + first_chars(text);

    Json parsed;
    try {
        parsed = support::json_loads(text);
    } catch (const support::JsonError&) {
        throw AIError("server", bad);
    }
    if (!parsed.is_object()) throw AIFormatError(bad);
    const auto choices = parsed.find("choices");
    if (choices == parsed.end()) throw AIError("server", bad);
    if (!choices->is_array()) throw AIFormatError(bad);
    if (choices->empty()) throw AIError("server", bad);
    const Json& first = choices->front();
    if (!first.is_object()) throw AIFormatError(bad);
    const auto message = first.find("message");
    if (message == first.end()) throw AIError("server", bad);
    if (!message->is_object()) throw AIFormatError(bad);

    int64_t tokens = 0;
    const auto usage = parsed.find("usage");
    if (usage != parsed.end() && support::py_truthy_json(*usage)) {
        if (!usage->is_object()) throw AIFormatError(bad);
        const auto total = usage->find("total_tokens");
        if (total != usage->end()) tokens = token_figure(*total, first_chars(text));
    }
    if (tokens == 0) tokens = 200;
    book(tokens);

    Json reply = Json::object();
    reply["role"] = "assistant";
    const auto content = message->find("content");
    reply["content"] = content != message->end() && support::py_truthy_json(*content) ? *content : Json("");
    const auto calls = message->find("tool_calls");
    reply["tool_calls"] = calls != message->end() ? *calls : Json(nullptr);
    return ToolReply{std::move(reply), tokens};
}

std::string DeepSeekClient::quota_text() {
    const std::string mode = config_.offline() ? std::string("离线回放") : config_.model;
    return mode + " · 本小时 " + std::to_string(usage_->requests_last_hour()) + "/" +
           std::to_string(config_.hourly_request_limit) + " 次 · 本月 " +
           support::py_format_fixed(static_cast<double>(usage_->month_tokens()) / 10000.0, 1) + "/" +
           support::py_format_fixed(static_cast<double>(config_.monthly_token_budget) / 10000.0, 0) + " 万token";
}

}  // namespace orrery::ai::core
