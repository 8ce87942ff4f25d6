#!/usr/bin/env bash
# Installs what is missing, builds the optimised application, writes the demo market data when no
# market-history database exists yet, and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"

build=build/release
install_dir="$build/bin"
if [ ! -f "$install_dir/数据库/market_1m.sqlite3" ]; then
  echo "没有行情数据库，正在生成演示行情数据 ..."
  "$build/tools/demo_data/orrery_demo_data" --root "$install_dir"
fi
if [ -z "${OR_DATA_1M_DIR:-}" ]; then
  export OR_DATA_1M_DIR="$install_dir/1m-整理后"
fi
exec "$install_dir/orrery" "$@"
