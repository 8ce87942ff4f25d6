# Python twins of the program's built-in strategies.
#
# The built-in strategies run as C++; this module holds the same strategies written the way a trader
# writes a strategy file (pandas / numpy over the bar frame, one function per strategy). It serves
# two purposes:
#   * the exporter of built-in strategies takes the text of each function below, by name, and
#     rewrites it into a self-contained strategy file (annotations dropped, the pullback context
#     turned into a plain dict, runtime parameters frozen into the file);
#   * tests and benchmarks run every twin beside its C++ original on the same bars and demand the
#     same trades.
#
# Rules for the function texts (the exporter relies on them): each function uses, as module-level
# names, only the other functions and constants defined here that the exporter ships
# (`_emit_progress`, `_loop_progress`, `_append_open_trade_marker`, `signal_fill_prices`,
# `_volume_position_pullback_variant`, the `_SEC_*` constants, `真实乘数`, the pullback helpers),
# the sandbox names `pd`, `np`, `math` and `Trade`, and builtins the sandbox provides; there are no
# imports inside functions. The pullback context is built only by calling `PullbackContext(...)`
# with keywords and read only as attributes of a variable named `ctx`; `pullback_quality_score`
# takes its values only through `merge_runtime_parameters`.
#
# Module-level support that the exporter does not copy (an exported file gets its own frozen
# multiplier table and defaults): `Trade`, `CONTRACT_MULTIPLIERS`, `真实乘数`,
# `RUNTIME_PARAMETER_DEFAULTS`, `merge_runtime_parameters` and `PullbackContext`. A host that runs
# the twins fills the two tables from the program's configuration first.

import math
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np
import pandas as pd


class Trade:
    """One round trip of one contract; fields given by position, the last four optional."""

    FIELDS = ('entry_time', 'exit_time', 'direction', 'entry_price', 'exit_price', 'pnl', 'bars',
              'reason', 'entry_reason', 'signal_time', 'signal_price', 'exit_signal_time',
              'exit_signal_price')

    def __init__(self, entry_time, exit_time, direction, entry_price, exit_price, pnl, bars, reason,
                 entry_reason='', signal_time=None, signal_price=None, exit_signal_time=None,
                 exit_signal_price=None):
        self.entry_time = entry_time
        self.exit_time = exit_time
        self.direction = direction
        self.entry_price = entry_price
        self.exit_price = exit_price
        self.pnl = pnl
        self.bars = bars
        self.reason = reason
        self.entry_reason = entry_reason
        self.signal_time = signal_time
        self.signal_price = signal_price
        self.exit_signal_time = exit_signal_time
        self.exit_signal_price = exit_signal_price


# Product root -> contract multiplier, and strategy id -> runtime parameter defaults (in definition
# order); filled by the host from the program's configuration and parameter tables.
CONTRACT_MULTIPLIERS: dict = {}
RUNTIME_PARAMETER_DEFAULTS: dict = {}


def 真实乘数(df: pd.DataFrame) -> float:
    if len(df) == 0:
        return 1.0
    symbol = str(df['symbol'].iloc[0]) if 'symbol' in df.columns else ''
    upper = symbol.upper()
    root = upper.replace('9999', '') if upper.endswith('9999') else ''.join(ch for ch in upper if ch.isalpha())
    if root not in CONTRACT_MULTIPLIERS:
        raise ValueError('合约乘数未登记：' + repr(symbol) + '（root=' + repr(root) + '）——pnl 不许按错的乘数算')
    return float(CONTRACT_MULTIPLIERS[root])


def merge_runtime_parameters(strategy_id: str, parameters: Optional[dict]) -> dict:
    defaults = RUNTIME_PARAMETER_DEFAULTS.get(strategy_id.split('@', 1)[0], {})
    merged = dict(defaults)
    for key, value in (parameters or {}).items():
        if key in merged:
            merged[key] = value
    return merged


@dataclass(frozen=True)
class PullbackContext:
    close: np.ndarray
    open: np.ndarray
    high: np.ndarray
    low: np.ndarray
    volume: np.ndarray
    position: np.ndarray
    fast_ma: np.ndarray
    slow_ma: np.ndarray
    volume_fast: np.ndarray
    position_fast: np.ndarray
    volume_slow: np.ndarray
    position_slow: np.ndarray
    aa20: np.ndarray
    bb20: np.ndarray
    atr14: np.ndarray
    range50: np.ndarray
    up_count: np.ndarray
    down_count: np.ndarray
    long_pullback: np.ndarray
    short_pullback: np.ndarray


ProgressCallback = Optional[Callable[[int], None]]

# Seconds of day of the clock times the fill rule looks at (bars are named by their start time).
_SEC_0900 = 32400
_SEC_1015 = 36900
_SEC_1030 = 37800
_SEC_1130 = 41400
_SEC_1300 = 46800
_SEC_2100 = 75600


# ---- progress, fills, open-position marker ------------------------------------------------------

def _emit_progress(callback: ProgressCallback, percent: int) -> None:
    if callback is None:
        return
    callback(max(0, min(100, percent)))


def _loop_progress(index: int, start: int, total: int, last_percent: int) -> int:
    if total <= start:
        return 100
    return int((index - start) * 100.0 / (total - start))


def _append_open_trade_marker(trades: list, datetimes, position: Optional[str], entry_idx: int,
                              entry_price: float, total: int, reason: str = 'open-position',
                              entry_reason: str = '') -> None:
    if position not in ('long', 'short') or total <= 0:
        return
    side = 'long' if position == 'long' else 'short'
    bars = max(0, int(total) - 1 - int(entry_idx))
    trades.append(Trade(datetimes[entry_idx], None, side, float(entry_price), float('nan'), 0.0, bars,
                        reason, entry_reason))


def signal_fill_prices(work: pd.DataFrame) -> list:
    # A signal decided on the last bar before a break inside one trading day (10:15-10:30,
    # 11:30-13:00/13:30) fills at the next bar's open; every other signal at its own close.
    close = work['close'].astype(float).reset_index(drop=True)
    source = work['open'] if 'open' in work.columns else work['close']
    next_open = source.astype(float).reset_index(drop=True).shift(-1)
    times = pd.to_datetime(work['datetime'], errors='coerce').reset_index(drop=True)
    day = times.dt.normalize()
    day = day + pd.to_timedelta((times.dt.hour >= 21).astype(int), unit='D')
    day = day + pd.to_timedelta(np.where(day.dt.weekday == 5, 2, 0), unit='D')
    day = day + pd.to_timedelta(np.where(day.dt.weekday == 6, 1, 0), unit='D')
    second = times.dt.hour * 3600 + times.dt.minute * 60 + times.dt.second
    next_second = second.shift(-1)
    same_day = day.eq(day.shift(-1)) & day.notna()
    across_morning_break = (second >= _SEC_0900) & (second < _SEC_1015) & (next_second >= _SEC_1030)
    across_lunch = ((second >= _SEC_0900) & (second < _SEC_1130) & (next_second >= _SEC_1300)
                    & (next_second < _SEC_2100))
    deferred = same_day & (across_morning_break | across_lunch) & next_open.notna()
    return np.where(deferred.to_numpy(dtype=bool), next_open.to_numpy(), close.to_numpy()).tolist()


# ---- bar-by-bar built-ins -------------------------------------------------------------------------

def candle_color_test(df: pd.DataFrame, progress_callback: ProgressCallback = None) -> list:
    trades = []
    total = len(df)
    if total < 3:
        _emit_progress(progress_callback, 100)
        return trades
    datetimes = list(df['datetime'])
    opens = df['open'].astype(float).to_numpy()
    closes = df['close'].astype(float).to_numpy()
    position = None
    entry_idx = 0
    entry_price = 0.0
    entry_reason = ''
    for i in range(1, total):
        o = opens[i]
        c = closes[i]
        if not (c > o) and not (c < o):
            continue
        colour = 'long' if c > o else 'short'
        if colour == position:
            continue
        reversed_here = position is not None
        if reversed_here:
            multiplier = 真实乘数(df)
            pnl = (c - entry_price) * multiplier if position == 'long' else (entry_price - c) * multiplier
            trades.append(Trade(datetimes[entry_idx], datetimes[i], '多' if position == 'long' else '空',
                                float(entry_price), float(c), float(pnl), i - entry_idx, '阴阳线反向平仓',
                                entry_reason))
        position = colour
        entry_idx = i
        entry_price = c
        entry_reason = '阳线开多' if colour == 'long' else '阴线开空'
        if reversed_here and progress_callback is not None and i % 2000 == 0:
            progress_callback(int(i * 100 / total))
    _append_open_trade_marker(trades, datetimes, position, entry_idx, entry_price, total,
                              entry_reason=entry_reason)
    _emit_progress(progress_callback, 100)
    return trades


def turtle_breakout(df: pd.DataFrame, progress_callback: ProgressCallback = None) -> list:
    trades = []
    total = len(df)
    if total < 60:
        _emit_progress(progress_callback, 100)
        return trades
    datetimes = list(df['datetime'])
    close = df['close'].astype(float).reset_index(drop=True)
    volume = df['volume'].astype(float).reset_index(drop=True)
    position_line = df['position'].astype(float).reset_index(drop=True)
    high = df['high'].astype(float).reset_index(drop=True)
    low = df['low'].astype(float).reset_index(drop=True)
    high20 = high.rolling(20).max().shift(1).to_numpy()
    low20 = low.rolling(20).min().shift(1).to_numpy()
    high10 = high.rolling(10).max().shift(1).to_numpy()
    low10 = low.rolling(10).min().shift(1).to_numpy()
    volume_ma20 = volume.rolling(20).mean()
    position_ma20 = position_line.rolling(20).mean()
    entry_filter_values = ((volume > volume.shift(1)) & (position_line > position_line.shift(1))
                           & (volume_ma20 > volume_ma20.shift(1))
                           & (position_ma20 > position_ma20.shift(1))).to_numpy(dtype=bool)
    fill_values = signal_fill_prices(df)
    closes = close.to_numpy()
    position = None
    entry_idx = 0
    entry_price = 0.0
    entry_reason = ''
    last_percent = -1
    for i in range(25, total):
        if i % 1000 == 0 or i == total - 1:
            percent = _loop_progress(i, 25, total - 1, last_percent)
            if percent != last_percent:
                _emit_progress(progress_callback, percent)
                last_percent = percent
        row_close = closes[i]
        if position is None:
            if entry_filter_values[i] and row_close > high20[i]:
                position = 'long'
                entry_reason = '量仓齐升+突破20周期高点开多'
            elif entry_filter_values[i] and row_close < low20[i]:
                position = 'short'
                entry_reason = '量仓齐升+跌破20周期低点开空'
            else:
                continue
            entry_idx = i
            entry_price = fill_values[i]
            continue
        if position == 'long' and row_close < low10[i]:
            exit_price = fill_values[i]
            pnl = (exit_price - entry_price) * 真实乘数(df)
            trades.append(Trade(datetimes[entry_idx], datetimes[i], '多', float(entry_price), float(exit_price),
                                float(pnl), i - entry_idx, '10周期低点退出', entry_reason))
            position = None
        elif position == 'short' and row_close > high10[i]:
            exit_price = fill_values[i]
            pnl = (entry_price - exit_price) * 真实乘数(df)
            trades.append(Trade(datetimes[entry_idx], datetimes[i], '空', float(entry_price), float(exit_price),
                                float(pnl), i - entry_idx, '10周期高点退出', entry_reason))
            position = None
    _append_open_trade_marker(trades, datetimes, position, entry_idx, entry_price, total,
                              entry_reason=entry_reason)
    _emit_progress(progress_callback, 100)
    return trades


def turtle_close20_reversal(df: pd.DataFrame, progress_callback: ProgressCallback = None) -> list:
    trades = []
    if len(df) < 25:
        _emit_progress(progress_callback, 100)
        return trades
    work = df.copy().reset_index(drop=True)
    if 'close' not in work.columns:
        _emit_progress(progress_callback, 100)
        return trades
    for column in ('open', 'high', 'low'):
        if column not in work.columns:
            work[column] = work['close']
    work['close'] = work['close'].astype(float)
    work['datetime'] = pd.to_datetime(work['datetime'], errors='coerce')
    work = work.dropna(subset=['datetime', 'close']).reset_index(drop=True)
    total = len(work)
    if total < 25:
        _emit_progress(progress_callback, 100)
        return trades
    datetimes = list(work['datetime'])
    closes = work['close'].to_numpy()
    close_hh20 = work['close'].rolling(20).max().shift(1).to_numpy()
    close_ll20 = work['close'].rolling(20).min().shift(1).to_numpy()
    fill_values = signal_fill_prices(work)
    signal_sides = [''] * total
    for i in range(20, total):
        if math.isnan(close_hh20[i]) or math.isnan(close_ll20[i]):
            continue
        if closes[i] > close_hh20[i]:
            signal_sides[i] = 'long'
        elif closes[i] < close_ll20[i]:
            signal_sides[i] = 'short'
    latest_prior_sides = [''] * total
    latest_side = ''
    for i in range(total):
        latest_prior_sides[i] = latest_side if i >= 25 else ''
        if signal_sides[i]:
            latest_side = signal_sides[i]
    position = None
    entry_idx = None
    entry_price = 0.0
    entry_reason = ''
    used_breakout_side = ''
    for i in range(24, total):
        if math.isnan(close_hh20[i]) or math.isnan(close_ll20[i]):
            continue
        long_signal = signal_sides[i] == 'long'
        short_signal = signal_sides[i] == 'short'
        latest_prior_breakout_side = latest_prior_sides[i]
        if position is None:
            if long_signal:
                if used_breakout_side == 'long' or latest_prior_breakout_side == 'long':
                    used_breakout_side = 'long'
                    continue
                position = 'long'
                entry_idx = i
                entry_price = fill_values[i]
                entry_reason = '收盘突破20周期收盘高点开多'
                used_breakout_side = 'long'
            elif short_signal:
                if used_breakout_side == 'short' or latest_prior_breakout_side == 'short':
                    used_breakout_side = 'short'
                    continue
                position = 'short'
                entry_idx = i
                entry_price = fill_values[i]
                entry_reason = '收盘跌破20周期收盘低点开空'
                used_breakout_side = 'short'
            continue
        fill = fill_values[i]
        if position == 'long' and short_signal:
            pnl = (fill - entry_price) * 真实乘数(df)
            trades.append(Trade(datetimes[entry_idx], datetimes[i], '多', float(entry_price), float(fill),
                                float(pnl), i - entry_idx, '20收盘低点反向平仓并开空', entry_reason))
            position = 'short'
            entry_idx = i
            entry_price = fill
            entry_reason = '跌破20收盘低点反手开空'
            used_breakout_side = 'short'
        elif position == 'short' and long_signal:
            pnl = (entry_price - fill) * 真实乘数(df)
            trades.append(Trade(datetimes[entry_idx], datetimes[i], '空', float(entry_price), float(fill),
                                float(pnl), i - entry_idx, '20收盘高点反向平仓并开多', entry_reason))
            position = 'long'
            entry_idx = i
            entry_price = fill
            entry_reason = '突破20收盘高点反手开多'
            used_breakout_side = 'long'
    if entry_idx is not None:
        _append_open_trade_marker(trades, datetimes, position, entry_idx, entry_price, total,
                                  entry_reason=entry_reason)
    _emit_progress(progress_callback, 100)
    return trades


# ---- moving-average pullback ----------------------------------------------------------------------

def pullback_ma(df: pd.DataFrame, progress_callback: ProgressCallback = None) -> list:
    trades = []
    if len(df) < 80:
        _emit_progress(progress_callback, 100)
        return trades
    datetimes = list(df['datetime'])
    close = df['close'].astype(float).reset_index(drop=True)
    high = df['high'].astype(float).reset_index(drop=True)
    low = df['low'].astype(float).reset_index(drop=True)
    ma20 = close.rolling(20).mean().to_numpy()
    ma60 = close.rolling(60).mean().to_numpy()
    atr = (high - low).rolling(14).mean().to_numpy()
    closes = close.to_numpy()
    highs = high.to_numpy()
    lows = low.to_numpy()
    total = len(df)
    position = None
    entry_idx = 0
    entry_price = 0.0
    entry_reason = ''
    stop_price = 0.0
    target_price = 0.0
    last_percent = -1
    for i in range(65, total):
        if i % 1000 == 0 or i == total - 1:
            percent = _loop_progress(i, 65, total - 1, last_percent)
            if percent != last_percent:
                _emit_progress(progress_callback, percent)
                last_percent = percent
        row_close = closes[i]
        risk_unit = max(atr[i], 0.005 * abs(row_close))
        if position is None:
            uptrend = ma20[i] > ma60[i] and row_close > ma60[i]
            touched_ma = lows[i] <= ma20[i] <= highs[i]
            reclaim = row_close > ma20[i] and closes[i - 1] < ma20[i - 1]
            if uptrend and touched_ma and reclaim:
                position = 'long'
                entry_idx = i
                entry_price = row_close
                entry_reason = '上升趋势回踩MA20收复开多'
                stop_price = row_close - risk_unit
                target_price = row_close + 2 * risk_unit
            continue
        exit_price = None
        reason = ''
        if lows[i] <= stop_price:
            exit_price = stop_price
            reason = '止损'
        elif highs[i] >= target_price:
            exit_price = target_price
            reason = '2R止盈'
        elif i - entry_idx >= 40:
            exit_price = row_close
            reason = '超时退出'
        if exit_price is not None:
            pnl = (exit_price - entry_price) * 真实乘数(df)
            trades.append(Trade(datetimes[entry_idx], datetimes[i], '多', float(entry_price), float(exit_price),
                                float(pnl), i - entry_idx, reason, entry_reason))
            position = None
    _emit_progress(progress_callback, 100)
    return trades


# ---- volume-position pullback family --------------------------------------------------------------

def _volume_position_pullback_variant(df: pd.DataFrame, progress_callback: ProgressCallback, *,
                                      entry_rules, big_k_mode: str, big_k_multiple: float, max_hold: int,
                                      exit_mode: str, strategy_tag: str) -> list:
    trades = []
    if len(df) < 120:
        _emit_progress(progress_callback, 100)
        return trades
    datetimes = list(df['datetime'])
    open_price = df['open'].astype(float).reset_index(drop=True)
    high = df['high'].astype(float).reset_index(drop=True)
    low = df['low'].astype(float).reset_index(drop=True)
    close = df['close'].astype(float).reset_index(drop=True)
    volume = df['volume'].astype(float).reset_index(drop=True)
    position_line = df['position'].astype(float).reset_index(drop=True)

    aa20 = close.rolling(20).max().shift(1)
    bb20 = close.rolling(20).min().shift(1)
    ma20 = close.rolling(20).mean()
    price = close.rolling(25).mean()
    volume_ma = volume.rolling(25).mean()
    position_ma = position_line.rolling(25).mean()
    price60 = close.rolling(60).mean()
    volume60 = volume.rolling(60).mean()
    position60 = position_line.rolling(60).mean()
    prev_close = close.shift(1)
    true_range = pd.concat([(high - low).abs(), (high - prev_close).abs(), (low - prev_close).abs()],
                           axis=1).max(axis=1)
    atr14 = true_range.rolling(14).mean()
    range50 = (high - low).abs().rolling(50).mean()

    rising_flow = (volume_ma > volume_ma.shift(1)) & (position_ma > position_ma.shift(1))
    rising_flow60 = (volume60 > volume60.shift(1)) & (position60 > position60.shift(1))
    dt = (price > price.shift(1)) & rising_flow
    kt = (price < price.shift(1)) & rising_flow
    dt60 = (price60 > price60.shift(1)) & rising_flow60
    kt60 = (price60 < price60.shift(1)) & rising_flow60
    up_count = (dt & dt60).astype(int)
    down_count = (kt & kt60).astype(int)

    if big_k_mode == 'wick':
        big_up = ((high - open_price) > big_k_multiple * range50) & (close > open_price)
        big_down = ((open_price - low) > big_k_multiple * range50) & (close < open_price)
    else:
        big_up = ((close - open_price) > big_k_multiple * range50) & (close > open_price)
        big_down = ((open_price - close) > big_k_multiple * range50) & (close < open_price)

    long_base = pd.Series(False, index=close.index)
    short_base = pd.Series(False, index=close.index)
    for window, count in entry_rules:
        long_base = long_base | (up_count.rolling(window).sum() >= count)
        short_base = short_base | (down_count.rolling(window).sum() >= count)
    long_signal = (long_base & big_down).to_numpy(dtype=bool)
    short_signal = (short_base & big_up).to_numpy(dtype=bool)

    closes = close.to_numpy()
    highs = high.to_numpy()
    lows = low.to_numpy()
    ma20_values = ma20.to_numpy()
    price60_values = price60.to_numpy()
    aa20_values = aa20.to_numpy()
    bb20_values = bb20.to_numpy()
    atr_values = atr14.to_numpy()
    total = len(df)
    position = None
    entry_idx = 0
    entry_price = 0.0
    entry_reason = ''
    stop_price = 0.0
    last_percent = -1
    for i in range(65, total):
        if i % 1000 == 0 or i == total - 1:
            percent = _loop_progress(i, 65, total - 1, last_percent)
            if percent != last_percent:
                _emit_progress(progress_callback, percent)
                last_percent = percent
        row_close = closes[i]
        risk_unit = max(atr_values[i], 0.004 * abs(row_close))
        if position is None:
            if long_signal[i]:
                position = 'long'
                entry_reason = strategy_tag + ':量仓价齐升+大阴K回踩开多'
                stop_price = row_close - risk_unit * 2.0
            elif short_signal[i]:
                position = 'short'
                entry_reason = strategy_tag + ':量仓价齐升+大阳K回踩开空'
                stop_price = row_close + risk_unit * 2.0
            else:
                continue
            entry_idx = i
            entry_price = row_close
            continue
        is_long = position == 'long'
        exit_price = None
        reason = ''
        if (lows[i] <= stop_price) if is_long else (highs[i] >= stop_price):
            exit_price = stop_price
            reason = 'ATR止损'
        elif short_signal[i] if is_long else long_signal[i]:
            exit_price = row_close
            reason = '反向回踩信号'
        elif exit_mode == 'ma20' and (row_close < ma20_values[i] if is_long else row_close > ma20_values[i]):
            exit_price = row_close
            reason = 'MA20破位'
        elif exit_mode == 'atr_channel' and (
                (row_close < price60_values[i] or row_close < bb20_values[i]) if is_long
                else (row_close > price60_values[i] or row_close > aa20_values[i])):
            exit_price = row_close
            reason = '慢线/唐通道破位'
        elif i - entry_idx >= max_hold:
            exit_price = row_close
            reason = '持仓超时'
        if exit_price is not None:
            multiplier = 真实乘数(df)
            pnl = (exit_price - entry_price) * multiplier if is_long else (entry_price - exit_price) * multiplier
            trades.append(Trade(datetimes[entry_idx], datetimes[i], '多' if is_long else '空', float(entry_price),
                                float(exit_price), float(pnl), i - entry_idx, strategy_tag + ':' + reason,
                                entry_reason))
            position = None
    _emit_progress(progress_callback, 100)
    return trades


def volume_position_pullback(df: pd.DataFrame, progress_callback: ProgressCallback = None) -> list:
    return _volume_position_pullback_variant(
        df, progress_callback, entry_rules=((20, 12), (10, 6), (6, 5), (4, 3)), big_k_mode='body',
        big_k_multiple=1.2, max_hold=60, exit_mode='atr_channel', strategy_tag='组合版')


def vp_pullback_standard(df: pd.DataFrame, progress_callback: ProgressCallback = None) -> list:
    return _volume_position_pullback_variant(
        df, progress_callback, entry_rules=((10, 6),), big_k_mode='wick', big_k_multiple=1.1, max_hold=60,
        exit_mode='atr_channel', strategy_tag='标准版')


def vp_pullback_strict(df: pd.DataFrame, progress_callback: ProgressCallback = None) -> list:
    return _volume_position_pullback_variant(
        df, progress_callback, entry_rules=((3, 3),), big_k_mode='wick', big_k_multiple=1.1, max_hold=45,
        exit_mode='atr_channel', strategy_tag='严格版')


def vp_pullback_ma20_exit(df: pd.DataFrame, progress_callback: ProgressCallback = None) -> list:
    return _volume_position_pullback_variant(
        df, progress_callback, entry_rules=((10, 6),), big_k_mode='wick', big_k_multiple=1.1, max_hold=60,
        exit_mode='ma20', strategy_tag='MA20出场')


# ---- pullback-quality family ----------------------------------------------------------------------

def build_pullback_context(df: pd.DataFrame, *, n: int = 16, n2: int = 40, entry_window: int = 10,
                           entry_count: int = 6, big_k_multiple: float = 1.1,
                           big_k_mode: str = 'wick') -> PullbackContext:
    close = df['close'].astype(float).reset_index(drop=True)
    open_price = df['open'].astype(float).reset_index(drop=True)
    high = df['high'].astype(float).reset_index(drop=True)
    low = df['low'].astype(float).reset_index(drop=True)
    volume = df['volume'].astype(float).reset_index(drop=True)
    position = df['position'].astype(float).reset_index(drop=True)

    fast_ma = close.rolling(n).mean()
    slow_ma = close.rolling(n2).mean()
    volume_fast = volume.rolling(n).mean()
    position_fast = position.rolling(n).mean()
    volume_slow = volume.rolling(n2).mean()
    position_slow = position.rolling(n2).mean()
    aa20 = close.rolling(20).max().shift(1)
    bb20 = close.rolling(20).min().shift(1)
    prev_close = close.shift(1)
    true_range = pd.concat([(high - low).abs(), (high - prev_close).abs(), (low - prev_close).abs()],
                           axis=1).max(axis=1)
    atr14 = true_range.rolling(14).mean()
    range50 = (high - low).abs().rolling(50).mean()

    rising_fast = (volume_fast > volume_fast.shift(1)) & (position_fast > position_fast.shift(1))
    rising_slow = (volume_slow > volume_slow.shift(1)) & (position_slow > position_slow.shift(1))
    dt = (fast_ma > fast_ma.shift(1)) & rising_fast
    kt = (fast_ma < fast_ma.shift(1)) & rising_fast
    dt_slow = (slow_ma > slow_ma.shift(1)) & rising_slow
    kt_slow = (slow_ma < slow_ma.shift(1)) & rising_slow

    if big_k_mode == 'body':
        big_up = ((close - open_price) > big_k_multiple * range50) & (close > open_price)
        big_down = ((open_price - close) > big_k_multiple * range50) & (close < open_price)
    else:
        big_up = ((high - open_price) > big_k_multiple * range50) & (close > open_price)
        big_down = ((open_price - low) > big_k_multiple * range50) & (close < open_price)

    up_count = (dt & dt_slow).astype(float).rolling(entry_window).sum()
    down_count = (kt & kt_slow).astype(float).rolling(entry_window).sum()
    long_pullback = (up_count >= entry_count) & big_down
    short_pullback = (down_count >= entry_count) & big_up

    return PullbackContext(
        close=close.to_numpy(), open=open_price.to_numpy(), high=high.to_numpy(), low=low.to_numpy(),
        volume=volume.to_numpy(), position=position.to_numpy(), fast_ma=fast_ma.to_numpy(),
        slow_ma=slow_ma.to_numpy(), volume_fast=volume_fast.to_numpy(), position_fast=position_fast.to_numpy(),
        volume_slow=volume_slow.to_numpy(), position_slow=position_slow.to_numpy(), aa20=aa20.to_numpy(),
        bb20=bb20.to_numpy(), atr14=atr14.to_numpy(), range50=range50.to_numpy(), up_count=up_count.to_numpy(),
        down_count=down_count.to_numpy(), long_pullback=long_pullback.to_numpy(dtype=bool),
        short_pullback=short_pullback.to_numpy(dtype=bool))


def _risk_unit(ctx: PullbackContext, i: int) -> float:
    close = ctx.close[i]
    atr = ctx.atr14[i]
    if math.isnan(atr):
        atr = 0.0
    return max(atr, 0.004 * abs(close))


def _safe_ratio(a: float, b: float, default: float = 0.0) -> float:
    if a is None or b is None or math.isnan(a) or math.isnan(b) or abs(b) < 1e-12:
        return default
    return float(a) / float(b)


def _pullback_features(ctx: PullbackContext, i: int, direction: str) -> dict:
    r = _risk_unit(ctx, i)
    c = ctx.close[i]
    o = ctx.open[i]
    fast = ctx.fast_ma[i]
    if direction == 'long':
        size = max(o - ctx.low[i], o - c, 0.0)
        fast_distance = (c - fast) / r
        channel_position = _safe_ratio(c - ctx.bb20[i], ctx.aa20[i] - ctx.bb20[i], 0.5)
        count = ctx.up_count[i]
        broke_fast = c < fast or ctx.low[i] < fast
    else:
        size = max(ctx.high[i] - o, c - o, 0.0)
        fast_distance = (fast - c) / r
        channel_position = _safe_ratio(ctx.aa20[i] - c, ctx.aa20[i] - ctx.bb20[i], 0.5)
        count = ctx.down_count[i]
        broke_fast = c > fast or ctx.high[i] > fast
    return {
        'atr': float(r),
        'pullback_atr': float(size / r) if r != 0 else 0.0,
        'fast_distance': float(fast_distance),
        'channel_position': float(channel_position),
        'trend_score': float(count / 10.0),
        'broke_fast': bool(broke_fast),
    }


def _confirm_recovery(ctx: PullbackContext, pullback_i: int, confirm_i: int, direction: str) -> bool:
    midpoint = (ctx.open[pullback_i] + ctx.close[pullback_i]) / 2.0
    c = ctx.close[confirm_i]
    if direction == 'long':
        return bool(ctx.low[confirm_i] >= ctx.low[pullback_i] and c > ctx.fast_ma[confirm_i] and c > midpoint)
    return bool(ctx.high[confirm_i] <= ctx.high[pullback_i] and c < ctx.fast_ma[confirm_i] and c < midpoint)


def _quality_score(ctx: PullbackContext, i: int, direction: str, recovered: bool) -> tuple:
    features = _pullback_features(ctx, i, direction)
    score = 0
    t = features['trend_score']
    if t >= 0.85:
        score += 25
    elif t >= 0.7:
        score += 20
    elif t >= 0.6:
        score += 14
    elif t >= 0.5:
        score += 8
    d = features['pullback_atr']
    if 1.2 <= d <= 2.6:
        score += 20
    elif 0.8 <= d < 1.2 or 2.6 < d <= 3.3:
        score += 14
    elif 0.5 <= d < 0.8:
        score += 7
    if recovered:
        score += 20
    volume_ratio = _safe_ratio(ctx.volume_fast[i], ctx.volume_fast[i - 5], 1.0)
    position_ratio = _safe_ratio(ctx.position_fast[i], ctx.position_fast[i - 5], 1.0)
    if 0.95 <= volume_ratio <= 1.12:
        score += 7
    elif volume_ratio > 1.12:
        score += 5
    if position_ratio >= 1.005:
        score += 8
    elif position_ratio >= 0.995:
        score += 5
    c = features['channel_position']
    if 0.2 <= c <= 0.7:
        score += 10
    elif 0.0 <= c <= 0.85:
        score += 6
    r = abs(features['fast_distance'])
    if r <= 0.8:
        score += 10
    elif r <= 1.5:
        score += 6
    elif r <= 2.5:
        score += 3
    features['volume_ratio'] = volume_ratio
    features['position_ratio'] = position_ratio
    features['recovered'] = recovered
    return min(score, 100), features


def _passes_pullback_gate(features: dict, *, min_pullback_atr: float, require_fast_break: bool) -> bool:
    depth = float(features.get('pullback_atr') or 0.0)
    if depth < min_pullback_atr:
        return False
    if require_fast_break and not features.get('broke_fast', False):
        return False
    return True


def _exit_trade(df: pd.DataFrame, ctx: PullbackContext, *, position: str, entry_idx: int, entry_price: float,
                stop_price: float, max_hold: int, tag: str) -> tuple:
    total = len(df)
    best_price = entry_price
    for i in range(entry_idx + 1, total):
        row_close = ctx.close[i]
        risk = _risk_unit(ctx, i)
        exit_price = None
        reason = ''
        if position == 'long':
            best_price = max(best_price, ctx.high[i])
            trail_stop = best_price - 2.5 * risk
            if ctx.low[i] <= stop_price:
                exit_price, reason = stop_price, 'ATR止损'
            elif row_close < ctx.slow_ma[i] or row_close < ctx.bb20[i]:
                exit_price, reason = row_close, '慢线/通道破位'
            elif row_close < trail_stop and i - entry_idx >= 6:
                exit_price, reason = row_close, '利润回吐'
            elif i - entry_idx >= max_hold:
                exit_price, reason = row_close, '持仓超时'
        else:
            best_price = min(best_price, ctx.low[i])
            trail_stop = best_price + 2.5 * risk
            if ctx.high[i] >= stop_price:
                exit_price, reason = stop_price, 'ATR止损'
            elif row_close > ctx.slow_ma[i] or row_close > ctx.aa20[i]:
                exit_price, reason = row_close, '慢线/通道破位'
            elif row_close > trail_stop and i - entry_idx >= 6:
                exit_price, reason = row_close, '利润回吐'
            elif i - entry_idx >= max_hold:
                exit_price, reason = row_close, '持仓超时'
        if exit_price is not None:
            multiplier = 真实乘数(df)
            if position == 'long':
                direction, pnl = '多', (exit_price - entry_price) * multiplier
            else:
                direction, pnl = '空', (entry_price - exit_price) * multiplier
            trade = Trade(df['datetime'].iloc[entry_idx], df['datetime'].iloc[i], direction, float(entry_price),
                          float(exit_price), float(pnl), i - entry_idx, tag + ':' + reason)
            return trade, i
    return None, total - 1


def deep_pullback_reconfirm(df: pd.DataFrame, progress_callback: ProgressCallback = None) -> list:
    trades = []
    if len(df) < 700:
        if progress_callback is not None:
            progress_callback(100)
        return trades
    ctx = build_pullback_context(df, n=16, n2=40, entry_window=10, entry_count=6, big_k_multiple=1.1)
    i = 650
    total = len(df)
    last = -1
    while i < total - 5:
        if progress_callback is not None and (i % 1000 == 0 or i >= total - 6):
            percent = int((i - 650) * 100 / max(total - 651, 1))
            if percent != last:
                progress_callback(percent)
                last = percent
        if ctx.long_pullback[i]:
            direction = 'long'
        elif ctx.short_pullback[i]:
            direction = 'short'
        else:
            i += 1
            continue
        features = _pullback_features(ctx, i, direction)
        if features['pullback_atr'] < 1.15 or not features['broke_fast']:
            i += 1
            continue
        confirm_i = None
        for j in range(i + 1, min(i + 4, total)):
            if _confirm_recovery(ctx, i, j, direction):
                confirm_i = j
                break
        if confirm_i is None:
            i += 1
            continue
        risk = _risk_unit(ctx, confirm_i)
        entry_price = ctx.close[confirm_i]
        if direction == 'long':
            stop = min(ctx.low[i], entry_price - 1.8 * risk)
        else:
            stop = max(ctx.high[i], entry_price + 1.8 * risk)
        trade, exit_idx = _exit_trade(df, ctx, position=direction, entry_idx=confirm_i, entry_price=entry_price,
                                      stop_price=stop, max_hold=60, tag='深回踩反确认')
        if trade is not None:
            trades.append(trade)
        i = max(exit_idx + 1, confirm_i + 1)
    if progress_callback is not None:
        progress_callback(100)
    return trades


def pullback_quality_score(df: pd.DataFrame, progress_callback: ProgressCallback = None,
                           parameters: Optional[dict] = None) -> list:
    trades = []
    params = merge_runtime_parameters('pullback_quality_score', parameters)
    min_score = int(params['min_score'])
    normal_score = int(params['normal_score'])
    min_pullback_atr = float(params['min_pullback_atr'])
    require_fast_break = bool(params['require_fast_break'])
    entry_window = int(params['entry_window'])
    entry_count = int(params['entry_count'])
    big_k_multiple = float(params['big_k_multiple'])
    normal_stop_atr = float(params['normal_stop_atr'])
    normal_max_hold = int(params['normal_max_hold'])
    light_stop_atr = float(params['light_stop_atr'])
    light_max_hold = int(params['light_max_hold'])
    if len(df) < 700:
        if progress_callback is not None:
            progress_callback(100)
        return trades
    ctx = build_pullback_context(df, n=16, n2=40, entry_window=entry_window, entry_count=entry_count,
                                 big_k_multiple=big_k_multiple)
    i = 650
    total = len(df)
    last = -1
    while i < total - 5:
        if progress_callback is not None and (i % 1000 == 0 or i >= total - 6):
            percent = int((i - 650) * 100 / max(total - 651, 1))
            if percent != last:
                progress_callback(percent)
                last = percent
        if ctx.long_pullback[i]:
            direction = 'long'
        elif ctx.short_pullback[i]:
            direction = 'short'
        else:
            i += 1
            continue
        # The recovery is looked for on the next bar, then on the one after; the entry waits for the
        # bar on which the outcome is known.
        entry_idx = min(i + 1, total - 1)
        recovered = _confirm_recovery(ctx, i, entry_idx, direction)
        if not recovered and i + 2 < total:
            entry_idx = i + 2
            recovered = _confirm_recovery(ctx, i, entry_idx, direction)
        score, features = _quality_score(ctx, i, direction, recovered)
        if not _passes_pullback_gate(features, min_pullback_atr=min_pullback_atr,
                                     require_fast_break=require_fast_break):
            i += 1
            continue
        if score < min_score:
            i += 1
            continue
        entry_price = ctx.close[entry_idx]
        risk = _risk_unit(ctx, entry_idx)
        if score >= normal_score:
            stop_distance, max_hold, label = normal_stop_atr, normal_max_hold, '质量评分'
        else:
            stop_distance, max_hold, label = light_stop_atr, light_max_hold, '轻仓评分'
        tag = f"{label}{score}/回踩{features['pullback_atr']:.2f}ATR"
        if direction == 'long':
            stop = entry_price - risk * stop_distance
        else:
            stop = entry_price + risk * stop_distance
        trade, exit_idx = _exit_trade(df, ctx, position=direction, entry_idx=entry_idx, entry_price=entry_price,
                                      stop_price=stop, max_hold=max_hold, tag=tag)
        if trade is not None:
            trades.append(trade)
        i = max(exit_idx + 1, entry_idx + 1)
    if progress_callback is not None:
        progress_callback(100)
    return trades
