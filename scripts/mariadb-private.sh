#!/usr/bin/env bash
# A private MariaDB server for tests and benchmarks: its own data folder,
# socket and port on 127.0.0.1, never the system service.
#
#   mariadb-private.sh start DIR [PORT]
#       Creates DIR/data on first use, starts mariadbd in the background
#       (on PORT, or on a free port), waits until it answers and creates the
#       database and user "brivel" (password "brivel"; the user may create
#       databases of its own, so parallel test programs never share one).
#       Prints the server's coordinates as shell assignments to eval:
#         BRIVEL_TEST_MARIADB_DIR, _SOCKET, _PORT, _DB, _USER, _PASSWORD
#       A server already running on DIR is reused.
#   mariadb-private.sh stop DIR      Stops the server of DIR and waits for it.
#   mariadb-private.sh sql DIR [DB]  Runs the mariadb client on DIR's socket
#                                    as root (statements on standard input).
#
# The server keeps the Linux default lower_case_table_names=0 (table names
# are case-sensitive), so the tests show that the service finds its tables
# whatever the server's setting: the pool respells the names the statements
# use (T_B_DISH_CLASS, T_B_Dish_CLASS) to the server's own.
set -euo pipefail

die() { echo "mariadb-private: $*" >&2; exit 1; }

# The first start of a fresh data folder on a loaded 2-core machine takes a
# few seconds; a server that needs a minute is broken.
readonly START_DEADLINE_S=60
readonly STOP_DEADLINE_S=60
readonly START_ATTEMPTS=3  # a free port found by probing may be taken before mariadbd binds it
readonly DB=brivel USER_NAME=brivel PASSWORD=brivel

client() {
  local dir=$1; shift
  mariadb --no-defaults --protocol=socket -S "$dir/sock" -uroot "$@"
}

server_answers() { client "$1" -e "SELECT 1" >/dev/null 2>&1; }

server_pid() {
  local dir=$1 pid
  [ -f "$dir/pid" ] || return 1
  pid=$(cat "$dir/pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts mariadbd on `port` and waits until it answers; 1 when it died.
launch() {
  local dir=$1 port=$2
  rm -f "$dir/sock" "$dir/pid"
  # setsid: the server outlives the shell that started it (until `stop`) and
  # never receives the terminal's signals.
  setsid mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/sock" --port="$port" \
    --bind-address=127.0.0.1 --user="$(id -un)" --pid-file="$dir/pid" --log-error="$dir/err.log" \
    --skip-name-resolve --innodb-buffer-pool-size=64M \
    --innodb-log-file-size=32M --innodb-flush-log-at-trx-commit=2 --max-connections=500 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    </dev/null >/dev/null 2>&1 &
  local launched=$!
  local deadline=$((SECONDS + START_DEADLINE_S))
  until server_answers "$dir"; do
    kill -0 "$launched" 2>/dev/null || return 1
    if [ $SECONDS -ge $deadline ]; then
      tail -n 20 "$dir/err.log" >&2 2>/dev/null || true
      die "server in $dir did not answer within ${START_DEADLINE_S}s"
    fi
    sleep 0.1
  done
  echo "$port" >"$dir/port"
}

cmd_start() {
  local dir=$1 port=${2:-}
  [ -z "$port" ] || [[ "$port" =~ ^[0-9]+$ ]] || die "port must be a number: $port"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # Unix socket paths are limited to about 107 bytes.
  [ ${#dir} -lt 90 ] || die "folder path too long for a socket: $dir"

  if ! server_pid "$dir" >/dev/null; then
    if [ ! -d "$dir/data/mysql" ]; then
      rm -rf "$dir/data"
      mariadb-install-db --no-defaults --datadir="$dir/data" --user="$(id -un)" \
        --auth-root-authentication-method=normal --skip-test-db --lower-case-table-names=1 \
        >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; die "mariadb-install-db failed"; }
    fi
    local attempt started=0
    for ((attempt = 1; attempt <= START_ATTEMPTS; attempt++)); do
      if launch "$dir" "${port:-$(free_port)}"; then started=1; break; fi
      [ -z "$port" ] || break  # a port given by the caller is not ours to change
    done
    [ $started -eq 1 ] || { tail -n 20 "$dir/err.log" >&2 2>/dev/null || true; die "mariadbd did not start"; }
  fi
  port=$(cat "$dir/port")

  client "$dir" >/dev/null <<SQL
CREATE DATABASE IF NOT EXISTS \`$DB\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER IF NOT EXISTS '$USER_NAME'@'127.0.0.1' IDENTIFIED BY '$PASSWORD';
CREATE USER IF NOT EXISTS '$USER_NAME'@'localhost' IDENTIFIED BY '$PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$USER_NAME'@'127.0.0.1';
GRANT ALL PRIVILEGES ON *.* TO '$USER_NAME'@'localhost';
SQL
  printf 'export BRIVEL_TEST_MARIADB_DIR=%q\n' "$dir"
  printf 'export BRIVEL_TEST_MARIADB_SOCKET=%q\n' "$dir/sock"
  printf 'export BRIVEL_TEST_MARIADB_PORT=%q\n' "$port"
  printf 'export BRIVEL_TEST_MARIADB_DB=%q\n' "$DB"
  printf 'export BRIVEL_TEST_MARIADB_USER=%q\n' "$USER_NAME"
  printf 'export BRIVEL_TEST_MARIADB_PASSWORD=%q\n' "$PASSWORD"
}

cmd_stop() {
  local dir=$1 pid
  pid=$(server_pid "$dir") || return 0
  kill -TERM "$pid"
  local deadline=$((SECONDS + STOP_DEADLINE_S))
  while kill -0 "$pid" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.1
  done
}

cmd_sql() {
  local dir=$1 db=${2:-}
  if [ -n "$db" ]; then client "$dir" "$db"; else client "$dir"; fi
}

[ $# -ge 2 ] || die "usage: $0 start DIR [PORT] | stop DIR | sql DIR [DB]"
case "$1" in
  start) cmd_start "$2" "${3:-}" ;;
  stop) cmd_stop "$2" ;;
  sql) cmd_sql "$2" "${3:-}" ;;
  *) die "unknown command: $1" ;;
esac
