// The dialog's logic over the stand-in family in a temporary working
// folder, with a fake view and a scripted file picker.
#include "diag/app/vestrel_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "diag/app/testing/test_family.h"
#include "diag/app/tests/working_folder.h"
#include "diag/app/usb_setup.h"
#include "diag/common/report/diagnosis_envelope.h"
#include "platform/usb/process_usb_host.h"

namespace diag::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadWholeFile;
using testing::SetTestBench;
using testing::TestBenchCounts;
using testing::TestBenchState;
using testing::TestDeviceSetup;
using testing::WorkingFolder;

// Applies the calls in order to hold what a dialog would have on screen, so comparing it with the
// controller's own log and list shows that the increments add up. The counters grow by the size of
// what is sent, not of what is shown.
class FakeView : public VestrelView {
 public:
  void ShowLog(const std::string& log) override {
    shown_log = log;
    log_bytes_sent += log.size();
    ++log_updates;
  }
  void AppendLog(const std::string& text) override {
    shown_log += text;
    log_bytes_sent += text.size();
    ++log_updates;
  }
  // A full list costs its whole length each time it is sent, where AppendListEntry costs one; the
  // test of the traffic to the view rests on that difference.
  void ShowList(const std::vector<std::string>& entries, int selected) override {
    shown_list = entries;
    shown_selection = selected;
    list_entries_sent += entries.size();
  }
  void AppendListEntry(const std::string& entry) override {
    shown_list.push_back(entry);
    shown_selection = static_cast<int>(shown_list.size()) - 1;
    ++list_entries_sent;
  }
  void SetBusy(bool busy) override { busy_changes.push_back(busy); }

  std::string shown_log;
  size_t log_bytes_sent = 0;
  int log_updates = 0;
  size_t list_entries_sent = 0;
  std::vector<std::string> shown_list;
  // The controller passes -1 for an emptied list, so -2 means that no list was sent at all.
  int shown_selection = -2;
  std::vector<bool> busy_changes;
};

// Returns the same prepared answer at each call and notes the folder it was asked to start in.
class ScriptedPicker : public FilePicker {
 public:
  std::vector<std::string> PickFiles(const std::string& initial_folder) override {
    asked_in = initial_folder;
    return answer;
  }
  std::vector<std::string> answer;  // empty: the user cancels
  std::string asked_in;
};

class VestrelControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // WorkingFolder leaves its path empty when it cannot make the folder, and the process then
    // stays in its former one. The fatal check keeps the test body from writing and deleting files
    // there.
    ASSERT_FALSE(folder.Path().empty());
    testing::RegisterTestFamily();
    SetTestBench({});
  }
  // The bench is set through a free function and is not part of the fixture, so devices set by one
  // test would otherwise still be there for the next.
  void TearDown() override { SetTestBench({}); }

  // The whole log of a run with one device whose files were all written. Logged("") gives the
  // searching line, then " Detected\r\n" with nothing before it, then the generated line.
  static std::string Logged(const std::string& name) {
    return std::string(kSearchingLine) + name + kDetectedSuffix + kGeneratedLine;
  }

  // The real families run on an empty simulated bus unless a test plugs.
  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>();
  platform::usb::ScopedProcessUsbHost host{bus};
  // Changes the working folder of the whole process, which is why the tests can use bare file
  // names.
  WorkingFolder folder;
  FakeView view;
  ScriptedPicker picker;
  // Stays last: members are built in the order they are declared, and the controller takes the
  // view, the picker and the folder's path.
  VestrelController controller{view, picker, folder.Path()};
};

TEST_F(VestrelControllerTest, StartShowsTheInvitation) {
  controller.Start();
  // Spelled out instead of using the constant, so that a change to the text the user sees fails
  // here.
  EXPECT_EQ(view.shown_log,
            "Connect a device which you want to make a diagnosis log and click the 'Create Log' "
            "button\r\n\r\n");
}

TEST_F(VestrelControllerTest, NoScannerLogsTheTwoLines) {
  controller.Start();
  const VestrelRun run = controller.CreateLog();
  // Comparing the whole log also shows that the invitation from Start was cleared before the
  // search.
  EXPECT_EQ(controller.Log(),
            "searching for Velmora Scanner Device . . .\r\nNo Velmora Scanner Device . . \r\n");
  EXPECT_EQ(view.shown_log, controller.Log());
  EXPECT_EQ(run.done, 0);
  // CreateLog returns early when it finds no device, and the busy state must end on that path too.
  EXPECT_THAT(view.busy_changes, ElementsAre(true, false));
  EXPECT_TRUE(folder.FileNames().empty());
}

TEST_F(VestrelControllerTest, OneScannerIsLoggedAndLeavesItsThreeFiles) {
  SetTestBench({{.name = "Quillon-DkR400", .serial = "0042"}});
  const VestrelRun run = controller.CreateLog();
  EXPECT_EQ(controller.Log(),
            "searching for Velmora Scanner Device . . .\r\nQuillon-DkR400 Detected\r\n"
            "=> Log files are generated.\r\n");
  EXPECT_EQ(run.done, 1);
  // FileNames returns a sorted set, so the order here is that of the names, not the order in which
  // they were written.
  EXPECT_THAT(folder.FileNames(), ElementsAre("Quillon-DkR400_0042_dev", "Quillon-DkR400_0042_i",
                                              "Quillon-DkR400_0042_sys"));
  // Read after CreateLog has returned, when its local device list is gone; inside the run the
  // device would still be alive.
  const TestBenchCounts counts = TestBenchState();
  EXPECT_EQ(counts.acquired, 1);
  EXPECT_EQ(counts.released, 1) << "released with the owner word it was acquired with";
  EXPECT_EQ(counts.open_now, 0) << "closed again";
  EXPECT_EQ(counts.alive, 0) << "the run's list deleted its devices";
  EXPECT_THAT(view.busy_changes, ElementsAre(true, false));
}

// An empty name still counts as done, since a missing name does not keep the files from being
// written. A device that fails to open is counted as failed and skipped before its name is asked
// for; as it was still enumerated, the "No Velmora Scanner Device" line does not appear either.
TEST_F(VestrelControllerTest, DevicesWithoutANameOrThatDoNotOpen) {
  struct Case {
    const char* reason;
    TestDeviceSetup setup;
    std::string log;
    size_t files;
    int done;
    int failed;
  } cases[] = {
      {"no name parameter: an empty name",
       {.name = "Nameless", .has_name = false},
       Logged(""),
       3,
       1,
       0},
      {"the name command throws: an empty name",
       {.name = "Moody", .throws_on_name = true},
       Logged(""),
       3,
       1,
       0},
      {"not opened: no line, no files, a failed device",
       {.name = "Shut", .opens = false},
       kSearchingLine,
       0,
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Each case uses another device name, so files left behind would add up: the second case would
    // find six instead of three.
    for (const std::string& name : folder.FileNames()) std::filesystem::remove(name);
    SetTestBench({c.setup});
    const VestrelRun run = controller.CreateLog();
    EXPECT_EQ(controller.Log(), c.log);
    EXPECT_EQ(folder.FileNames().size(), c.files);
    EXPECT_EQ(run.done, c.done);
    EXPECT_EQ(run.failed, c.failed);
    EXPECT_EQ(TestBenchState().alive, 0);
  }
}

TEST_F(VestrelControllerTest, CreatingTwiceGivesTheSameLogAndReplacesTheFiles) {
  SetTestBench({{.name = "Quillon-DkR400", .serial = "7"}});
  {
    // The inner block closes the stream, so the old text is on disk before the run has to replace
    // it.
    std::ofstream stale("Quillon-DkR400_7_sys", std::ios::binary);
    stale << "stale";
  }
  controller.CreateLog();
  const std::string first_log = controller.Log();
  const std::string first_sys = ReadWholeFile("Quillon-DkR400_7_sys");
  EXPECT_NE(first_sys, "stale");
  controller.CreateLog();
  EXPECT_EQ(controller.Log(), first_log) << "the log starts afresh";
  EXPECT_EQ(ReadWholeFile("Quillon-DkR400_7_sys"), first_sys);
  // ReadWholeFile gives an empty string for a missing file, which the comparisons above would
  // accept; the count shows that the files exist and that the second run added none under other
  // names.
  EXPECT_EQ(folder.FileNames().size(), 3u);
}

TEST_F(VestrelControllerTest, TwoScannersOfTwoFamiliesLeaveSixFiles) {
  SetTestBench({{.name = "Quillon-DkR400", .serial = "1"}, {.name = "Tarnholt-10", .serial = "2"}});
  const VestrelRun run = controller.CreateLog();
  EXPECT_EQ(run.done, 2);
  // The searching line comes once per run, while the other two lines come once per device, in the
  // order the devices were set.
  EXPECT_EQ(controller.Log(), std::string(kSearchingLine) + "Quillon-DkR400" + kDetectedSuffix +
                                  kGeneratedLine + "Tarnholt-10" + kDetectedSuffix +
                                  kGeneratedLine);
  EXPECT_EQ(folder.FileNames().size(), 6u);
}

// A file that cannot be written is listed with the reason and the device's
// "generated" line says so; the other devices are logged as before. Nothing
// planted at the names is replaced or waited on.
TEST_F(VestrelControllerTest, CreateLogListsEachFileThatCannotBeWritten) {
  SetTestBench({{.name = "Quillon-DkR400", .serial = "1"}, {.name = "Tarnholt-10", .serial = "2"}});
  ASSERT_TRUE(std::filesystem::create_directory("Quillon-DkR400_1_sys"));
  // Opening a named pipe for writing normally blocks until a reader comes, so a writer that did
  // not check the file type first could hang here.
  ASSERT_EQ(::mkfifo("Quillon-DkR400_1_i", 0600), 0);
  const VestrelRun run = controller.CreateLog();
  // One unwritten file is enough to count its device as failed, whatever happened to its others.
  EXPECT_EQ(run.done, 1);
  EXPECT_EQ(run.failed, 1);
  EXPECT_EQ(controller.Log(), std::string(kSearchingLine) + "Quillon-DkR400" + kDetectedSuffix +
                                  kNotGeneratedLine + "Tarnholt-10" + kDetectedSuffix +
                                  kGeneratedLine);
  // The entries follow the order in which the device noted its writes, so "_sys" comes before "_i"
  // here, unlike in the sorted folder listings.
  EXPECT_THAT(controller.Entries(),
              ElementsAre(std::string("Quillon-DkR400_1_sys") + kFileNotWrittenSuffix,
                          std::string("Quillon-DkR400_1_i") + kFileNotRegularSuffix));
  EXPECT_EQ(view.shown_list, controller.Entries());
  EXPECT_TRUE(std::filesystem::is_directory("Quillon-DkR400_1_sys"));
  EXPECT_TRUE(std::filesystem::is_fifo("Quillon-DkR400_1_i"));
}

// The real families note what their set-up wrote: with a folder at each of
// their names no file is written, every name is listed and no device says
// its files are generated.
TEST_F(VestrelControllerTest, BothFamiliesReportTheFilesTheyCannotWrite) {
  ASSERT_EQ(PlugSimulatedScanners(*bus, {"dkr400", "tarnholt10"}), "");
  // The first run succeeds and serves to learn the six names the families choose, so the test need
  // not know their serial numbers.
  ASSERT_EQ(controller.CreateLog().done, 2);
  const std::set<std::string> names = folder.FileNames();
  ASSERT_EQ(names.size(), 6u);
  std::vector<std::string> expected;
  for (const std::string& name : names) {
    std::filesystem::remove(name);
    std::filesystem::create_directory(name);
    expected.push_back(name + kFileNotWrittenSuffix);
  }
  const VestrelRun run = controller.CreateLog();
  EXPECT_EQ(run.done, 0);
  EXPECT_EQ(run.failed, 2);
  EXPECT_THAT(controller.Log(), ::testing::Not(HasSubstr(kGeneratedLine)));
  // The controller lists the files in the order of the writes, while the expected entries were
  // built from a sorted set; a sorted copy makes the two comparable.
  std::vector<std::string> entries = controller.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, expected);
  // FileNames counts regular files and passes over the folders now at those names, so an empty
  // result means that nothing was written.
  EXPECT_TRUE(folder.FileNames().empty());
}

// The families' scanners on the simulated bus: each is opened, named and
// logged, and writes its three files while it opens.
TEST_F(VestrelControllerTest, ScannersOfBothFamiliesOnTheBus) {
  ASSERT_EQ(PlugSimulatedScanners(*bus, {"dkr400", "tarnholt10"}), "");
  const VestrelRun run = controller.CreateLog();
  EXPECT_EQ(run.done, 2);
  const std::string& log = controller.Log();
  // rfind with position 0 can match at the very start only, which makes this a test for a prefix.
  EXPECT_EQ(
      log.rfind(std::string(kSearchingLine) + "Quillon-DkR400 Detected\r\n" + kGeneratedLine, 0),
      0u)
      << log;
  EXPECT_THAT(log, ::testing::EndsWith(std::string(kDetectedSuffix) + kGeneratedLine));
  const std::set<std::string> files = folder.FileNames();
  EXPECT_EQ(files.size(), 6u);
  for (const char* suffix : {"_sys", "_dev", "_i"})
    EXPECT_TRUE(files.contains(std::string("Quillon-DkR400_TQ2-0001") + suffix)) << suffix;

  // Reads back the files the scanners have just written, so the simulated device, the file format
  // and the extraction are checked together.
  controller.DecryptAll();
  EXPECT_THAT(controller.Entries(),
              ::testing::Contains("Quillon-DkR400_TQ2-0001_i=> image file extracted"));
}

// Every diagnosis model of both families at once: the paired Tarnholt models
// report one name, so only their serials keep their files apart.
TEST_F(VestrelControllerTest, EveryVirtualModelLeavesItsOwnThreeFiles) {
  const std::vector<std::string> models = {
      "dkr400",    "dkr410",     "dkr500",      "dkr550",      "dkr600",
      "dkr700",    "tarnholt10", "tarnholt10f", "tarnholtd",   "tarnholtdf",
      "tarnholtf", "tarnholtg1", "tarnholtg10", "tarnholtg10f"};
  ASSERT_EQ(PlugSimulatedScanners(*bus, models), "");
  const VestrelRun run = controller.CreateLog();
  EXPECT_EQ(run.done, static_cast<int>(models.size())) << controller.Log();
  EXPECT_EQ(run.failed, 0) << controller.Log();
  // 14 models leave 42 files. Serials are counted over all the names given, so "tarnholt10", the
  // seventh, gets 1007 and "tarnholt10f" 1008. If the three pairs each shared a serial, nine files
  // would overwrite others and 33 would remain.
  EXPECT_EQ(folder.FileNames().size(), 3 * models.size());
}

TEST_F(VestrelControllerTest, DecryptAllListsEveryFileAndLogsEachLineOnce) {
  SetTestBench({{.name = "Q", .serial = "1"}});
  controller.CreateLog();
  { std::ofstream("zz_program.bin") << "not a diagnosis file"; }
  const VestrelRun run = controller.DecryptAll();
  EXPECT_EQ(run.done, 3);
  // The controller counts an outcome without an output path as failed, and the foreign file yields
  // no output. Its "zz" name sorts it after the three real files.
  EXPECT_EQ(run.failed, 1);
  EXPECT_THAT(
      controller.Entries(),
      ElementsAre("Q_1_dev=> device log file extracted", "Q_1_i=> image file extracted",
                  "Q_1_sys=> system log file extracted", "zz_program.bin=> incorrect file format"));
  EXPECT_EQ(view.shown_list, controller.Entries());
  EXPECT_EQ(view.shown_selection, 3) << "the last entry is selected";
  const std::string& log = controller.Log();
  EXPECT_EQ(log.find(kSearchingLine), std::string::npos) << "the log was emptied first";
  EXPECT_THAT(log, HasSubstr("[Q_1_i] => image file\r\n\r\n"));
  for (const char* line : {"system of Q_1\n", "line two\n", "device of Q_1\n"}) {
    SCOPED_TRACE(line);
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos);
    // Searching again from one character further on finds any second copy, wherever it stands in
    // the log.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "shown once";
  }
  EXPECT_EQ(view.shown_log, log);
  EXPECT_TRUE(folder.FileNames().contains("Q_1_sys.txt"));
  EXPECT_TRUE(folder.FileNames().contains("Q_1_i.bmp"));
}

// What the view is sent must grow with the log and the list, not with the
// log times its chunk count or the list times its length: the log of a
// large text record comes in thousands of chunks, a folder may hold
// thousands of files, and a dialog redraws all it is sent.
TEST_F(VestrelControllerTest, TheViewIsSentEachLogChunkAndListEntryOnce) {
  // Wraps the text in a system information envelope, so that DecryptAll extracts it like a
  // device's own file. The temporary stream closes at the end of its statement, so the file is
  // complete before it is read.
  const auto seal = [](const std::string& name, const std::string& text) {
    const std::vector<uint8_t> bytes =
        report::SealEnvelope(report::DiagnosisFileKind::kSystemInfo,
                             std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  // The first case makes the log long with a single list entry, the second makes the list long
  // with little text per file, so each kind of growth is tested apart.
  struct Case {
    const char* what;
    int files;
    size_t text_bytes;  // of each file
  } cases[] = {
      {"one record of 256 KiB in short lines", 1, 256 * 1024},
      {"a folder of 400 small records", 400, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The texts extracted in the first case are files in this folder too, and would be listed as
    // further inputs of the second.
    for (const std::string& name : folder.FileNames()) std::filesystem::remove(name);
    std::string text;
    // Adds whole lines of 50 bytes until the size is reached: 100 bytes take exactly two, 256 KiB
    // takes 5243 and ends at 262150 bytes.
    while (text.size() < c.text_bytes)
      text += "a line of a system text, as long as a line may be\n";
    // Counting from 1000 keeps the numbers at four digits, so the order of the names is also the
    // order of the numbers.
    for (int i = 0; i < c.files; ++i) seal("record_" + std::to_string(1000 + i) + "_sys", text);
    // Assigning sets the counters to zero but keeps the object the controller refers to. The
    // controller still holds the last case's log and list; DecryptAll clears both first, so the
    // two sides agree again.
    view = FakeView();
    const VestrelRun run = controller.DecryptAll();
    EXPECT_EQ(run.done, c.files);
    const size_t log_size = controller.Log().size();
    // Makes sure the texts really reached the log; with an almost empty log the limit below would
    // prove little.
    ASSERT_GE(log_size, c.files * c.text_bytes);
    EXPECT_LE(view.log_bytes_sent, 2 * log_size);
    EXPECT_EQ(view.shown_log, controller.Log());
    // One call per entry sends 400 for the second case, within the limit of 800. Sending the whole
    // list after each new entry would come to 1 + 2 + ... + 400 = 80200.
    EXPECT_LE(view.list_entries_sent, 2 * controller.Entries().size());
    EXPECT_EQ(view.shown_list, controller.Entries());
    EXPECT_EQ(view.shown_selection, c.files - 1);
  }
}

TEST_F(VestrelControllerTest, SelectLogFilesKeepsTheLogAndWritesBesideTheInputs) {
  SetTestBench({{.name = "Q", .serial = "9"}});
  controller.CreateLog();
  const std::string created_log = controller.Log();
  std::filesystem::create_directory("picked");
  // Moved out of the working folder so that output written beside the input can be told from
  // output written to the working folder.
  std::filesystem::rename("Q_9_dev", "picked/Q_9_dev");
  const std::string chosen = folder.Path() + "/picked/Q_9_dev";

  picker.answer = {};  // cancelled
  controller.SelectLogFiles();
  // An empty pick returns before the busy state, the list or the log is touched.
  EXPECT_EQ(controller.Log(), created_log) << "a cancelled pick changes nothing";
  EXPECT_TRUE(controller.Entries().empty());
  EXPECT_EQ(picker.asked_in, folder.Path());

  picker.answer = {chosen, folder.Path() + "/missing"};
  const VestrelRun run = controller.SelectLogFiles();
  EXPECT_EQ(run.done, 1);
  // Picked files are listed under the full path they were chosen by, while DecryptAll lists bare
  // names.
  EXPECT_THAT(controller.Entries(), ElementsAre(chosen + "=> device log file extracted"))
      << "an unreadable pick is skipped";
  // DecryptFiles clears the list but not the log, so the new text must follow the old, which stays
  // as a prefix.
  EXPECT_EQ(controller.Log().rfind(created_log, 0), 0u) << "the log is kept";
  EXPECT_THAT(controller.Log(), HasSubstr("device of Q_9\n"));
  EXPECT_TRUE(std::filesystem::exists("picked/Q_9_dev.txt"));
  EXPECT_FALSE(std::filesystem::exists("Q_9_dev.txt"));
}

}  // namespace
}  // namespace diag::app
