#!/usr/bin/env bash
# A private MariaDB server for tests and benchmarks: its own data folder,
# socket and port on 127.0.0.1, never the system service.
#
#   mariadb-private.sh start DIR PORT [DB USER PASSWORD]
#       Creates DIR/data on first use, starts mariadbd in the background,
#       waits until it answers, then creates the database and the user
#       (defaults brivel / brivel / brivel). Prints the ODBC connection string.
#       A server already running on DIR is reused.
#   mariadb-private.sh stop DIR      Stops the server of DIR and waits for it.
#   mariadb-private.sh sql DIR [DB]  Runs the mariadb client on DIR's socket
#                                    as root (statements on standard input).
#
# Runs as root or as an ordinary user; the server runs as the calling user.
set -euo pipefail

die() { echo "mariadb-private: $*" >&2; exit 1; }

# How long the server may take to answer before we give up. The first start
# of a fresh data folder on a loaded 2-core machine takes a few seconds.
readonly START_DEADLINE_S=60
readonly STOP_DEADLINE_S=60

client() {
  local dir=$1; shift
  mariadb --no-defaults --protocol=socket -S "$dir/sock" -uroot "$@"
}

server_answers() {
  client "$1" -e "SELECT 1" >/dev/null 2>&1
}

server_pid() {
  local dir=$1
  [ -f "$dir/pid" ] || return 1
  local pid
  pid=$(cat "$dir/pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

cmd_start() {
  local dir=$1 port=$2 db=${3:-brivel} user=${4:-brivel} pass=${5:-brivel}
  [[ "$port" =~ ^[0-9]+$ ]] || die "port must be a number: $port"
  [[ "$db" =~ ^[A-Za-z0-9_]+$ ]] || die "database name must be [A-Za-z0-9_]: $db"
  [[ "$user" =~ ^[A-Za-z0-9_]+$ ]] || die "user name must be [A-Za-z0-9_]: $user"
  [[ "$pass" != *"'"* ]] || die "password must not contain a quote"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # Unix sockets are limited to about 107 bytes of path.
  [ ${#dir} -lt 90 ] || die "folder path too long for a socket: $dir"

  if ! server_pid "$dir" >/dev/null; then
    if [ ! -d "$dir/data/mysql" ]; then
      rm -rf "$dir/data"
      mariadb-install-db --no-defaults --datadir="$dir/data" --user="$(id -un)" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 ||
        { cat "$dir/install.log" >&2; die "mariadb-install-db failed"; }
    fi
    rm -f "$dir/sock" "$dir/pid"
    # setsid: the server must survive the shell (and the test) that started it
    # until `stop`, and must not receive the terminal's signals.
    setsid mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/sock" --port="$port" \
      --bind-address=127.0.0.1 --user="$(id -un)" --pid-file="$dir/pid" --log-error="$dir/err.log" \
      --skip-name-resolve --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
      --innodb-flush-log-at-trx-commit=2 --character-set-server=utf8mb4 \
      --collation-server=utf8mb4_general_ci </dev/null >/dev/null 2>&1 &
  fi

  local deadline=$((SECONDS + START_DEADLINE_S))
  until server_answers "$dir"; do
    if [ $SECONDS -ge $deadline ]; then
      tail -n 20 "$dir/err.log" >&2 2>/dev/null || true
      die "server in $dir did not answer within ${START_DEADLINE_S}s"
    fi
    sleep 0.2
  done

  client "$dir" <<SQL
CREATE DATABASE IF NOT EXISTS \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY '$pass';
CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$pass';
GRANT ALL PRIVILEGES ON \`$db\`.* TO '$user'@'127.0.0.1';
GRANT ALL PRIVILEGES ON \`$db\`.* TO '$user'@'localhost';
FLUSH PRIVILEGES;
SQL
  echo "DRIVER={MariaDB Unicode};SERVER=127.0.0.1;PORT=$port;DATABASE=$db;UID=$user;PWD=$pass"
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
    sleep 0.2
  done
}

cmd_sql() {
  local dir=$1 db=${2:-}
  if [ -n "$db" ]; then client "$dir" "$db"; else client "$dir"; fi
}

[ $# -ge 2 ] || die "usage: $0 start DIR PORT [DB USER PASSWORD] | stop DIR | sql DIR [DB]"
case "$1" in
  start) [ $# -ge 3 ] || die "start needs DIR and PORT"; cmd_start "$2" "$3" "${4:-}" "${5:-}" "${6:-}" ;;
  stop) cmd_stop "$2" ;;
  sql) cmd_sql "$2" "${3:-}" ;;
  *) die "unknown command: $1" ;;
esac
