#!/usr/bin/env bash
# HTTP benchmark of the service's HTTP server against nginx, both answering the status endpoint
# ("<html></html>", text/html; charset=utf-8), in one run:
#   HTTP/1.1 with wrk, HTTP/2 (prior knowledge) with h2load, CONNECTIONS connections each;
#   requests/s, p99 latency, server CPU per request and the ratio ours/nginx; idle RSS of our
#   server.
# Like with like: our server runs SERVER_THREADS I/O threads and nginx as many worker
# processes, both pinned to SERVER_CPUS; the load generators are pinned to LOAD_CPUS.
#
# Usage: bench/http/run.sh            (builds the bench server into $BUILD_DIR if needed)
# Environment: BUILD_DIR (build-bench), DURATION (10), ROUNDS (3), CONNECTIONS (64),
#   SERVER_CPUS (0), LOAD_CPUS (1), SERVER_THREADS (number of SERVER_CPUS), LOAD_THREADS (2),
#   H2_STREAMS (1)
# Each figure is the median of ROUNDS runs that alternate between the two servers; "CPU us/req"
# is the servers' own CPU time per request, which background load on a shared machine
# disturbs less than requests/s.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${BUILD_DIR:-$repo/build-bench}
duration=${DURATION:-10}
connections=${CONNECTIONS:-64}
server_cpus=${SERVER_CPUS:-0}
load_cpus=${LOAD_CPUS:-1}
server_threads=${SERVER_THREADS:-$(tr ',' '\n' <<<"$server_cpus" | wc -l)}
load_threads=${LOAD_THREADS:-2}
h2_streams=${H2_STREAMS:-1}
rounds=${ROUNDS:-3}
path=/api/alerts/status

for tool in wrk h2load nginx taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps --bench)" >&2; exit 1; }
done

server_bin=$build_dir/bench/http/zv_http_bench_server
if [[ ! -x $server_bin ]]; then
  cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=ON \
    -DZV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build_dir" --target zv_http_bench_server -j2
fi

work=$(mktemp -d)
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback port nothing listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# Our server.
taskset -c "$server_cpus" "$server_bin" --port 0 --threads "$server_threads" >"$work/server.out" &
server_pid=$!
for _ in $(seq 50); do grep -q '^port' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
ours_port=$(awk '/^port/ {print $2}' "$work/server.out")
sleep 0.5
ours_idle_rss=$(rss_kb "$server_pid")

# nginx with the same answer: one cleartext HTTP/1.1 port and one HTTP/2 prior-knowledge port.
nginx_h1_port=$(free_port)
nginx_h2_port=$(free_port)
mkdir -p "$work/tmp"
cat >"$work/nginx.conf" <<CONF
worker_processes $server_threads;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$nginx_h1_port;
    listen 127.0.0.1:$nginx_h2_port http2;
    location = $path { default_type "text/html; charset=utf-8"; return 200 "<html></html>"; }
  }
}
CONF
# Workers inherit the master's CPU affinity.
taskset -c "$server_cpus" nginx -p "$work" -c "$work/nginx.conf" -g 'daemon on;'
for _ in $(seq 50); do [[ -s $work/nginx.pid ]] && break; sleep 0.1; done

# CPU time (clock ticks) used so far by the given processes.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# Microseconds of server CPU per request, from tick counts before and after a run.
cpu_per_request() {
  awk -v before="$1" -v after="$2" -v requests="$3" -v hz="$(getconf CLK_TCK)" \
    'BEGIN {printf "%.2f", (after - before) * 1e6 / hz / requests}'
}

# Prints "<requests/s> <p99 ms> <server CPU us/request>" for one wrk run against URL $1 served
# by the processes $2...
run_wrk() {
  local url=$1
  shift
  local before after rps p99 requests
  before=$(cpu_ticks "$@")
  taskset -c "$load_cpus" wrk -t"$load_threads" -c"$connections" -d"${duration}s" --latency "$url" >"$work/wrk.out"
  after=$(cpu_ticks "$@")
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
  requests=$(awk '/requests in/ {print $1}' "$work/wrk.out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v}' "$work/wrk.out")
  echo "$rps $p99 $(cpu_per_request "$before" "$after" "$requests")"
}

# The same for one h2load run (p99 from its per-request log).
run_h2load() {
  local url=$1
  shift
  local before after rps p99 requests
  before=$(cpu_ticks "$@")
  taskset -c "$load_cpus" h2load -c"$connections" -t"$load_threads" -m"$h2_streams" \
    -D"$duration" --log-file="$work/h2load.log" "$url" >"$work/h2load.out"
  after=$(cpu_ticks "$@")
  rps=$(awk '/^finished in/ {print $4}' "$work/h2load.out")
  requests=$(awk '/^requests:/ {print $8}' "$work/h2load.out")
  p99=$(cut -f3 "$work/h2load.log" | sort -n | awk '{v[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; printf "%.3f", v[i]/1000}')
  echo "$rps $p99 $(cpu_per_request "$before" "$after" "$requests")"
}

# The median of each column of the lines in file $1.
medians() {
  local columns
  columns=$(head -1 "$1" | wc -w)
  for c in $(seq "$columns"); do
    cut -d' ' -f"$c" "$1" | sort -g | awk '{v[NR]=$1} END {printf "%s ", v[int((NR+1)/2)]}'
  done
  echo
}

nginx_workers=$(pgrep -P "$(cat "$work/nginx.pid")" | tr '\n' ' ')
# Rounds alternate between the servers so that both see the same background load.
for round in $(seq "$rounds"); do
  run_wrk "http://127.0.0.1:$ours_port$path" "$server_pid" >>"$work/ours_h1"
  run_wrk "http://127.0.0.1:$nginx_h1_port$path" $nginx_workers >>"$work/nginx_h1"
  run_h2load "http://127.0.0.1:$ours_port$path" "$server_pid" >>"$work/ours_h2"
  run_h2load "http://127.0.0.1:$nginx_h2_port$path" $nginx_workers >>"$work/nginx_h2"
done
sleep 1
ours_after_rss=$(rss_kb "$server_pid")

echo "HTTP benchmark: $connections connections, $rounds rounds of ${duration}s per server and" \
  "protocol (medians), server CPUs $server_cpus ($server_threads I/O threads / nginx workers)," \
  "load CPUs $load_cpus, h2 streams per connection $h2_streams"
printf '%-9s %-6s %12s %9s %14s %7s\n' protocol server "requests/s" "p99 ms" "CPU us/req" ratio
report() {
  local protocol=$1 ours nginx
  read -r -a ours <<<"$(medians "$work/ours_$2")"
  read -r -a nginx <<<"$(medians "$work/nginx_$2")"
  printf '%-9s %-6s %12s %9s %14s %7s\n' "$protocol" ours "${ours[0]}" "${ours[1]}" "${ours[2]}" \
    "$(awk -v a="${ours[0]}" -v b="${nginx[0]}" 'BEGIN {printf "%.2f", a / b}')"
  printf '%-9s %-6s %12s %9s %14s %7s\n' "$protocol" nginx "${nginx[0]}" "${nginx[1]}" "${nginx[2]}" 1.00
}
report http/1.1 h1
report h2 h2
echo "idle RSS of our server: ${ours_idle_rss} kB at start, ${ours_after_rss} kB after the runs"
