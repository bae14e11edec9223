// uuencode_cases.h - x-uuencode payloads and what Python's email package (policy
// default) makes of them. Written by tests/tools/uuencode_cases.py; run it by hand
// to change the table.
#ifndef EML_TESTS_UUENCODE_CASES_H
#define EML_TESTS_UUENCODE_CASES_H

#include <string_view>

#include "codec/uuencode.h"

namespace uutest {

using namespace std::string_view_literals;
using eml::UuencodeOutcome;

// Two constant tables pair inputs with expected results, so the tests that loop over them need no
// Python at run time. Each payload row goes through the uuencode step decoder whole, cut at each
// position, trickled through small rooms and counted with a null output, so one new row is covered
// by all of those passes. Each encoding row goes through the header field parser instead and
// checks only whether the value selects uuencode. The rows are independent of each other, and
// their order carries no meaning.
struct UuCase {
    // Printed with a failed comparison as the only clue to the row, so it should stay distinct
    // within the table.
    std::string_view what;
    // Raw body bytes, line ends included. The split test decodes a payload of n bytes n + 1 times,
    // so the 11 bytes of "begin 644 x" cost 12 runs and a long payload costs quadratically more.
    std::string_view payload;
    // Empty lines are harmless before the begin line but give EmptyLine after it; a line holding
    // one space is not empty, its length is 0. The length character is masked to six bits, while
    // the data characters a line needs are range-checked. Thus a second "begin" line reads 'b' as
    // length 2 and then fails on 'e' with BadCharacter, and a vertical tab before "end" reads as
    // length 43 and fails on the same letter.
    UuencodeOutcome outcome;  // Decoded, or why Python returns the payload undecoded
    // Compared with this field only when outcome is Decoded. For the other outcomes "" does not
    // promise that nothing was written: lines before the bad one may already have produced output.
    // Empty can also be a real result, as for a begin line with nothing after it.
    std::string_view bytes;   // get_payload(decode=True) when Decoded
};

// A data line starts with its byte count plus 32, then four characters give three bytes. In
// "#86)C", '#' is 3 and the rest are 24, 22, 9 and 35, which pack to 97, 98, 99, "abc". Missing
// characters count as 0, so "&86)" yields 6 bytes, "ab@" and three zeros. The sv suffix keeps the
// length of literals with NUL bytes inside, which a plain pointer would cut short. Escapes use
// three octal digits because a hex escape would swallow the 'e' of a following "end".
inline const UuCase kPythonPayloads[] = {
    {"LF line ends, backquote padding"sv,
     "begin 644 file.bin\012M575E;F-O9&5D('1E>'0Z('1H92!Q=6EC:R!B<F]W;B!F;W@@:G5M<',@;W9E\012M<B"
     "!T:&4@;&%Z>2!D;V<L(#`Q,C,T-38W.#DN\"E5U96YC;V1E9\"!T97AT.B!T\012M:&4@<75I8VL@8G)O=VX@9F]X("
     "&IU;7!S(&]V97(@=&AE(&QA>GD@9&]G+\"`P\012M,3(S-#4V-S@Y+@I5=65N8V]D960@=&5X=#H@=&AE('%U:6-K("
     "&)R;W=N(&9O\012G>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9RP@,#$R,S0U-C<X.2X*\012`\012end\012"sv,
     UuencodeOutcome::Decoded,
     "Uuencoded text: the quick brown fox jumps over the lazy dog, 0123456789.\012Uuencoded text"
     ": the quick brown fox jumps over the lazy dog, 0123456789.\012Uuencoded text: the quick br"
     "own fox jumps over the lazy dog, 0123456789.\012"sv},
    {"CR LF line ends, space padding"sv,
     "begin 644 file.bin\015\012M  $\" P0%!@<(\"0H+# T.#Q 1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BL"
     "L\015\012M+2XO,#$R,S0U-C<X.3H[/#T^/T!!0D-$149'2$E*2TQ-3D]045)35%565UA9\015\012M6EM<75Y\077"
     "8&%B8V1E9F=H:6IK;&UN;W!Q<G-T=79W>'EZ>WQ]\077G^ @8*#A(6&\015\012MAXB)BHN,C8Z/D)&2DY25EI>8F9"
     "J;G)V>GZ\"AHJ.DI::GJ*FJJZRMKJ^PL;*S\015\012MM+6VM[BYNKN\\O;Z_P,'\"P\\3%QL\077(R<K+S,W.S]#1"
     "TM/4U=;7V-G:V]S=WM_@\015\012\077X>+CY.7FY^CIZNOL[>[O\\/'R\\_3U]O\077X^\077K[_/W^_P  \015"
     "\012 \015\012end\015\012"sv,
     UuencodeOutcome::Decoded,
     "\000\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017\020\021\022\023\024\025"
     "\026\027\030\031\032\033\034\035\036\037 !\"#$%&'()*+,-./0123456789:;<=>\077@ABCDEFGHIJKLM"
     "NOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\177\200\201\202\203\204\205\206\207\210"
     "\211\212\213\214\215\216\217\220\221\222\223\224\225\226\227\230\231\232\233\234\235\236"
     "\237\240\241\242\243\244\245\246\247\250\251\252\253\254\255\256\257\260\261\262\263\264"
     "\265\266\267\270\271\272\273\274\275\276\277\300\301\302\303\304\305\306\307\310\311\312"
     "\313\314\315\316\317\320\321\322\323\324\325\326\327\330\331\332\333\334\335\336\337\340"
     "\341\342\343\344\345\346\347\350\351\352\353\354\355\356\357\360\361\362\363\364\365\366"
     "\367\370\371\372\373\374\375\376\377"sv},
    {"CR line ends"sv,
     "begin 644 file.bin\015M575E;F-O9&5D('1E>'0Z('1H92!Q=6EC:R!B<F]W;B!F;W@@:G5M<',@;W9E\015M<B"
     "!T:&4@;&%Z>2!D;V<L(#`Q,C,T-38W.#DN\"E5U96YC;V1E9\"!T97AT.B!T\015M:&4@<75I8VL@8G)O=VX@9F]X("
     "&IU;7!S(&]V97(@=&AE(&QA>GD@9&]G+\"`P\015M,3(S-#4V-S@Y+@I5=65N8V]D960@=&5X=#H@=&AE('%U:6-K("
     "&)R;W=N(&9O\015G>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9RP@,#$R,S0U-C<X.2X*\015`\015end\015"sv,
     UuencodeOutcome::Decoded,
     "Uuencoded text: the quick brown fox jumps over the lazy dog, 0123456789.\012Uuencoded text"
     ": the quick brown fox jumps over the lazy dog, 0123456789.\012Uuencoded text: the quick br"
     "own fox jumps over the lazy dog, 0123456789.\012"sv},
    {"mixed line ends"sv, "begin 644 x\015\012#86)C\012#9&5F\015`\015\012end\012"sv, UuencodeOutcome::Decoded,
     "abcdef"sv},
    {"text before the begin line, empty lines in it"sv,
     "Here it is:\012\012\012begin 600 a.txt\012#86)C\012`\012end\012"sv, UuencodeOutcome::Decoded, "abc"sv},
    {"no end line: the data to its end"sv, "begin 644 x\012#86)C\012#9&5F\012"sv, UuencodeOutcome::Decoded, "abcdef"sv},
    {"text after the end line is not read"sv,
     "begin 644 x\012#86)C\012end\012\012#9&5F\012not uuencode at all ~~~\012"sv, UuencodeOutcome::Decoded, "abc"sv},
    {"end between spaces, tabs and a form feed"sv, "begin 644 x\012#86)C\012 \011 end\014 \012M86)C\012"sv,
     UuencodeOutcome::Decoded, "abc"sv},
    {"end after a vertical tab is a data line"sv, "begin 644 x\012#86)C\012\013end\012"sv,
     UuencodeOutcome::BadCharacter, ""sv},
    {"END in capitals is a data line"sv, "begin 644 x\012#86)C\012END\012end\012"sv, UuencodeOutcome::Decoded,
     "abc\272@\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000"
     "\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000"sv},
    {"garbage after the characters a line needs (broken encoders)"sv, "begin 644 x\012#86)Cxyz~~\001\012end\012"sv,
     UuencodeOutcome::Decoded, "abc"sv},
    {"a short line reads as zeros"sv, "begin 644 x\012&86)\012end\012"sv, UuencodeOutcome::Decoded,
     "ab@\000\000\000"sv},
    {"a line whose length is 0 with more on it"sv, "begin 644 x\012` garbage\012#86)C\012end\012"sv,
     UuencodeOutcome::Decoded, "abc"sv},
    {"a line that begins with a control byte"sv,
     "begin 644 x\012\011!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\012end\012"sv,
     UuencodeOutcome::Decoded,
     "\004\020A\004\020A\004\020A\004\020A\004\020A\004\020A\004\020A\004\020A\004\020A\004\020A"
     "\004\020A\004\020A\004\020A\004\020"sv},
    {"mode with a 0o prefix and underscores"sv, "begin 0o6_4_4 x\012#86)C\012end\012"sv, UuencodeOutcome::Decoded,
     "abc"sv},
    {"mode with white space and a sign"sv, "begin \011+644\013 x\012#86)C\012end\012"sv, UuencodeOutcome::Decoded,
     "abc"sv},
    {"mode with white space after its sign: no begin line"sv, "begin +\011644 x\012#86)C\012end\012"sv,
     UuencodeOutcome::NoBeginLine, ""sv},
    {"begin line without a file name"sv, "begin 644\012#86)C\012end\012"sv, UuencodeOutcome::Decoded, "abc"sv},
    {"begin line that is the last line"sv, "begin 644 x"sv, UuencodeOutcome::Decoded, ""sv},
    {"a bad mode, then a good begin line"sv, "begin 8 x\012#86)C\012begin 644 y\012#9&5F\012end\012"sv,
     UuencodeOutcome::Decoded, "def"sv},
    {"two spaces after begin: no begin line"sv, "begin  644 x\012#86)C\012end\012"sv, UuencodeOutcome::NoBeginLine,
     ""sv},
    {"Begin in capitals: no begin line"sv, "Begin 644 x\012#86)C\012end\012"sv, UuencodeOutcome::NoBeginLine, ""sv},
    {"no begin line at all"sv, "#86)C\012end\012"sv, UuencodeOutcome::NoBeginLine, ""sv},
    {"empty payload"sv, ""sv, UuencodeOutcome::NoBeginLine, ""sv},
    {"an empty line in the data"sv, "begin 644 x\012#86)C\012\012#9&5F\012end\012"sv, UuencodeOutcome::EmptyLine, ""sv},
    {"an empty line just after the begin line"sv, "begin 644 x\015\012\015\012#86)C\015\012end\015\012"sv,
     UuencodeOutcome::EmptyLine, ""sv},
    {"a lower-case letter in the data"sv, "begin 644 x\012#86)c\012end\012"sv, UuencodeOutcome::BadCharacter, ""sv},
    {"a second begin line inside the data"sv, "begin 644 x\012#86)C\012begin 644 y\012#86)C\012end\012"sv,
     UuencodeOutcome::BadCharacter, ""sv},
    {"a byte above 0x7F in the data"sv, "begin 644 x\012#86\251C\012end\012"sv, UuencodeOutcome::BadCharacter, ""sv},
};

// The test passes value through mime::fieldValue and then mime::transferCoding, so a row covers
// the trimming and the name comparison together.
struct EncodingCase {
    // Leading blanks belong to the value here, since the parser has to skip them: " \011uue" still
    // matches.
    std::string_view value;  // Content-Transfer-Encoding after the colon
    // False means only "not uuencode"; it does not say which other coding applies, so base64 is
    // false as well.
    bool uuencode;           // Python decodes the part as x-uuencode
};

// Case is ignored and leading spaces or tabs are skipped, but the rest must match exactly: a
// trailing space, a comment, quotes or a folded line turns a known name into a false row. Tidying
// the white space in these literals would change what they test.
inline const EncodingCase kPythonEncodings[] = {
    {"x-uuencode"sv, true},
    {"X-UUENCODE"sv, true},
    {"uuencode"sv, true},
    {"uue"sv, true},
    {"x-uue"sv, true},
    {" \011uue"sv, true},
    {"x-uuencode "sv, false},
    {"x-uuencode (c)"sv, false},
    {"\"x-uuencode\""sv, false},
    {"\015\012 x-uuencode"sv, false},
    {"x-\015\012 uuencode"sv, false},
    {"base64"sv, false},
    {""sv, false},
};

}  // namespace uutest

#endif  // EML_TESTS_UUENCODE_CASES_H
