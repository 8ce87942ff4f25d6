#pragma once
// The studio's syntax colouring of Python source: reserved words, numbers, one-line strings and
// comments found line by line by four patterns, then strings opened by three quote characters,
// followed from line to line through the block state (0 outside, 1 inside ''', 2 inside """).
// Built-in names, soft keywords and the runtime's names get no colour.
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextDocument;

namespace orrery::ui::studio {

inline constexpr char COLOR_KEYWORD[] = "#ff7b72";
inline constexpr char COLOR_STRING[] = "#a5d6ff";
inline constexpr char COLOR_COMMENT[] = "#8b949e";
inline constexpr char COLOR_NUMBER[] = "#79c0ff";

// The interpreter's reserved words (keyword.kwlist), in its order.
extern const std::array<std::string_view, 35> PYTHON_KEYWORDS;

// A format with only a foreground colour and, when asked, bold weight.
QTextCharFormat make_format(const char* color, bool bold = false);

class PythonHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit PythonHighlighter(QTextDocument* document);

    QTextCharFormat keyword_format;
    QTextCharFormat string_format;
    QTextCharFormat comment_format;
    QTextCharFormat number_format;
    // keyword, number, string, comment: a later rule wins where matches overlap.
    std::vector<std::pair<QRegularExpression, QTextCharFormat>> rules;

protected:
    void highlightBlock(const QString& text) override;

private:
    void apply_triple_quoted(const QString& text);
};

}  // namespace orrery::ui::studio
