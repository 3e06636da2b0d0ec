/*
 * Checks the deciphering of sealed diagnosis files, from single files up to whole folders. The
 * tests seal a text or an image into a temporary folder, run DecipherFile, DecryptAllFiles or
 * DecryptSelectedFiles on it, and compare the list entry, the log chunks and the output file
 * beside the input. The sizes rest on one layout: a 3-byte marker, the payload, then zeros up to a
 * multiple of 32 bytes. Inputs such as pipes, link loops, cut records and oversize files must end
 * in a stated result or no entry, without blocking.
 */
#include "diag/common/report/file_decipherer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "diag/common/report/ciphered_bmp.h"
#include "diag/common/report/decrypt_all.h"
#include "diag/common/report/diagnosis_envelope.h"
#include "diag/common/report/diagnosis_file.h"
#include "diag/common/report/tests/temp_folder.h"

namespace diag::report {
namespace {

using testing::FinishesWithoutBlockingOnPipes;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Str(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string Joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const std::string& p : chunks) all += p;
  return all;
}

// Returns void because ASSERT_EQ leaves through a bare return. A failure here ends the helper but
// not the calling test, which goes on with a file that may be missing.
void WriteKind(const std::string& path, DiagnosisFileKind kind, const std::string& text) {
  ASSERT_EQ(WriteDiagnosisFile(path, kind, std::string_view(text)), 0);
}

// 61 bytes with three line feeds: marker and text fill two blocks exactly.
const std::string kText61 = "  OS: Debian GNU/Linux 12\n  CPU Type: test\n  RAM: 8192 MB\n  x";

TEST(FileDecipherTest, TextOfTwoFullBlocksComesBackExactly) {
  ASSERT_EQ(kText61.size(), 61u);
  TempFolder folder;
  const std::string path = folder / "Quillon-DkR400_12345_sys";
  WriteKind(path, DiagnosisFileKind::kSystemInfo, kText61);
  // 3 marker bytes and 61 text bytes make 64, so no padding follows and the output can be compared
  // without trailing zeros.
  ASSERT_EQ(ReadBytes(path).size(), 64u);

  const auto outcome = DecipherFile(path, "Quillon-DkR400_12345_sys");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->list_entry, "Quillon-DkR400_12345_sys=> system log file extracted");
  EXPECT_EQ(outcome->output_path, path + ".txt");
  EXPECT_EQ(Str(ReadBytes(path + ".txt")),
            "  OS: Debian GNU/Linux 12\r\n  CPU Type: test\r\n  RAM: 8192 MB\r\n  x");
  // Each line once, as the text-mode read gives it back.
  EXPECT_EQ(outcome->log_chunks,
            (std::vector<std::string>{"[", "Quillon-DkR400_12345_sys", "]", "\r\n\r\n",
                                      "  OS: Debian GNU/Linux 12\n", "  CPU Type: test\n",
                                      "  RAM: 8192 MB\n", "  x"}));
}

TEST(FileDecipherTest, PaddingZerosStayInTheTextButNotInTheLog) {
  TempFolder folder;
  const std::string path = folder / "dev";
  const std::string text = kText61 + "y";  // 62 bytes: 96-byte file
  WriteKind(path, DiagnosisFileKind::kDeviceInfo, text);
  // 3 + 62 = 65 bytes need a third block: 96 in all, of which the last 31 are zeros.
  ASSERT_EQ(ReadBytes(path).size(), 96u);
  const auto outcome = DecipherFile(path, "dev");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->list_entry, "dev=> device log file extracted");
  const std::string stored = Str(ReadBytes(path + ".txt"));
  EXPECT_EQ(stored, ToTextModeBytes(text) + std::string(31, '\0'));
  EXPECT_EQ(Joined(outcome->log_chunks), "[dev]\r\n\r\n" + text);
}

TEST(FileDecipherTest, LongLinesArriveChunkByChunk) {
  TempFolder folder;
  const std::string path = folder / "sys";
  const std::string line(600, 'L');
  // 600 + 1 + 4 text bytes and the marker make 608, exactly 19 blocks, so no zeros come after the
  // last line.
  WriteKind(path, DiagnosisFileKind::kSystemInfo, line + "\nend\n");
  const auto outcome = DecipherFile(path, "sys");
  ASSERT_TRUE(outcome.has_value());
  // Skips the four header chunks: bracket, name, bracket and blank line.
  const std::vector<std::string> text(outcome->log_chunks.begin() + 4, outcome->log_chunks.end());
  // A chunk holds at most 254 characters of a line, so 600 become 254 + 254 + 92, and the line
  // feed travels with the last piece. The next line starts a new chunk.
  std::vector<std::string> expected(2, std::string(254, 'L'));
  expected.push_back(std::string(92, 'L').append("\n"));
  expected.push_back("end\n");
  EXPECT_EQ(text, expected);
}

TEST(FileDecipherTest, ImageFileKeepsItsPadding) {
  TempFolder folder;
  const std::string path = folder / "Quillon-DkR400_12345_i";
  const unsigned char pixels[6] = {0, 128, 255, 1, 2, 3};
  ASSERT_EQ(WriteCipheredBmp(pixels, 3, 2, path.c_str()), 0);
  const auto outcome = DecipherFile(path, "Quillon-DkR400_12345_i");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->list_entry, "Quillon-DkR400_12345_i=> image file extracted");
  EXPECT_EQ(Joined(outcome->log_chunks), "[Quillon-DkR400_12345_i] => image file\r\n\r\n");
  // BMP rows are padded to 4 bytes, so 3 x 2 pixels take 8. With 1078 bytes of header and palette
  // that is 1086, plus the marker 1089, sealed as 1120. Taking off the 3 marker bytes leaves 1117,
  // of which the last 31 are zeros.
  EXPECT_EQ(ReadBytes(path + ".bmp").size(), 1117u);
}

// The system's Python, where the Debian package puts Pillow.
constexpr const char* kPython = "/usr/bin/python3";

// An outside reader takes the deciphered BMP as it is, trailing zeros and all.
TEST(FileDecipherTest, PillowReadsTheDecipheredBmp) {
  // The import is tried in a child process first, so a machine without Pillow skips the test
  // rather than failing it.
  if (std::system((std::string(kPython) + " -c 'import PIL' >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";
  }
  TempFolder folder;
  const std::string path = folder / "img_i";
  const unsigned char pixels[6] = {0, 128, 255, 1, 2, 3};
  ASSERT_EQ(WriteCipheredBmp(pixels, 3, 2, path.c_str()), 0);
  ASSERT_TRUE(DecipherFile(path, "img_i").has_value());
  const std::string report = folder / "pillow.txt";
  // Python prints width, height, mode and the grey values row by row from the top. The paths stand
  // in single quotes for the shell, so they must not contain one.
  const std::string command =
      std::string(kPython) +
      " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "im.load(); print(im.size[0], im.size[1], im.mode, *im.convert('L').getdata())\" '" +
      path + ".bmp' > '" + report + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The grey values equal the pixels array in order, which shows that the caller's first row is
  // the top row of the image.
  EXPECT_EQ(Str(ReadBytes(report)), "3 2 L 0 128 255 1 2 3\n");
}

TEST(FileDecipherTest, NonDiagnosisInputsAreListedAsIncorrect) {
  TempFolder folder;
  const std::string sealed = folder / "ok";
  WriteKind(sealed, DiagnosisFileKind::kSystemInfo, kText61);
  // Sealed once and cut for the first case: 31 bytes are one short of a block, so not even the
  // block with the marker is whole.
  const std::vector<uint8_t> bytes = ReadBytes(sealed);
  const struct {
    std::vector<uint8_t> content;
    const char* why;
  } cases[] = {
      {std::vector<uint8_t>(bytes.begin(), bytes.begin() + 31), "31 bytes"},
      {{}, "empty"},
      {Bytes("#!/bin/sh\necho this is a program file in the working folder\n"), "program"},
      {Bytes(ToTextModeBytes(kText61)), "a plain text, as an earlier output is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = folder / "input";
    WriteBytes(path, c.content);
    const auto outcome = DecipherFile(path, "input");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->list_entry, "input=> incorrect file format");
    EXPECT_TRUE(outcome->log_chunks.empty());
    EXPECT_FALSE(std::filesystem::exists(path + ".txt"));
    EXPECT_FALSE(std::filesystem::exists(path + ".bmp"));
  }
}

TEST(FileDecipherTest, UnreadableInputIsSkippedAndUnwritableOutputListed) {
  TempFolder folder;
  // A dangling link cannot be opened, whoever runs the test.
  ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str()), 0);
  // No value means the input could not be read at all and stays out of the list, in contrast to a
  // readable file of the wrong format.
  EXPECT_FALSE(DecipherFile(folder / "dangling", "dangling").has_value());
  EXPECT_FALSE(DecipherFile(folder.Path(), "folder").has_value());

  const std::string path = folder / "sys";
  WriteKind(path, DiagnosisFileKind::kSystemInfo, kText61);
  // A folder at the output name makes the write fail even for root, which a permission bit would
  // not.
  std::filesystem::create_directory(path + ".txt");
  const auto outcome = DecipherFile(path, "sys");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->list_entry, "sys=> output file cannot be written");
  EXPECT_TRUE(outcome->log_chunks.empty());
  EXPECT_TRUE(outcome->output_path.empty());
}

// Each input that gets no list entry has a reason the batch run prints.
TEST(FileDecipherTest, InputsWithoutAnEntryHaveAReason) {
  TempFolder folder;
  // Each link points to the other, so resolving either never reaches a file.
  ASSERT_EQ(::symlink((folder / "loop_b").c_str(), (folder / "loop_a").c_str()), 0);
  ASSERT_EQ(::symlink((folder / "loop_a").c_str(), (folder / "loop_b").c_str()), 0);
  ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  WriteKind(folder / "good_sys", DiagnosisFileKind::kSystemInfo, kText61);
  WriteBytes(folder / "program", Bytes("#!/bin/sh\n"));
  const struct {
    std::string path;
    const char* reason;  // empty: DecipherFile gives an outcome
  } cases[] = {
      {folder / "loop_a", "a loop of symbolic links, not deciphered"},
      {folder / "dangling", "a dangling symbolic link (its target does not exist), not deciphered"},
      {folder.Path(), "a folder, not a diagnosis file"},
      {folder / "absent", "no such file"},
      {folder / "fifo", ""},
      {folder / "good_sys", ""},
      {folder / "program", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WhyNotDeciphered(c.path), c.reason);
    // A reason and an outcome must exclude each other. The pipe has no reason because DecipherFile
    // does give it an outcome, and this call must also return without waiting for a writer.
    EXPECT_EQ(DecipherFile(c.path, "x").has_value(), std::string(c.reason).empty());
  }
}

TEST(DecryptAllFilesTest, WalksTheFolderInNameOrderAndSkipsWhatItShould) {
  TempFolder folder;
  WriteKind(folder / "b_dev", DiagnosisFileKind::kDeviceInfo, "device\n");
  WriteKind(folder / "a_sys", DiagnosisFileKind::kSystemInfo, "system\n");
  WriteKind(folder / ".hidden_sys", DiagnosisFileKind::kSystemInfo, "hidden\n");
  std::filesystem::create_directory(folder / "c_folder");
  // An empty file gets an incorrect-format entry when visited, so an entry for this one would show
  // that the walk went into the subfolder.
  WriteBytes(folder / "c_folder/inner_sys", {});
  WriteBytes(folder / "d_program", Bytes(std::string(100, 'p')));
  ASSERT_EQ(::symlink("missing", (folder / "e_dangling").c_str()), 0);

  const std::vector<DecipherOutcome> first = DecryptAllFiles(folder.Path());
  std::vector<std::string> entries;
  for (const auto& o : first) entries.push_back(o.list_entry);
  // The outputs written during this walk are not in its own list, although a_sys.txt sorts right
  // after a_sys.
  EXPECT_EQ(entries, (std::vector<std::string>{"a_sys=> system log file extracted",
                                               "b_dev=> device log file extracted",
                                               "d_program=> incorrect file format"}));
  EXPECT_TRUE(std::filesystem::exists(folder / "a_sys.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder / ".hidden_sys.txt"));

  // A second walk meets the outputs of the first: they are no diagnosis files.
  entries.clear();
  // The outputs of the first walk do not stop the second: both records are extracted again over
  // the existing files.
  for (const auto& o : DecryptAllFiles(folder.Path())) entries.push_back(o.list_entry);
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "a_sys=> system log file extracted", "a_sys.txt=> incorrect file format",
                         "b_dev=> device log file extracted", "b_dev.txt=> incorrect file format",
                         "d_program=> incorrect file format"}));
  EXPECT_TRUE(DecryptAllFiles(folder / "absent").empty());
}

TEST(DecryptAllFilesTest, ChosenFilesAreShownByPathWithOutputsBeside) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "elsewhere");
  const std::string chosen = folder / "elsewhere/x_dev";
  WriteKind(chosen, DiagnosisFileKind::kDeviceInfo, "dev\n");
  // The absent file drops out without an entry, so there can be fewer results than paths, and the
  // two must not be matched by index.
  const auto outcomes = DecryptSelectedFiles({chosen, folder / "absent"});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].list_entry, chosen + "=> device log file extracted");
  EXPECT_EQ(Joined(outcomes[0].log_chunks), "[" + chosen + "]\r\n\r\ndev\n");
  EXPECT_TRUE(std::filesystem::exists(chosen + ".txt"));
}

// Files a service technician may find in a working folder, through both
// ways of deciphering. Nothing blocks, nothing is read beyond the cap, and
// the list says what happened; an empty expectation means "no entry".
TEST(HostileInputTest, EachKindOfEntryGetsItsListEntryWithoutBlocking) {
  // The text and its marker fill two blocks, so the cases below can cut at 31 bytes, inside the
  // first block, or at 40, inside the second.
  const std::vector<uint8_t> sealed = SealEnvelope(
      DiagnosisFileKind::kSystemInfo,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kText61.data()), kText61.size()));
  ASSERT_EQ(sealed.size(), 64u);
  // Sealed under another key: the first block deciphers to noise.
  std::vector<uint8_t> other_key = sealed;
  // Altering one block is enough, as the marker sits at the start of the first one and the blocks
  // are enciphered independently.
  for (size_t i = 0; i < kEnvelopeBlockSize; ++i) other_key[i] ^= 0x5A;
  std::vector<uint8_t> oversize = sealed;
  // The added zeros are ciphertext here, not padding. The marker stays intact, so this file is
  // recognised as a system log and refused for its length; the variant below has a spoilt marker
  // and is reported as a wrong format in spite of its size.
  oversize.resize(kMaxDiagnosisFileBytes + 4096, 0);
  std::vector<uint8_t> oversize_other = other_key;
  oversize_other.resize(kMaxDiagnosisFileBytes + 4096, 0);
  const struct {
    const char* name;
    // Takes the full path and creates the entry there. The ASSERT macros need these lambdas to
    // return void.
    std::function<void(const std::string& path)> make;
    std::string expected;  // list entry after the name; empty: skipped without entry
    const char* why;
  } cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       kNotRegularFileSuffix, "an open of a pipe waits for a writer that never comes"},
      {"loop",
       [](const std::string& p) {
         ASSERT_EQ(::symlink((p + "_b").c_str(), p.c_str()), 0);
         ASSERT_EQ(::symlink(p.c_str(), (p + "_b").c_str()), 0);
       },
       "", "a link loop cannot be opened"},
      {"empty", [](const std::string& p) { WriteBytes(p, {}); }, "=> incorrect file format",
       "shorter than one block"},
      {"short",
       [&](const std::string& p) {
         WriteBytes(p, {sealed.begin(), sealed.begin() + 31});
       },
       "=> incorrect file format", "cut inside the first block"},
      {"cut",
       [&](const std::string& p) {
         WriteBytes(p, {sealed.begin(), sealed.begin() + 40});
       },
       "=> system log file extracted", "a partial last block is zero-completed"},
      {"oversize", [&](const std::string& p) { WriteBytes(p, oversize); }, kTooLargeSuffix,
       "only the first 16 MiB are read, so nothing is extracted"},
      {"oversize_other", [&](const std::string& p) { WriteBytes(p, oversize_other); },
       "=> incorrect file format", "a large file that is no diagnosis file"},
      {"wrong_key", [&](const std::string& p) { WriteBytes(p, other_key); },
       "=> incorrect file format", "the marker does not decipher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Both ways must agree on the verdict. A fresh folder per run keeps the outputs of one from
    // showing up in the other's walk.
    for (const bool walk : {true, false}) {
      TempFolder folder;
      const std::string path = folder / c.name;
      c.make(path);
      const std::vector<DecipherOutcome> outcomes =
          walk ? DecryptAllFiles(folder.Path()) : DecryptSelectedFiles({path});
      // The walk lists bare names, the selection lists the path it was given.
      const std::string shown = walk ? std::string(c.name) : path;
      std::vector<std::string> entries;
      for (const auto& o : outcomes) {
        // The loop case makes a second link, loop_b, which a walk also meets; an entry for it
        // would not count against the case.
        if (o.list_entry.rfind(std::string(c.name) + "_b", 0) != 0) entries.push_back(o.list_entry);
      }
      if (c.expected.empty()) {
        EXPECT_TRUE(entries.empty()) << (entries.empty() ? "" : entries[0]);
      } else {
        EXPECT_EQ(entries, std::vector<std::string>{shown + c.expected});
      }
    }
  }
  // Root reads files whatever their mode, so the locked file proves something only for other
  // users.
  if (::geteuid() != 0) {
    TempFolder folder;
    const std::string path = folder / "locked";
    WriteBytes(path, sealed);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_TRUE(DecryptAllFiles(folder.Path()).empty()) << "an unreadable file has no entry";
    EXPECT_TRUE(DecryptSelectedFiles({path}).empty());
  }
}

// An image record cut short still deciphers to an image marker, but its own
// BMP header says how long it is: a file that does not hold that much (or
// whose rows would run past it) is no image to extract.
TEST(HostileInputTest, ImageCutShortIsAnIncorrectFile) {
  TempFolder folder;
  const std::string whole = folder / "whole_i";
  std::vector<unsigned char> pixels(40 * 40);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(WriteCipheredBmp(pixels.data(), 40, 40, whole.c_str()), 0);
  const std::vector<uint8_t> sealed = ReadBytes(whole);
  ASSERT_EQ(sealed.size(), 2688u);  // marker, 1078 + 1600 bytes of BMP, 7 zeros

  // The same record with its height field raised: its rows end past the file.
  std::vector<uint8_t> plain = DecipherContent(sealed);
  // Offset 22 of a BMP is the low byte of its height, here behind the marker. 41 rows of 40 bytes
  // need 1078 + 1640 = 2718 bytes, and the record holds 2678.
  plain[kMarkerSize + 22] = 41;
  const std::vector<uint8_t> taller = SealEnvelope(
      DiagnosisFileKind::kImage, std::span<const uint8_t>(plain).subspan(kMarkerSize, 1078 + 1600));
  // Marker and BMP end at byte 2681 of 2688. The cut at 2656 leaves 83 whole blocks, the one at
  // 2670 stops 11 bytes before that end, and the one at 2683 goes past it but leaves the last
  // block 5 bytes short.
  const struct {
    std::vector<uint8_t> file;
    const char* entry;
    const char* why;
  } cases[] = {
      {{sealed.begin(), sealed.begin() + 64}, "=> incorrect file format", "two blocks of many"},
      {{sealed.begin(), sealed.begin() + 2656},
       "=> incorrect file format",
       "the last whole block missing"},
      {{sealed.begin(), sealed.begin() + 2670},
       "=> incorrect file format",
       "cut inside the last block before the BMP's end"},
      {taller, "=> incorrect file format", "header and rows disagree"},
      {{sealed.begin(), sealed.begin() + 2683},
       "=> incorrect file format",
       "only padding missing, but the cut last block deciphers to noise"},
      {sealed, "=> image file extracted", "whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = folder / "img_i";
    // An output left from an earlier case would make the existence check below meaningless.
    std::filesystem::remove(path + ".bmp");
    WriteBytes(path, c.file);
    const auto outcome = DecipherFile(path, "img_i");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->list_entry, std::string("img_i") + c.entry);
    // An output path is set exactly when the file is there, so no refused image leaves a partial
    // BMP behind.
    EXPECT_EQ(std::filesystem::exists(path + ".bmp"), !outcome->output_path.empty());
  }
}

// Named pipes planted at the output names of both kinds: the walk goes on
// without blocking, the pipes stay, and the list says why nothing was
// written.
TEST(HostileOutputTest, PipeAtAnOutputNameIsListedWithoutBlocking) {
  TempFolder folder;
  WriteKind(folder / "a_sys", DiagnosisFileKind::kSystemInfo, kText61);
  const unsigned char pixels[6] = {0, 128, 255, 1, 2, 3};
  ASSERT_EQ(WriteCipheredBmp(pixels, 3, 2, (folder / "b_i").c_str()), 0);
  WriteKind(folder / "c_dev", DiagnosisFileKind::kDeviceInfo, "device\n");
  // The pipes sit where the walk would write its outputs, and they are also entries of the folder,
  // so each is met twice: once as an output and once as an input.
  ASSERT_EQ(::mkfifo((folder / "a_sys.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder / "b_i.bmp").c_str(), 0600), 0);

  std::vector<DecipherOutcome> outcomes;
  const bool in_time = FinishesWithoutBlockingOnPipes<std::vector<DecipherOutcome>>(
      [&] { return DecryptAllFiles(folder.Path()); }, {folder / "a_sys.txt", folder / "b_i.bmp"},
      outcomes);
  EXPECT_TRUE(in_time) << "the walk blocked on a pipe at an output name";
  std::vector<std::string> entries;
  for (const auto& o : outcomes) entries.push_back(o.list_entry);
  EXPECT_EQ(entries, (std::vector<std::string>{
                         std::string("a_sys") + kOutputNotRegularSuffix,
                         std::string("a_sys.txt") + kNotRegularFileSuffix,
                         std::string("b_i") + kOutputNotRegularSuffix,
                         std::string("b_i.bmp") + kNotRegularFileSuffix,
                         "c_dev=> device log file extracted",
                     }));
  for (const char* name : {"a_sys.txt", "b_i.bmp"}) {
    struct stat info {};
    // The type is read with lstat, since opening a pipe could wait. It shows that neither pipe was
    // replaced by a regular file.
    ASSERT_EQ(::lstat((folder / name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << name;
  }
}

// A record whose text alone is 64 MiB: the reader stops at its cap, so only
// a part of the text could be written out. A cut text is not the record; the
// list says it was not extracted and why, and nothing is written.
TEST(HostileInputTest, RecordLargerThanTheCapIsNotExtracted) {
  TempFolder folder;
  const std::string path = folder / "huge_sys";
  // Every 32-byte block is enciphered by itself, so the file is built one
  // MiB at a time: the sealed first MiB (marker and text), then the same
  // MiB of enciphered text again and again, its own marker block dropped.
  constexpr size_t kMiB = 1u << 20;
  std::string lines;
  for (int i = 0; lines.size() < kMiB; ++i) lines += "  line " + std::to_string(i) + "\n";
  const auto seal = [&](size_t filler) {
    // The text is cut 3 bytes short of a MiB, so that marker and text give exactly one MiB when
    // there is no filler. With a filler of 29 bytes, marker and filler take up the first block and
    // the text starts on a block boundary.
    const std::string payload = std::string(filler, 'x') + lines.substr(0, kMiB - kMarkerSize);
    return SealEnvelope(
        DiagnosisFileKind::kSystemInfo,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  };
  const std::vector<uint8_t> first = seal(0);
  ASSERT_EQ(first.size(), kMiB);
  const std::vector<uint8_t> sealed_more = seal(kEnvelopeBlockSize - kMarkerSize);
  // Dropping the first block leaves 1048573 bytes of text and 3 of zeros: one whole MiB of blocks
  // without a marker, which can be appended repeatedly.
  const std::vector<uint8_t> more(sealed_more.begin() + kEnvelopeBlockSize, sealed_more.end());
  ASSERT_EQ(more.size(), kMiB);
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(first.data(), 1, first.size(), f), first.size());
    for (int i = 1; i < 64; ++i)
      ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), f), more.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  ASSERT_EQ(std::filesystem::file_size(path), 64 * kMiB);

  // Both ways share one folder, since neither may write anything for the other to find.
  for (const bool walk : {true, false}) {
    SCOPED_TRACE(walk ? "Decrypt All files" : "Select Log Files");
    const std::vector<DecipherOutcome> outcomes =
        walk ? DecryptAllFiles(folder.Path()) : DecryptSelectedFiles({path});
    const std::string shown = walk ? std::string("huge_sys") : path;
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].list_entry, shown + kTooLargeSuffix);
    EXPECT_TRUE(outcomes[0].output_path.empty());
    EXPECT_TRUE(outcomes[0].log_chunks.empty());
    EXPECT_FALSE(std::filesystem::exists(path + ".txt")) << "a cut text was written";
  }
}

// The bound itself: a record of exactly 16 MiB is read whole and extracted;
// one block more and it is not.
TEST(HostileInputTest, RecordAtTheCapIsExtractedOneBlockMoreIsNot) {
  TempFolder folder;
  const std::string path = folder / "big_sys";
  WriteKind(path, DiagnosisFileKind::kSystemInfo, kText61);
  std::vector<uint8_t> bytes = ReadBytes(path);
  // These zeros are ciphertext, and the test does not know what they decipher to. That is why the
  // line feeds are counted in the output rather than worked out beforehand.
  bytes.resize(kMaxDiagnosisFileBytes, 0);
  WriteBytes(path, bytes);
  const auto at_cap = DecipherFile(path, "big_sys");
  ASSERT_TRUE(at_cap.has_value());
  EXPECT_EQ(at_cap->list_entry, "big_sys=> system log file extracted");
  // The text-mode write put a CR before every LF; without them the output
  // is the whole content less the marker.
  const std::vector<uint8_t> written = ReadBytes(path + ".txt");
  const size_t line_feeds = static_cast<size_t>(std::count(written.begin(), written.end(), '\n'));
  EXPECT_EQ(written.size() - line_feeds, kMaxDiagnosisFileBytes - kMarkerSize);

  // Removed so that the last check proves the refused record wrote nothing.
  std::filesystem::remove(path + ".txt");
  bytes.resize(kMaxDiagnosisFileBytes + kEnvelopeBlockSize, 0);
  WriteBytes(path, bytes);
  const auto over = DecipherFile(path, "big_sys");
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->list_entry, std::string("big_sys") + kTooLargeSuffix);
  EXPECT_TRUE(over->log_chunks.empty());
  EXPECT_FALSE(std::filesystem::exists(path + ".txt"));
}

}  // namespace
}  // namespace diag::report
