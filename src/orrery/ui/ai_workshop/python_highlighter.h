#pragma once
// The AI workshop's colouring of strategy code: keywords, numbers, strings and comments, each line
// on its own by four fixed rules applied in order (a later rule overrides an earlier one on the
// same characters). No state carries from one line to the next.
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <vector>

namespace orrery::ui::ai_workshop {

// The keyword alternatives, joined by "|".
extern const char* const PYTHON_KEYWORDS;

class PythonHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit PythonHighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;

private:
    std::vector<std::pair<QRegularExpression, QTextCharFormat>> rules_;
};

}  // namespace orrery::ui::ai_workshop
