#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Load and abuse of one agent on loopback; see bench/load/main.cpp. Extra arguments (--quick)
# are passed on.
set -euo pipefail
build_dir=${1:?build dir}
shift
exec "$build_dir/bench/agent_load" "$@"
