#pragma once
// The dialog kit shared by every window:
//
// - the dark dialog style sheet DIALOG_QSS with its three icon files (check mark, combo/spin down
//   arrow, spin up arrow), written into the runtime folder and referred to by path;
// - StyledDialog, a QDialog with a title row, an optional subtitle, a thin rule, a content area, a
//   button row and a size remembered per kind of dialog in "dialog-geometry.json";
// - the building blocks FormSection and HintLabel and the ready dialogs ConfirmDialog,
//   TextInputDialog and MultilineDialog, each with a static shortcut that runs it modally;
// - the one light context-menu look (style_context_menu, with its blue brand strip);
// - guard_wheel, the strict per-control form of the wheel guard.
//
// Everything here runs on the user-interface thread.
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QString>

#include "orrery/support/json_fwd.h"

class QDateTime;
class QHBoxLayout;
class QLayout;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace orrery::ui {

// ---------------------------------------------------------------------------------------------
// Dialog style sheet and icons

// The icons' SVG texts, one line each.
inline constexpr std::string_view CHECK_SVG =
    "<svg xmlns='http://www.w3.org/2000/svg' width='14' height='14' viewBox='0 0 14 14'>"
    "<path d='M3 7.3 L5.8 10 L11 4' fill='none' stroke='white' stroke-width='2' "
    "stroke-linecap='round' stroke-linejoin='round'/></svg>";
inline constexpr std::string_view ARROW_SVG =
    "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='6' viewBox='0 0 10 6'>"
    "<path d='M1 1 L5 5 L9 1' fill='none' stroke='#9fb6c4' stroke-width='1.6' "
    "stroke-linecap='round' stroke-linejoin='round'/></svg>";
inline constexpr std::string_view ARROW_UP_SVG =
    "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='6' viewBox='0 0 10 6'>"
    "<path d='M1 5 L5 1 L9 5' fill='none' stroke='#9fb6c4' stroke-width='1.6' "
    "stroke-linecap='round' stroke-linejoin='round'/></svg>";

inline constexpr std::string_view CHECK_FILE_NAME = "checkbox-tick.svg";
inline constexpr std::string_view ARROW_FILE_NAME = "combo-arrow.svg";
inline constexpr std::string_view ARROW_UP_FILE_NAME = "spin-arrow-up.svg";

// The finished dialog look of one process state: the icon paths (each empty when its file could
// not be written) and the sheet that uses them.
struct DialogStyle {
    QString CHECK_URI;
    QString ARROW_URI;
    QString ARROW_UP_URI;
    QString DIALOG_QSS;
};

// Writes one icon file directly into the runtime folder unless it already holds exactly `content`,
// and returns its path with forward slashes; the empty text on any file-system failure.
QString write_svg(std::string_view name, std::string_view content);

// The stored sheet with the given icon paths put in; a rule whose icon path is empty loses its
// image (the tick of the checked box; the whole down-arrow or up-arrow rules).
QString build_dialog_qss(const QString& check_uri, const QString& arrow_uri, const QString& arrow_up_uri);

// Writes the three icons and builds the sheet (no caching).
DialogStyle build_dialog_style();

// The dialog look, built once when first asked for (and again only after the process state, and
// with it the runtime folder, has been reset). The reference stays valid for the whole process.
const DialogStyle& dialog_style();
inline const QString& DIALOG_QSS() { return dialog_style().DIALOG_QSS; }

// Lets the designed Windows font names ("Microsoft YaHei", "Segoe UI") resolve to installed fonts
// with Chinese glyphs (Noto Sans CJK), so Chinese text never shows as empty boxes. Runs once per
// process; every later call does nothing.
void register_font_fallbacks();

// ---------------------------------------------------------------------------------------------
// Size memory

// "dialog-geometry.json" in the runtime folder.
std::filesystem::path DIALOG_GEOMETRY_PATH();

// The size store as a JSON object; an empty object when the file is missing, unreadable, not JSON
// or not an object. Never fails.
Json load_geometry_store();
// Writes the store atomically (two-space indent, non-ASCII kept). A file that is there but cannot be
// read or parsed is first renamed aside to "dialog-geometry.json.unreadable-<stamp>" with a warning
// in the log. Any failure is dropped (with a warning) and leaves the previous file as it was.
void save_geometry_store(const Json& store);

// "%Y-%m-%d %H:%M" of the current local time, and of a given time.
QString now_text();
QString now_text(const QDateTime& at);

// ---------------------------------------------------------------------------------------------
// Dialog base

// A dialog with the shared look. Read from top to bottom: title row, subtitle (when given), rule,
// body_layout, button_row. The size at which a dialog is closed (by any way: confirm, cancel, Esc,
// the window's close button) is stored under its key and applied when the next dialog with that
// key is built, before the subclass adds its content.
//
// The key is `dialog_key`, or "StyledDialog" when that is empty; a subclass passes its own class
// name (or a key of its choosing), since the base cannot see the derived class while it is being
// constructed.
class StyledDialog : public QDialog {
    Q_OBJECT
public:
    explicit StyledDialog(const QString& title, const QString& subtitle = {}, QWidget* parent = nullptr,
                          const QString& dialog_key = {});

    // Appends a stretch, the cancel button (rejects) and the confirming button (accepts, default
    // button, object name "dangerButton" when `danger`, else "primaryButton"); both buttons are
    // made even with an empty cancel text. Returns the confirming button.
    QPushButton* add_buttons(const QString& primary_text = QStringLiteral("确定"),
                             const QString& cancel_text = QStringLiteral("取消"), bool danger = false);
    // A new, unconnected button placed leftmost in the button row.
    QPushButton* add_left_button(const QString& text);
    // Places `widget` at the right end of the title's line.
    void add_title_widget(QWidget* widget);

    // Stores the current size under the key, then closes as QDialog does.
    void done(int result) override;

    QString dialog_key;
    QHBoxLayout* title_row = nullptr;
    QLabel* title_label = nullptr;
    QLabel* subtitle_label = nullptr;  // null when the subtitle is empty
    QVBoxLayout* body_layout = nullptr;
    QHBoxLayout* button_row = nullptr;
    QPushButton* primary_button = nullptr;  // null until add_buttons
    QPushButton* cancel_button = nullptr;   // null until add_buttons

private:
    void restore_size();
};

// A framed group of related fields with an optional section title.
class FormSection : public QFrame {
    Q_OBJECT
public:
    explicit FormSection(const QString& title = {}, QWidget* parent = nullptr);
    void add_widget(QWidget* widget);
    void add_layout(QLayout* layout);

    QVBoxLayout* layout_ = nullptr;
};

// A word-wrapped label in the small grey hint style.
class HintLabel : public QLabel {
    Q_OBJECT
public:
    explicit HintLabel(const QString& text, QWidget* parent = nullptr);
};

// A question with a cancel ("取消") and a confirming button, red when the action is dangerous.
class ConfirmDialog : public StyledDialog {
    Q_OBJECT
public:
    ConfirmDialog(const QString& title, const QString& message, const QString& confirm_text = QStringLiteral("确认"),
                  bool danger = false, QWidget* parent = nullptr);

    // Runs the dialog modally; true when the user confirmed.
    static bool ask(QWidget* parent, const QString& title, const QString& message,
                    const QString& confirm_text = QStringLiteral("确认"), bool danger = false);
};

// One line of text, validated on every change: while the trimmed text is empty ("不能为空") or the
// validator returns a message, the message shows under the field and "确定" is disabled.
class TextInputDialog : public StyledDialog {
    Q_OBJECT
public:
    // Called only with the trimmed, non-empty text; returns the message to show, or an empty text
    // when the text is acceptable. It must be quick and change nothing.
    using Validator = std::function<QString(const QString&)>;

    explicit TextInputDialog(const QString& title, const QString& subtitle = {},
                             const QString& label = QStringLiteral("名称："), const QString& text = {},
                             Validator validator = {}, QWidget* parent = nullptr);

    // The field's text without white space at either end.
    QString value() const;

    // Runs the dialog modally; (value, accepted). The value is returned also when cancelled; when
    // accepted it is never empty.
    static std::pair<QString, bool> get_text(QWidget* parent, const QString& title, const QString& subtitle = {},
                                             const QString& label = QStringLiteral("名称："),
                                             const QString& text = {}, Validator validator = {});

    Validator validator;
    QLineEdit* edit = nullptr;
    HintLabel* error_label = nullptr;

private:
    void validate();
};

// A note editor with an optional information line above and a character count below; "保存"
// confirms. Opens no smaller than 520 x 380 (the user may shrink it afterwards).
class MultilineDialog : public StyledDialog {
    Q_OBJECT
public:
    explicit MultilineDialog(const QString& title, const QString& subtitle = {}, const QString& text = {},
                             const QString& meta_text = {}, QWidget* parent = nullptr);

    // The editor's text without white space at either end.
    QString value() const;

    // Runs the dialog modally; (value, accepted), the value returned also when cancelled.
    static std::pair<QString, bool> get_text(QWidget* parent, const QString& title, const QString& subtitle = {},
                                             const QString& text = {}, const QString& meta_text = {});

    QPlainTextEdit* edit = nullptr;
    HintLabel* count_label = nullptr;

private:
    void update_count();
};

// ---------------------------------------------------------------------------------------------
// Context menus

inline constexpr int MENU_BRAND_WIDTH = 18;
inline constexpr std::string_view MENU_BRAND_TEXT = "strategy";
inline constexpr std::string_view MENU_BRAND_BG = "#1e6bb8";

// The light menu sheet; its left padding leaves room for the brand strip.
const QString& CONTEXT_MENU_QSS();

// Gives `menu` the shared light look: the sheet, the brand strip down its left edge, the positioner
// that keeps the strip fitted, and a hook that styles every sub-menu before the menu shows. Safe to
// call any number of times; never throws.
void style_context_menu(QMenu* menu);
// Styles the sub-menus of `menu`'s actions (run each time `menu` is about to show).
void style_child_menus(QMenu* menu);

// The blue strip with the caption written upwards; mouse events pass through it to the menu.
class MenuBrandStrip : public QWidget {
    Q_OBJECT
public:
    explicit MenuBrandStrip(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Keeps the strip at x 1, y 1, MENU_BRAND_WIDTH wide and as tall as the menu less 2 pixels.
class MenuStripPositioner : public QObject {
    Q_OBJECT
public:
    MenuStripPositioner(QMenu* menu, QWidget* strip);
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    QWidget* strip_;
};

// ---------------------------------------------------------------------------------------------
// Per-control wheel guard

// Puts one process-wide wheel guard on `widget` (and on its inner line edit, when it has one) and
// sets its focus policy to StrongFocus, so a wheel turn never gives it focus and an unfocused
// control passes its turns to the enclosing scroll area. Returns `widget`.
QWidget* guard_wheel(QWidget* widget);
template <class W>
W* guard_wheel(W* widget) {
    guard_wheel(static_cast<QWidget*>(widget));
    return widget;
}

}  // namespace orrery::ui
