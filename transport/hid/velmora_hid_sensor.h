// CVelmoraHidSensor: the command link to the network scanner. It opens the
// HID device of a position, runs one worker thread that owns every report
// once the link is open, and offers the numbered command set
// (velmora_hid_commands.h) on the request, reply and data-packet reports.
//
// Callers hand the worker one transaction at a time through the transaction
// state (0 idle, 1 command with reply, 2 command with reply data, 3 send
// data packets, 4 deferred command sent, 5 waiting for a deferred reply,
// 6 raw command, 7 stop) and wait for the worker to finish it (a raw
// command may take the worker over at that moment, so the link need not be
// seen idle). A raw command (preview stop) may be handed over from another
// thread while a deferred reply (capture trigger) is awaited: it runs on its
// own buffers, leaves the pending reply in the input queue, and a deferred
// reply read meanwhile is routed back to its waiter.
//
// Results: 0 success; the device's status byte as a signed 8-bit value;
// 0x90 request not sent or no reply, 0x91 a reply that does not match;
// -113 the link stayed busy, -114 no device, -115 the link is stopping,
// -116 a code outside the tables or unusable arguments.
//
// Every wait runs on the injected clock and ends on its own: a reply wait
// after the reply timeout, a deferred wait after its limit (and soon after a
// preview stop went out), a reply data block at its caller's deadline or
// the link's own block limit, every wait at once when the device has left.
// A raw command waiting to go out makes a command's reply wait, and a
// block between two packets, give way, so a stop is never held up by an
// overdue reply or a late block. Callers wait longer than the
// worker, so a lost reply costs one 0x90 and leaves the link open; a link
// that stays busy returns -113 and stays open too. The idle worker sleeps
// until it is handed work.
//
// Security note: templates and the template key travel unencrypted over
// this link; that is the device's protocol.
//
// Thread-safety: non-raw transactions are serialised by the link; one raw
// transaction may run beside any other. Open from one thread; Close may come
// from several (the first closes).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/locked_buffer.h"
#include "platform/thread.h"
#include "transport/hid/velmora_hid_commands.h"
#include "transport/hid/velmora_hid_control.h"
#include "transport/hid/velmora_hid_parser.h"

namespace transport::hid {

// Link results.
inline constexpr int kLinkBusy = -113;
inline constexpr int kLinkNotOpen = -114;
inline constexpr int kLinkStopping = -115;
inline constexpr int kLinkBadCommand = -116;
// Transaction statuses of the link itself.
inline constexpr uint8_t kStatusNoReply = 0x90;
inline constexpr uint8_t kStatusMismatch = 0x91;
inline constexpr uint8_t kStatusPreviewCaptured = 0xD3;  // 211
inline constexpr uint8_t kStatusProbeRefused = 0xF5;

inline constexpr int kImageWidth = 320;
inline constexpr int kImageHeight = 480;
inline constexpr int kRawWidth = 896;
inline constexpr int kRawHeight = 432;
// Receive and send buffers: (raw height + 4) x raw width.
inline constexpr int kLinkBufferBytes = (kRawHeight + 4) * kRawWidth;
inline constexpr uint16_t kDefaultReplyTimeoutMs = 5000;

// What ends every exchange of one capture: its time and its stop. A request
// of the capture is handed to the worker only while neither has come, judged
// together with the hand-over itself: a stop whose caller set it before
// handing its raw command over is never followed by one of the capture's
// requests. Checked on the caller's side only (the worker never calls it).
struct CaptureBound {
  // A deadline alone converts, so callers that bound only the time pass it.
  CaptureBound(platform::Millis deadline_ms = 0,  // NOLINT(google-explicit-constructor)
               std::function<bool()> stop = {})
      : deadline(deadline_ms), stopped(std::move(stop)) {}
  [[nodiscard]] bool Stopped() const { return stopped && stopped(); }
  [[nodiscard]] bool Over(platform::Millis now) const {
    return Stopped() || (deadline != 0 && now >= deadline);
  }

  platform::Millis deadline = 0;  // on the link's clock; 0: none
  std::function<bool()> stopped;  // null: nothing stops the capture
};

enum TransactionState : int {
  kStateIdle = 0,
  kStateCommand = 1,
  kStateCommandData = 2,
  kStateSendData = 3,
  kStateDeferredSend = 4,
  kStateDeferredWait = 5,
  kStateRaw = 6,
  kStateStop = 7,
};

class CVelmoraHidSensor : public CVelmoraHidControl, protected CVelmoraHidParser {
 public:
  // A link without a device; OpenSensor opens one.
  explicit CVelmoraHidSensor(std::shared_ptr<platform::hid::HidHost> host = nullptr,
                             platform::Clock& clock = platform::SystemClock());
  ~CVelmoraHidSensor() override;

  void OnOpened() override;
  void OnClosing() override;

  // Opens the device of `index` (product 0x0420) and probes it: 1 when it
  // answered the probe, 0 otherwise (a refusing device stays open).
  [[nodiscard]] virtual int OpenSensor(int index);
  [[nodiscard]] virtual int SendCommand(int code, uint8_t* data, int length, int* out);
  [[nodiscard]] virtual int SendRequest(uint8_t request_class, uint8_t object, uint16_t parameter,
                                        std::span<const uint8_t> arguments,
                                        const uint8_t* send_data, int send_length, uint8_t* receive,
                                        int receive_length, int* received, bool raw, bool deferred);
  [[nodiscard]] virtual int SendRequestEx(uint8_t request_class, uint8_t object,
                                          uint8_t parameter_high, uint8_t parameter_low,
                                          std::span<const uint8_t> arguments,
                                          const uint8_t* send_data, int send_length,
                                          uint8_t* receive, int receive_length, int* received,
                                          bool raw, bool deferred);
  // The last reply's payload (byte 6 on) and the last reply from byte 1 on.
  // Valid until the next transaction.
  [[nodiscard]] const uint8_t* GetReplyPayload() const { return reply_.data() + kReplyPayload; }
  [[nodiscard]] const uint8_t* GetReplyPacket() const { return reply_.data() + 1; }

  // Operations built on the commands.
  [[nodiscard]] int ReadDeviceInfo(std::string* text_a, std::string* text_b, std::string* text_c,
                                   std::string* text_d, std::string* version, int* flag);
  // `bound`: a capture's step, not sent once its time is up or it stopped.
  [[nodiscard]] int SetTimeout(int ms, const CaptureBound* bound = nullptr);
  [[nodiscard]] int SetFakeFingerLevel(int level);
  [[nodiscard]] int SendCommand221(uint8_t value, const CaptureBound* bound = nullptr);
  // The first 32 bytes of the key, zero-filled: the key is binary and may
  // hold zero bytes, so it is never cut at one.
  [[nodiscard]] int SetEncryptionKey(const uint8_t* key, size_t length);
  // A text key: its characters up to the terminating zero, at most 32.
  [[nodiscard]] int SetEncryptionKey(const char* text);
  [[nodiscard]] int VerifyTemplate(int32_t* result);

  // Ends the worker: state 7, then joins it.
  void StopWorker(uint32_t ms);
  // Waits up to `ms` for the idle state (or the deferred wait, when
  // accepted); false when the worker stayed busy (the link stays open) or
  // the link is stopping.
  [[nodiscard]] bool WaitIdle(uint32_t ms, bool accept_deferred);

  int state() const { return state_.load(); }
  // Times the idle worker woke: once per hand-over, never on a timer.
  uint64_t idle_wakeups() const { return idle_wakeups_.load(); }
  uint16_t reply_timeout_ms() const { return reply_timeout_ms_.load(); }
  void set_reply_timeout_ms(uint16_t ms) { reply_timeout_ms_ = ms; }
  const std::string& firmware_version() const { return firmware_version_; }
  void set_firmware_version(std::string v) { firmware_version_ = std::move(v); }
  int image_width() const { return image_width_; }
  int image_height() const { return image_height_; }
  platform::Clock& clock() { return clock_; }

 protected:
  struct Exchange {
    HidRequest request{};
    const uint8_t* send = nullptr;
    int send_length = 0;
    uint8_t* receive = nullptr;
    int receive_length = 0;
    int* received = nullptr;
    // Where a reply data block lands; the receive buffer when null.
    platform::LockedBuffer* block = nullptr;
    // How long a deferred reply may take; 0: twice the reply timeout.
    uint32_t deferred_wait_ms = 0;
    // When the caller stops waiting for a reply data block (the link's
    // clock; 0: only the link's own limit): no packet is read after it.
    platform::Millis block_deadline = 0;
    // A raw command whose caller leaves once the worker has it: it goes out
    // next, and its answer is the worker's business (a late one is drained
    // by the next command). 0 then says it was handed over.
    bool hand_over_only = false;
    // The capture this request is a step of (null: none): not handed over
    // once the capture is over (no reply, 0x90).
    const CaptureBound* bound = nullptr;
    // Set once the worker was handed the request: only then may it go out.
    bool handed = false;
  };
  [[nodiscard]] int Transact(Exchange& exchange);
  // A command of the link's table as a step of `bound`'s capture.
  [[nodiscard]] int SendLinkCommand(int code, uint8_t* data, int length, int* out,
                                    const CaptureBound* bound);
  [[nodiscard]] int CheckRunnable() const;
  platform::LockedBuffer& image_buffer() { return image_buffer_; }
  uint32_t expected_length() const { return expected_length_.load(); }

 private:
  // Caller side.
  [[nodiscard]] int TransactRaw(Exchange& exchange);
  [[nodiscard]] int TransactData(Exchange& exchange);
  [[nodiscard]] int TransactCommand(Exchange& exchange, bool deferred);
  // Hands the worker `to` from the idle state (or the deferred wait when
  // accepted); false when the link never became free or `bound`'s capture
  // is over.
  [[nodiscard]] bool Submit(int to, bool from_deferred, uint32_t wait_ms,
                            const CaptureBound* bound = nullptr);
  // Waits up to `ms` for the worker to finish a non-raw transaction handed
  // over when it had finished `before`; false when it did not or the link
  // stops.
  [[nodiscard]] bool WaitFinished(uint64_t before, uint32_t ms);
  [[nodiscard]] bool WaitFor(uint32_t ms, const std::function<bool()>& done);

  // Worker side.
  void WorkerLoop();
  void SetState(int state);
  // `bound` (null: none) is judged with the move; `over` says it refused it.
  bool Transition(int from, int to, const CaptureBound* bound = nullptr, bool* over = nullptr);
  void Finish(int finished);
  enum class ReplyWait { kGot, kTimedOut, kGone, kInterrupted };
  void Drain();
  // The report status of one read.
  [[nodiscard]] uint8_t ReadReply(HidReport& reply, uint32_t timeout_ms);
  // Reads until a reply comes, the deadline passes, the device leaves, the
  // link stops or (when it yields) a raw command waits.
  [[nodiscard]] ReplyWait AwaitReply(HidReport& reply, platform::Millis deadline,
                                     bool yields_to_raw);
  // Sleeps what is left of a read's slice when the read ended early.
  void RestOfSlice(platform::Millis started, uint32_t slice);
  void EndDeferredWait(int status);
  [[nodiscard]] static bool Matches(const HidReport& reply, const uint8_t* request);
  void RunCommand();
  void RunCommandData();
  void ReceiveBlock();
  // Whether a block's packets should stop before the next one: a raw
  // command waits, or the block's time (`deadline`) is up.
  [[nodiscard]] bool BlockCutShort(platform::Millis deadline) const;
  void RunSendData();
  void RunDeferredSend();
  void RunDeferredWait();
  void RunRaw();
  [[nodiscard]] bool Stopping() const { return state_.load() == kStateStop; }

  platform::Clock& clock_;
  platform::Thread worker_;
  std::atomic<bool> running_{false};
  std::mutex wake_mutex_;
  std::condition_variable_any wake_;
  // One non-raw transaction at a time.
  std::mutex transaction_mutex_;
  // One raw transaction at a time (it may run beside a deferred one).
  std::mutex raw_mutex_;
  // Asks the worker to give up a deferred wait; set by a caller whose wait
  // ran out, so the worker, not the caller, leaves state 5.
  std::atomic<bool> abandon_deferred_{false};
  // Set by a raw caller waiting for the worker: a reply wait gives way.
  std::atomic<bool> raw_waiting_{false};
  std::atomic<uint32_t> deferred_wait_ms_{0};
  std::atomic<platform::Millis> deferred_deadline_{0};
  std::atomic<platform::Millis> block_deadline_{0};

  std::atomic<uint64_t> idle_wakeups_{0};
  // Non-raw transactions the worker has finished: their callers wait on it.
  std::atomic<uint64_t> finished_{0};
  std::atomic<int> state_{kStateIdle};
  std::atomic<int> last_state_{kStateIdle};
  std::atomic<uint16_t> reply_timeout_ms_{kDefaultReplyTimeoutMs};
  std::atomic<int> status_{0};
  std::atomic<int> raw_status_{0};
  std::atomic<uint32_t> expected_length_{0};
  std::atomic<int> send_length_{0};

  HidReport request_{};
  HidReport reply_{};
  HidReport raw_request_{};
  HidReport raw_reply_{};
  HidReport data_in_{};
  HidReport data_out_{};
  platform::LockedBuffer* block_target_ = nullptr;

  std::string firmware_version_;
  int image_width_ = kImageWidth;
  int image_height_ = kImageHeight;
  platform::LockedBuffer image_buffer_;
  platform::LockedBuffer receive_buffer_;
  platform::LockedBuffer send_buffer_;
};

}  // namespace transport::hid
