#!/usr/bin/python3
"""Writes tests/internal/uuencode_cases.h: x-uuencode payloads, well formed
and not, with what Python's email package (policy default) does with them
in get_payload(decode=True), the expectations of the decoder's table test;
and Content-Transfer-Encoding values with whether Python decodes them so.

Usage: /usr/bin/python3 tests/tools/uuencode_cases.py |
         clang-format --assume-filename=tests/internal/uuencode_cases.h > tests/internal/uuencode_cases.h

Run it by hand when a case is added; the suite reads the committed table.
When Python cannot decode a payload it returns it undecoded; the table
then names the reason (the error its decoder raised) instead of bytes.
"""
import binascii
import email
import email.message
import email.policy

from mime_params_cases import literal


def encoded(data, eol=b'\n', backtick=True, head=b'begin 644 file.bin'):
    out = head + eol
    for i in range(0, len(data), 45):
        out += binascii.b2a_uu(data[i:i + 45], backtick=backtick)[:-1] + eol
    return out + (b'`' if backtick else b' ') + eol + b'end' + eol


TEXT = b'Uuencoded text: the quick brown fox jumps over the lazy dog, 0123456789.\n' * 3
BINARY = bytes(range(256))

PAYLOADS = [
    ('LF line ends, backquote padding', encoded(TEXT)),
    ('CR LF line ends, space padding', encoded(BINARY, b'\r\n', False)),
    ('CR line ends', encoded(TEXT, b'\r')),
    ('mixed line ends', b'begin 644 x\r\n#86)C\n#9&5F\r`\r\nend\n'),
    ('text before the begin line, empty lines in it', b'Here it is:\n\n\nbegin 600 a.txt\n#86)C\n`\nend\n'),
    ('no end line: the data to its end', b'begin 644 x\n#86)C\n#9&5F\n'),
    ('text after the end line is not read', b'begin 644 x\n#86)C\nend\n\n#9&5F\nnot uuencode at all ~~~\n'),
    ('end between spaces, tabs and a form feed', b'begin 644 x\n#86)C\n \t end\x0c \nM86)C\n'),
    ('end after a vertical tab is a data line', b'begin 644 x\n#86)C\n\x0bend\n'),
    ('END in capitals is a data line', b'begin 644 x\n#86)C\nEND\nend\n'),
    ('garbage after the characters a line needs (broken encoders)', b'begin 644 x\n#86)Cxyz~~\x01\nend\n'),
    ('a short line reads as zeros', b'begin 644 x\n&86)\nend\n'),
    ('a line whose length is 0 with more on it', b'begin 644 x\n` garbage\n#86)C\nend\n'),
    ('a line that begins with a control byte', b'begin 644 x\n\t' + b'!' * 56 + b'\nend\n'),
    ('mode with a 0o prefix and underscores', b'begin 0o6_4_4 x\n#86)C\nend\n'),
    ('mode with white space and a sign', b'begin \t+644\x0b x\n#86)C\nend\n'),
    ('mode with white space after its sign: no begin line', b'begin +\t644 x\n#86)C\nend\n'),
    ('begin line without a file name', b'begin 644\n#86)C\nend\n'),
    ('begin line that is the last line', b'begin 644 x'),
    ('a bad mode, then a good begin line', b'begin 8 x\n#86)C\nbegin 644 y\n#9&5F\nend\n'),
    ('two spaces after begin: no begin line', b'begin  644 x\n#86)C\nend\n'),
    ('Begin in capitals: no begin line', b'Begin 644 x\n#86)C\nend\n'),
    ('no begin line at all', b'#86)C\nend\n'),
    ('empty payload', b''),
    ('an empty line in the data', b'begin 644 x\n#86)C\n\n#9&5F\nend\n'),
    ('an empty line just after the begin line', b'begin 644 x\r\n\r\n#86)C\r\nend\r\n'),
    ('a lower-case letter in the data', b'begin 644 x\n#86)c\nend\n'),
    ('a second begin line inside the data', b'begin 644 x\n#86)C\nbegin 644 y\n#86)C\nend\n'),
    ('a byte above 0x7F in the data', b'begin 644 x\n#86\xa9C\nend\n'),
]

ENCODINGS = [b'x-uuencode', b'X-UUENCODE', b'uuencode', b'uue', b'x-uue', b' \tuue', b'x-uuencode ',
             b'x-uuencode (c)', b'"x-uuencode"', b'\r\n x-uuencode', b'x-\r\n uuencode', b'base64', b'']

OUTCOMES = {'`begin` line not found': 'NoBeginLine', 'Truncated input': 'EmptyLine'}


def message(encoding, body):
    raw = b'Content-Type: application/octet-stream\r\nContent-Transfer-Encoding:' + encoding + b'\r\n\r\n' + body
    return email.message_from_bytes(raw, policy=email.policy.default)


def main():
    print('// uuencode_cases.h - x-uuencode payloads and what Python\'s email package (policy')
    print('// default) makes of them. Written by tests/tools/uuencode_cases.py; run it by hand')
    print('// to change the table.')
    print('#ifndef EML_TESTS_UUENCODE_CASES_H')
    print('#define EML_TESTS_UUENCODE_CASES_H')
    print()
    print('#include <string_view>')
    print()
    print('#include "codec/uuencode.h"')
    print()
    print('namespace uutest {')
    print()
    print('using namespace std::string_view_literals;')
    print('using eml::UuencodeOutcome;')
    print()
    print('struct UuCase {')
    print('    std::string_view what;')
    print('    std::string_view payload;')
    print('    UuencodeOutcome outcome;  // Decoded, or why Python returns the payload undecoded')
    print('    std::string_view bytes;   // get_payload(decode=True) when Decoded')
    print('};')
    print()
    print('inline const UuCase kPythonPayloads[] = {')
    for what, body in PAYLOADS:
        decoded = message(b' x-uuencode', body).get_payload(decode=True)
        try:
            email.message._decode_uu(body)
            outcome = 'Decoded'
        except ValueError as error:
            outcome = OUTCOMES.get(str(error), 'BadCharacter')
            assert decoded == body
            decoded = b''
        print('    {%s,\n     %s,\n     UuencodeOutcome::%s,\n     %s},' % (literal(what.encode()), literal(body), outcome,
                                                                          literal(decoded)))
    print('};')
    print()
    print('struct EncodingCase {')
    print('    std::string_view value;  // Content-Transfer-Encoding after the colon')
    print('    bool uuencode;           // Python decodes the part as x-uuencode')
    print('};')
    print()
    print('inline const EncodingCase kPythonEncodings[] = {')
    body = encoded(b'abc')
    for value in ENCODINGS:
        decodes = message(value, body).get_payload(decode=True) == b'abc'
        print('    {%s, %s},' % (literal(value), 'true' if decodes else 'false'))
    print('};')
    print()
    print('}  // namespace uutest')
    print()
    print('#endif  // EML_TESTS_UUENCODE_CASES_H')


if __name__ == '__main__':
    main()
