#include "orrery/ai/assistant/code_tools.h"

#include <array>
#include <exception>
#include <utility>

#include <QRegularExpression>
#include <QString>

#include "orrery/backtest/custom_strategy_export.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::assistant {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> BUILTIN_SOURCE_FUNCS{{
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

// Unicode word classes, as the patterns are meant.
QRegularExpression pattern(const QString& text, QRegularExpression::PatternOptions extra = {}) {
    return QRegularExpression(text, QRegularExpression::UseUnicodePropertiesOption | extra);
}

}  // namespace

std::string extract_python_block(std::string_view text) {
    static const QRegularExpression fence =
        pattern(QStringLiteral("```(?:python)?\\s*\\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression entry = pattern(QStringLiteral("def\\s+\\w+\\s*\\(\\s*df\\b"));
    const QString reply = support::to_qstring(text);
    QStringList blocks;
    auto it = fence.globalMatch(reply);
    while (it.hasNext()) blocks.push_back(it.next().captured(1));
    if (blocks.isEmpty()) return {};
    for (qsizetype i = blocks.size() - 1; i >= 0; --i) {
        const QString& block = blocks[i];
        if (entry.match(block).hasMatch() || block.contains(QStringLiteral("Trade("))) {
            return support::from_qstring(block.trimmed());
        }
    }
    return support::from_qstring(blocks.back().trimmed());
}

std::string normalize_strategy_entry_name(std::string_view code) {
    static const QRegularExpression has_entry =
        pattern(QStringLiteral("^def\\s+strategy\\s*\\("), QRegularExpression::MultilineOption);
    static const QRegularExpression candidate =
        pattern(QStringLiteral("^def\\s+(\\w+)\\s*\\(\\s*df\\b"), QRegularExpression::MultilineOption);
    const QString text = support::to_qstring(code);
    if (has_entry.match(text).hasMatch()) return std::string(code);
    QStringList names;
    auto it = candidate.globalMatch(text);
    while (it.hasNext()) names.push_back(it.next().captured(1));
    if (names.isEmpty()) return std::string(code);
    QString name = names.back();
    for (const QString& n : names) {
        if (n.toLower().contains(QStringLiteral("strategy"))) {
            name = n;
            break;
        }
    }
    QString out = text;
    out.replace(pattern(QStringLiteral("\\b") + QRegularExpression::escape(name) + QStringLiteral("\\b")),
                QStringLiteral("strategy"));
    return support::from_qstring(out);
}

std::string_view builtin_source_routine(std::string_view base_id) {
    for (const auto& [id, routine] : BUILTIN_SOURCE_FUNCS) {
        if (id == base_id) return routine;
    }
    return {};
}

std::string builtin_source(std::string_view base_id) {
    const std::string_view routine = builtin_source_routine(base_id);
    if (routine.empty()) return {};
    try {
        return backtest::export_builtin_strategy_source(routine);
    } catch (const std::exception& error) {
        std::string reason = error.what();
        for (char& c : reason) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        return "# 无法读取源码：" + reason;
    }
}

}  // namespace orrery::ai::assistant
