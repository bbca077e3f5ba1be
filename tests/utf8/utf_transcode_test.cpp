// The library's own converter, driven directly: every set of ASCII kernels
// this machine runs (the portable one always) against the others, and, on
// Linux, against ICU over generated valid and ill-formed text.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "transcode_helpers.hpp"
#include "utf_reference.hpp"

namespace {

namespace utf = kintral::process::v2::detail::utf;

using kintral::test::kernel_sets;

std::u16string to_utf16(const std::string& text, const utf::ascii_kernels& kernels) {
    std::u16string out;
    EXPECT_TRUE(kintral::test::sized_utf16(text, kernels, out)) << kernels.name;
    return out;
}

std::string to_utf8(const std::u16string& text, const utf::ascii_kernels& kernels) {
    std::string out;
    EXPECT_TRUE(kintral::test::sized_utf8(text, kernels, out)) << kernels.name;
    return out;
}

// Text with long ASCII runs (the kernels' work) broken by other characters,
// and, when `break_it`, random bytes or lone surrogates dropped in.
std::string generated_utf8(std::mt19937& random, bool break_it) {
    std::string text;
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> run(0, 80);
    for (int piece = 0; piece < 40; ++piece) {
        switch (kind(random)) {
        case 0: text += "\xc3\xa9"; break;
        case 1: text += "\xe4\xb8\xad"; break;
        case 2: text += "\xf0\x9f\x98\x80"; break;
        case 3:
            if (break_it) text += static_cast<char>(std::uniform_int_distribution<int>(0x80, 0xff)(random));
            break;
        default: text.append(static_cast<std::size_t>(run(random)), static_cast<char>('a' + piece % 26));
        }
    }
    return text;
}

std::u32string to_utf32(const std::string& text, const utf::ascii_kernels& kernels) {
    std::u32string out;
    EXPECT_TRUE(kintral::test::sized_utf32(text, kernels, out)) << kernels.name;
    return out;
}

std::string to_utf8(const std::u32string& text, const utf::ascii_kernels& kernels) {
    std::string out;
    EXPECT_TRUE(kintral::test::sized_utf8(text, kernels, out)) << kernels.name;
    return out;
}

// UTF-32 of the same kind, with surrogates and values beyond U+10FFFF
// dropped in when `break_it`.
std::u32string generated_utf32(std::mt19937& random, bool break_it) {
    std::u32string text = to_utf32(generated_utf8(random, false), utf::portable_kernels());
    if (break_it && !text.empty()) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
        text[at] = at % 2 == 0 ? U'\xdc00' : static_cast<char32_t>(0x110000 + at);
    }
    return text;
}

std::u16string generated_utf16(std::mt19937& random, bool break_it) {
    std::u16string text = to_utf16(generated_utf8(random, false), utf::portable_kernels());
    if (break_it && !text.empty()) {
        text[std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random)] = u'\xd800';
    }
    return text;
}

TEST(UtfTranscode, EveryKernelSetAgreesWithTheReference) {
    std::mt19937 random(42);
    for (int round = 0; round < 400; ++round) {
        const bool break_it = round % 2 == 1;
        const std::string narrow = generated_utf8(random, break_it);
        const std::u16string wide = generated_utf16(random, break_it);
        const std::u32string wide32 = generated_utf32(random, break_it);
        const std::u16string expected_wide = kintral::test::reference_utf8_to_utf16(narrow);
        const std::string expected_narrow = kintral::test::reference_utf16_to_utf8(wide);
        const std::u32string expected_wide32 = kintral::test::reference_utf8_to_utf32(narrow);
        const std::string expected_narrow32 = kintral::test::reference_utf32_to_utf8(wide32);
        for (const utf::ascii_kernels* kernels : kernel_sets()) {
            EXPECT_EQ(to_utf16(narrow, *kernels), expected_wide) << kernels->name;
            EXPECT_EQ(to_utf8(wide, *kernels), expected_narrow) << kernels->name;
            EXPECT_EQ(to_utf32(narrow, *kernels), expected_wide32) << kernels->name;
            EXPECT_EQ(to_utf8(wide32, *kernels), expected_narrow32) << kernels->name;
        }
        if (HasFailure()) return;
    }
}

TEST(UtfTranscode, ShortBuffersAreRefusedAtEveryLength) {
    const std::string narrow = std::string(70, 'a') + "\xf0\x9f\x98\x80" + std::string(40, 'b');
    const std::u16string wide = to_utf16(narrow, utf::portable_kernels());
    for (const utf::ascii_kernels* kernels : kernel_sets()) {
        std::u16string wide_out(wide.size(), u'\0');
        std::string narrow_out(narrow.size(), '\0');
        for (std::size_t capacity = 1; capacity < wide.size(); ++capacity) {
            EXPECT_TRUE(utf::utf8_to_utf16(narrow.data(), narrow.size(), wide_out.data(), capacity, *kernels).too_small);
        }
        for (std::size_t capacity = 1; capacity < narrow.size(); ++capacity) {
            EXPECT_TRUE(utf::utf16_to_utf8(wide.data(), wide.size(), narrow_out.data(), capacity, *kernels).too_small);
        }
        const std::u32string wide32 = to_utf32(narrow, utf::portable_kernels());
        std::u32string wide32_out(wide32.size(), U'\0');
        for (std::size_t capacity = 1; capacity < wide32.size(); ++capacity) {
            EXPECT_TRUE(utf::utf8_to_utf32(narrow.data(), narrow.size(), wide32_out.data(), capacity, *kernels).too_small);
        }
        for (std::size_t capacity = 1; capacity < narrow.size(); ++capacity) {
            EXPECT_TRUE(utf::utf32_to_utf8(wide32.data(), wide32.size(), narrow_out.data(), capacity, *kernels).too_small);
        }
    }
}

// The kernels load without regard to alignment: text that starts at any
// address converts as it does from an aligned one.
TEST(UtfTranscode, TextAtAnyAddressConverts) {
    const std::string narrow = std::string(100, 'a') + "\xc3\xa9" + std::string(70, 'b') + "\xf0\x9f\x98\x80" +
                               std::string(65, 'c');
    const std::u16string wide = kintral::test::reference_utf8_to_utf16(narrow);
    const std::u32string wide32 = kintral::test::reference_utf8_to_utf32(narrow);
    for (const utf::ascii_kernels* kernels : kernel_sets()) {
        for (std::size_t offset = 1; offset < 8; ++offset) {
            std::string shifted_narrow(offset, '#');
            shifted_narrow += narrow;
            std::u16string shifted_wide(offset, u'#');
            shifted_wide += wide;
            std::u32string shifted_wide32(offset, U'#');
            shifted_wide32 += wide32;
            std::u16string wide_out(wide.size(), u'\0');
            std::u32string wide32_out(wide32.size(), U'\0');
            std::string narrow_out(narrow.size(), '\0');
            EXPECT_EQ(utf::utf8_to_utf16(shifted_narrow.data() + offset, narrow.size(), wide_out.data(), wide_out.size(),
                                         *kernels).count,
                      wide.size());
            EXPECT_EQ(wide_out, wide) << kernels->name << " at +" << offset;
            EXPECT_EQ(utf::utf8_to_utf32(shifted_narrow.data() + offset, narrow.size(), wide32_out.data(),
                                         wide32_out.size(), *kernels).count,
                      wide32.size());
            EXPECT_EQ(wide32_out, wide32) << kernels->name << " at +" << offset;
            utf::utf16_to_utf8(shifted_wide.data() + offset, wide.size(), narrow_out.data(), narrow_out.size(), *kernels);
            EXPECT_EQ(narrow_out, narrow) << kernels->name << " at +" << offset;
            narrow_out.assign(narrow.size(), '\0');
            utf::utf32_to_utf8(shifted_wide32.data() + offset, wide32.size(), narrow_out.data(), narrow_out.size(),
                               *kernels);
            EXPECT_EQ(narrow_out, narrow) << kernels->name << " at +" << offset;
        }
    }
}

// A buffer larger than the text keeps what lies past the converted code
// units: block stores past a block's own text are only ever overwritten by
// the text after it.
template <class Out, class In, class Convert>
void expect_nothing_written_past(const In& text, Convert convert, const char* what) {
    const Out sentinel = Out(0x5A);
    std::vector<Out> out(text.size() * 4 + 40, sentinel);
    const utf::converted done = convert(text.data(), text.size(), out.data(), out.size());
    ASSERT_FALSE(done.too_small) << what;
    for (std::size_t i = done.count; i < out.size(); ++i) {
        ASSERT_EQ(out[i], sentinel) << what << ": unit " << i << " of a text of " << done.count << " (" << text.size()
                                    << " in)";
    }
}

// The same for `narrow` in all four conversions.
void expect_nothing_written_past_any_way(const std::string& narrow, const utf::ascii_kernels& kernels) {
    const std::u16string wide = to_utf16(narrow, utf::portable_kernels());
    const std::u32string wide32 = to_utf32(narrow, utf::portable_kernels());
    expect_nothing_written_past<char16_t>(
        narrow, [&](auto... a) { return utf::utf8_to_utf16(a..., kernels); }, kernels.name);
    expect_nothing_written_past<char32_t>(
        narrow, [&](auto... a) { return utf::utf8_to_utf32(a..., kernels); }, kernels.name);
    expect_nothing_written_past<char>(wide, [&](auto... a) { return utf::utf16_to_utf8(a..., kernels); }, kernels.name);
    expect_nothing_written_past<char>(
        wide32, [&](auto... a) { return utf::utf32_to_utf8(a..., kernels); }, kernels.name);
}

TEST(UtfTranscode, NothingIsWrittenPastTheText) {
    // ASCII of every length around the block sizes, alone and before
    // other characters.
    for (const utf::ascii_kernels* kernels : kernel_sets()) {
        for (std::size_t length = 0; length <= 140; ++length) {
            for (const char* tail : {"", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"}) {
                expect_nothing_written_past_any_way(std::string(length, 'a') + tail, *kernels);
                if (HasFatalFailure()) return;
            }
        }
        // Runs of two-byte characters and ASCII in every pattern of four,
        // ending in a few ASCII characters: the last block of a run is
        // followed by as little text as there can be.
        for (std::size_t length = 16; length < 48; ++length) {
            for (unsigned pattern = 0; pattern < 16; ++pattern) {
                for (std::size_t tail = 0; tail < 5; ++tail) {
                    std::string narrow;
                    for (std::size_t i = 0; i < length; ++i) narrow += (pattern >> (i % 4)) & 1 ? "\xc3\xa9" : "a";
                    narrow.append(tail, 'b');
                    expect_nothing_written_past_any_way(narrow, *kernels);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// `text` converted into a buffer larger than it needs: the code units
// written, and whether everything past them was left alone.
template <class Unit, class Convert>
std::basic_string<Unit> convert_with_room(std::string_view text, Convert convert, bool& untouched_after) {
    const Unit sentinel = Unit(0x5A);
    std::basic_string<Unit> out(text.size() + 40, sentinel);
    const utf::converted done = convert(text.data(), text.size(), out.data(), out.size());
    untouched_after = !done.too_small && out.find_first_not_of(sentinel, done.count) == std::basic_string<Unit>::npos;
    out.resize(done.too_small ? 0 : done.count);
    return out;
}

// `text` read by every kernel set as `expected16` and `expected32`, into a
// buffer with room to spare (nothing written past what it holds) and into
// one of just the size. The text is read from an allocation of its own
// size, so that the address sanitizer sees a read past it.
void expect_read_as(const std::string& text, const std::u16string& expected16, const std::u32string& expected32) {
    const std::unique_ptr<char[]> alone(new char[text.size()]);
    std::copy(text.begin(), text.end(), alone.get());
    const std::string_view exact(alone.get(), text.size());
    for (const utf::ascii_kernels* kernels : kernel_sets()) {
        bool untouched16 = false;
        bool untouched32 = false;
        EXPECT_EQ(convert_with_room<char16_t>(
                      exact, [&](auto... a) { return utf::utf8_to_utf16(a..., *kernels); }, untouched16),
                  expected16)
            << kernels->name;
        EXPECT_EQ(convert_with_room<char32_t>(
                      exact, [&](auto... a) { return utf::utf8_to_utf32(a..., *kernels); }, untouched32),
                  expected32)
            << kernels->name;
        EXPECT_TRUE(untouched16 && untouched32) << kernels->name;
        EXPECT_EQ(to_utf16(text, *kernels), expected16) << kernels->name;
        EXPECT_EQ(to_utf32(text, *kernels), expected32) << kernels->name;
    }
}

// Text made mostly of two-byte sequences and ASCII, as Latin, Greek or
// Cyrillic text is, with the faults that end such a run dropped in
// anywhere, block boundaries included: a lone lead or continuation, an
// overlong lead, a lead at the very end, longer sequences; converted both
// ways.
TEST(UtfTranscode, RunsOfTwoByteSequencesAgreeWithTheReference) {
    const std::vector<std::string> pieces{"a",        " ",        "\xc3\xa9", "\xd0\x96", "\xdf\xbf", "\xc2\x80",
                                          "\xc3\xa9", "\xd0\x96", "e",        "\xc3",     "\xa9",     "\xc0\x80",
                                          "\xc1\xbf", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xc3\x28"};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> common(0, 8);  // the valid ones
    std::uniform_int_distribution<std::size_t> any(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 120);
    std::uniform_int_distribution<int> fault(0, 30);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int piece = length(random); piece > 0; --piece) text += pieces[fault(random) == 0 ? any(random) : common(random)];
        const std::u16string expected16 = kintral::test::reference_utf8_to_utf16(text);
        const std::u32string expected32 = kintral::test::reference_utf8_to_utf32(text);
        expect_read_as(text, expected16, expected32);
        // And back: what was read (U+FFFD where it was ill-formed) and, in
        // UTF-32, values no two-byte run holds, beyond U+FFFF and beyond
        // what sixteen bits carry, dropped in.
        std::u32string wide32 = expected32;
        if (!wide32.empty() && fault(random) < 10) {
            const char32_t odd[] = {0x7FF, 0x800, 0xD800, 0x7FFF, 0x8000, 0x10000, 0x110000, 0x800007FF, 0xFFFFFFFF};
            wide32[std::uniform_int_distribution<std::size_t>(0, wide32.size() - 1)(random)] =
                odd[std::uniform_int_distribution<std::size_t>(0, std::size(odd) - 1)(random)];
        }
        const std::string expected_from16 = kintral::test::reference_utf16_to_utf8(expected16);
        const std::string expected_from32 = kintral::test::reference_utf32_to_utf8(wide32);
        for (const utf::ascii_kernels* kernels : kernel_sets()) {
            std::string out16(expected16.size() * 3 + 40, 'Z');
            std::string out32(wide32.size() * 4 + 40, 'Z');
            const utf::converted done16 =
                utf::utf16_to_utf8(expected16.data(), expected16.size(), out16.data(), out16.size(), *kernels);
            const utf::converted done32 =
                utf::utf32_to_utf8(wide32.data(), wide32.size(), out32.data(), out32.size(), *kernels);
            EXPECT_EQ(out16.substr(0, done16.count), expected_from16) << kernels->name;
            EXPECT_EQ(out32.substr(0, done32.count), expected_from32) << kernels->name;
            EXPECT_EQ(out16.find_first_not_of('Z', done16.count), std::string::npos) << kernels->name;
            EXPECT_EQ(out32.find_first_not_of('Z', done32.count), std::string::npos) << kernels->name;
        }
        if (HasFailure()) return;
    }
}

TEST(UtfTranscode, Utf32BothWays) {
    const std::string text = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xc0";
    const std::u32string expected = U"a\u00e9\u4e2d\U0001F600\ufffd";
    std::u32string wide(utf::utf8_to_utf32(text.data(), text.size(), nullptr, 0).count, U'\0');
    utf::utf8_to_utf32(text.data(), text.size(), wide.data(), wide.size());
    EXPECT_EQ(wide, expected);
    const std::u32string invalid = U"x\xd800y\x110000";
    std::string narrow(utf::utf32_to_utf8(invalid.data(), invalid.size(), nullptr, 0).count, '\0');
    utf::utf32_to_utf8(invalid.data(), invalid.size(), narrow.data(), narrow.size());
    EXPECT_EQ(narrow, "x\xef\xbf\xbdy\xef\xbf\xbd");
}

}  // namespace

// UTF-8 decoded by the Unicode Standard's table of well-formed byte
// sequences (Table 3-7), each maximal subpart of an ill-formed one replaced
// by one U+FFFD. Written out here because the Windows reference (Wine's
// converter) departs from it for overlong and surrogate forms; on Linux it
// is checked against ICU below.
std::u32string standard_utf8_to_utf32(const std::string& text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned second_low = 0x80;
        unsigned second_high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) second_low = 0xA0;
            if (lead == 0xED) second_high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) second_low = 0x90;
            if (lead == 0xF4) second_high = 0x8F;
        }
        if (length == 0) {
            out += U'\xfffd';
            ++i;
            continue;
        }
        char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
        std::size_t taken = 1;
        for (; taken < length && i + taken < text.size(); ++taken) {
            const unsigned byte = static_cast<unsigned char>(text[i + taken]);
            const unsigned low = taken == 1 ? second_low : 0x80;
            const unsigned high = taken == 1 ? second_high : 0xBF;
            if (byte < low || byte > high) break;
            c = (c << 6) | (byte & 0x3F);
        }
        out += taken == length ? c : U'\xfffd';
        i += taken;
    }
    return out;
}

std::u16string as_utf16(const std::u32string& text) {
    std::u16string out;
    for (const char32_t c : text) {
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Each way a sequence can be ill-formed, at every place in text that
// changes script every few characters (where UTF-32 goes through the
// decoder a character at a time) and alone, against the standard's table:
// what is replaced, and by how many U+FFFD, decides how much of the text
// survives.
TEST(UtfTranscode, IllFormedSequencesAreReplacedAsTheStandardSaysAnywhere) {
    const char* const ill_formed[] = {
        "\x80",             // a lone continuation byte
        "\xc0\xaf",         // overlong two-byte forms
        "\xc1\xbf",
        "\xe0\x80\xaf",     // overlong three-byte forms
        "\xe0\x9f\xbf",
        "\xed\xa0\x80",     // surrogates
        "\xed\xbf\xbf",
        "\xf0\x80\x80\xaf", // overlong four-byte forms
        "\xf0\x8f\xbf\xbf",
        "\xf4\x90\x80\x80", // beyond U+10FFFF
        "\xf5\x80\x80\x80",
        "\xff",
        "\xc3",             // cut short
        "\xe4\xb8",
        "\xf0\x9f\x98",
        "\xe4\x28\xad",     // a byte that does not continue
        "\xf0\x9f\x28\x80",
    };
    const std::string mixed = "Hello \xe4\xb8\x96\xe7\x95\x8c! caf\xc3\xa9 \xf0\x9f\x98\x80 \xd0\x9f\xd1\x80 ok. ";
    for (const char* sequence : ill_formed) {
        for (std::size_t at = 0; at <= 80; ++at) {
            std::string text = (mixed + mixed + mixed).substr(0, at);
            text += sequence;
            text += mixed;
            const std::u32string expected32 = standard_utf8_to_utf32(text);
            const std::u16string expected16 = as_utf16(expected32);
#if !defined(_WIN32)
            ASSERT_EQ(kintral::test::reference_utf8_to_utf32(text), expected32) << "the table itself, at " << at;
#endif
            for (const utf::ascii_kernels* kernels : kernel_sets()) {
                EXPECT_EQ(to_utf16(text, *kernels), expected16) << kernels->name << ": at " << at;
                EXPECT_EQ(to_utf32(text, *kernels), expected32) << kernels->name << ": at " << at;
            }
            if (HasFailure()) return;
        }
        const std::string alone = sequence;
        EXPECT_EQ(to_utf32(alone, utf::portable_kernels()), standard_utf8_to_utf32(alone));
        EXPECT_EQ(to_utf16(alone, utf::portable_kernels()), as_utf16(standard_utf8_to_utf32(alone)));
    }
}

// Text of every script mixed closely, each length of sequence at the ends
// of its range, with every way a sequence can be ill-formed dropped in
// anywhere (block boundaries included): what the kernels for any script
// take, and where they must stop and hand over. The expectation is the
// standard's (the Windows reference departs from it for some of these).
TEST(UtfTranscode, TextOfEveryScriptAgreesWithTheReference) {
    const std::vector<std::string> valid{
        "a", " ", "\xc2\x80", "\xc3\xa9", "\xdf\xbf", "\xe0\xa0\x80", "\xe4\xb8\xad", "\xed\x9f\xbf",
        "\xee\x80\x80", "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"};
    const std::vector<std::string> faults{
        "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf7\xbf\xbf\xbf", "\xc0\x80",
        "\xc1\xbf", "\xe4\xb8", "\xf0\x9f\x98", "\xbf", "\xff", "\xf8\x88\x80\x80\x80", "\xe4\x28\xad", "\xf0\x9f\x28\x80"};
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick_valid(0, valid.size() - 1);
    std::uniform_int_distribution<std::size_t> pick_fault(0, faults.size() - 1);
    std::uniform_int_distribution<int> length(0, 160);
    std::uniform_int_distribution<int> fault(0, 60);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int piece = length(random); piece > 0; --piece) {
            text += fault(random) == 0 ? faults[pick_fault(random)] : valid[pick_valid(random)];
        }
        const std::u32string expected32 = standard_utf8_to_utf32(text);
        expect_read_as(text, as_utf16(expected32), expected32);
        if (HasFailure()) return;
    }
}

// UTF-16 read by the standard's rules into UTF-8: a surrogate pair is one
// character, a surrogate alone U+FFFD.
std::string standard_utf16_to_utf8(const std::u16string& text) {
    std::string out;
    const auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            put(0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00));
        } else {
            put(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        }
    }
    return out;
}

std::string standard_utf32_to_utf8(const std::u32string& text);

// The same characters as UTF-32: pairs joined, lone surrogates kept as
// they are (U+FFFD either way).
std::u32string as_utf32(const std::u16string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else {
            out += unit;
        }
    }
    return out;
}

// `text` into UTF-8 by every kernel set as `expected`, into a buffer with
// room to spare (nothing written past what it holds) and into one of just
// the size, from an allocation of its own size.
template <class Unit>
void expect_written_as(const std::basic_string<Unit>& text, const std::string& expected) {
    const std::unique_ptr<Unit[]> alone(new Unit[text.size()]);
    std::copy(text.begin(), text.end(), alone.get());
    const auto convert = [&](char* out, std::size_t capacity, const utf::ascii_kernels& kernels) {
        if constexpr (sizeof(Unit) == 2) {
            return utf::utf16_to_utf8(alone.get(), text.size(), out, capacity, kernels);
        } else {
            return utf::utf32_to_utf8(alone.get(), text.size(), out, capacity, kernels);
        }
    };
    for (const utf::ascii_kernels* kernels : kernel_sets()) {
        std::string roomy(4 * text.size() + 40, 'Z');
        const utf::converted done = convert(roomy.data(), roomy.size(), *kernels);
        ASSERT_FALSE(done.too_small) << kernels->name;
        EXPECT_EQ(roomy.substr(0, done.count), expected) << kernels->name;
        EXPECT_EQ(roomy.find_first_not_of('Z', done.count), std::string::npos) << kernels->name;
        std::string exact(expected.size(), '\0');
        const utf::converted fitted = convert(exact.data(), exact.size(), *kernels);
        EXPECT_FALSE(fitted.too_small) << kernels->name;
        EXPECT_EQ(exact, expected) << kernels->name;
    }
}

// The other way: UTF-16 and UTF-32 of every script mixed closely, each
// length at the ends of its range and surrogate pairs at their ends, with
// lone, doubled and reversed surrogates dropped in anywhere (in UTF-32
// also values beyond U+10FFFF).
TEST(UtfTranscode, Utf16AndUtf32OfEveryScriptAgreeWithTheStandard) {
    const std::vector<std::u16string> valid{
        u"a", u" ", u"\x7f", u"\x80", u"\xe9", u"\x7ff", u"\x800", u"\x4e2d", u"\xd7ff", u"\xe000", u"\xffff",
        u"\xd800\xdc00", u"\xd83d\xde00", u"\xdbff\xdfff"};
    const std::vector<std::u16string> faults{u"\xd800", u"\xdbff", u"\xdc00", u"\xdfff", u"\xdc00\xd800",
                                             u"\xd800\xd800", u"\xd83d\x4e2d"};
    std::mt19937 random(13);
    std::uniform_int_distribution<std::size_t> pick_valid(0, valid.size() - 1);
    std::uniform_int_distribution<std::size_t> pick_fault(0, faults.size() - 1);
    std::uniform_int_distribution<int> length(0, 100);
    std::uniform_int_distribution<int> fault(0, 40);
    // Half the texts without ASCII, as CJK or emoji text runs.
    std::uniform_int_distribution<std::size_t> pick_beyond_ascii(3, valid.size() - 1);
    std::vector<std::u16string> texts;
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        for (int piece = length(random); piece > 0; --piece) {
            const std::size_t which = round % 2 == 0 ? pick_valid(random) : pick_beyond_ascii(random);
            text += fault(random) == 0 ? faults[pick_fault(random)] : valid[which];
        }
        texts.push_back(text);
    }
    // CJK, then eight units of one and three bytes in every pattern, then
    // ASCII of every length short of three blocks: the last blocks make as
    // few bytes, and are followed by as few, as can be.
    for (unsigned pattern = 0; pattern < 256; ++pattern) {
        for (std::size_t tail = 0; tail < 24; ++tail) {
            std::u16string text(40, u'\x4e2d');
            for (unsigned k = 0; k < 8; ++k) text += (pattern >> k) & 1 ? u'\x4e2d' : u'a';
            texts.push_back(text.append(tail, u'b'));
        }
    }
    std::uniform_int_distribution<int> beyond(0, 60);
    for (const std::u16string& text : texts) {
        const std::string expected = standard_utf16_to_utf8(text);
        expect_written_as(text, expected);
        std::u32string text32 = as_utf32(text);
        std::string expected32 = expected;
        if (!text32.empty() && beyond(random) < 3) {
            text32[random() % text32.size()] = 0x110000;
            expected32 = standard_utf32_to_utf8(text32);
        }
        expect_written_as(text32, expected32);
        if (HasFailure()) return;
    }
}

// UTF-32 read by the standard's rules into UTF-8: a surrogate or a value
// beyond U+10FFFF is U+FFFD.
std::string standard_utf32_to_utf8(const std::u32string& text) {
    std::u32string valid;
    for (const char32_t c : text) valid += (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? U'\xfffd' : c;
    return standard_utf16_to_utf8(as_utf16(valid));
}

// Short text converted without naming kernels takes a loop of its own,
// inline in the caller, below a length and where the buffer surely holds
// it: texts of every length around that one, of every script, every
// ill-formed form dropped in, against the standard, counted, into a buffer
// of just the text's length in units (or four times it from UTF-32), and
// from an allocation of the text's own size.
TEST(UtfTranscode, ShortUtf32TextAgreesWithTheStandard) {
    const std::vector<std::string> pieces{
        "a", "\x7f", "\xc2\x80", "\xc3\xa9", "\xdf\xbf", "\xe0\xa0\x80", "\xe4\xb8\xad", "\xed\x9f\xbf",
        "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf",
        "\xf4\x90\x80\x80", "\xf5\x80", "\xc0\x80", "\xc1\xbf", "\xe4\xb8", "\xf0\x9f\x98", "\xbf", "\xff",
        "\xe4\x28\xad", "\xf0\x9f\x28\x80", "\xc3",  "\xdf", std::string(16, 'x')};
    const std::vector<char32_t> units{U'a',     0x7F,     0x80,     0x7FF,    0x800,      0xD7FF,     0xD800,
                                      0xDFFF,   0xE000,   0xFFFD,   0xFFFF,   0x10000,    0x1F600,    0x10FFFF,
                                      0x110000, 0xFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    std::mt19937 random(17);
    std::uniform_int_distribution<std::size_t> pick_piece(0, pieces.size() - 1);
    std::uniform_int_distribution<std::size_t> pick_unit(0, units.size() - 1);
    std::uniform_int_distribution<int> ascii_unit(0, 2);
    for (int round = 0; round < 4000; ++round) {
        // Up to 48 bytes and 24 units: both sides of where the loop of its
        // own ends, and of its first block of ASCII.
        std::string narrow;
        while (narrow.size() < static_cast<std::size_t>(round % 49)) narrow += pieces[pick_piece(random)];
        narrow.resize(static_cast<std::size_t>(round % 49));
        const std::u32string expected32 = standard_utf8_to_utf32(narrow);
        const std::unique_ptr<char[]> narrow_alone(new char[narrow.size()]);
        std::copy(narrow.begin(), narrow.end(), narrow_alone.get());
        EXPECT_EQ(utf::utf8_to_utf32(narrow_alone.get(), narrow.size(), nullptr, 0).count, expected32.size()) << round;
        std::u32string wide(narrow.size(), U'\0');
        const utf::converted widened = utf::utf8_to_utf32(narrow_alone.get(), narrow.size(), wide.data(), wide.size());
        EXPECT_FALSE(widened.too_small) << round;
        EXPECT_EQ(wide.substr(0, widened.count), expected32) << round;

        std::u32string text32;
        for (int k = round % 25; k > 0; --k) text32 += ascii_unit(random) == 0 ? units[pick_unit(random)] : U'b';
        const std::string expected = standard_utf32_to_utf8(text32);
        const std::unique_ptr<char32_t[]> text32_alone(new char32_t[text32.size()]);
        std::copy(text32.begin(), text32.end(), text32_alone.get());
        EXPECT_EQ(utf::utf32_to_utf8(text32_alone.get(), text32.size(), nullptr, 0).count, expected.size()) << round;
        std::string roomy(4 * text32.size(), 'Z');
        const utf::converted narrowed = utf::utf32_to_utf8(text32_alone.get(), text32.size(), roomy.data(), roomy.size());
        EXPECT_FALSE(narrowed.too_small) << round;
        EXPECT_EQ(roomy.substr(0, narrowed.count), expected) << round;
        EXPECT_EQ(roomy.find_first_not_of('Z', narrowed.count), std::string::npos) << round;
        if (HasFailure()) return;
    }
}
