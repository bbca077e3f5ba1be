// bzip2 as the collection delivers it: the system's libbz2 on Linux, our
// bz2.dll on Windows, called through the import library like any user's
// program (on x86 this also checks that caller and DLL agree on __stdcall).
#include <bzlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Text that compresses well, followed by bytes that do not.
std::vector<char> sample_input() {
  // The text part is 48 characters times 2000, or 96000 bytes, and the noise adds 50000, giving
  // 146000 in all. That is more than one 100,000-byte block at block size 1 and less than one
  // block at 9.
  std::vector<char> data;
  const std::string_view line = "kintral delivers bzip2 1.0.8 with its libraries\n";
  for (int i = 0; i < 2000; ++i) data.insert(data.end(), line.begin(), line.end());
  unsigned state = 12345;
  for (int i = 0; i < 50000; ++i) {
    // Unsigned arithmetic wraps by definition, and the fixed seed gives the same bytes on every
    // run.
    state = state * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods
    // and would compress.
    data.push_back(static_cast<char>(state >> 24));
  }
  return data;
}

// bzip2's documented worst case: 1% larger plus 600 bytes.
std::size_t compressed_bound(std::size_t input_size) { return input_size + input_size / 100 + 600; }

// The whole input compressed in one call, cut to the size bzip2 reports.
std::vector<char> compress_whole(const std::vector<char>& input, int block_size) {
  std::vector<char> compressed(compressed_bound(input.size()));
  // Goes in as the room available and comes back as the bytes written.
  unsigned int compressed_size = static_cast<unsigned int>(compressed.size());
  const int status = BZ2_bzBuffToBuffCompress(compressed.data(), &compressed_size,
                                              const_cast<char*>(input.data()),
                                              static_cast<unsigned int>(input.size()), block_size, 0, 0);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
  // function that returns one. Callers must therefore check for the empty vector that a failure
  // leaves.
  EXPECT_EQ(status, BZ_OK) << "block size " << block_size;
  compressed.resize(status == BZ_OK ? compressed_size : 0);
  return compressed;
}

TEST(Bzip2, VersionIs108) {
  const std::string version = BZ2_bzlibVersion();
  EXPECT_EQ(version.rfind("1.0.8", 0), 0u) << version;
}

TEST(Bzip2, BufferRoundTripRestoresEveryByte) {
  const std::vector<char> input = sample_input();
  for (const int block_size : {1, 9}) {
    const std::vector<char> compressed = compress_whole(input, block_size);
    // Guards the reads of the four header bytes below.
    ASSERT_GE(compressed.size(), 4u);
    EXPECT_LT(compressed.size(), input.size());
    EXPECT_EQ(std::memcmp(compressed.data(), "BZh", 3), 0);
    // The header's fourth byte is the block size as a digit, so 9 gives '9'.
    EXPECT_EQ(compressed[3], static_cast<char>('0' + block_size));

    std::vector<char> restored(input.size());
    unsigned int restored_size = static_cast<unsigned int>(restored.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(restored.data(), &restored_size,
                                         const_cast<char*>(compressed.data()),
                                         static_cast<unsigned int>(compressed.size()), 0, 0),
              BZ_OK);
    ASSERT_EQ(restored_size, input.size());
    EXPECT_EQ(restored, input);
  }
}

TEST(Bzip2, StreamRoundTripInSmallPieces) {
  const std::vector<char> input = sample_input();
  std::vector<char> compressed(compressed_bound(input.size()));

  // Zeroing leaves the allocator pointers null, which makes bzlib use malloc and free. It must
  // happen before the init call.
  bz_stream compress{};
  ASSERT_EQ(BZ2_bzCompressInit(&compress, 5, 0, 0), BZ_OK);
  compress.next_out = compressed.data();
  compress.avail_out = static_cast<unsigned int>(compressed.size());
  // Feed the input 777 bytes at a time, then finish.
  for (std::size_t offset = 0; offset < input.size(); offset += 777) {
    compress.next_in = const_cast<char*>(input.data() + offset);
    // The last piece is shorter: 187 pieces of 777 cover 145299 bytes, which leaves 701.
    compress.avail_in = static_cast<unsigned int>(std::min<std::size_t>(777, input.size() - offset));
    ASSERT_EQ(BZ2_bzCompress(&compress, BZ_RUN), BZ_RUN_OK);
    // The next round overwrites next_in, so bytes left over here would be lost.
    ASSERT_EQ(compress.avail_in, 0u);
  }
  // BZ_FINISH_OK means output is still pending. An error also ends the loop, and the assertion
  // after it then fails.
  int status = BZ_FINISH_OK;
  while (status == BZ_FINISH_OK) status = BZ2_bzCompress(&compress, BZ_FINISH);
  ASSERT_EQ(status, BZ_STREAM_END);
  const unsigned int compressed_size = compress.total_out_lo32;
  ASSERT_EQ(BZ2_bzCompressEnd(&compress), BZ_OK);

  // The spare byte lets a stream that restores one byte too many show up in the total.
  std::vector<char> restored(input.size() + 1);
  bz_stream decompress{};
  ASSERT_EQ(BZ2_bzDecompressInit(&decompress, 0, 0), BZ_OK);
  decompress.next_in = compressed.data();
  decompress.avail_in = compressed_size;
  decompress.next_out = restored.data();
  decompress.avail_out = static_cast<unsigned int>(restored.size());
  // One call reaches the end because the whole stream and enough room are supplied at once.
  ASSERT_EQ(BZ2_bzDecompress(&decompress), BZ_STREAM_END);
  EXPECT_EQ(decompress.total_out_lo32, input.size());
  ASSERT_EQ(BZ2_bzDecompressEnd(&decompress), BZ_OK);
  restored.resize(input.size());
  EXPECT_EQ(restored, input);
}

TEST(Bzip2, DamagedDataIsRefused) {
  const std::vector<char> input = sample_input();
  std::vector<char> compressed = compress_whole(input, 9);
  ASSERT_FALSE(compressed.empty());
  // XOR with a nonzero mask is certain to change the byte, and the middle lies well past the
  // header, inside the block's data.
  compressed[compressed.size() / 2] ^= 0x55;
  std::vector<char> restored(input.size());
  unsigned int restored_size = static_cast<unsigned int>(restored.size());
  EXPECT_EQ(BZ2_bzBuffToBuffDecompress(restored.data(), &restored_size, compressed.data(),
                                       static_cast<unsigned int>(compressed.size()), 0, 0),
            BZ_DATA_ERROR);
}

}  // namespace
