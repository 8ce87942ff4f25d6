#pragma once
// A temporary installation with a tree file, a strategy tree built over it with a badge provider
// that answers from a table, and scripted answers for every question the tree asks.
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/pyjson.h"
#include "orrery/ui/tree/strategy_tree.h"

namespace orrery::ui::tree::testing {

namespace model = strategy_tree_model;

// Answers queued by the test; what was asked or shown is recorded.
struct ScriptedDialogs : TreeDialogs {
    struct Log {
        std::deque<std::pair<QString, bool>> texts;
        std::deque<bool> answers;
        std::optional<NewStrategyChoice> choice;
        QStringList questions;    // titles and messages of confirmations
        QStringList infos;        // texts of information boxes
        QStringList tips;
        QStringList text_titles;  // titles of text inputs
        TreeDialogs::Validator last_validator;
    };
    explicit ScriptedDialogs(std::shared_ptr<Log> log) : log(std::move(log)) {}

    std::pair<QString, bool> get_text(QWidget*, const QString& title, const QString&, const QString&, const QString& text,
                                      Validator validator) override {
        log->text_titles << title;
        log->last_validator = validator;
        if (log->texts.empty()) return {text, false};
        auto answer = log->texts.front();
        log->texts.pop_front();
        return answer;
    }
    std::pair<QString, bool> get_multiline(QWidget*, const QString& title, const QString& text, const QString&) override {
        log->text_titles << title;
        if (log->texts.empty()) return {text, false};
        auto answer = log->texts.front();
        log->texts.pop_front();
        return answer;
    }
    bool ask(QWidget*, const QString& title, const QString& message, const QString&, bool) override {
        log->questions << title + "|" + message;
        if (log->answers.empty()) return false;
        const bool a = log->answers.front();
        log->answers.pop_front();
        return a;
    }
    void information(QWidget*, const QString&, const QString& text) override { log->infos << text; }
    std::optional<NewStrategyChoice> new_strategy(QWidget*) override { return log->choice; }
    void tip(QWidget*, const QString& text) override { log->tips << text; }

    std::shared_ptr<Log> log;
};

inline Json entry(const std::string& id, const std::string& name, const std::string& parent = "",
                  const std::string& base = "custom_code") {
    return {{"instance_id", id}, {"base_id", base},       {"name", name},
            {"builtin", false},  {"hidden", false},       {"note", ""},
            {"parent_instance_id", parent}, {"iteration_note", ""}, {"created_at", ""}};
}

inline Json group(const std::string& name, std::vector<Json> entries) {
    Json list = Json::array();
    for (Json& e : entries) list.push_back(std::move(e));
    return {{"name", name}, {"builtin", false}, {"note", ""}, {"strategies", std::move(list)}};
}

class TreeFixture : public ::testing::Test {
protected:
    // Writes the state to the tree file (the catalogue's groups are appended on load).
    void write_state(const Json& state) {
        std::filesystem::create_directories(install.runtime_dir());
        install.write("runtime/strategy-tree.json", support::json_dumps(state));
    }

    Json read_file() const { return support::load_json_file(model::TREE_STATE_PATH()); }

    StrategyTree& make_tree(bool drafts = false) {
        tree = std::make_unique<StrategyTree>(nullptr, [this](const std::vector<std::string>& ids) {
            BadgeMap out;
            for (const std::string& id : ids) {
                if (auto it = badge_table.find(id); it != badge_table.end()) out[id] = it->second;
            }
            return out;
        }, drafts);
        tree->set_dialogs(std::make_unique<ScriptedDialogs>(log));
        tree->resize(360, 600);
        return *tree;
    }

    // The node texts, depth first, indented by two blanks per level (hidden nodes left out).
    QStringList outline(bool include_hidden = false) const {
        QStringList out;
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            if (item->isHidden() && !include_hidden) return;
            out << QString(depth * 2, ' ') + item->text(0);
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
        return out;
    }

    // The node (depth first) whose text is `text`, after skipping `skip` earlier ones.
    QTreeWidgetItem* node(const QString& text, int skip = 0) const {
        QTreeWidgetItem* found = nullptr;
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            if (found) return;
            if (item->text(0) == text && skip-- == 0) found = item;
            for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i));
        return found;
    }

    // Instance ids of a group of the state, in order.
    std::vector<std::string> group_ids(const Json& state, const std::string& name) const {
        std::vector<std::string> ids;
        const Json* g = model::find_group(state, name);
        if (g == nullptr) return ids;
        for (const Json& e : (*g)["strategies"]) ids.push_back(e["instance_id"].get<std::string>());
        return ids;
    }

    testkit::InstallTree install;
    std::map<std::string, std::string> badge_table;
    std::shared_ptr<ScriptedDialogs::Log> log = std::make_shared<ScriptedDialogs::Log>();
    std::unique_ptr<StrategyTree> tree;
};

}  // namespace orrery::ui::tree::testing
