#include "orrery/ui/ai_workshop/python_highlighter.h"

#include <QColor>
#include <QFont>

namespace orrery::ui::ai_workshop {

const char* const PYTHON_KEYWORDS =
    "def|return|if|elif|else|for|while|in|not|and|or|is|None|True|False|continue|break|import|from|as|class|"
    "try|except|finally|raise|with|lambda|pass|global|nonlocal|yield";

namespace {

QTextCharFormat coloured(const char* colour, bool bold = false) {
    QTextCharFormat format;
    format.setForeground(QColor(colour));
    if (bold) format.setFontWeight(QFont::Bold);
    return format;
}

QRegularExpression unicode_pattern(const QString& text) {
    return QRegularExpression(text, QRegularExpression::UseUnicodePropertiesOption);
}

}  // namespace

PythonHighlighter::PythonHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    rules_.emplace_back(unicode_pattern(QStringLiteral("\\b(") + QString::fromLatin1(PYTHON_KEYWORDS) + QStringLiteral(")\\b")),
                        coloured("#6fb5ff", true));
    rules_.emplace_back(unicode_pattern(QStringLiteral("\\b\\d+(\\.\\d+)?\\b")), coloured("#d19aff"));
    rules_.emplace_back(unicode_pattern(QStringLiteral("(\"[^\"\\n]*\"|'[^'\\n]*')")), coloured("#8ee08e"));
    rules_.emplace_back(unicode_pattern(QStringLiteral("#.*$")), coloured("#6f8694"));
}

void PythonHighlighter::highlightBlock(const QString& text) {
    for (const auto& [pattern, format] : rules_) {
        auto it = pattern.globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            setFormat(static_cast<int>(match.capturedStart()), static_cast<int>(match.capturedLength()), format);
        }
    }
}

}  // namespace orrery::ui::ai_workshop
