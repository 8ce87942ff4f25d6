#pragma once
// The questions the strategy tree asks its user (text input, note editor, confirmation, new
// strategy from a template, information box, short tip at the cursor), behind one small interface:
// the tree owns the standard implementation, which uses the shared dialog kit; tests put scripted
// answers in its place.
#include <functional>
#include <optional>
#include <utility>

#include <QString>

class QWidget;

namespace orrery::ui::tree {

struct NewStrategyChoice {
    QString template_id;
    QString name;  // trimmed, never empty
    QString note;  // trimmed, may be empty
};

class TreeDialogs {
public:
    using Validator = std::function<QString(const QString&)>;
    virtual ~TreeDialogs() = default;

    // (trimmed text, accepted)
    virtual std::pair<QString, bool> get_text(QWidget* parent, const QString& title, const QString& subtitle,
                                              const QString& label, const QString& text, Validator validator);
    virtual std::pair<QString, bool> get_multiline(QWidget* parent, const QString& title, const QString& text,
                                                   const QString& meta_text);
    virtual bool ask(QWidget* parent, const QString& title, const QString& message, const QString& confirm_text,
                     bool danger);
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    // The template, name and note of a new strategy; nothing when cancelled.
    virtual std::optional<NewStrategyChoice> new_strategy(QWidget* parent);
    // A short confirmation shown as a tool tip at the mouse cursor.
    virtual void tip(QWidget* parent, const QString& text);
};

}  // namespace orrery::ui::tree
