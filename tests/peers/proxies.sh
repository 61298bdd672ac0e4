#!/bin/bash
# Proxy test peers on 127.0.0.1: real SOCKS and HTTP proxies from Debian
# packages, a small scripted SOCKS4A proxy of our own (no packaged server
# speaks SOCKS4A), two misbehaving proxies that close mid-reply, and a TCP
# echo service to reach through them.
#
#   proxies.sh start DIR   starts everything, writes DIR/proxies.env
#   proxies.sh stop DIR    stops everything (killed and waited), removes the
#                          throwaway system user and DIR/proxies.env
#
# The servers are children of one supervisor process (its PID in
# DIR/proxies/supervisor.pid), which kills and waits them when it gets
# SIGTERM, so that no server is left behind as a stray process or a zombie.
# Needs: dante-server, microsocks, tinyproxy, squid, perl (always present).
#
# Keys of DIR/proxies.env (every server listens on PROXY_HOST; the user
# names and passwords are made up for this run and mean nothing elsewhere):
#   PROXY_HOST             127.0.0.1
#   ECHO_PORT              TCP echo service (every octet comes back)
#   ECHO_NAME              echo.kavro.test: a name for the echo service that only
#                          the scripted SOCKS4A proxy knows (it never asks DNS)
#   CLOSED_PORT            a port on 127.0.0.1 where nothing listens
#   BLOCKED_HOST           127.0.0.2: dante's rules forbid targets there
#   DANTE_PORT             dante-server: SOCKS4, and SOCKS5 with user/password
#                          (preferred when offered) or no authentication; targets
#                          in 127.0.0.0/8 only
#   DANTE_USER, DANTE_PASS a throwaway system account that dante checks
#   MICROSOCKS_PORT        microsocks: SOCKS5 without authentication
#   MICROSOCKS_AUTH_PORT   microsocks: SOCKS5 with user/password only
#   MICROSOCKS_USER, MICROSOCKS_PASS
#   TINYPROXY_PORT         tinyproxy: HTTP CONNECT with Basic authentication
#                          (407 with Connection: close; wrong credentials get 401)
#   TINYPROXY_USER, TINYPROXY_PASS
#   TINYPROXY_OPEN_PORT    tinyproxy: HTTP CONNECT without authentication
#   SQUID_PORT             squid: HTTP CONNECT with Digest (MD5, qop=auth) and
#                          Basic; its 407 keeps the connection open and has a body
#   SQUID_USER, SQUID_PASS
#   SOCKS4A_PORT           scripted SOCKS4 and SOCKS4A proxy (tests/net/proxy/scripted_proxy.pl)
#   CUT_SOCKS5_PORT        answers a SOCKS5 greeting with "05 00", then sends the
#                          first three octets of a CONNECT reply and closes
#   CUT_HTTP_PORT          answers a CONNECT with "HTTP/1.1 200 Conn" and closes
set -u

NAME=proxies
CMD=${1:-}
DIR=${2:-}

die() {
    echo "proxies.sh: $*" >&2
    exit 1
}

[ -n "$CMD" ] && [ -n "$DIR" ] || die "usage: proxies.sh start|stop DIR"
DIR=$(readlink -f "$DIR")
STATE="$DIR/$NAME"
ENV_FILE="$DIR/$NAME.env"
PID_FILE="$STATE/supervisor.pid"
SELF=$(readlink -f "$0")
SCRIPTED="$(dirname "$SELF")/../net/proxy/scripted_proxy.pl"
SQUID_HELPERS=/usr/lib/squid
HOST=127.0.0.1

# ---- the supervisor: runs in the background, parent of every server ----

supervise() {
    # shellcheck disable=SC1090
    . "$STATE/ports"
    local pids=()
    stop_servers() {
        [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
        wait
        exit 0
    }
    trap stop_servers TERM INT

    # run NAME COMMAND...: output to NAME.log, PID remembered.
    run() {
        local name=$1
        shift
        "$@" </dev/null >"$STATE/$name.log" 2>&1 &
        pids+=($!)
    }
    local s="$STATE"
    run echo perl "$SCRIPTED" echo "$s/echo.port"
    run socks4a perl "$SCRIPTED" socks4a "$s/socks4a.port"
    run cut_socks5 perl "$SCRIPTED" cut "$s/cut_socks5.port" 0500,050000
    run cut_http perl "$SCRIPTED" cut "$s/cut_http.port" "$(printf 'HTTP/1.1 200 Conn' | od -An -tx1 | tr -d ' \n')"
    run dante danted -f "$s/danted.conf" -p "$s/danted.pid"
    run microsocks microsocks -i "$HOST" -p "$MICROSOCKS_PORT"
    run microsocks_auth microsocks -i "$HOST" -p "$MICROSOCKS_AUTH_PORT" -u "$MICROSOCKS_USER" -P "$MICROSOCKS_PASS"
    run tinyproxy tinyproxy -d -c "$s/tinyproxy.conf"
    run tinyproxy_open tinyproxy -d -c "$s/tinyproxy_open.conf"
    run squid squid -N -n "$(cat "$s/squid.name")" -f "$(cat "$s/squid.dir")/squid.conf"
    # A child that never ends keeps `wait` blocked (and the traps live) even
    # if every server has died.
    sleep infinity &
    pids+=($!)
    echo "${pids[*]}" >"$STATE/servers.pids"
    while :; do
        wait
    done
}

# ---- helpers of start and stop ----

# N distinct free ports on 127.0.0.1 (all held open until each is chosen).
free_ports() {
    perl -MIO::Socket::INET -e '
        my @s = map { IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0) or die } 1 .. $ARGV[0];
        print join(" ", map { $_->sockport } @s), "\n";' "$1"
}

# A made-up secret of letters and digits.
secret() {
    tr -dc 'A-Za-z0-9' </dev/urandom | head -c "$1"
}

listening() {
    (exec 3<>"/dev/tcp/$HOST/$1") 2>/dev/null
}

is_supervisor() {
    [ -r "/proc/$1/cmdline" ] && tr '\0' ' ' <"/proc/$1/cmdline" | grep -q "proxies.sh supervise"
}

# Running (not a zombie waiting for its parent).
is_running() {
    local state
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

write_configs() {
    # shellcheck disable=SC1090
    . "$STATE/ports"
    cat >"$STATE/danted.conf" <<EOF
logoutput: $STATE/danted.out
internal: $HOST port = $DANTE_PORT
external: $HOST
socksmethod: username none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
}
socks block {
  from: 0.0.0.0/0 to: 127.0.0.2/32
}
socks pass {
  from: 127.0.0.0/8 to: 127.0.0.0/8
  protocol: tcp
}
EOF
    local kind port auth
    for kind in tinyproxy tinyproxy_open; do
        if [ $kind = tinyproxy ]; then
            port=$TINYPROXY_PORT
            auth="BasicAuth $TINYPROXY_USER $TINYPROXY_PASS"
        else
            port=$TINYPROXY_OPEN_PORT
            auth=""
        fi
        # No ConnectPort line: with one, CONNECT to any other port gets 403.
        cat >"$STATE/$kind.conf" <<EOF
Port $port
Listen $HOST
Timeout 60
Allow 127.0.0.1
MaxClients 20
LogLevel Info
LogFile "$STATE/$kind.out"
PidFile "$STATE/$kind.pid"
$auth
EOF
    done

    # squid refuses to run as root and becomes the user "proxy": its files
    # live in a directory that user owns, outside the build tree, whose
    # parents (a private temporary folder, say) that user may not enter.
    local sq
    sq=$(mktemp -d /tmp/kavro-squid.XXXXXX) || return 1
    echo "$sq" >"$STATE/squid.dir"
    printf '%s:%s\n' "$SQUID_USER" "$SQUID_PASS" >"$sq/digest.pw"
    printf '%s:%s\n' "$SQUID_USER" "$(perl -e 'print crypt($ARGV[0], "\$1\$kavro\$")' "$SQUID_PASS")" >"$sq/basic.pw"
    cat >"$sq/squid.conf" <<EOF
http_port $HOST:$SQUID_PORT
visible_hostname kavro-test-proxy
pid_filename $sq/squid.pid
cache_log $sq/cache.log
access_log $sq/access.log
cache_store_log none
cache deny all
coredump_dir $sq
shutdown_lifetime 0 seconds
# Never ask the system's DNS servers: targets in the tests are numeric.
dns_nameservers 127.0.0.1
auth_param digest program $SQUID_HELPERS/digest_file_auth $sq/digest.pw
auth_param digest children 2 startup=1 idle=1
auth_param digest realm kavro-proxy
auth_param basic program $SQUID_HELPERS/basic_ncsa_auth $sq/basic.pw
auth_param basic children 2 startup=1 idle=1
auth_param basic realm kavro-proxy
acl authenticated proxy_auth REQUIRED
acl loopback_targets dst 127.0.0.0/8
http_access deny !authenticated
http_access allow localhost loopback_targets
http_access deny all
EOF
    chown -R proxy:proxy "$sq" || return 1
    chmod 600 "$sq/digest.pw" "$sq/basic.pw"
}

remove_user() {
    local user
    user=$(cat "$STATE/system.user" 2>/dev/null) || return 0
    if [ -n "$user" ] && id "$user" >/dev/null 2>&1; then
        userdel "$user" 2>/dev/null || echo "proxies.sh: could not remove the system user $user" >&2
    fi
    rm -f "$STATE/system.user"
}

stop() {
    rm -f "$ENV_FILE"
    if [ -f "$PID_FILE" ]; then
        local sup
        sup=$(cat "$PID_FILE")
        if [ -n "$sup" ] && is_supervisor "$sup"; then
            kill -TERM "$sup" 2>/dev/null
            for _ in $(seq 1 200); do
                is_running "$sup" || break
                sleep 0.05
            done
            if is_running "$sup"; then
                # The supervisor did not finish: end its servers directly.
                for pid in $(cat "$STATE/servers.pids" 2>/dev/null); do
                    kill -KILL "$pid" 2>/dev/null
                done
                kill -KILL "$sup" 2>/dev/null
            fi
        fi
        rm -f "$PID_FILE"
    fi
    # squid's shared memory segments outlive a killed squid.
    if [ -f "$STATE/squid.name" ]; then
        rm -f /dev/shm/"$(cat "$STATE/squid.name")"-*.shm
    fi
    if [ -f "$STATE/squid.dir" ]; then
        case "$(cat "$STATE/squid.dir")" in
            /tmp/kavro-squid.*) rm -rf "$(cat "$STATE/squid.dir")" ;;
        esac
        rm -f "$STATE/squid.dir"
    fi
    remove_user
    return 0
}

start() {
    local tool
    for tool in danted microsocks tinyproxy squid perl useradd userdel chpasswd; do
        command -v $tool >/dev/null || die "$tool is not installed (apt-get install dante-server microsocks tinyproxy squid)"
    done
    [ -x $SQUID_HELPERS/digest_file_auth ] && [ -x $SQUID_HELPERS/basic_ncsa_auth ] ||
        die "squid's authentication helpers are missing (apt-get install squid)"
    [ -r "$SCRIPTED" ] || die "missing $SCRIPTED"
    [ "$(id -u)" = 0 ] || die "needs root (a throwaway system user for dante, squid's user switch)"
    stop
    rm -rf "$STATE"
    mkdir -p "$STATE" || die "cannot create $STATE"

    # The system account dante checks; a unique name per run.
    local suffix user
    suffix=$(tr -dc 'a-z0-9' </dev/urandom | head -c 8)
    user="kvprx$suffix"
    useradd --system --no-create-home --shell /usr/sbin/nologin "$user" || die "useradd $user failed"
    echo "$user" >"$STATE/system.user"
    local dante_pass
    dante_pass=$(secret 16)
    echo "$user:$dante_pass" | chpasswd || { stop; die "chpasswd failed"; }

    local ports
    read -r -a ports <<<"$(free_ports 8)" || { stop; die "no free ports"; }
    [ ${#ports[@]} = 8 ] || { stop; die "no free ports"; }
    cat >"$STATE/ports" <<EOF
DANTE_PORT=${ports[0]}
DANTE_USER=$user
DANTE_PASS=$dante_pass
MICROSOCKS_PORT=${ports[1]}
MICROSOCKS_AUTH_PORT=${ports[2]}
MICROSOCKS_USER=msuser
MICROSOCKS_PASS=$(secret 16)
TINYPROXY_PORT=${ports[3]}
TINYPROXY_USER=tpuser
TINYPROXY_PASS=$(secret 16)
TINYPROXY_OPEN_PORT=${ports[4]}
SQUID_PORT=${ports[5]}
SQUID_USER=squser
SQUID_PASS=$(secret 16)
CLOSED_PORT=${ports[6]}
EOF
    # squid wants an alphanumeric service name.
    echo "kavroproxy$$$suffix" >"$STATE/squid.name"
    write_configs || { stop; die "writing the configurations failed"; }

    # The supervisor gets its own session and no descriptor of ours, so that
    # CTest does not wait for it to finish this test.
    setsid bash "$SELF" supervise "$DIR" </dev/null >"$STATE/supervisor.log" 2>&1 &
    echo $! >"$PID_FILE"

    # shellcheck disable=SC1090
    . "$STATE/ports"
    local fixed=("dante:$DANTE_PORT" "microsocks:$MICROSOCKS_PORT" "microsocks_auth:$MICROSOCKS_AUTH_PORT"
                 "tinyproxy:$TINYPROXY_PORT" "tinyproxy_open:$TINYPROXY_OPEN_PORT" "squid:$SQUID_PORT")
    local scripted=(echo socks4a cut_socks5 cut_http)
    local ready=0 entry kind
    for _ in $(seq 1 200); do
        ready=1
        for entry in "${fixed[@]}"; do
            listening "${entry#*:}" || ready=0
        done
        for kind in "${scripted[@]}"; do
            [ -s "$STATE/$kind.port" ] || ready=0
        done
        [ $ready = 1 ] && break
        is_running "$(cat "$PID_FILE")" || break
        sleep 0.05
    done
    if [ $ready != 1 ]; then
        for entry in "${fixed[@]}"; do
            listening "${entry#*:}" || { echo "--- ${entry%%:*} did not start:" >&2; tail -n 20 "$STATE/${entry%%:*}.log" >&2; }
        done
        for kind in "${scripted[@]}"; do
            [ -s "$STATE/$kind.port" ] || { echo "--- $kind did not start:" >&2; cat "$STATE/$kind.log" >&2; }
        done
        stop
        die "the proxies did not start"
    fi

    {
        echo "PROXY_HOST=$HOST"
        echo "ECHO_PORT=$(cat "$STATE/echo.port")"
        echo "ECHO_NAME=echo.kavro.test"
        echo "BLOCKED_HOST=127.0.0.2"
        cat "$STATE/ports"
        echo "SOCKS4A_PORT=$(cat "$STATE/socks4a.port")"
        echo "CUT_SOCKS5_PORT=$(cat "$STATE/cut_socks5.port")"
        echo "CUT_HTTP_PORT=$(cat "$STATE/cut_http.port")"
    } >"$ENV_FILE.tmp" && mv "$ENV_FILE.tmp" "$ENV_FILE"
    echo "proxies.sh: proxies ready, described in $ENV_FILE"
}

case "$CMD" in
    start) start ;;
    stop) stop ;;
    supervise) supervise ;;
    *) die "unknown command $CMD (start|stop)" ;;
esac
