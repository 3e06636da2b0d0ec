// Deciphers diagnosis files back into the text and BMP files they came from,
// and says what the dialog shows for each: the entry of the list of
// extracted files and the chunks appended to its log.
//
//   image marker        "<name>.bmp", the content as it is (padding kept);
//                       list "<name>=> image file extracted", log
//                       "[<name>] => image file\r\n\r\n"
//   device / system     "<name>.txt" as a Windows text-mode write makes it
//   text marker         (every LF written as CR LF); list "<name>=> device log
//                       file extracted" / "...system log file extracted"; log
//                       "[<name>]\r\n\r\n" and then the ".txt" read back as a
//                       text-mode read does (CR LF becomes LF) in chunks that
//                       end after a line feed or at 254 characters; a chunk
//                       stops at its first zero byte, so the padding zeros
//                       add nothing
//   anything else       list "<name>=> incorrect file format", nothing written;
//                       so is an image record that does not hold the whole
//                       BMP its own header describes (a file cut short)
//   diagnosis file      list "<name>=> larger than 16 MiB, not extracted",
//   longer than the     nothing written: only its start is read, and a cut
//   reader takes        text or image would pass for the whole record
//   output not created  list "<name>=> output file cannot be written"
//   pipe, socket or     list "<name>=> output name is not a regular file,
//   device at the       nothing written"; the entry there is left as it is
//   output name         and never opened
//   named pipe, socket  list "<name>=> not a regular file, skipped", never
//   or device           opened (a pipe would block the open until a writer
//                       came)
//
// An input that cannot be opened (or is a folder) is skipped: no entry.
//
// Thread-safety: pure functions over the files named; callable from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace diag::report {

// The list entry's ending for an input that is no regular file.
inline constexpr const char* kNotRegularFileSuffix = "=> not a regular file, skipped";
// The list entry's ending for a diagnosis file longer than the reader takes
// (kMaxDiagnosisFileBytes): only a part of it could be written out.
inline constexpr const char* kTooLargeSuffix = "=> larger than 16 MiB, not extracted";
// The list entry's ending for an input whose output name holds a named pipe,
// socket or device.
inline constexpr const char* kOutputNotRegularSuffix =
    "=> output name is not a regular file, nothing written";

struct DecipherOutcome {
  std::string list_entry;
  std::vector<std::string> log_chunks;  // appended to the log in this order
  std::string output_path;              // empty when nothing was written
};

// Deciphers the file at `path`; `name` is what the list and the log show
// (the name in the working folder, or the full path of a chosen file). The
// output goes beside the input. nullopt when the input cannot be read.
[[nodiscard]] std::optional<DecipherOutcome> DecipherFile(const std::string& path,
                                                          const std::string& name);

// Why DecipherFile gives no outcome for `path` (a folder, a loop of
// symbolic links, a dangling link, a missing or unopenable file), in words
// for the user; empty when it gives one. Looks without blocking.
[[nodiscard]] std::string WhyNotDeciphered(const std::string& path);

// The file's text as a Windows text-mode read delivers it chunk by chunk:
// CR LF read as LF, at most 254 characters or up to and including a line
// feed per chunk, each chunk cut at its first zero byte and empty ones
// dropped. Empty when the file cannot be read.
[[nodiscard]] std::vector<std::string> ReadTextModeChunks(const std::string& path);

// The same over a file's stored bytes.
[[nodiscard]] std::vector<std::string> TextModeChunks(const std::string& stored);

// Every LF of `bytes` as CR LF, as a Windows text-mode write stores it.
[[nodiscard]] std::string ToTextModeBytes(const std::string& bytes);

}  // namespace diag::report
