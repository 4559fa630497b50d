#!/usr/bin/python3
"""Prints a dBASE table's records as python3-dbfread reads them, one line per record, in the
form the engine tests compare against: active records first, then deleted ones.

  usage: dbf_values.py TABLE.DBF

Each line: 'A' or 'D', then one tab-separated item per field:
  C   hex of the bytes (trailing blanks and NULs dropped)
  N F the number as Python prints it, or None
  D   YYYYMMDD, or None
  L   T, F or None
  M B G  length:fnv1a64 of the value's bytes, or None

dbfread reads dBASE IV memo values with a fixed block size of 512 and takes their stored length
as the length of the text alone, so for tables with a dBASE IV memo file (version 0x8B) the memo
values are taken from Perl's XBase module (libdbd-xbase-perl), the other independent reader.
"""
import subprocess
import sys

from dbfread import DBF


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return '%016x' % h


def item(field, value):
    t = field.type
    if value is None:
        return 'None'
    if t == 'C':
        return value.encode('latin-1').hex()
    if t in 'NF':
        return repr(value)
    if t == 'D':
        return value.strftime('%Y%m%d')
    if t == 'L':
        return 'T' if value else 'F'
    if t in 'MBG':
        data = value if isinstance(value, bytes) else value.encode('latin-1')
        return '%d:%s' % (len(data), fnv1a64(data))
    return repr(value)


PERL_MEMOS = r"""
use XBase;
my $t = new XBase($ARGV[0]) or die XBase->errstr;
my @types = $t->field_types;
for my $i (0 .. $t->last_record) {
  my @r = $t->get_record($i);
  my @out;
  for my $j (0 .. $#types) {
    next unless $types[$j] =~ /^[MBG]$/;
    my $v = $r[$j + 1];
    push @out, (defined $v && length $v) ? unpack("H*", $v) : "None";
  }
  print join("\t", ($r[0] ? "D" : "A"), @out), "\n";
}
"""


def perl_memos(path):
    """Memo values of every record in file order, as (mark, [bytes or None]) pairs."""
    out = subprocess.run(['perl', '-e', PERL_MEMOS, path], check=True, capture_output=True,
                         text=True).stdout
    rows = []
    for line in out.splitlines():
        items = line.split('\t')
        rows.append((items[0], [None if v == 'None' else bytes.fromhex(v) for v in items[1:]]))
    return rows


def main():
    # Values by position: a table may hold two fields of one name (infused dbase_03).
    table = DBF(sys.argv[1], encoding='latin-1', load=True, char_decode_errors='strict',
                recfactory=lambda items: [v for _, v in items])
    with open(sys.argv[1], 'rb') as f:
        version = f.read(1)[0]
    memos = {}
    if version == 0x8B:
        rows = perl_memos(sys.argv[1])
        memos = {'A': [r[1] for r in rows if r[0] == 'A'], 'D': [r[1] for r in rows if r[0] == 'D']}
    for mark, records in (('A', table.records), ('D', table.deleted)):
        for n, rec in enumerate(records):
            out = [mark]
            k = 0
            for field, value in zip(table.fields, rec):
                if memos and field.type in 'MBG':
                    value = memos[mark][n][k]
                    k += 1
                out.append(item(field, value))
            print('\t'.join(out))


if __name__ == '__main__':
    main()
