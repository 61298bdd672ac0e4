#!/usr/bin/env bash
# DNS servers on loopback for the SRV lookup tests.
#
#   dns.sh start DIR    starts the servers, writes DIR/dns.env
#   dns.sh stop DIR     stops them, removes DIR/dns.env
#
# One helper process (perl, shown as "kavro-dns-peer DIR/dns" by ps) owns
# everything: it runs dnsmasq as its child and reaps it, and serves two
# scripted DNS sockets itself. Its state and logs are in DIR/dns/.
#
# Keys of DIR/dns.env (addresses are on loopback, every server on port 53;
# the defaults 127.0.0.2 to .5 move to 127.53.N.2 to .5 when another
# instance holds them):
#   DNS_SERVER          dnsmasq; answers for SRV_DOMAIN and below it only
#   SILENT_DNS_SERVER   takes queries and never answers
#   REFUSED_DNS_SERVER  nothing is bound there: queries are refused at once
#   TRICKY_DNS_SERVER   answers every SRV query after a burst of datagrams
#                       that are not the answer (wrong id, the query echoed,
#                       other question name or type, garbage, 100 datagrams
#                       with other ids), then one record TRICKY_TARGET:TRICKY_PORT
#   SRV_DOMAIN          example.test: _kavro-client._tcp.SRV_DOMAIN has two
#                       records, SRV_TARGET_A:SRV_PORT_A (priority 10) and
#                       SRV_TARGET_B:SRV_PORT_B (priority 20), in varying order;
#                       _kavro-client-secure._tcp.SRV_DOMAIN has one record,
#                       SRV_SECURE_TARGET:SRV_SECURE_PORT
#   SINGLE_SRV_DOMAIN   single.example.test: one record of each kind,
#                       SRV_TARGET_A:SRV_PORT_A and
#                       SRV_SECURE_TARGET:SRV_SECURE_PORT
#   NO_SRV_DOMAIN       nosrv.example.test: no SRV records (name error)
#   SRV_TARGET_A, SRV_TARGET_B, SRV_SECURE_TARGET
#                       localhost, 127.0.0.1, localhost: names the system
#                       resolves without asking a DNS server
#   SRV_PORT_A, SRV_PORT_B, SRV_SECURE_PORT
#                       TCP ports on 127.0.0.1 that were free at start, for
#                       the tests' own servers
#   TRICKY_TARGET, TRICKY_PORT
#                       tricky.example.test, 7777
set -u

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2
state="$dir/dns"
env_file="$dir/dns.env"
pid_file="$state/helper.pid"

# The helper's pid, if the process recorded in the pid file is still our
# helper (a reused pid of another process is never signalled).
helper_pid() {
  [ -f "$pid_file" ] || return 1
  local pid
  pid=$(cat "$pid_file")
  case $pid in '' | *[!0-9]*) return 1 ;; esac
  [ -r "/proc/$pid/cmdline" ] || return 1
  local cmd
  cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline")
  case $cmd in "kavro-dns-peer $state "* | "kavro-dns-peer $state") ;; *) return 1 ;; esac
  # An exited helper waiting to be reaped by init is no longer running.
  [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] || return 1
  echo "$pid"
}

stop_helper() {
  local pid i
  if pid=$(helper_pid); then
    kill -TERM "$pid" 2>/dev/null
    # The helper stops dnsmasq, waits for it and exits.
    for i in $(seq 50); do
      helper_pid >/dev/null || break
      sleep 0.1
    done
    if helper_pid >/dev/null; then
      echo "dns peer: helper $pid did not stop, killing it and its dnsmasq" >&2
      kill -KILL "$pid" 2>/dev/null
      local child
      child=$(cat "$state/dnsmasq.pid" 2>/dev/null)
      case $child in '' | *[!0-9]*) ;; *)
        if tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null | grep -qF -- "--conf-file=$state/dnsmasq.conf"; then
          kill -KILL "$child" 2>/dev/null
        fi ;;
      esac
    fi
  fi
  rm -f "$pid_file" "$env_file" "$state/dnsmasq.pid"
}

read -r -d '' helper <<'PERL'
use strict;
use warnings;
use Socket;
use POSIX qw(:sys_wait_h);
use IO::Handle;

my ($state, $env_file) = @ARGV;
$0 = "kavro-dns-peer $state";
my $stop = 0;
$SIG{TERM} = $SIG{INT} = sub { $stop = 1; };
STDOUT->autoflush(1);
STDERR->autoflush(1);
sub note { print STDERR "kavro-dns-peer: @_\n"; }

my $domain = "example.test";
my ($target_a, $target_b, $target_secure) = ("localhost", "127.0.0.1", "localhost");
my ($tricky_target, $tricky_port) = ("tricky.example.test", 7777);

sub udp_bound {
    my ($addr, $port) = @_;
    socket(my $s, PF_INET, SOCK_DGRAM, 0) or die "socket: $!";
    bind($s, pack_sockaddr_in($port, inet_aton($addr))) or return undef;
    return $s;
}

# Three distinct TCP ports that are free now.
sub free_tcp_ports {
    my @socks;
    for (1 .. 3) {
        socket(my $s, PF_INET, SOCK_STREAM, 0) or die "socket: $!";
        bind($s, pack_sockaddr_in(0, inet_aton("127.0.0.1"))) or die "bind: $!";
        push @socks, $s;
    }
    my @ports = map { (unpack_sockaddr_in(getsockname($_)))[0] } @socks;
    close $_ for @socks;
    return @ports;
}

sub encode_name {
    my ($name) = @_;
    return join("", map { chr(length $_) . $_ } split /\./, $name) . "\0";
}

sub srv_query {
    my ($id, $name) = @_;
    return pack("nnnnnn", $id, 0x0100, 1, 0, 0, 0) . encode_name($name) . pack("nn", 33, 1);
}

my ($port_a, $port_b, $port_secure) = free_tcp_ports();

my $dns_pid = 0;
sub stop_dnsmasq {
    return unless $dns_pid;
    kill 'TERM', $dns_pid;
    for (1 .. 50) {
        if (waitpid($dns_pid, WNOHANG) != 0) { $dns_pid = 0; return; }
        select(undef, undef, undef, 0.1);
    }
    kill 'KILL', $dns_pid;
    waitpid($dns_pid, 0);
    $dns_pid = 0;
}

# dnsmasq never outlives the helper, whatever ends it.
END { stop_dnsmasq(); }

sub start_dnsmasq {
    my ($addr) = @_;
    my $conf = "$state/dnsmasq.conf";
    open(my $c, ">", $conf) or die "$conf: $!";
    print $c <<"CONF";
no-resolv
no-hosts
bind-interfaces
listen-address=$addr
port=53
user=root
log-queries
log-facility=$state/dnsmasq.log
local=/$domain/
srv-host=_kavro-client._tcp.$domain,$target_a,$port_a,10,5
srv-host=_kavro-client._tcp.$domain,$target_b,$port_b,20,5
srv-host=_kavro-client-secure._tcp.$domain,$target_secure,$port_secure,10,5
srv-host=_kavro-client._tcp.single.$domain,$target_a,$port_a,10,5
srv-host=_kavro-client-secure._tcp.single.$domain,$target_secure,$port_secure,10,5
host-record=nosrv.$domain,127.0.0.1
CONF
    close $c;
    my $pid = fork();
    die "fork: $!" unless defined $pid;
    if ($pid == 0) {
        open(STDOUT, ">>", "$state/dnsmasq.out");
        open(STDERR, ">&", \*STDOUT);
        { exec("dnsmasq", "--no-daemon", "--conf-file=$conf"); }
        print STDERR "exec dnsmasq: $!\n";
        POSIX::_exit(127);
    }
    $dns_pid = $pid;
    if (open(my $p, ">", "$state/dnsmasq.pid")) { print $p "$pid\n"; close $p; }
    # Ready when it answers a query for one of its names (within about 5 s).
    # A fresh socket per try: a refusal from before dnsmasq was listening
    # may stick to a connected socket.
    for (1 .. 50) {
        if ($stop) { stop_dnsmasq(); return 0; }
        if (waitpid($dns_pid, WNOHANG) != 0) { $dns_pid = 0; return 0; }
        socket(my $probe, PF_INET, SOCK_DGRAM, 0) or die "socket: $!";
        connect($probe, pack_sockaddr_in(53, inet_aton($addr))) or die "connect: $!";
        send($probe, srv_query(0x5EED, "_kavro-client._tcp.$domain"), 0);
        my $rin = "";
        vec($rin, fileno($probe), 1) = 1;
        if (select(my $rout = $rin, undef, undef, 0.1) > 0) {
            my $got = recv($probe, my $answer, 4096, 0);
            return 1 if defined $got && length($answer) >= 12 && unpack("n", $answer) == 0x5EED;
        }
        select(undef, undef, undef, 0.1);
    }
    stop_dnsmasq();
    return 0;
}

# The first set of addresses that is free for all four roles.
my ($main, $silent, $refused, $tricky, $silent_sock, $tricky_sock);
for my $base ("127.0.0", map { "127.53.$_" } 1 .. 20) {
    last if $stop;
    my @a = map { "$base.$_" } 2 .. 5;
    my $s = udp_bound($a[1], 53) or next;
    my $t = udp_bound($a[3], 53) or next;
    my $r = udp_bound($a[2], 53) or next;
    close $r;  # free now; nothing of ours listens there
    next unless start_dnsmasq($a[0]);
    ($main, $silent, $refused, $tricky) = @a;
    ($silent_sock, $tricky_sock) = ($s, $t);
    last;
}
exit 0 if $stop;
die "no free set of loopback addresses for the DNS servers" unless $main;

open(my $e, ">", "$env_file.tmp") or die "$env_file.tmp: $!";
print $e <<"ENV";
DNS_SERVER=$main
SILENT_DNS_SERVER=$silent
REFUSED_DNS_SERVER=$refused
TRICKY_DNS_SERVER=$tricky
SRV_DOMAIN=$domain
SINGLE_SRV_DOMAIN=single.$domain
NO_SRV_DOMAIN=nosrv.$domain
SRV_TARGET_A=$target_a
SRV_PORT_A=$port_a
SRV_TARGET_B=$target_b
SRV_PORT_B=$port_b
SRV_SECURE_TARGET=$target_secure
SRV_SECURE_PORT=$port_secure
TRICKY_TARGET=$tricky_target
TRICKY_PORT=$tricky_port
ENV
close $e;
rename("$env_file.tmp", $env_file) or die "rename: $!";
note("ready: dnsmasq $main (pid $dns_pid), silent $silent, refused $refused, tricky $tricky");

# Answers to a query (header and question as received): first what a
# client must ignore, then the answer.
sub tricky_replies {
    my ($query) = @_;
    return () if length($query) < 17;
    my $id = unpack("n", $query);
    my $question = substr($query, 12);
    my $name_end = index($question, "\0");
    return () if $name_end < 0;
    my $qname = substr($question, 0, $name_end + 1);
    my $head = sub { pack("nnnnnn", $_[0], 0x8580, 1, $_[1], 0, 0) };
    my $record = pack("n", 0xC00C) . pack("nnNn", 33, 1, 60, 6 + length(encode_name($tricky_target)))
        . pack("nnn", 0, 0, $tricky_port) . encode_name($tricky_target);
    my @out;
    push @out, $head->($id ^ 0x8000, 1) . $question . $record;                 # other id
    push @out, $query;                                                          # the query itself
    push @out, $head->($id, 1) . encode_name("_kavro-client._tcp.wrong.test") . pack("nn", 33, 1) . $record;
    push @out, $head->($id, 0) . $qname . pack("nn", 1, 1);                     # type A
    push @out, pack("n", $id) . "\x81";                                         # cut header
    push @out, $head->(($id + $_) & 0xFFFF, 1) . $question . $record for 1 .. 100;
    push @out, $head->($id, 1) . $question . $record;                          # the answer
    return @out;
}

while (!$stop) {
    my $rin = "";
    vec($rin, fileno($silent_sock), 1) = 1;
    vec($rin, fileno($tricky_sock), 1) = 1;
    my $n = select(my $rout = $rin, undef, undef, 1.0);
    if ($dns_pid && waitpid($dns_pid, WNOHANG) != 0) {
        note("dnsmasq exited (status $?)");
        $dns_pid = 0;
    }
    next unless defined $n && $n > 0;
    if (vec($rout, fileno($silent_sock), 1)) {
        recv($silent_sock, my $ignored, 65535, 0);
    }
    if (vec($rout, fileno($tricky_sock), 1)) {
        my $from = recv($tricky_sock, my $query, 65535, 0);
        next unless defined $from;
        send($tricky_sock, $_, 0, $from) for tricky_replies($query);
    }
}
stop_dnsmasq();
unlink($env_file);
note("stopped");
exit 0;
PERL

case $action in
  start)
    for tool in perl dnsmasq; do
      if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
        echo "dns peer: $tool is not installed (Debian package: $tool)" >&2
        exit 1
      fi
    done
    PATH="$PATH:/usr/sbin"
    mkdir -p "$state" || exit 1
    stop_helper
    rm -f "$state"/dnsmasq.log "$state"/dnsmasq.out "$state"/helper.log
    perl -e "$helper" "$state" "$env_file" </dev/null >"$state/helper.log" 2>&1 &
    pid=$!
    echo "$pid" >"$pid_file"
    for i in $(seq 100); do
      [ -f "$env_file" ] && break
      # The helper exited (it stays a zombie of this script until then).
      if [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] || ! kill -0 "$pid" 2>/dev/null; then break; fi
      sleep 0.05
    done
    if [ ! -f "$env_file" ]; then
      echo "dns peer: did not start; helper log:" >&2
      cat "$state/helper.log" "$state/dnsmasq.out" >&2 2>/dev/null
      stop_helper
      exit 1
    fi
    cat "$env_file"
    ;;
  stop)
    stop_helper
    ;;
  *)
    usage
    ;;
esac
