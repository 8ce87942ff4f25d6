#include "orrery/auxiliary/consent_log.h"

#include <QDateTime>

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orrery/support/atomic_file.h"
#include "orrery/support/identity.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"

namespace orrery::auxiliary {
namespace fs = std::filesystem;

std::string CONSENT_APP_VERSION() { return "v" + std::string(support::APP_VERSION); }

fs::path CONSENTS_PATH() { return support::runtime_dir() / "consents.json"; }
fs::path consents_temp_path() { return support::runtime_dir() / "consents.json.tmp"; }

const std::string& AGREEMENT_TEXT() {
    static const std::string text = std::string(support::APP_NAME) +
        " · 用户协议与风险揭示（草案 v1.0）\n"
        "\n"
        "请仔细阅读并确认以下条款：\n"
        "\n"
        "一、工具属性\n"
        "本软件仅提供行情展示、策略回测、仿真交易与交易辅助功能，不构成任何投资建议、\n"
        "荐股荐策或收益承诺。\n"
        "\n"
        "二、指令归属\n"
        "一切交易指令均由用户发起，或由用户自行选择、配置、启用的策略触发；\n"
        "用户对其账户的全部交易行为及后果承担全部责任。\n"
        "\n"
        "三、风险自担\n"
        "期货交易风险巨大，可能损失全部本金；市场风险由用户自行承担。\n"
        "\n"
        "四、责任上限\n"
        "因软件缺陷给用户造成损失的，赔偿以用户已支付的软件服务费为上限\n"
        "（法律另有强制规定的除外）。\n"
        "\n"
        "五、无收益承诺\n"
        "历史回测与仿真结果不代表未来实盘表现。\n"
        "\n"
        "六、仿真与实盘差异\n"
        "成交价格、滑点、流动性等在仿真与实盘间存在差异，用户知悉并接受。\n"
        "\n"
        "七、用户适当性\n"
        "用户确认自身具备期货交易资格与相应的风险承受能力。\n"
        "\n"
        "八、行情数据\n"
        "行情数据可能延迟、中断或存在错误，不保证连续可用；据此交易风险自担。\n";
    return text;
}

namespace {

// The parsed log, or nothing when the file is there but is not a readable array; an empty array
// when the file is missing.
std::optional<Json> read_log(const fs::path& path, bool* exists) {
    std::error_code ec;
    *exists = fs::exists(path, ec) || ec;
    if (!*exists) return Json::array();
    try {
        Json value = support::load_json_file(path);
        if (value.is_array()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

Json load_consents() {
    bool exists = false;
    return read_log(CONSENTS_PATH(), &exists).value_or(Json::array());
}

bool has_consent(std::string_view kind, std::string_view version) {
    for (const Json& entry : load_consents()) {
        if (!entry.is_object()) continue;
        const auto k = entry.find("kind");
        const auto v = entry.find("version");
        if (k == entry.end() || v == entry.end() || !k->is_string() || !v->is_string()) continue;
        if (k->get_ref<const std::string&>() == kind && v->get_ref<const std::string&>() == version) return true;
    }
    return false;
}

std::string consent_log_text(const Json& entries) {
    support::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    return support::json_dumps(entries, options);
}

void record_consent(std::string_view kind, std::string_view version, std::string_view note) {
    const fs::path path = CONSENTS_PATH();
    bool exists = false;
    std::optional<Json> entries = read_log(path, &exists);
    if (!entries) {
        // Damaged or hand-edited into another shape: it may still hold earlier consents, so it is
        // kept beside the new log instead of being replaced by it.
        support::keep_unreadable_file_aside(path, "同意记录");
        entries = Json::array();
    }
    Json row = Json::object();
    row["kind"] = std::string(kind);
    row["version"] = std::string(version);
    row["agreed_at"] = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    row["app_version"] = CONSENT_APP_VERSION();
    row["note"] = std::string(note);
    entries->push_back(std::move(row));
    const std::string text = consent_log_text(*entries);

    support::create_parent_folders(path);
    const fs::path temp = consents_temp_path();
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            throw support::FileError("无法写入同意记录临时文件：" + temp.string(), temp,
                                     std::make_error_code(std::errc::io_error));
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) throw support::FileError("无法保存同意记录：" + path.string() + "（" + ec.message() + "）", path, ec);
}

}  // namespace orrery::auxiliary
