#!/usr/bin/python3
"""Writes tests/internal/mime_params_cases.h: header field values with what
Python's email package (policy default) makes of them, the expectations of
the MIME parameter parser's table test.

Usage: /usr/bin/python3 tests/tools/mime_params_cases.py |
         clang-format --assume-filename=tests/internal/mime_params_cases.h > tests/internal/mime_params_cases.h

Run it by hand when a case is added; the suite reads the committed table.
Each case is a Content-Type value and a Content-Disposition value (None:
the header has no such field), and the charset that RFC 2231 names for the
name and the file name when one does ('' otherwise). Python gives text;
the table holds that text encoded in that charset (UTF-8 when there is
none), which is what the parser hands over with the charset beside it.
"""
import base64
import email
import email.policy

CR = '\r\n'

CASES = [
    # (what, content-type, content-disposition, rfc2231 charset of the name)
    ('name not the first parameter',
     b' application/pdf; charset=us-ascii; x-mac-type="50444620";\r\n\tname="report.pdf"', None, ''),
    ('quoted name with escapes', b' text/plain; name="say \\"hi\\" \\\\ back\\slash.txt"', None, ''),
    ('RFC 2231 continuations, encoded and plain segments, non-UTF-8 charset',
     b" application/octet-stream;\r\n name*0*=iso-8859-1'fr'caf%E9%20cr%E8;\r\n name*1*=me%20br%FBl%E9e;\r\n name*2=\".txt\"",
     None, 'iso-8859-1'),
    ('RFC 2231 sections out of order, a UTF-8 character split between them',
     b" text/plain; name*1*=%A9.txt; name*0*=utf-8''caf%C3", None, 'utf-8'),
    ('RFC 2231 percent escapes broken', b" text/plain; name*=utf-8''100%25%2x%4%", None, 'utf-8'),
    ('RFC 2231 without charset', b" text/plain; name*=''plain%20name.txt", None, ''),
    ('RFC 2231 with a language', b" text/plain; name*=utf-8'en'%E2%82%AC%20rates.pdf", None, 'utf-8'),
    ('RFC 2231 value written in quotes', b" text/plain; name*=\"UTF-8''na%C3%AFve.txt\"", None, 'UTF-8'),
    ('RFC 2231 section 0 without charset, not last: dropped', b' text/plain; name*=abc; x=1', None, ''),
    ('RFC 2231 section 0 without charset, last: taken', b' text/plain; x=1; name*=abc', None, ''),
    ('plain sections with a gap: the first only', b' text/plain; name*0=a; name*2=c', None, ''),
    ('encoded sections with a gap: both', b' text/plain; name*0*=a; name*2*=c', None, ''),
    ('plain name and a section 1', b' text/plain; name=a; name*1=b', None, ''),
    ('RFC 2231 sections in other spellings are another parameter', b' text/plain; name*0=a; NAME*1=b', None, ''),
    ('duplicate name: the first', b' text/plain; name="first.txt"; name="second.txt"', None, ''),
    ('duplicate in other case: the first', b' text/plain; Name=first.txt; name=second.txt', None, ''),
    ('encoded and plain duplicates: the first', b" text/plain; name*=utf-8''enc.txt; name=plain.txt", None, 'utf-8'),
    ('empty quoted name', b' text/plain; name=""', None, ''),
    ('name without value', b' text/plain; name; x=1', None, ''),
    ('name with "=" and nothing after it: dropped, the next taken', b' text/plain; name=; name=b.txt', None, ''),
    ('bare value ends at a tspecial', b' text/plain; name=a/b.txt', None, ''),
    ('bare value with a quote in it: dropped', b" text/plain; name=it's.txt", None, ''),
    ('comments around a value', b' text/plain; name=(one)a.txt(two); x=1', None, ''),
    ('comments everywhere in the boundary',
     b' multipart/mixed ; (c) boundary (c) = (c) "abc" (trailing (nested))', None, ''),
    ('blanks around "="', b' text/plain; NAME = "a b.txt" ; x', None, ''),
    ('folded inside the quotes: the blank stays', b' text/plain; name="a\r\n b.txt"', None, ''),
    ('quoted name padded with spaces', b' text/plain; name="  padded.txt  "', None, ''),
    ('quoted name in angle brackets', b' text/plain; name="<x.txt>"', None, ''),
    ('UTF-8 name ending in a no-break space', b' text/plain; name="report.pdf\xc2\xa0"', None, ''),
    ('raw UTF-8 name', b' text/plain; name="caf\xc3\xa9.txt"', None, ''),
    ('boundary folded inside its quotes', b' multipart/mixed;\r\n\tboundary="----=_NextPart\r\n\t_000_0012"', None, ''),
    ('boundary with trailing spaces', b' multipart/mixed; boundary="simple boundary  "', None, ''),
    ('bare boundary', b' Multipart/Mixed; BOUNDARY=Apple-Mail-13-196941151', None, ''),
    ('bare boundary ends at "="', b' multipart/mixed; boundary=----=_NextPart_000', None, ''),
    ('boundary not the first parameter, folded',
     b' multipart/related;\r\n\ttype="text/html";\r\n\tboundary="b1_a3f"', None, ''),
    ('empty boundary', b' multipart/mixed; boundary=""', None, ''),
    ('boundary with escaped quotes', b' multipart/mixed; boundary="\\"abc\\""', None, ''),
    ('quoted charset', b' text/plain; charset="ISO-8859-1"', None, ''),
    ('charset in capitals with a comment', b' TEXT/PLAIN; CHARSET=Utf-8 (c)', None, ''),
    ('charset in RFC 2231 form', b" text/plain; charset*=us-ascii''UTF-8", None, ''),
    ('charset with a non-ASCII byte', b' text/plain; charset="caf\xc3\xa9"', None, ''),
    ('type in capitals', b' TEXT/HTML; charset=x', None, ''),
    ('type without subtype', b' text', None, ''),
    ('type with two slashes', b' text/plain/x', None, ''),
    ('type with blanks around the slash', b' multipart / mixed; boundary=abc', None, ''),
    ('empty field', b'', None, ''),
    ('parameters without a type', b'; name=a.txt', None, ''),
    ('name=value in place of the type', b' name="foo.txt"', None, ''),
    ('disposition filename before type name',
     b' text/plain; name="from-type.txt"', b' attachment; filename="from-disposition.txt"', ''),
    ('disposition without filename: type name',
     b' text/plain; name="from-type.txt"', b' ATTACHMENT', ''),
    ('empty disposition filename wins', b' text/plain; name="x.txt"', b' attachment; filename=""', ''),
    ('disposition filename not first, RFC 2231, non-UTF-8 charset',
     b' image/jpeg', b" attachment; size=1234;\r\n\tfilename*=ISO-8859-1''Eelanal%FC%FCsi%20p%E4ring.jpg", 'ISO-8859-1'),
    ('disposition filename in continuations',
     b' text/plain', b" attachment;\r\n\tfilename*0*=utf-8''%E3%81%8B%E3%81%8D;\r\n\tfilename*1*=%E3%81%8F.txt", 'utf-8'),
    ('inline disposition with a file name', b' image/png', b' inline; filename="logo.png"', ''),
    ('other disposition', b' text/plain', b' form-data; name="field"', ''),
    ('empty disposition', b' text/plain; name="t.txt"', b'', ''),
    ('disposition that is name=value', b' text/plain', b' filename=foo.txt; x=1', ''),
    ('no header fields', None, None, ''),
]

BYTE_CHARSETS = {'', 'utf-8', 'utf8', 'utf_8', 'us-ascii', 'us_ascii', 'ascii'}


def literal(data):
    """A C++ string_view literal of data, in pieces of at most 90 characters."""
    if data is None:
        return 'std::nullopt'
    units = []
    for b in data:
        c = chr(b)
        if c in '"\\':
            units.append('\\' + c)
        elif 32 <= b < 127 and c != '?':
            units.append(c)
        else:
            units.append('\\%03o' % b)
    pieces, piece = [], ''
    for unit in units:
        if len(piece) + len(unit) > 90:
            pieces.append(piece)
            piece = ''
        piece += unit
    pieces.append(piece)
    return ' '.join('"%s"' % p for p in pieces) + 'sv'


def expect(value, charset):
    if value is None:
        return '{false, ""sv, ""sv}'
    data = value.encode(charset or 'utf-8')
    return '{true, %s, %s}' % (literal(data), literal(charset.encode()))


def item(value, charset):
    if value is None:
        return 'std::nullopt'
    data = value.encode(charset or 'utf-8')
    if data and charset.lower() not in BYTE_CHARSETS:
        data = b'=?' + charset.encode() + b'?B?' + base64.b64encode(data) + b'?='
    return literal(data)


def main():
    print('// mime_params_cases.h - header field values and what Python\'s email package')
    print('// (policy default) makes of them. Written by tests/tools/mime_params_cases.py;')
    print('// run it by hand to change the table.')
    print('#ifndef EML_TESTS_MIME_PARAMS_CASES_H')
    print('#define EML_TESTS_MIME_PARAMS_CASES_H')
    print()
    print('#include <optional>')
    print('#include <string_view>')
    print()
    print('#include "structure/mime_params.h"')
    print()
    print('namespace paramtest {')
    print()
    print('using namespace std::string_view_literals;')
    print('using eml::mime::Disposition;')
    print()
    print('struct Expected {')
    print('    bool found;')
    print('    std::string_view bytes;    // the text in the charset below (UTF-8 when none)')
    print('    std::string_view charset;  // the RFC 2231 charset the reader reports')
    print('};')
    print()
    print('struct ParamCase {')
    print('    std::string_view what;')
    print('    std::optional<std::string_view> contentType;  // nullopt: no such field')
    print('    std::optional<std::string_view> disposition;')
    print('    std::string_view type;                         // get_content_type()')
    print('    Disposition dispositionType;                   // get_content_disposition()')
    print('    Expected name;                                 // get_param("name")')
    print('    Expected boundary;                             // get_boundary()')
    print('    Expected charset;                              // get_content_charset()')
    print('    Expected fileName;                             // get_filename()')
    print('    std::optional<std::string_view> itemName;      // the host\'s form of it')
    print('};')
    print()
    print('inline const ParamCase kPythonCases[] = {')
    for what, ct, cd, charset in CASES:
        raw = b''
        if ct is not None:
            raw += b'Content-Type:' + ct + b'\r\n'
        if cd is not None:
            raw += b'Content-Disposition:' + cd + b'\r\n'
        m = email.message_from_bytes(raw + b'\r\nbody\r\n', policy=email.policy.default)
        disposition = {None: 'None', 'attachment': 'Attachment', 'inline': 'Inline'}.get(
            m.get_content_disposition(), 'Other')
        print('    {%s,' % literal(what.encode()))
        print('     %s,' % literal(ct))
        print('     %s,' % literal(cd))
        print('     %s, Disposition::%s,' % (literal(m.get_content_type().encode()), disposition))
        print('     %s,' % expect(m.get_param('name'), charset))
        print('     %s,' % expect(m.get_boundary(), ''))
        print('     %s,' % expect(m.get_content_charset(), ''))
        print('     %s,' % expect(m.get_filename(), charset))
        print('     %s},' % item(m.get_filename(), charset))
    print('};')
    print()
    print('}  // namespace paramtest')
    print()
    print('#endif  // EML_TESTS_MIME_PARAMS_CASES_H')


if __name__ == '__main__':
    main()
