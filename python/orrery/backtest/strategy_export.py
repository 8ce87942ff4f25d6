# Export of built-in strategies as self-contained strategy files.
#
# The source texts are the functions of the shipped twins of the built-in strategies
# (builtin_strategies.py), taken by name. Each text is parsed, rewritten into the form the strategy
# sandbox can run (annotations removed, the pullback context turned into a plain dict, the runtime
# parameters of pullback_quality_score frozen to their defaults) and printed back. The export holds
# a header, every helper piece the entry function reaches through the names it uses, and the entry
# function renamed `strategy`.
#
# The host passes what the program's configuration holds at the moment of the export: the source
# texts, the contract multiplier table, the runner's time-of-day constants and the defaults of
# pullback_quality_score. Nothing here reads files or keeps state between calls.

import ast
import textwrap

BUILTIN_EXPORTABLE_IDS = (
    'turtle_breakout',
    'turtle_close20_reversal',
    'candle_color_test',
    'pullback_ma',
    'volume_position_pullback',
    'vp_pullback_standard',
    'vp_pullback_strict',
    'vp_pullback_ma20_exit',
    'deep_pullback_reconfirm',
    'pullback_quality_score',
)

_PULLBACK_QUALITY_IDS = frozenset({'deep_pullback_reconfirm', 'pullback_quality_score'})

_SEC_NAMES = ('_SEC_0900', '_SEC_1015', '_SEC_1030', '_SEC_1130', '_SEC_1300', '_SEC_2100')

_RUNNER_HELPERS = ('_emit_progress', '_loop_progress', '_append_open_trade_marker',
                   '_volume_position_pullback_variant', 'signal_fill_prices')

_PULLBACK_HELPERS = ('_risk_unit', '_safe_ratio', 'build_pullback_context', '_pullback_features',
                     '_confirm_recovery', '_quality_score', '_passes_pullback_gate', '_exit_trade')


class SourceTextMissing(LookupError):
    """A function the exporter needs has no source text."""


class _AnnotationStripper(ast.NodeTransformer):
    def _strip_function(self, node):
        arguments = node.args
        for argument in arguments.posonlyargs + arguments.args + arguments.kwonlyargs:
            argument.annotation = None
        if arguments.vararg is not None:
            arguments.vararg.annotation = None
        if arguments.kwarg is not None:
            arguments.kwarg.annotation = None
        node.returns = None
        return node

    def visit_FunctionDef(self, node):
        self.generic_visit(node)
        return self._strip_function(node)

    def visit_AnnAssign(self, node):
        self.generic_visit(node)
        if node.value is None:
            return None
        return ast.copy_location(ast.Assign(targets=[node.target], value=node.value), node)


class _CtxDictRewriter(ast.NodeTransformer):
    def visit_Attribute(self, node):
        self.generic_visit(node)
        if isinstance(node.value, ast.Name) and node.value.id == 'ctx':
            return ast.copy_location(
                ast.Subscript(value=node.value, slice=ast.Constant(value=node.attr), ctx=node.ctx), node)
        return node

    def visit_Call(self, node):
        self.generic_visit(node)
        if isinstance(node.func, ast.Name) and node.func.id == 'PullbackContext':
            node.func = ast.copy_location(ast.Name(id='dict', ctx=ast.Load()), node.func)
        return node


class _QualityDefaultsRewriter(ast.NodeTransformer):
    def visit_Call(self, node):
        self.generic_visit(node)
        if isinstance(node.func, ast.Name) and node.func.id == 'merge_runtime_parameters':
            return ast.copy_location(
                ast.Call(func=ast.Name(id='dict', ctx=ast.Load()),
                         args=[ast.Name(id='PULLBACK_QUALITY_DEFAULTS', ctx=ast.Load())], keywords=[]),
                node)
        return node


def function_sources(module_text):
    """Source text of every top-level function of a module text, by name."""
    tree = ast.parse(module_text)
    lines = module_text.splitlines(keepends=True)
    sources = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            # Top-level definitions start a line and end one: whole lines are the definition.
            sources[node.name] = ''.join(lines[node.lineno - 1:node.end_lineno])
    return sources


def _export_function_source(name, sources, *, rename_to=None, rewrite_ctx=False, fixate_quality_defaults=False):
    text = sources.get(name)
    if text is None:
        raise SourceTextMissing('找不到内置策略函数的源码：' + name)
    tree = ast.parse(textwrap.dedent(text))
    definition = tree.body[0] if tree.body else None
    if not isinstance(definition, ast.FunctionDef):
        raise ValueError('无法导出：' + name + ' 不是普通函数')
    if rename_to:
        definition.name = rename_to
    if fixate_quality_defaults:
        definition.args.args = definition.args.args[:2]
        definition.args.defaults = [ast.Constant(value=None)]
        tree = _QualityDefaultsRewriter().visit(tree)
    tree = _AnnotationStripper().visit(tree)
    if rewrite_ctx:
        tree = _CtxDictRewriter().visit(tree)
    ast.fix_missing_locations(tree)
    return ast.unparse(tree)


def _真实乘数导出源(contract_multipliers):
    entries = ', '.join(repr(root) + ': ' + repr(value) for root, value in sorted(contract_multipliers))
    return '\n'.join([
        '# 合约乘数表（导出时从 config 固化；1手=多少交易单位。pnl 必须是 价差×乘数=真钱）',
        'CONTRACT_SPECS = {' + entries + '}',
        '',
        '',
        'def 真实乘数(df):',
        '    if len(df) == 0:',
        '        return 1.0',
        "    symbol = str(df['symbol'].iloc[0]) if 'symbol' in df.columns else ''",
        "    root = ''.join(ch for ch in symbol if ch.isalpha()).upper()",
        '    if root not in CONTRACT_SPECS:',
        "        raise ValueError('合约乘数未登记：%r——pnl 不许按错的乘数算' % (symbol,))",
        '    return float(CONTRACT_SPECS[root])',
    ])


def _builtin_export_registry(sources, contract_multipliers, sec_constants, quality_defaults):
    registry = {'真实乘数': _真实乘数导出源(contract_multipliers)}
    for name in _SEC_NAMES:
        registry[name] = name + ' = ' + repr(sec_constants[name])
    registry['PULLBACK_QUALITY_DEFAULTS'] = (
        '# pullback_quality_score 的运行参数（导出时按默认值固化，可直接改数）\n'
        'PULLBACK_QUALITY_DEFAULTS = ' + repr(quality_defaults))
    for name in _RUNNER_HELPERS:
        registry[name] = _export_function_source(name, sources)
    for name in _PULLBACK_HELPERS:
        registry[name] = _export_function_source(name, sources, rewrite_ctx=True)
    return registry


def _referenced_names(text):
    return {node.id for node in ast.walk(ast.parse(text)) if isinstance(node, ast.Name)}


def export_builtin_strategy_source(base_id, sources, contract_multipliers, sec_constants, quality_defaults):
    """The strategy file text of a built-in; `base_id` is already reduced to the base id."""
    if base_id not in BUILTIN_EXPORTABLE_IDS:
        raise ValueError('不支持导出的内置策略：' + base_id)
    rewrite_ctx = base_id in _PULLBACK_QUALITY_IDS
    fixate = base_id == 'pullback_quality_score'
    entry = _export_function_source(base_id, sources, rename_to='strategy', rewrite_ctx=rewrite_ctx,
                                    fixate_quality_defaults=fixate)
    registry = _builtin_export_registry(sources, contract_multipliers, sec_constants, quality_defaults)
    needed = set()

    def walk(text):
        for name in sorted(_referenced_names(text)):
            if name in registry and name not in needed:
                needed.add(name)
                walk(registry[name])

    walk(entry)
    header = [
        '# 由内置策略 ' + base_id + ' 导出的自定义策略源码（export_builtin_strategy_source 自动生成）',
        '# 约定：入口函数名必须是 strategy，签名 def strategy(df, progress_callback=None)，返回 list[Trade]',
        '# 可用对象：pd(pandas) np(numpy) math Trade —— 由回测沙盒注入，无需额外引入',
        '# Trade(entry_time, exit_time, direction, entry_price, exit_price, pnl, bars, reason, entry_reason)',
        '# 内置实现依赖的辅助函数与常量已全部内联到本文件，可直接修改后保存为自己的策略',
    ]
    if rewrite_ctx:
        header.append('# 说明：原实现的 PullbackContext(dataclass) 已改写为普通 dict，字段用 ctx["xxx"] 访问')
    if fixate:
        header.append('# 说明：原实现第三参 runtime_parameters 已固化为默认值 PULLBACK_QUALITY_DEFAULTS'
                      '（custom 协议只有 df 和 progress_callback 两个参数）')
    parts = ['\n'.join(header)]
    parts.extend(piece for name, piece in registry.items() if name in needed)
    parts.append(entry)
    return '\n\n\n'.join(parts) + '\n'
