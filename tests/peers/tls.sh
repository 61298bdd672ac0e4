#!/bin/bash
# TLS test servers: openssl s_server instances on 127.0.0.1, one per kind of
# certificate, all with certificates made here by a throwaway test CA.
#
#   tls.sh start DIR   makes the certificates, starts the servers, writes DIR/tls.env
#   tls.sh stop DIR    stops them (killed and waited) and removes DIR/tls.env
#
# The servers are children of one supervisor process (its PID in
# DIR/tls/supervisor.pid), which kills and waits them when it gets SIGTERM,
# so that no server is left behind as a stray process or a zombie.
#
# Keys of DIR/tls.env:
#   TLS_HOST                 127.0.0.1 (every server listens there)
#   TLS_CA_FILE              PEM file of the test CA (trust it with SetCaFile)
#   TLS_CA_CN                common name of the test CA
#   TLS_PORT_TRUSTED         CA-signed, SANs DNS:localhost and IP:127.0.0.1;
#                            echoes each line reversed ("abc\n" -> "cba\n");
#                            the line "CLOSE" makes it close the connection
#   TLS_PORT_WRONGHOST       CA-signed for wrong.example.test only; reversing echo
#   TLS_PORT_SELFSIGNED      self-signed, SANs localhost and 127.0.0.1; reversing echo
#   TLS_PORT_EXPIRED         CA-signed, SANs localhost and 127.0.0.1, valid only in
#                            2020; sends its chain (leaf, CA); reversing echo
#   TLS_PORT_RESUME          like TRUSTED, TLS 1.3 (session tickets); for resumption
#   TLS_PORT_RESUME12        like TRUSTED, TLS 1.2 only, no tickets (session ids)
#   TLS_PORT_CLIENTCERT      like TRUSTED, TLS 1.2 only, demands a client certificate:
#                            the handshake of a client without one fails
#   TLS_PORT_OLDPROTO        like TRUSTED, TLS 1.1 only: a TLS 1.2+ client fails
#   TLS_CN_TRUSTED, TLS_CN_WRONGHOST, TLS_CN_SELFSIGNED, TLS_CN_EXPIRED
#                            subject common names of the server certificates
#   TLS_SHA1_TRUSTED, TLS_SHA1_WRONGHOST, TLS_SHA1_SELFSIGNED, TLS_SHA1_EXPIRED
#                            SHA-1 of each certificate's DER, 40 upper-case hex digits
#   TLS_TRUSTKEY_SELFSIGNED_LOCALHOST, TLS_TRUSTKEY_SELFSIGNED_IP
#                            trust key of the self-signed certificate for the server
#                            names "localhost" and "127.0.0.1": Base64 of the name
#                            immediately followed by TLS_SHA1_SELFSIGNED
#
# The servers serve one connection at a time; others wait in the backlog.
set -u

NAME=tls
CMD=${1:-}
DIR=${2:-}

die() {
    echo "tls.sh: $*" >&2
    exit 1
}

[ -n "$CMD" ] && [ -n "$DIR" ] || die "usage: tls.sh start|stop DIR"
STATE="$DIR/$NAME"
ENV_FILE="$DIR/$NAME.env"
PID_FILE="$STATE/supervisor.pid"
SELF=$(readlink -f "$0")

CN_CA="KavroTestCA"
CN_TRUSTED="KavroTestServer"
CN_WRONGHOST="wrong.example.test"
CN_SELFSIGNED="KavroSelfSigned"
CN_EXPIRED="KavroExpired"

# A key pair on the P-256 curve (quick to make).
new_key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

# Signs a request with the test CA: ca_sign NAME CN SANS [START END]
# Dates in the past need `openssl ca` (x509 -req cannot set a start date).
ca_sign() {
    local name=$1 cn=$2 sans=$3
    new_key "$STATE/$name.key" || return 1
    openssl req -new -key "$STATE/$name.key" -subj "/CN=$cn" -out "$STATE/$name.csr" 2>/dev/null || return 1
    printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
        "$sans" >"$STATE/$name.ext"
    local dates=(-days 30)
    [ $# -ge 5 ] && dates=(-startdate "$4" -enddate "$5")
    openssl ca -batch -notext -config "$STATE/ca.cnf" -in "$STATE/$name.csr" -out "$STATE/$name.pem" \
        -extfile "$STATE/$name.ext" "${dates[@]}" >/dev/null 2>&1
}

make_certificates() {
    mkdir -p "$STATE/ca.db" || return 1
    : >"$STATE/ca.db/index.txt"
    echo 1000 >"$STATE/ca.db/serial"
    cat >"$STATE/ca.cnf" <<EOF
[ca]
default_ca = test_ca
[test_ca]
dir = $STATE/ca.db
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir
certificate = $STATE/ca.pem
private_key = $STATE/ca.key
default_md = sha256
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
EOF
    new_key "$STATE/ca.key" || return 1
    openssl req -x509 -new -key "$STATE/ca.key" -subj "/CN=$CN_CA" -days 3650 -sha256 \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -out "$STATE/ca.pem" 2>/dev/null || return 1
    ca_sign trusted "$CN_TRUSTED" "DNS:localhost,IP:127.0.0.1" || return 1
    ca_sign wronghost "$CN_WRONGHOST" "DNS:wrong.example.test" || return 1
    ca_sign expired "$CN_EXPIRED" "DNS:localhost,IP:127.0.0.1" 20200101000000Z 20201231235959Z || return 1
    new_key "$STATE/selfsigned.key" || return 1
    openssl req -x509 -new -key "$STATE/selfsigned.key" -subj "/CN=$CN_SELFSIGNED" -days 30 -sha256 \
        -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -out "$STATE/selfsigned.pem" 2>/dev/null
}

# SHA-1 of a certificate's DER as 40 upper-case hex digits.
sha1_of() {
    openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/^.*=//; s/://g' | tr 'a-f' 'A-F'
}

trust_key() {
    printf '%s%s' "$1" "$2" | base64 -w0
}

# ---- the supervisor: runs in the background, parent of every server ----

supervise() {
    local pids=()
    stop_servers() {
        [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
        wait
        exit 0
    }
    trap stop_servers TERM INT

    # start_server KIND CERT KEY [s_server options...]: the port lands in
    # $STATE/KIND.port once the server listens.
    start_server() {
        local kind=$1 cert=$2 key=$3
        shift 3
        openssl s_server -accept 127.0.0.1:0 -cert "$cert" -key "$key" -rev "$@" \
            </dev/null >"$STATE/$kind.log" 2>&1 &
        pids+=($!)
    }

    local s="$STATE"
    start_server trusted "$s/trusted.pem" "$s/trusted.key"
    start_server wronghost "$s/wronghost.pem" "$s/wronghost.key"
    start_server selfsigned "$s/selfsigned.pem" "$s/selfsigned.key"
    start_server expired "$s/expired.pem" "$s/expired.key" -cert_chain "$s/ca.pem"
    start_server resume "$s/trusted.pem" "$s/trusted.key"
    start_server resume12 "$s/trusted.pem" "$s/trusted.key" -tls1_2 -no_ticket
    start_server clientcert "$s/trusted.pem" "$s/trusted.key" -tls1_2 -Verify 1 -verifyCAfile "$s/ca.pem"
    start_server oldproto "$s/trusted.pem" "$s/trusted.key" -tls1_1 -cipher "DEFAULT:@SECLEVEL=0"
    # A child that never ends keeps `wait` blocked (and the traps live) even
    # if every server has died.
    sleep infinity &
    pids+=($!)
    echo "${pids[*]}" >"$STATE/servers.pids"
    while :; do
        wait
    done
}

# The port a server printed ("ACCEPT 127.0.0.1:PORT"), or nothing yet.
port_of() {
    sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$STATE/$1.log" 2>/dev/null | head -n1
}

is_supervisor() {
    [ -r "/proc/$1/cmdline" ] && tr '\0' ' ' <"/proc/$1/cmdline" | grep -q "tls.sh supervise"
}

# Running (not a zombie waiting for its parent).
is_running() {
    local state
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

stop() {
    rm -f "$ENV_FILE"
    [ -f "$PID_FILE" ] || return 0
    local sup
    sup=$(cat "$PID_FILE")
    if [ -n "$sup" ] && is_supervisor "$sup"; then
        kill -TERM "$sup" 2>/dev/null
        for _ in $(seq 1 100); do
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
    return 0
}

start() {
    command -v openssl >/dev/null || die "openssl is not installed (apt-get install openssl)"
    stop
    rm -rf "$STATE"
    mkdir -p "$STATE" || die "cannot create $STATE"
    make_certificates || die "making the test certificates failed"

    # The supervisor gets its own session and no descriptor of ours, so that
    # CTest does not wait for it to finish this test.
    setsid bash "$SELF" supervise "$DIR" </dev/null >"$STATE/supervisor.log" 2>&1 &
    echo $! >"$PID_FILE"

    local kinds=(trusted wronghost selfsigned expired resume resume12 clientcert oldproto)
    local ready=0
    for _ in $(seq 1 200); do
        ready=1
        for kind in "${kinds[@]}"; do
            [ -n "$(port_of "$kind")" ] || ready=0
        done
        [ $ready = 1 ] && break
        is_running "$(cat "$PID_FILE")" || break
        sleep 0.05
    done
    if [ $ready != 1 ]; then
        for kind in "${kinds[@]}"; do
            [ -n "$(port_of "$kind")" ] || { echo "--- $kind:" >&2; cat "$STATE/$kind.log" >&2 2>/dev/null; }
        done
        stop
        die "the TLS servers did not start"
    fi

    local sha_trusted sha_wronghost sha_selfsigned sha_expired
    sha_trusted=$(sha1_of "$STATE/trusted.pem")
    sha_wronghost=$(sha1_of "$STATE/wronghost.pem")
    sha_selfsigned=$(sha1_of "$STATE/selfsigned.pem")
    sha_expired=$(sha1_of "$STATE/expired.pem")
    {
        echo "TLS_HOST=127.0.0.1"
        echo "TLS_CA_FILE=$STATE/ca.pem"
        echo "TLS_CA_CN=$CN_CA"
        for kind in "${kinds[@]}"; do
            echo "TLS_PORT_$(echo "$kind" | tr a-z A-Z)=$(port_of "$kind")"
        done
        echo "TLS_CN_TRUSTED=$CN_TRUSTED"
        echo "TLS_CN_WRONGHOST=$CN_WRONGHOST"
        echo "TLS_CN_SELFSIGNED=$CN_SELFSIGNED"
        echo "TLS_CN_EXPIRED=$CN_EXPIRED"
        echo "TLS_SHA1_TRUSTED=$sha_trusted"
        echo "TLS_SHA1_WRONGHOST=$sha_wronghost"
        echo "TLS_SHA1_SELFSIGNED=$sha_selfsigned"
        echo "TLS_SHA1_EXPIRED=$sha_expired"
        echo "TLS_TRUSTKEY_SELFSIGNED_LOCALHOST=$(trust_key localhost "$sha_selfsigned")"
        echo "TLS_TRUSTKEY_SELFSIGNED_IP=$(trust_key 127.0.0.1 "$sha_selfsigned")"
    } >"$ENV_FILE.tmp" && mv "$ENV_FILE.tmp" "$ENV_FILE"
    echo "tls.sh: servers ready, described in $ENV_FILE"
}

case "$CMD" in
    start) start ;;
    stop) stop ;;
    supervise) supervise ;;
    *) die "unknown command $CMD (start|stop)" ;;
esac
