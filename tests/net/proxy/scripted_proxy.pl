#!/usr/bin/perl
# Small loopback servers for the proxy tests, in core Perl (perl-base is on
# every Debian system). Each listens on 127.0.0.1 on a free port, writes the
# port to PORTFILE once it listens, and serves every connection from one
# process (a select loop, no forks), until it gets SIGTERM.
#
#   scripted_proxy.pl echo PORTFILE
#       echoes every octet back.
#   scripted_proxy.pl socks4a PORTFILE
#       a SOCKS4 and SOCKS4A proxy. Host names are looked up in a fixed
#       table (echo.kavro.test and localhost: 127.0.0.1), never in DNS;
#       other names and targets outside 127.0.0.0/8 are refused (status 91),
#       as is a target port where nothing listens.
#   scripted_proxy.pl cut PORTFILE HEX[,HEX...]
#       for each HEX in turn: waits for octets from the client, then sends
#       the octets HEX stands for; after the last one, closes the connection.
#       ("cut 0500,050000" answers a SOCKS5 greeting, then sends the first
#       three octets of a CONNECT reply and closes.)
use strict;
use warnings;
use IO::Select;
use IO::Socket::INET;
use Socket qw(inet_aton);

my ($mode, $portfile, $script) = @ARGV;
die "usage: scripted_proxy.pl echo|socks4a|cut PORTFILE [HEX,...]\n" unless $mode && $portfile;
die "unknown mode $mode\n" unless $mode =~ /^(echo|socks4a|cut)$/;
my @cut_steps = $mode eq 'cut' ? map { pack('H*', $_) } split(/,/, $script // '') : ();
die "cut needs its replies\n" if $mode eq 'cut' && !@cut_steps;

$SIG{TERM} = sub { exit 0 };
$SIG{PIPE} = 'IGNORE';

my %NAMES = ('echo.kavro.test' => '127.0.0.1', 'localhost' => '127.0.0.1');
my $MAX_REQUEST = 1024;     # a SOCKS4A request longer than this is refused
my $MAX_PENDING = 1 << 20;  # octets queued for one peer before reading pauses

my $listen = IO::Socket::INET->new(Listen => 16, LocalAddr => '127.0.0.1', LocalPort => 0, Proto => 'tcp',
                                   ReuseAddr => 1) or die "listen: $!\n";
$listen->blocking(0);
open(my $pf, '>', "$portfile.tmp") or die "$portfile.tmp: $!\n";
print $pf $listen->sockport, "\n";
close $pf;
rename("$portfile.tmp", $portfile) or die "rename: $!\n";

# Per socket: {sock, peer (relay partner), out (octets to write), in
# (request bytes), state, step (cut), close_after_write}.
my %conn;
my $sel_r = IO::Select->new($listen);
my $sel_w = IO::Select->new();

sub key_of { return fileno($_[0]) }

sub add_conn {
    my ($sock, %fields) = @_;
    $sock->blocking(0);
    $conn{key_of($sock)} = {sock => $sock, out => '', in => '', %fields};
    $sel_r->add($sock);
}

sub drop {
    my ($c) = @_;
    return unless $c && $conn{key_of($c->{sock})};
    $sel_r->remove($c->{sock});
    $sel_w->remove($c->{sock});
    delete $conn{key_of($c->{sock})};
    close $c->{sock};
    if (my $p = $c->{peer}) {
        # The partner finishes writing what it holds, then closes.
        delete $p->{peer};
        if (length $p->{out}) { $p->{close_after_write} = 1 } else { drop($p) }
    }
}

sub queue {
    my ($c, $data) = @_;
    $c->{out} .= $data;
    $sel_w->add($c->{sock}) if length $c->{out};
}

sub flush {
    my ($c) = @_;
    my $n = syswrite($c->{sock}, $c->{out});
    if (!defined $n) {
        return if $!{EAGAIN} || $!{EWOULDBLOCK};
        drop($c);
        return;
    }
    substr($c->{out}, 0, $n, '');
    return if length $c->{out};
    $sel_w->remove($c->{sock});
    drop($c) if $c->{close_after_write};
}

# A SOCKS4/4A request: VN 4, CD 1, DSTPORT, DSTIP, USERID NUL [HOST NUL].
# Returns undef while incomplete, else the reply to send, the target socket
# (undef when refused) and the length of the request.
sub socks4_request {
    my ($c) = @_;
    my $in = $c->{in};
    return (pack('C8', 0, 91, 0, 0, 0, 0, 0, 0), undef, 0) if length $in > $MAX_REQUEST;
    return undef if length $in < 9;
    my ($vn, $cd, $port, @ip) = unpack('C C n C4', $in);
    return (pack('C8', 0, 91, 0, 0, 0, 0, 0, 0), undef, 0) if $vn != 4 || $cd != 1;
    my $user_end = index($in, "\0", 8);
    return undef if $user_end < 0;
    my $host;
    my $used = $user_end + 1;
    if ($ip[0] == 0 && $ip[1] == 0 && $ip[2] == 0 && $ip[3] != 0) {
        my $name_end = index($in, "\0", $user_end + 1);
        return undef if $name_end < 0;
        my $name = substr($in, $user_end + 1, $name_end - $user_end - 1);
        $host = $NAMES{lc $name};
        $used = $name_end + 1;
    } else {
        $host = join('.', @ip);
    }
    my $refused = pack('C8', 0, 91, 0, 0, 0, 0, 0, 0);
    return ($refused, undef, $used) unless defined $host && $host =~ /^127\./;
    my $target = IO::Socket::INET->new(PeerAddr => $host, PeerPort => $port, Proto => 'tcp', Timeout => 2);
    return ($refused, undef, $used) unless $target;
    return (pack('C C n a4', 0, 90, $port, inet_aton($host)), $target, $used);
}

sub on_readable {
    my ($c) = @_;
    my $buf;
    my $n = sysread($c->{sock}, $buf, 65536);
    if (!defined $n) {
        return if $!{EAGAIN} || $!{EWOULDBLOCK};
        drop($c);
        return;
    }
    if ($n == 0) {
        drop($c);
        return;
    }
    if ($mode eq 'echo') {
        queue($c, $buf);
    } elsif ($mode eq 'cut') {
        my $step = $c->{step}++;
        queue($c, $cut_steps[$step]) if $step < @cut_steps;
        if ($c->{step} >= @cut_steps) {
            $c->{close_after_write} = 1;
            $sel_r->remove($c->{sock});
            drop($c) unless length $c->{out};
        }
    } elsif ($c->{peer}) {
        queue($c->{peer}, $buf);
    } elsif ($c->{state} eq 'request') {
        $c->{in} .= $buf;
        my ($reply, $target, $used) = socks4_request($c);
        return unless defined $reply;
        queue($c, $reply);
        if ($target) {
            add_conn($target, state => 'target', peer => $c);
            $c->{peer} = $conn{key_of($target)};
            $c->{state} = 'relay';
            # Octets the client sent right after its request go on to the target.
            queue($c->{peer}, substr($c->{in}, $used)) if length $c->{in} > $used;
        } else {
            $c->{close_after_write} = 1;
            $sel_r->remove($c->{sock});
        }
    }
}

while (1) {
    # Stop reading from a peer whose partner has too much queued.
    for my $c (values %conn) {
        next unless $c->{peer} && !$c->{close_after_write};
        if (length $c->{peer}{out} > $MAX_PENDING) { $sel_r->remove($c->{sock}) }
        else { $sel_r->add($c->{sock}) }
    }
    my ($readable, $writable) = IO::Select->select($sel_r, $sel_w, undef, 1);
    for my $s (@{$writable || []}) {
        my $c = $conn{key_of($s)} or next;
        flush($c);
    }
    for my $s (@{$readable || []}) {
        if ($s == $listen) {
            while (my $client = $listen->accept) {
                add_conn($client, state => 'request', step => 0);
            }
            next;
        }
        my $c = $conn{key_of($s)} or next;
        on_readable($c);
    }
}
