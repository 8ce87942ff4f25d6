#include "orrery/ai/workshop/code_tools.h"

#include <array>
#include <exception>
#include <stdexcept>
#include <vector>

#include <QRegularExpression>
#include <QString>

#include "orrery/backtest/custom_strategy_export.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::workshop {
namespace {

constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Base id to the built-in routine whose exported text is the first version of a built-in strategy.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kBuiltinSourceFuncs = {{
    {"turtle_breakout", "turtle_breakout"},
    {"turtle_close20_reversal", "turtle_close20_reversal"},
    {"candle_color_test", "candle_color_test"},
    {"pullback_ma", "pullback_ma"},
    {"volume_position_pullback", "volume_position_pullback"},
    {"vp_pullback_standard", "vp_pullback_standard"},
    {"vp_pullback_strict", "vp_pullback_strict"},
    {"vp_pullback_ma20_exit", "vp_pullback_ma20_exit"},
    {"vp_pullback_research", "volume_position_pullback"},
    {"deep_pullback_reconfirm", "deep_pullback_reconfirm"},
    {"pullback_quality_score", "pullback_quality_score"},
}};

}  // namespace

std::string extract_python_block(std::string_view text) {
    static const QRegularExpression block(QStringLiteral("```(?:python)?\\s*\\n(.*?)```"),
                                          kUnicode | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression entry(QStringLiteral("def\\s+\\w+\\s*\\(\\s*df\\b"), kUnicode);
    std::vector<QString> blocks;
    auto it = block.globalMatch(q(text));
    while (it.hasNext()) blocks.push_back(it.next().captured(1));
    if (blocks.empty()) return {};
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b)
        if (entry.match(*b).hasMatch() || b->contains(QStringLiteral("Trade(")))
            return support::strip(b->toStdString());
    return support::strip(blocks.back().toStdString());
}

std::string normalize_strategy_entry_name(std::string_view code) {
    static const QRegularExpression has_entry(QStringLiteral("^def\\s+strategy\\s*\\("),
                                              kUnicode | QRegularExpression::MultilineOption);
    static const QRegularExpression candidate(QStringLiteral("^def\\s+(\\w+)\\s*\\(\\s*df\\b"),
                                              kUnicode | QRegularExpression::MultilineOption);
    const QString text = q(code);
    if (has_entry.match(text).hasMatch()) return std::string(code);
    std::vector<QString> names;
    auto it = candidate.globalMatch(text);
    while (it.hasNext()) names.push_back(it.next().captured(1));
    if (names.empty()) return std::string(code);
    QString chosen = names.back();
    for (const QString& name : names)
        if (name.toLower().contains(QStringLiteral("strategy"))) {
            chosen = name;
            break;
        }
    const QRegularExpression word(QStringLiteral("\\b") + QRegularExpression::escape(chosen) + QStringLiteral("\\b"),
                                  kUnicode);
    QString out = text;
    out.replace(word, QStringLiteral("strategy"));
    return out.toStdString();
}

std::string builtin_source(std::string_view base_id) {
    for (const auto& [id, routine] : kBuiltinSourceFuncs) {
        if (id != base_id) continue;
        try {
            // The twin exported as a self-contained strategy file the sandbox can run.
            return backtest::export_builtin_strategy_source(routine);
        } catch (const std::exception& failure) {
            std::string message = failure.what();
            for (char& c : message)
                if (c == '\n' || c == '\r') c = ' ';
            return "# 无法读取源码：" + message;
        }
    }
    return {};
}

}  // namespace orrery::ai::workshop
