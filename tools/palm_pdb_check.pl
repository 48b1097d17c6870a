#!/usr/bin/perl
# Loads a database file with the independent Palm::PDB reader and prints what that reader saw,
# one "key=value" line each, so that tests can compare it with what the builder meant to write.
# Exits non-zero when Palm::PDB cannot load the file.
use strict;
use warnings;
use Palm::PDB;
use Palm::Raw;    # the generic handler, so any type/creator loads as raw records
use Digest::SHA qw(sha256_hex);

my $EPOCH_1904 = 2082844800;

die "usage: palm_pdb_check.pl FILE\n" unless @ARGV == 1;
my $path = $ARGV[0];

my $pdb = Palm::PDB->new;
my $loaded = eval { $pdb->Load($path); 1 };
if (!$loaded) {
    print STDERR "Palm::PDB cannot load $path: $@";
    exit 1;
}

# Palm::PDB splits the attribute word into names; put the word back together from the PalmOS 5
# names, which cover every bit it knows.
my %bits = (
    ResDB => 0x0001, ReadOnly => 0x0002, AppInfoDirty => 0x0004, Backup => 0x0008,
    OKToInstallNewer => 0x0010, ResetAfterInstall => 0x0020, CopyPrevention => 0x0040,
    Stream => 0x0080, Hidden => 0x0100, LaunchableData => 0x0200, Recyclable => 0x0400,
    Bundle => 0x0800, Open => 0x8000,
);
my $attributes = 0;
for my $name (keys %bits) {
    $attributes |= $bits{$name} if $pdb->{attributes}{$name};
}

my @records = @{ $pdb->{records} || [] };
printf "name=%s\n", $pdb->{name};
printf "type=%s\n", $pdb->{type};
printf "creator=%s\n", $pdb->{creator};
printf "attributes=0x%04x\n", $attributes;
printf "version=%d\n", $pdb->{version};
# Palm::PDB turns the header dates into Unix seconds; report them as stored (Palm seconds).
printf "ctime=%d\n", $pdb->{ctime} + $EPOCH_1904;
printf "mtime=%d\n", $pdb->{mtime} + $EPOCH_1904;
printf "baktime=%d\n", $pdb->{baktime} + $EPOCH_1904;
printf "modnum=%d\n", $pdb->{modnum};
printf "uniqueIDseed=%d\n", $pdb->{uniqueIDseed};
printf "records=%d\n", scalar @records;
if (@records) {
    my $record = $records[0];
    my $data = defined $record->{data} ? $record->{data} : '';
    printf "record0.id=%d\n", $record->{id};
    printf "record0.category=%d\n", $record->{category} // 0;
    printf "record0.length=%d\n", length $data;
    printf "record0.sha256=%s\n", sha256_hex($data);
}
exit 0;
