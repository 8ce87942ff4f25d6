#include "orrery/ui/kit/code_editor.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QColor>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>

#include "orrery/ui/kit/styled_dialog.h"

namespace orrery::ui {

namespace {

// Python's round(): to the nearest integer, a half to the even neighbour.
int round_even(qreal value) { return static_cast<int>(std::nearbyint(value)); }

QColor color(const char* hex) { return QColor(QLatin1String(hex)); }

bool is_blank(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// Leading white-space characters, each counting one (a tab included).
int leading_space_chars(const QString& text) {
    int n = 0;
    while (n < text.size() && text.at(n).isSpace()) ++n;
    return n;
}

int digit_count(int value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

const QRegularExpression& CLOSER_RE() {
    static const QRegularExpression re(QStringLiteral("^[\\)\\]\\}]+[,;]?$"));
    return re;
}

std::optional<int> indent_of(const QString& text) {
    if (is_blank(text)) return std::nullopt;
    int columns = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char(' ')) {
            columns += 1;
        } else if (c == QLatin1Char('\t')) {
            columns += INDENT;
        } else {
            break;
        }
    }
    return columns;
}

double fold_mark_point_size(double editor_point_size) { return std::max(7.0, editor_point_size - 1.0); }

QString fold_hint_label(int count) { return QStringLiteral(" ⋯ %1 行 ").arg(count); }

// ---------------------------------------------------------------------------------------------
// Gutter widget

LineNumberArea::LineNumberArea(CodeEditor* editor) : QWidget(editor), editor_(editor) {}

QSize LineNumberArea::sizeHint() const { return QSize(editor_->line_number_area_width(), 0); }

void LineNumberArea::paintEvent(QPaintEvent* event) { editor_->line_number_area_paint_event(event); }

void LineNumberArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QTextBlock block = editor_->block_at_y(static_cast<int>(event->position().y()));
        if (block.isValid() && editor_->is_foldable(block)) {
            editor_->toggle_fold(block);
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Construction, font, zoom, context menu, current line

CodeEditor::CodeEditor(QWidget* parent) : QPlainTextEdit(parent) {
    QFont font(QStringLiteral("Consolas"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(11);
    setFont(font);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabStopDistance(INDENT * fontMetrics().horizontalAdvance(QLatin1Char(' ')));

    line_number_area_ = new LineNumberArea(this);

    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEditor::update_line_number_area_width);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::update_line_number_area);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditor::on_cursor_moved);
    connect(document(), &QTextDocument::contentsChange, this, &CodeEditor::on_contents_change);

    update_line_number_area_width(0);
    highlight_current_line();
}

void CodeEditor::setFont(const QFont& font) {
    QPlainTextEdit::setFont(font);
    try {
        setTabStopDistance(INDENT * QFontMetrics(font).horizontalAdvance(QLatin1Char(' ')));
        update_line_number_area_width(0);
    } catch (...) {
        // Decoration: the font stays applied.
    }
}

void CodeEditor::wheelEvent(QWheelEvent* event) {
    if (!event->modifiers().testFlag(Qt::ControlModifier)) {
        QPlainTextEdit::wheelEvent(event);
        return;
    }
    // One point per event whatever the delta; the base zoom refuses to reach zero.
    const int delta = event->angleDelta().y();
    if (delta > 0) {
        zoomIn(1);
    } else if (delta < 0) {
        zoomOut(1);
    }
    update_line_number_area_width(0);
    event->accept();
}

void CodeEditor::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    menu->addSeparator();
    menu->addAction(QStringLiteral("全部折叠（只留顶层）"), this, &CodeEditor::fold_all);
    menu->addAction(QStringLiteral("全部展开"), this, &CodeEditor::unfold_all);
    style_context_menu(menu.get());
    menu->exec(event->globalPos());
}

void CodeEditor::on_cursor_moved() {
    try {
        ensure_block_visible(textCursor().block());
    } catch (...) {
        // The band and the gutter still follow the cursor.
    }
    highlight_current_line();
    if (line_number_area_ != nullptr) line_number_area_->update();
}

void CodeEditor::highlight_current_line() {
    if (isReadOnly()) {
        setExtraSelections({});
        return;
    }
    QTextEdit::ExtraSelection band;
    band.format.setBackground(color(COLOR_CURRENT_LINE));
    band.format.setProperty(QTextFormat::FullWidthSelection, true);
    band.cursor = textCursor();
    band.cursor.clearSelection();
    setExtraSelections({band});
}

// ---------------------------------------------------------------------------------------------
// Gutter and painting

int CodeEditor::line_number_area_width() const {
    const int digits = std::max(2, digit_count(std::max(1, blockCount())));
    return 10 + FOLD_COL_W + digits * fontMetrics().horizontalAdvance(QLatin1Char('9'));
}

void CodeEditor::update_line_number_area_width(int) { setViewportMargins(line_number_area_width(), 0, 0, 0); }

void CodeEditor::update_line_number_area(const QRect& rect, int dy) {
    if (line_number_area_ == nullptr) return;
    if (dy != 0) {
        line_number_area_->scroll(0, dy);
    } else {
        line_number_area_->update(0, rect.y(), line_number_area_->width(), rect.height());
    }
    if (rect.contains(viewport()->rect())) update_line_number_area_width(0);
}

void CodeEditor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    if (line_number_area_ == nullptr) return;
    const QRect area = contentsRect();
    line_number_area_->setGeometry(QRect(area.left(), area.top(), line_number_area_width(), area.height()));
}

std::vector<VisibleLine> CodeEditor::visible_blocks() const {
    std::vector<VisibleLine> lines;
    QTextBlock block = firstVisibleBlock();
    int top = round_even(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + round_even(blockBoundingRect(block).height());
    const int limit = viewport()->height();
    while (block.isValid() && top <= limit) {
        if (block.isVisible()) lines.push_back({block, top, bottom});
        block = block.next();
        top = bottom;
        bottom = top + round_even(blockBoundingRect(block).height());
    }
    return lines;
}

QTextBlock CodeEditor::block_at_y(int y) const {
    for (const VisibleLine& line : visible_blocks()) {
        if (line.top <= y && y < line.bottom) return line.block;
    }
    return {};
}

void CodeEditor::line_number_area_paint_event(QPaintEvent* event) {
    QPainter painter(line_number_area_);
    painter.fillRect(event->rect(), color(COLOR_LINENO_BG));
    const int current_line = textCursor().blockNumber();
    const int width = line_number_area_->width();
    const int fh = fontMetrics().height();
    QFont mark_font = font();
    mark_font.setPointSizeF(fold_mark_point_size(font().pointSizeF()));
    const QColor number_color = color(COLOR_LINENO);
    const QColor current_color = color(COLOR_LINENO_CURRENT);
    const QColor mark_color = color(COLOR_FOLD_MARK);
    for (const VisibleLine& line : visible_blocks()) {
        if (line.bottom < event->rect().top() || line.top > event->rect().bottom()) continue;
        const int n = line.block.blockNumber();
        painter.setFont(font());
        painter.setPen(n == current_line ? current_color : number_color);
        painter.drawText(0, line.top, width - 6, fh, Qt::AlignRight, QString::number(n + 1));
        if (is_foldable(line.block)) {
            painter.setFont(mark_font);
            painter.setPen(mark_color);
            painter.drawText(2, line.top, FOLD_COL_W, fh, Qt::AlignCenter,
                             is_folded(line.block) ? QStringLiteral("▸") : QStringLiteral("▾"));
        }
    }
}

void CodeEditor::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    struct Hint {
        QTextBlock block;
        int top, bottom, count;
    };
    std::vector<Hint> hints;
    for (const VisibleLine& line : visible_blocks()) {
        if (!is_folded(line.block)) continue;
        if (const auto region = fold_region(line.block)) {
            hints.push_back({line.block, line.top, line.bottom, region->second - region->first + 1});
        }
    }
    if (hints.empty()) return;
    QPainter painter(viewport());
    const QFontMetrics fm = fontMetrics();
    const qreal margin = document()->documentMargin() + contentOffset().x();
    const QString tab_width(INDENT, QLatin1Char(' '));
    for (const Hint& hint : hints) {
        const int text_w = fm.horizontalAdvance(QString(hint.block.text()).replace(QLatin1Char('\t'), tab_width));
        const QString label = fold_hint_label(hint.count);
        const int x = static_cast<int>(margin + text_w + 8);
        const QRect box(x, hint.top + 1, fm.horizontalAdvance(label) + 4, std::max(1, hint.bottom - hint.top - 2));
        painter.fillRect(box, color(COLOR_FOLD_HINT_BG));
        painter.setPen(color(COLOR_FOLD_HINT));
        painter.drawText(box, Qt::AlignCenter, label);
    }
}

// ---------------------------------------------------------------------------------------------
// Key commands

void CodeEditor::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (event->matches(QKeySequence::Save)) {
        emit save_requested();
        event->accept();
        return;
    }
    if (key == Qt::Key_Tab && (mods & ~Qt::KeypadModifier) == Qt::NoModifier) {
        indent_selection(1);
        return;
    }
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && mods.testFlag(Qt::ShiftModifier))) {
        indent_selection(-1);
        return;
    }
    if (key == Qt::Key_Slash && mods.testFlag(Qt::ControlModifier)) {
        toggle_comment();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !mods.testFlag(Qt::ControlModifier)) {
        newline_auto_indent();
        return;
    }
    if (key == Qt::Key_Backspace && mods == Qt::NoModifier && !textCursor().hasSelection()) {
        if (backspace_dedent()) return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

std::pair<int, int> CodeEditor::selected_block_range() const {
    const QTextCursor cursor = textCursor();
    const QTextDocument* doc = document();
    const int start = doc->findBlock(cursor.selectionStart()).blockNumber();
    QTextBlock end_block = doc->findBlock(cursor.selectionEnd());
    if (cursor.hasSelection() && end_block.position() == cursor.selectionEnd() && end_block.blockNumber() > start) {
        end_block = end_block.previous();
    }
    return {start, end_block.blockNumber()};
}

void CodeEditor::indent_selection(int direction) {
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() && direction > 0) {
        const int col = cursor.positionInBlock();
        insertPlainText(QString(INDENT - col % INDENT, QLatin1Char(' ')));
        return;
    }
    const auto [start, end] = selected_block_range();
    cursor.beginEditBlock();
    for (int n = start; n <= end; ++n) {
        const QTextBlock block = document()->findBlockByNumber(n);
        const QString text = block.text();
        QTextCursor line(block);
        if (direction > 0) {
            if (!is_blank(text)) line.insertText(QString(INDENT, QLatin1Char(' ')));
            continue;
        }
        int remove = 0;
        while (remove < INDENT && remove < text.size() && text.at(remove) == QLatin1Char(' ')) ++remove;
        if (remove == 0 && text.startsWith(QLatin1Char('\t'))) remove = 1;
        if (remove > 0) {
            line.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, remove);
            line.removeSelectedText();
        }
    }
    cursor.endEditBlock();
}

void CodeEditor::toggle_comment() {
    const auto [start, end] = selected_block_range();
    bool any_content = false;
    bool all_commented = true;
    int min_indent = 0;
    for (int n = start; n <= end; ++n) {
        const QString text = document()->findBlockByNumber(n).text();
        if (is_blank(text)) continue;
        const int lead = leading_space_chars(text);
        all_commented = all_commented && text.at(lead) == QLatin1Char('#');
        min_indent = any_content ? std::min(min_indent, lead) : lead;
        any_content = true;
    }
    if (!any_content) return;

    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    for (int n = start; n <= end; ++n) {
        const QTextBlock block = document()->findBlockByNumber(n);
        const QString text = block.text();
        if (is_blank(text)) continue;
        QTextCursor line(block);
        if (all_commented) {
            const int pos = leading_space_chars(text);
            const int strip = text.mid(pos, 2) == QLatin1String("# ") ? 2 : 1;
            line.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, pos);
            line.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, strip);
            line.removeSelectedText();
        } else {
            line.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, min_indent);
            line.insertText(QStringLiteral("# "));
        }
    }
    cursor.endEditBlock();
}

void CodeEditor::newline_auto_indent() {
    QTextCursor cursor = textCursor();
    const QString head = cursor.block().text().left(cursor.positionInBlock());
    QString prefix = head;
    if (!is_blank(head)) {
        qsizetype n = 0;
        while (n < head.size() && (head.at(n) == QLatin1Char(' ') || head.at(n) == QLatin1Char('\t'))) ++n;
        prefix = head.left(n);
    }
    QString trimmed = head;
    while (!trimmed.isEmpty() && trimmed.back().isSpace()) trimmed.chop(1);
    const QString extra = trimmed.endsWith(QLatin1Char(':')) ? QString(INDENT, QLatin1Char(' ')) : QString();
    cursor.beginEditBlock();
    cursor.insertText(QLatin1Char('\n') + prefix + extra);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

bool CodeEditor::backspace_dedent() {
    QTextCursor cursor = textCursor();
    const int col = cursor.positionInBlock();
    if (col == 0 || !is_blank(cursor.block().text().left(col))) return false;
    const int remove = col % INDENT == 0 ? INDENT : col % INDENT;
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, remove);
    cursor.removeSelectedText();
    setTextCursor(cursor);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Folding

FoldData* CodeEditor::fold_data(const QTextBlock& block) { return dynamic_cast<FoldData*>(block.userData()); }

bool CodeEditor::is_folded(const QTextBlock& block) const {
    const FoldData* data = fold_data(block);
    return data != nullptr && data->folded;
}

bool CodeEditor::is_foldable(const QTextBlock& block) const {
    const std::optional<int> own = indent_of(block.text());
    if (!own) return false;
    for (QTextBlock next = block.next(); next.isValid(); next = next.next()) {
        if (const std::optional<int> indent = indent_of(next.text())) return *indent > *own;
    }
    return false;
}

std::optional<std::pair<int, int>> CodeEditor::fold_region(const QTextBlock& block) const {
    const std::optional<int> own = indent_of(block.text());
    if (!own) return std::nullopt;
    const QTextBlock first = block.next();
    if (!first.isValid()) return std::nullopt;
    std::optional<int> last_content;
    for (QTextBlock line = first; line.isValid(); line = line.next()) {
        const std::optional<int> indent = indent_of(line.text());
        if (!indent) continue;
        if (*indent > *own) {
            last_content = line.blockNumber();
            continue;
        }
        // A closing-bracket line at the header's own indentation ends the body with it.
        if (*indent == *own && last_content && CLOSER_RE().match(line.text().trimmed()).hasMatch()) {
            last_content = line.blockNumber();
        }
        break;
    }
    if (!last_content) return std::nullopt;
    return std::pair{first.blockNumber(), *last_content};
}

void CodeEditor::toggle_fold(const QTextBlock& block) {
    if (is_folded(block)) {
        unfold(block);
    } else {
        fold(block);
    }
}

void CodeEditor::fold(const QTextBlock& block) {
    const auto region = fold_region(block);
    if (!region) return;
    FoldData* data = fold_data(block);
    if (data == nullptr) {
        data = new FoldData;
        QTextBlock(block).setUserData(data);
    }
    data->folded = true;
    QTextDocument* doc = document();
    for (int n = region->first; n <= region->second; ++n) doc->findBlockByNumber(n).setVisible(false);
    const int cursor_line = textCursor().blockNumber();
    if (region->first <= cursor_line && cursor_line <= region->second) {
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock);
        setTextCursor(cursor);
    }
    relayout_after_fold();
}

void CodeEditor::unfold(const QTextBlock& block) {
    FoldData* data = fold_data(block);
    if (data == nullptr || !data->folded) return;
    data->folded = false;
    if (const auto region = fold_region(block)) {
        QTextDocument* doc = document();
        for (int n = region->first; n <= region->second; ++n) doc->findBlockByNumber(n).setVisible(true);
        // Folds nested in the body stay folded.
        for (int n = region->first; n <= region->second; ++n) {
            const QTextBlock inner = doc->findBlockByNumber(n);
            if (!is_folded(inner)) continue;
            const auto inner_region = fold_region(inner);
            if (!inner_region) {
                fold_data(inner)->folded = false;
                continue;
            }
            for (int m = inner_region->first; m <= inner_region->second; ++m) {
                doc->findBlockByNumber(m).setVisible(false);
            }
        }
    }
    relayout_after_fold();
}

void CodeEditor::fold_all() {
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        if (indent_of(block.text()) == 0 && is_foldable(block) && !is_folded(block)) fold(block);
    }
}

void CodeEditor::unfold_all() {
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        if (FoldData* data = fold_data(block)) data->folded = false;
        block.setVisible(true);
    }
    relayout_after_fold();
}

QList<int> CodeEditor::folded_line_numbers() const {
    QList<int> lines;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        if (is_folded(block)) lines.append(block.blockNumber());
    }
    return lines;
}

void CodeEditor::relayout_after_fold() {
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
    line_number_area_->update();
    // A resize whose old width differs makes the base editor lay the document out again and
    // recompute its scroll range; the widget itself keeps its size.
    const QSize now = size();
    QResizeEvent replay(now, QSize(now.width() + 1, now.height()));
    resizeEvent(&replay);
}

void CodeEditor::ensure_block_visible(const QTextBlock& block) {
    if (!block.isValid() || block.isVisible()) return;
    const int target = block.blockNumber();
    for (QTextBlock header = document()->firstBlock(); header.isValid() && header.blockNumber() < target;
         header = header.next()) {
        if (!is_folded(header)) continue;
        const auto region = fold_region(header);
        if (region && region->first <= target && target <= region->second) unfold(header);
    }
}

void CodeEditor::on_contents_change(int position, int removed, int added) {
    if (removed == 0 && added == 0) return;
    const QTextDocument* doc = document();
    const QTextBlock first = doc->findBlock(std::max(0, position - 1));
    const QTextBlock last = doc->findBlock(std::min(doc->characterCount() - 1, position + std::max(added, 0)));
    const int lo = first.blockNumber();
    const int hi = std::max(lo, last.blockNumber());
    bool touched = false;
    for (QTextBlock header = doc->firstBlock(); header.isValid() && header.blockNumber() <= hi;
         header = header.next()) {
        if (!is_folded(header)) continue;
        const auto region = fold_region(header);
        if (region && region->second < lo) continue;
        fold_data(header)->folded = false;
        if (region) {
            for (int n = region->first; n <= region->second; ++n) doc->findBlockByNumber(n).setVisible(true);
        }
        touched = true;
    }
    const bool resynced = sync_hidden_lines();
    if (touched || resynced) relayout_after_fold();
}

// After an edit, hidden lines are exactly the bodies of the folded headers: an edit can delete or
// re-indent a header (or join it onto the line above, taking its record with it) and so leave lines
// hidden that no mark could open again, and a fold opened by an edit shows the bodies of headers
// nested in it that are still marked folded.
bool CodeEditor::sync_hidden_lines() {
    QTextDocument* doc = document();
    std::vector<bool> hide(static_cast<size_t>(doc->blockCount()), false);
    bool any = false;
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        if (!block.isVisible()) any = true;
        if (!is_folded(block)) continue;
        any = true;
        const auto region = fold_region(block);
        if (!region) {
            fold_data(block)->folded = false;
            continue;
        }
        for (int n = region->first; n <= region->second; ++n) hide[static_cast<size_t>(n)] = true;
    }
    if (!any) return false;
    bool changed = false;
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        const bool visible = !hide[static_cast<size_t>(block.blockNumber())];
        if (block.isVisible() != visible) {
            block.setVisible(visible);
            changed = true;
        }
    }
    return changed;
}

}  // namespace orrery::ui
