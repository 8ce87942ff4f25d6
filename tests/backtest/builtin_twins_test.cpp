// The Python twins of the built-in strategies, and the strategy files exported from them, trade
// exactly like the C++ built-ins. One child run of the real executable (role-script mode, Debian's
// pandas and numpy) runs every twin from the shipped module text and every exported file in a
// namespace shaped like the strategy sandbox, on the same demo bars the C++ strategies see here;
// trades (times, direction, prices, pnl, bars, reasons) and progress reports must be equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run_executable.h"
#include "demo_data/demo_data.h"
#include "fixtures/install_tree.h"
#include "orrery/backtest/builtin_strategies.h"
#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategy_export.h"
#include "orrery/backtest/ma_pullback.h"
#include "orrery/backtest/pullback_quality.h"
#include "orrery/backtest/signal_fill.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/backtest/volume_position_pullback.h"
#include "orrery/market/products.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "pullback_frames.h"

namespace orrery::backtest {
namespace {

using StrategyFunction = std::function<std::vector<Trade>(const frame::BarFrame&, const ProgressCallback&)>;

struct Builtin {
    std::string id;
    StrategyFunction run;
};

const std::vector<Builtin>& builtins() {
    static const std::vector<Builtin> table = {
        {"turtle_breakout", [](const auto& df, const auto& cb) { return turtle_breakout(df, cb); }},
        {"turtle_close20_reversal", [](const auto& df, const auto& cb) { return turtle_close20_reversal(df, cb); }},
        {"candle_color_test", [](const auto& df, const auto& cb) { return candle_color_test(df, cb); }},
        {"pullback_ma", [](const auto& df, const auto& cb) { return pullback_ma(df, cb); }},
        {"volume_position_pullback", [](const auto& df, const auto& cb) { return volume_position_pullback(df, cb); }},
        {"vp_pullback_standard", [](const auto& df, const auto& cb) { return vp_pullback_standard(df, cb); }},
        {"vp_pullback_strict", [](const auto& df, const auto& cb) { return vp_pullback_strict(df, cb); }},
        {"vp_pullback_ma20_exit", [](const auto& df, const auto& cb) { return vp_pullback_ma20_exit(df, cb); }},
        {"deep_pullback_reconfirm", [](const auto& df, const auto& cb) { return deep_pullback_reconfirm(df, cb); }},
        {"pullback_quality_score", [](const auto& df, const auto& cb) { return pullback_quality_score(df, cb); }},
    };
    return table;
}

// Runs every twin from the module text and every exported file in a sandbox-like namespace over
// every frame; writes trades, progress reports and errors.
constexpr const char* kHarness = R"PY(
import builtins, importlib.util, json, math, sys
import numpy as np
import pandas as pd

twin_path, export_dir, input_path, out_path = sys.argv[1:5]
with open(input_path, encoding='utf-8') as f:
    given = json.load(f)
spec = importlib.util.spec_from_file_location('builtin_twins', twin_path)
twins = importlib.util.module_from_spec(spec)
spec.loader.exec_module(twins)
twins.CONTRACT_MULTIPLIERS.update(given['multipliers'])
twins.RUNTIME_PARAMETER_DEFAULTS.update(given['defaults'])
safe = {name: getattr(builtins, name) for name in given['safe_builtins']}


def frame(columns):
    df = pd.DataFrame({k: v for k, v in columns.items() if k != 'datetime'})
    times = [pd.NaT if v is None else pd.Timestamp(v) for v in columns['datetime']]
    df.insert(1, 'datetime', pd.Series(times, dtype='datetime64[ns]'))
    return df[['symbol', 'datetime', 'open', 'high', 'low', 'close', 'volume', 'position']]


def stamp(v):
    if v is None or v is pd.NaT:
        return None
    return int(pd.Timestamp(v).value)


def record(fn, df):
    progress = []
    try:
        trades = fn(df, progress.append)
    except Exception as e:
        return {'error': type(e).__name__ + ': ' + str(e)}
    return {'progress': [int(p) for p in progress],
            'trades': [[stamp(t.entry_time), stamp(t.exit_time), t.direction, float(t.entry_price),
                        float(t.exit_price), float(t.pnl), int(t.bars), t.reason, t.entry_reason]
                       for t in trades]}


def unbound_names(text):
    # Names read somewhere that nothing in the file binds and the sandbox does not provide: each
    # would fail with a name error once the code reaches it.
    import ast
    tree = ast.parse(text)
    bound = set(safe) | {'pd', 'np', 'math', 'Trade'}
    for node in ast.walk(tree):
        if isinstance(node, ast.FunctionDef):
            bound.add(node.name)
        elif isinstance(node, ast.arg):
            bound.add(node.arg)
        elif isinstance(node, ast.Name) and not isinstance(node.ctx, ast.Load):
            bound.add(node.id)
    return sorted({node.id for node in ast.walk(tree) if isinstance(node, ast.Name) and node.id not in bound})


exported = {}
namespaces = {}
unbound = {}
for sid in given['ids']:
    with open(export_dir + '/' + sid + '.py', encoding='utf-8') as f:
        text = f.read()
    unbound[sid] = unbound_names(text)
    ns = {'__builtins__': safe, 'pd': pd, 'np': np, 'math': math, 'Trade': twins.Trade}
    exec(compile(text, sid + '.py', 'exec'), ns)
    exported[sid] = ns['strategy']
    namespaces[sid] = ns

CONTEXT_FIELDS = ['close', 'open', 'high', 'low', 'volume', 'position', 'fast_ma', 'slow_ma', 'volume_fast',
                  'position_fast', 'volume_slow', 'position_slow', 'aa20', 'bb20', 'atr14', 'range50',
                  'up_count', 'down_count', 'long_pullback', 'short_pullback']
frames = {name: frame(columns) for name, columns in given['frames'].items()}
out = {'unbound': unbound, 'runs': {}, 'fills': {}, 'contexts': {}, 'parameter_runs': []}
for name, df in frames.items():
    out['runs'][name] = {sid: {'twin': record(getattr(twins, sid), df), 'exported': record(exported[sid], df)}
                         for sid in given['ids']}
    out['fills'][name] = twins.signal_fill_prices(df)
    ctx = twins.build_pullback_context(df, **given['context_options'])
    out['contexts'][name] = {f: [float(v) for v in getattr(ctx, f)] for f in CONTEXT_FIELDS}
for run in given['parameter_runs']:
    out['parameter_runs'].append(record(
        lambda df, cb: twins.pullback_quality_score(df, cb, run['parameters']), frames[run['frame']]))
multiplier = namespaces['candle_color_test']['真实乘数']
out['multipliers'] = []
for probe in [pd.DataFrame({'symbol': ['rb2405']}), pd.DataFrame({'symbol': ['RB9999', 'X']}),
              pd.DataFrame({'symbol': ['ZZ2405']}), pd.DataFrame({'close': [1.0]}),
              pd.DataFrame({'symbol': []})]:
    try:
        out['multipliers'].append(multiplier(probe))
    except Exception as e:
        out['multipliers'].append(type(e).__name__ + ': ' + str(e))
with open(out_path, 'w', encoding='utf-8') as f:
    json.dump(out, f, ensure_ascii=False)
)PY";

Json time_json(NaiveTime t) { return t.is_nat() ? Json() : Json(t.nanos()); }

Json frame_json(const frame::BarFrame& df) {
    Json columns = Json::object();
    columns["symbol"] = df.texts("symbol");
    Json times = Json::array();
    for (NaiveTime t : df.times()) times.push_back(time_json(t));
    columns["datetime"] = std::move(times);
    for (const char* name : {"open", "high", "low", "close", "volume", "position"}) columns[name] = df.numbers(name);
    return columns;
}

Json trades_json(const std::vector<Trade>& trades) {
    Json out = Json::array();
    for (const Trade& t : trades) {
        out.push_back(Json::array({time_json(t.entry_time), time_json(t.exit_time), t.direction, t.entry_price,
                                   t.exit_price, t.pnl, t.bars, t.reason, t.entry_reason}));
    }
    return out;
}

bool same_number(const Json& a, const Json& b) {
    if (!a.is_number() || !b.is_number()) return a == b;
    const double x = a.get<double>();
    const double y = b.get<double>();
    return (std::isnan(x) && std::isnan(y)) || x == y;
}

// Trades field by field, NaN equal to NaN (an open position's exit price).
::testing::AssertionResult same_trades(const Json& want, const Json& got) {
    if (want.size() != got.size()) {
        return ::testing::AssertionFailure() << want.size() << " trades in C++, " << got.size() << " in Python";
    }
    for (std::size_t k = 0; k < want.size(); ++k) {
        for (std::size_t f = 0; f < want[k].size(); ++f) {
            if (!same_number(want[k][f], got[k][f])) {
                return ::testing::AssertionFailure() << "trade " << k << " field " << f << ": C++ "
                                                     << support::json_dumps(want[k]) << " Python "
                                                     << support::json_dumps(got[k]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

frame::BarFrame minute_bars(const char* symbol, int days) {
    return demo::generate_minute_bars(*demo::find_series(symbol),
                                      demo::trading_days_ending(demo::DemoOptions{}.end_date, days));
}

frame::BarFrame head(const frame::BarFrame& df, std::size_t rows) {
    frame::BarFrame out;
    out.set_texts("symbol", std::vector<std::string>(df.texts("symbol").begin(), df.texts("symbol").begin() + rows));
    out.set_times(std::vector<NaiveTime>(df.times().begin(), df.times().begin() + rows));
    for (const char* name : {"open", "high", "low", "close", "volume", "position"}) {
        const auto& v = df.numbers(name);
        out.set_numbers(name, std::vector<double>(v.begin(), v.begin() + rows));
    }
    return out;
}

// A copy with holes: a few missing closes, highs and times, as damaged data files have them.
frame::BarFrame with_gaps(const frame::BarFrame& df) {
    frame::BarFrame out = head(df, df.rows());
    std::vector<double> close = out.numbers("close");
    std::vector<double> high = out.numbers("high");
    std::vector<NaiveTime> times = out.times();
    for (std::size_t i = 300; i < close.size(); i += 977) close[i] = std::nan("");
    for (std::size_t i = 500; i < high.size(); i += 1231) high[i] = std::nan("");
    for (std::size_t i = 700; i < times.size(); i += 1499) times[i] = NaiveTime::not_a_time();
    out.set_numbers("close", std::move(close));
    out.set_numbers("high", std::move(high));
    out.set_times(std::move(times));
    return out;
}

// Series equal position by position, NaN equal to NaN.
::testing::AssertionResult same_series(const std::vector<double>& want, const Json& got) {
    if (want.size() != got.size()) return ::testing::AssertionFailure() << want.size() << " != " << got.size();
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (!same_number(Json(want[i]), got[i])) {
            return ::testing::AssertionFailure() << "row " << i << ": C++ " << support::py_repr(want[i])
                                                 << " Python " << support::json_dumps(got[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::pair<std::string, std::vector<double>>> context_series(const PullbackContext& ctx) {
    const auto flags = [](const std::vector<std::uint8_t>& v) { return std::vector<double>(v.begin(), v.end()); };
    return {{"close", ctx.close}, {"open", ctx.open}, {"high", ctx.high}, {"low", ctx.low},
            {"volume", ctx.volume}, {"position", ctx.position}, {"fast_ma", ctx.fast_ma}, {"slow_ma", ctx.slow_ma},
            {"volume_fast", ctx.volume_fast}, {"position_fast", ctx.position_fast},
            {"volume_slow", ctx.volume_slow}, {"position_slow", ctx.position_slow}, {"aa20", ctx.aa20},
            {"bb20", ctx.bb20}, {"atr14", ctx.atr14}, {"range50", ctx.range50}, {"up_count", ctx.up_count},
            {"down_count", ctx.down_count}, {"long_pullback", flags(ctx.long_pullback)},
            {"short_pullback", flags(ctx.short_pullback)}};
}

// A context with other windows and the body measure, so no default hides a difference.
const PullbackContextOptions kContextOptions{
    .n = 12, .n2 = 30, .entry_window = 8, .entry_count = 4, .big_k_multiple = 0.9, .big_k_mode = "body"};

// Runtime parameters of the quality-score strategy that change every decision it takes.
struct ParameterRun {
    std::string frame;
    Json parameters;
};
const std::vector<ParameterRun> kParameterRuns = {
    {"regime_walk", {{"min_score", 50.7}, {"normal_score", 75}, {"require_fast_break", false}, {"unknown", 1}}},
    {"regime_walk", {{"entry_window", 8}, {"entry_count", 4}, {"big_k_multiple", 0.8}, {"min_pullback_atr", 0.2},
                     {"light_stop_atr", 1.0}, {"light_max_hold", 20}, {"normal_stop_atr", 2.5}}},
};

class BuiltinTwins : public ::testing::Test {
protected:
    testkit::TempDir dir_;
};

TEST_F(BuiltinTwins, TwinsAndExportedFilesTradeLikeTheBuiltins) {
    const frame::BarFrame rb_minutes = minute_bars("RB9999", 16);
    std::vector<std::pair<std::string, frame::BarFrame>> frames;
    frames.emplace_back("rb_1m", head(rb_minutes, rb_minutes.rows()));
    frames.emplace_back("rb_15m", demo::aggregate_15m(minute_bars("RB9999", 150)));
    frames.emplace_back("l_1m_gappy", with_gaps(minute_bars("L9999", 8)));
    frames.emplace_back("rb_1m_short", head(rb_minutes, 130));
    frames.emplace_back("regime_walk", backtest::testing::random_walk_frame(4000, 7));

    Json given = Json::object();
    given["ids"] = Json::array();
    for (const Builtin& b : builtins()) {
        given["ids"].push_back(b.id);
        const std::string text = export_builtin_strategy_source(b.id);
        EXPECT_EQ(validate_custom_code(text), std::vector<std::string>{}) << b.id;
        dir_.write("exports/" + b.id + ".py", text);
    }
    given["multipliers"] = Json::object();
    for (const auto& [root, multiplier] : market::CONTRACT_MULTIPLIERS) given["multipliers"][std::string(root)] = multiplier;
    given["defaults"] = {{"pullback_quality_score", default_runtime_parameters("pullback_quality_score")}};
    given["safe_builtins"] = Json::array();
    for (std::string_view name : SAFE_BUILTIN_NAMES) given["safe_builtins"].push_back(std::string(name));
    given["frames"] = Json::object();
    for (const auto& [name, df] : frames) given["frames"][name] = frame_json(df);
    given["context_options"] = {{"n", kContextOptions.n}, {"n2", kContextOptions.n2},
                                {"entry_window", kContextOptions.entry_window},
                                {"entry_count", kContextOptions.entry_count},
                                {"big_k_multiple", kContextOptions.big_k_multiple},
                                {"big_k_mode", std::string(kContextOptions.big_k_mode)}};
    given["parameter_runs"] = Json::array();
    for (const ParameterRun& run : kParameterRuns) {
        given["parameter_runs"].push_back({{"frame", run.frame}, {"parameters", run.parameters}});
    }

    dir_.write("twins.py", builtin_strategy_twin_source());
    dir_.write("input.json", support::json_dumps(given));
    dir_.write("harness.py", kHarness);
    const auto run = app::testing_support::run_orrery(
        {"harness.py", "twins.py", "exports", "input.json", "out.json"}, dir_.path(), 600);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json out = support::load_json_file(dir_ / "out.json");
    for (const Builtin& b : builtins()) EXPECT_EQ(out["unbound"][b.id], Json::array()) << b.id;
    // The exported multiplier lookup: letters of the first symbol, upper-cased; 1.0 without rows.
    EXPECT_EQ(out["multipliers"], Json::parse(R"([10.0, 10.0,
        "ValueError: 合约乘数未登记：'ZZ2405'——pnl 不许按错的乘数算",
        "ValueError: 合约乘数未登记：''——pnl 不许按错的乘数算", 1.0])"));

    for (const auto& [name, df] : frames) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(same_series(signal_fill_prices(df), out["fills"][name])) << "fill prices";
        const PullbackContext ctx = build_pullback_context(df, kContextOptions);
        const Json& got = out["contexts"][name];
        for (const auto& [field, values] : context_series(ctx)) EXPECT_TRUE(same_series(values, got[field])) << field;
    }
    for (std::size_t k = 0; k < kParameterRuns.size(); ++k) {
        const ParameterRun& run = kParameterRuns[k];
        SCOPED_TRACE(support::json_dumps(run.parameters));
        const auto at = std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f.first == run.frame; });
        std::vector<int> progress;
        const std::vector<Trade> trades =
            pullback_quality_score(at->second, [&progress](int p) { progress.push_back(p); }, run.parameters);
        const Json& got = out["parameter_runs"][k];
        ASSERT_FALSE(got.contains("error")) << got["error"].get<std::string>();
        EXPECT_FALSE(trades.empty());
        EXPECT_TRUE(same_trades(trades_json(trades), got["trades"]));
        EXPECT_EQ(got["progress"].get<std::vector<int>>(), progress);
    }

    for (const Builtin& b : builtins()) {
        std::size_t closed_trades = 0;
        for (const auto& [name, df] : frames) {
            SCOPED_TRACE(b.id + " on " + name);
            std::vector<int> progress;
            const std::vector<Trade> trades = b.run(df, [&progress](int p) { progress.push_back(p); });
            for (const Trade& t : trades) closed_trades += t.exit_time.is_nat() ? 0 : 1;
            const Json want = trades_json(trades);
            for (const char* copy : {"twin", "exported"}) {
                SCOPED_TRACE(copy);
                const Json& got = out["runs"].at(name).at(b.id).at(copy);
                ASSERT_FALSE(got.contains("error")) << got["error"].get<std::string>();
                EXPECT_TRUE(same_trades(want, got["trades"]));
                EXPECT_EQ(got["progress"].get<std::vector<int>>(), progress);
            }
        }
        // Equal empty lists would prove little: every strategy closes trades on the demo bars.
        EXPECT_GT(closed_trades, 0U) << b.id;
    }
}

}  // namespace
}  // namespace orrery::backtest
