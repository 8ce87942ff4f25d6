#pragma once
// What the research centre's code shares at unit level: the grid colours, the item-data roles that
// carry a cell's identity and mark, the folding threshold, the score colours, the names of data
// windows, the delegate that draws the slash of a cell marked not worth trying, the table item of
// one matrix cell, and the texts of the status line, hover statistics, data-range hint, progress and
// end-of-work notices. Everything here is a pure function of its arguments (user-interface thread).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>

#include "orrery/research/batch_verify.h"
#include "orrery/research/matrix.h"
#include "orrery/research/runner.h"

class QTableWidgetItem;

namespace orrery::ui::research_center {

// Grid colours.
inline constexpr const char* STAR_BG = "#5c4a12";         // 星星底
inline constexpr const char* VERIFIED_BG = "#17492f";     // 验过底
inline constexpr const char* BLOWN_BG = "#2a0d0b";        // 爆仓底
inline constexpr const char* GROUP_BG = "#23323f";        // 组行底
inline constexpr const char* GROUP_LINE = "#3d5b73";      // 组行线
inline constexpr const char* FIRST_COL_BG = "#141c24";    // 首列底
inline constexpr const char* ODD_COL_BG = "#0b1216";      // 奇列底
inline constexpr const char* EVEN_COL_BG = "#0e151b";     // 偶列底
inline constexpr const char* BLANK_FG = "#7ab8ff";        // 空格色
inline constexpr const char* MARKED_BG = "#1b2028";
inline constexpr const char* FAILED_BG = "#3a2418";

// Item-data roles: strategy id (cells and a strategy row's first item), symbol and slash (cells).
inline constexpr int ROLE_STRATEGY_ID = Qt::UserRole + 1;  // ROLE_策略ID
inline constexpr int ROLE_SYMBOL = Qt::UserRole + 2;       // ROLE_品种
inline constexpr int ROLE_SLASH = Qt::UserRole + 3;        // ROLE_斜杠

// A matrix of more cells than this starts with only its first group unfolded.
inline constexpr int64_t FOLD_THRESHOLD = 2000;  // 折叠阈值

// The data windows the duration control offers, in order (none: all history).
const std::vector<std::optional<double>>& window_choices();

// 分色: the background of a scored cell; gains in reds, losses in greens, near zero neutral.
QColor score_colour(double score);
// 窗名: "全部", "半年", or the number in general format followed by "年".
QString window_name(std::optional<double> years);
// The short name of a symbol, or the symbol itself when it has none.
QString symbol_label(const std::string& symbol);

// The book's name as the status texts write it: "1D · 滑点1跳 · 研究段 · 近3年".
QString book_name(const std::string& period, int64_t slippage, const std::string& segment,
                  std::optional<double> years);

// 画格: the table item of one matrix cell in table column `col` (1 for the first symbol column).
// The item keeps `cell` and writes a scored cell's tooltip when it is first asked for.
// `id` and `symbol` are the cell's strategy id and symbol, converted once by the caller.
QTableWidgetItem* make_cell_item(std::shared_ptr<const research::矩阵格> cell, int col, const QString& id,
                                 const QString& symbol);
QTableWidgetItem* make_cell_item(const research::矩阵格& cell, int col);
// The tooltip of a scored (run) cell.
QString score_tooltip(const research::矩阵格& cell);
// A tooltip text as plain text: a text Qt would take for rich text is escaped and kept on its lines.
QString plain_tooltip(const QString& text);

// The status line of the book on show (`other_hint` is appended only when nothing was tried).
QString status_line(const std::string& period, int64_t slippage, const std::string& segment,
                    std::optional<double> years, const research::统计数& s, const QString& other_hint);
// The three-line hover statistics of the book.
QString hover_statistics(const std::string& period, int64_t slippage, const std::string& segment,
                         std::optional<double> years, const research::统计数& s);
// The pointer to the fullest other data-window book ("「3年」账里有 1,234 格成绩"), or "".
QString other_window_hint(const std::map<std::optional<double>, int64_t>& counts, std::optional<double> shown);
// The "ⓘ" tooltip from the market-data bounds of the period (none: not known).
QString range_tooltip(const std::optional<std::pair<std::string, std::string>>& bounds, std::optional<double> years,
                      const QString& hover_stats);

// Progress-bar format of one report, and the end-of-work notices.
QString progress_format(const QString& range, int i, int n, const std::string& symbol);
QString run_done_text(const QString& range, const research::跑批结果& result, const std::string& period,
                      int64_t slippage, const std::string& segment, std::optional<double> years);
QString verify_done_text(const research::验收计数& stats);

// Draws a thin grey diagonal over an item whose ROLE_SLASH is true, on top of the usual painting.
//
// A matrix shows a few dozen distinct cell looks many hundred times, so a plain cell (opaque
// background, no icon, check, selection, focus or hover) is drawn once by the style into a cached
// pixmap and copied from there afterwards; every other cell, and any painter the copy could not
// reproduce exactly (scaled, translucent, another composition), takes the style's own drawing. The
// cache is dropped when the view's style, palette or font changes.
class SlashDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `parent` is the view the delegate draws for (it watches its look changes), or none.
    explicit SlashDelegate(QObject* parent = nullptr);
    ~SlashDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The number of cell looks cached (tests).
    int cached_looks() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Cache;
    bool paint_cached(QPainter* painter, const QStyleOptionViewItem& option, bool slash) const;
    std::unique_ptr<Cache> cache_;
};

}  // namespace orrery::ui::research_center
