#pragma once
// The one editor for strategy source: a plain-text editor with
//
// - a left gutter of line numbers (the current line's in yellow) and fold marks;
// - folding by indentation: a line is a fold header when the next non-blank line is indented
//   deeper; folding hides its body and paints a "⋯ N 行" hint after the header's text; folds open on
//   a click on their mark, when the cursor lands inside them, when an edit touches them and from the
//   context menu;
// - indentation keys (Tab, Shift+Tab), the comment toggle (Ctrl+/), automatic indentation on Enter,
//   Backspace dedent, and the Save key, which only emits save_requested;
// - Ctrl+wheel zoom, a band behind the current line and two folding entries in the context menu.
//
// It colours no syntax and sets no style sheet: each host attaches its own highlighter and style.
// Fold state lives on the document's blocks (FoldData, block visibility), never in tables of line
// numbers; regions are recomputed from the text whenever they are needed.
#include <optional>
#include <utility>
#include <vector>

#include <QList>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QWidget>

class QRegularExpression;

namespace orrery::ui {

inline constexpr char COLOR_LINENO[] = "#4b5763";
inline constexpr char COLOR_LINENO_CURRENT[] = "#e3d44d";
inline constexpr char COLOR_LINENO_BG[] = "#0a0e13";
inline constexpr char COLOR_CURRENT_LINE[] = "#161c24";
inline constexpr char COLOR_FOLD_MARK[] = "#7f9bb3";
inline constexpr char COLOR_FOLD_HINT[] = "#8fa8b8";
inline constexpr char COLOR_FOLD_HINT_BG[] = "#1a2530";
// Columns of one indentation level: the tab stop is this many space widths, the indentation keys
// move by this many spaces, and folding counts a tab as this many columns.
inline constexpr int INDENT = 4;
// Width in pixels of the gutter's fold-mark column.
inline constexpr int FOLD_COL_W = 14;

// A line made only of closing brackets, optionally followed by one comma or semicolon.
const QRegularExpression& CLOSER_RE();

// The fold record of a header block; the document owns it once attached.
class FoldData : public QTextBlockUserData {
public:
    bool folded = false;
};

// Leading columns of a line (space 1, tab INDENT, wherever it stands); none for a blank line.
std::optional<int> indent_of(const QString& text);
// Point size of the gutter's fold marks for an editor font of `editor_point_size`.
double fold_mark_point_size(double editor_point_size);
// The hint painted after a folded header hiding `count` lines: " ⋯ 5 行 ".
QString fold_hint_label(int count);

class CodeEditor;

// The gutter: a child of the editor lying over the viewport's left margin.
class LineNumberArea : public QWidget {
    Q_OBJECT
public:
    explicit LineNumberArea(CodeEditor* editor);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A left click on the row of a foldable line toggles its fold; anything else goes to QWidget.
    void mousePressEvent(QMouseEvent* event) override;

private:
    CodeEditor* editor_;
};

// One visible text block and its rows [top, bottom) in viewport coordinates.
struct VisibleLine {
    QTextBlock block;
    int top = 0;
    int bottom = 0;
};

class CodeEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeEditor(QWidget* parent = nullptr);

    // Applies the font and keeps the tab stop and the gutter width in step with it. Hides the
    // widget's own setter: font changes made inside the base classes (zoom, style sheets) keep the
    // tab stop as it was.
    void setFont(const QFont& font);

    // --- folding; line numbers are 0-based block numbers
    static FoldData* fold_data(const QTextBlock& block);
    bool is_folded(const QTextBlock& block) const;
    bool is_foldable(const QTextBlock& block) const;
    // The body a fold would hide, (first, last) inclusive; trailing blank lines stay outside.
    std::optional<std::pair<int, int>> fold_region(const QTextBlock& block) const;
    void toggle_fold(const QTextBlock& block);
    void fold(const QTextBlock& block);
    // Opens the fold; folds nested inside it stay folded.
    void unfold(const QTextBlock& block);
    // Folds every unfolded header at column 0.
    void fold_all();
    void unfold_all();
    QList<int> folded_line_numbers() const;

    // --- gutter
    int line_number_area_width() const;
    // The visible blocks from the first one in view down to the viewport's bottom.
    std::vector<VisibleLine> visible_blocks() const;
    // The visible block whose rows hold `y`; an invalid block when there is none.
    QTextBlock block_at_y(int y) const;
    void line_number_area_paint_event(QPaintEvent* event);
    LineNumberArea* line_number_area() const { return line_number_area_; }

signals:
    void save_requested();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // --- key commands
    std::pair<int, int> selected_block_range() const;
    void indent_selection(int direction);
    void toggle_comment();
    void newline_auto_indent();
    bool backspace_dedent();

    // --- folding
    void relayout_after_fold();
    void ensure_block_visible(const QTextBlock& block);
    void on_contents_change(int position, int removed, int added);
    bool sync_hidden_lines();

    // --- gutter and current line
    void update_line_number_area_width(int new_count);
    void update_line_number_area(const QRect& rect, int dy);
    void on_cursor_moved();
    void highlight_current_line();

    LineNumberArea* line_number_area_ = nullptr;
};

}  // namespace orrery::ui
