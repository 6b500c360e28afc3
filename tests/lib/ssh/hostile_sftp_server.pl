#!/usr/bin/perl
# A hostile SFTP server, run by the test sshd as its "sftp" subsystem: it
# speaks just enough SFTP version 3 to reach the one reply that the case
# named by the first argument gets wrong. Requests it has no case for get a
# plain answer (a handle for OPEN and OPENDIR, OK for the rest).
use strict;
use warnings;

binmode STDIN;
binmode STDOUT;
my $case = shift // '';

sub read_exactly {
    my ($n) = @_;
    my $buf = '';
    while (length($buf) < $n) {
        my $got = sysread(STDIN, $buf, $n - length($buf), length($buf));
        exit 0 unless $got;
    }
    return $buf;
}

sub send_raw {
    my ($bytes) = @_;
    my $at = 0;
    while ($at < length $bytes) {
        my $wrote = syswrite(STDOUT, $bytes, length($bytes) - $at, $at);
        exit 0 unless defined $wrote;
        $at += $wrote;
    }
}

sub str { return pack('N', length $_[0]) . $_[0]; }
sub packet { return pack('N', length $_[0]) . $_[0]; }
sub status { my ($id, $code, $text) = @_; return packet(pack('CNN', 101, $id, $code) . str($text) . str('')); }
sub handle { my ($id, $h) = @_; return packet(pack('CN', 102, $id) . str($h)); }
sub name1 { my ($id, $n) = @_; return packet(pack('CNN', 104, $id, 1) . str($n) . str($n) . pack('N', 0)); }

# Reads until the client goes away.
sub drain {
    my $buf;
    1 while sysread(STDIN, $buf, 65536);
    exit 0;
}

sub request {
    my $length = unpack('N', read_exactly(4));
    my $body = read_exactly($length);
    my ($type, $id) = unpack('CN', $body);
    return ($type, $id, substr($body, 5));
}

read_exactly(unpack('N', read_exactly(4))); # INIT

exit 0 if $case eq 'nothing_at_all';
if ($case eq 'not_version') {
    send_raw(status(0, 0, 'hello'));
    drain();
}
if ($case eq 'big_extensions') {
    send_raw(packet(pack('CN', 2, 3) . str('big@example.com') . str('x' x (8 * 1024 * 1024))));
    drain();
}
if ($case eq 'version_truncated') {
    send_raw(packet(pack('CN', 2, 3) . str('posix-rename@openssh.com') . pack('N', 100) . 'ab'));
    drain();
}
my $extensions = str('posix-rename@openssh.com') . str('1') . str('fsync@openssh.com') . str('1');
$extensions = '' if $case eq 'plain_rename';
if ($case eq 'many_extensions') {
    $extensions .= str("junk$_\@example.com") . str('1') for 1 .. 100;
    $extensions .= str('n' x 1000) . str('1');
}
send_raw(packet(pack('CN', 2, 3) . $extensions));
exit 0 if $case eq 'exit_after_version';

my $realpaths = 0;
my $listed = 0;
for (;;) {
    my ($type, $id, $rest) = request();
    if ($type == 3 || $type == 11) { # OPEN, OPENDIR
        if ($case eq 'truncated_handle') {
            send_raw(packet(pack('CN', 102, $id) . pack('N', 50) . 'ab'));
        } elsif ($case eq 'big_handle') {
            send_raw(handle($id, 'h' x (100 * 1024)));
        } else {
            send_raw(handle($id, 'h1'));
        }
        next;
    }
    if ($case eq 'zero_length') {
        send_raw(pack('N', 0));
        drain();
    }
    if ($case eq 'huge_length') {
        send_raw(pack('N', 0xFFFFFFF0) . ('x' x 1000));
        drain();
    }
    if ($case eq 'unknown_id') {
        send_raw(name1($id + 1000, '/nowhere'));
        drain();
    }
    if ($case eq 'exit_mid_packet') {
        send_raw(pack('N', 100) . pack('CN', 104, $id) . 'ab');
        exit 0;
    }
    if ($type == 16) { # REALPATH
        ++$realpaths;
        if ($case eq 'truncated_realpath') {
            send_raw(packet(pack('CNN', 104, $id, 1) . pack('N', 100) . 'abc'));
        } elsif ($case eq 'wrong_type' && $realpaths == 1) {
            send_raw(handle($id, 'h1'));
        } else {
            send_raw(name1($id, '/home/hostile'));
        }
        next;
    }
    if ($type == 12) { # READDIR
        if ($case eq 'truncated_entry') {
            send_raw(packet(pack('CNN', 104, $id, 1) . str('agent.json') . pack('N', 80) . 'drwx'));
        } elsif ($case eq 'odd_names' && !$listed++) {
            my @names = ('../../etc/passwd', '', '.', '..', 'sub/agent.json', 'agent.json');
            my $entries = join('', map { str($_) . str($_) . pack('N', 0) } @names);
            send_raw(packet(pack('CNN', 104, $id, scalar @names) . $entries));
        } elsif ($case eq 'huge_count') {
            send_raw(packet(pack('CNN', 104, $id, 0x80000000) . str('agent.json') . str('agent.json') . pack('N', 0)));
        } else {
            send_raw(status($id, 1, 'End of file'));
        }
        next;
    }
    if ($type == 5) { # READ: handle, offset, length
        my $handle_length = unpack('N', $rest);
        my $asked = unpack('N', substr($rest, 4 + $handle_length + 8, 4));
        if ($case eq 'data_too_long') {
            send_raw(packet(pack('CN', 103, $id) . str('d' x ($asked + 10))));
            next;
        }
        if ($case eq 'endless_data') {
            send_raw(packet(pack('CN', 103, $id) . str('z' x $asked))) for 1 .. 1_000_000_000;
        }
    }
    if ($case eq 'status_no_code') {
        send_raw(packet(pack('CN', 101, $id)));
        next;
    }
    if ($case eq 'plain_rename' && $type == 200) {
        send_raw(status($id, 8, 'extended request sent'));
        next;
    }
    if ($case eq 'many_extensions' && $type == 18) {
        send_raw(status($id, 8, 'plain rename sent'));
        next;
    }
    send_raw(status($id, 0, ''));
}
