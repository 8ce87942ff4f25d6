#pragma once
// The strategy profile tab: title line, six-axis radar with four core ratio cards, four period
// return tiles, return bars by year, month or week with a summary line, classification chips and a
// small equity curve, all filled from one backtest result's profile figures.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "orrery/backtest/engine.h"

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace orrery::ui::profile {

class BarsWidget;
class MiniCurve;
class RadarWidget;

enum class BarFreq { Year, Month, Week };

class ProfilePanel : public QWidget {
    Q_OBJECT
public:
    explicit ProfilePanel(QWidget* parent = nullptr);

    void show_waiting(const std::string& symbol, const std::string& period, std::optional<double> years = std::nullopt);
    void set_strategy_id(const std::string& strategy_id);
    void show_result(const std::string& symbol, const std::string& period,
                     std::shared_ptr<const backtest::BacktestResult> result, std::optional<double> years = std::nullopt);
    // The frequency buttons' action.
    void set_freq(BarFreq freq);

    // ---- read access ----------------------------------------------------------------------------
    QString title_text() const;
    BarFreq freq() const { return freq_; }
    const std::string& strategy_id() const { return strategy_id_; }
    QLabel* ratio_label(const std::string& key) const { return ratio_rows_.at(key); }
    QLabel* tile_label(const std::string& key) const { return period_tiles_.at(key); }
    QString bars_meta_text() const;
    QStringList chip_texts() const;
    RadarWidget* radar() const { return radar_; }
    BarsWidget* bars() const { return bars_; }
    MiniCurve* mini_curve() const { return equity_plot_; }
    QPushButton* freq_button(BarFreq freq) const;

private:
    void set_ratio(const std::string& key, const QString& text, const QString& color);
    void render_bars();
    void clear_chips();
    void render_chips(const std::vector<std::string>& tags);
    QWidget* make_ratio(const std::string& key, const QString& name, const QString& desc);
    QWidget* make_tile(const std::string& key, const QString& name);
    QString title_for(const std::string& symbol, const std::string& period, const std::optional<double>& years) const;

    BarFreq freq_ = BarFreq::Year;
    QLabel* title_ = nullptr;
    RadarWidget* radar_ = nullptr;
    std::map<std::string, QLabel*> ratio_rows_;
    std::map<std::string, QLabel*> period_tiles_;
    QButtonGroup* seg_group_ = nullptr;
    std::map<BarFreq, QPushButton*> freq_buttons_;
    BarsWidget* bars_ = nullptr;
    QLabel* bars_meta_ = nullptr;
    QHBoxLayout* chip_row_ = nullptr;
    MiniCurve* equity_plot_ = nullptr;
    std::shared_ptr<const backtest::BacktestResult> result_;
    std::string strategy_id_;
};

}  // namespace orrery::ui::profile
