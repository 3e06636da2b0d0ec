/*
 * Checks how diagnosis files are sealed, written and read back, with real files in temporary
 * folders. The envelope tests work in memory: a 3-byte marker and the text are padded with zeros
 * to 32-byte blocks, enciphered and opened again. The file tests cover replacement, permissions,
 * refusal of pipes and sockets, a writer killed halfway and the read limit. The image tests seal a
 * small BMP and take it apart field by field. The cipher key is state shared across the tests, so
 * the one that replaces it has to reset it.
 */
#include "diag/common/report/diagnosis_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crypto/enciphered_file_key.h"
#include "diag/common/report/ciphered_bmp.h"
#include "diag/common/report/diagnosis_envelope.h"
#include "diag/common/report/tests/temp_folder.h"
#include "image_api/bmp_reader.h"

namespace diag::report {
namespace {

using testing::FinishesWithoutBlockingOnPipes;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

// Repeatable sample text with a newline at every tenth byte and no zero byte, so that padding
// zeros can't be mistaken for text.
std::vector<uint8_t> Text(size_t n) {
  std::vector<uint8_t> text(n);
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<uint8_t>(i % 10 == 9 ? '\n' : 'a' + i % 26);
  return text;
}

// The bytes are promoted to int, so the top one is cast first: shifting a value of 0x80 or more
// left by 24 would not fit a signed int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(DiagnosisEnvelopeTest, MarkersRoundTripEachKind) {
  const struct {
    DiagnosisFileKind kind;
    KindMarker marker;
  } cases[] = {
      {DiagnosisFileKind::kSystemInfo, {0x42, 0xB7, 0x07}},
      {DiagnosisFileKind::kDeviceInfo, {0x4D, 0xC4, 0x17}},
      {DiagnosisFileKind::kImage, {0x0E, 0x28, 0x6B}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MarkerOf(c.kind), c.marker);
    const std::vector<uint8_t> payload = Text(40);
    const std::vector<uint8_t> sealed = SealEnvelope(c.kind, payload);
    // 3 marker bytes and 40 of text make 43, which rounds up to two blocks of 32.
    ASSERT_EQ(sealed.size(), 64u);
    // Enciphered: the marker does not show in the file.
    EXPECT_NE(std::vector<uint8_t>(sealed.begin(), sealed.begin() + 3),
              std::vector<uint8_t>(c.marker.begin(), c.marker.end()));
    const auto opened = OpenEnvelope(sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->kind, c.kind);
    // Opening drops the marker but keeps the padding: 64 - 3 = 61 bytes, of which 40 are text and
    // 21 are zeros.
    ASSERT_EQ(opened->content.size(), 61u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), opened->content.begin()));
  }
}

TEST(DiagnosisEnvelopeTest, PaddingFollowsTheLengthWithMarker) {
  const struct {
    size_t text;
    size_t file;
    const char* why;
  } cases[] = {
      {61, 64, "marker and text fill two blocks exactly: no padding"},
      {62, 96, "one byte over: a whole block of padding, 31 zeros"},
      {29, 32, "one block exactly"},
      {30, 64, "one byte over one block"},
      {0, 32, "a marker alone still makes a block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<uint8_t> text = Text(c.text);
    const std::vector<uint8_t> sealed = SealEnvelope(DiagnosisFileKind::kSystemInfo, text);
    EXPECT_EQ(sealed.size(), c.file);
    const std::vector<uint8_t> plain = PlainContent(DiagnosisFileKind::kSystemInfo, text);
    EXPECT_EQ(plain.size(), c.file);
    for (size_t i = 3 + c.text; i < plain.size(); ++i) ASSERT_EQ(plain[i], 0) << i;
  }
}

TEST(DiagnosisEnvelopeTest, RefusesShortFilesAndUnknownMarkers) {
  const std::vector<uint8_t> sealed = SealEnvelope(DiagnosisFileKind::kDeviceInfo, Text(100));
  struct Case {
    std::vector<uint8_t> file;
    const char* why;
  };
  std::vector<uint8_t> program(64);
  // Fixed bytes of a valid length, two whole blocks, so that the marker check and not the length
  // check has to refuse them.
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 31 + 7);
  const Case cases[] = {
      {std::vector<uint8_t>(sealed.begin(), sealed.begin() + 31), "31 bytes: less than a block"},
      {{}, "empty"},
      {program, "bytes that are no envelope decipher to another start"},
      {std::vector<uint8_t>(64, 0), "zeros"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(OpenEnvelope(c.file).has_value());
  }
  // A cut after the first block still opens: the reader zero-completes it.
  const std::vector<uint8_t> cut(sealed.begin(), sealed.begin() + 40);
  // 40 bytes are one whole block and 8 bytes of the next; filled up to 64 and less the marker, the
  // content is 61 bytes again.
  const auto opened = OpenEnvelope(cut);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->content.size(), 61u);
}

// The cipher under the envelope is Rijndael-256/256: the known answer for a
// zero key and a zero block, in both directions.
TEST(DiagnosisEnvelopeTest, CipherKnownAnswerUnderAZeroKey) {
  // Takes the place of the process-wide key that DecipherContent uses without being given one, and
  // stays in force until the reset below.
  crypto::ReplaceEncipheredFileKey(crypto::EncipheredFileKey{});
  const std::vector<uint8_t> known = {0xc6, 0x22, 0x7e, 0x77, 0x40, 0xb7, 0xe5, 0x3b,
                                      0x5c, 0xb7, 0x78, 0x65, 0x27, 0x8e, 0xab, 0x07,
                                      0x26, 0xf6, 0x23, 0x66, 0xd9, 0xaa, 0xba, 0xd9,
                                      0x08, 0x93, 0x61, 0x23, 0xa1, 0xfc, 0x8a, 0xf3};
  EXPECT_EQ(DecipherContent(known), std::vector<uint8_t>(32, 0));
  // Without this, later tests in the same process would run under the replaced key. The next check
  // shows that the reset took effect.
  crypto::ResetEncipheredFileKey();
  EXPECT_NE(DecipherContent(known), std::vector<uint8_t>(32, 0));
}

TEST(DiagnosisFileTest, WritesOwnerOnlyAndReplaces) {
  TempFolder folder;
  const std::string path = folder / "Quillon-DkR400_12345_sys";
  // The old file is longer than the new one and readable by others, so leftover bytes or a kept
  // mode would show: 500 bytes and 0644 have to become 64 and 0600.
  WriteBytes(path, std::vector<uint8_t>(500, 1));
  ::chmod(path.c_str(), 0644);
  ASSERT_EQ(WriteDiagnosisFile(path, DiagnosisFileKind::kSystemInfo, Text(61)), 0);
  const std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size(), 64u);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto opened = OpenEnvelope(bytes);
  ASSERT_TRUE(opened.has_value());
  // 61 bytes of text and the marker fill two blocks exactly, so the content has no padding and can
  // be compared whole.
  EXPECT_EQ(opened->content, Text(61));
}

TEST(DiagnosisFileTest, UncreatableFileIsReportedAndLeavesNothing) {
  TempFolder folder;
  const std::string path = folder / "missing-folder/x_sys";
  EXPECT_EQ(WriteDiagnosisFile(path, DiagnosisFileKind::kSystemInfo, Text(5)), kFileNotCreated);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The names in `folder`, hidden ones included.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A pipe or a socket planted at a diagnosis file's name is refused at once
// and left as it is: the writer never opens it (an open of a pipe for
// writing waits for a reader that never comes).
TEST(DiagnosisFileTest, PipeOrSocketAtTheNameIsRefusedWithoutBlocking) {
  TempFolder folder;
  const std::string fifo = folder / "Quillon-DkR400_12345_sys";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = folder / "Quillon-DkR400_12345_dev";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // strcpy below checks no length. The strict comparison leaves room for the terminator in
  // sun_path, and the test stops here if the temporary folder's path is too long.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Taken before the writes under test, so a temporary file left behind by a case shows up as an
  // extra name.
  const std::set<std::string> planted = Entries(folder.Path());

  const struct {
    std::string path;
    std::function<int()> write;
    const char* why;
  } cases[] = {
      {fifo, [&] { return WriteDiagnosisFile(fifo, DiagnosisFileKind::kSystemInfo, Text(61)); },
       "a text over a named pipe"},
      {fifo,
       [&] {
         const unsigned char pixels[4] = {1, 2, 3, 4};
         return WriteCipheredBmp(pixels, 2, 2, fifo.c_str());
       },
       "an image over a named pipe"},
      {socket_path,
       [&] { return WriteDiagnosisFile(socket_path, DiagnosisFileKind::kDeviceInfo, Text(9)); },
       "a text over a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Starts as the success code, so a write that never delivers a result can't pass for a
    // refusal.
    int result = 0;
    EXPECT_TRUE(FinishesWithoutBlockingOnPipes<int>(c.write, {fifo}, result))
        << "the write blocked on the planted entry";
    EXPECT_EQ(result, kNotRegularFile);
    struct stat info {};
    ASSERT_EQ(::lstat(c.path.c_str(), &info), 0);
    EXPECT_FALSE(S_ISREG(info.st_mode)) << "the planted entry is left in place";
    EXPECT_EQ(Entries(folder.Path()), planted) << "nothing else is left in the folder";
  }
  ::close(sock);
}

// A writer killed (SIGKILL) after it opened its output and before it wrote
// anything: the previous good file of the name is still whole, and the
// next write replaces it as usual.
TEST(DiagnosisFileTest, KilledWriterLeavesThePreviousFileWhole) {
  TempFolder folder;
  const std::string path = folder / "Quillon-DkR400_12345_dev";
  ASSERT_EQ(WriteDiagnosisFile(path, DiagnosisFileKind::kDeviceInfo, Text(200)), 0);
  const std::vector<uint8_t> good = ReadBytes(path);
  ASSERT_EQ(good.size(), 224u);

  // Tells the parent that the child has opened its output; without it the kill could come too
  // early and prove nothing.
  int opened[2];
  ASSERT_EQ(::pipe(opened), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(opened[0]);
    FileWriteSeams seams;
    // Stops the child for good between the open and the first write. pause returns after a handled
    // signal, hence the loop; the parent's SIGKILL is what ends it.
    seams.after_open = [&] {
      const char note = 'o';
      (void)!::write(opened[1], &note, 1);
      for (;;) ::pause();
    };
    const std::vector<uint8_t> next = SealEnvelope(DiagnosisFileKind::kDeviceInfo, Text(900));
    ::_exit(WriteOwnerOnlyFile(path, next, seams) == 0 ? 0 : 1);
  }
  ::close(opened[1]);
  // The parent has closed its own write end, so a child that exits early ends the wait with a
  // hangup, and the read then gives 0 bytes. The 20000 ms limit covers a child that hangs before
  // the open.
  pollfd wait_for_open{opened[0], POLLIN, 0};
  const int ready = ::poll(&wait_for_open, 1, 20000);
  char note = 0;
  const bool paused = ready == 1 && ::read(opened[0], &note, 1) == 1;
  ::kill(child, SIGKILL);
  int status = 0;
  // The child is killed and reaped before the result is checked, so a failed check of the pause
  // leaves no process behind.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(opened[0]);
  ASSERT_TRUE(paused) << "the child never reached the pause after the open";
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(ReadBytes(path), good) << "the previous file survives the killed write";
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // What the killed writer left is hidden, so a folder walk passes it over.
  for (const std::string& name : Entries(folder.Path())) {
    if (name != "Quillon-DkR400_12345_dev") {
      EXPECT_EQ(name[0], '.') << name;
    }
  }

  ASSERT_EQ(WriteDiagnosisFile(path, DiagnosisFileKind::kDeviceInfo, Text(300)), 0);
  const auto opened_again = OpenEnvelope(ReadBytes(path));
  ASSERT_TRUE(opened_again.has_value());
  // 303 bytes with the marker are padded to 320, so the content is 317 bytes long and only the
  // first 300 are text.
  EXPECT_EQ(
      std::vector<uint8_t>(opened_again->content.begin(), opened_again->content.begin() + 300),
      Text(300));
}

TEST(DiagnosisFileTest, ReaderTakesAtMostSixteenMebibytes) {
  TempFolder folder;
  const std::string big = folder / "big";
  {
    // Sparse: 16 MiB + 1 bytes without writing them, the last one marked.
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fputc(0x5A, f), 0x5A);
    // Seeking to the cap and writing one byte makes the file one byte longer than the cap. The gap
    // reads as zeros, so the last byte returned is 0 and the mark 0x77 is the one left out.
    ASSERT_EQ(std::fseek(f, static_cast<long>(kMaxDiagnosisFileBytes), SEEK_SET), 0);
    ASSERT_EQ(std::fputc(0x77, f), 0x77);
    std::fclose(f);
  }
  ASSERT_EQ(std::filesystem::file_size(big), kMaxDiagnosisFileBytes + 1);
  bool longer = false;
  const auto bytes = ReadDiagnosisFileBytes(big, &longer);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), kMaxDiagnosisFileBytes);
  EXPECT_EQ(bytes->front(), 0x5A);
  EXPECT_EQ(bytes->back(), 0) << "the byte past the cap is not returned";
  EXPECT_TRUE(longer) << "the byte past the cap is there";
  // Cuts off just the marked byte. longer is still true from the call before, so the check below
  // also shows that the reader clears it.
  std::filesystem::resize_file(big, kMaxDiagnosisFileBytes);
  ASSERT_TRUE(ReadDiagnosisFileBytes(big, &longer).has_value());
  EXPECT_FALSE(longer) << "a file of exactly the cap is whole";

  EXPECT_FALSE(ReadDiagnosisFileBytes(folder.Path()).has_value()) << "a folder";
  EXPECT_FALSE(ReadDiagnosisFileBytes(folder / "absent").has_value());
  WriteBytes(folder / "empty", {});
  EXPECT_EQ(ReadDiagnosisFileBytes(folder / "empty"), std::vector<uint8_t>{});
}

// 3 x 2 pixels: BMP of 1078 + 2 rows of 4 bytes, content 1089, file 1120.
TEST(CipheredBmpTest, SmallImageGivesTheDocumentedSizesAndHeader) {
  TempFolder folder;
  const std::string path = folder / "Quillon-DkR400_12345_i";
  const unsigned char pixels[6] = {10, 20, 30, 40, 50, 60};
  ASSERT_EQ(WriteCipheredBmp(pixels, 3, 2, path.c_str()), 0);
  const std::vector<uint8_t> file = ReadBytes(path);
  ASSERT_EQ(file.size(), 1120u);
  const auto opened = OpenEnvelope(file);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->kind, DiagnosisFileKind::kImage);
  const std::vector<uint8_t>& bmp = opened->content;
  ASSERT_EQ(bmp.size(), 1117u);  // the BMP and the 31 padding zeros

  const struct {
    size_t at;
    uint32_t value;
    const char* field;
  } header[] = {
      {2, 1086, "file size"}, {6, 0, "reserved"},      {10, 1078, "pixel offset"},
      {14, 40, "info size"},  {18, 3, "width"},        {22, 2, "height, bottom-up"},
      {30, 0, "compression"}, {34, 0, "image size"},   {38, 19686, "x pixels per metre"},
      {42, 19686, "y"},       {46, 0, "colours used"}, {50, 0, "important colours"},
  };
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // The planes and bits-per-pixel fields are 16 bits wide, so they are put together here and not
  // read through the table.
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 8);
  for (const auto& h : header) EXPECT_EQ(Le32(bmp, h.at), h.value) << h.field;
  for (uint32_t i = 0; i < 256; ++i) {
    // Entry 5 reads 0x00050505: blue, green and red are equal, which makes the palette gray. The
    // 256 entries of 4 bytes start after the 14 + 40 header bytes and end at 1078, the pixel
    // offset.
    ASSERT_EQ(Le32(bmp, 54 + 4 * i), i | i << 8 | i << 16) << "palette entry " << i;
  }
  const std::vector<uint8_t> rows(bmp.begin() + 1078, bmp.begin() + 1086);
  EXPECT_EQ(rows, (std::vector<uint8_t>{40, 50, 60, 0, 10, 20, 30, 0})) << "last row first, padded";
  for (size_t i = 1086; i < bmp.size(); ++i) ASSERT_EQ(bmp[i], 0);

  // The kit's own BMP reader takes it as it is, padding and all.
  const auto image = image_api::ReadGrayBmp(bmp);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->pixels, std::vector<uint8_t>(pixels, pixels + 6));
}

TEST(CipheredBmpTest, FailuresAnswerTheirCodeAndLeaveNoFile) {
  TempFolder folder;
  const unsigned char pixels[4] = {1, 2, 3, 4};
  // A path that could be created, so the cases that use it fail because of their image or size and
  // not because of the name.
  const std::string good = folder / "img_i";
  WriteBytes(folder / "plain", {1});
  // The array holds only 4 bytes, so the case of 70000 by 70000 has to be refused before pixels
  // are read: 4900000000 is beyond the 32-bit limit of 4294967295.
  const struct {
    const unsigned char* image;
    int width;
    int height;
    std::string path;
    int code;
    const char* why;
  } cases[] = {
      {pixels, 2, 2, folder / "no/such/folder/img_i", kFileNotCreated,
       "the file cannot be created: not success"},
      {pixels, 2, 2, folder.Path(), kFileNotCreated, "the name is a folder"},
      {pixels, 2, 2, "", kFileNotCreated, "an empty name"},
      {pixels, 2, 2, folder / "plain/below", kFileNotCreated, "the parent is a regular file"},
      {nullptr, 2, 2, good, kHeaderBlockUnavailable, "no image"},
      {pixels, 0, 2, good, kHeaderBlockUnavailable, "zero width"},
      {pixels, 2, -1, good, kHeaderBlockUnavailable, "negative height"},
      {pixels, 70000, 70000, good, kHeaderBlockUnavailable, "BMP size beyond 32 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(WriteCipheredBmp(c.image, c.width, c.height, c.path.c_str()), c.code);
  }
  EXPECT_FALSE(std::filesystem::exists(good));
  // Kept out of the table, as a std::string can't hold a null path. The answer is the code for bad
  // arguments, while an empty name gives kFileNotCreated.
  EXPECT_EQ(WriteCipheredBmp(pixels, 2, 2, nullptr), kHeaderBlockUnavailable);
}

}  // namespace
}  // namespace diag::report
