# Bar-formula runtime: series functions named after the bar-formula language, the contract table of
# the generated strategies and the position state machine WH_RUN.
#
# The program carries this file inside its executable. The workshop compiler copies the block
# between the two marker lines below, verbatim, into every strategy file it generates; such a file
# runs in the strategy sandbox, which binds only pd, np, math and Trade and a short list of
# builtins. The block therefore imports nothing, defines no class, calls only those builtins and
# avoids the code gate's forbidden fragments, in its comments too. The imports below stand outside
# the block; they let the file be read as an ordinary module.
import math

import numpy as np
import pandas as pd

WH_RUNTIME_VERSION = "1.1"

# ==== WH_RUNTIME v1.1 ==== STAMP BEGIN ==== (bar-formula runtime, copied verbatim; do not edit)
WH_CONTRACT_SPECS = {
    'RB': (10, 1.0), 'HC': (10, 1.0), 'CU': (5, 10.0), 'AL': (5, 5.0),
    'ZN': (5, 5.0), 'PB': (5, 5.0), 'NI': (1, 10.0), 'SN': (1, 10.0),
    'AU': (1000, 0.02), 'AG': (15, 1.0), 'RU': (10, 5.0), 'BU': (10, 2.0),
    'FU': (10, 1.0), 'SP': (10, 2.0), 'SS': (5, 5.0), 'SC': (1000, 0.1),
    'A': (10, 1.0), 'B': (10, 1.0), 'M': (10, 1.0), 'Y': (10, 2.0),
    'P': (10, 2.0), 'C': (10, 1.0), 'CS': (10, 1.0), 'JD': (10, 1.0),
    'L': (5, 1.0), 'V': (5, 1.0), 'PP': (5, 1.0), 'EB': (5, 1.0),
    'EG': (10, 1.0), 'PG': (20, 1.0), 'I': (100, 0.5), 'J': (100, 0.5),
    'JM': (60, 0.5), 'LH': (16, 5.0), 'CF': (5, 5.0), 'SR': (10, 1.0),
    'TA': (5, 2.0), 'OI': (10, 1.0), 'RM': (10, 1.0), 'MA': (10, 1.0),
    'FG': (20, 1.0), 'SA': (20, 1.0), 'UR': (20, 1.0), 'PF': (5, 2.0),
    'SF': (5, 2.0), 'SM': (5, 2.0), 'AP': (10, 1.0), 'CJ': (5, 5.0),
    'PK': (5, 2.0), 'IF': (300, 0.2), 'IH': (300, 0.2), 'IC': (200, 0.2),
    'IM': (200, 0.2), 'T': (10000, 0.005), 'TF': (10000, 0.005), 'TS': (20000, 0.005),
}


def WH_SPECS(df, symbol_hint=''):
    """(multiplier, price tick) of the frame's product; an unregistered product is an error."""
    symbol = '' if symbol_hint is None else str(symbol_hint)
    if not symbol and 'symbol' in df.columns and len(df) > 0:
        symbol = str(df['symbol'].iloc[0])
    root = ''.join([ch for ch in symbol if ch.isalpha()]).upper()
    if root in WH_CONTRACT_SPECS:
        return WH_CONTRACT_SPECS[root]
    raise ValueError("品种规格未登记：'" + symbol + "'（root='" + root + "'）——在 WH_CONTRACT_SPECS 登记后重跑")


def _S(x, ref):
    """x as a series on ref's index; a series is returned as it is."""
    if isinstance(x, pd.Series):
        return x
    if np.ndim(x) == 0:
        return pd.Series(float(x), index=ref.index)
    return pd.Series(np.asarray(x, dtype=float), index=ref.index)


def REF(x, n):
    return x.shift(int(n))


def CROSS(a, b):
    ref = a if isinstance(a, pd.Series) else b
    a = _S(a, ref)
    b = _S(b, ref)
    return (a > b) & (a.shift(1) <= b.shift(1))


def CROSSDOWN(a, b):
    ref = a if isinstance(a, pd.Series) else b
    a = _S(a, ref)
    b = _S(b, ref)
    return (a < b) & (a.shift(1) >= b.shift(1))


def HHV(x, n):
    return x.astype(float).rolling(int(n), min_periods=1).max()


def LLV(x, n):
    return x.astype(float).rolling(int(n), min_periods=1).min()


def HV(x, n):
    return x.astype(float).shift(1).rolling(int(n), min_periods=1).max()


def LV(x, n):
    return x.astype(float).shift(1).rolling(int(n), min_periods=1).min()


def COUNT(cond, n):
    return cond.astype(float).rolling(int(n), min_periods=1).sum()


def EVERY(cond, n):
    return cond.astype(float).rolling(int(n)).min() > 0.5


def BARSLAST(cond):
    c = _to_bool_series(cond)
    pos = np.arange(len(c))
    last = np.maximum.accumulate(np.where(c.values, pos, -1)) if len(c) else pos
    out = np.where(last >= 0, pos - last, np.nan).astype(float)
    return pd.Series(out, index=c.index)


def BARSSINCE(cond):
    c = _to_bool_series(cond)
    flags = c.values
    out = np.full(len(flags), np.nan)
    if flags.any():
        first = int(np.argmax(flags))
        out[first:] = np.arange(len(flags) - first, dtype=float)
    return pd.Series(out, index=c.index)


def EXIST(cond, n):
    return COUNT(cond, n) >= 1


def LAST(cond, n1, n2):
    n1 = int(n1)
    n2 = int(n2)
    c = _to_bool_series(cond).astype(float)
    w = max(n1 - n2 + 1, 1)
    return c.shift(n2).rolling(w).min() > 0.5


def VALUEWHEN(cond, x):
    c = _to_bool_series(cond)
    xs = _S(x, c).astype(float)
    return xs.where(c.values).ffill()


def SUMBARS(x, n):
    v = np.atleast_1d(np.asarray(x, dtype=float)).tolist()
    target = float(n)
    out = [math.nan] * len(v)
    for i in range(len(v)):
        total = 0.0
        k = i
        while k >= 0:
            if not math.isfinite(v[k]):
                break
            total += v[k]
            if total >= target:
                out[i] = float(i - k + 1)
                break
            k -= 1
    return pd.Series(out, index=_index_of(x), dtype=float)


def FILTER(cond, n):
    c = _to_bool_series(cond)
    n = int(n)
    out = [False] * len(c)
    bound = -1
    for i, flag in enumerate(c.values.tolist()):
        if flag and i > bound:
            out[i] = True
            bound = i + n
    return pd.Series(out, index=c.index, dtype=bool)


def SUM(x, n):
    n = int(n)
    if n <= 0:
        return x.astype(float).cumsum()
    return x.astype(float).rolling(n).sum()


def AVEDEV(x, n):
    n = int(n)
    v = x.astype(float)
    if n == 0:
        return pd.Series(np.nan, index=v.index)
    with np.errstate(invalid='ignore'):
        return v.rolling(n).apply(lambda w: np.mean(np.abs(w - np.mean(w))), raw=True)


def DMA(x, a):
    xv = np.atleast_1d(np.asarray(x, dtype=float)).tolist()
    if isinstance(x, pd.Series):
        a = _S(a, x)
    if np.ndim(a) == 0:
        av = [float(a)] * len(xv)
    else:
        av = np.asarray(a, dtype=float).tolist()
    out = [math.nan] * len(xv)
    prev = None
    for i in range(len(xv)):
        xi = xv[i]
        if not math.isfinite(xi):
            continue
        if prev is None:
            y = xi
        else:
            w = av[i]
            if not math.isfinite(w) or w < 0.0:
                w = 0.0
            elif w > 1.0:
                w = 1.0
            y = w * xi + (1.0 - w) * prev
        out[i] = y
        prev = y
    return pd.Series(out, index=_index_of(x), dtype=float)


def TRMA(x, n):
    half = max(int(int(n) / 2) + 1, 1)
    return MA(MA(x, half), half)


def _to_bool_series(cond):
    """A condition as a series of truth values, missing values false."""
    if isinstance(cond, pd.Series):
        return cond.fillna(False).astype(bool)
    return pd.Series(np.atleast_1d(np.asarray(cond))).fillna(False).astype(bool)


def _index_of(x):
    """The index a result computed from x carries."""
    if isinstance(x, pd.Series):
        return x.index
    return pd.RangeIndex(len(np.atleast_1d(np.asarray(x))))


def MA(x, n):
    return x.astype(float).rolling(int(n)).mean()


def EMA(x, n):
    n = int(n)
    return x.astype(float).ewm(alpha=2.0 / (n + 1), adjust=False).mean()


def SMA(x, n, m):
    return x.astype(float).ewm(alpha=float(m) / float(n), adjust=False).mean()


def STD(x, n):
    return x.astype(float).rolling(int(n)).std()


def MAX(a, b):
    return np.maximum(a, b)


def MIN(a, b):
    return np.minimum(a, b)


def ABS(x):
    return np.abs(x)


def IFELSE(cond, a, b):
    flags = np.asarray(cond).astype(bool)
    if isinstance(a, pd.Series):
        a = a.values
    if isinstance(b, pd.Series):
        b = b.values
    out = np.where(flags, a, b)
    if isinstance(cond, pd.Series):
        return pd.Series(out, index=cond.index)
    return out


def WH_TR(high, low, close):
    prev_close = close.shift(1)
    return MAX(MAX(high - low, ABS(prev_close - high)), ABS(prev_close - low))


def WH_POW(x, n):
    with np.errstate(divide='ignore', invalid='ignore', over='ignore'):
        return np.float_power(x, n)


def WH_SQRT(x):
    with np.errstate(invalid='ignore'):
        return np.sqrt(x)


def SAR(high, low, step=0.02, limit=0.2):
    """Parabolic stop and reverse, starting long on bar 0; bar 0 has no value."""
    hv = np.atleast_1d(np.asarray(high, dtype=float)).tolist()
    lv = np.atleast_1d(np.asarray(low, dtype=float)).tolist()
    step = float(step)
    limit = float(limit)
    n = len(hv)
    out = [math.nan] * n
    if n >= 2:
        long_side = True
        af = step
        ep = hv[0]
        sar = lv[0]
        for i in range(1, n):
            sar = sar + af * (ep - sar)
            j = max(i - 2, 0)
            if long_side:
                if lv[i - 1] < sar:
                    sar = lv[i - 1]
                if lv[j] < sar:
                    sar = lv[j]
                if lv[i] < sar:
                    long_side = False
                    sar = ep
                    ep = lv[i]
                    af = step
                elif hv[i] > ep:
                    ep = hv[i]
                    af = min(af + step, limit)
            else:
                if hv[i - 1] > sar:
                    sar = hv[i - 1]
                if hv[j] > sar:
                    sar = hv[j]
                if hv[i] > sar:
                    long_side = True
                    sar = ep
                    ep = hv[i]
                    af = step
                elif lv[i] < ep:
                    ep = lv[i]
                    af = min(af + step, limit)
            out[i] = sar
    return pd.Series(out, index=_index_of(high), dtype=float)


# Instruction -> positions in which it may fire (0 flat, 1 long, -1 short).
_WH_ACTION_OK = {
    'BK': (0,),
    'SK': (0,),
    'BPK': (0, -1),
    'SPK': (0, 1),
    'SP': (1,),
    'BP': (-1,),
}


def _wh_cond_array(cond, n):
    """A static condition as a boolean array of n bars; missing values are false."""
    if isinstance(cond, pd.Series):
        return cond.fillna(False).astype(bool).values
    arr = np.asarray(cond)
    if arr.dtype != bool:
        arr = pd.Series(arr.ravel()).fillna(False).astype(bool).values
    if len(arr) != n:
        raise ValueError('信号长度' + str(len(arr)) + '与K线数' + str(n) + '不一致')
    return arr


def WH_RUN(df, rules, multiplier, progress_callback=None):
    """Runs the rules bar by bar: decide at a bar's close, fill at the next bar's open."""
    n = len(df)
    o = df['open'].astype(float).tolist()
    h = df['high'].astype(float).tolist()
    lo = df['low'].astype(float).tolist()
    c = df['close'].astype(float).tolist()
    dts = df['datetime'].tolist()

    prepared = []
    for rule in rules:
        act, reason, cond = rule
        if act not in _WH_ACTION_OK:
            raise ValueError('不支持的指令：' + str(act) + '（加仓/减仓类暂未支持）')
        if isinstance(cond, (pd.Series, np.ndarray, list, tuple)):
            prepared.append((act, reason, _wh_cond_array(cond, n), False))
        else:
            prepared.append((act, reason, cond, True))

    trades = []
    st = {}

    def _reset():
        st.update({'pos': 0, 'bkprice': math.nan, 'skprice': math.nan, 'bkhigh': math.nan,
                   'sklow': math.nan, 'entry_i': -1, 'entry_reason': '', 'entry_sig_i': -1})

    def _sig(idx):
        if idx is None or idx < 0:
            return None, None
        return dts[idx], float(c[idx])

    def _enter(direction, price, i, reason, sig_i=-1):
        st['pos'] = direction
        st['entry_i'] = i
        st['entry_reason'] = reason
        st['entry_sig_i'] = sig_i
        if direction == 1:
            st['bkprice'] = price
            st['bkhigh'] = -math.inf
        else:
            st['skprice'] = price
            st['sklow'] = math.inf

    def _close_position(price, i, reason, sig_i=-1):
        sig_t, sig_p = _sig(st['entry_sig_i'])
        exit_sig_t, exit_sig_p = _sig(sig_i)
        ei = st['entry_i']
        if st['pos'] == 1:
            trades.append(Trade(dts[ei], dts[i], '多', float(st['bkprice']), float(price),
                                (price - st['bkprice']) * multiplier, i - ei, reason,
                                st['entry_reason'], sig_t, sig_p, exit_sig_t, exit_sig_p))
        elif st['pos'] == -1:
            trades.append(Trade(dts[ei], dts[i], '空', float(st['skprice']), float(price),
                                (st['skprice'] - price) * multiplier, i - ei, reason,
                                st['entry_reason'], sig_t, sig_p, exit_sig_t, exit_sig_p))
        _reset()

    _reset()
    pending = None
    for i in range(n):
        if pending is not None:
            act, reason, sig_i = pending
            pending = None
            price = o[i]
            if act == 'BK':
                _enter(1, price, i, reason, sig_i)
            elif act == 'SK':
                _enter(-1, price, i, reason, sig_i)
            elif act == 'BPK':
                if st['pos'] == -1:
                    _close_position(price, i, reason + '（反手平空）', sig_i)
                _enter(1, price, i, reason, sig_i)
            elif act == 'SPK':
                if st['pos'] == 1:
                    _close_position(price, i, reason + '（反手平多）', sig_i)
                _enter(-1, price, i, reason, sig_i)
            else:
                _close_position(price, i, reason, sig_i)

        if st['pos'] == 1:
            if h[i] > st['bkhigh']:
                st['bkhigh'] = h[i]
        elif st['pos'] == -1:
            if lo[i] < st['sklow']:
                st['sklow'] = lo[i]

        if i < n - 1:
            for rule_act, rule_reason, cond, dynamic in prepared:
                hit = bool(cond(i, st)) if dynamic else bool(cond[i])
                if hit and st['pos'] in _WH_ACTION_OK[rule_act]:
                    pending = (rule_act, rule_reason, i)
                    break

        if progress_callback is not None and (i % 1000 == 0 or i == n - 1):
            progress_callback(int(i * 100 / max(n - 1, 1)))

    if st['pos'] != 0 and n > 0:
        _close_position(c[n - 1], n - 1, '数据末端强平')
    return trades
# ==== WH_RUNTIME STAMP END ====
