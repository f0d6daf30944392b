#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Load and abuse of one agent on loopback; see bench/load/main.cpp. Extra arguments (--quick)
# are passed on. `bench/agent_load.sh build/rel --handshakes 2000` runs only the sequential
# TLS-PSK handshakes, the agent next to `openssl s_server` with the same key and client, with
# each server's context switches and CPU time per handshake.
set -euo pipefail
build_dir=${1:?build dir}
shift
exec "$build_dir/bench/agent_load" "$@"
