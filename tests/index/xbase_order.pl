#!/usr/bin/perl
# Prints the record numbers of one tag of an .MDX in the order Perl's XBase::Index walks it,
# one per line. Usage: xbase_order.pl FILE.MDX TAG
use strict;
use warnings;
use XBase::Index;

my ($file, $tag) = @ARGV;
my $index = XBase::Index->new($file, tag => $tag) or die XBase::Index->errstr;
$index->prepare_select or die $index->errstr;
while (my ($key, $recno) = $index->fetch) {
  print "$recno\n";
}
