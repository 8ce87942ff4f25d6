#include "orrery/ui/kit/styled_dialog.h"

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "orrery/support/atomic_file.h"
#include "orrery/support/install_root.h"
#include "orrery/support/log.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/kit/wheel_guard.h"

// The dialog sheet is compiled in as a Qt resource (ui_kit.qrc); a static library must register it
// explicitly, from the global namespace.
static void register_ui_kit_resource() {
    Q_INIT_RESOURCE(ui_kit);
}

namespace orrery::ui {
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// The stored dialog sheet. The three image rules of the arrows stand alone on one line each, so
// that a missing icon removes its rules whole; the check mark's image is the last declaration of
// its one-line rule.
constexpr const char* kCheckPlaceholder = "__CHECK_URI__";
constexpr const char* kArrowPlaceholder = "__ARROW_URI__";
constexpr const char* kArrowUpPlaceholder = "__ARROW_UP_URI__";

// The sheet is compiled in as the resource ":/orrery/ui/dialog.qss" (dialog.qss beside this file),
// read once per process.
const QString& stored_dialog_qss() {
    static const QString sheet = [] {
        register_ui_kit_resource();
        QFile file(QStringLiteral(":/orrery/ui/dialog.qss"));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }();
    return sheet;
}

// Removes every whole line (with its line break) that holds `marker`.
void remove_lines_holding(QString& text, const QString& marker) {
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker)) {
        const qsizetype start = text.lastIndexOf(QLatin1Char('\n'), at) + 1;
        qsizetype end = text.indexOf(QLatin1Char('\n'), at);
        end = end < 0 ? text.size() : end + 1;
        text.remove(start, end - start);
    }
}

// ---------------------------------------------------------------------------------------------
// Size memory helpers

// Python's int() of a stored size element: numbers lose their fraction, a text must hold a whole
// number, true and false are 1 and 0. Empty for anything else or a value outside int.
std::optional<int> size_element(const Json& value) {
    std::optional<int64_t> whole;
    if (value.is_boolean()) {
        whole = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_integer() && !value.is_number_unsigned()) {
        whole = value.get<int64_t>();
    } else if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int>::max())) whole = static_cast<int64_t>(u);
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::abs(d) < 1e18) whole = static_cast<int64_t>(std::trunc(d));
    } else if (value.is_string()) {
        whole = support::py_int(value.get<std::string>());
    }
    if (!whole || *whole < std::numeric_limits<int>::min() || *whole > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*whole);
}

QString python_strip(const QString& text) {
    return support::to_qstring(support::strip(support::from_qstring(text)));
}

QFont brand_font() {
    QFont font(QStringLiteral("Segoe UI"), 8);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    return font;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dialog style sheet and icons

QString write_svg(std::string_view name, std::string_view content) {
    try {
        const fs::path folder = support::runtime_dir();
        const fs::path target = folder / fs::path(std::string(name));
        fs::create_directories(folder);
        if (!fs::exists(target) || support::read_file(target) != content) {
            support::write_text_atomic(target, content);
        }
        return support::to_qstring(target.generic_string());
    } catch (...) {
        // A file-system failure costs only this icon's image.
        return {};
    }
}

QString build_dialog_qss(const QString& check_uri, const QString& arrow_uri, const QString& arrow_up_uri) {
    QString qss = stored_dialog_qss();
    const QString check = QString::fromLatin1(kCheckPlaceholder);
    const QString arrow = QString::fromLatin1(kArrowPlaceholder);
    const QString arrow_up = QString::fromLatin1(kArrowUpPlaceholder);
    if (!check_uri.isEmpty()) {
        qss.replace(check, check_uri);
    } else {
        qss.remove(QStringLiteral(" image: url(\"") + check + QStringLiteral("\");"));
    }
    if (!arrow_uri.isEmpty()) {
        qss.replace(arrow, arrow_uri);
    } else {
        remove_lines_holding(qss, arrow);
    }
    if (!arrow_up_uri.isEmpty()) {
        qss.replace(arrow_up, arrow_up_uri);
    } else {
        remove_lines_holding(qss, arrow_up);
    }
    return qss;
}

DialogStyle build_dialog_style() {
    DialogStyle style;
    style.CHECK_URI = write_svg(CHECK_FILE_NAME, CHECK_SVG);
    style.ARROW_URI = write_svg(ARROW_FILE_NAME, ARROW_SVG);
    style.ARROW_UP_URI = write_svg(ARROW_UP_FILE_NAME, ARROW_UP_SVG);
    style.DIALOG_QSS = build_dialog_qss(style.CHECK_URI, style.ARROW_URI, style.ARROW_UP_URI);
    return style;
}

const DialogStyle& dialog_style() {
    struct Built {
        uint64_t epoch;
        DialogStyle style;
    };
    // Every built look is kept, so references handed out stay valid after the state moves on.
    static std::deque<std::unique_ptr<const Built>> history;
    const uint64_t epoch = support::state_epoch();
    if (history.empty() || history.back()->epoch != epoch) {
        register_font_fallbacks();
        history.push_back(std::make_unique<const Built>(Built{epoch, build_dialog_style()}));
    }
    return history.back()->style;
}

void register_font_fallbacks() {
    static bool done = false;
    if (done) return;
    done = true;
    const QString cjk_sans = QStringLiteral("Noto Sans CJK SC");
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"), {cjk_sans, QStringLiteral("WenQuanYi Micro Hei")});
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"), {QStringLiteral("DejaVu Sans"), cjk_sans});
}

// ---------------------------------------------------------------------------------------------
// Size memory

fs::path DIALOG_GEOMETRY_PATH() { return support::runtime_dir() / "dialog-geometry.json"; }

namespace {

// The store file's object; nothing when the file is missing or cannot be used, `unreadable` telling
// a file that is there (a regular file) but cannot be read, decoded or parsed as an object.
std::optional<Json> read_geometry_file(const fs::path& path, bool& unreadable) {
    unreadable = false;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    try {
        Json store = support::load_json_file(path);
        if (store.is_object()) return store;
    } catch (const std::exception&) {
    }
    unreadable = true;
    return std::nullopt;
}

}  // namespace

Json load_geometry_store() {
    try {
        bool unreadable = false;
        if (std::optional<Json> store = read_geometry_file(DIALOG_GEOMETRY_PATH(), unreadable)) return std::move(*store);
    } catch (...) {
        // Nothing is remembered.
    }
    return Json::object();
}

void save_geometry_store(const Json& store) {
    try {
        fs::create_directories(support::runtime_dir());
        support::DumpOptions options;
        options.indent = 2;
        options.ensure_ascii = false;
        const std::string text = support::json_dumps(store, options);
        // A file that cannot be read is the user's all the same: it is kept aside, never replaced.
        bool unreadable = false;
        read_geometry_file(DIALOG_GEOMETRY_PATH(), unreadable);
        if (unreadable) support::keep_unreadable_file_aside(DIALOG_GEOMETRY_PATH(), "对话框尺寸记录文件");
        support::write_text_atomic(DIALOG_GEOMETRY_PATH(), text);
    } catch (const std::exception& error) {
        qCWarning(support::lcUi, "对话框尺寸没能记住：%s", error.what());
    } catch (...) {
        // A size that cannot be stored is simply not remembered.
    }
}

QString now_text() { return now_text(QDateTime::currentDateTime()); }

QString now_text(const QDateTime& at) { return at.toString(QStringLiteral("yyyy-MM-dd HH:mm")); }

// ---------------------------------------------------------------------------------------------
// StyledDialog

StyledDialog::StyledDialog(const QString& title, const QString& subtitle, QWidget* parent, const QString& key)
    : QDialog(parent) {
    setWindowTitle(title);
    dialog_key = key.isEmpty() ? QStringLiteral("StyledDialog") : key;
    setStyleSheet(DIALOG_QSS());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 12, 14, 12);
    outer->setSpacing(10);

    title_row = new QHBoxLayout;
    title_row->setSpacing(12);
    title_label = new QLabel(title);
    title_label->setObjectName(QStringLiteral("styledDialogTitle"));
    title_row->addWidget(title_label);
    title_row->addStretch(1);
    outer->addLayout(title_row);

    if (!subtitle.isEmpty()) {
        subtitle_label = new QLabel(subtitle);
        subtitle_label->setObjectName(QStringLiteral("styledDialogSubtitle"));
        subtitle_label->setWordWrap(true);
        outer->addWidget(subtitle_label);
    }

    auto* rule = new QFrame;
    rule->setObjectName(QStringLiteral("titleRule"));
    rule->setFixedHeight(1);
    outer->addWidget(rule);

    body_layout = new QVBoxLayout;
    body_layout->setSpacing(10);
    outer->addLayout(body_layout, 1);

    button_row = new QHBoxLayout;
    button_row->setSpacing(8);
    outer->addLayout(button_row);

    restore_size();
}

QPushButton* StyledDialog::add_buttons(const QString& primary_text, const QString& cancel_text, bool danger) {
    button_row->addStretch(1);
    auto* cancel = new QPushButton(cancel_text);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    button_row->addWidget(cancel);

    auto* primary = new QPushButton(primary_text);
    primary->setObjectName(danger ? QStringLiteral("dangerButton") : QStringLiteral("primaryButton"));
    primary->setDefault(true);
    connect(primary, &QPushButton::clicked, this, &QDialog::accept);
    button_row->addWidget(primary);

    primary_button = primary;
    cancel_button = cancel;
    return primary;
}

QPushButton* StyledDialog::add_left_button(const QString& text) {
    auto* button = new QPushButton(text);
    button_row->insertWidget(0, button);
    return button;
}

void StyledDialog::add_title_widget(QWidget* widget) { title_row->addWidget(widget); }

void StyledDialog::done(int result) {
    try {
        Json store = load_geometry_store();
        store[support::from_qstring(dialog_key)] = Json::array({width(), height()});
        save_geometry_store(store);
    } catch (...) {
        // The dialog closes whether or not its size could be stored.
    }
    QDialog::done(result);
}

void StyledDialog::restore_size() {
    try {
        const Json store = load_geometry_store();
        const auto entry = store.find(support::from_qstring(dialog_key));
        if (entry == store.end() || !entry->is_array() || entry->size() != 2) return;
        const std::optional<int> w = size_element((*entry)[0]);
        const std::optional<int> h = size_element((*entry)[1]);
        if (w && h) resize(*w, *h);
    } catch (...) {
        // A remembered size that cannot be applied is ignored.
    }
}

// ---------------------------------------------------------------------------------------------
// Building blocks and ready dialogs

FormSection::FormSection(const QString& title, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("formSection"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(10, 8, 10, 10);
    layout_->setSpacing(8);
    if (!title.isEmpty()) {
        auto* label = new QLabel(title);
        label->setObjectName(QStringLiteral("sectionTitle"));
        layout_->addWidget(label);
    }
}

void FormSection::add_widget(QWidget* widget) { layout_->addWidget(widget); }

void FormSection::add_layout(QLayout* layout) { layout_->addLayout(layout); }

HintLabel::HintLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("hintLabel"));
    setWordWrap(true);
}

ConfirmDialog::ConfirmDialog(const QString& title, const QString& message, const QString& confirm_text, bool danger,
                             QWidget* parent)
    : StyledDialog(title, {}, parent, QStringLiteral("ConfirmDialog")) {
    auto* label = new QLabel(message);
    label->setWordWrap(true);
    body_layout->addWidget(label);
    body_layout->addStretch(1);
    add_buttons(confirm_text, QStringLiteral("取消"), danger);
    setMinimumWidth(380);
}

bool ConfirmDialog::ask(QWidget* parent, const QString& title, const QString& message, const QString& confirm_text,
                        bool danger) {
    ConfirmDialog dialog(title, message, confirm_text, danger, parent);
    return dialog.exec() == QDialog::Accepted;
}

TextInputDialog::TextInputDialog(const QString& title, const QString& subtitle, const QString& label,
                                 const QString& text, Validator validator_fn, QWidget* parent)
    : StyledDialog(title, subtitle, parent, QStringLiteral("TextInputDialog")), validator(std::move(validator_fn)) {
    body_layout->addWidget(new QLabel(label));
    edit = new QLineEdit(text);
    body_layout->addWidget(edit);
    error_label = new HintLabel(QString());
    body_layout->addWidget(error_label);
    body_layout->addStretch(1);
    add_buttons(QStringLiteral("确定"));
    connect(edit, &QLineEdit::textChanged, this, &TextInputDialog::validate);
    edit->selectAll();
    setMinimumWidth(420);
    validate();
}

QString TextInputDialog::value() const { return python_strip(edit->text()); }

void TextInputDialog::validate() {
    const QString text = value();
    QString message;
    if (text.isEmpty()) {
        message = QStringLiteral("不能为空");
    } else if (validator) {
        message = validator(text);
    }
    error_label->setText(message);
    primary_button->setEnabled(message.isEmpty());
}

std::pair<QString, bool> TextInputDialog::get_text(QWidget* parent, const QString& title, const QString& subtitle,
                                                   const QString& label, const QString& text, Validator validator) {
    TextInputDialog dialog(title, subtitle, label, text, std::move(validator), parent);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    return {dialog.value(), accepted};
}

MultilineDialog::MultilineDialog(const QString& title, const QString& subtitle, const QString& text,
                                 const QString& meta_text, QWidget* parent)
    : StyledDialog(title, subtitle, parent, QStringLiteral("MultilineDialog")) {
    if (!meta_text.isEmpty()) body_layout->addWidget(new HintLabel(meta_text));
    edit = new QPlainTextEdit;
    edit->setPlainText(text);
    edit->setTabChangesFocus(true);
    body_layout->addWidget(edit, 1);
    count_label = new HintLabel(QString());
    count_label->setAlignment(Qt::AlignRight);
    body_layout->addWidget(count_label);
    add_buttons(QStringLiteral("保存"));
    connect(edit, &QPlainTextEdit::textChanged, this, &MultilineDialog::update_count);
    update_count();
    resize(std::max(width(), 520), std::max(height(), 380));
}

QString MultilineDialog::value() const { return python_strip(edit->toPlainText()); }

void MultilineDialog::update_count() {
    const qsizetype characters = edit->toPlainText().toUcs4().size();
    count_label->setText(QString::number(characters) + QStringLiteral(" 字"));
}

std::pair<QString, bool> MultilineDialog::get_text(QWidget* parent, const QString& title, const QString& subtitle,
                                                   const QString& text, const QString& meta_text) {
    MultilineDialog dialog(title, subtitle, text, meta_text, parent);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    return {dialog.value(), accepted};
}

// ---------------------------------------------------------------------------------------------
// Context menus

const QString& CONTEXT_MENU_QSS() {
    static const QString qss = QStringLiteral(
                                   "\n"
                                   "QMenu {\n"
                                   "    background-color: #fafafa;\n"
                                   "    color: #1a1a1a;\n"
                                   "    border: 1px solid #9b9b9b;\n"
                                   "    padding: 3px 1px 3px ") +
                               QString::number(MENU_BRAND_WIDTH + 1) +
                               QStringLiteral(
                                   "px;\n"
                                   "    font-family: \"Microsoft YaHei\", \"Segoe UI\";\n"
                                   "    font-size: 12px;\n"
                                   "}\n"
                                   "QMenu::item {\n"
                                   "    background: transparent;\n"
                                   "    color: #1a1a1a;\n"
                                   "    padding: 4px 10px 4px 8px;\n"
                                   "    margin: 0;\n"
                                   "}\n"
                                   "QMenu::item:selected {\n"
                                   "    background-color: #bfdcf5;\n"
                                   "    color: #000000;\n"
                                   "}\n"
                                   "QMenu::item:disabled {\n"
                                   "    color: #9b9b9b;\n"
                                   "    background: transparent;\n"
                                   "}\n"
                                   "QMenu::separator {\n"
                                   "    height: 1px;\n"
                                   "    background: #d9d9d9;\n"
                                   "    margin: 2px 1px;\n"
                                   "}\n"
                                   "QMenu::indicator {\n"
                                   "    width: 14px;\n"
                                   "    height: 14px;\n"
                                   "    margin-left: 4px;\n"
                                   "}\n"
                                   "QMenu::right-arrow {\n"
                                   "    margin-right: 4px;\n"
                                   "}\n");
    return qss;
}

namespace {
constexpr const char* kStyledMark = "context_menu_styled";
constexpr const char* kStripMark = "brand_strip";
}  // namespace

void style_context_menu(QMenu* menu) {
    if (menu == nullptr) return;
    try {
        if (menu->property(kStyledMark).toBool()) return;
        // Marked first: a menu whose styling stops part-way is not tried again.
        menu->setProperty(kStyledMark, true);
        register_font_fallbacks();
        menu->setStyleSheet(CONTEXT_MENU_QSS());
        auto* strip = new MenuBrandStrip(menu);
        menu->setProperty(kStripMark, QVariant::fromValue<QObject*>(strip));
        menu->installEventFilter(new MenuStripPositioner(menu, strip));
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { style_child_menus(menu); });
    } catch (...) {
        // Styling is decoration: a failure leaves the menu as far as it got.
    }
}

void style_child_menus(QMenu* menu) {
    try {
        for (QAction* action : menu->actions()) {
            if (QMenu* sub = action->menu()) style_context_menu(sub);
        }
    } catch (...) {
        // The remaining sub-menus keep the plain look.
    }
}

MenuBrandStrip::MenuBrandStrip(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MenuBrandStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(QLatin1String(MENU_BRAND_BG.data(), MENU_BRAND_BG.size())));
    painter.setPen(QColor(QStringLiteral("#ffffff")));
    painter.setFont(brand_font());
    painter.translate(0, height());
    painter.rotate(-90);
    painter.drawText(QRect(0, 0, height(), width()), Qt::AlignCenter,
                     QString::fromLatin1(MENU_BRAND_TEXT.data(), MENU_BRAND_TEXT.size()));
    painter.end();
}

MenuStripPositioner::MenuStripPositioner(QMenu* menu, QWidget* strip) : QObject(menu), strip_(strip) {}

bool MenuStripPositioner::eventFilter(QObject* obj, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
        if (auto* menu = qobject_cast<QWidget*>(obj)) {
            strip_->setGeometry(1, 1, MENU_BRAND_WIDTH, menu->height() - 2);
            strip_->raise();
            strip_->show();
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Per-control wheel guard

QWidget* guard_wheel(QWidget* widget) {
    // One guard for every control passed through here; it lives to the end of the process.
    static WheelGuard* shared_guard = new WheelGuard;
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(shared_guard);
    QLineEdit* inner = nullptr;
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        inner = combo->lineEdit();
    } else if (qobject_cast<QAbstractSpinBox*>(widget) != nullptr) {
        // A spin box's lineEdit() accessor is protected; its line edit is its direct child.
        inner = widget->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    }
    if (inner != nullptr) inner->installEventFilter(shared_guard);
    return widget;
}

}  // namespace orrery::ui
