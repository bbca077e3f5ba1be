// UTF-8 to and from UTF-16 and UTF-32 (wchar_t on Linux), the library
// beside ICU and glibc iconv in the same run: ASCII, Latin-1-heavy, CJK,
// emoji and mixed text, in pieces of 16, 64 and 256 bytes (what most
// callers convert) and of 1 MiB. ICU has no direct UTF-8/UTF-32 call; its
// side there is its own fastest public way, the U8_NEXT and U8_APPEND
// macros.
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <iconv.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstring>
#include <string>
#include <vector>

#include <kintral/process/v2/utf8.hpp>

namespace {

namespace detail = kintral::process::v2::detail;

// Measures four conversions (UTF-8 to and from UTF-16 and UTF-32) through the library, ICU and
// iconv, and an SSE2 floor that no checking converter has to meet. every_text passes a pair of
// indexes, a text kind and a size; input turns them into a cached text held in all three
// encodings, so that converters of one direction work on the same data. finish reports throughput
// in UTF-8 bytes for both directions, which makes their rates comparable. The floors use a fixed 1
// MiB of ASCII instead.
const char* const kind_names[] = {"ascii", "latin1", "cjk", "emoji", "mixed"};
// The order must match kind_names, since one index serves both. A hex escape takes in all hex
// digits that follow, so a letter from a to f right after one is written as an escape too (\x61
// for a), or the literal is split before it.
const char* const samples[] = {
    "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. ",
    "\xc3\x87\x61 a \xc3\xa9t\xc3\xa9 d\xc3\xa9j\xc3\xa0 tr\xc3\xa8s \xc3\xa9lev\xc3\xa9; Gr\xc3\xb6\xc3\x9f"
    "e \xc3\xbc\x62\x65r Ma\xc3\x9f, na\xc3\xafve fa\xc3\xa7\x61\x64\x65. ",
    "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe6\xb5\x8b\xe8\xaf\x95\xe6\x96\x87\xe6\x9c\xac"
    "\xef\xbc\x8c\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9"
    "\xe3\x83\x88\xe3\x80\x82",
    "\xf0\x9f\x98\x80\xf0\x9f\x98\x83\xf0\x9f\x98\x84\xf0\x9f\x8e\x89\xf0\x9f\x9a\x80 ",
    "Hello \xe4\xb8\x96\xe7\x95\x8c! caf\xc3\xa9 \xf0\x9f\x98\x80 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
    "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xf0\x9f\x9a\x80 ok. ",
};
const std::size_t sizes[] = {16, 64, 256, 1 << 20};

// `bytes` of the kind's text at most, cut at a character's start.
std::string make_text(int kind, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += samples[kind];
    // Steps back while the first byte left out is a continuation byte (10xxxxxx). For cjk at 16,
    // byte 16 is the middle of the character at 15 to 17, so the cut moves to 15 and five whole
    // characters stay. If the text is exactly as long as asked, the byte looked at is the string's
    // terminating null, which ends the loop at once.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

struct texts {
    std::string narrow;
    std::u16string wide16;
    std::wstring wide32;
};

const texts& text(int kind, int size_index) {
    // One slot per kind and size, 5 times 4. The vector is never resized, so the references handed
    // out stay valid.
    static std::vector<texts> cache(std::size(samples) * std::size(sizes));
    // Kind 2 at size index 3 is slot 2 * 4 + 3 = 11.
    texts& entry = cache[static_cast<std::size_t>(kind) * std::size(sizes) + static_cast<std::size_t>(size_index)];
    // An empty string marks a slot not yet filled. A filled one cannot be empty: the smallest size
    // is 16 bytes and a character takes at most 4.
    if (entry.narrow.empty()) {
        entry.narrow = make_text(kind, sizes[size_index]);
        kintral::system::error_code ec;
        // The size call comes first because the conversion writes into a buffer already that long.
        // The resulting length is also the input length of the benchmarks that convert back.
        entry.wide16.resize(detail::size_as_utf16(entry.narrow.data(), entry.narrow.size(), ec));
        detail::convert_to_utf16(entry.narrow.data(), entry.narrow.size(), entry.wide16.data(), entry.wide16.size(), ec);
        entry.wide32.resize(detail::size_as_wide(entry.narrow.data(), entry.narrow.size(), ec));
        detail::convert_to_wide(entry.narrow.data(), entry.narrow.size(), entry.wide32.data(), entry.wide32.size(), ec);
    }
    return entry;
}

// The caller passes the UTF-8 size, whichever side is the input. The label gives the nominal size:
// "cjk/64" stands for 63 bytes after the cut.
void finish(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(std::string(kind_names[state.range(0)]) + "/" + std::to_string(sizes[state.range(1)]));
}

const texts& input(benchmark::State& state) {
    return text(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

// Both ways through iconv, one converter per benchmark.
class iconv_pass {
public:
    // iconv_open takes the target encoding before the source, and the parameters here keep that
    // order.
    iconv_pass(const char* to, const char* from) : converter_(iconv_open(to, from)) {}
    ~iconv_pass() { iconv_close(converter_); }
    // iconv moves the pointers and lowers the counts it is given. They are local copies here, so
    // the caller can pass the same buffers again on each pass. Both sizes are in bytes, not in
    // code units.
    std::size_t operator()(const void* in, std::size_t in_bytes, void* out, std::size_t out_bytes) {
        char* source = static_cast<char*>(const_cast<void*>(in));
        char* target = static_cast<char*>(out);
        // A call without input puts the converter back in its initial state, so no pass depends on
        // how the one before ended.
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        // The result is the number of irreversible conversions, or (size_t)-1 on an error, not the
        // bytes written.
        return iconv(converter_, &source, &in_bytes, &target, &out_bytes);
    }

private:
    iconv_t converter_;
};

// UTF-8 to UTF-16.
void BM_To16_Kintral(benchmark::State& state) {
    const std::string& in = input(state).narrow;
    // As many units as bytes are enough: characters of 1 to 3 bytes become one unit, and those of
    // 4 bytes become two.
    std::u16string out(in.size(), u'\0');
    kintral::system::error_code ec;
    for (auto _ : state) benchmark::DoNotOptimize(detail::convert_to_utf16(in.data(), in.size(), out.data(), out.size(), ec));
    finish(state, in.size());
}
void BM_To16_Icu(benchmark::State& state) {
    const std::string& in = input(state).narrow;
    std::u16string out(in.size(), u'\0');
    for (auto _ : state) {
        int32_t length = 0;
        // Reset on each pass because ICU functions return without work when handed a status that
        // already holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        // Malformed input becomes U+FFFD instead of ending the conversion; the null pointer
        // declines the count of substitutions.
        u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                             static_cast<int32_t>(in.size()), 0xFFFD, nullptr, &status);
        benchmark::DoNotOptimize(length);
    }
    finish(state, in.size());
}
void BM_To16_Iconv(benchmark::State& state) {
    const std::string& in = input(state).narrow;
    std::u16string out(in.size(), u'\0');
    // Naming the byte order keeps iconv from writing a byte order mark in front, and little-endian
    // is the order of char16_t on x86, which the SSE2 code here needs anyway.
    iconv_pass pass("UTF-16LE", "UTF-8");
    for (auto _ : state) benchmark::DoNotOptimize(pass(in.data(), in.size(), out.data(), out.size() * 2));
    finish(state, in.size());
}

// UTF-16 to UTF-8.
void BM_From16_Kintral(benchmark::State& state) {
    const std::u16string& in = input(state).wide16;
    // One unit gives at most 3 bytes. A surrogate pair gives 4 bytes from two units, within the 6
    // reserved for it.
    std::string out(in.size() * 3, '\0');
    kintral::system::error_code ec;
    for (auto _ : state) benchmark::DoNotOptimize(detail::convert_to_utf8(in.data(), in.size(), out.data(), out.size(), ec));
    finish(state, input(state).narrow.size());
}
void BM_From16_Icu(benchmark::State& state) {
    const std::u16string& in = input(state).wide16;
    std::string out(in.size() * 3, '\0');
    for (auto _ : state) {
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                           static_cast<int32_t>(in.size()), 0xFFFD, nullptr, &status);
        benchmark::DoNotOptimize(length);
    }
    finish(state, input(state).narrow.size());
}
void BM_From16_Iconv(benchmark::State& state) {
    const std::u16string& in = input(state).wide16;
    std::string out(in.size() * 3, '\0');
    iconv_pass pass("UTF-8", "UTF-16LE");
    for (auto _ : state) benchmark::DoNotOptimize(pass(in.data(), in.size() * 2, out.data(), out.size()));
    finish(state, input(state).narrow.size());
}

// UTF-8 to UTF-32 (wchar_t).
void BM_To32_Kintral(benchmark::State& state) {
    const std::string& in = input(state).narrow;
    // A character takes at least one byte of UTF-8 and exactly one wchar_t, so the byte count is
    // enough.
    std::wstring out(in.size(), L'\0');
    kintral::system::error_code ec;
    for (auto _ : state) benchmark::DoNotOptimize(detail::convert_to_wide(in.data(), in.size(), out.data(), out.size(), ec));
    finish(state, in.size());
}
void BM_To32_Icu(benchmark::State& state) {
    const std::string& in = input(state).narrow;
    std::u32string out(in.size(), U'\0');
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    const auto length = static_cast<int32_t>(in.size());
    for (auto _ : state) {
        int32_t i = 0;
        std::size_t o = 0;
        while (i < length) {
            UChar32 c;
            // Advances i past one character, or past an ill-formed sequence with U+FFFD in c. At
            // least one byte is used up each time, so o cannot pass the size of out.
            U8_NEXT_OR_FFFD(bytes, i, length, c);
            out[o++] = static_cast<char32_t>(c);
        }
        benchmark::DoNotOptimize(o);
        // This loop is compiled in place, so without the clobber the compiler could drop the
        // stores into out as never read.
        benchmark::ClobberMemory();
    }
    finish(state, in.size());
}
void BM_To32_Iconv(benchmark::State& state) {
    const std::string& in = input(state).narrow;
    std::u32string out(in.size(), U'\0');
    iconv_pass pass("UTF-32LE", "UTF-8");
    for (auto _ : state) benchmark::DoNotOptimize(pass(in.data(), in.size(), out.data(), out.size() * 4));
    finish(state, in.size());
}

// UTF-32 (wchar_t) to UTF-8.
void BM_From32_Kintral(benchmark::State& state) {
    const std::wstring& in = input(state).wide32;
    // UTF-8 needs at most 4 bytes for a code point.
    std::string out(in.size() * 4, '\0');
    kintral::system::error_code ec;
    for (auto _ : state) benchmark::DoNotOptimize(detail::convert_to_utf8(in.data(), in.size(), out.data(), out.size(), ec));
    finish(state, input(state).narrow.size());
}
void BM_From32_Icu(benchmark::State& state) {
    const std::wstring& in = input(state).wide32;
    std::string out(in.size() * 4, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    const auto capacity = static_cast<int32_t>(out.size());
    for (auto _ : state) {
        int32_t o = 0;
        UBool error = false;
        for (const wchar_t unit : in) {
            const auto c = static_cast<UChar32>(unit);
            // Surrogates and values above 0x10FFFF are not encodable, and U8_APPEND would set
            // error and write nothing for them. The condition swaps in U+FFFD; || binds tighter
            // than ?:, so both tests choose it.
            U8_APPEND(bytes, o, capacity, U_IS_SURROGATE(c) || c > 0x10FFFF ? 0xFFFD : c, error);
        }
        benchmark::DoNotOptimize(o);
        benchmark::DoNotOptimize(error);
        benchmark::ClobberMemory();
    }
    finish(state, input(state).narrow.size());
}
void BM_From32_Iconv(benchmark::State& state) {
    const std::wstring& in = input(state).wide32;
    std::string out(in.size() * 4, '\0');
    iconv_pass pass("UTF-8", "UTF-32LE");
    for (auto _ : state) benchmark::DoNotOptimize(pass(in.data(), in.size() * 4, out.data(), out.size()));
    finish(state, input(state).narrow.size());
}

// The floor under 1 MiB of ASCII: sixteen bytes at a time widened into
// UTF-16 or UTF-32 code units, or units narrowed into bytes, by SSE2 that
// checks nothing. Its time is the memory's (2 or 4 MiB written or read per
// MiB of text), not a converter's.
void widen_floor(const char* in, std::size_t size, char16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    // Whole blocks of 16 are read and written, so size must be a multiple of 16; anything else
    // would run past both buffers.
    for (std::size_t i = 0; i < size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Interleaving with zero bytes widens: 0x61 becomes the bytes 61 00, which is the unit
        // 0x0061 in little-endian order. The low half gives units 0 to 7 and the high half units 8
        // to 15.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
}
void widen_floor(const char* in, std::size_t size, char32_t* out) {
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t i = 0; i < size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Widened twice, from 8 to 16 and then to 32 bits, so 16 bytes fill four registers of 4
        // units. The same multiple of 16 is required of size.
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 12), _mm_unpackhi_epi16(high, zero));
    }
}
__m128i eight_units(const char16_t* in) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)); }
// Gives eight 16-bit lanes, as the char16_t overload does, so narrow_floor needs one body for
// both. The pack saturates as signed, which leaves values up to 0x7FFF, and so ASCII, unchanged.
__m128i eight_units(const char32_t* in) {
    return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4)));
}
// Packs sixteen units into sixteen bytes, clamping each to 0 to 255: 0x0061 becomes 0x61. That is
// right for ASCII alone, as larger values are not encoded as UTF-8. size must be a multiple of 16.
template <class Unit>
void narrow_floor(const Unit* in, std::size_t size, char* out) {
    for (std::size_t i = 0; i < size; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(eight_units(in + i), eight_units(in + i + 8)));
    }
}

template <class Unit>
void BM_WidenFloor(benchmark::State& state) {
    // 2^20 bytes is a multiple of 16, as widen_floor requires.
    const std::string in(std::size_t{1} << 20, 'a');
    std::vector<Unit> out(in.size());
    for (auto _ : state) {
        widen_floor(in.data(), in.size(), out.data());
        benchmark::ClobberMemory();
    }
    // The shift multiplies by 1 MiB of text per pass. Text bytes are counted, not the 2 or 4 MiB
    // written, to match the rates that finish reports.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) << 20);
    state.SetLabel(std::to_string(sizeof(Unit) * 8) + "-bit units written per byte of text");
}
template <class Unit>
void BM_NarrowFloor(benchmark::State& state) {
    // One unit per text byte, so this is 2 MiB of char16_t or 4 MiB of char32_t to read.
    const std::vector<Unit> in(std::size_t{1} << 20, Unit{'a'});
    std::string out(in.size(), '\0');
    for (auto _ : state) {
        narrow_floor(in.data(), in.size(), out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) << 20);
    state.SetLabel(std::to_string(sizeof(Unit) * 8) + "-bit units read per byte of text");
}

// Every text kind at every size.
void every_text(benchmark::internal::Benchmark* benchmark) {
    for (int kind = 0; kind < static_cast<int>(std::size(samples)); ++kind) {
        // Indexes are passed, not sizes: 5 kinds at 4 sizes make 20 runs for each converter.
        for (int size = 0; size < static_cast<int>(std::size(sizes)); ++size) benchmark->Args({kind, size});
    }
}

}  // namespace

BENCHMARK(BM_To16_Kintral)->Apply(every_text);
BENCHMARK(BM_To16_Icu)->Apply(every_text);
BENCHMARK(BM_To16_Iconv)->Apply(every_text);
BENCHMARK(BM_From16_Kintral)->Apply(every_text);
BENCHMARK(BM_From16_Icu)->Apply(every_text);
BENCHMARK(BM_From16_Iconv)->Apply(every_text);
BENCHMARK(BM_To32_Kintral)->Apply(every_text);
BENCHMARK(BM_To32_Icu)->Apply(every_text);
BENCHMARK(BM_To32_Iconv)->Apply(every_text);
BENCHMARK(BM_From32_Kintral)->Apply(every_text);
BENCHMARK(BM_From32_Icu)->Apply(every_text);
BENCHMARK(BM_From32_Iconv)->Apply(every_text);
// No arguments here: the floors have their size fixed inside and belong beside the "ascii/1048576"
// runs.
BENCHMARK(BM_WidenFloor<char16_t>);
BENCHMARK(BM_WidenFloor<char32_t>);
BENCHMARK(BM_NarrowFloor<char16_t>);
BENCHMARK(BM_NarrowFloor<char32_t>);

BENCHMARK_MAIN();
