// The pieces of the trading-workbench connection that need no window: the hand-off records and
// their trade window, the workbench window's fitting and title, the login button's states, the
// account file's switch and the login session's handling of the secret.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/ai/core/key_store.h"
#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/error.h"
#include "orrery/ui/main/market_login.h"
#include "orrery/ui/main/sim_handoff.h"
#include "orrery/ui/main/workbench_host.h"

namespace orrery::ui::main {
namespace {

using support::NaiveTime;

NaiveTime at(int day, int hour, int minute = 0) { return NaiveTime::from_fields(2024, 3, day, hour, minute); }

// `n` 15-minute bars from 2024-03-01 09:00.
frame::BarFrame bars(std::size_t n) {
    frame::BarFrame df;
    std::vector<NaiveTime> times(n);
    for (std::size_t i = 0; i < n; ++i) times[i] = at(1, 9).add_minutes(static_cast<int64_t>(15 * i));
    df.set_times(std::move(times));
    df.set_numbers("close", std::vector<double>(n, 1.0));
    return df;
}

backtest::Trade trade(NaiveTime entry, NaiveTime exit, double pnl = 1.0) {
    backtest::Trade t;
    t.entry_time = entry;
    t.exit_time = exit;
    t.direction = "多";
    t.entry_price = 100.0;
    t.exit_price = exit.valid() ? 101.0 : std::numeric_limits<double>::quiet_NaN();
    t.pnl = pnl;
    t.bars = 2;
    t.reason = "止盈";
    return t;
}

TEST(SimHandoff, MoneyHasThousandsSeparatorsAndTwoDecimals) {
    const std::vector<std::pair<double, std::string>> cases = {
        {-1234.5, "-1,234.50"}, {0.0, "0.00"}, {1234567.891, "1,234,567.89"}, {999.999, "1,000.00"}, {-0.001, "0.00"},
        {12.0, "12.00"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(money_text(value), text) << value;
}

TEST(SimHandoff, TradesOverlappingTheLastThousandBarsAreHandedOver) {
    // 1200 bars: the window is the last 1000 (from bar 200 on).
    const frame::BarFrame df = bars(1200);
    const NaiveTime start = df.times()[200];
    const NaiveTime end = df.times().back();
    const std::vector<backtest::Trade> trades = {
        trade(df.times()[10], df.times()[20]),            // closed before the window: out
        trade(df.times()[150], start),                    // exit equal to the start: in
        trade(df.times()[100], NaiveTime()),              // open, entered before the start: in
        trade(end.add_minutes(15), NaiveTime()),          // open, entered after the end: out
        trade(NaiveTime(), df.times()[500]),              // no entry time: out
        trade(end, NaiveTime()),                          // entered on the last bar: in
    };
    const Json rows = serialize_recent_trades(trades, &df);
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    EXPECT_EQ(rows[0]["exit_time"], start.to_string());
    EXPECT_EQ(rows[0]["is_open"], false);
    EXPECT_EQ(rows[1]["exit_time"], "");
    EXPECT_EQ(rows[1]["is_open"], true);
    EXPECT_EQ(rows[2]["entry_time"], end.to_string());
    const std::vector<std::string> keys = {"entry_time", "exit_time", "direction", "entry_price", "exit_price",
                                           "pnl", "bars", "reason", "is_open"};
    std::vector<std::string> order;
    for (auto it = rows[0].begin(); it != rows[0].end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, keys);

    EXPECT_TRUE(serialize_recent_trades(trades, nullptr).empty());
    const frame::BarFrame empty;
    EXPECT_TRUE(serialize_recent_trades(trades, &empty).empty());
}

TEST(SimHandoff, AtMostTheLastThousandTradesGo) {
    const frame::BarFrame df = bars(50);
    std::vector<backtest::Trade> trades;
    for (int i = 0; i < 1005; ++i) trades.push_back(trade(df.times()[10], df.times()[20], i));
    const Json rows = serialize_recent_trades(trades, &df);
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows.front()["pnl"], 5.0);
    EXPECT_EQ(rows.back()["pnl"], 1004.0);
}

TEST(SimHandoff, RecordCarriesIdentityNoteWindowAndSignature) {
    const frame::BarFrame df = bars(40);
    backtest::BacktestResult result;
    result.trades = {trade(df.times()[1], df.times()[3], -1000.0), trade(df.times()[5], df.times()[6], -234.5)};
    HandOffSource source{"turtle_breakout", "海龟突破策略", " ni9999 ", "15", &result, &df, Json(5)};
    const Json task = build_task_handoff(source, "历史回测收益 ", "main_result");
    std::vector<std::string> order;
    for (auto it = task.begin(); it != task.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, (std::vector<std::string>{"strategy_id", "strategy_name", "symbol", "symbol_name", "period",
                                               "trade_count", "backtest_total_pnl", "note", "data_start", "data_end",
                                               "data_window_years", "historical_trades", "historical_trades_signature",
                                               "historical_trades_source"}));
    EXPECT_EQ(task["note"], "历史回测收益 -1,234.50，仿真交易从加入后单独统计");
    EXPECT_EQ(task["trade_count"], 2);
    EXPECT_EQ(task["data_start"], "2024-03-01 09:00:00");
    EXPECT_EQ(task["data_end"], df.times().back().to_string());
    EXPECT_EQ(task["historical_trades_signature"], Json::array({"turtle_breakout", "NI9999", "15", "5"}));
    EXPECT_EQ(task["historical_trades_source"], "main_result");

    // A batch run without bars or years: empty span, no trades, empty fourth signature text.
    HandOffSource bare{"x", "X", "L9999", "15", &result, nullptr, Json()};
    const Json batch = build_task_handoff(bare, "批量回测收益 ", "batch_result");
    EXPECT_EQ(batch["data_start"], "");
    EXPECT_TRUE(batch["historical_trades"].empty());
    EXPECT_EQ(batch["trade_count"], 2) << "every trade of the result is counted";
    EXPECT_EQ(batch["historical_trades_signature"][3], "");
    EXPECT_TRUE(batch["data_window_years"].is_null());
}

TEST(WorkbenchHost, FitsTheWindowIntoTheAvailableArea) {
    const QRect wide(0, 0, 1920, 1040);
    EXPECT_EQ(fit_workbench_size({1500, 900}, wide), QSize(1500, 900));
    EXPECT_EQ(fit_workbench_size({800, 600}, wide), QSize(1200, 760));
    EXPECT_EQ(fit_workbench_size({1500, 900}, QRect(0, 0, 1024, 700)), QSize(1024, 700));
    struct Case {
        QRect frame;
        QRect area;
        QPoint expected;
    };
    for (const Case& c : std::vector<Case>{
             {{470, 100, 1500, 900}, wide, {420, 100}},   // right edge 50 beyond: 50 to the left
             {{-30, 100, 1500, 900}, wide, {0, 100}},     // left of the area: to its left edge
             {{100, 100, 1500, 900}, wide, {100, 100}},   // inside: stays
             {{300, 200, 1100, 760}, QRect(0, 0, 1024, 700), {0, 0}},  // larger than the area: top left
             {{5000, 5000, 1500, 900}, QRect(100, 50, 1920, 1040), {520, 190}},
         })
        EXPECT_EQ(fit_workbench_frame_position(c.frame, c.area), c.expected) << c.frame.x() << "," << c.frame.y();
}

TEST(WorkbenchHost, TitleNamesTheReplaySandbox) {
    EXPECT_EQ(workbench_window_title(""), QStringLiteral("天勤仿真交易工作台"));
    EXPECT_EQ(workbench_window_title("/tmp/boxes/replay-sandbox-day3"), QStringLiteral("【模拟推演中·沙盒世界·day3】仿真交易工作台"));
    EXPECT_EQ(workbench_window_title("/tmp/boxes/mybox/"), QStringLiteral("【模拟推演中·沙盒世界·mybox】仿真交易工作台"));
}

TEST(MarketLogin, ButtonStateFollowsSessionErrorAndTickAge) {
    struct Case {
        bool logged_in;
        bool connecting;
        std::string error;
        std::optional<double> age;
        bool trading;
        std::string_view expected;
    };
    for (const Case& c : std::vector<Case>{
             {false, false, "", std::nullopt, false, "logged_out"},
             {false, true, "", std::nullopt, false, "connecting"},
             {true, true, "boom", 500.0, true, "connecting"},
             {false, false, "boom", 500.0, true, "logged_out"},  // the collector alone never colours it
             {true, false, "boom", std::nullopt, false, "error"},
             {true, false, "", 90.0, true, "logged_in"},  // exactly 90 s is not stale
             {true, false, "", 90.5, true, "error"},
             {true, false, "", 90.5, false, "logged_in"},
             {true, false, "", std::nullopt, true, "logged_in"},
         })
        EXPECT_EQ(tq_login_button_state(c.logged_in, c.connecting, c.error, c.age, c.trading), c.expected)
            << c.logged_in << c.connecting << c.error;
    EXPECT_EQ(tq_button_text("logged_out"), QStringLiteral("天勤 未登录"));
    EXPECT_EQ(tq_button_text("logged_in"), QStringLiteral("天勤·已登录"));
    EXPECT_EQ(tq_button_style("error"), QStringLiteral("QPushButton { color: #e0837b; border: 1px solid #a04a44; }"));
}

TEST(MarketLogin, CollectorRecordReadsErrorsAndAgesSafely) {
    for (const Json& none : {Json::object(), Json{{"login_error", nullptr}}, Json{{"login_error", false}},
                             Json{{"login_error", ""}}, Json{{"_error", "broken"}}, Json::array()})
        EXPECT_EQ(collector_login_error(none), "") << none.dump();
    EXPECT_EQ(collector_login_error(Json{{"login_error", "密码错误"}}), "密码错误");
    EXPECT_EQ(collector_tick_age(Json{{"tick_age_seconds", 12.5}}), 12.5);
    EXPECT_EQ(collector_tick_age(Json{{"tick_age_seconds", "12"}}), std::nullopt);
    EXPECT_EQ(collector_tick_age(Json::object()), std::nullopt);
}

TEST(MarketLogin, AutoLoginSwitchOfTheAccountFile) {
    testkit::TempDir dir;
    const auto file = dir.path() / "tqsdk.local.json";
    EXPECT_FALSE(read_tq_auto_login(file)) << "missing file";
    for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{
             {R"({"auto_login": true})", true}, {R"({"auto_login": 1})", true}, {R"({"auto_login": false})", false},
             {R"({"auto_login": 0})", false}, {"[true]", false}, {"{", false}, {R"({"account": "a"})", false}}) {
        support::write_text_atomic(file, text);
        EXPECT_EQ(read_tq_auto_login(file), expected) << text;
    }
}

class RecordingConnector : public TqAccountConnector {
public:
    void login(const std::string& account, const std::string&) override {
        attempts.push_back(account);
        if (!refuse.empty()) throw Error(refuse);
    }
    std::vector<std::string> attempts;
    std::string refuse;
};

TEST(MarketLogin, SessionKeepsThePasswordInTheCredentialStoreOnly) {
    testkit::TempDir dir;
    const auto file = dir.path() / "config" / "tqsdk.local.json";
    auto connector = std::make_shared<RecordingConnector>();
    auto store = std::make_shared<ai::core::MemoryKeyStore>();
    TqLoginSession session(connector, store, file);
    std::vector<QString> log;
    const auto record = [&](const QString& text) { log.push_back(text); };

    connector->refuse = "账号或密码错误";
    EXPECT_FALSE(session.login("acct", "s3cret-pw", true, record));
    EXPECT_FALSE(session.logged_in());
    EXPECT_FALSE(std::filesystem::exists(file)) << "a refused login stores nothing";
    EXPECT_FALSE(store->read_key().has_value());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.back(), QStringLiteral("天勤登录失败：账号或密码错误"));

    connector->refuse.clear();
    EXPECT_TRUE(session.login("acct", "s3cret-pw", true, record));
    EXPECT_TRUE(session.logged_in());
    EXPECT_FALSE(session.connecting());
    EXPECT_EQ(log.back(), QStringLiteral("天勤登录成功，行情已连接"));
    EXPECT_EQ(store->read_key(), "s3cret-pw");
    const std::string text = support::read_file(file);
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << "never in the file in the clear";
    EXPECT_EQ(Json::parse(text), (Json{{"account", "acct"}, {"auto_login", true}}));
    for (const QString& line : log) EXPECT_FALSE(line.contains(QStringLiteral("s3cret"))) << line.toStdString();

    session.logout(record);
    EXPECT_FALSE(session.logged_in());
    EXPECT_EQ(Json::parse(support::read_file(file)), (Json{{"account", "acct"}}));
    EXPECT_EQ(store->read_key(), "s3cret-pw") << "the password stays";
    EXPECT_EQ(log.back(), QStringLiteral("已退出天勤登录（账号密码保留，自动登录已关闭）"));

    // An older file with a password in the clear loses it at the next login.
    support::write_text_atomic(file, R"({"account": "old", "password": "plain"})");
    EXPECT_TRUE(session.login("acct", "s3cret-pw", false, record));
    EXPECT_EQ(Json::parse(support::read_file(file)), (Json{{"account", "acct"}, {"auto_login", false}}));

    // Without a connector the service cannot be reached: nothing logs in.
    TqLoginSession offline(nullptr, store, file);
    EXPECT_FALSE(offline.available());
    EXPECT_FALSE(offline.login("acct", "pw", true, record));
    EXPECT_TRUE(log.back().startsWith(QStringLiteral("天勤登录失败：")));
}

}  // namespace
}  // namespace orrery::ui::main
