#pragma once
// The read-only code diff dialog of the AI workshop: how one text of strategy code differs from
// another, as one unified listing coloured by line kind (green added, red removed, blue hunk
// headers, grey context). The diff is computed over both whole texts when the dialog is built;
// at most the first 1200 lines are shown, which bounds the document the view lays out.
#include <QDialog>
#include <QString>

class QTextBrowser;

namespace orrery::ui::ai_workshop {

class DiffDialog : public QDialog {
    Q_OBJECT
public:
    DiffDialog(const QString& old_text, const QString& new_text, const QString& title = QStringLiteral("代码对照"),
               QWidget* parent = nullptr);

    QTextBrowser* view() const { return view_; }

private:
    QTextBrowser* view_ = nullptr;
};

}  // namespace orrery::ui::ai_workshop
