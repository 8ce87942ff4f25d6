#include "orrery/ui/studio/python_highlighter.h"

#include <QColor>
#include <QFont>
#include <QStringList>

namespace orrery::ui::studio {

const std::array<std::string_view, 35> PYTHON_KEYWORDS = {
    "False", "None",   "True",    "and",      "as",       "assert", "async", "await",  "break",
    "class", "continue", "def",   "del",      "elif",     "else",   "except", "finally", "for",
    "from",  "global", "if",      "import",   "in",       "is",     "lambda", "nonlocal", "not",
    "or",    "pass",   "raise",   "return",   "try",      "while",  "with",  "yield",
};

namespace {

const QString kApostrophes = QStringLiteral("'''");
const QString kQuotes = QStringLiteral("\"\"\"");

}  // namespace

QTextCharFormat make_format(const char* color, bool bold) {
    QTextCharFormat format;
    format.setForeground(QColor(QString::fromLatin1(color)));
    if (bold) format.setFontWeight(QFont::Bold);
    return format;
}

PythonHighlighter::PythonHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    keyword_format = make_format(COLOR_KEYWORD, true);
    string_format = make_format(COLOR_STRING);
    comment_format = make_format(COLOR_COMMENT);
    number_format = make_format(COLOR_NUMBER);

    QStringList words;
    for (std::string_view word : PYTHON_KEYWORDS) words << QString::fromLatin1(word.data(), static_cast<int>(word.size()));
    // No pattern options: \w, \d and \b stay ASCII, so a Chinese character is no word character.
    rules.emplace_back(QRegularExpression(QStringLiteral("\\b(?:%1)\\b").arg(words.join(QLatin1Char('|')))),
                       keyword_format);
    rules.emplace_back(QRegularExpression(QStringLiteral("\\b\\d+(?:\\.\\d*)?(?:[eE][+-]?\\d+)?\\b")), number_format);
    rules.emplace_back(QRegularExpression(QStringLiteral(
                           "'[^'\\\\\\n]*(?:\\\\.[^'\\\\\\n]*)*'|\"[^\"\\\\\\n]*(?:\\\\.[^\"\\\\\\n]*)*\"")),
                       string_format);
    rules.emplace_back(QRegularExpression(QStringLiteral("#[^\\n]*")), comment_format);
}

void PythonHighlighter::highlightBlock(const QString& text) {
    for (const auto& [pattern, format] : rules) {
        auto matches = pattern.globalMatch(text);
        while (matches.hasNext()) {
            const auto match = matches.next();
            setFormat(static_cast<int>(match.capturedStart()), static_cast<int>(match.capturedLength()), format);
        }
    }
    apply_triple_quoted(text);
}

void PythonHighlighter::apply_triple_quoted(const QString& text) {
    const int length = static_cast<int>(text.size());
    int pos = 0;
    const int previous = previousBlockState();
    if (previous == 1 || previous == 2) {
        const QString& closer = previous == 1 ? kApostrophes : kQuotes;
        const int end = static_cast<int>(text.indexOf(closer, 0));
        if (end < 0) {
            setFormat(0, length, string_format);
            setCurrentBlockState(previous);
            return;
        }
        setFormat(0, end + 3, string_format);
        pos = end + 3;
    }
    for (;;) {
        const int a = static_cast<int>(text.indexOf(kApostrophes, pos));
        const int q = static_cast<int>(text.indexOf(kQuotes, pos));
        if (a < 0 && q < 0) {
            setCurrentBlockState(0);
            return;
        }
        const bool apostrophe = q < 0 || (a >= 0 && a < q);
        const int start = apostrophe ? a : q;
        const int state = apostrophe ? 1 : 2;
        const int end = static_cast<int>(text.indexOf(apostrophe ? kApostrophes : kQuotes, start + 3));
        if (end < 0) {
            setFormat(start, length - start, string_format);
            setCurrentBlockState(state);
            return;
        }
        setFormat(start, end + 3 - start, string_format);
        pos = end + 3;
    }
}

}  // namespace orrery::ui::studio
