# Port helpers for the load scripts (sourced, not run).
#
# PORT_RANGE=LOW-HIGH (default 20000-29999) is where the scripts take their
# listening ports, so that runs started side by side can be given ranges
# that do not meet. A port is taken only when nothing listens on it and
# this run has not taken it already.
#
#   take_port NAME       sets variable NAME to a free port of the range (not in
#                        a $(...) subshell, which would forget what was taken)
#   wait_port PID PORT [SECONDS]
#                        waits (default 60 s) until PORT accepts a TCP
#                        connection while process PID is still running; fails
#                        when PID ends or time runs out. A server that logged
#                        its start but failed to open the port never answers.

PORT_RANGE=${PORT_RANGE:-20000-29999}
_PORTS_TAKEN=" "

_port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

take_port() {
  local name=$1 low=${PORT_RANGE%-*} high=${PORT_RANGE#*-} port tries
  [[ "$low" =~ ^[0-9]+$ && "$high" =~ ^[0-9]+$ && $low -le $high && $high -le 65535 ]] ||
    { echo "PORT_RANGE must read LOW-HIGH, got '$PORT_RANGE'" >&2; return 1; }
  for ((tries = 0; tries < 200; tries++)); do
    port=$((low + (RANDOM * 32768 + RANDOM) % (high - low + 1)))
    [[ "$_PORTS_TAKEN" == *" $port "* ]] && continue
    _port_answers "$port" && continue
    python3 -c 'import socket,sys; s=socket.socket(); s.bind(("127.0.0.1",int(sys.argv[1])))' "$port" 2>/dev/null ||
      continue
    _PORTS_TAKEN+="$port "
    printf -v "$name" '%s' "$port"
    return 0
  done
  echo "no free port in $PORT_RANGE" >&2
  return 1
}

wait_port() {
  local pid=$1 port=$2 seconds=${3:-60}
  local end=$((SECONDS + seconds))
  until _port_answers "$port"; do
    kill -0 "$pid" 2>/dev/null || { echo "process $pid ended before port $port answered" >&2; return 1; }
    [[ $SECONDS -lt $end ]] || { echo "port $port did not answer within ${seconds}s" >&2; return 1; }
    sleep 0.1
  done
}
