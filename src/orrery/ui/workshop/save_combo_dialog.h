#pragma once
// The dialog that names a combo before it is stored in the combo library: name (the automatic name
// by default), category (one of the user's or a new one), tags (typed, or added from a row of
// common tags) and a one-line note, with a snapshot line of the combo. It checks and writes
// nothing; the caller stores result_item() after an accepted run.
#include <array>
#include <memory>
#include <string_view>

#include <QString>
#include <QStringList>

#include "orrery/support/json_fwd.h"
#include "orrery/ui/kit/styled_dialog.h"

class QComboBox;
class QLineEdit;

namespace orrery::workshop {
class ComboLibrary;
}

namespace orrery::ui::workshop {

inline constexpr std::array<std::string_view, 7> QUICK_TAGS = {"趋势", "回踩", "震荡", "稳健", "激进", "短线", "突破"};

// The tags of a typed text: "，", "," and blanks separate like "、"; pieces trimmed, leading "#"
// removed, empty pieces dropped; order and repeats kept.
QStringList parse_tags(const QString& text);

class SaveComboDialog : public StyledDialog {
    Q_OBJECT
public:
    // `library` gives the user's categories; the combo is copied.
    SaveComboDialog(const Json& combo, const orrery::workshop::ComboLibrary& library, QWidget* parent = nullptr);
    ~SaveComboDialog() override;

    QStringList tags() const;
    // Adds one tag unless it is already there (then the text stays exactly as typed).
    void append_tag(const QString& tag);
    // A copy of the combo with name (never empty), category, tags and note set.
    Json result_item() const;

    QLineEdit* name_edit = nullptr;
    QComboBox* category_combo = nullptr;
    QLineEdit* tags_edit = nullptr;
    QLineEdit* note_edit = nullptr;

private:
    std::unique_ptr<Json> combo_;
};

}  // namespace orrery::ui::workshop
