// UTF-8 to UTF-16 and back, 1 MiB of text, the library beside ICU and glibc
// iconv in the same run: ASCII, Latin-1-heavy, CJK and emoji text.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include <kintral/process/v2/utf8.hpp>

namespace {

namespace detail = kintral::process::v2::detail;

constexpr std::size_t text_bytes = 1 << 20;

std::string repeated(const std::string& sample) {
    std::string text;
    while (text.size() + sample.size() <= text_bytes) text += sample;
    return text;
}

const std::string& text(int kind) {
    static const std::vector<std::string> texts = {
        repeated("The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs. "),
        repeated("\xc3\x87\x61 a \xc3\xa9t\xc3\xa9 d\xc3\xa9j\xc3\xa0 tr\xc3\xa8s \xc3\xa9lev\xc3\xa9; Gr\xc3\xb6\xc3\x9f"
                 "e \xc3\xbc\x62\x65r Ma\xc3\x9f, na\xc3\xafve fa\xc3\xa7\x61\x64\x65. "),
        repeated("\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe6\xb5\x8b\xe8\xaf\x95\xe6\x96\x87\xe6\x9c\xac"
                 "\xef\xbc\x8c\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9"
                 "\xe3\x83\x88\xe3\x80\x82"),
        repeated("\xf0\x9f\x98\x80\xf0\x9f\x98\x83\xf0\x9f\x98\x84\xf0\x9f\x8e\x89\xf0\x9f\x9a\x80 "),
    };
    return texts[static_cast<std::size_t>(kind)];
}

const std::u16string& wide_text(int kind) {
    static std::vector<std::u16string> texts(4);
    std::u16string& wide = texts[static_cast<std::size_t>(kind)];
    if (wide.empty()) {
        const std::string& narrow = text(kind);
        kintral::system::error_code ec;
        wide.resize(detail::size_as_utf16(narrow.data(), narrow.size(), ec));
        detail::convert_to_utf16(narrow.data(), narrow.size(), wide.data(), wide.size(), ec);
    }
    return wide;
}

void name_text(benchmark::State& state) {
    static const char* const names[] = {"ascii", "latin1", "cjk", "emoji"};
    state.SetLabel(names[state.range(0)]);
}

void BM_ToUtf16_Kintral(benchmark::State& state) {
    const std::string& in = text(static_cast<int>(state.range(0)));
    std::u16string out(in.size(), u'\0');
    kintral::system::error_code ec;
    for (auto _ : state) benchmark::DoNotOptimize(detail::convert_to_utf16(in.data(), in.size(), out.data(), out.size(), ec));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    name_text(state);
}

void BM_ToUtf16_Icu(benchmark::State& state) {
    const std::string& in = text(static_cast<int>(state.range(0)));
    std::u16string out(in.size(), u'\0');
    for (auto _ : state) {
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                             static_cast<int32_t>(in.size()), 0xFFFD, nullptr, &status);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    name_text(state);
}

void BM_ToUtf16_Iconv(benchmark::State& state) {
    const std::string& in = text(static_cast<int>(state.range(0)));
    std::u16string out(in.size(), u'\0');
    iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        char* source = const_cast<char*>(in.data());
        std::size_t source_left = in.size();
        char* target = reinterpret_cast<char*>(out.data());
        std::size_t target_left = out.size() * 2;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(iconv(converter, &source, &source_left, &target, &target_left));
    }
    iconv_close(converter);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    name_text(state);
}

void BM_ToUtf8_Kintral(benchmark::State& state) {
    const std::u16string& in = wide_text(static_cast<int>(state.range(0)));
    std::string out(in.size() * 3, '\0');
    kintral::system::error_code ec;
    for (auto _ : state) benchmark::DoNotOptimize(detail::convert_to_utf8(in.data(), in.size(), out.data(), out.size(), ec));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size() * 2));
    name_text(state);
}

void BM_ToUtf8_Icu(benchmark::State& state) {
    const std::u16string& in = wide_text(static_cast<int>(state.range(0)));
    std::string out(in.size() * 3, '\0');
    for (auto _ : state) {
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                           static_cast<int32_t>(in.size()), 0xFFFD, nullptr, &status);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size() * 2));
    name_text(state);
}

void BM_ToUtf8_Iconv(benchmark::State& state) {
    const std::u16string& in = wide_text(static_cast<int>(state.range(0)));
    std::string out(in.size() * 3, '\0');
    iconv_t converter = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        char* source = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
        std::size_t source_left = in.size() * 2;
        char* target = out.data();
        std::size_t target_left = out.size();
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(iconv(converter, &source, &source_left, &target, &target_left));
    }
    iconv_close(converter);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size() * 2));
    name_text(state);
}

}  // namespace

BENCHMARK(BM_ToUtf16_Kintral)->DenseRange(0, 3);
BENCHMARK(BM_ToUtf16_Icu)->DenseRange(0, 3);
BENCHMARK(BM_ToUtf16_Iconv)->DenseRange(0, 3);
BENCHMARK(BM_ToUtf8_Kintral)->DenseRange(0, 3);
BENCHMARK(BM_ToUtf8_Icu)->DenseRange(0, 3);
BENCHMARK(BM_ToUtf8_Iconv)->DenseRange(0, 3);

BENCHMARK_MAIN();
